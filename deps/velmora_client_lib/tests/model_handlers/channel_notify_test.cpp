// Channel notifications: created, edited, deleted, moved, description and password changes, private channels.
#include "velmora_client_lib/tests/model_handlers/model_fixture.h"

namespace velmora_test {
namespace {

using Channel_Notify_Test = Model_Handlers_Test;

// establish() is not called here, so the handlers have had no channel list and hold no tree. Each
// of the five tree commands must answer 1794 before it reports anything, which the empty call list
// at the end confirms.
TEST_F(Channel_Notify_Test, TreeChangesBeforeTheListAreRefusedAsNotConnected) {
    const char* commands[] = {
        "notifychannelcreated cid=4 cpid=0 channel_name=X invokerid=0 invokername=Server",
        "notifychanneledited cid=1 channel_name=X reasonid=9",
        "notifychanneldeleted invokerid=0 invokername=Server cid=1",
        "notifychannelmoved cid=3 cpid=0 order=0 invokerid=0 invokername=Server",
        "notifychannelprivatecreated cid=4 spw=x invokerid=0 invokername=Server",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        EXPECT_EQ(run(command), 1794u);
    }
    EXPECT_TRUE(host.calls.empty());
}

// This also runs without establish(): the two handlers need no tree, only the cid that they pass
// on. Without a cid the answer is 1539, and no third report joins the two expected ones.
TEST_F(Channel_Notify_Test, DescriptionAndPasswordChangesAreReportedInAnyStatus) {
    EXPECT_EQ(run("notifychanneldescriptionchanged cid=12"), 0u);
    EXPECT_EQ(run("notifychannelpasswordchanged cid=13"), 0u);
    EXPECT_EQ(run("notifychannelpasswordchanged"), 1539u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"descriptionUpdated 12", "passwordChanged 13"}));
}

TEST_F(Channel_Notify_Test, CreatedChannelJoinsTheTreeAndIsReportedWithItsInvoker) {
    establish();
    ASSERT_EQ(run("notifychannelcreated cid=4 cpid=2 channel_name=New channel_order=3 invokerid=5 invokername=Bob "
                  "invokeruid=bob="),
              0u);
    // The recorded line gives the new channel, its parent, then the invoker's id, name and unique
    // id.
    EXPECT_EQ(host.calls, std::vector<std::string>{"channelCreated 4 2 by 5 'Bob' 'bob='"});
    EXPECT_EQ(tree().getChannel(4).get()->getParentChannelID(), 2u);

    // The server as invoker has no unique id to read.
    ASSERT_EQ(run("notifychannelcreated cid=6 cpid=0 channel_name=Srv invokerid=0 invokername=Server"), 0u);
    // The calls were not cleared after the first creation, so only the newest entry is compared.
    EXPECT_EQ(host.calls.back(), "channelCreated 6 0 by 0 'Server' ''");
}

TEST_F(Channel_Notify_Test, RefusedCreationLeavesTheTreeAsItWas) {
    establish();
    const std::string before = snapshot();
    struct Case {
        const char* command;
        uint32_t error;
    };
    // In turn: id 1 is already Lobby; parent 99 does not exist; Talk is already a name at the top
    // level; invoker 5 is a client but comes without its invokeruid; and "many" is not a number.
    // The last three use the free id 4 and a valid parent, so only the intended defect can cause
    // the refusal.
    const Case cases[] = {
        {"notifychannelcreated cid=1 cpid=0 channel_name=Again invokerid=0 invokername=S", 768},
        {"notifychannelcreated cid=4 cpid=99 channel_name=Orphan invokerid=0 invokername=S", 768},
        {"notifychannelcreated cid=4 cpid=0 channel_name=Talk invokerid=0 invokername=S", 771},
        {"notifychannelcreated cid=4 cpid=0 channel_name=X invokerid=5 invokername=Bob", 1539},
        {"notifychannelcreated cid=4 cpid=0 channel_name=X channel_maxclients=many invokerid=0 invokername=S", 1540},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(run(c.command), c.error);
        // All rows share one tree, so a row that left a trace would fail here and would also upset
        // the rows after it.
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Channel_Notify_Test, EditIsReportedByItsReason) {
    establish();
    struct Case {
        const char* command;
        const char* report;
    };
    // Reason 9 gives a plain update with no invoker, and reason 10 gives an edit that names one.
    // Every row sets a different topic, so the value left at the end shows which command was
    // applied last.
    const Case cases[] = {
        {"notifychanneledited cid=2 channel_topic=a reasonid=9", "channelUpdated 2"},
        {"notifychanneledited cid=2 channel_topic=b reasonid=10 invokerid=5 invokername=Bob invokeruid=bob=",
         "channelEdited 2 by 5 'Bob' 'bob='"},
        // Another reason is the server's fault; the change is applied and reported as an update.
        {"notifychanneledited cid=2 channel_topic=c reasonid=3", "channelUpdated 2"},
        {"notifychanneledited cid=2 channel_topic=d", "channelUpdated 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        host.calls.clear();
        EXPECT_EQ(run(c.command), 0u);
        EXPECT_EQ(host.calls, std::vector<std::string>{c.report});
    }
    // "d" comes from the row with no reasonid at all, so a missing reason does not stop the change
    // either.
    EXPECT_EQ(tree().getChannel(2).get()->getVariableAsString(CHANNEL_TOPIC), "d");
    // The sink is not cleared between rows, so this shows that at least one of the rows with an
    // unexpected reason logged the assertion, not that each did.
    EXPECT_TRUE(logged("Assertion \"reasonID == REASON_CHANNELUPDATE\""));
    // Reason 10 without its invoker: the change is in, the command fails.
    EXPECT_EQ(run("notifychanneledited cid=2 channel_topic=e reasonid=10"), 1539u);
}

TEST_F(Channel_Notify_Test, EditOfAnUnknownOrRefusedChannelChangesAndReportsNothing) {
    establish();
    const std::string before = snapshot();
    // An edit of a channel that is not in the tree is answered with 0 and leaves no report, so the
    // caller cannot tell from the result that nothing happened.
    EXPECT_EQ(run("notifychanneledited cid=77 channel_name=Ghost reasonid=9"), 0u);
    // Two siblings cannot share a name: the tree refuses, the connection goes on.
    EXPECT_EQ(run("notifychanneledited cid=2 channel_name=Lobby reasonid=9"), 0u);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(logged("Error from ChanClients: channel name is already in use"));
    // A value that cannot be parsed is answered with an error, unlike the two refusals above,
    // which are logged or dropped and answer 0.
    EXPECT_EQ(run("notifychanneledited cid=2 channel_codec_quality=loud reasonid=9"), 1540u);
}

TEST_F(Channel_Notify_Test, RaisedTalkPowerStopsOnlyTheClientsBelowIt) {
    establish();
    ASSERT_EQ(run("notifychanneledited cid=2 channel_needed_talk_power=20 reasonid=9"), 0u);
    // Both clients enter through one command: the part before the first clid (cfid, ctid,
    // reasonid) stands only in the first group and holds for the second as well.
    ASSERT_EQ(run("notifycliententerview cfid=0 ctid=2 reasonid=0 clid=6 client_nickname=Ann client_talk_power=60"
                  "|clid=8 client_nickname=Tim client_talk_power=10 client_is_talker=1"),
              0u);
    host.calls.clear();
    // The needed power goes from 20 to 50. Bob's 30 was enough before and no longer is; Tim's 10
    // was already too low at 20 and he is stopped again, so the check compares each client with
    // the new value, not with the step between the two.
    ASSERT_EQ(run("notifychanneledited cid=2 channel_needed_talk_power=50 reasonid=9"), 0u);
    // Bob (5) has 30, Tim (8) 10 even though he is a talker; Ann (6) has 60.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"channelUpdated 2", "resetDecoder 5 0", "resetDecoder 8 0"}));

    host.calls.clear();
    // At 5 even Tim's 10 is enough, so the update is reported and no decoder is reset.
    ASSERT_EQ(run("notifychanneledited cid=2 channel_needed_talk_power=5 reasonid=9"), 0u);
    EXPECT_EQ(host.calls, std::vector<std::string>{"channelUpdated 2"});

    // A need of 90 is above all three clients, yet without a decode manager there is nothing to
    // reset and only the update is reported.
    host.decodeManager = false;
    host.calls.clear();
    ASSERT_EQ(run("notifychanneledited cid=2 channel_needed_talk_power=90 reasonid=9"), 0u);
    EXPECT_EQ(host.calls, std::vector<std::string>{"channelUpdated 2"});
}

TEST_F(Channel_Notify_Test, CodecOfTheOwnChannelReachesTheCaptureSide) {
    establish();  // own client in Lobby (1)
    ASSERT_EQ(run("notifychanneledited cid=1 channel_codec=5 channel_codec_quality=9 channel_codec_is_unencrypted=1 "
                  "reasonid=9"),
              0u);
    // The own client sits in Lobby, so the channel's new codec 5 and quality 9 are passed to the
    // encoder right after the report.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"channelUpdated 1", "setEncoder 5 9"}));
    EXPECT_TRUE(handlers.ownChannelUnencrypted());

    host.calls.clear();
    ASSERT_EQ(run("notifychanneledited cid=2 channel_codec=3 channel_codec_is_unencrypted=0 reasonid=9"), 0u);
    EXPECT_EQ(host.calls, std::vector<std::string>{"channelUpdated 2"});
    // The edit of channel 2 sent the flag as 0. The own channel's flag must still be the 1 set for
    // Lobby, so edits of other channels may not overwrite it.
    EXPECT_TRUE(handlers.ownChannelUnencrypted());
}

TEST_F(Channel_Notify_Test, DeletionIsReportedWhileTheChannelIsStillThere) {
    establish();
    ASSERT_EQ(run("notifychannelcreated cid=4 cpid=0 channel_name=D1 invokerid=0 invokername=S"), 0u);
    ASSERT_EQ(run("notifychannelcreated cid=6 cpid=0 channel_name=D2 invokerid=0 invokername=S"), 0u);
    host.calls.clear();
    std::vector<bool> presentWhenReported;
    // The hook looks into the tree while a report is being made. The id follows the first space of
    // the line: for "channelDeleted 4 by 5" the parse starts at "4 by" and stops after the 4.
    host.onEvent = [&](const std::string& line) {
        const ChannelID cid = std::stoull(line.substr(line.find(' ') + 1));
        presentWhenReported.push_back(tree().getChannel(cid).resolves());
    };
    // The invoker stands only in the first group and is reported for all three channels. None of
    // them holds clients or subchannels, so each removal can succeed.
    ASSERT_EQ(run("notifychanneldeleted invokerid=5 invokername=Bob invokeruid=bob= cid=4|cid=3|cid=6"), 0u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"channelDeleted 4 by 5 'Bob' 'bob='",
                                                    "channelDeleted 3 by 5 'Bob' 'bob='",
                                                    "channelDeleted 6 by 5 'Bob' 'bob='"}));
    EXPECT_EQ(presentWhenReported, (std::vector<bool>{true, true, true}));
    // Each snapshot line reads id<parent, name, then the clients as id:nickname. Only the two
    // channels that were not named in the command remain.
    EXPECT_EQ(snapshot(), "2<0 Talk [ 5:Bob ]\n1<0 Lobby [ 1:Myself ]\n");
}

TEST_F(Channel_Notify_Test, RefusedDeletionStopsTheCommandAndKeepsTheRest) {
    establish();
    ASSERT_EQ(run("notifychannelcreated cid=4 cpid=0 channel_name=D1 invokerid=0 invokername=S"), 0u);
    host.calls.clear();
    // Talk (2) still holds Bob: the second removal fails, Quiet (3) below it stays, D1 (4) is gone.
    EXPECT_EQ(run("notifychanneldeleted invokerid=0 invokername=S cid=4|cid=2|cid=3"), 772u);
    EXPECT_FALSE(tree().getChannel(4).resolves());
    EXPECT_TRUE(tree().getChannel(2).resolves());
    EXPECT_TRUE(tree().getChannel(3).resolves());
    // The report goes out before the removal is tried, so channel 2 is reported although its
    // removal is then refused. Channel 3 is never reached and has no report.
    EXPECT_EQ(host.calls.size(), 2u);
}

TEST_F(Channel_Notify_Test, MovedChannelChangesParentOrIsRefusedWithALogLine) {
    establish();
    // Quiet moves from below Talk to below Lobby. The refused moves further down rely on this new
    // position.
    ASSERT_EQ(run("notifychannelmoved cid=3 cpid=1 order=0 invokerid=5 invokername=Bob invokeruid=bob="), 0u);
    EXPECT_EQ(host.calls, std::vector<std::string>{"channelMoved 3 1 by 5 'Bob' 'bob='"});
    EXPECT_EQ(tree().getChannel(3).get()->getParentChannelID(), 1u);

    host.calls.clear();
    const std::string before = snapshot();
    EXPECT_EQ(run("notifychannelmoved cid=3 cpid=42 order=0 invokerid=0 invokername=S"), 768u);
    // Channel 3 now lies below channel 1, so putting 1 below 3 would close a loop.
    EXPECT_EQ(run("notifychannelmoved cid=1 cpid=3 order=0 invokerid=0 invokername=S"), 768u);  // below itself
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(logged("Error moving channel: invalid channelID"));
    // The target equals the present parent, but the missing order is found first and gives 1539.
    EXPECT_EQ(run("notifychannelmoved cid=3 cpid=1 invokerid=0 invokername=S"), 1539u);
}

TEST_F(Channel_Notify_Test, PrivateChannelIsReportedButNotAdded) {
    establish();
    ASSERT_EQ(run("notifychannelprivatecreated cid=40 spw=s3cret invokerid=5 invokername=Bob invokeruid=bob="), 0u);
    EXPECT_EQ(host.calls, std::vector<std::string>{"privateCreated 40 s3cret by 5 'Bob' 'bob='"});
    // The report is the only effect: the tree must not gain a channel 40.
    EXPECT_FALSE(tree().getChannel(40).resolves());
    EXPECT_EQ(run("notifychannelprivatecreated cid=40 invokerid=5 invokername=Bob invokeruid=bob="), 1539u);

    // The password reaches the host unescaped.
    host.calls.clear();
    ASSERT_EQ(run(R"(notifychannelprivatecreated cid=41 spw=a\sb\pc\\ invokerid=0 invokername=S)"), 0u);
    EXPECT_EQ(host.calls, std::vector<std::string>{R"(privateCreated 41 a b|c\ by 0 'S' '')"});
}

}  // namespace
}  // namespace velmora_test
