// Group membership and permission hints: the relayed member lists and the notices that write a client's
// channel group and the hint bits of clients and channels into the tree.
#include "relay_fixture.h"

namespace com::velmora::client_test {
namespace {

class Relay_Tree_Test : public Relay_Test {
protected:
    void SetUp() override {
        Relay_Test::SetUp();
        establish();  // Lobby (1), Talk (2), Quiet (3); the own client 1 in Lobby, Bob (5) in Talk
        takeJournal();
    }
    Client& bob() { return *tree().find_client(5).get(); }
};

TEST_F(Relay_Tree_Test, MemberListsAndChanges) {
    runCases({
        {"notifyservergroupclientlist sgid=6", 0, {}},
        {"notifyservergroupclientlist sgid=6 cldbid=2 client_nickname=Ann client_unique_identifier=a=|cldbid=3", 0,
         {"ServerGroupClientList 6|2|Ann|a=", "ServerGroupClientList 6|3||"}},
        {"notifyservergroupclientlist sgid=6 cldbid=2 client_nickname=Ann", 1539, {}},
        {"notifyservergroupclientlist", 1539, {}},
        {"notifyservergroupclientadded invokerid=0 invokername=Server sgid=6 clid=5 name=Bob cluid=bob=|sgid=7 clid=5 "
         "name=Bob cluid=bob=",
         0,
         {"ServerGroupClientAdded 5|Bob|bob=|6|0|Server|", "ServerGroupClientAdded 5|Bob|bob=|7|0|Server|"}},
        {"notifyservergroupclientdeleted invokerid=1 invokername=Me invokeruid=me= sgid=6 clid=5 name=Bob cluid=bob=",
         0,
         {"ServerGroupClientDeleted 5|Bob|bob=|6|1|Me|me="}},
        {"notifyservergroupclientdeleted invokerid=1 invokername=Me sgid=6 clid=5 name=Bob cluid=bob=", 1539, {}},
    });
}

TEST_F(Relay_Tree_Test, ChannelGroupChangeIsStoredForTheClientInItsChannel) {
    EXPECT_EQ(relay("notifyclientchannelgroupchanged invokerid=0 invokername=Server cgid=8 cid=2 clid=5 cgi=2"), 0u);
    EXPECT_EQ(takeJournal(), std::vector<std::string>{"ClientChannelGroupChanged 8|2|5|0|Server|"});
    EXPECT_EQ(bob().getVariableAsUInt64(CLIENT_CHANNEL_GROUP_ID), 8u);
    EXPECT_EQ(bob().getVariableAsUInt64(CLIENT_CHANNEL_GROUP_INHERITED_CHANNEL_ID), 2u);

    // Without cgi the inherited channel is 0.
    EXPECT_EQ(relay("notifyclientchannelgroupchanged invokerid=0 invokername=Server cgid=9 cid=2 clid=5"), 0u);
    EXPECT_EQ(bob().getVariableAsUInt64(CLIENT_CHANNEL_GROUP_INHERITED_CHANNEL_ID), 0u);
    takeJournal();

    // A refused group changes nothing; the groups before it stay applied and reported.
    struct Refusal {
        const char* text;
        uint32_t answer;
    };
    const Refusal refusals[] = {
        {"notifyclientchannelgroupchanged invokerid=0 invokername=S cgid=4 cid=1 clid=1|cgid=3 cid=1 clid=5", 768},
        {"notifyclientchannelgroupchanged invokerid=0 invokername=S cgid=4 cid=1 clid=1|cgid=3 cid=2 clid=77", 512},
        {"notifyclientchannelgroupchanged invokerid=0 invokername=S cgid=4 cid=1 clid=1|cgid=3 cid=2 clid=5 cgi=x", 1540},
        {"notifyclientchannelgroupchanged invokerid=2 invokername=S cgid=4 cid=1 clid=1", 1539},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(relay(r.text), r.answer);
        EXPECT_EQ(bob().getVariableAsUInt64(CLIENT_CHANNEL_GROUP_ID), 9u);
    }
    EXPECT_EQ(tree().find_client(1).get()->getVariableAsUInt64(CLIENT_CHANNEL_GROUP_ID), 4u);
    EXPECT_EQ(takeJournal(), std::vector<std::string>(3, "ClientChannelGroupChanged 4|1|1|0|S|"));
}

TEST_F(Relay_Tree_Test, HintsReportTheBitsThatChanged) {
    bob().setVariableAsInt(CLIENT_PERMISSION_HINTS, 4);
    runCases({
        {"notifyclientpermhints clid=5 flags=5", 0, {"ClientPermissionHints 5|5|1"}},
        {"notifyclientpermhints clid=5 flags=6", 0, {"ClientPermissionHints 5|6|3"}},
        // The first hint of a channel: all its bits changed.
        {"notifychannelpermhints cid=3 flags=12|cid=2 flags=1", 0,
         {"ChannelPermissionHints 3|12|12", "ChannelPermissionHints 2|1|1"}},
        // A row for a record the tree lacks is skipped; the rest is applied.
        {"notifyclientpermhints clid=77 flags=1|clid=1 flags=2", 0, {"ClientPermissionHints 1|2|2"}},
        {"notifychannelpermhints cid=99 flags=1", 0, {}},
        {"notifyclientpermhints clid=5 flags=x", 1540, {}},
        {"notifyclientpermhints", 1539, {}},
    });
    EXPECT_TRUE(logged("not in view: 77"));
    EXPECT_EQ(bob().getVariableAsInt(CLIENT_PERMISSION_HINTS), 6);
    EXPECT_EQ(tree().getChannel(3).get()->getVariableAsInt(CHANNEL_PERMISSION_HINTS), 12);

    // A stored negative value counts as no bits.
    bob().setVariableAsInt(CLIENT_PERMISSION_HINTS, -1);
    runCases({{"notifyclientpermhints clid=5 flags=5", 0, {"ClientPermissionHints 5|5|5"}}});
}

TEST_F(Relay_Tree_Test, TreeNoticesNeedAnEstablishingConnection) {
    relayHost.status = STATUS_CONNECTED;
    runCases({
        {"notifyclientchannelgroupchanged invokerid=0 invokername=S cgid=4 cid=1 clid=1", 1794, {}},
        {"notifyclientpermhints clid=5 flags=5", 1794, {}},
        {"notifychannelpermhints cid=1 flags=5", 1794, {}},
    });
    EXPECT_EQ(bob().getVariableAsInt(CLIENT_PERMISSION_HINTS), -1);
    // No tree at all (before the channel list) answers the same.
    relayHost.status = STATUS_CONNECTION_ESTABLISHED;
    relayHost.tree = [] { return nullptr; };
    runCases({{"notifychannelpermhints cid=1 flags=5", 1794, {}}});
}

}  // namespace
}  // namespace com::velmora::client_test
