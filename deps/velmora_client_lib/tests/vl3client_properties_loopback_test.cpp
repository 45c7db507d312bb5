// The property readers and edits of the plain interface on a real connection to the test voice server: after the
// server's channel list the server, channel, client and own-client readers answer what it sent; a channel edit
// leaves as the exact "channeledit"; an own-client change leaves as "clientupdate" and the server's answer
// completes it; against a server of protocol version 7 quotas go out in bytes and effective permissions are
// refused.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "loopback_support.h"
#include "mock/recording_ui.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "voice_server_process.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

// Builds the test server's configuration. The argument replaces single fields of its initserver
// message: an empty object keeps the server's own values, while a "pv" of 7 makes it report the
// older protocol.
velmora_test::Voice_Server_Process::Options serverOptions(const json& initserver) {
    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 60;
    // Sent in this order after initserver: channels before the clients that enter them, and the
    // end of the list last, which connect() waits for. Client 2 is the library's own, client 8
    // another user.
    const json afterInit = json::array({
        "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1|cid=2 cpid=0 "
        "channel_name=Talk channel_topic=chat\\shere channel_maxclients=10 channel_flag_permanent=1 channel_order=1",
        "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester client_unique_identifier=me=",
        "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=8 client_nickname=Bob client_unique_identifier=bob= "
        "client_away=1 client_away_message=lunch",
        "channellistfinished",
    });
    options.config = {{"init", {{"level", 50}}},
                      {"handshake",
                       {{"mode", 3},
                        {"root_private_hex", kRootPrivateHex},
                        {"initserver", initserver},
                        {"after_initserver", afterInit}}}};
    return options;
}

// Copies a text handed out by the library and releases it. A null becomes a visible word, so the
// comparison fails with a readable message instead of crashing.
std::string taken(char* text) {
    std::string out = text ? text : "<null>";
    freeMemory(text);
    return out;
}

class Property_Loopback_Test : public ::testing::Test {
protected:
    // Each test gets a freshly initialised library and TearDown destroys it, so connections and
    // pending edits do not carry over from one test to the next.
    void SetUp() override {
        trust_test_root();
        ASSERT_EQ(vl3client_initClientLib(&ui, &uiRare, 0, nullptr, nullptr), 0u);
    }
    void TearDown() override { vl3client_destroyClientLib(); }

    // Connects to the server and waits for the channel list (status 4).
    uint64_t connect(velmora_test::Voice_Server_Process& server) {
        char* identity = nullptr;
        EXPECT_EQ(vl3client_createIdentity(&identity), 0u);
        uint64_t id = 0;
        EXPECT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
        EXPECT_EQ(vl3client_startConnection(id, identity, "127.0.0.1", server.port(), "tester", nullptr, 0, "", "",
                                            "hw"),
                  0u);
        // The identity belongs to the caller and is needed no longer than the startConnection
        // call.
        freeMemory(identity);
        // The connection is built in the background after startConnection has returned, so the
        // status is polled. A timeout is recorded as a failure but the id is still returned, and
        // the test then goes on.
        EXPECT_TRUE(eventually([&] {
            int32_t status = 0;
            return vl3client_getConnectionStatus(id, &status) == 0 && status == 4;
        }));
        return id;
    }

    // The next command the server received with this word.
    static std::string received(velmora_test::Voice_Server_Process& server, const std::string& word) {
        // Filters by the command's first word, so other traffic from the client does not disturb
        // the match, and waits up to 20 seconds for it.
        const auto event = server.wait_for("command", std::chrono::seconds(20), [&](const json& e) {
            return e["word"] == word;
        });
        // The placeholder makes a timeout show up as a text mismatch in the calling test.
        return event ? (*event)["text"].get<std::string>() : std::string("<none>");
    }

    // Members rather than locals, because the library is given their addresses and TearDown
    // destroys it while they still exist.
    ClientUIFunctions ui = recording_ui_functions();
    ClientUIFunctionsRare uiRare = recording_ui_functions_rare();
};

// Follows the connection in both directions: first what the server sent is read back, then edits
// are collected by the setters and leave with the flush. The order matters, as the edits are
// compared with the values received.
TEST_F(Property_Loopback_Test, ReadersAnswerWhatTheServerSentAndEditsLeaveAsCommands) {
    velmora_test::Voice_Server_Process server(serverOptions(json::object()));
    const uint64_t id = connect(server);
    char* text = nullptr;
    int32_t number = 0;
    uint64_t wide = 0;

    ASSERT_EQ(vl3client_getServerVariableAsString(id, VIRTUALSERVER_NAME, &text), 0u);
    EXPECT_EQ(taken(text), "Velmora test server");
    ASSERT_EQ(vl3client_getServerVariableAsInt(id, VIRTUALSERVER_MAXCLIENTS, &number), 0u);
    EXPECT_EQ(number, 32);
    ASSERT_EQ(vl3client_getServerVariableAsUInt64(id, VIRTUALSERVER_ID, &wide), 0u);
    EXPECT_EQ(wide, 1u);
    // The topic was sent as "chat\shere", so this also checks that the escape has been resolved.
    ASSERT_EQ(vl3client_getChannelVariableAsString(id, 2, CHANNEL_TOPIC, &text), 0u);
    EXPECT_EQ(taken(text), "chat here");
    ASSERT_EQ(vl3client_getChannelVariableAsInt(id, 2, CHANNEL_MAXCLIENTS, &number), 0u);
    EXPECT_EQ(number, 10);
    ASSERT_EQ(vl3client_getClientVariableAsString(id, 8, CLIENT_AWAY_MESSAGE, &text), 0u);
    EXPECT_EQ(taken(text), "lunch");
    ASSERT_EQ(vl3client_getClientVariableAsUInt64(id, 8, CLIENT_AWAY, &wide), 0u);
    EXPECT_EQ(wide, 1u);
    ASSERT_EQ(vl3client_getClientSelfVariableAsString(id, CLIENT_NICKNAME, &text), 0u);
    EXPECT_EQ(taken(text), "tester");
    int32_t pv = 0;
    ASSERT_EQ(vl3client_getServerProtocolVersion(id, &pv), 0u);
    EXPECT_EQ(pv, 8);

    // Only what differs from the channel goes out.
    ASSERT_EQ(vl3client_setChannelVariableAsString(id, 2, CHANNEL_TOPIC, "new topic"), 0u);
    // 10 is the value the server sent for this channel, so the setting succeeds but must be
    // missing from the command below.
    ASSERT_EQ(vl3client_setChannelVariableAsInt(id, 2, CHANNEL_MAXCLIENTS, 10), 0u);
    // The password does not leave as typed: the command carries a text derived from it, with its
    // slash escaped, and a channel_flag_password that the test never set.
    ASSERT_EQ(vl3client_setChannelVariableAsString(id, 2, CHANNEL_PASSWORD, "secret"), 0u);
    ASSERT_EQ(vl3client_flushChannelUpdates(id, 2, "rc-edit"), 0u);
    EXPECT_EQ(received(server, "channeledit"),
              "channeledit cid=2 channel_topic=new\\stopic channel_password=5eg3G8WnlJpmF5ISosaJPmA\\/BfQ= "
              "channel_flag_password=1 return_code=rc-edit");

    // Away is set to 1 and its message to "brb"; both stay pending until the flush.
    ASSERT_EQ(vl3client_setClientSelfVariableAsInt(id, CLIENT_AWAY, 1), 0u);
    ASSERT_EQ(vl3client_setClientSelfVariableAsString(id, CLIENT_AWAY_MESSAGE, "brb"), 0u);
    // Read before the flush, so the own-client reader already answers 1 while the server has not
    // been told.
    ASSERT_EQ(vl3client_getClientSelfVariableAsInt(id, CLIENT_AWAY, &number), 0u);
    EXPECT_EQ(number, 1);
    // Without a return code from the caller the command still carries one, whose value the test
    // cannot know.
    ASSERT_EQ(vl3client_flushClientSelfUpdates(id, nullptr), 0u);
    const std::string update = received(server, "clientupdate");
    // rfind with position 0 tests for a prefix, which leaves the unknown return code out of the
    // comparison.
    EXPECT_EQ(update.rfind("clientupdate client_away=1 client_away_message=brb return_code=", 0), 0u) << update;
    // The server's answer completes the update; nothing is left to send.
    uint32_t error = 0;
    const auto handler = clientlib::library_instance()->get_server_connection_handler(id, error);
    ASSERT_TRUE(handler);
    // The server's answer arrives later on its own, so the pending set is polled. Without this
    // wait the flush below could run too early to find nothing pending, which is what its result 3
    // reports.
    EXPECT_TRUE(eventually([&] { return handler->pendingSelfUpdates().empty(); }));
    EXPECT_EQ(vl3client_flushClientSelfUpdates(id, nullptr), 3u);
}

// The protocol version is the one setting that differs from the first test's server, and it
// decides both the unit of the quotas and the refusal at the end.
TEST_F(Property_Loopback_Test, AnOlderServerGetsQuotasInBytesAndNoEffectivePermissions) {
    velmora_test::Voice_Server_Process server(serverOptions({{"pv", "7"}}));
    const uint64_t id = connect(server);
    int32_t pv = 0;
    ASSERT_EQ(vl3client_getServerProtocolVersion(id, &pv), 0u);
    EXPECT_EQ(pv, 7);
    // The connected server (id 1) gets what differs from its values; another server every value set.
    ASSERT_EQ(vl3client_setServerVariableAsInt(id, 1, VIRTUALSERVER_DOWNLOAD_QUOTA, 10), 0u);
    // Set after the quota but expected before it in the command, so the order of the fields does
    // not follow the order of the calls.
    ASSERT_EQ(vl3client_setServerVariableAsString(id, 1, VIRTUALSERVER_NAME, "Renamed"), 0u);
    ASSERT_EQ(vl3client_flushServerUpdates(id, 1, nullptr), 0u);
    // The quota of 10 is multiplied by 1024 * 1024 = 1048576, which gives 10485760.
    EXPECT_EQ(received(server, "serveredit"),
              "serveredit sid=1 virtualserver_name=Renamed virtualserver_download_quota=10485760");
    // -1 must not be scaled: it goes out as the largest unsigned 64-bit number, 2^64 - 1, which
    // has the same bits as -1.
    ASSERT_EQ(vl3client_setServerVariableAsInt(id, 2, VIRTUALSERVER_UPLOAD_QUOTA, -1), 0u);
    ASSERT_EQ(vl3client_flushServerUpdates(id, 2, nullptr), 0u);
    EXPECT_EQ(received(server, "serveredit"), "serveredit sid=2 virtualserver_upload_quota=18446744073709551615");
    const uint32_t permission = 5;
    // The array holds one id, matching the count of 1, so the refusal comes from the server's
    // version and not from an empty request.
    EXPECT_EQ(vl3client_permEffective(id, 3, 1, &permission, 1, nullptr), 2u);
}

}  // namespace
}  // namespace com::velmora::client_test
