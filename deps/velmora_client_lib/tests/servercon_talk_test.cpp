// Whisper lists, group whisper, the take-over of talk settings, the transmit decision, the local test mode and
// the whisper allow list.
#include "servercon_fixture.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

class Talk_Test : public Server_Connection_Test {
protected:
    // The ids start at 100 and are consecutive, so they are distinct and never 0 or the own client
    // id 5. Filtering of those ids therefore can't change the count that a limit test depends on.
    std::vector<uint64_t> channels(size_t n) {
        std::vector<uint64_t> ids(n);
        for (size_t i = 0; i < n; ++i) ids[i] = 100 + i;
        return ids;
    }
    std::vector<uint16_t> clients(size_t n) {
        std::vector<uint16_t> ids(n);
        for (size_t i = 0; i < n; ++i) ids[i] = static_cast<uint16_t>(100 + i);
        return ids;
    }
};

// The own client may talk: established, in Lobby (needed talk power 0), input hardware on.
class Transmit_Test : public Talk_Test {
protected:
    // Brings the handler to the state in which it may transmit, so that a test has to change only
    // what it is about. The gate is a member of the fixture and is handed over by pointer.
    void SetUp() override {
        Talk_Test::SetUp();
        audio.gate = &gate;
        establish();
        handler->setClientSelfVariableAsInt(CLIENT_INPUT_HARDWARE, 1);
    }
    Recording_Voice_Activation_Gate gate;
};

// Each row starts from the ready state and applies its change. heldBackByInputMute is true only if
// the mute is the sole obstacle: muted alone sets it, muted and away does not, because unmuting
// would not be enough to transmit.
TEST_F(Transmit_Test, EachFlagDecides) {
    struct Case {
        const char* name;
        std::function<void()> change;
        bool mayTransmit;
        bool heldBackByInputMute;
    };
    // Returns a function to be run later. It captures the fixture and not the handler, because the
    // loop below replaces the handler after the table has been built.
    const auto self = [this](size_t property, int32_t value) {
        return [this, property, value] { handler->setClientSelfVariableAsInt(property, value); };
    };
    const Case cases[] = {
        {"ready", [] {}, true, false},
        {"away", self(CLIENT_AWAY, 1), false, false},
        {"input muted", self(CLIENT_INPUT_MUTED, 1), false, true},
        {"input muted and away", [&] { self(CLIENT_INPUT_MUTED, 1)(); self(CLIENT_AWAY, 1)(); }, false, false},
        {"no input hardware", self(CLIENT_INPUT_HARDWARE, 0), false, false},
        {"output muted", self(CLIENT_OUTPUT_MUTED, 1), false, false},
        {"gate says deactivated", [this] { gate.deactivated = true; }, false, false},
        {"not enough talk power",
         [this] { deliver("notifychanneledited cid=1 channel_needed_talk_power=60 reasonid=10 invokerid=0 invokername=S"); },
         false, false},
        {"talker without enough talk power",
         [this] {
             // The needed power of 60 is more than the own client has, and the talker flag makes
             // up for it. The next row needs 50 and passes, so the comparison lets equal power
             // through.
             deliver("notifychanneledited cid=1 channel_needed_talk_power=60 reasonid=10 invokerid=0 invokername=S");
             deliver("notifyclientupdated clid=5 client_is_talker=1");
         },
         true, false},
        {"exactly enough talk power",
         [this] { deliver("notifychanneledited cid=1 channel_needed_talk_power=50 reasonid=10 invokerid=0 invokername=S"); },
         true, false},
        {"not established", [this] { handler->abortConnection(); }, false, false},
        {"local test mode while connecting",
         [this] {
             // Test mode 1 lets the client transmit before the connection is established. The
             // input hardware flag is set again after the new start, since the mode does not stand
             // in for the other conditions.
             handler->abortConnection();
             ASSERT_EQ(start(), 0u);
             handler->setClientSelfVariableAsInt(CLIENT_INPUT_HARDWARE, 1);
             handler->setLocalTestMode(1);
         },
         true, false},
        {"local test mode, muted",
         [this] {
             // The test mode does not override the input mute, which is still reported as what
             // holds the voice back.
             handler->setLocalTestMode(2);
             handler->setClientSelfVariableAsInt(CLIENT_INPUT_MUTED, 1);
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeHandler();
        // The gate outlives the handler of each row, so a flag set by an earlier row has to be
        // cleared here.
        gate.deactivated = false;
        establish();
        handler->setClientSelfVariableAsInt(CLIENT_INPUT_HARDWARE, 1);
        c.change();
        const Transmit_State state = handler->getTransmitState(false);
        EXPECT_EQ(state.mayTransmit, c.mayTransmit);
        EXPECT_EQ(state.heldBackByInputMute, c.heldBackByInputMute);
        EXPECT_FALSE(state.talkSettingsPending);
    }
}

TEST_F(Transmit_Test, TheGateSeesTheDeactivatedFlag) {
    handler->setClientSelfVariableAsInt(CLIENT_INPUT_DEACTIVATED, 1);
    EXPECT_TRUE(handler->getTransmitState(false).mayTransmit);  // the gate's hang-over still lets it through
    // Exactly one entry, and it is true: the handler asked the gate once in that call and passed
    // on the deactivated flag.
    EXPECT_EQ(gate.inputs, (std::vector<bool>{true}));

    // Without a gate the flag itself decides.
    audio.gate = nullptr;
    EXPECT_FALSE(handler->getTransmitState(false).mayTransmit);
}

// New talk settings wait as pending until the transmit decision is asked for. With true the
// take-over is only marked as deferred and the current settings stay; with false they are replaced
// within the call.
TEST_F(Transmit_Test, PendingSettingsAreTakenOverNowOrAfterThePacket) {
    ASSERT_EQ(handler->setOwnWhisperList({4}, {7}), 0u);
    const Talk_Settings pending = handler->pendingTalkSettings();
    EXPECT_EQ(pending.m_talkTarget, Talk_Settings::WHISPER_LIST);

    Transmit_State state = handler->getTransmitState(true);
    EXPECT_TRUE(state.talkSettingsPending);
    EXPECT_TRUE(handler->talkSettingsDeferred());
    EXPECT_EQ(handler->currentTalkSettings(), Talk_Settings{});  // the voice sender takes them over
    // The change is reported once. A second call before the take-over does not announce it again,
    // although the current settings are still the old ones.
    EXPECT_FALSE(handler->getTransmitState(true).talkSettingsPending);

    ASSERT_EQ(handler->setGroupWhisper(1, 2, 3), 0u);
    state = handler->getTransmitState(false);
    EXPECT_TRUE(state.talkSettingsPending);
    // The lists {4} and {7} were never taken over before this point. They get here because
    // setGroupWhisper changed the pending settings in place and did not start from empty ones.
    const Talk_Settings current = handler->currentTalkSettings();
    EXPECT_EQ(current, handler->pendingTalkSettings());
    // A group whisper keeps the lists.
    EXPECT_EQ(current.m_talkTarget, Talk_Settings::WHISPER_GROUP);
    EXPECT_EQ(current.whisperChannels, (std::vector<uint64_t>{4}));
    EXPECT_EQ(current.whisperClients, (std::vector<uint16_t>{7}));
    EXPECT_EQ(current.groupWhisperTargetId, 3u);
    EXPECT_EQ(state.localTestMode, 0);
}

// 64 entries pass and 65 are refused with 1541, for channels and clients alike. A refused call
// leaves the pending settings untouched.
TEST_F(Talk_Test, OwnWhisperListHoldsAtMost64OfEach) {
    const uint16_t own = 5;
    connect();
    EXPECT_EQ(handler->setOwnWhisperList(channels(65), {}), 1541u);
    EXPECT_EQ(handler->setOwnWhisperList({}, clients(65)), 1541u);
    EXPECT_EQ(handler->pendingTalkSettings(), Talk_Settings{});
    EXPECT_EQ(handler->setOwnWhisperList(channels(64), clients(64)), 0u);
    EXPECT_EQ(handler->pendingTalkSettings().whisperChannelCount, 64u);

    // For the own client (0 or its id) ids 0 and the own id are left out; empty lists mean plain voice again.
    const uint64_t someChannels[] = {0, 3};
    const uint16_t someClients[] = {own, 0, 7};
    // With own id 5, the channels {0, 3} shrink to {3} and the clients {5, 0, 7} to {7}. The
    // stored count is that of the filtered list, 1 and not 3.
    EXPECT_EQ(handler->setWhisperList(own, 2, someChannels, 3, someClients, nullptr), 0u);
    Talk_Settings pending = handler->pendingTalkSettings();
    EXPECT_EQ(pending.whisperChannels, (std::vector<uint64_t>{3}));
    EXPECT_EQ(pending.whisperClients, (std::vector<uint16_t>{7}));
    EXPECT_EQ(pending.whisperClientCount, 1u);
    EXPECT_EQ(handler->setWhisperList(0, 0, nullptr, 0, nullptr, nullptr), 0u);
    pending = handler->pendingTalkSettings();
    EXPECT_EQ(pending.m_talkTarget, Talk_Settings::TALK_NORMAL);
    // The own whisper list is kept in the talk settings, so none of the calls above may produce a
    // command.
    EXPECT_TRUE(record->commands().empty());
}

// For another client the list becomes a command, so a connection is needed (1794 without one) and
// the limit is 255 instead of 64. Zeros are dropped, but the own id 5 stays as a valid target.
TEST_F(Talk_Test, AnotherClientsWhisperListGoesToTheServerWithAtMost255OfEach) {
    const uint64_t someChannels[] = {1, 0, 2};
    const uint16_t someClients[] = {0, 5, 9};
    EXPECT_EQ(handler->setWhisperList(7, 3, someChannels, 3, someClients, nullptr), 1794u);
    connect();
    EXPECT_EQ(handler->setWhisperList(7, 3, someChannels, 3, someClients, "w"), 0u);
    const auto many = channels(256);
    const auto manyClients = clients(256);
    EXPECT_EQ(handler->setWhisperList(7, 256, many.data(), 0, nullptr, nullptr), 1541u);
    EXPECT_EQ(handler->setWhisperList(7, 0, nullptr, 256, manyClients.data(), nullptr), 1541u);
    EXPECT_EQ(handler->setWhisperList(7, 255, many.data(), 0, nullptr, nullptr), 0u);
    EXPECT_EQ(handler->setWhisperList(7, 0, nullptr, 0, nullptr, nullptr), 0u);
    const auto sent = record->commands();
    // Five calls were made while connected, and the two with 256 entries sent nothing.
    ASSERT_EQ(sent.size(), 3u);
    // The counts are taken after the zeros are dropped: 2 channels and 2 clients would be expected
    // from three entries each only if both lists held one zero.
    EXPECT_EQ(sent[0].text, "setwhisperlist clid=7 cidc=2 clidc=1 id=1|id=2|id=9 return_code=w");
    EXPECT_EQ(sent[0].type, COMMAND_LOW);
    EXPECT_EQ(sent[1].text.rfind("setwhisperlist clid=7 cidc=255 clidc=0 id=100|id=101|", 0), 0u);
    EXPECT_EQ(sent[2].text, "setwhisperlist clid=7 cidc=0 clidc=0");
    // Another client's list must not leak into the settings that steer the own voice.
    EXPECT_EQ(handler->pendingTalkSettings(), Talk_Settings{});
}

TEST_F(Talk_Test, LocalTestModeAndWhisperAllowList) {
    EXPECT_FALSE(handler->isLocalTestModeOne());
    handler->setLocalTestMode(1);
    EXPECT_TRUE(handler->isLocalTestModeOne());
    EXPECT_EQ(handler->getTransmitState(false).localTestMode, 1);

    // 0 stands for "everybody", which the list itself does not show.
    EXPECT_EQ(handler->addToWhisperAllowList(0), 0u);
    EXPECT_TRUE(handler->getWhisperAllowList().empty());
    EXPECT_FALSE(handler->isInWhisperAllowList(0));
    handler->addToWhisperAllowList(9);
    handler->addToWhisperAllowList(3);
    handler->addToWhisperAllowList(9);
    // The list is sorted and free of duplicates. Client 9 was added twice but is held once, so the
    // single removal below is enough.
    EXPECT_EQ(handler->getWhisperAllowList(), (std::vector<uint16_t>{3, 9}));
    handler->removeFromWhisperAllowList(9);
    EXPECT_FALSE(handler->isInWhisperAllowList(9));
    // The array has no length, so 0 ends it: 4 and 2 are read and 8 is never reached.
    const uint16_t list[] = {4, 2, 0, 8};
    EXPECT_EQ(handler->setWhisperAllowList(list), 0u);
    EXPECT_EQ(handler->getWhisperAllowList(), (std::vector<uint16_t>{2, 4}));

    // The end of a connection empties the list and drops the whisper (its ids were that server's, taken over or
    // not); the test mode stays.
    establish();
    // The call with {1} is taken over by getTransmitState, and {2} is then left pending. Current
    // and pending settings thus differ when the connection ends, and both have to be reset.
    handler->setOwnWhisperList({1}, {});
    handler->getTransmitState(false);
    handler->setOwnWhisperList({2}, {});
    handler->abortConnection();
    EXPECT_TRUE(handler->getWhisperAllowList().empty());
    EXPECT_TRUE(handler->isLocalTestModeOne());
    EXPECT_EQ(handler->pendingTalkSettings(), Talk_Settings{});
    EXPECT_EQ(handler->currentTalkSettings(), Talk_Settings{});
    // The reset itself counts as a change that is still to be reported, even though current and
    // pending settings are already equal.
    EXPECT_TRUE(handler->getTransmitState(false).talkSettingsPending);
    EXPECT_EQ(handler->setWhisperAllowList(nullptr), 0u);
}

}  // namespace
}  // namespace com::velmora::client_test
