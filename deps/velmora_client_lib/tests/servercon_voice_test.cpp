// Received voice on the way to the decoders (the cases the loopback tests cannot stage), who talks, and voice
// that a server may send malformed: dropped or silenced, never a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_handlers/model_fixture.h"
#include "servercon_fixture.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_common_lib/src/packet/packet_types.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

// A received datagram, decrypted.
std::unique_ptr<IncomingPacket> rawPacket(const std::string& bytes) {
    auto packet = std::make_unique<IncomingPacket>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                   static_cast<uint32_t>(bytes.size()), 1, VL_Endpoint_Both());
    packet->setState(PacketState::READABLE);
    return packet;
}

// A decrypted voice datagram as the server sends it: 8-byte MAC, packet id, type byte, then the voice payload
// (voice id, sender, codec byte, data, optional ping byte).
std::unique_ptr<IncomingPacket> serverVoice(uint16_t sender, bool whisper, const std::string& data,
                                            uint8_t codec = 4, int ping = -1) {
    std::string bytes(8, '\0');
    bytes += std::string("\x00\x01", 2);
    bytes += static_cast<char>((whisper ? VOICE_WHISPER : VOICE) | (ping >= 0 ? PACKET_FLAG_VOICE_TRAILER : 0));
    bytes += std::string("\x00\x05", 2);
    bytes += static_cast<char>(sender >> 8);
    bytes += static_cast<char>(sender & 0xff);
    bytes += static_cast<char>(codec);
    bytes += data;
    if (ping >= 0) bytes += static_cast<char>(ping);
    return rawPacket(bytes);
}

class Voice_Test : public Server_Connection_Test {
protected:
    void receive(std::unique_ptr<IncomingPacket> packet) {
        if (packet && packet->getType() == VOICE_WHISPER) {
            handler->receiveWhisperVoice(std::move(packet), nullptr, 0, 0);
        } else {
            handler->receiveVoice(std::move(packet), nullptr, 0, 0);
        }
    }
    // Connected with the tree, client 8 beside us in Lobby, the playback open and the records cleared.
    void ready() {
        establish();
        deliver("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Carol "
                "client_unique_identifier=carol= client_input_hardware=1");
        ASSERT_EQ(handler->openPlaybackDevice("PulseAudio", "speakers"), 0u);
        audio.journal.clear();
        UI_Journal::instance().clear();
    }
    std::vector<Recording_Decode_Manager::Voice> voices() { return audio.decoder.received(); }
    std::vector<std::string> talkReports() {
        std::vector<std::string> out;
        for (const auto& c : calls("TalkStatusChange")) out.push_back(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        return out;
    }
    velmora_test::Hand_Clock clock;
};

TEST_F(Voice_Test, SilencedWhileTheChannelListIsMissingAndWhileThePlaybackCloses) {
    connect();
    ASSERT_EQ(handler->openPlaybackDevice("PulseAudio", "speakers"), 0u);
    receive(serverVoice(7, false, "abcd", 4, 30));
    ready();
    receive(serverVoice(8, false, "abcd"));
    audio.playback.idleAtFinish = false;
    handler->shutdownPlaybackGracefully();
    receive(serverVoice(8, false, "abcd"));
    const auto got = voices();
    ASSERT_EQ(got.size(), 3u);
    // Before the channel list: the packet goes on without its voice, with the first options.
    EXPECT_EQ(got[0].dataSize, 0u);
    EXPECT_EQ(got[0].params.accept, 0);
    EXPECT_EQ(got[0].params.senderDelay, 16.0);
    EXPECT_EQ(got[1].dataSize, 4u);
    EXPECT_EQ(got[1].params.accept, 1);
    EXPECT_EQ(got[2].dataSize, 0u);
    EXPECT_EQ(got[2].params.accept, 0);
}

TEST_F(Voice_Test, NothingReachesTheDecodersWithoutPlaybackOrFromTheOwnId) {
    establish();
    receive(serverVoice(7, false, "abcd"));
    ASSERT_EQ(handler->openPlaybackDevice("PulseAudio", "speakers"), 0u);
    receive(serverVoice(5, false, "abcd"));  // our own voice, echoed
    receive(serverVoice(5, true, "abcd"));
    EXPECT_TRUE(voices().empty());
}

TEST_F(Voice_Test, MalformedVoiceIsDroppedOrSilenced) {
    ready();
    handler->addToWhisperAllowList(0);
    struct Case {
        const char* name;
        std::unique_ptr<IncomingPacket> packet;
        bool reaches;
        uint32_t dataSize;
    };
    std::string noFrameByte(8, '\0');
    noFrameByte += std::string("\x00\x01\x10\x00\x05\x00\x08\x04", 8);  // announces a frame-count byte it lacks
    std::vector<Case> cases;
    cases.push_back({"shorter than a voice header", rawPacket(std::string(8, '\0') + std::string("\x00\x01\x00\x00", 4)),
                     false, 0});
    cases.push_back({"missing frame-count byte", rawPacket(noFrameByte), false, 0});
    cases.push_back({"codec 6", serverVoice(8, false, "abcd", 6), false, 0});
    cases.push_back({"codec 7 whisper", serverVoice(8, true, "abcd", 7), false, 0});
    cases.push_back({"ping byte without room", rawPacket(std::string(8, '\0') + std::string("\x00\x01\x40\x00\x05\x00\x08", 7)),
                     false, 0});
    cases.push_back({"long payload", serverVoice(8, false, std::string(1400, 'v')), true, 1400});
    cases.push_back({"client id 0", serverVoice(0, false, "abcd"), true, 0});
    cases.push_back({"client id 0 whisper", serverVoice(0, true, "abcd"), true, 4});
    cases.push_back({"own id", serverVoice(5, false, "abcd"), false, 0});
    cases.push_back({"empty", std::unique_ptr<IncomingPacket>(), false, 0});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = voices().size();
        receive(std::move(c.packet));
        ASSERT_EQ(voices().size(), before + (c.reaches ? 1 : 0));
        if (c.reaches) {
            EXPECT_EQ(voices().back().dataSize, c.dataSize);
        }
    }
    // Nobody was reported talking on the way (client 0 never is).
    EXPECT_TRUE(talkReports().empty());
}

TEST_F(Voice_Test, IgnoredWhisperIsReportedAtMostOncePerSecond) {
    modelClock = &clock;
    makeHandler();
    ready();
    struct Step {
        uint64_t atMs;
        bool reported;
    };
    // Times after the first report; the last one repeats the millisecond of the report before it.
    const Step steps[] = {{0, true}, {500, false}, {999, false}, {1000, true}, {1000, true}, {1001, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.atMs);
        clock.setMs(2000000 + s.atMs);
        UI_Journal::instance().clear();
        receive(serverVoice(7, true, "abcd"));
        EXPECT_EQ(calls("IgnoredWhisper").size(), s.reported ? 1u : 0u);
        EXPECT_EQ(voices().back().dataSize, 0u);
    }
    // Another client's report does not depend on client 7's.
    UI_Journal::instance().clear();
    receive(serverVoice(8, true, "abcd"));
    ASSERT_EQ(calls("IgnoredWhisper").size(), 1u);
    EXPECT_EQ(calls("IgnoredWhisper")[0].args, std::vector<std::string>{"8"});
}

TEST_F(Voice_Test, NormalTalkAndWhisperAreCountedAndReportedApart) {
    establish();
    handler->clientStartedTalking(7, false);
    handler->clientStartedTalking(7, true);
    handler->clientStoppedTalking(7, true);
    EXPECT_EQ(handler->talkers(), (std::map<uint16_t, std::pair<int32_t, int32_t>>{{7, {1, 0}}}));
    handler->clientStoppedTalking(7, false);
    EXPECT_TRUE(handler->talkers().empty());
    EXPECT_EQ(talkReports(), (std::vector<std::string>{"1 0 7", "1 1 7", "0 1 7", "0 0 7"}));

    // Two starts and one stop report nothing for the stop; the second stop does.
    UI_Journal::instance().clear();
    handler->clientStartedTalking(9, false);
    handler->clientStartedTalking(9, false);
    handler->clientStoppedTalking(9, false);
    EXPECT_EQ(talkReports(), std::vector<std::string>{"1 0 9"});
    handler->clientStoppedTalking(9, false);
    handler->clientStoppedTalking(9, false);  // not talking any more: a debug line, no report
    handler->clientStartedTalking(0, false);  // nobody
    EXPECT_EQ(talkReports(), (std::vector<std::string>{"1 0 9", "0 0 9"}));
    EXPECT_TRUE(handler->talkers().empty());
}

TEST_F(Voice_Test, RunawayTalkSpurtsStayAtTheLimitAndTheConnectionsEndForgetsThem) {
    Log_Capture log;
    establish();
    for (int i = 0; i < 30; ++i) handler->clientStartedTalking(7, true);
    EXPECT_EQ(handler->talkers().at(7), std::make_pair(0, 25));
    EXPECT_TRUE(log.contains("too many running talk spurts", 2));
    EXPECT_EQ(talkReports(), std::vector<std::string>{"1 1 7"});
    handler->endConnection(0);
    EXPECT_TRUE(handler->talkers().empty());
}

TEST_F(Voice_Test, OwnTalkStatusIsReportedEveryTimeAndTheFlagOnlyWhenItChanges) {
    ready();
    handler->setOwnTalkStatus(1);
    handler->setOwnTalkStatus(1);
    EXPECT_EQ(talkReports(), (std::vector<std::string>{"1 0 5", "1 0 5"}));
    const auto self = calls("ClientSelfPropertyUpdated");
    ASSERT_EQ(self.size(), 1u);
    EXPECT_EQ(self[0].args, (std::vector<std::string>{std::to_string(CLIENT_FLAG_TALKING), "0", "1"}));
    {
        auto lock = handler->lockModel();
        EXPECT_TRUE(handler->model().chanClients()->find_client(5).get()->getVariableAsBool(CLIENT_FLAG_TALKING));
    }
    EXPECT_EQ(audio.journal.starting("playback ownTalking"),
              (std::vector<std::string>{"playback ownTalking 1", "playback ownTalking 1"}));

    // While whispering the report says so.
    UI_Journal::instance().clear();
    const uint16_t bob[] = {7};
    ASSERT_EQ(handler->setWhisperList(0, 0, nullptr, 1, bob, nullptr), 0u);
    handler->getTransmitState(false);
    handler->setOwnTalkStatus(0);
    EXPECT_EQ(talkReports(), std::vector<std::string>{"0 1 5"});
    EXPECT_EQ(calls("ClientSelfPropertyUpdated").size(), 1u);
}

TEST_F(Voice_Test, TheEndOfASpurtAtADisconnectNamesTheOwnClient) {
    ready();
    handler->setOwnTalkStatus(1);
    handler->endConnection(0);  // the connection forgets its own id; the capture ends the spurt afterwards
    handler->setOwnTalkStatus(0);
    EXPECT_EQ(talkReports(), (std::vector<std::string>{"1 0 5", "0 0 5"}));
}

TEST_F(Voice_Test, ANewSpurtReportedByTheDecodersIsATalkStatus) {
    ready();
    handler->addToWhisperAllowList(8);
    audio.decoder.newSpurts = {8};
    receive(serverVoice(8, false, "abcd"));
    receive(serverVoice(8, true, "abcd"));
    receive(serverVoice(8, false, ""));  // the end of a spurt starts nothing
    EXPECT_EQ(talkReports(), (std::vector<std::string>{"1 0 8", "1 1 8"}));
    // The playback ends the spurts.
    handler->clientStoppedTalking(8, false);
    handler->clientStoppedTalking(8, true);
    EXPECT_EQ(talkReports().size(), 4u);
}

// The voice packets the transport was handed, as their payload sizes (3 bytes: voice id and codec, no data).
std::vector<size_t> voicePacketSizes(Transport_Record& record) {
    std::vector<size_t> sizes;
    for (const auto& sent : record.commands()) {
        if (sent.type == VOICE) sizes.push_back(sent.text.size());
    }
    return sizes;
}

// Within a connection, the frame without data after voice is the empty packet that ends the spurt. A spurt the
// connection's end cut off is owed to nobody: the next connection's first frame without data sends nothing,
// where its server heard an empty packet (unencrypted where the channel allows that) as the first it got.
TEST_F(Voice_Test, ASpurtEndsWithItsConnectionAndTheNextServerHearsNoEndOfIt) {
    const uint8_t data[] = {1, 2, 3, 4};
    ready();
    ASSERT_EQ(handler->sendVoice(sizeof data, data, 4), 0u);
    ASSERT_EQ(handler->sendVoice(0, nullptr, 4), 0u);
    EXPECT_EQ(voicePacketSizes(*record), (std::vector<size_t>{3 + sizeof data, 3}));

    ASSERT_EQ(handler->sendVoice(sizeof data, data, 4), 0u);
    handler->endConnection(0);  // mid-spurt
    ready();
    ASSERT_EQ(handler->sendVoice(0, nullptr, 4), 0u);
    EXPECT_EQ(voicePacketSizes(*record), std::vector<size_t>{}) << "the new server heard the end of an old spurt";
    ASSERT_EQ(handler->sendVoice(sizeof data, data, 4), 0u);
    EXPECT_EQ(voicePacketSizes(*record), std::vector<size_t>{3 + sizeof data});
}

TEST_F(Voice_Test, VoiceWhileNotConnectedNeedsALocalTestMode) {
    EXPECT_EQ(handler->sendVoice(3, reinterpret_cast<const uint8_t*>("abc"), 4), ERROR_not_connected);
    EXPECT_EQ(handler->nextVoicePacketID(), 1);
    handler->setLocalTestMode(3);
    EXPECT_EQ(handler->sendVoice(3, reinterpret_cast<const uint8_t*>("abc"), 4), 0u);
    EXPECT_EQ(handler->nextVoicePacketID(), 2);
    EXPECT_TRUE(record->commands().empty());
}

}  // namespace
}  // namespace com::velmora::client_test
