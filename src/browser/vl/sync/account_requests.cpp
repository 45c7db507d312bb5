// The account facade's requests that the account manager answers: the recovery and backup keys with the
// mapping of the manager's answers, and the requests handed on unchanged.
#include <utility>

#include "sync/controller_log.h"
#include "sync/sync_controller.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace interfaces = ::com::velmora::interfaces;
namespace mpb = ::com::velmora::myvelmora::proto;

}  // namespace

// `accepted` tells whether the password was the obstacle. A wrong password returns false with
// `accepted` false; another error returns false with `accepted` true. When the account is not
// connected the method returns before writing it, so the caller must initialise the variable.
bool Sync_Impl::request_new_recovery_key(const std::string& password, bool& accepted, PayloadPtr payload) {
  if (account_connection_state() != static_cast<int32_t>(Account_Status::connected)) return false;
  const Account_Error result =
      m_account_manager->request_new_backup_key(interfaces::Const_String_Ref(password), std::move(payload));
  if (result == Account_Error::no_error) {
    log_info("Successfully requested new backup key");
    accepted = true;
    return true;
  }
  log_error(std::string("Failed to request new recovery key: ") + account_error_text(result));
  accepted = result != Account_Error::invalid_password;
  return false;
}

// Makes the same manager call as request_new_recovery_key but answers with one code. A request
// that was taken yields unknown, so callers must not read that value as a failure. An account that
// is not connected and an unexpected error both give management_critical.
Sync_Impl::Management_Error Sync_Impl::request_new_backup_key(const std::string& password, PayloadPtr payload) {
  if (account_connection_state() != static_cast<int32_t>(Account_Status::connected))
    return Management_Error::management_critical;
  switch (m_account_manager->request_new_backup_key(interfaces::Const_String_Ref(password), std::move(payload))) {
    case Account_Error::no_error: return Management_Error::unknown;
    case Account_Error::invalid_password: return Management_Error::current_password_not_equal;
    default: return Management_Error::management_critical;
  }
}

// Unless the manager answers request_triggered, `done` runs before this method returns, on the
// caller's thread. Callers should therefore not hold a lock that `done` needs.
void Sync_Impl::use_backup_key(const std::string& backup_key, PayloadPtr payload,
                               std::function<void(Management_Error)> done) {
  if (account_connection_state() != static_cast<int32_t>(Account_Status::connected)) {
    if (done) done(Management_Error::management_critical);
    return;
  }
  const Account_Error result =
      m_account_manager->use_backup_key(interfaces::Const_String_Ref(backup_key), std::move(payload));
  // The request is still running, so there is no outcome to report: `done` is neither called nor
  // kept here.
  if (result == Account_Error::request_triggered) {
    log_info("Requesting use recovery key");
    return;
  }
  if (done)
    done(result == Account_Error::no_error ? Management_Error::item_fallback_success
                                           : Management_Error::item_fallback_failed);
}

// Without a manager the request is dropped silently and `done` is never called, so a caller must
// not depend on the callback to finish its own work.
void Sync_Impl::request_new_activation(
    const std::string& email,
    std::function<void(std::shared_ptr<mpb::management::user::UserManagementReturnCode>)> done) {
  if (m_account_manager) m_account_manager->request_new_activation(email, std::move(done));
}

// Takes no credentials: it refreshes the session the manager already has and does not start a new
// sign-in.
void Sync_Impl::login_session() {
  if (m_account_manager) m_account_manager->refresh_session();
}

void Sync_Impl::start_item_fallback(PayloadPtr payload) {
  if (m_account_manager) m_account_manager->start_item_fallback(std::move(payload));
}

// Without a manager the answer is invalid_email, so text is never reported as acceptable
// unchecked. check_password and check_user_name fall back to the same value, which there says
// nothing about an email.
Sync_Impl::Password_Strength Sync_Impl::check_email(const std::string& text) {
  return m_account_manager ? m_account_manager->check_email(interfaces::Const_String_Ref(text))
                           : Password_Strength::invalid_email;
}

Sync_Impl::Password_Strength Sync_Impl::check_password(const std::string& text) {
  return m_account_manager ? m_account_manager->check_password_strength(interfaces::Const_String_Ref(text))
                           : Password_Strength::invalid_email;
}

Sync_Impl::Password_Strength Sync_Impl::check_user_name(const std::string& text) {
  return m_account_manager ? m_account_manager->check_username(interfaces::Const_String_Ref(text))
                           : Password_Strength::invalid_email;
}

// An empty string stands for a missing manager here and in the other getters and token makers
// below; it cannot be told apart from an empty answer of the manager itself.
std::string Sync_Impl::get_account_session() {
  return m_account_manager ? m_account_manager->get_session_id() : std::string();
}

std::string Sync_Impl::get_account_password() {
  return m_account_manager ? m_account_manager->get_password() : std::string();
}

// Both strings go to the manager in the order given; verify_vlchat_verification_token takes them
// in the same order, after the token.
std::string Sync_Impl::create_vlchat_verification_token(const std::string& first, const std::string& second) {
  return m_account_manager ? m_account_manager->create_vlchat_verification_token(first, second) : std::string();
}

// False covers a rejected token as well as a missing manager. The parse functions for tokens
// behave the same way.
bool Sync_Impl::verify_vlchat_verification_token(const std::string& token, const std::string& first,
                                                 const std::string& second) {
  return m_account_manager && m_account_manager->verify_vlchat_verification_token(token, first, second);
}

bool Sync_Impl::parse_vlchat_verification_token(const std::string& token) {
  return m_account_manager && m_account_manager->parse_vlchat_verification_token(token);
}

std::string Sync_Impl::create_vlchat_myvlid_token(const std::string& text) {
  return m_account_manager ? m_account_manager->create_vlchat_myvlid_token(text) : std::string();
}

// Without a manager the pair is false and an empty string, so check the flag before using the
// text.
std::tuple<bool, std::string> Sync_Impl::verify_vlchat_myvlid_token(const std::string& token, const std::string& text) {
  return m_account_manager ? m_account_manager->verify_vlchat_myvlid_token(token, text)
                           : std::tuple<bool, std::string>(false, std::string());
}

bool Sync_Impl::parse_vlchat_myvlid_token(const std::string& token) {
  return m_account_manager && m_account_manager->parse_vlchat_myvlid_token(token);
}

// Unlike the other requests with a callback, this one answers even without a manager: `done` then
// gets an empty reply, never a null pointer, before the method returns. An empty list therefore
// does not prove that the account has no tokens.
void Sync_Impl::get_auth_token_list(
    std::function<void(const std::shared_ptr<mpb::login::AuthTokenListReply>&)> done) {
  if (m_account_manager) {
    m_account_manager->getAuthTokenList(std::move(done));
  } else if (done) {
    done(std::make_shared<mpb::login::AuthTokenListReply>());
  }
}

// Without a manager nothing happens and `done` is not called. The same holds for the two-factor,
// account data and token requests below, so their callers need another way to notice that no
// answer will come.
void Sync_Impl::generate_otp_setup_secret(
    const std::string& password,
    std::function<void(Return_Code, const std::string&, const std::string&, const std::string&)> done) {
  if (m_account_manager) m_account_manager->generate_otp_setup_secret(password, std::move(done));
}

// The password and the one-time code are not checked here, not even for being empty; the result
// reaches the caller through `done` alone.
void Sync_Impl::confirm_two_factor_auth_type_otp(const std::string& password, const std::string& otp,
                                                 Return_Done done) {
  if (m_account_manager) m_account_manager->confirm_two_factor_auth_type_otp(password, otp, std::move(done));
}

void Sync_Impl::remove_two_factor_auth_type(const std::string& password, mpb::user::AuthType type, Return_Done done) {
  if (m_account_manager) m_account_manager->remove_two_factor_auth_type(password, type, std::move(done));
}

void Sync_Impl::update_two_factor_auth_type(mpb::user::AuthType type, Return_Done done) {
  if (m_account_manager) m_account_manager->update_two_factor_auth_type(type, std::move(done));
}

void Sync_Impl::get_two_factor_auth_type(std::function<void(Return_Code, const std::vector<unsigned>&)> done) {
  if (m_account_manager) m_account_manager->get_two_factor_auth_type(std::move(done));
}

void Sync_Impl::get_account_data(const std::vector<mpb::user::UserAccountDataSelector>& selectors,
                                 std::function<void(Return_Code, const mpb::user::UserAccountData&)> done) {
  if (m_account_manager) m_account_manager->get_account_data(selectors, std::move(done));
}

// False also stands for a missing manager.
bool Sync_Impl::do_request_new_myvlid() { return m_account_manager && m_account_manager->request_new_myvlid(); }

void Sync_Impl::create_authentication_token(const std::string& secret, std::function<void(const std::string&)> done) {
  if (m_account_manager) m_account_manager->create_authentication_token(secret, std::move(done));
}

void Sync_Impl::request_auth_token(std::function<void(const std::string&)> done) {
  if (m_account_manager) m_account_manager->request_auth_token(std::move(done));
}

::com::velmora::server_provisioning::IServer_Provisioning_Service* Sync_Impl::server_provisioning_service() {
  // Null without a manager, so callers must check the pointer before using the service.
  return m_account_manager ? m_account_manager->get_server_provisioning_service() : nullptr;
}

}  // namespace com::velmora::client::ui::sync
