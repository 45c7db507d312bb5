// Publishing the account identity with the real voice library to the test voice server on loopback, signed in
// to the fake account service, which signs the account's identity under the root the client trusts: a
// connection that shares the identity gets the id proved with the user's key once established, one that does
// not gets nothing, not even the withdrawal, which removes the id and clears the badges and the avatar.
#include <chrono>
#include <unordered_map>

#include "facade_fixture.h"
#include "myvelmora/identity_publisher.h"
#include "test_identity_signer.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "voice_bridge/library_queries.h"
#include "voice_server_process.h"

namespace com::velmora::client::ui::test {
namespace {

using nlohmann::json;
namespace client_test = ::com::velmora::client_test;
namespace vl3cert = ::com::velmora3::vl3cert;

// A server that accepts the client as client 2 in its one channel and tells it its account id once it sends one.
velmora_test::Voice_Server_Process::Options server_options() {
  json handshake;
  handshake["after_initserver"] = json::array(
      {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
       "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester client_unique_identifier=me=",
       "channellistfinished"});
  handshake["replies"]["updatemyvlid"] = json::array({"notifyclientupdated clid=2 client_myvelmora_id=AQ=="});
  return client_test::accepting_server_options(handshake);
}

// A command's parameters of its first group by key (null for a bare key).
json parameters(const json& command) {
  json out = json::object();
  for (const json& pair : command["params"][0]) out[pair[0].get<std::string>()] = pair[1];
  return out;
}

class Identity_Publishing : public Facade_Fixture {
 protected:
  void SetUp() override {
    client_test::trust_test_root();
    start_service(identity_signer_seed(signer_under_test_root()));
    Facade_Fixture::SetUp();
  }
  void TearDown() override {
    for (const uint64_t id : connections) {
      vl3client_stopConnection(id, "");
      vl3client_destroyServerConnectionHandler(id);
    }
    Facade_Fixture::TearDown();
    vl3cert::apply_trust_anchor_settings(vl3cert::Trust_Anchor_Settings());
  }

  // Signs in; the first sign-in asks the service for an identity, which comes with the next one.
  void sign_in_with_identity() {
    sync::test::Event_Log events(controller().event_handler());
    ASSERT_EQ(controller().log_in(sync::test::kEmail, sync::test::kPassword, "", std::make_shared<common::Payload>()),
              sync::Account_Error::no_error);
    ASSERT_TRUE(events.wait_for(sync::test::kConnected)) << events.trace();
    ASSERT_TRUE(client_test::eventually([&] { return !controller().get_myvl_id().empty(); }, std::chrono::seconds(60)))
        << events.trace();
  }

  // A connection to `server`, established (status 4).
  uint64_t connect(velmora_test::Voice_Server_Process& server) {
    uint64_t id = 0;
    EXPECT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    connections.push_back(id);
    char* identity = nullptr;
    EXPECT_EQ(vl3client_createIdentity(&identity), 0u);
    EXPECT_EQ(vl3client_startConnection(id, identity, "127.0.0.1", server.port(), "tester", nullptr, 0, "", "", "hw"),
              0u);
    freeMemory(identity);
    EXPECT_TRUE(client_test::eventually(
        [&] {
          int32_t status = 0;
          return vl3client_getConnectionStatus(id, &status) == 0 && status == 4;
        },
        std::chrono::seconds(30)));
    return id;
  }

  // The own client's account id as the library holds it.
  static std::string own_account_id(uint64_t connection) {
    size_t flag = 0;
    if (vl3client_getClientPropertyFlag("client_myvelmora_id", &flag) != 0) return {};
    return clientlib::queryLibraryText(connection, 2, flag).second;
  }

  static size_t count(velmora_test::Voice_Server_Process& server, const std::string& word) {
    size_t n = 0;
    for (const json& e : server.events("command")) n += e["word"] == word ? 1 : 0;
    return n;
  }

  std::vector<uint64_t> connections;
};

TEST_F(Identity_Publishing, OnlyASharingConnectionGetsTheProvedIdOnceEstablishedAndItsWithdrawal) {
  sign_in_with_identity();
  velmora_test::Voice_Server_Process sharing_server(server_options());
  velmora_test::Voice_Server_Process private_server(server_options());
  const uint64_t sharing = connect(sharing_server);
  const uint64_t kept = connect(private_server);
  MyVelmora::Identity_Publisher publisher(
      *handle, [] { return std::string(); },
      [&] { return std::unordered_map<uint64_t, bool>{{sharing, true}, {kept, false}}; });

  // What the connect-status handling calls for each connection at status 4.
  publisher.connection_established(kept);
  publisher.connection_established(sharing);
  const auto proved = sharing_server.wait_for("updatemyvlid", std::chrono::seconds(20));
  ASSERT_TRUE(proved);
  EXPECT_EQ((*proved)["delete"], false);
  EXPECT_EQ((*proved)["auth_sign_ok"], true) << proved->dump();
  EXPECT_EQ((*proved)["account_id"], kAccountId);
  const auto data = sharing_server.wait_for("command", std::chrono::seconds(20),
                                            [](const json& e) { return e["word"] == "updatemyvldata"; });
  ASSERT_TRUE(data);
  EXPECT_TRUE(parameters(*data).contains("myvl_certificate")) << data->dump();

  // The server told the client its id; the withdrawal removes it and forces the empty badges and avatar.
  ASSERT_TRUE(client_test::eventually([&] { return !own_account_id(sharing).empty(); }));
  publisher.withdraw_identity({sharing, kept}, 3);
  const auto removed = sharing_server.wait_for("updatemyvlid", std::chrono::seconds(20));
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["delete"], true);
  const auto cleared = sharing_server.wait_for("command", std::chrono::seconds(20),
                                               [](const json& e) { return e["word"] == "updatemyvldata"; });
  ASSERT_TRUE(cleared);
  const json cleared_parameters = parameters(*cleared);
  EXPECT_TRUE(cleared_parameters.contains("myvl_signed_badge") && cleared_parameters["myvl_signed_badge"].is_null())
      << cleared->dump();
  EXPECT_TRUE(cleared_parameters.contains("myvl_avatar") && cleared_parameters["myvl_avatar"].is_null())
      << cleared->dump();

  // The connection started without sharing got nothing at all.
  EXPECT_TRUE(private_server.events("updatemyvlid").empty());
  EXPECT_EQ(count(private_server, "updatemyvlid"), 0u);
  EXPECT_EQ(count(private_server, "updatemyvldata"), 0u);

  // The identity record with its open key reached no log line.
  const std::string secret = controller().signing_identity().text();
  ASSERT_FALSE(secret.empty());
  for (const auto& entry : sink.snapshot()) EXPECT_EQ(entry.fullLine.find(secret), std::string::npos) << entry.fullLine;
}

}  // namespace
}  // namespace com::velmora::client::ui::test
