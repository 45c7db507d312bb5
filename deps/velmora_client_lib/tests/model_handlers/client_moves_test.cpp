// Client moves and visibility: clients entering, moving and leaving the view with each reason's report, the
// own client's channel, the server's inconsistencies, and the teardown when the own client leaves.
#include "velmora_client_lib/tests/model_handlers/model_fixture.h"

namespace velmora_test {
namespace {

using Client_Moves_Test = Model_Handlers_Test;

// Bob (5) is led through moves, kicks, leaves and re-entries in one session, and each command must
// yield exactly one report of the kind its reason asks for.
TEST_F(Client_Moves_Test, EachReasonGivesItsReport) {
    struct Case {
        const char* command;
        const char* report;
    };
    // The rows depend on their order, since each starts where the one before left Bob: 2 to 3,
    // back to 2, and so on, with an entry after every leave but the last. In a report, "2->3" is
    // the old and new channel, and v0, v1 and v2 mark entering, staying in view and leaving.
    const Case cases[] = {
        {"notifyclientmoved ctid=3 reasonid=0 clid=5", "clientMove 5 2->3 v1 ''"},
        {"notifyclientmoved ctid=2 reasonid=1 invokerid=1 invokername=Me invokeruid=me= clid=5",
         "clientMoveMoved 5 3->2 v1 by 1 'Me' 'me=' ''"},
        // Moved by himself: a plain move.
        {"notifyclientmoved ctid=3 reasonid=1 invokerid=5 invokername=Bob invokeruid=bob= clid=5",
         "clientMove 5 2->3 v1 ''"},
        {"notifyclientmoved ctid=2 reasonid=4 invokerid=1 invokername=Me invokeruid=me= reasonmsg=out clid=5",
         "kickFromChannel 5 3->2 v1 by 1 'Me' 'me=' 'out'"},
        {"notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=bye clid=5", "clientMove 5 2->0 v2 'bye'"},
        {"notifycliententerview cfid=0 ctid=2 reasonid=2 clid=5 client_nickname=Bob", "clientMoveSubscription 5 0->2 v0"},
        {"notifyclientleftview cfid=2 ctid=0 reasonid=3 reasonmsg=lost clid=5", "clientMoveTimeout 5 2->0 v2 'lost'"},
        {"notifycliententerview cfid=0 ctid=2 reasonid=0 clid=5 client_nickname=Bob", "clientMove 5 0->2 v0 ''"},
        {"notifyclientleftview cfid=2 ctid=0 reasonid=5 invokerid=1 invokername=Me invokeruid=me= reasonmsg=go clid=5",
         "kickFromServer 5 2->0 v2 by 1 'Me' 'me=' 'go'"},
        {"notifycliententerview cfid=0 ctid=2 reasonid=0 clid=5 client_nickname=Bob", "clientMove 5 0->2 v0 ''"},
        {"notifyclientleftview cfid=2 ctid=0 reasonid=6 invokerid=0 invokername=Server reasonmsg=banned bantime=60 "
         "clid=5",
         "banFromServer 5 2->0 v2 by 0 'Server' '' 60 'banned'"},
    };
    establish();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        host.calls.clear();
        ASSERT_EQ(run(c.command), 0u);
        // The first five letters ("clien", "kickF", "banFr") pick the move report out of the
        // decoder and batch calls around it. The prefix is kept short on purpose of the count
        // below: a second report such as clientMoveMoved beside clientMove would make it two.
        const std::vector<std::string> reports = host.callsStartingWith(std::string(c.report).substr(0, 5));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], c.report);
    }
    // The last row was the ban, with no entry after it.
    EXPECT_FALSE(tree().find_client(5).resolves());
}

TEST_F(Client_Moves_Test, MoveUpdatesTreeStreamLayerAndDecoderInOrder) {
    establish();
    ASSERT_EQ(run("notifyclientmoved ctid=3 reasonid=0 clid=5"), 0u);
    // The record reads client, visibility, old channel, new channel. The command carries no cfid,
    // so the old channel 2 comes from the tree and has to be read before the client is moved.
    // moveBatch closes the whole command, not the single client.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"recordMove 5 1 2 3", "clientMove 5 2->3 v1 ''",
                                                    "resetDecoder 5 0", "moveBatch"}));
    EXPECT_EQ(tree().find_client(5).get()->getClientChannelID(), 3u);
}

TEST_F(Client_Moves_Test, LeaveRemovesTheClientFromTreeAndPlayback) {
    establish();
    ASSERT_EQ(run("notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=bye clid=5"), 0u);
    // Compared with a move, leaving adds removePlaybackClient, after the report and the decoder
    // reset and still before moveBatch.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"recordMove 5 2 2 0", "clientMove 5 2->0 v2 'bye'",
                                                    "resetDecoder 5 0", "removePlaybackClient 5", "moveBatch"}));
    EXPECT_FALSE(tree().find_client(5).resolves());
    // Bob was the only client in Talk, so the channel's own list must be empty too, not just the
    // lookup by client id.
    EXPECT_EQ(tree().getChannel(2).get()->getChannelClientCount(), 0u);
}

TEST_F(Client_Moves_Test, EnteringClientTakesItsTalkingState) {
    establish();
    // The host names 6 as talking and not 8. Both enter with one command, so the flag has to be
    // asked for each client separately.
    host.talkingClients = {6};
    ASSERT_EQ(run("notifycliententerview cfid=0 ctid=2 reasonid=0 clid=6 client_nickname=Ann|clid=8 client_nickname=Tim"),
              0u);
    EXPECT_TRUE(tree().find_client(6).get()->getVariableAsBool(CLIENT_FLAG_TALKING));
    EXPECT_FALSE(tree().find_client(8).get()->getVariableAsBool(CLIENT_FLAG_TALKING));
}

TEST_F(Client_Moves_Test, OwnClientEnteringTakesTalkPowerAndTalkingFromTheOwnSet) {
    // establish() would already bring the own client in, so the own set is filled first and only
    // the channel list is loaded. The entry command carries no talk power, which leaves the own
    // set as the source of the 42.
    host.self->setVariableAsInt(CLIENT_TALK_POWER, 42);
    host.self->setVariableAsBool(CLIENT_FLAG_TALKING, true);
    host.encoder = true;
    ASSERT_EQ(run(kChannelList), 0u);
    host.calls.clear();
    ASSERT_EQ(run("notifycliententerview cfid=0 ctid=3 reasonid=0 clid=1 client_nickname=Myself"), 0u);
    Client* own = tree().find_client(1).get();
    EXPECT_EQ(own->getVariableAsInt(CLIENT_TALK_POWER), 42);
    EXPECT_TRUE(own->getVariableAsBool(CLIENT_FLAG_TALKING));
    // Quiet (3) becomes our channel: subscribed, and the encoder follows its codec after the locks are released.
    EXPECT_EQ(handlers.ownChannelID(), 3u);
    EXPECT_TRUE(tree().getChannel(3).get()->getVariableAsBool(CHANNEL_FLAG_ARE_SUBSCRIBED));
    // The values 4 and 6 are Quiet's codec and quality from kChannelList. setEncoder comes after
    // moveBatch, once the clients of the command are done.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"recordMove 1 0 0 3", "clientMove 1 0->3 v0 ''", "moveBatch",
                                                    "setEncoder 4 6"}));
}

TEST_F(Client_Moves_Test, OwnClientMovingChangesTheOwnChannelWithoutResettingItsDecoder) {
    establish();
    host.encoder = true;
    // The own client goes from Lobby to Quiet. Any other client making this move would get a
    // resetDecoder; the own one must not.
    ASSERT_EQ(run("notifyclientmoved ctid=3 reasonid=0 clid=1"), 0u);
    EXPECT_EQ(handlers.ownChannelID(), 3u);
    EXPECT_TRUE(host.callsStartingWith("resetDecoder").empty());
    EXPECT_EQ(host.calls.back(), "setEncoder 4 6");
}

TEST_F(Client_Moves_Test, OwnClientShutDownByTheServerEndsTheConnection) {
    establish();
    // The command names the own client first and Bob second. The own client's leave tears the
    // connection down, so Bob's group is no longer handled and no line for 5 appears in the list
    // below.
    ASSERT_EQ(run("notifyclientleftview cfid=1 ctid=0 reasonid=11 reasonmsg=maintenance clid=1|clid=5"), 0u);
    // The order matters: the move and the stop message are reported first, then the packet handler
    // is stopped, the property sets, playback and connection state are cleared, and only then is
    // the disconnected status reported, with error 1026. moveBatch still ends the command after
    // the teardown.
    const std::vector<std::string> expected = {
        "recordMove 1 2 1 0", "clientMove 1 1->0 v2 'maintenance'", "serverStop 'maintenance'",
        "resetDecoder 1 0",   "removePlaybackClient 1",             "stopPacketHandler",
        "resetPropertySets",  "dropConnectionPlayback",             "resetConnectionState",
        "status 0 1026",      "moveBatch",
    };
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(host.status.load(), STATUS_DISCONNECTED);
    // The tree is gone by now, so the pointer is checked directly; tree() would dereference it.
    EXPECT_EQ(handlers.chanClients(), nullptr);
    EXPECT_EQ(handlers.ownChannelID(), 0u);
}

TEST_F(Client_Moves_Test, OwnClientLeaveErrorFollowsTheReason) {
    struct Case {
        uint16_t reason;
        const char* extra;
        uint32_t error;
    };
    // The reason decides the error given with the disconnected status: reason 3 yields 1793, while
    // the kick (5) and the ordinary leave (8) end with 0.
    const Case cases[] = {
        {3, " reasonmsg=timeout", 1793},
        {5, " invokerid=0 invokername=S reasonmsg=kick", 0},
        {8, " reasonmsg=bye", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Every row ends in a teardown, so the status and the own client id are put back before
        // establish() builds a new tree. establish() also clears the calls, so the status line
        // found below belongs to this row.
        host.status = STATUS_CONNECTED;
        host.ownClientID = 1;
        establish();
        ASSERT_EQ(run("notifyclientleftview cfid=1 ctid=0 reasonid=" + std::to_string(c.reason) + c.extra + " clid=1"), 0u);
        EXPECT_EQ(host.callsStartingWith("status 0"), std::vector<std::string>{"status 0 " + std::to_string(c.error)});
    }
}

TEST_F(Client_Moves_Test, ServerInconsistenciesAreRefusedWithoutChangingTheTree) {
    struct Case {
        const char* name;
        const char* command;
        uint32_t error;
        const char* log;
    };
    // An unknown client is logged but answered with 0; the other rows give an error. A move
    // carries no cfid, and with no known client to ask, the log shows 4294967295 (the largest
    // 32-bit value) as the old channel, whereas the leave shows its cfid 2. Client 6 can be used
    // again and again because every one of its entries is refused.
    const Case cases[] = {
        {"known client entering", "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=Bob2", 512,
         "Already known Client entering"},
        {"unknown client moving", "notifyclientmoved ctid=1 reasonid=0 clid=44", 0,
         "Unknown Client moving clientID: 44, from channelID: 4294967295, to channelID: 1"},
        {"unknown client leaving (second leave)", "notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=x clid=44",
         0, "Unknown Client moving clientID: 44, from channelID: 2, to channelID: 0"},
        {"unknown to-channel", "notifyclientmoved ctid=99 reasonid=0 clid=5", 768, "Unknown \"to\"-channel in Client move"},
        {"unknown from-channel", "notifycliententerview cfid=98 ctid=1 reasonid=0 clid=6 client_nickname=Ann", 768,
         "Unknown \"from\"-channel in client move"},
        {"client id 0 entering", "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=0 client_nickname=Nobody", 512,
         "Invalid Client entering: client id 0"},
        {"entering nowhere", "notifycliententerview cfid=0 ctid=0 reasonid=0 clid=6 client_nickname=Ann", 768,
         "Invalid Client entering: invalid channelID"},
        {"taken nickname", "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=6 client_nickname=Bob", 513,
         "Invalid Client entering: nickname is already in use"},
        {"move to the same channel", "notifyclientmoved ctid=2 reasonid=0 clid=5", 770,
         "Invalid Client moving: already member of channel"},
        {"invalid reason", "notifyclientleftview cfid=2 ctid=0 reasonid=7 reasonmsg=x clid=5", 1538,
         "Invalid client move"},
        {"missing clid", "notifyclientmoved ctid=1 reasonid=0", 1539, ""},
        {"missing reason message", "notifyclientleftview cfid=2 ctid=0 reasonid=8 clid=5", 1539, ""},
        {"missing invoker", "notifyclientmoved ctid=1 reasonid=4 reasonmsg=x clid=5", 1539, ""},
        {"malformed ctid", "notifyclientmoved ctid=up reasonid=0 clid=5", 1540, ""},
    };
    establish();
    const std::string before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a line logged by an earlier row could satisfy the check of a later one.
        logSink.entries.clear();
        EXPECT_EQ(run(c.command), c.error);
        EXPECT_EQ(snapshot(), before);
        // Rows with an empty log text are judged by the error code and the snapshot alone.
        if (*c.log) {
            EXPECT_TRUE(logged(c.log));
        }
    }
    // None of these refusals may end the connection.
    EXPECT_EQ(host.status.load(), STATUS_CONNECTION_ESTABLISHED);
}

TEST_F(Client_Moves_Test, SecondLeaveOfTheSameClientIsLoggedAndChangesNothing) {
    establish();
    ASSERT_EQ(run("notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=bye clid=5"), 0u);
    const std::string after = snapshot();
    host.calls.clear();
    EXPECT_EQ(run("notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=bye clid=5"), 0u);
    EXPECT_EQ(snapshot(), after);
    // Even a command that moves nobody ends with moveBatch; no record, report or decoder reset
    // comes before it.
    EXPECT_EQ(host.calls, std::vector<std::string>{"moveBatch"});
    EXPECT_TRUE(logged("Unknown Client moving clientID: 5"));
    EXPECT_EQ(host.status.load(), STATUS_CONNECTION_ESTABLISHED);
}

TEST_F(Client_Moves_Test, AppliedGroupsStayWhenALaterGroupFails) {
    establish();
    ASSERT_EQ(run("notifycliententerview cfid=0 ctid=2 reasonid=0 clid=6 client_nickname=Ann"), 0u);
    host.calls.clear();
    // Bob's move is applied, the unknown 44 ends the command, and Ann's group after it is not
    // reached. The answer is 0 all the same, so the result does not tell that groups were left
    // out.
    EXPECT_EQ(run("notifyclientmoved ctid=3 reasonid=0 clid=5|clid=44|clid=6"), 0u);
    EXPECT_EQ(tree().find_client(5).get()->getClientChannelID(), 3u);
    EXPECT_EQ(tree().find_client(6).get()->getClientChannelID(), 2u);
    EXPECT_EQ(host.callsStartingWith("clientMove").size(), 1u);
    // moveBatch also follows when the loop over the groups stops early.
    EXPECT_EQ(host.calls.back(), "moveBatch");
}

TEST_F(Client_Moves_Test, LeaveFromAnotherChannelThanOursIsLoggedAndApplied) {
    establish();
    // The command says Bob leaves channel 3, while the tree has him in 2. The mismatch is logged,
    // and the tree's channel is the one that is used and reported.
    ASSERT_EQ(run("notifyclientleftview cfid=3 ctid=0 reasonid=8 reasonmsg=x clid=5"), 0u);
    EXPECT_TRUE(logged("Assertion \"visibility == RETAIN_VISIBILITY || old_cID == client->getClientChannelID()\""));
    EXPECT_FALSE(tree().find_client(5).resolves());
    EXPECT_EQ(host.callsStartingWith("clientMove"), std::vector<std::string>{"clientMove 5 2->0 v2 'x'"});
}

TEST_F(Client_Moves_Test, ShutdownReasonForAnotherClientIsReportedAsALeave) {
    establish();
    // Reason 11 stands for a server stop only when the own client leaves. For Bob the assertion is
    // logged, no serverStop is reported and the connection goes on.
    ASSERT_EQ(run("notifyclientleftview cfid=2 ctid=0 reasonid=11 reasonmsg=x clid=5"), 0u);
    EXPECT_TRUE(host.callsStartingWith("serverStop").empty());
    EXPECT_TRUE(logged("Assertion \"clID == m_clientID\""));
    EXPECT_EQ(host.status.load(), STATUS_CONNECTION_ESTABLISHED);
}

TEST_F(Client_Moves_Test, MovesNeedAnEstablishedConnectionAndIgnoreEmptyCommands) {
    EXPECT_EQ(run("notifyclientmoved ctid=1 reasonid=0 clid=5"), 1794u);
    establish();
    // This parser has parsed nothing and so holds no groups. The handler is called directly
    // because run() needs a command word to find it.
    ParameterParser empty;
    EXPECT_EQ(handlers.processClientMoves(RETAIN_VISIBILITY, empty), 0u);
}

TEST_F(Client_Moves_Test, TeardownReportsOnlyTheFirstTime) {
    establish();
    // The set is filled by hand so that the teardown has something to clear.
    handlers.mutedClients() = {5};
    handlers.disconnectCleanup(0);
    // The second call finds the tree already gone and must not report the status again.
    handlers.disconnectCleanup(0);
    EXPECT_EQ(host.callsStartingWith("status"), std::vector<std::string>{"status 0 0"});
    EXPECT_TRUE(handlers.mutedClients().empty());
    EXPECT_EQ(handlers.chanClients(), nullptr);
}

TEST_F(Client_Moves_Test, ReadInvokerTakesTheUniqueIdOnlyForAClient) {
    struct Case {
        const char* text;
        uint32_t error;
        uint16_t id;
        const char* uid;
    };
    // With id 0 the unique id is neither required nor taken, even if one is sent; with any other
    // id a missing one gives 1539. The id is 16 bits wide, so 70000 is above the limit of 65535
    // and fails as malformed instead of wrapping round to 4464.
    const Case cases[] = {
        {"x invokerid=0 invokername=Server", 0, 0, ""},
        {"x invokerid=0 invokername=Server invokeruid=ignored", 0, 0, ""},
        {"x invokerid=4 invokername=A invokeruid=a=", 0, 4, "a="},
        {"x invokerid=4 invokername=A", 1539, 4, ""},
        {"x invokername=A", 1539, 0, ""},
        {"x invokerid=70000 invokername=A", 1540, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParameterParser record;
        // The leading "x" takes the place of the command word.
        record.parse(c.text);
        Invoker invoker;
        EXPECT_EQ(Server_Model_Handlers::readInvoker(record, invoker), c.error);
        // A failed read may leave the invoker partly filled, so the id and unique id columns count
        // only for rows that succeed.
        if (c.error == 0) {
            EXPECT_EQ(invoker.id, c.id);
            EXPECT_EQ(invoker.uniqueID, c.uid);
        }
    }
}

}  // namespace
}  // namespace velmora_test
