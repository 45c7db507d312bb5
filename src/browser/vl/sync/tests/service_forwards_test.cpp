// The controller's forwards to the account manager's cloud services, the chat credentials, the payload cipher,
// the account data reads, the avatar requests and the group chats: against the fake account service once
// signed in, and with nothing to forward to before sign-in and after shutdown.
#include <algorithm>
#include <atomic>

#include "controller_fixture.h"
#include "velmcloud_sync_lib/src/lib/badges_service.h"
#include "velmcloud_sync_lib/src/lib/integration_service.h"
#include "velmcloud_sync_lib/src/lib/vlchat_service.h"

namespace com::velmora::client::ui::sync::test {
namespace {

using ::com::velmora::account::Management_Error;
using ::com::velmora::sync::proto::Group_Chats;

const std::string kInvalidInput = "management:" + std::to_string(int(Management_Error::invalid_input_data));
const std::string kUnknown = "management:" + std::to_string(int(Management_Error::unknown));

// The badge service's reports of the account's badges.
struct Badge_Reports final : ::com::velmora::cloud::IBadges_Func_Ptr {
  void on_global_badge_list(unsigned, const std::string&, uint64_t) override {}
  void on_user_badges(unsigned, const std::string&) override { ++user_badges; }
  void on_redeem_badge_code(unsigned, const std::string&, std::shared_ptr<::com::velmora::common::Payload>) override {}
  std::atomic<int> user_badges{0};
};

class ServiceForwards : public Controller_Fixture {};

TEST_F(ServiceForwards, SignedInTheyReachTheAccountManagersServicesAndTheFake) {
  start_service();
  Badge_Reports reports;  // outlives the controller, whose badge service reports to it
  auto a = start();
  sign_in(a);
  Sync_Impl& sync = *a.sync;

  // Each service is made once and handed out again.
  auto* badges = sync.badges_service();
  auto* chat = sync.vlchat_service();
  auto* integration = sync.integration_service();
  ASSERT_NE(badges, nullptr);
  ASSERT_NE(chat, nullptr);
  ASSERT_NE(integration, nullptr);
  EXPECT_EQ(sync.badges_service(), badges);
  EXPECT_EQ(sync.vlchat_service(), chat);
  EXPECT_EQ(sync.integration_service(), integration);
  // They serve this controller's account: the chat service holds its session, and the badge service asks the
  // account service for the account's badges.
  EXPECT_EQ(chat->check_session(), Account_Error::no_error);
  badges->init(&reports, "", 0, service->url("/badge-list"));
  EXPECT_TRUE(badges->request_user_badges());
  EXPECT_TRUE(wait_until([&] { return reports.user_badges.load() > 0; }));
  const auto asked = service->wait_events("badges", 1);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].value("account", ""), kUuid);

  EXPECT_EQ(sync.account_id_text(), kUuid);

  // The payload cipher opens what it made, and nothing else.
  const std::string plain("group session \x00\xff", 16);
  const std::string sealed = sync.hash_plain_data(plain);
  ASSERT_FALSE(sealed.empty());
  EXPECT_EQ(sealed.find("group session"), std::string::npos);
  EXPECT_EQ(sync.check_hashed_data(sealed), plain);
  std::string altered = sealed;
  altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_TRUE(sync.check_hashed_data(altered).empty());

  // Chat credentials: made by the chat service on the first check, then read from the configuration.
  std::atomic<int> made{-1};
  sync.check_vlchat_credentials_once([&](bool ok) { made = ok; });
  ASSERT_TRUE(wait_until([&] { return made.load() != -1; }));
  EXPECT_EQ(made.load(), 1);
  const auto credentials = sync.get_vlchat_credentials();
  EXPECT_EQ(credentials.domain, "chat.test");
  EXPECT_EQ(credentials.user_name, "u-" + std::string(kUuid).substr(0, 8));
  EXPECT_FALSE(credentials.password.empty());
  // The forced check asks the chat service again.
  std::atomic<int> renewed{-1};
  sync.check_vlchat_credentials([&](bool ok) { renewed = ok; });
  ASSERT_TRUE(wait_until([&] { return renewed.load() != -1; }));
  EXPECT_EQ(renewed.load(), 1);
  EXPECT_EQ(service->wait_events("chat", 2).size(), 2u);
  const std::string chat_password = sync.get_vlchat_credentials().password;
  for (const auto& entry : sink.snapshot()) EXPECT_EQ(entry.message.find(chat_password), std::string::npos);

  // Avatars: a delete reaches the service with the states in order; its answer comes as a management result
  // with the caller's payload.
  auto payload = std::make_shared<::com::velmora::common::Payload>();
  sync.request_avatar_delete({2, 1}, payload);
  const auto deletes = service->wait_events("avatar", 1, [](const nlohmann::json& e) {
    return e.value("method", "") == "requestDeleteAvatar";
  });
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]["images"], nlohmann::json::array({2, 1}));
  ASSERT_TRUE(a.events->wait_for(kUnknown)) << a.events->trace();
  EXPECT_EQ(a.events->management_payloads().back(), payload);
  const auto warnings = lines(2);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "failed to trigger delete avatar"), 0);
  // Bytes that are no avatar data do not check.
  EXPECT_FALSE(sync.read_avatar_data("not avatar data", "id", "chain"));
}

TEST_F(ServiceForwards, GroupChatsLiveInRemoteStorageAndAnUpdateMustChangeSomething) {
  start_service();
  auto a = start();
  sign_in(a);
  Sync_Impl& sync = *a.sync;

  Group_Chats chats;
  chats.set_category_name("raid night");
  ASSERT_TRUE(sync.add_group_chat(chats));
  auto listed = sync.get_group_chats();
  ASSERT_EQ(listed.size(), 1u);
  Item_Data item = listed[0];
  EXPECT_EQ(item.item_type(), static_cast<uint32_t>(Item_Type::group_chats));
  EXPECT_EQ(item.group_chats().category_name(), "raid night");
  EXPECT_FALSE(item.item_uuid().empty());
  EXPECT_FALSE(item.sync_version_uuid().empty());
  EXPECT_NE(item.item_uuid(), item.sync_version_uuid());
  EXPECT_FALSE(item.has_parent());
  EXPECT_FALSE(item.has_sort_order());
  // Not in local storage: nothing of it is local.
  Sync_Location found = Sync_Location::local;
  EXPECT_FALSE(sync.lookup_item(item.item_uuid(), found).empty());
  EXPECT_EQ(found, Sync_Location::remote);

  // The same message again changes nothing, which fails here.
  EXPECT_FALSE(sync.update_group_chat(item));
  item.mutable_group_chats()->set_category_name("raid night (moved)");
  EXPECT_TRUE(sync.update_group_chat(item));
  listed = sync.get_group_chats();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].group_chats().category_name(), "raid night (moved)");
}

TEST_F(ServiceForwards, WithoutASessionTheyAnswerEmptyAndADeleteIsReportedAsFailed) {
  auto a = start();
  Sync_Impl& sync = *a.sync;
  EXPECT_TRUE(sync.account_id_text().empty());
  EXPECT_TRUE(sync.account_certificate_text().empty());
  EXPECT_TRUE(sync.account_permissions().empty());
  EXPECT_TRUE(sync.own_avatar_data().empty());
  EXPECT_TRUE(sync.hash_plain_data("text").empty());
  EXPECT_TRUE(sync.get_vlchat_credentials().domain.empty());
  EXPECT_FALSE(sync.request_contact_avatar_list("", std::make_shared<::com::velmora::common::Payload>()));

  // The manager refuses to send the delete: one warning, and the failure reaches the account listeners with
  // the caller's payload.
  auto payload = std::make_shared<::com::velmora::common::Payload>();
  sync.request_avatar_delete({1}, payload);
  ASSERT_TRUE(a.events->wait_for(kInvalidInput)) << a.events->trace();
  EXPECT_EQ(a.events->management_payloads().back(), payload);
  EXPECT_EQ(lines(2), std::vector<std::string>{"failed to trigger delete avatar"});

  // Without a session there are no chat credentials to make.
  std::atomic<int> made{-1};
  sync.check_vlchat_credentials_once([&](bool ok) { made = ok; });
  ASSERT_TRUE(wait_until([&] { return made.load() != -1; }));
  EXPECT_EQ(made.load(), 0);
}

TEST_F(ServiceForwards, AfterShutdownThereIsNothingToForwardToAndWaitersAreToldFalse) {
  auto a = start();
  Sync_Impl& sync = *a.sync;
  sync.shutdown();
  EXPECT_EQ(sync.badges_service(), nullptr);
  EXPECT_EQ(sync.vlchat_service(), nullptr);
  EXPECT_EQ(sync.integration_service(), nullptr);
  EXPECT_TRUE(sync.account_id_text().empty());
  EXPECT_TRUE(sync.get_group_chats().empty());
  EXPECT_FALSE(sync.add_group_chat(Group_Chats()));
  EXPECT_FALSE(sync.update_group_chat(Item_Data()));
  EXPECT_TRUE(sync.check_hashed_data("text").empty());
  int told = -1;
  sync.check_vlchat_credentials_once([&](bool ok) { told = ok; });
  EXPECT_EQ(told, 0);
  told = -1;
  sync.check_vlchat_credentials([&](bool ok) { told = ok; });
  EXPECT_EQ(told, 0);
  sync.check_vlchat_credentials();
  sync.request_avatar_delete({1}, nullptr);
  EXPECT_TRUE(a.events->management_payloads().empty());
}

}  // namespace
}  // namespace com::velmora::client::ui::sync::test
