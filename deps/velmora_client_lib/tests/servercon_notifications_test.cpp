// Server property notifications, the server's acceptance and the transport's pseudo-commands.
#include "servercon_fixture.h"
#include "velmora_common_lib/tests/mock/manual_connection_clock.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

TEST_F(Server_Connection_Test, AcceptanceReportsConnectedThenTheProtocolVersion) {
    ASSERT_EQ(start(), 0u);
    Recording_Playback playback;
    // Set before the acceptance is delivered, because the dimming value is handed to the playback
    // while that word is handled.
    handler->setPlaybackObjects(&playback, nullptr);
    ASSERT_EQ(static_cast<I_Handshake_Host&>(*handler).sendClientInit(), 0u);
    deliver(kInitserver);
    EXPECT_EQ(statusCalls(), (std::vector<std::string>{"1/0", "2/0"}));
    // The argument is the pv=8 of the acceptance text, passed to the host as a string.
    const auto version = calls("ServerProtocolVersion");
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0].args[0], "8");
    EXPECT_EQ(handler->getClientID(), 5);
    // The transport gets the client id too, not only the handler.
    EXPECT_EQ(record->clientIdSet, 5);
    // The name the server accepted has to stand in both sets, the current values and the ones
    // counted as sent.
    EXPECT_EQ(handler->clientSelfVariables().getVariableAsString(CLIENT_NICKNAME), "accepted");
    EXPECT_EQ(handler->clientSelfSentVariables().getVariableAsString(CLIENT_NICKNAME), "accepted");
    EXPECT_EQ(handler->serverVariables().getVariableAsString(VIRTUALSERVER_NAME), "Test");
    EXPECT_EQ(playback.dimmCalls, std::vector<float>{-18.0f});
    EXPECT_EQ(audio.applied, std::vector<std::string>{"comfort_noise_enabled"});

    Log_Capture log;
    deliver(kInitserver);  // a second one is ignored
    // Ignoring means a logged error 2 while the status stays as it was; the connection is not
    // ended.
    EXPECT_TRUE(log.contains("Received Error (2)"));
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);
    handler->setPlaybackObjects(nullptr, nullptr);
}

TEST_F(Server_Connection_Test, RefusedAcceptanceEndsTheConnection) {
    struct Case {
        std::string text;
        std::string status;
    };
    // The first row names a server build and the second has no version at all, and both end with
    // 1037. The third lacks aclid, a required parameter, and ends with 1539.
    const Case cases[] = {
        {"initserver aclid=5 pv=8 acn=x client_talk_power=1 virtualserver_version=3\\s[Build:\\s1573118009]", "0/1037"},
        {"initserver aclid=5 pv=8 acn=x client_talk_power=1", "0/1037"},
        {"initserver pv=8 acn=x client_talk_power=1", "0/1539"},
    };
    for (const Case& c : cases) {
        // A refusal leaves the handler ready for another attempt, so one handler serves all rows.
        ASSERT_EQ(start(), 0u);
        // Takes away what start() itself reported, leaving only the outcome of the acceptance.
        UI_Journal::instance().clear();
        deliver(c.text);
        EXPECT_EQ(statusCalls(), std::vector<std::string>{c.status}) << c.text;
        EXPECT_EQ(handler->getClientID(), 0);
    }
    // Now the text is good but the transport refuses the client id; its code becomes the reason
    // for the end of the connection.
    record->setClientIdResult = 1793;
    ASSERT_EQ(start(), 0u);
    UI_Journal::instance().clear();
    deliver(kInitserver);
    EXPECT_EQ(statusCalls(), std::vector<std::string>{"0/1793"});
}

TEST_F(Server_Connection_Test, ServerEditedTouchesThePlaybackOnlyWhenTheDimmingChanged) {
    connect();
    Recording_Playback playback;
    handler->setPlaybackObjects(&playback, nullptr);
    // The value is the -18 already taken from the acceptance, so the playback is not called
    // although the word carries the property.
    deliver("notifyserveredited invokerid=3 invokername=admin invokeruid=U virtualserver_name=New "
            "virtualserver_priority_speaker_dimm_modificator=-18.0000");
    EXPECT_TRUE(playback.dimmCalls.empty());
    deliver("notifyserveredited invokerid=0 invokername=server virtualserver_priority_speaker_dimm_modificator=-9");
    EXPECT_EQ(playback.dimmCalls, std::vector<float>{-9.0f});
    // The dimming changes here as well, from -9 to -3, but this word does not touch the playback:
    // the count stays at the one call made for the edit.
    deliver("notifyserverupdated virtualserver_priority_speaker_dimm_modificator=-3");
    EXPECT_EQ(playback.dimmCalls.size(), 1u);

    const auto edited = calls("ServerEdited");
    ASSERT_EQ(edited.size(), 2u);
    EXPECT_EQ(edited[0].args, (std::vector<std::string>{"3", "admin", "U"}));
    // A missing invokeruid is passed on as empty text. The invoker's id is required, as the last
    // word of this test shows.
    EXPECT_EQ(edited[1].args, (std::vector<std::string>{"0", "server", ""}));
    EXPECT_EQ(calls("ServerUpdated").size(), 1u);
    // Each of the two edits makes the handler ask for the variables again; the update in between
    // does not.
    EXPECT_EQ(record->texts(), (std::vector<std::string>{"servergetvariables", "servergetvariables"}));
    EXPECT_EQ(handler->serverVariables().getVariableAsString(VIRTUALSERVER_NAME), "New");
    handler->setPlaybackObjects(nullptr, nullptr);

    // Without invokerid the word is malformed, and that ends the whole connection with 1539.
    deliver("notifyserveredited invokername=nobody");
    EXPECT_EQ(statusCalls(), std::vector<std::string>{"0/1539"});
}

TEST_F(Server_Connection_Test, OldServersQuotasAreTransformed) {
    ASSERT_EQ(start(), 0u);
    std::string accept = kInitserver;
    // Old and new text are both four characters long. If kInitserver no longer held "pv=8", find()
    // would give npos and replace() would throw.
    accept.replace(accept.find("pv=8"), 4, "pv=7");
    deliver(accept);
    deliver("notifyserveredited invokerid=0 invokername=s virtualserver_download_quota=18446744073709551615 "
            "virtualserver_upload_quota=1048576");
    const Variables server = handler->serverVariables();
    // Below protocol version 8 quotas arrive in bytes and are kept in units of 1048576, so 1048576
    // becomes 1. The largest 64-bit value is a special case: it turns into the largest 32-bit
    // value, where plain division would give 17592186044415.
    EXPECT_EQ(server.getVariableAsString(VIRTUALSERVER_DOWNLOAD_QUOTA), "4294967295");
    EXPECT_EQ(server.getVariableAsString(VIRTUALSERVER_UPLOAD_QUOTA), "1");
}

TEST_F(Server_Connection_Test, ConnectionLostReportsOnce) {
    connect();
    // The ping time-out and the resend engine may both give the connection up.
    deliver("dummy_connectionlost immediate=1");
    deliver("dummy_connectionlost immediate=1");
    deliver("dummy_connectfailed status=1797");
    // Only the first word finds a connection to end. The later two, even the one with another
    // status, report nothing to the host.
    EXPECT_EQ(statusCalls(), std::vector<std::string>{"0/1793"});
    EXPECT_EQ(handler->getClientID(), 0);
    EXPECT_EQ(audio.applied.size(), 2u);  // at acceptance and again at the end
}

TEST_F(Server_Connection_Test, ConnectFailedEndsAnAttemptWithItsStatus) {
    ASSERT_EQ(start(), 0u);
    UI_Journal::instance().clear();
    deliver("dummy_connectfailed status=1797");
    EXPECT_EQ(statusCalls(), std::vector<std::string>{"0/1797"});
    ASSERT_EQ(start(), 0u);
    UI_Journal::instance().clear();
    // Unlike a server word without a required parameter, a missing status is no error here and
    // counts as 0.
    deliver("dummy_connectfailed");
    EXPECT_EQ(statusCalls(), std::vector<std::string>{"0/0"});
}

TEST_F(Server_Connection_Test, NewServerAddressIsLoggedAndTheConnectionGoesOnThere) {
    auto clock = std::make_shared<velmora_test::Manual_Connection_Clock>();
    // Handed over before connect(), so that the connection runs on this clock and the test can
    // step over the ten seconds without waiting.
    record->clock = clock;
    connect();
    // The transport takes a packet sealed with the agreed keys from a new address over (10 s after the last
    // change) and tells the handler with the connection's new peer as sender.
    const VL_Endpoint_Both moved = endpoint("10.1.2.3", 9988);
    clock->advance_seconds(11);
    // The transport has to have taken the new address over first, since the pseudo-command below
    // only reports that to the handler.
    ASSERT_EQ(record->connection->receivedPacket(COMMAND, 40, 60, moved, std::nullopt), 2);
    Log_Capture log;
    deliver("dummy_newip", moved);
    EXPECT_TRUE(log.contains("Server changed IP, new IP: 10.1.2.3", logging::LogLevel_WARNING));
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);
    // The host hears nothing of the move; the warning in the log is its only trace.
    EXPECT_TRUE(calls().empty());
    // Commands from the new address, and those still on their way from the old one, are handled.
    deliver("notifyserverupdated virtualserver_name=moved", moved);
    deliver("notifyserverupdated virtualserver_name=late");
    EXPECT_EQ(calls("ServerUpdated").size(), 2u);
}

}  // namespace
}  // namespace com::velmora::client_test
