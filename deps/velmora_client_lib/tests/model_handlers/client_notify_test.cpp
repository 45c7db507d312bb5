// Client notifications: property updates with their effect on playback and the own property sets, client ids,
// and the end of a locally muted client.
#include "velmora_client_lib/tests/model_handlers/model_fixture.h"

namespace velmora_test {
namespace {

using Client_Notify_Test = Model_Handlers_Test;

TEST_F(Client_Notify_Test, UpdateBeforeTheListIsNotConnected) {
    EXPECT_EQ(run("notifyclientupdated clid=5 client_away=1"), 1794u);
}

TEST_F(Client_Notify_Test, UpdateIsAppliedAndReportedWithOrWithoutInvoker) {
    establish();
    ASSERT_EQ(run("notifyclientupdated clid=5 client_away_message=lunch client_input_hardware=1"), 0u);
    // An update without an invoker is still reported, with id 0 and empty texts in its place.
    EXPECT_EQ(host.calls, std::vector<std::string>{"clientUpdated 5 by 0 '' ''"});
    EXPECT_EQ(tree().find_client(5).get()->getVariableAsString(CLIENT_AWAY_MESSAGE), "lunch");

    host.calls.clear();
    ASSERT_EQ(run("notifyclientupdated clid=5 client_description=hi invokerid=1 invokername=Me invokeruid=me="), 0u);
    EXPECT_EQ(host.calls, std::vector<std::string>{"clientUpdated 5 by 1 'Me' 'me='"});
}

// Bob is put through each condition that silences a client, and the decoder must be reset exactly
// when one of them applies.
TEST_F(Client_Notify_Test, VoiceStopsWhenTheClientCanNoLongerBeHeard) {
    establish();  // Bob (5): talk power 30 in Talk (needed 0), input hardware on
    // With 20 needed, Bob's 30 is enough at the start and the 10 sent later is not.
    ASSERT_EQ(run("notifychanneledited cid=2 channel_needed_talk_power=20 reasonid=9"), 0u);
    struct Case {
        const char* update;
        bool reset;
    };
    // The rows build on one another: most undo the cause set by the row before and set a new one,
    // so that a reset can be traced to a single property. In the last row the power equals the
    // needed 20, which is enough, so the limit itself still lets him speak.
    const Case cases[] = {
        {"client_input_muted=0", false},
        {"client_input_muted=1", true},
        {"client_input_muted=0 client_away=1", true},
        {"client_away=0 client_output_muted=1", true},
        {"client_output_muted=0 client_input_hardware=0", true},
        {"client_input_hardware=1 client_talk_power=10", true},
        // A talker keeps talking whatever his talk power.
        {"client_is_talker=1", false},
        {"client_is_talker=0 client_talk_power=20", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        host.calls.clear();
        ASSERT_EQ(run(std::string("notifyclientupdated clid=5 ") + c.update), 0u);
        EXPECT_EQ(host.callsStartingWith("resetDecoder 5").size(), c.reset ? 1u : 0u);
    }
}

TEST_F(Client_Notify_Test, OwnClientUpdateKeepsTheOwnPropertySetsInStep) {
    establish();
    ASSERT_EQ(run("notifyclientupdated clid=1 client_talk_power=75 client_is_talker=1 client_talk_request_msg=please"),
              0u);
    EXPECT_EQ(host.self->getVariableAsInt(CLIENT_TALK_POWER), 75);
    // Talk power goes into the first own set only; the other two keep their 0. The talker flag and
    // the request text, checked in the loop below, go into all three.
    EXPECT_EQ(host.selfSent->getVariableAsInt(CLIENT_TALK_POWER), 0);
    EXPECT_EQ(host.selfConfirmed->getVariableAsInt(CLIENT_TALK_POWER), 0);
    for (Variables* set : {host.self.get(), host.selfSent.get(), host.selfConfirmed.get()}) {
        EXPECT_TRUE(set->getVariableAsBool(CLIENT_IS_TALKER));
        EXPECT_EQ(set->getVariableAsString(CLIENT_TALK_REQUEST_MSG), "please");
    }

    // Another client's update leaves the own sets alone.
    ASSERT_EQ(run("notifyclientupdated clid=5 client_talk_power=99 client_is_talker=0"), 0u);
    // Bob's update sent 99 and 0, so the 75 and the set flag show that nothing of it reached the
    // own client's sets.
    EXPECT_EQ(host.self->getVariableAsInt(CLIENT_TALK_POWER), 75);
    EXPECT_TRUE(host.self->getVariableAsBool(CLIENT_IS_TALKER));
}

TEST_F(Client_Notify_Test, OnlyTheOwnNonEmptyAccountIdStartsTheIntegrationCheck) {
    establish();
    ASSERT_EQ(run("notifyclientupdated clid=5 client_myvelmora_id=other"), 0u);
    // The key is sent without a value, which gives the own client an empty id and must not start
    // the check.
    ASSERT_EQ(run("notifyclientupdated clid=1 client_myvelmora_id"), 0u);
    EXPECT_TRUE(host.callsStartingWith("checkIntegrationStatus").empty());
    ASSERT_EQ(run("notifyclientupdated clid=1 client_myvelmora_id=mine"), 0u);
    EXPECT_EQ(host.callsStartingWith("checkIntegrationStatus").size(), 1u);
    EXPECT_EQ(host.selfConfirmed->getVariableAsString(CLIENT_MYVELMORA_ID), "mine");
}

TEST_F(Client_Notify_Test, PrioritySpeakerReachesThePlaybackAfterTheHandlerLockIsReleased) {
    establish();
    std::vector<bool> heldAtReport;
    // The hook asks, while the report is being made, whether the handler lock is held. It must be
    // free by then, so that a host calling back into the handlers does not block.
    host.onEvent = [&](const std::string&) { heldAtReport.push_back(host.heldElsewhere(host.handler)); };
    ASSERT_EQ(run("notifyclientupdated clid=5 client_is_priority_speaker=1"), 0u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"prioritySpeaker 5 1", "clientUpdated 5 by 0 '' ''"}));
    // There is one entry for two recorded calls, so the hook ran for only one of them.
    EXPECT_EQ(heldAtReport, std::vector<bool>{false});

    // Without a playback side the priority speaker call is left out, and the update is still
    // reported.
    host.playback = false;
    host.calls.clear();
    ASSERT_EQ(run("notifyclientupdated clid=5 client_is_priority_speaker=0"), 0u);
    EXPECT_EQ(host.calls, std::vector<std::string>{"clientUpdated 5 by 0 '' ''"});
}

TEST_F(Client_Notify_Test, RefusedUpdateChangesNothingAndReportsNothing) {
    establish();
    const std::string before = snapshot();
    struct Case {
        const char* command;
        uint32_t error;
    };
    // In turn: client 44 is unknown; "Myself" is the own client's nickname; the unique identifier
    // and the type may not be changed by an update; "strong" is not a number; the clid is missing;
    // and an invoker id comes without its name.
    const Case cases[] = {
        {"notifyclientupdated clid=44 client_away=1", 512},
        {"notifyclientupdated clid=5 client_nickname=Myself", 513},
        {"notifyclientupdated clid=5 client_unique_identifier=forged client_talk_power=1", 1538},
        {"notifyclientupdated clid=5 client_type=1", 1538},
        {"notifyclientupdated clid=5 client_talk_power=strong", 1540},
        {"notifyclientupdated client_away=1", 1539},
        {"notifyclientupdated clid=5 client_away=1 invokerid=3", 1539},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(run(c.command), c.error);
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_TRUE(host.calls.empty());
    // snapshot() shows only channels, names and places, so the talk power is checked separately.
    // One refused row also carried client_talk_power=1, and the 30 shows that a refused update is
    // dropped as a whole.
    EXPECT_EQ(tree().find_client(5).get()->getVariableAsInt(CLIENT_TALK_POWER), 30);
    EXPECT_TRUE(logged("Error during processClientUpdate"));
}

TEST_F(Client_Notify_Test, ClientIdsAreReportedPerRowWithTheFirstUniqueId) {
    // No tree is needed for this command. The cluid stands only in the first group and is reported
    // with every row, and the \s in the name arrives as a space.
    ASSERT_EQ(run("notifyclientids cluid=abc= clid=3 name=A|clid=4 name=B\\sC|clid=9 name=D"), 0u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"clientIDs abc= 3 A", "clientIDs abc= 4 B C", "clientIDs abc= 9 D",
                                                    "clientIDsFinished"}));
    host.calls.clear();
    // The rows are reported as they are read: the first is out before the second is found to lack
    // its clid, and the finished report is then left out.
    EXPECT_EQ(run("notifyclientids cluid=abc= clid=3 name=A|name=B"), 1539u);
    EXPECT_EQ(host.calls, std::vector<std::string>{"clientIDs abc= 3 A"});
    EXPECT_EQ(run("notifyclientids clid=3 name=A"), 1539u);
}

TEST_F(Client_Notify_Test, MutedClientThatLeftIsForgotten) {
    // The set is filled by hand, and no channel list is needed.
    handlers.mutedClients() = {4, 9};
    EXPECT_EQ(run("notifymutedclientdisconnected clid=9"), 0u);
    // Client 12 was never muted; removing it is no error and leaves the set as it was.
    EXPECT_EQ(run("notifymutedclientdisconnected clid=12"), 0u);
    EXPECT_EQ(run("notifymutedclientdisconnected clid=x"), 1540u);
    EXPECT_EQ(handlers.mutedClients(), (std::set<uint16_t>{4}));
    EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace velmora_test
