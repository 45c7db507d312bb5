// The account requests of the account facade: the password length rule, the short cut for a login into the
// account already connected, the sign-out that clears the local account state, and the mapping of the
// account manager's answers.
#include "sync/collision_handler.h"
#include "sync/controller_log.h"
#include "sync/sync_controller.h"
#include "velmcloud_common/myvelmora_common.pb.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace interfaces = ::com::velmora::interfaces;

}  // namespace

// The length is checked before the manager, so a short password is reported as invalid_password
// even while there is no manager. Length is counted in bytes: in UTF-8 an umlaut counts as two, so
// the word "characters" in the log is exact for ASCII only.
Account_Error Sync_Impl::create_account(const std::string& email, const std::string& password,
                                        const std::string& user_name, PayloadPtr payload) {
  if (password.size() < kMinPasswordBytes) {
    log_warning("Password too short, needs at least " + std::to_string(kMinPasswordBytes) + " characters");
    return Account_Error::invalid_password;
  }
  if (!m_account_manager) return Account_Error::not_initialized;
  const Account_Error result =
      m_account_manager->create_account(interfaces::Const_String_Ref(email), interfaces::Const_String_Ref(password),
                                        interfaces::Const_String_Ref(user_name), std::move(payload));
  if (result != Account_Error::no_error) log_error(std::string("Error creating account: ") + account_error_text(result));
  return result;
}

// The short cut needs the same email and the state connected; pseudo_connected does not qualify
// and goes through a full sign-out and setup. When it applies, the password, `extra` and the
// payload are not handed to the manager.
Account_Error Sync_Impl::log_in(const std::string& email, const std::string& password, const std::string& extra,
                                PayloadPtr payload) {
  if (m_sync_client_lib == nullptr || !m_account_manager) return Account_Error::not_initialized;
  if (get_account_email() == email && account_connection_state() == static_cast<int32_t>(Account_Status::connected))
    return Account_Error::no_error;
  // Must run before setup_account: log_out removes the stored account data and the collisions,
  // which would otherwise hit what the new sign-in brings. If the setup request then fails, the
  // earlier session is not restored.
  log_out();
  const Account_Error result =
      m_account_manager->setup_account(interfaces::Const_String_Ref(email), interfaces::Const_String_Ref(password),
                                       interfaces::Const_String_Ref(extra), std::move(payload));
  if (result != Account_Error::no_error)
    log_error(std::string("Error requesting account setup: ") + account_error_text(result));
  else
    note_sign_in();
  return result;
}

// Unlike log_in, this neither compares the account with the current one nor signs out first; an
// existing session is left for the manager to deal with.
Account_Error Sync_Impl::setup_sync_account_using_auth_token(const std::string& package, const std::string& secret,
                                                             PayloadPtr payload) {
  if (m_sync_client_lib == nullptr || !m_account_manager) return Account_Error::not_initialized;
  const Account_Error result =
      m_account_manager->setup_sync_account_using_authentication_token(package, secret, std::move(payload));
  if (result != Account_Error::no_error)
    log_error(std::string("Error requesting account setup: ") + account_error_text(result));
  else
    note_sign_in();
  return result;
}

// The local identities join the account's after this sign-in's first run, also when the program is ended
// before it: a kept session's later start then joins them. Only a sign-in does: a run of a session that goes on
// leaves the local identities (a default a collision kept here) where they are.
void Sync_Impl::note_sign_in() {
  // A failure to store the flag is only logged; the sign-in request that led here still counts as
  // successful.
  if (!change_own_identities([](Own_Identities& own) { own.join_pending = true; }))
    log_error("Failed to store that this sign-in's identities are to join the account's");
}

// Log_Out::connected acts only on a connected or pseudo-connected account. The other mode also
// acts in the states in between, such as connecting, and on a disconnected account that still has
// stored data. Disconnected with nothing stored returns early, so no event is raised and nothing
// is saved.
void Sync_Impl::log_out(Log_Out which) {
  if (m_sync_client_lib == nullptr || !m_account_manager) return;
  const auto state = static_cast<Account_Status>(account_connection_state());
  const bool connected = state == Account_Status::connected || state == Account_Status::pseudo_connected;
  if (!connected && (which == Log_Out::connected || (state == Account_Status::disconnected && !has_stored_account_data())))
    return;
  // The manager ends the session before its stored data is removed. The local save data is written
  // last, once the collisions and the copied flag have been reset.
  m_account_manager->logout();
  m_storage->remove_account_data();
  raise<EventType::collisions_cleared>();
  m_collision_handler->clear();
  m_config_copied.exchange(false);
  store_local_save_data();
}

// True means that the manager took the request, not that the password has changed. False covers
// three cases the caller cannot tell apart: not connected, too short, or refused by the manager;
// the first of them is not logged. A pseudo-connected account is not enough.
bool Sync_Impl::change_password(const std::string& current, const std::string& next, PayloadPtr payload) {
  if (account_connection_state() != static_cast<int32_t>(Account_Status::connected)) return false;
  if (next.size() < kMinPasswordBytes) {
    log_warning("New password too short, needs at least " + std::to_string(kMinPasswordBytes) + " characters");
    return false;
  }
  const Account_Error result = m_account_manager->change_password(
      interfaces::Const_String_Ref(current), interfaces::Const_String_Ref(next), std::move(payload));
  if (result != Account_Error::no_error) {
    log_error(std::string("Failed to change account password: ") + account_error_text(result));
    return false;
  }
  log_info("Requesting password change");
  return true;
}

// The name is not checked here, so even an empty one reaches the manager. As with the password,
// true only says that the request was taken.
bool Sync_Impl::change_username(const std::string& name, PayloadPtr payload) {
  if (account_connection_state() != static_cast<int32_t>(Account_Status::connected)) return false;
  const Account_Error result = m_account_manager->change_username(interfaces::Const_String_Ref(name), std::move(payload));
  if (result != Account_Error::no_error) {
    log_error(std::string("Failed to change account username: ") + account_error_text(result));
    return false;
  }
  log_info("Requesting global nickname change");
  return true;
}

std::string Sync_Impl::get_myvl_id() {
  if (!m_account_manager) return {};
  std::string id;
  // The wrapper refers to `id`, so the manager's answer lands in that string; it must stay alive
  // until the call is over.
  interfaces::String_Ref out(id);
  const Account_Error result = m_account_manager->get_myvlid_data(out);
  if (result == Account_Error::no_error) return id;
  // A manager that is not initialized gives an empty id without a log line; other errors are
  // logged.
  if (result != Account_Error::not_initialized)
    log_error(std::string("Error getting myvelmora id: ") + account_error_text(result));
  return {};
}

// Decodes the text of get_myvl_id from base64, parses it as an identity record and returns the id
// field inside. Empty means there was no id or the record did not parse; this method logs only the
// second case.
std::string Sync_Impl::get_myvl_id_bytes() {
  const std::string text = get_myvl_id();
  if (text.empty()) return {};
  ::com::velmora::myvelmora::proto::MyVelmoraIdData record;
  if (!record.ParseFromString(::com::velmora::sync::encryption::from_base64(text))) {
    log_error("Error getting myvelmora id: the identity record does not parse");
    return {};
  }
  return record.my_velmora_id();
}

std::string Sync_Impl::get_account_email() {
  if (!m_account_manager) return {};
  std::string email;
  interfaces::String_Ref out(email);
  // An error of any kind becomes an empty string without a log line, and whatever the manager may
  // have written before it is dropped.
  return m_account_manager->get_email(out) == Account_Error::no_error ? email : std::string();
}

std::string Sync_Impl::get_account_user_name() {
  if (!m_account_manager) return {};
  std::string name;
  interfaces::String_Ref out(name);
  return m_account_manager->get_user_name(out) == Account_Error::no_error ? name : std::string();
}

bool Sync_Impl::is_account_connecting() {
  return account_connection_state() == static_cast<int32_t>(Account_Status::connecting);
}

// Counts pseudo_connected as online, in line with log_out. The requests that change the password
// or the user name are stricter and demand connected.
bool Sync_Impl::is_account_online() {
  const auto state = static_cast<Account_Status>(account_connection_state());
  return state == Account_Status::connected || state == Account_Status::pseudo_connected;
}

bool Sync_Impl::has_complete_account_data() {
  return m_account_manager && m_account_manager->is_account_data_complete();
}

// False means either a wrong password or no manager, so it does not prove that the password is
// wrong.
bool Sync_Impl::verify_password(const std::string& password) {
  return m_account_manager && m_account_manager->check_current_password(interfaces::Const_String_Ref(password));
}

}  // namespace com::velmora::client::ui::sync
