// Voice over a real connection to the test voice server: what the handler sends for each frame (voice, whisper
// and group-whisper packets, silence, the trailing ping byte, the local test modes) as the server's own parser
// reads it, and voice and whispers the server relays from chosen clients, judged heard or silenced before they
// reach the (recording) decoders.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <atomic>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "loopback_helpers.h"
#include "mock/recording_audio.h"
#include "mock/recording_ui.h"
#include "test_tools.h"
#include "voice_server_process.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_client_lib/src/packet_handler_transport.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/time/customtime.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

// Lobby (1, default, needs talk power 20) and Talk (2); the own client (2) in Lobby with Bob (8, a priority
// speaker turned down by 3 dB), a muted one (10), a weak one (11), a talker (12), an away one (13) and one
// without a microphone (14); Dan (9) in Talk.
const json kAfterInitserver = json::array({
    "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1 "
    "channel_needed_talk_power=20|cid=2 cpid=0 channel_name=Talk channel_flag_permanent=1 channel_order=1",
    "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester client_unique_identifier=me=",
    "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob client_unique_identifier=bob= "
    "client_talk_power=30 client_input_hardware=1 client_volume_modificator=-3 client_is_priority_speaker=1"
    "|clid=10 client_nickname=Muted client_unique_identifier=m= client_talk_power=30 client_input_hardware=1 "
    "client_input_muted=1"
    "|clid=11 client_nickname=Weak client_unique_identifier=w= client_talk_power=5 client_input_hardware=1"
    "|clid=12 client_nickname=Talker client_unique_identifier=t= client_talk_power=5 client_input_hardware=1 "
    "client_is_talker=1"
    "|clid=13 client_nickname=Away client_unique_identifier=a= client_talk_power=30 client_input_hardware=1 "
    "client_away=1"
    "|clid=14 client_nickname=Deaf client_unique_identifier=d= client_talk_power=30",
    "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=9 client_nickname=Dan client_unique_identifier=dan= "
    "client_talk_power=30 client_input_hardware=1",
    "channellistfinished",
});

// The connection's clock: real until frozen, then standing still (no more pings are sent, nothing is resent).
class Freezable_Clock final : public I_Connection_Clock {
public:
    uint64_t now_ms() override {
        const uint64_t frozen = m_frozenAt.load();
        return frozen != 0 ? frozen : System_Connection_Clock().now_ms();
    }
    int64_t now_seconds() override { return System_Connection_Clock().now_seconds(); }
    void freeze() { m_frozenAt.store(System_Connection_Clock().now_ms()); }

private:
    std::atomic<uint64_t> m_frozenAt{0};
};

// The connection sweep's clock: real until frozen, then no sweep runs (until the handler stops).
class Freezable_Timer_Clock final : public I_Timer_Clock {
public:
    uint64_t now_ms() override { return m_real.now_ms(); }
    void pause_ms(int32_t milliseconds, std::stop_token stop) override {
        if (!m_frozen.load()) return m_real.pause_ms(milliseconds, stop);
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait(lock, stop, [] { return false; });
    }
    void freeze() { m_frozen.store(true); }

private:
    Monotonic_Timer_Clock m_real;
    std::atomic<bool> m_frozen{false};
};

class Voice_Loopback_Test : public ::testing::Test {
protected:
    void SetUp() override {
        register_crypto_descriptors();
        trust_test_root();
        UI_Journal::instance().clear();
        udp.start();
        Server_Connection_Services services;
        // The connection's clock stands still once connected, so the only ping samples then are those the tests
        // feed.
        PacketHandler::Options transportOptions;
        transportOptions.clocks.clock = clock;
        transportOptions.clocks.timerClock = timerClock;
        services.transport = [this, transportOptions](SCBody& receiver, SCBody_Pending_Connection_Limiter& limiter,
                                                      uint64_t id, int32_t port) -> std::unique_ptr<I_Server_Transport> {
            auto made = std::make_unique<Packet_Handler_Transport>(udp, receiver, limiter, id, port, transportOptions);
            transport = made.get();
            return made;
        };
        services.audio = &audio;
        handler = std::make_unique<ServerConnectionHandler>(21, &ui, &rare, nullptr, random, 0, forwarded, services,
                                                            result);
        ASSERT_EQ(result, 0u);
    }
    void TearDown() override {
        handler.reset();
        udp.stop();
    }

    static velmora_test::Voice_Server_Process::Options options() {
        velmora_test::Voice_Server_Process::Options options;
        options.max_seconds = 60;
        options.config = {
            {"init", {{"level", 50}}},
            {"handshake",
             {{"mode", 3}, {"root_private_hex", kRootPrivateHex}, {"after_initserver", kAfterInitserver}}},
        };
        return options;
    }

    void connect(velmora_test::Voice_Server_Process& server) {
        connect_to_test_server(*handler, random, server.port());
        clock->freeze();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Stops the connection's sweep, which sends a ping every 150 ms, and waits for the pongs of the pings sent
    // before: however late a loaded machine delivers a pong, it would add a round trip to the figures a test
    // feeds. From here on the ping figures are only what the test feeds.
    void stopPings() {
        timerClock->freeze();
        const std::shared_ptr<Connection> connection = transport->getConnection();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(eventually([&] { return connection->pingsWaiting() == 0; }, std::chrono::seconds(30)))
            << connection->pingsWaiting() << " pings unanswered";
    }

    uint32_t frame(const std::string& data, int32_t codec = 4) {
        return handler->sendVoice(static_cast<uint32_t>(data.size()), reinterpret_cast<const uint8_t*>(data.data()),
                                  codec);
    }
    // The server's voice events once there are `count` of them.
    static std::vector<json> voiceEvents(velmora_test::Voice_Server_Process& server, size_t count) {
        EXPECT_TRUE(eventually([&] { return server.events("voice").size() >= count; }, std::chrono::seconds(10)))
            << server.events("voice").size() << " voice packets arrived";
        return server.events("voice");
    }
    // Feeds round trips alternating between two values, enough to fill the connection's window.
    void feedPings(uint64_t low, uint64_t high) {
        const std::shared_ptr<Connection> connection = transport->getConnection();
        ASSERT_TRUE(connection);
        for (int i = 0; i < 20; ++i) connection->addPingSample(i % 2 == 0 ? low : high);
    }

    std::shared_ptr<Freezable_Clock> clock = std::make_shared<Freezable_Clock>();
    std::shared_ptr<Freezable_Timer_Clock> timerClock = std::make_shared<Freezable_Timer_Clock>();
    RandomNumberVLPWrapper random;
    UDPClient udp{2, nullptr, nullptr};
    ClientUIFunctions ui = recording_ui_functions();
    ClientUIFunctionsRare rare = recording_ui_functions_rare();
    std::set<std::string> forwarded;
    Recording_Audio audio;
    uint32_t result = 99;
    Packet_Handler_Transport* transport = nullptr;
    std::unique_ptr<ServerConnectionHandler> handler;
};

const std::string kFrame(60, 'v');
const std::string kFrameHex = velmora_test::to_hex(kFrame);

TEST_F(Voice_Loopback_Test, ThreeFramesThenSilenceGiveFourPacketsAndSixIds) {
    velmora_test::Voice_Server_Process server(options());
    connect(server);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(frame(kFrame), 0u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(frame(""), 0u);
    const auto events = voiceEvents(server, 4);
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i]["type"], "VOICE");
        EXPECT_EQ(events[i]["voice_id"], i + 1);
        EXPECT_EQ(events[i]["codec"], 4);
        EXPECT_EQ(events[i]["frames"], 1);
        EXPECT_EQ(events[i]["data_hex"], i < 3 ? kFrameHex : "");
        // No valid ping figures yet: no trailing byte.
        EXPECT_TRUE(events[i]["trailer"].is_null());
        EXPECT_FALSE(events[i].contains("malformed"));
    }
    EXPECT_EQ(handler->nextVoicePacketID(), 7);
    // The sixth packet is no proof of silence: nothing more arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.events("voice").size(), 4u);
}

TEST_F(Voice_Loopback_Test, WhisperListsGroupWhisperAndATargetChangeMidSpurt) {
    velmora_test::Voice_Server_Process server(options());
    connect(server);
    const uint64_t channels[] = {1, 2};
    const uint16_t clients[] = {8};
    ASSERT_EQ(handler->setWhisperList(0, 2, channels, 1, clients, nullptr), 0u);
    handler->getTransmitState(false);
    ASSERT_EQ(frame(kFrame), 0u);
    ASSERT_EQ(handler->setGroupWhisper(3, 1, 77), 0u);
    handler->getTransmitState(false);
    ASSERT_EQ(frame(kFrame), 0u);
    // Back to plain voice, changed while a packet is being built: it applies after that packet.
    ASSERT_EQ(handler->setWhisperList(0, 0, nullptr, 0, nullptr, nullptr), 0u);
    handler->getTransmitState(true);
    ASSERT_EQ(frame(kFrame), 0u);
    ASSERT_EQ(frame(kFrame), 0u);

    const auto events = voiceEvents(server, 4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["type"], "VOICE_WHISPER");
    EXPECT_EQ(events[0]["channels"], json::array({1, 2}));
    EXPECT_EQ(events[0]["clients"], json::array({8}));
    EXPECT_EQ(events[0]["data_hex"], kFrameHex);
    EXPECT_EQ(events[1]["type"], "VOICE_WHISPER");
    EXPECT_EQ(events[1]["group"], (json{{"type", 3}, {"mode", 1}, {"target", 77}}));
    EXPECT_EQ(events[1]["data_hex"], kFrameHex);
    EXPECT_EQ(events[2]["type"], "VOICE_WHISPER");
    EXPECT_EQ(events[2]["group"]["target"], 77);
    EXPECT_EQ(events[3]["type"], "VOICE");
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(events[i]["voice_id"], i + 1);
}

TEST_F(Voice_Loopback_Test, TrailingPingByteOnTheFirstFivePacketsOfASpurt) {
    velmora_test::Voice_Server_Process server(options());
    connect(server);
    stopPings();
    struct Spurt {
        uint64_t low;
        uint64_t high;  // the round trips alternate, so the deviation is half their difference
        int byte;
    };
    const Spurt spurts[] = {{100, 125, 37}, {100, 280, 254}};
    size_t seen = 0;
    for (const Spurt& s : spurts) {
        SCOPED_TRACE(s.byte);
        feedPings(s.low, s.high);
        handler->setOwnTalkStatus(1);
        for (int i = 0; i < 6; ++i) ASSERT_EQ(frame(kFrame), 0u);
        ASSERT_EQ(frame(""), 0u);  // the spurt's end, its seventh packet
        handler->setOwnTalkStatus(0);
        const auto events = voiceEvents(server, seen + 7);
        ASSERT_EQ(events.size(), seen + 7);
        for (size_t i = seen; i < seen + 5; ++i) EXPECT_EQ(events[i]["trailer"], s.byte) << i;
        EXPECT_TRUE(events[seen + 5]["trailer"].is_null());
        EXPECT_EQ(events[seen + 6]["data_hex"], "");
        EXPECT_TRUE(events[seen + 6]["trailer"].is_null());
        seen += 7;
    }
}

TEST_F(Voice_Loopback_Test, LocalTestModesDecideWhatLeavesAndWhatIsPlayedBack) {
    velmora_test::Voice_Server_Process server(options());
    ASSERT_EQ(handler->openPlaybackDevice("PulseAudio", "speakers"), 0u);
    // Not connected yet: mode 1 still plays the voice back.
    handler->setLocalTestMode(1);
    ASSERT_EQ(frame("before"), 0u);
    connect(server);
    ASSERT_EQ(frame("one"), 0u);    // mode 1: played back, not sent
    handler->setLocalTestMode(2);
    ASSERT_EQ(frame("two"), 0u);    // sent and played back
    handler->setLocalTestMode(3);
    ASSERT_EQ(frame("three"), 0u);  // neither: the spurt of mode 2 ends with an empty packet
    handler->setLocalTestMode(0);
    ASSERT_EQ(frame("zero"), 0u);   // sent only

    const auto events = voiceEvents(server, 3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["voice_id"], 3);
    EXPECT_EQ(events[0]["data_hex"], velmora_test::to_hex("two"));
    EXPECT_EQ(events[1]["voice_id"], 4);
    EXPECT_EQ(events[1]["data_hex"], "");
    EXPECT_EQ(events[2]["voice_id"], 5);
    EXPECT_EQ(events[2]["data_hex"], velmora_test::to_hex("zero"));

    const auto played = audio.decoder.received();
    ASSERT_EQ(played.size(), 3u);
    const char* const texts[] = {"before", "one", "two"};
    for (size_t i = 0; i < played.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(played[i].clientId, 0);
        EXPECT_EQ(played[i].voicePacketId, i + 1);
        EXPECT_EQ(played[i].data, texts[i]);
        EXPECT_EQ(played[i].params.accept, 1);
        EXPECT_EQ(played[i].params.senderDelay, 16.0);  // no valid ping figures of the own connection
    }
}

TEST_F(Voice_Loopback_Test, RelayedVoiceIsHeardOrSilencedAsTheTreeAndTheUserSay) {
    velmora_test::Voice_Server_Process server(options());
    ASSERT_EQ(handler->openPlaybackDevice("PulseAudio", "speakers"), 0u);
    connect(server);
    const std::string data = "00112233445566778899";
    struct Row {
        const char* name;
        std::function<void()> before;
        json voice;  // the send_voice fields
        bool heard;
    };
    auto voiceFrom = [&](int client, json extra = json::object()) {
        json v = {{"cmd", "send_voice"}, {"client_id", client}, {"data_hex", data}};
        v.update(extra);
        return v;
    };
    const uint16_t bob[] = {8};
    // A change the server announces, applied before the next voice packet is sent: the decision reads what a
    // sender's and a channel's properties say now, not what they said for the packets before.
    const auto announce = [&](const std::string& text, std::function<bool()> applied) {
        ASSERT_TRUE(server.request({{"cmd", "send"}, {"text", text}}));
        ASSERT_TRUE(eventually(applied, std::chrono::seconds(10))) << text;
    };
    const auto clientReads = [&](uint16_t client, size_t property, int32_t wanted) {
        return [this, client, property, wanted] {
            int32_t value = -1;
            return handler->getClientVariableAsInt(client, property, value) == 0 && value == wanted;
        };
    };
    const auto lobbyNeeds = [&](int32_t wanted) {
        return [this, wanted] {
            int32_t value = -1;
            return handler->getChannelVariableAsInt(1, CHANNEL_NEEDED_TALK_POWER, value) == 0 && value == wanted;
        };
    };
    const Row rows[] = {
        {"in the own channel", [] {}, voiceFrom(8, {{"ping", 30}}), true},
        {"in another channel", [] {}, voiceFrom(9), false},
        {"whisper from another channel, not allowed", [] {}, voiceFrom(9, {{"whisper", true}}), false},
        {"whisper, allowed", [&] { handler->addToWhisperAllowList(9); }, voiceFrom(9, {{"whisper", true}}), true},
        {"whisper, allowed for all",
         [&] {
             handler->removeFromWhisperAllowList(9);
             handler->addToWhisperAllowList(0);
         },
         voiceFrom(9, {{"whisper", true}}), true},
        {"voice of another channel, whispers allowed", [] {}, voiceFrom(9), false},
        {"input muted", [] {}, voiceFrom(10), false},
        {"too little talk power", [] {}, voiceFrom(11), false},
        {"talker", [] {}, voiceFrom(12), true},
        {"away", [] {}, voiceFrom(13), false},
        {"no input hardware", [] {}, voiceFrom(14), false},
        {"muted by the user", [&] { ASSERT_EQ(handler->sendClientMute(true, 1, bob, nullptr), 0u); }, voiceFrom(8),
         false},
        {"unmuted", [&] { ASSERT_EQ(handler->sendClientMute(false, 1, bob, nullptr), 0u); }, voiceFrom(8), true},
        {"own output muted", [&] { handler->setClientSelfVariableAsInt(CLIENT_OUTPUT_MUTED, 1); }, voiceFrom(8),
         false},
        {"own output only muted",
         [&] {
             handler->setClientSelfVariableAsInt(CLIENT_OUTPUT_MUTED, 0);
             handler->setClientSelfVariableAsInt(CLIENT_OUTPUTONLY_MUTED, 1);
         },
         voiceFrom(8), false},
        {"CELT as the client sends it",
         [&] { handler->setClientSelfVariableAsInt(CLIENT_OUTPUTONLY_MUTED, 0); },
         voiceFrom(8, {{"codec", 3}, {"variant", 1}}), true},
        {"CELT of another variant", [] {}, voiceFrom(8, {{"codec", 3}, {"variant", 2}}), false},
        {"CELT without variant", [] {}, voiceFrom(8, {{"codec", 3}}), false},
        {"Bob mutes his microphone",
         [&] { announce("notifyclientupdated clid=8 client_input_muted=1", clientReads(8, CLIENT_INPUT_MUTED, 1)); },
         voiceFrom(8), false},
        {"Bob unmutes it",
         [&] { announce("notifyclientupdated clid=8 client_input_muted=0", clientReads(8, CLIENT_INPUT_MUTED, 0)); },
         voiceFrom(8), true},
        {"the Lobby needs more talk power than Bob's",
         [&] { announce("notifychanneledited cid=1 channel_needed_talk_power=40 reasonid=10 invokerid=0 invokername=S", lobbyNeeds(40)); },
         voiceFrom(8), false},
        {"Bob is given more",
         [&] { announce("notifyclientupdated clid=8 client_talk_power=50", clientReads(8, CLIENT_TALK_POWER, 50)); },
         voiceFrom(8), true},
        {"unknown sender", [] {}, voiceFrom(77), false},
        {"unknown sender's whisper", [] {}, voiceFrom(77, {{"whisper", true}}), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.before();
        const size_t before = audio.decoder.received().size();
        ASSERT_TRUE(server.request(row.voice));
        ASSERT_TRUE(eventually([&] { return audio.decoder.received().size() > before; }, std::chrono::seconds(10)));
        const auto got = audio.decoder.received().back();
        EXPECT_EQ(got.clientId, row.voice["client_id"].get<int>());
        EXPECT_EQ(got.type, row.voice.value("whisper", false) ? 1 : 0);
        EXPECT_EQ(got.dataSize, row.heard ? data.size() / 2 : 0u);
        EXPECT_EQ(got.params.accept, row.heard ? 1 : 0);
    }
    const auto all = audio.decoder.received();
    // Bob's options: his volume and priority, the own connection's deviation (unknown: 16) and his byte / 3.
    EXPECT_EQ(all[0].params.volumeModifier, -3.0);
    EXPECT_EQ(all[0].params.prioritySpeaker, 1);
    EXPECT_EQ(all[0].params.connectionDelay, 16.0);
    EXPECT_EQ(all[0].params.senderDelay, 10.0);
    // Without a byte in the packet Bob's last one stands; the talker never sent one: 16.
    EXPECT_EQ(all[12].params.senderDelay, 10.0);
    EXPECT_EQ(all[8].params.senderDelay, 16.0);
    // Bob's options after his updates are still his.
    EXPECT_EQ(all[all.size() - 3].params.volumeModifier, -3.0);
    // The stranger's whisper plays with the first options.
    EXPECT_EQ(all.back().params.volumeModifier, 0.0);
    EXPECT_EQ(all.back().params.connectionDelay, 0.0);
    EXPECT_EQ(all.back().params.senderDelay, 16.0);
    // The refused whisper was reported; the allowed ones were not.
    const auto ignored = UI_Journal::instance().calls("IgnoredWhisper");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].args, std::vector<std::string>{"9"});

    // While the playback drains everything arrives silenced.
    audio.playback.idleAtFinish = false;
    handler->shutdownPlaybackGracefully();
    const size_t before = audio.decoder.received().size();
    ASSERT_TRUE(server.request(voiceFrom(8)));
    ASSERT_TRUE(eventually([&] { return audio.decoder.received().size() > before; }, std::chrono::seconds(10)));
    EXPECT_EQ(audio.decoder.received().back().dataSize, 0u);
}

}  // namespace
}  // namespace com::velmora::client_test
