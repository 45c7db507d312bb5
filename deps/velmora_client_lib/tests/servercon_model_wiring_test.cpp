// The server connection handler with its model handlers: the channel-list and client words reach the model
// through the handler's own command table, the model reaches the handler's audio neighbours, and every end of
// the connection takes the tree with it.
#include <chrono>
#include <future>

#include "servercon_fixture.h"

namespace com::velmora::client_test {
namespace {

// Both channels hang directly below the root (cpid=0), and Lobby alone carries the default flag.
// The client words of these tests name cid 1 and 2, so this list has to be delivered before them.
const char* const kChannelList = "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 "
                                 "channel_flag_default=1|cid=2 cpid=0 channel_name=Other channel_flag_permanent=1";
// clid=5 is the id that the acceptance gave the handler, which makes this the entry of the own
// client and puts it in channel 1.
const char* const kOwnEnter = "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=accepted";

class Model_Wiring_Test : public Server_Connection_Test {
protected:
    // Goes on from STATUS_CONNECTED, where connect() leaves the handler: channels first, then the
    // clients that sit in them, and the finishing word last. A failed ASSERT here returns from
    // this helper only, and the calling test runs on.
    void establish() {
        connect();
        deliver(kChannelList);
        deliver(kOwnEnter);
        deliver("notifycliententerview cfid=0 ctid=2 reasonid=0 clid=9 client_nickname=other");
        deliver("channellistfinished");
        ASSERT_EQ(handler->getConnectStatus(), STATUS_CONNECTION_ESTABLISHED);
    }
    // The lock ends with the return, so the pointer serves for null checks only and must not be
    // followed.
    ChanClients* tree() {
        auto lock = handler->lockModel();
        return handler->model().chanClients();
    }
};

TEST_F(Model_Wiring_Test, ChannelListEstablishesAndAsksForTheServerProperties) {
    establish();
    // Each entry is the new status, a slash and the error code. What connect() went through is not
    // in this list.
    EXPECT_EQ(statusCalls(), (std::vector<std::string>{"3/0", "4/0"}));
    ASSERT_NE(tree(), nullptr);
    EXPECT_EQ(handler->model().ownChannelID(), 1u);
    const auto sent = record->texts();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "servergetvariables");
}

TEST_F(Model_Wiring_Test, OwnClientAndChannelAccessorsFollowTheConnection) {
    video::I_Connection_Video& video = *handler;
    EXPECT_EQ(handler->getClientIDLocked(), 0);
    EXPECT_EQ(handler->getOwnChannelID(), 0u);
    establish();
    EXPECT_EQ(handler->getClientIDLocked(), 5);
    EXPECT_EQ(handler->getOwnChannelID(), 1u);
    EXPECT_EQ(video.getOwnChannelID(), 1u);
    EXPECT_EQ(video.getOwnChannelIDUnlocked(), 1u);
    // Moves the own client from channel 1 to channel 2, and the accessors have to follow without
    // any further call.
    deliver("notifyclientmoved ctid=2 reasonid=0 clid=5");
    EXPECT_EQ(video.getOwnChannelID(), 2u);
    // The locked forms wait for whoever holds the handler lock.
    {
        auto lock = handler->lockModel();
        // Real threads are needed, because this one keeps the lock while the calls wait. A
        // deferred future would answer deferred instead of timeout.
        auto channel = std::async(std::launch::async, [&] { return handler->getOwnChannelID(); });
        auto client = std::async(std::launch::async, [&] { return handler->getClientIDLocked(); });
        EXPECT_EQ(channel.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        // Both calls were started before the 50 ms wait above, so no further waiting is needed
        // here.
        EXPECT_EQ(client.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        // Must come before get(), which would otherwise wait for threads that wait for this lock.
        lock.unlock();
        EXPECT_EQ(channel.get(), 2u);
        EXPECT_EQ(client.get(), 5);
    }
    deliver("dummy_connectionlost immediate=1");
    EXPECT_EQ(handler->getClientIDLocked(), 0);
    EXPECT_EQ(handler->getOwnChannelID(), 0u);
}

TEST_F(Model_Wiring_Test, MovesReachTheDecoderAndThePlayback) {
    establish();
    Recording_Playback playback;
    Recording_Decode_Manager decoder;
    handler->setPlaybackObjects(&playback, &decoder);
    deliver("notifyclientmoved ctid=1 reasonid=0 clid=9");
    deliver("notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=9");
    // One reset comes from the move and one from the leaving; only the leaving also removes the
    // client from the playback.
    EXPECT_EQ(decoder.resets, (std::vector<std::string>{"9 0", "9 0"}));
    EXPECT_EQ(playback.calls, std::vector<std::string>{"remove 9"});
    // The recorders are locals of this test, so the handler has to let go of them before they go
    // out of scope.
    handler->setPlaybackObjects(nullptr, nullptr);
}

TEST_F(Model_Wiring_Test, EveryEndOfTheConnectionDestroysTheTree) {
    struct Case {
        std::string command;  // what the server (or the transport) sends; empty: the host aborts
        std::string status;
    };
    // Status 0 is the disconnected one, followed by the reason: 1793 for the lost transport, 1026
    // when the own client (clid=5) leaves the view, 1539 for a created channel that comes without
    // a cid, and 0 as passed to the abort.
    const Case cases[] = {
        {"dummy_connectionlost", "0/1793"},
        {"notifyclientleftview cfid=1 ctid=0 reasonid=11 reasonmsg=x clid=5", "0/1026"},
        {"notifychannelcreated cpid=1 channel_name=x channel_flag_permanent=1 invokerid=0 invokername=S", "0/1539"},
        {"", "0/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        makeHandler();
        establish();
        // Drops the 3/0 and 4/0 of establish(), so that the list below holds the end alone.
        UI_Journal::instance().clear();
        if (c.command.empty()) {
            handler->abortConnecting(0);
        } else {
            deliver(c.command);
        }
        EXPECT_EQ(statusCalls(), std::vector<std::string>{c.status});
        EXPECT_EQ(handler->getConnectStatus(), STATUS_DISCONNECTED);
        EXPECT_EQ(handler->getClientID(), 0);
        EXPECT_EQ(tree(), nullptr);
        EXPECT_EQ(handler->getServerProtocolVersion(), -1);
        EXPECT_TRUE(handler->pendingSelfUpdates().empty());
    }
}

}  // namespace
}  // namespace com::velmora::client_test
