// Publishing the account identity to voice servers, with the real voice library against the test voice server
// on loopback: a connection started to share the account identity ("send_myvlid", on by default) gets
// "updatemyvldata" once established, one started without it gets nothing; a badge choice reaches every
// connection with "myvl_signed_badge", so an empty choice clears the shown badges on the server; another
// client's shown badges are read from the "client_signed_badges" the server announced for it.
#include "api/tests/server_api_fixture.h"
#include "myvelmora/badges_facade.h"
#include "myvelmora/myvelmora.h"
#include "velmcloud_common/global_badge_list.pb.h"

namespace binding_test {
namespace {

using Identity_Publishing = Server_Api_Test;

// Whether the command text carries the parameter, with a value or bare.
bool carries(const std::string& text, const std::string& name) {
  for (size_t at = text.find(" " + name); at != std::string::npos; at = text.find(" " + name, at + 1)) {
    const size_t end = at + 1 + name.size();
    if (end == text.size() || text[end] == ' ' || text[end] == '=' || text[end] == '|') return true;
  }
  return false;
}

TEST_F(Identity_Publishing, OnlyAConnectionSharingTheAccountIdentityGetsItAndAChoiceReachesEveryConnection) {
  velmora_test::Voice_Server_Process sharing(options());
  velmora_test::Voice_Server_Process private_server(options());
  addIdentity("u-main", "Main", "tester", true);
  connectTo(sharing);
  const uint64_t kept = spawn();
  PropertyMap properties;
  properties.emplace("address", "127.0.0.1");
  properties.emplace("port", static_cast<int32_t>(private_server.port()));
  properties.emplace("send_myvlid", false);
  start(kept, properties);
  ASSERT_TRUE(reached(kept, "4/0")) << json(reports(kept)).dump();

  const std::string data = received(sharing, "updatemyvldata");
  EXPECT_NE(data, "<none>");
  EXPECT_TRUE(carries(data, "myvl_certificate")) << data;
  EXPECT_FALSE(carries(data, "myvl_signed_badge")) << data;  // nothing shown, nothing forced

  // The page chooses no badges: every connection is told, the badge list forced even though it is empty.
  auto chosen = ask(main, "setActiveBadges", [](cef::List_Value& l) { l.set_list(0, cef::List_Value::create()); });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->get_int(2), 0);
  for (auto* server : {&sharing, &private_server}) {
    const std::string cleared = received(*server, "updatemyvldata");
    EXPECT_TRUE(carries(cleared, "myvl_signed_badge")) << cleared;
  }
  // The private connection's only identity data is that badge list: the identity itself never went there.
  EXPECT_EQ(commandCount(private_server, "updatemyvldata"), 1u);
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
