// Channel subscriptions: the subscribed flag, empty-since times, and the clients that leave the view with an
// unsubscribed channel, forwarded to the host as the leave the server would have sent.
#include "velmora_client_lib/tests/model_handlers/model_fixture.h"

namespace velmora_test {
namespace {

using Subscription_Test = Model_Handlers_Test;

TEST_F(Subscription_Test, SubscriptionsNeedAnEstablishedConnection) {
    EXPECT_EQ(run("notifychannelsubscribed cid=1"), 1794u);
    EXPECT_EQ(run("notifychannelunsubscribed cid=1"), 1794u);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Subscription_Test, EachSubscribedChannelIsReportedThenTheEnd) {
    establish();
    clock.setMs(2000000);
    ASSERT_EQ(run("notifychannelsubscribed cid=1|cid=2 es=120|cid=3"), 0u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"subscribe 1", "subscribe 2", "subscribe 3", "subscribeFinished"}));
    for (ChannelID cid : {1, 2, 3}) {
        EXPECT_TRUE(tree().getChannel(cid).get()->getVariableAsBool(CHANNEL_FLAG_ARE_SUBSCRIBED));
    }
    // Talk (2) holds Bob: an occupied channel keeps no empty-since time.
    EXPECT_EQ(tree().getChannel(2).get()->getEmptySince(), 0u);
}

TEST_F(Subscription_Test, EmptySinceTimeIsStoredForAnEmptyChannelAndItsEmptyParents) {
    ASSERT_EQ(run(kChannelList), 0u);
    clock.setMs(2000000);
    ASSERT_EQ(run("notifychannelsubscribed cid=3 es=120"), 0u);
    EXPECT_EQ(tree().getChannel(3).get()->getEmptySince(), 2000000u - 120000u);
    EXPECT_EQ(tree().getChannel(2).get()->getEmptySince(), 2000000u - 120000u);
    ASSERT_EQ(run("notifychannelsubscribed cid=3"), 0u);
    EXPECT_EQ(tree().getChannel(3).get()->getEmptySince(), 0u);
}

TEST_F(Subscription_Test, FailingGroupEndsWithoutTheFinishingReport) {
    establish();
    EXPECT_EQ(run("notifychannelsubscribed cid=1|es=5"), 1539u);
    EXPECT_EQ(run("notifychannelsubscribed cid=2 es=recently"), 1540u);
    EXPECT_EQ(run("notifychannelunsubscribed cid=1|cid=x"), 1540u);
    EXPECT_TRUE(host.callsStartingWith("subscribeFinished").empty());
    EXPECT_TRUE(host.callsStartingWith("unsubscribeFinished").empty());
    // The groups before the failure keep their new state.
    EXPECT_FALSE(tree().getChannel(1).get()->getVariableAsBool(CHANNEL_FLAG_ARE_SUBSCRIBED));
}

TEST_F(Subscription_Test, UnsubscribedChannelDropsItsClientsAndForwardsTheirLeave) {
    establish();
    ASSERT_EQ(run("notifycliententerview cfid=0 ctid=3 reasonid=2 clid=9 client_nickname=Nine"
                  "|clid=3 client_nickname=Three"),
              0u);
    host.calls.clear();
    ASSERT_EQ(run("notifychannelunsubscribed cid=3"), 0u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{
                              "forwarded notifyclientleftview cfid=3 ctid=0 reasonid=2 clid=3|clid=9|",
                              "unsubscribe 3", "unsubscribeFinished"}));
    EXPECT_FALSE(tree().find_client(3).resolves());
    EXPECT_FALSE(tree().find_client(9).resolves());
    EXPECT_FALSE(tree().getChannel(3).get()->getVariableAsBool(CHANNEL_FLAG_ARE_SUBSCRIBED));
}

TEST_F(Subscription_Test, WithoutForwardingTheClientsLeaveAllTheSame) {
    establish();
    host.forwarding = false;
    ASSERT_EQ(run("notifychannelunsubscribed cid=2|cid=3"), 0u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"unsubscribe 2", "unsubscribe 3", "unsubscribeFinished"}));
    EXPECT_FALSE(tree().find_client(5).resolves());
}

TEST_F(Subscription_Test, EmptyChannelForwardsNothing) {
    establish();
    ASSERT_EQ(run("notifychannelunsubscribed cid=3"), 0u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"unsubscribe 3", "unsubscribeFinished"}));
}

TEST_F(Subscription_Test, OwnClientStaysWhenItsChannelIsUnsubscribed) {
    establish();  // own client in Lobby (1)
    ASSERT_EQ(run("notifycliententerview cfid=0 ctid=1 reasonid=2 clid=9 client_nickname=Nine"), 0u);
    host.calls.clear();
    ASSERT_EQ(run("notifychannelunsubscribed cid=1"), 0u);
    EXPECT_EQ(host.calls.front(), "forwarded notifyclientleftview cfid=1 ctid=0 reasonid=2 clid=9|");
    EXPECT_TRUE(tree().find_client(1).resolves());
    EXPECT_FALSE(tree().find_client(9).resolves());
    EXPECT_TRUE(logged("Assertion \"clientID != m_clientID\""));
    // The own client's leave still ends the connection.
    ASSERT_EQ(run("notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=1"), 0u);
    EXPECT_EQ(host.status.load(), STATUS_DISCONNECTED);
}

TEST_F(Subscription_Test, ChannelTheTreeDoesNotHoldIsSkipped) {
    establish();
    ASSERT_EQ(run("notifychannelsubscribed cid=77|cid=3"), 0u);
    ASSERT_EQ(run("notifychannelunsubscribed cid=77"), 0u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"subscribe 3", "subscribeFinished", "unsubscribeFinished"}));
    EXPECT_TRUE(logged("Assertion \"channel\""));
}

}  // namespace
}  // namespace velmora_test
