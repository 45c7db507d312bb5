// The server connection handler on a real connection to the test voice server: the host's requests reach the
// server with their parameters as the server's own parser reads them, the server's messages, tokens and connection
// figures reach the host and read back, the own figures the client reports agree with the server's traffic
// counts, and leaving ends the connection once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "account_identity_record.h"
#include "loopback_helpers.h"
#include "mock/recording_ui.h"
#include "test_tools.h"
#include "velmcloud_common/myvelmora_common.pb.h"
#include "velmcrypto/src/base64.h"
#include "voice_server_process.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_client_lib/src/packet_handler_transport.h"
#include "velmora_client_lib/src/servercon_clientinit.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

// Stands in for the account schema: any text is the account id of the test user.
uint32_t read_test_identity(const std::string& text, Account_Identity& out) {
    const std::string scalar = velmora_test::from_hex(kUserScalarHex);
    uint8_t publicKey[32];
    com::velmora3::vl3cert::public_from_private(publicKey, reinterpret_cast<const uint8_t*>(scalar.data()));
    return Account_Identity::fromFields(text, 1600000000, std::string(reinterpret_cast<char*>(publicKey), 32), scalar,
                                        std::string(64, 's') + "certificate", out);
}

// Parameter groups as the server's parser reports them: per group, [key, value] in the order sent (null for a
// bare key).
json groups(const std::vector<std::vector<std::pair<std::string, json>>>& parsed) {
    json out = json::array();
    for (const auto& group : parsed) {
        json pairs = json::array();
        for (const auto& [key, value] : group) pairs.push_back(json::array({json(key), value}));
        out.push_back(pairs);
    }
    return out;
}

// Lobby (1, default), Talk (2) and Quiet (3, below Talk); the own client (2) in Lobby, Bob (8) in Talk.
const json kAfterInitserver = json::array({
    "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1|cid=2 cpid=0 "
    "channel_name=Talk channel_flag_permanent=1 channel_order=1|cid=3 cpid=2 channel_name=Quiet channel_flag_permanent=1",
    "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester client_unique_identifier=me=",
    "notifycliententerview cfid=0 ctid=2 reasonid=0 clid=8 client_nickname=Bob client_unique_identifier=bob=",
    "channellistfinished",
});

class Requests_Loopback_Test : public ::testing::Test {
protected:
    void SetUp() override {
        register_crypto_descriptors();
        trust_test_root();
        UI_Journal::instance().clear();
        udp.start();
        Server_Connection_Services services;
        services.transport = packet_handler_transport_factory(udp);
        services.readAccountIdentity = accountIdentityReader();
        handler = std::make_unique<ServerConnectionHandler>(11, &ui, &rare, nullptr, random, 0, forwarded, services,
                                                            result);
        ASSERT_EQ(result, 0u);
    }
    void TearDown() override {
        handler.reset();
        udp.stop();
    }
    virtual std::function<uint32_t(const std::string&, Account_Identity&)> accountIdentityReader() const {
        return read_test_identity;
    }

    // A server that accepts the client as an old server (protocol version 7) and sends the channel tree; when the
    // client leaves, it answers with the own client leaving view.
    static velmora_test::Voice_Server_Process::Options options() {
        velmora_test::Voice_Server_Process::Options options;
        options.max_seconds = 60;
        options.config = {
            {"init", {{"level", 50}}},
            {"handshake",
             {{"mode", 3},
              {"root_private_hex", kRootPrivateHex},
              {"initserver", {{"pv", 7}}},
              {"after_initserver", kAfterInitserver},
              {"replies", {{"clientdisconnect", {"notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=2"}}}}}},
        };
        return options;
    }

    void connect(velmora_test::Voice_Server_Process& server, const char* lastReport = "4/0") {
        connect_to_test_server(*handler, random, server.port(), lastReport);
    }

    // The parameters of the last command of that word the server received, as its parser read them.
    static json paramsOf(velmora_test::Voice_Server_Process& server, const std::string& word) {
        json found;
        for (const json& e : server.events("command")) {
            if (e["word"] == word) found = e;
        }
        return found.is_null() ? json() : found["params"];
    }

    RandomNumberVLPWrapper random;
    UDPClient udp{2, nullptr, nullptr};
    ClientUIFunctions ui = recording_ui_functions();
    ClientUIFunctionsRare rare = recording_ui_functions_rare();
    std::set<std::string> forwarded;
    uint32_t result = 99;
    std::unique_ptr<ServerConnectionHandler> handler;
};

TEST_F(Requests_Loopback_Test, RequestsReachTheServerAsItsParserReadsThem) {
    velmora_test::Voice_Server_Process server(options());
    connect(server);

    handler->setServerVariableAsString(1, VIRTUALSERVER_PASSWORD, "secret pw");
    handler->setServerVariableAsUInt64(1, VIRTUALSERVER_DOWNLOAD_QUOTA, 2);
    ASSERT_EQ(handler->flushServerUpdates(1, "edit"), 0u);
    handler->setChannelVariableAsString(2, CHANNEL_TOPIC, "new topic");
    ASSERT_EQ(handler->flushChannelUpdates(2, nullptr), 0u);
    handler->setChannelVariableAsString(0, CHANNEL_NAME, "Fresh");
    ASSERT_EQ(handler->flushChannelCreation(2, nullptr), 0u);
    ASSERT_EQ(handler->sendClientRecording(true), 0u);
    const uint16_t bob[] = {8, 0};
    ASSERT_EQ(handler->sendClientKick(bob, "out", 5, nullptr), 0u);
    ASSERT_EQ(handler->sendClientMute(true, 1, bob, nullptr), 0u);
    ASSERT_EQ(handler->sendClientMute(false, 1, bob, nullptr), 0u);
    ASSERT_EQ(handler->updateAccountId(Account_Signing_Text::copy_of("account-7")), 0u);
    ASSERT_EQ(handler->updateAccountData("cert", "", "", 1), 0u);
    const uint64_t channels[] = {1, 2};
    ASSERT_EQ(handler->setWhisperList(8, 2, channels, 0, nullptr, "wl"), 0u);
    ASSERT_EQ(handler->requestServerVariables(), 0u);
    ASSERT_EQ(handler->requestConnectionInfo(8, nullptr), 0u);
    ASSERT_TRUE(server.wait_for("command", std::chrono::seconds(10),
                                [](const json& e) { return e["word"] == "getconnectioninfo"; }));
    ASSERT_TRUE(eventually([&] { return !paramsOf(server, "setwhisperlist").is_null(); }));

    struct Expected {
        const char* word;
        json params;
    };
    const Expected expected[] = {
        // The server's password twice; the quota in bytes for a server of protocol version 7.
        {"serveredit", groups({{{"sid", "1"}, {"virtualserver_password", "secret pw"},
                                {"virtualserver_download_quota", "2097152"}, {"virtualserver_password", "secret pw"},
                                {"return_code", "edit"}}})},
        {"channeledit", groups({{{"cid", "2"}, {"channel_topic", "new topic"}}})},
        {"channelcreate", groups({{{"cpid", "2"}, {"channel_name", "Fresh"}}})},
        {"clientupdate", groups({{{"client_is_recording", "1"}}})},
        {"clientkick", groups({{{"reasonid", "5"}, {"reasonmsg", "out"}, {"clid", "8"}}})},
        {"clientmute", groups({{{"clid", "8"}}})},
        {"clientunmute", groups({{{"clid", "8"}}})},
        {"updatemyvldata", groups({{{"myvl_certificate", "cert"}, {"myvl_signed_badge", nullptr}}})},
        {"setwhisperlist", groups({{{"clid", "8"}, {"cidc", "2"}, {"clidc", "0"}, {"id", "1"}},
                                   {{"id", "2"}, {"return_code", "wl"}}})},
        {"servergetvariables", groups({{}})},
        {"getconnectioninfo", groups({{{"clid", "8"}}})},
    };
    for (const Expected& e : expected) {
        EXPECT_EQ(paramsOf(server, e.word), e.params) << e.word;
    }
    for (const json& e : server.events("command")) {
        if (e["word"] == "channelcreate") {
            EXPECT_EQ(e["text"].get<std::string>().rfind("channelcreate  cpid=2", 0), 0u);
        }
        if (e["word"] == "setwhisperlist") {
            EXPECT_EQ(e["type"], "COMMAND_LOW");
        }
    }
    // The account identity's proof is bound to this connection's keys, as in clientinit.
    const auto identity = server.events("updatemyvlid");
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_EQ(identity[0]["auth_sign_ok"], true);
    EXPECT_EQ(identity[0]["account_id"], "account-7");

    // Leaving: the server answers with our own client leaving view, which ends the connection once.
    UI_Journal::instance().clear();
    ASSERT_EQ(handler->stopConnection(""), 0u);
    ASSERT_TRUE(eventually([&] { return !statusReports().empty(); }));
    // The server's record of a command can reach its event log after its answer reached us.
    ASSERT_TRUE(server.wait_for("command", std::chrono::seconds(10),
                                [](const json& e) { return e["word"] == "clientdisconnect"; }));
    EXPECT_EQ(paramsOf(server, "clientdisconnect"), groups({{}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(statusReports(), (std::vector<std::string>{"0/0"}));
    EXPECT_EQ(handler->getConnectStatus(), STATUS_DISCONNECTED);
}

// A server that acknowledges the goodbye but never sends the own client leaving: the stop still ends the
// connection (status 0 without an error) once the transport's grace period is over, and only once.
TEST_F(Requests_Loopback_Test, AnUnansweredGoodbyeEndsTheConnectionAfterTheGracePeriod) {
    auto silent = options();
    silent.config["handshake"].erase("replies");
    velmora_test::Voice_Server_Process server(silent);
    connect(server);
    UI_Journal::instance().clear();
    ASSERT_EQ(handler->stopConnection(""), 0u);
    ASSERT_TRUE(eventually([&] { return !statusReports().empty(); }, std::chrono::seconds(60)))
        << "status " << handler->getConnectStatus();
    EXPECT_EQ(statusReports(), (std::vector<std::string>{"0/0"}));
    EXPECT_EQ(handler->getConnectStatus(), STATUS_DISCONNECTED);
    EXPECT_EQ(handler->stopConnection(""), static_cast<uint32_t>(ERROR_not_connected));
}

TEST_F(Requests_Loopback_Test, MessagesTokensAndFiguresReachTheHostAndReadBack) {
    velmora_test::Voice_Server_Process server(options());
    connect(server);
    const std::vector<std::string> notifications = {
        "notifytextmessage targetmode=1 msg=hello\\sthere target=2 invokerid=8 invokername=Bob invokeruid=bob=",
        "notifyclientpoke invokerid=8 invokername=Bob invokeruid=bob= msg=wake",
        "notifychatlogintoken token=chat-1",
        "notifyauthenticationtoken token=auth-1",
        "notifyserverconnectioninfo connection_ping=12.0000 connection_packets_sent_total=99",
        "notifyconnectioninfo clid=8 connection_packets_received_speech=4 connection_packets_received_keepalive=5 "
        "connection_packets_received_control=6 connection_server2client_packetloss_total=0.5 "
        "connection_client2server_packetloss_total=0.5",
        "notifyconnectioninfo clid=2 connection_client_ip=127.0.0.1 connection_client_port=4242 "
        "connection_client2server_packetloss_speech=0 connection_client2server_packetloss_keepalive=0 "
        "connection_client2server_packetloss_control=0 connection_client2server_packetloss_total=0.125 "
        "connection_idle_time=77",
    };
    for (const std::string& text : notifications) ASSERT_TRUE(server.request({{"cmd", "send"}, {"text", text}})) << text;
    ASSERT_TRUE(eventually([] { return UI_Journal::instance().calls("ConnectionInfo").size() == 2; }));

    auto last = [](const std::string& entry) {
        const auto found = UI_Journal::instance().calls(entry);
        return found.empty() ? std::vector<std::string>() : found.back().args;
    };
    EXPECT_EQ(last("TextMessage"), (std::vector<std::string>{"1", "2", "8", "Bob", "bob=", "hello there"}));
    EXPECT_EQ(last("ClientPoke"), (std::vector<std::string>{"8", "Bob", "bob=", "wake"}));
    EXPECT_EQ(last("ChatLoginToken"), (std::vector<std::string>{"chat-1"}));
    EXPECT_EQ(last("AuthenticationToken"), (std::vector<std::string>{"auth-1"}));
    EXPECT_EQ(UI_Journal::instance().calls("ServerConnectionInfo").size(), 1u);

    float ping = 0;
    uint64_t count = 0;
    double value = 0;
    std::string text;
    EXPECT_EQ(handler->getServerConnectionVariableAsFloat(CONNECTION_PING, ping), 0u);
    EXPECT_EQ(ping, 12.0f);
    EXPECT_EQ(handler->getServerConnectionVariableAsUInt64(CONNECTION_PACKETS_SENT_TOTAL, count), 0u);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(8, CONNECTION_PACKETS_RECEIVED_TOTAL, count), 0u);
    EXPECT_EQ(count, 15u);
    EXPECT_EQ(handler->getConnectionVariableAsDouble(8, CONNECTION_PACKETLOSS_TOTAL, value), 0u);
    EXPECT_EQ(value, 0.75);
    EXPECT_EQ(handler->getConnectionVariableAsString(2, CONNECTION_CLIENT_IP, text), 0u);
    EXPECT_EQ(text, "127.0.0.1");
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(0, CONNECTION_CLIENT_PORT, count), 0u);
    EXPECT_EQ(count, 4242u);
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(0, CONNECTION_IDLE_TIME, count), 0u);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(handler->getConnectionVariableAsDouble(0, CONNECTION_CLIENT2SERVER_PACKETLOSS_TOTAL, value), 0u);
    EXPECT_EQ(value, 0.125);
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(0, CONNECTION_SERVER_PORT, count), 0u);
    EXPECT_EQ(count, server.port());
    // What this side counted: every packet the server sent us was a control or keepalive packet.
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(0, CONNECTION_PACKETS_RECEIVED_SPEECH, count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(0, CONNECTION_PACKETS_RECEIVED_CONTROL, count), 0u);
    EXPECT_GT(count, 10u);

    // The server's request for our figures: they agree with what the server counted itself.
    ASSERT_TRUE(server.request({{"cmd", "send"}, {"text", "notifyconnectioninforequest"}}));
    const auto check = server.wait_for("connection_info");
    ASSERT_TRUE(check);
    EXPECT_EQ((*check)["consistent"], true) << check->dump();
}

TEST_F(Requests_Loopback_Test, LeavingWhileConnectingAbortsAtOnce) {
    velmora_test::Voice_Server_Process::Options silent;
    silent.max_seconds = 30;
    silent.config = {{"init", {{"actions", {{"0", {"silent"}}}}}}};
    velmora_test::Voice_Server_Process server(silent);
    connect(server, "1/0");
    ASSERT_TRUE(server.wait_for("init_in"));
    EXPECT_EQ(handler->stopConnection("bye"), 0u);
    EXPECT_EQ(statusReports(), (std::vector<std::string>{"1/0", "0/0"}));
    EXPECT_EQ(handler->getConnectStatus(), STATUS_DISCONNECTED);
    EXPECT_EQ(handler->stopConnection("bye"), 1794u);
}

// The connection as the library makes it, reading account identities with its own reader.
class Account_Identity_Loopback_Test : public Requests_Loopback_Test {
protected:
    std::function<uint32_t(const std::string&, Account_Identity&)> accountIdentityReader() const override {
        return read_account_identity_text;
    }
};

TEST_F(Account_Identity_Loopback_Test, AnIdentityRecordIsProvedToTheServerAndABadTextSendsNothing) {
    velmora_test::Voice_Server_Process server(options());
    connect(server);

    using Record = myvelmora::proto::MyVelmoraIdData;
    struct Case {
        const char* name;
        std::string text;
    };
    const Case refused[] = {
        {"not Base64", "not base64!"},
        {"not a record", velmcrypto::base64_encode_to_string({0xff, 0xff, 0xff})},
        // What leaves the account library for the page: the private key sealed only.
        {"no open private key",
         identity_record_text([](Record& r) { r.mutable_user_private_key()->clear_decrypted_user_private_key(); })},
        {"short public key", identity_record_text([](Record& r) { r.set_user_public_key(std::string(31, 'k')); })},
        {"signature without certificate",
         identity_record_text([](Record& r) { r.set_public_signature(std::string(64, 's')); })},
        {"no creation time", identity_record_text([](Record& r) { r.set_account_creation_time(0); })},
        {"no account id", identity_record_text([](Record& r) { r.clear_my_velmora_id(); })},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(handler->updateAccountId(Account_Signing_Text::copy_of(c.text.c_str())),
                  static_cast<uint32_t>(ERROR_invalid_myvlid_data))
            << c.name;
    }
    ASSERT_EQ(handler->updateAccountId(Account_Signing_Text::copy_of(identity_record_text().c_str())), 0u);

    // Only the readable record went out, its proof bound to this connection's keys.
    ASSERT_TRUE(server.wait_for("updatemyvlid", std::chrono::seconds(10)));
    const auto identity = server.events("updatemyvlid");
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_EQ(identity[0]["auth_sign_ok"], true);
    EXPECT_EQ(identity[0]["account_id"], "account-9");
}

// The account identity proved in clientinit is the one handed to the start, and only that: no own-client
// property holds its signing text, nor does any report of them or the clientinit; and what a host put into
// client_myvelmora_id before a start is neither proved nor sent.
TEST_F(Account_Identity_Loopback_Test, OnlyTheIdentityHandedToTheStartIsProvedAndNoPropertyHoldsIt) {
    velmora_test::Voice_Server_Process server(options());
    const std::string signing = identity_record_text();
    // The clientinit of one start; a start the library gives up on (1797 under heavy load) is made again.
    const auto clientinit = [&](const std::function<Account_Signing_Text()>& account) {
        std::optional<json> init;
        for (int attempt = 0; attempt < 3 && !init; ++attempt) {
            const size_t before = server.events("clientinit").size();
            auto identity = std::make_unique<EccKeyPair>();
            identity->create(random.get());
            EXPECT_EQ(handler->startConnection(std::move(identity), 0, "127.0.0.1", server.port(), "tester", "", "",
                                               "", "hw", std::nullopt, account()),
                      0u);
            EXPECT_EQ(handler->clientSelfVariables().getVariableAsString(CLIENT_MYVELMORA_ID), "");
            if (eventually([&] { return server.events("clientinit").size() > before; }, std::chrono::seconds(15)))
                init = server.events("clientinit").back();
            handler->stopConnection("");
            EXPECT_TRUE(eventually([&] { return handler->getConnectStatus() == STATUS_DISCONNECTED; }));
        }
        return init;
    };

    UI_Journal::instance().clear();
    const auto handed = clientinit([&] { return Account_Signing_Text::copy_of(signing.c_str()); });
    ASSERT_TRUE(handed);
    EXPECT_EQ((*handed)["auth_sign_ok"], true) << handed->dump();
    EXPECT_EQ((*handed)["account_id"], "account-9");
    for (const auto& call : UI_Journal::instance().calls()) {
        for (const std::string& argument : call.args) EXPECT_EQ(argument.find(signing), std::string::npos) << call.entry;
    }

    const auto unhanded = clientinit([&] {
        handler->setClientSelfVariableAsString(CLIENT_MYVELMORA_ID, signing);
        return Account_Signing_Text();
    });
    ASSERT_TRUE(unhanded);
    EXPECT_FALSE(unhanded->contains("account_id")) << unhanded->dump();
    for (const json& e : server.events("command")) {
        if (e["word"] != "clientinit") continue;
        EXPECT_EQ(e["text"].get<std::string>().find("client_myvelmora_id="), std::string::npos) << e.dump();
    }
}

}  // namespace
}  // namespace com::velmora::client_test
