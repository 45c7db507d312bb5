// Publishing the account identity to voice servers, with the real voice library against the test voice server
// on loopback: a connection started to share the account identity ("send_myvlid", on by default) gets
// "updatemyvldata" once established, one started without it gets nothing; a badge choice reaches every
// connection with "myvl_signed_badge", which the server reads back as the chosen signed records in the order
// chosen, so an empty choice clears the shown badges on the server; another client's shown badges are read from
// the "client_signed_badges" the server announced for it; a new sharing connection announces the account's
// integration types in its "client_integrations".
#include "api/tests/server_api_fixture.h"
#include "myvelmora/badges_facade.h"
#include "myvelmora/integrations.h"
#include "myvelmora/myvelmora.h"
#include "velmcloud_common/global_badge_list.pb.h"
#include "velmcloud_common/myvelmora_integration_user.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"

namespace binding_test {
namespace {

namespace user_pb = ::com::velmora::myvelmora::proto::user;
using com::velmora::client::ui::VLBindingBrowserServer;
namespace ipb = ::com::velmora::integration::integration_pb;

class Identity_Publishing : public Server_Api_Test {
 protected:
  // A connection to `server` started not to share the account identity, established.
  void connectWithoutSharing(velmora_test::Voice_Server_Process& server) {
    const uint64_t id = spawn();
    PropertyMap properties;
    properties.emplace("address", "127.0.0.1");
    properties.emplace("port", static_cast<int32_t>(server.port()));
    properties.emplace("send_myvlid", false);
    start(id, properties);
    EXPECT_TRUE(reached(id, "4/0")) << json(reports(id)).dump();
  }
};

// The server's reading of the next "updatemyvldata": its certificate and its signed badge list (null when the
// command carried none).
json identityData(velmora_test::Voice_Server_Process& server) {
  auto e = server.wait_for("updatemyvldata", std::chrono::seconds(20));
  return e ? *e : json{{"certificate", "<none>"}, {"signed_badges", "<none>"}};
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

TEST_F(Identity_Publishing, OnlyAConnectionSharingTheAccountIdentityGetsItAndAChoiceReachesEveryConnection) {
  velmora_test::Voice_Server_Process sharing(options());
  velmora_test::Voice_Server_Process private_server(options());
  addIdentity("u-main", "Main", "tester", true);
  connectTo(sharing);
  connectWithoutSharing(private_server);

  const json data = identityData(sharing);
  EXPECT_TRUE(data["certificate"].is_string()) << data.dump();
  EXPECT_TRUE(data["signed_badges"].is_null()) << data.dump();  // nothing shown, nothing forced

  // The page chooses no badges: every connection is told, the badge list forced even though it is empty.
  auto chosen = ask(main, "setActiveBadges", [](cef::List_Value& l) { l.set_list(0, cef::List_Value::create()); });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->get_int(2), 0);
  for (auto* server : {&sharing, &private_server}) {
    const json cleared = identityData(*server);
    EXPECT_EQ(cleared["signed_badges"], json::array()) << cleared.dump();
  }
  // The private connection's only identity data is that badge list: the identity itself never went there.
  EXPECT_EQ(commandCount(private_server, "updatemyvldata"), 1u);
}

// The account's identity cannot sign now (expired, its key not open, or a text the voice library cannot read):
// the proof is an extra, so the connection comes up without it, as a signed-out one does, and the page is told
// that the account was not proven and why.
TEST_F(Identity_Publishing, AConnectWhoseAccountIdentityCannotSignNowComesUpUnprovenAndThePageIsToldWhy) {
  using Obstacle = com::velmora::client::ui::sync::Signing_Identity::Obstacle;
  struct Case {
    const char* what;
    std::function<void()> identity;
    std::string reason;
  };
  const Case cases[] = {
      {"expired", [&] { account->setSigningIdentityUnreadable(Obstacle::not_valid_now); }, "not_valid_now"},
      {"key not open", [&] { account->setSigningIdentityUnreadable(Obstacle::key_closed); }, "key_closed"},
      {"unreadable to the library", [&] { account->setSigningIdentity("AAAA"); }, "damaged"},
  };
  addIdentity("u-main", "Main", "tester", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velmora_test::Voice_Server_Process server(options());
    c.identity();
    const uint64_t id = connectTo(server);
    const auto inits = server.events("clientinit");
    ASSERT_EQ(inits.size(), 1u) << json(inits).dump();
    EXPECT_FALSE(inits[0].contains("account_id")) << inits[0].dump();
    ASSERT_TRUE(wait([&] {
      for (auto& e : renderer->events(VLBindingBrowserServer::kAccountNotProvenEvent)) {
        auto d = e.arguments->get_dictionary(1);
        if (d->get_double("connectionId") == static_cast<double>(id) && d->get_string("reason") == c.reason) return true;
      }
      return false;
    })) << "the page was not told";
    // Still a connection that shares the account: a sign-in that renews the identity proves it there.
    EXPECT_EQ(binding()->accountIdentitySharing()[id], true);
  }
}

TEST_F(Identity_Publishing, TwoChosenBadgesReachTheServerAsThoseSignedRecordsInTheOrderChosen) {
  velmora_test::Voice_Server_Process server(options());
  connectTo(server);
  // The account's signed list; the signatures hold bytes the command text escapes, a NUL and no UTF-8.
  user_pb::UserBadgesSignedList owned;
  const std::vector<std::string> signatures = {std::string("\0 |\\/=\xff\x80\n\t", 10), "sig-b", "\xc3\x28 sig c"};
  const std::vector<std::string> uuids = {"a", "b", "c"};
  for (size_t i = 0; i < uuids.size(); ++i) {
    auto* record = owned.add_badges();
    record->mutable_badge()->set_uuid(uuids[i]);
    record->mutable_badge()->set_received(static_cast<int64_t>(1000 + i));
    record->set_sign(signatures[i]);
    record->set_sign_timestamp(5000 + i);
  }
  auto* services = binding()->myVelmora();
  ASSERT_TRUE(services != nullptr && services->badges() != nullptr);
  services->badges()->service().on_user_badges(0, owned.SerializeAsString());

  auto chosen = ask(main, "setActiveBadges", [](cef::List_Value& l) {
    auto ids = cef::List_Value::create();
    ids->set_string(0, "c");
    ids->set_string(1, "a");
    l.set_list(0, ids);
  });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->get_int(2), 0);
  auto shown = server.wait_for("updatemyvldata", std::chrono::seconds(20),
                               [](const json& e) { return !e["signed_badges"].empty(); });
  ASSERT_TRUE(shown);
  const json expected = json::array({{{"uuid", "c"}, {"received", 1002}, {"name", ""},
                                      {"sign_hex", hex(signatures[2])}, {"sign_timestamp", 5002}},
                                     {{"uuid", "a"}, {"received", 1000}, {"name", ""},
                                      {"sign_hex", hex(signatures[0])}, {"sign_timestamp", 5000}}});
  EXPECT_EQ((*shown)["signed_badges"], expected) << shown->dump();
}

TEST_F(Identity_Publishing, ANewSharingConnectionAnnouncesTheAccountsIntegrationTypesOnceEach) {
  auto* services = binding()->myVelmora();
  ASSERT_TRUE(services != nullptr && services->integration() != nullptr);
  ipb::IntegrationUserData owned;
  for (const int type : {1, 100, 1}) owned.add_integrations()->set_type(static_cast<ipb::IntegrationType>(type));
  services->integration()->service().on_user_integration_information(owned.SerializeAsString());
  // The program's account side hands the start of a connection this text.
  account->setIntegrationsText(services->integration()->get_client_integrations_value());

  velmora_test::Voice_Server_Process sharing(options());
  velmora_test::Voice_Server_Process private_server(options());
  connectTo(sharing);
  connectWithoutSharing(private_server);

  const auto announced = sharing.wait_for("clientinit", std::chrono::seconds(20));
  ASSERT_TRUE(announced);
  EXPECT_EQ((*announced)["integrations"], "1;100") << announced->dump();
  const auto withheld = private_server.wait_for("clientinit", std::chrono::seconds(20));
  ASSERT_TRUE(withheld);
  EXPECT_TRUE((*withheld)["integrations"].is_null()) << withheld->dump();
}

TEST_F(Identity_Publishing, AnotherClientShowsTheFirstThreeKnownBadgesTheServerAnnouncedForIt) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  ::com::velmora::myvelmora::proto::cloud::BadgeList catalogue;
  catalogue.set_version(1);
  for (const char* uuid : {"a", "b", "c", "d"}) catalogue.add_badges()->set_uuid(uuid);
  auto* services = binding()->myVelmora();
  ASSERT_TRUE(services != nullptr && services->badges() != nullptr);
  services->badges()->service().on_global_badge_list(0, catalogue.SerializeAsString(), 4000000000u);

  ASSERT_TRUE(server.request({{"cmd", "send"},
                              {"text", "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=9 client_nickname=Other "
                                       "client_unique_identifier=other= client_signed_badges=a,,b,c,d"}}));
  std::vector<std::string> shown;
  ASSERT_TRUE(wait([&] {
    auto answer = askOn(id, "getBadgesOfUser", [](cef::List_Value& l) { l.set_int(1, 9); });
    shown.clear();
    for (size_t i = 0; answer && i < answer->get_list(2)->size(); ++i) shown.push_back(answer->get_list(2)->get_string(i));
    return !shown.empty();
  }));
  EXPECT_EQ(shown, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace binding_test
