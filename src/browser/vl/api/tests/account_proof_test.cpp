// The account identity in the form that signs goes from the account side to the voice library's start and
// nowhere else, with the real voice library against the test voice server on loopback: no event, answer or own
// property the page or a paired remote app can see ever holds it; a start for a connection under way is refused
// before anything of the account is touched, with no false failure; and a start that failed leaves nothing of
// the account behind for a later start that shares nothing.
#include "api/tests/server_api_fixture.h"
#include "velmora_client_lib/src/connect_status.h"
#include "velmora_client_lib/tests/account_identity_record.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace binding_test {
namespace {

// Every text inside a value the page got, its keys included.
void collectTexts(const cef::Ref_Ptr<cef::Value>& value, std::vector<std::string>& out);
void collectTexts(const cef::Ref_Ptr<cef::List_Value>& list, std::vector<std::string>& out) {
  if (!list) return;
  for (size_t i = 0; i < list->size(); ++i) collectTexts(list->get_value(i), out);
}
void collectTexts(const cef::Ref_Ptr<cef::Value>& value, std::vector<std::string>& out) {
  if (!value) return;
  switch (value->kind()) {
    case cef::Value_Kind::String:
      out.push_back(value->get_string());
      break;
    case cef::Value_Kind::List:
      collectTexts(value->get_list(), out);
      break;
    case cef::Value_Kind::Dictionary:
      for (const auto& [key, entry] : value->get_dictionary()->entries()) {
        out.push_back(key);
        collectTexts(entry, out);
      }
      break;
    default:
      break;
  }
}

class Account_Proof : public Server_Api_Test {
 protected:
  void SetUp() override {
    Server_Api_Test::SetUp();
    apps = std::make_shared<Recording_Remote_Apps>();
    context->SetRemoteAppsServer(apps);
    account->setSigningIdentity(signing);
  }
  void TearDown() override {
    context->SetRemoteAppsServer(nullptr);
    Server_Api_Test::TearDown();
  }

  // Where the signing text (or its private key, in hex) was seen: the page's events and answers, the apps'
  // broadcasts, the connection's own property; empty when nowhere.
  std::vector<std::string> sightings(uint64_t id) {
    const std::string key = com::velmora::client_test::kUserScalarHex;
    const auto holds = [&](const std::string& text) {
      return text.find(signing) != std::string::npos || text.find(key) != std::string::npos;
    };
    std::vector<std::string> seen;
    auto messages = renderer->messages();
    for (const auto& e : renderer->events()) messages.push_back(e);
    for (const auto& m : messages) {
      std::vector<std::string> texts;
      collectTexts(m.arguments, texts);
      for (const auto& text : texts)
        if (holds(text)) seen.push_back("page: " + m.name);
    }
    for (const auto& text : apps->texts())
      if (holds(text)) seen.push_back("remote apps: " + text.substr(0, 80));
    char* own = nullptr;
    if (vl3client_getClientSelfVariableAsString(id, com::velmora::CLIENT_MYVELMORA_ID, &own) == 0 && own && holds(own))
      seen.push_back("client_myvelmora_id");
    freeMemory(own);
    return seen;
  }
  // Runs until the page's calls so far were taken (the answer of a later call has come).
  void settle(uint64_t id) { ASSERT_TRUE(askOn(id, "getConnectionStatus")); }

  const std::string signing = com::velmora::client_test::identity_record_text();
  std::shared_ptr<Recording_Remote_Apps> apps;
};

// Connected and proving the account, the tab gets a second start, once sharing and once not: both are refused
// before anything is touched, the connection stays as it was (up, sharing the account, no status report), and
// the signing text never reached the page, the apps or the own client's properties.
TEST_F(Account_Proof, ASecondStartForAConnectedTabTouchesNothingAndTheSigningTextIsSeenNowhere) {
  velmora_test::Voice_Server_Process server(options());
  const uint64_t id = connectTo(server);
  const auto init = server.wait_for("clientinit", std::chrono::seconds(20));
  ASSERT_TRUE(init);
  EXPECT_EQ((*init)["account_id"], "account-9") << init->dump();
  const auto before = reports(id);

  for (const bool sharing : {true, false}) {
    PropertyMap properties;
    properties.emplace("address", "127.0.0.1");
    properties.emplace("port", static_cast<int32_t>(server.port()));
    properties.emplace("send_myvlid", sharing);
    start(id, properties);
    settle(id);
  }
  EXPECT_EQ(reports(id), before) << "a refused start reported a status";
  EXPECT_EQ(binding()->accountIdentitySharing()[id], true);
  int32_t status = 0;
  EXPECT_EQ(vl3client_getConnectionStatus(id, &status), 0u);
  EXPECT_EQ(status, com::velmora::STATUS_CONNECTION_ESTABLISHED);
  EXPECT_EQ(server.events("clientinit").size(), 1u);
  EXPECT_EQ(sightings(id), std::vector<std::string>());
}

// A start the library refuses (an identity below the level a connection needs) leaves nothing of the account in
// the handler; the next start, sharing nothing, proves nothing.
TEST_F(Account_Proof, AStartThatFailedLeavesNoSigningTextAndALaterStartSharingNothingProvesNothing) {
  velmora_test::Voice_Server_Process server(options());
  addIdentity("u-bad", "Bad", "tester", true, false);
  identities.back().identityData = "not an identity";
  account->setIdentities(identities);
  const uint64_t id = spawn();
  PropertyMap properties;
  properties.emplace("address", "127.0.0.1");
  properties.emplace("port", static_cast<int32_t>(server.port()));
  start(id, properties);
  ASSERT_TRUE(wait([&] { return !reports(id).empty(); }));
  EXPECT_EQ(reports(id).front().rfind("0/", 0), 0u) << json(reports(id)).dump();
  EXPECT_EQ(sightings(id), std::vector<std::string>());

  identities.clear();
  addIdentity("u-main", "Main", "tester", true);
  properties.emplace("send_myvlid", false);
  start(id, properties);
  ASSERT_TRUE(reached(id, "4/0")) << json(reports(id)).dump();
  const auto init = server.wait_for("clientinit", std::chrono::seconds(20));
  ASSERT_TRUE(init);
  EXPECT_FALSE(init->contains("account_id")) << init->dump();
  EXPECT_EQ(sightings(id), std::vector<std::string>());
}

}  // namespace
}  // namespace binding_test
