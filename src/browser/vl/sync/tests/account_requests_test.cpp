// The recovery and backup key requests with the mapping of the account manager's answers, against the fake
// account service once signed in and without a connection; and the forwards that need no connection.
#include <algorithm>

#include "controller_fixture.h"

namespace com::velmora::client::ui::sync::test {
namespace {

using ::com::velmora::account::Management_Error;
using ::com::velmora::account::Password_Strength;

PayloadPtr payload() { return std::make_shared<::com::velmora::common::Payload>(); }

const std::string kBackupMade = "backup:" + std::to_string(int(Management_Error::user_data_change_success));

class AccountRequests : public Controller_Fixture {};

TEST_F(AccountRequests, ConnectedTheKeyRequestsMapTheManagersAnswers) {
  start_service();
  auto a = start();
  sign_in(a);
  Sync_Impl& sync = *a.sync;
  EXPECT_FALSE(sync.get_account_session().empty());
  EXPECT_FALSE(sync.get_account_password().empty());
  EXPECT_NE(sync.get_account_password(), kPassword) << "the login key, not the typed password";

  // A wrong password is refused and says so; a connection-free refusal would leave `accepted` true.
  bool accepted = true;
  EXPECT_FALSE(sync.request_new_recovery_key("wrong password", accepted, payload()));
  EXPECT_FALSE(accepted);
  EXPECT_EQ(lines(1), std::vector<std::string>{"Failed to request new recovery key: invalid_password"});
  EXPECT_EQ(sync.request_new_backup_key("wrong password", payload()), Management_Error::current_password_not_equal);

  accepted = false;
  EXPECT_TRUE(sync.request_new_recovery_key(kPassword, accepted, payload()));
  EXPECT_TRUE(accepted);
  // Once the service holds the new key the session is confirmed again.
  ASSERT_TRUE(a.events->wait_for(kBackupMade)) << a.events->trace();
  ASSERT_TRUE(a.events->wait_for(kConnected, 2)) << a.events->trace();
  const auto infos = lines(4);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Successfully requested new backup key"), infos.end());
  EXPECT_EQ(sync.request_new_backup_key(kPassword, payload()), Management_Error::unknown);
  ASSERT_TRUE(a.events->wait_for(kBackupMade, 2)) << a.events->trace();
  ASSERT_TRUE(a.events->wait_for(kConnected, 3)) << a.events->trace();

  // An empty key is refused at once. The backup key the service holds is fetched first, so its answer comes
  // later, as an event, and `done` is not called.
  const std::string key = a.events->backup_key();
  ASSERT_FALSE(key.empty());
  std::vector<Management_Error> told;
  sync.use_backup_key("", payload(), [&](Management_Error e) { told.push_back(e); });
  EXPECT_EQ(told, std::vector<Management_Error>{Management_Error::item_fallback_failed});
  sync.use_backup_key(key, payload(), [&](Management_Error e) { told.push_back(e); });
  const std::string opened = "management:" + std::to_string(int(Management_Error::item_fallback_success));
  ASSERT_TRUE(a.events->wait_for(opened)) << a.events->trace();
  EXPECT_EQ(told.size(), 1u);
  const auto later = lines(4);
  EXPECT_NE(std::find(later.begin(), later.end(), "Requesting use recovery key"), later.end());
  // Neither password nor backup key is logged.
  for (const auto& entry : sink.snapshot()) {
    for (const std::string& secret : {kPassword, std::string("wrong password"), key})
      EXPECT_EQ(entry.message.find(secret), std::string::npos) << entry.message;
  }
}

TEST_F(AccountRequests, WithoutAConnectionTheKeyRequestsAreRefusedSilently) {
  auto a = start();
  Sync_Impl& sync = *a.sync;
  bool accepted = true;
  EXPECT_FALSE(sync.request_new_recovery_key(kPassword, accepted, payload()));
  EXPECT_TRUE(accepted) << "untouched";
  EXPECT_EQ(sync.request_new_backup_key(kPassword, payload()), Management_Error::management_critical);
  std::vector<Management_Error> told;
  sync.use_backup_key("key", payload(), [&](Management_Error e) { told.push_back(e); });
  EXPECT_EQ(told, std::vector<Management_Error>{Management_Error::management_critical});
  EXPECT_TRUE(lines(1).empty());
  EXPECT_TRUE(lines(4).empty());
  EXPECT_TRUE(sync.get_account_session().empty());
  EXPECT_FALSE(sync.do_request_new_myvlid());

  // The manager's text checks.
  EXPECT_EQ(sync.check_email("joe@example.test"), Password_Strength::no_error);
  EXPECT_EQ(sync.check_email("no address"), Password_Strength::invalid_email);
  EXPECT_EQ(sync.check_user_name(std::string(100, 'n')), Password_Strength::no_error);
  EXPECT_EQ(sync.check_user_name(std::string(101, 'n')), Password_Strength::too_long);
  EXPECT_EQ(sync.check_password("short"), Password_Strength::too_short);
  EXPECT_NE(sync.server_provisioning_service(), nullptr);
}

TEST_F(AccountRequests, WithoutAnAccountManagerTheTokenListIsEmptyAtOnce) {
  auto a = start();
  Sync_Impl& sync = *a.sync;
  sync.shutdown();
  int calls = 0;
  sync.get_auth_token_list([&](const std::shared_ptr<::com::velmora::myvelmora::proto::login::AuthTokenListReply>& list) {
    ++calls;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ByteSizeLong(), 0u);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sync.server_provisioning_service(), nullptr);
  EXPECT_EQ(std::get<0>(sync.verify_vlchat_myvlid_token("token", "text")), false);
}

}  // namespace
}  // namespace com::velmora::client::ui::sync::test
