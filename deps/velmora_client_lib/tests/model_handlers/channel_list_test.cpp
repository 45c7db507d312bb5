// The channel list: building the tree, the status steps and their reports, the request for the server's
// properties, and the refusals that end the connection.
#include "velmora_client_lib/tests/model_handlers/model_fixture.h"

namespace velmora_test {
namespace {

using Channel_List_Test = Model_Handlers_Test;

// Feeds command lines to the model handlers and checks the returned code, the channel tree, the
// connection status and the ordered list of calls made on the host. The normal path is one or more
// channel lists, then the own client entering, then the finishing command, which establishes the
// connection. The other tests leave that path at one point: a bad list, a list in the wrong state,
// or a finish with no client or no list. An expected call list is compared whole, so an extra,
// missing or reordered call fails.
TEST_F(Channel_List_Test, ConnectSequenceReportsEachStepOnceAndAsksForServerPropertiesLast) {
    host.self->setVariableAsString(CLIENT_MYVELMORA_ID, std::string("my-id"));
    ASSERT_EQ(run("channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
                  "|cid=2 cpid=0 channel_name=Talk channel_flag_permanent=1"),
              0u);
    ASSERT_EQ(run("channellist cid=3 cpid=2 channel_name=Quiet channel_flag_permanent=1"), 0u);
    ASSERT_EQ(run("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=1 client_nickname=Myself"), 0u);
    ASSERT_EQ(run("channellistfinished"), 0u);

    const std::vector<std::string> expected = {
        "channelListEntry 1 0", "channelListEntry 2 0", "status 3 0",  // first list: entries, then the status
        "channelListEntry 3 2",                                      // a later list reports no status
        "recordMove 1 0 0 1",   "clientMove 1 0->1 v0 ''",  "moveBatch",
        "status 4 0",           "send servergetvariables",
    };
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(host.status.load(), STATUS_CONNECTION_ESTABLISHED);
    EXPECT_EQ(host.wrongConnectionIds, 0);
    EXPECT_EQ(tree().getChannelCount(), 3u);
    EXPECT_EQ(tree().getDefaultChannelID(), 1u);
    EXPECT_EQ(tree().find_client(1).get()->getVariableAsString(CLIENT_MYVELMORA_ID), "my-id");
    EXPECT_EQ(handlers.ownChannelID(), 1u);
}

// Both halves send a channel_order, but only the later list honours it. The tree goes from 1 to 2,
// 1 because channel 2's order of 1 is replaced by 0; channel 4 with order 2 then lands directly
// behind channel 2, giving 2, 4, 1.
TEST_F(Channel_List_Test, FirstListPlacesChannelsByArrivalAndALaterListKeepsTheServersOrder) {
    ASSERT_EQ(run("channellist cid=1 cpid=0 channel_name=A channel_flag_permanent=1"
                  "|cid=2 cpid=0 channel_name=B channel_flag_permanent=1 channel_order=1"),
              0u);
    // Order 0 puts each channel of the first list in front of the ones before it.
    EXPECT_EQ(snapshot(), "2<0 B [ ]\n1<0 A [ ]\n");
    EXPECT_EQ(tree().getChannel(2).get()->getVariableAsUInt64(CHANNEL_ORDER), 0u);

    ASSERT_EQ(run("channellist cid=4 cpid=0 channel_name=C channel_flag_permanent=1 channel_order=2"), 0u);
    EXPECT_EQ(snapshot(), "2<0 B [ ]\n4<0 C [ ]\n1<0 A [ ]\n");
    EXPECT_EQ(tree().getChannel(4).get()->getVariableAsUInt64(CHANNEL_ORDER), 2u);
}

TEST_F(Channel_List_Test, EmptySinceTimeComesFromTheSecondsTheServerGives) {
    // The clock counts milliseconds and es counts seconds: es=30 gives 500000 - 30000 = 470000.
    // es=100000 is 100000000 ms, more than the clock has run, so an unsigned subtraction would
    // wrap.
    clock.setMs(500000);
    ASSERT_EQ(run("channellist cid=1 cpid=0 channel_name=A channel_flag_permanent=1 es=30"
                  "|cid=3 cpid=0 channel_name=C channel_flag_permanent=1 es=100000"),
              0u);
    EXPECT_EQ(tree().getChannel(1).get()->getEmptySince(), 500000u - 30000u);
    // Empty since before the steady clock began: kept as empty (not as "occupied", and not wrapped around).
    EXPECT_EQ(tree().getChannel(3).get()->getEmptySince(), 1u);
}

TEST_F(Channel_List_Test, RefusedListsEndTheConnectionWithTheirCode) {
    struct Case {
        const char* name;
        const char* command;
        uint32_t error;
        const char* log;  // expected in a log line, or empty
    };
    // A parent that is not in the tree and an id used twice share code 768, a missing cid gives
    // 1539, and values that do not convert give 1540. A list with no parameters gives 1538, not
    // the code for a missing cid.
    const Case cases[] = {
        {"unknown parent", "channellist cid=1 cpid=9 channel_name=A channel_flag_permanent=1", 768,
         "Error from ChanClients: invalid channelID"},
        {"duplicate id", "channellist cid=1 cpid=0 channel_name=A|cid=1 cpid=0 channel_name=B", 768,
         "Error from ChanClients: invalid channelID"},
        {"missing cid", "channellist cpid=0 channel_name=A", 1539, ""},
        {"malformed cpid", "channellist cid=1 cpid=x channel_name=A", 1540, ""},
        {"malformed es", "channellist cid=1 cpid=0 channel_name=A es=soon", 1540, ""},
        {"property that does not convert", "channellist cid=1 cpid=0 channel_name=A channel_codec=opus", 1540,
         "Error parsing parameter when processing channel list: convert error"},
        {"no channel at all", "channellist", 1538, "We got no valid tree structure from the server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own host and model, because channels accepted before a failing group
        // stay in the tree and would change how the next case's cid=1 is treated.
        Recording_Model_Host fresh;
        Server_Model_Handlers model(fresh, fresh, clock);
        // The first two cases expect the same log text, so without this the second could pass on
        // the line left by the first.
        logSink.entries.clear();
        ParameterParser parser;
        parser.parse(c.command);
        EXPECT_EQ(model.handleChannelList(parser), c.error);
        if (*c.log) {
            EXPECT_TRUE(logged(c.log));
        }
    }
}

// There is no rollback: channel 1 is accepted, channel 2 fails on its unknown parent 7, and
// channel 1 is still there afterwards. The tree goes away only with disconnectCleanup.
TEST_F(Channel_List_Test, ChannelsBeforeAFailingGroupStayUntilTheTeardown) {
    EXPECT_EQ(run("channellist cid=1 cpid=0 channel_name=A channel_flag_permanent=1|cid=2 cpid=7 channel_name=B"), 768u);
    EXPECT_EQ(snapshot(), "1<0 A [ ]\n");
    handlers.disconnectCleanup(768);
    EXPECT_EQ(handlers.chanClients(), nullptr);
}

// A list in the wrong state returns 0, not an error, so the connection is not ended. That it was
// dropped shows only in the unchanged tree and status, the absent host calls and the log line.
TEST_F(Channel_List_Test, ListOutsideTheAcceptedStatesIsLeftAlone) {
    for (int32_t status : {STATUS_DISCONNECTED, STATUS_CONNECTING}) {
        host.status = status;
        EXPECT_EQ(run(kChannelList), 0u);
        EXPECT_EQ(handlers.chanClients(), nullptr);
        EXPECT_EQ(host.status.load(), status);
    }
    // The loop leaves the status at STATUS_CONNECTING, where lists are ignored, so it has to be
    // set back before the connection can be established.
    host.status = STATUS_CONNECTED;
    establish();
    const std::string before = snapshot();
    EXPECT_EQ(run("channellist cid=9 cpid=0 channel_name=Late channel_flag_permanent=1"), 0u);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(host.status.load(), STATUS_CONNECTION_ESTABLISHED);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(logged("m_connectStatus == STATUS_CONNECTED"));
}

TEST_F(Channel_List_Test, FinishedWithoutOwnClientStillEstablishes) {
    ASSERT_EQ(run(kChannelList), 0u);
    // Removes what the list reported, so the comparison below covers the finishing command alone.
    host.calls.clear();
    EXPECT_EQ(run("channellistfinished"), 0u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"status 4 0", "send servergetvariables"}));
    EXPECT_TRUE(logged("Assertion \"client\""));
}

// Gives the same code as an empty list, and neither moves the status nor asks for the server's
// properties.
TEST_F(Channel_List_Test, FinishedWithoutAnyListIsRefused) {
    EXPECT_EQ(run("channellistfinished"), 1538u);
    EXPECT_EQ(host.status.load(), STATUS_CONNECTED);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Channel_List_Test, FinishedReportsWithoutHoldingTheHandlerLock) {
    ASSERT_EQ(run(kChannelList), 0u);
    std::vector<bool> heldDuringReport;
    // Installed after the list so that only the finishing command is observed. The expected vector
    // has one element, so exactly one event must arrive, with the lock free at that moment.
    host.onEvent = [&](const std::string&) { heldDuringReport.push_back(host.heldElsewhere(host.handler)); };
    ASSERT_EQ(run("channellistfinished"), 0u);
    EXPECT_EQ(heldDuringReport, std::vector<bool>{false});
}

}  // namespace
}  // namespace velmora_test
