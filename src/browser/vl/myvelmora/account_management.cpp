// The account facade's sign-in and account management: each operation refuses what the controller refuses
// at once and otherwise hands a request context to the controller, answered by the account events.
#include <openssl/evp.h>

#include <algorithm>

#include "myvelmora/account.h"
#include "myvelmora/account_reports.h"
#include "shell/utilities.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::client::ui {
namespace {

using ::com::velmora::account::Account_Error;
using ::com::velmora::account::Management_Error;
using ::com::velmora::account::Password_Strength;

constexpr uint32_t code_of(Management_Error e) { return static_cast<uint32_t>(e); }

// A digest (SHA-256, hex) of the item's stored bytes, this installation's bookkeeping left out: the change as it
// stands, whose text holds no secret.
std::string change_id(sync::Item_Data item) {
  item.clear_agreed_copy();
  item.clear_replaced_copy();
  const std::string bytes = item.SerializeAsString();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return HexEncode(digest, length);
}

// A context whose management result goes to `answer`.
template <class F>
sync::PayloadPtr management_context(F&& answer) {
  return context_with<1>(std::function<void(Management_Error)>(std::forward<F>(answer)));
}

}  // namespace

void MyVelmora::Account::login(const std::string& email, const std::string& password, const std::string& otp_token,
                               Login_Done&& done) {
  auto answer = Answer_Once<uint32_t, const std::string&>::make(std::move(done), kLoginUnanswered, std::string());
  // The controller sends nothing for the account already connected: that is a completed login.
  if (!email.empty() && impl().get_account_email() == email &&
      m_account_status.load() == sync::Account_Status::connected) {
    (*answer)(1, std::string());
    return;
  }
  // The stored account (its sign-in under way, offline, or signed in) leaves with another account's sign-in, and
  // with it what it has not sent: that takes the sign-out's road first, and waits for the person's word.
  const std::string stored = impl().get_account_email();
  if (!stored.empty() && stored != email && !unsent_changes().empty()) {
    (*answer)(kLoginStoredChangesUnsent, std::string());
    return;
  }
  auto payload =
      context_with<0>(std::function<void(unsigned, const std::string&)>(
          [answer](unsigned code, const std::string& text) { (*answer)(code, text); }));
  const Account_Error result = impl().log_in(email, password, otp_token, payload);
  if (result != Account_Error::no_error) (*answer)(static_cast<uint32_t>(result), std::string());
}

void MyVelmora::Account::request_new_activation(const std::string& email, Code_Done&& done) {
  auto answer = Answer_Once<uint32_t>::make(std::move(done), kManagementUnanswered);
  impl().request_new_activation(
      email, [answer](std::shared_ptr<::com::velmora::myvelmora::proto::management::user::UserManagementReturnCode> r) {
        if (!r) return;  // no reply: the guard answers unknown
        logging::logMessage("request_new_activation: " + r->error(), logging::LogLevel_WARNING, "", 0);
        (*answer)(static_cast<uint32_t>(r->error_code()));
      });
}

void MyVelmora::Account::logout(Code_Done&& done) {
  auto answer = Answer_Once<uint32_t>::make(std::move(done), kChangesNotUploaded);
  if (unsent_changes().empty()) {
    sign_out_now();
    (*answer)(0);
    return;
  }
  // Signed out now, the account's items would go with what was changed here and never sent: a run sends it
  // first. Offline no run can; the page then says what would be lost.
  if (m_account_status.load() != sync::Account_Status::connected || !impl().sync_now()) {
    (*answer)(kChangesNotUploaded);
    return;
  }
  m_sign_out_wait.run([this, answer] { sign_out_once_uploaded(answer, kUploadTries); }, kUploadPollMs);
}

void MyVelmora::Account::sign_out_once_uploaded(std::shared_ptr<Answer_Once<uint32_t>> answer, int tries_left) {
  if (m_account_status.load() != sync::Account_Status::connected) {
    (*answer)(kChangesNotUploaded);
    return;
  }
  if (unsent_changes().empty()) {
    sign_out_now();
    (*answer)(0);
    return;
  }
  if (tries_left <= 1) {
    (*answer)(kChangesNotUploaded);
    return;
  }
  m_sign_out_wait.run([this, answer, tries_left] { sign_out_once_uploaded(answer, tries_left - 1); }, kUploadPollMs);
}

void MyVelmora::Account::logout_dropping_changes(const std::vector<std::string>& named, Code_Done&& done) {
  for (const PropertyMap& change : unsent_changes()) {
    std::string id;
    change.getString("id", id);
    if (std::find(named.begin(), named.end(), id) == named.end()) {
      done(kChangesNotUploaded);
      return;
    }
  }
  sign_out_now();
  done(0);
}

std::vector<PropertyMap> MyVelmora::Account::unsent_changes() {
  const sync::Own_Identities own = impl().own_identities();
  std::vector<PropertyMap> out;
  for (const sync::Item_Data& item : impl().unsent_changes()) {
    const auto type = static_cast<sync::Item_Type>(item.item_type());
    const bool deleted = item.manipulated() == sync::Item_Data::ITEM_DELETED;
    // Kept here by the sign-out as it stands, its change with it.
    if (type == sync::Item_Type::identity && !deleted &&
        std::find(own.in_account.begin(), own.in_account.end(), item.item_uuid()) != own.in_account.end())
      continue;
    std::string name;
    switch (item.item_content_case()) {
      case sync::Item_Data::kBookmark: name = item.bookmark().name(); break;
      case sync::Item_Data::kIdentity: name = item.identity().id_name(); break;
      case sync::Item_Data::kWhisperlist: name = item.whisperlist().name(); break;
      case sync::Item_Data::kHotkeyprofile: name = item.hotkeyprofile().name(); break;
      case sync::Item_Data::kItemFolder: name = item.item_folder().folder_name(); break;
      case sync::Item_Data::kContact: name = item.contact().custom_name(); break;
      default: break;
    }
    const int32_t change = item.manipulated() == sync::Item_Data::ITEM_ADDED ? 0 : deleted ? 2 : 1;
    out.push_back(PropertyMap{{"type", static_cast<int32_t>(type)}, {"name", name}, {"change", change},
                              {"id", change_id(item)}});
  }
  return out;
}

void MyVelmora::Account::sign_out_now() {
  // The disconnected status this brings keeps this installation's own identities here, and makes a local
  // identity when none is left (see on_account_status).
  {
    const sync::Own_Identities own = impl().own_identities();
    std::lock_guard lock(m_kept_identities_mutex);
    m_kept_identities.clear();
    for (sync::Identity& i : impl().list_identities()) {
      const bool mine = std::find(own.in_account.begin(), own.in_account.end(), i.uuid) != own.in_account.end();
      if (i.location == sync::Sync_Location::remote && mine) m_kept_identities.push_back(std::move(i));
    }
  }
  m_signing_out = true;
  // Also a stored account that is not connected (its sign-in under way, offline): what the person agreed to drop
  // goes now, not with the next sign-in.
  impl().log_out(sync::Sync_Impl::Log_Out::any_state);
}

void MyVelmora::Account::create_account(const std::string& email, const std::string& username,
                                        const std::string& password, Code_Done&& done) {
  auto answer = Answer_Once<uint32_t>::make(std::move(done), kManagementUnanswered);
  auto payload = management_context([answer](Management_Error e) { (*answer)(code_of(e)); });
  if (impl().create_account(email, password, username, payload) != Account_Error::no_error)
    (*answer)(code_of(Management_Error::invalid_input_data));
}

void MyVelmora::Account::validate_password(const std::string& password, Code_Done&& done) {
  done(static_cast<uint32_t>(impl().check_password(password)));
}

void MyVelmora::Account::change_username(const std::string& password, const std::string& username,
                                         Code_Done&& done) {
  if (!impl().verify_password(password)) {
    done(code_of(Management_Error::current_password_not_equal));
    return;
  }
  if (impl().check_user_name(username) != Password_Strength::no_error) {
    done(code_of(Management_Error::invalid_username));
    return;
  }
  const std::string old_name = impl().get_account_user_name();
  auto answer = Answer_Once<uint32_t>::make(std::move(done), kManagementUnanswered);
  // Run by this facade's management listener only, so `this` is alive.
  auto payload = management_context([this, answer, old_name](Management_Error e) {
    rename_identities(old_name);
    (*answer)(code_of(e));
  });
  if (!impl().change_username(username, payload)) (*answer)(code_of(Management_Error::management_critical));
}

void MyVelmora::Account::rename_identities(const std::string& old_name) {
  const std::string from = normalised_nickname(old_name);
  const std::string to = normalised_nickname(impl().get_account_user_name());
  if (from == to) return;
  impl().begin_batch();
  for (auto& identity : impl().list_identities()) {
    if (identity.nickname != from) continue;
    identity.nickname = to;
    impl().update_identity(identity);
  }
  impl().end_batch();
}

void MyVelmora::Account::change_password(const std::string& current, const std::string& new_password,
                                         Password_Done&& done) {
  if (!impl().verify_password(current)) {
    done(0, code_of(Management_Error::current_password_not_equal));
    return;
  }
  const Password_Strength strength = impl().check_password(new_password);
  const auto s = static_cast<uint32_t>(strength);
  if (strength == Password_Strength::too_short || strength == Password_Strength::too_long ||
      strength == Password_Strength::invalid_char) {
    done(s, code_of(Management_Error::unknown));
    return;
  }
  auto answer = Answer_Once<uint32_t, uint32_t>::make(std::move(done), s, kManagementUnanswered);
  auto payload = management_context([answer, s](Management_Error e) { (*answer)(s, code_of(e)); });
  if (!impl().change_password(current, new_password, payload))
    (*answer)(s, code_of(Management_Error::user_data_change_failed));
}

std::string MyVelmora::Account::get_username() { return impl().get_account_user_name(); }
std::string MyVelmora::Account::get_email() { return impl().get_account_email(); }
std::string MyVelmora::Account::get_myvl_id() {
  const std::string id = impl().get_myvl_id_bytes();
  return id.empty() ? id : ::com::velmora::sync::encryption::to_base64(id);
}
std::vector<std::string> MyVelmora::Account::get_permissions() { return impl().account_permissions(); }
std::string MyVelmora::Account::get_hashed_password() { return impl().get_account_password(); }
bool MyVelmora::Account::is_connected() { return impl().is_account_online(); }

void MyVelmora::Account::create_authentication_token(const std::string& secret,
                                                     std::function<void(const std::string&)>&& done) {
  // Without an account manager the controller drops the completion: the guard answers "".
  auto answer = Answer_Once<const std::string&>::make(std::move(done), std::string());
  impl().create_authentication_token(secret, [answer](const std::string& token) { (*answer)(token); });
}

void MyVelmora::Account::request_auth_token(const std::string& service_id,
                                            std::function<void(const std::string&)>&& done) {
  (void)service_id;
  auto answer = Answer_Once<const std::string&>::make(std::move(done), std::string());
  impl().request_auth_token([answer](const std::string& token) { (*answer)(token); });
}

std::string MyVelmora::Account::create_vlchat_myvlid_token(const std::string& text) {
  return impl().create_vlchat_myvlid_token(text);
}
std::tuple<bool, std::string> MyVelmora::Account::verify_vlchat_myvlid_token(const std::string& token,
                                                                             const std::string& text) {
  return impl().verify_vlchat_myvlid_token(token, text);
}
std::string MyVelmora::Account::create_vlchat_verification_token(const std::string& first, const std::string& second) {
  return impl().create_vlchat_verification_token(first, second);
}
bool MyVelmora::Account::verify_vlchat_verification_token(const std::string& token, const std::string& first,
                                                           const std::string& second) {
  return impl().verify_vlchat_verification_token(token, first, second);
}

}  // namespace com::velmora::client::ui
