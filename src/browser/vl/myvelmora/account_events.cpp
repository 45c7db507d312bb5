// The account facade's listeners: the account manager's login, status, management and backup-key results,
// client-update requests, password requests, uses of the authentication token and whether the identity verified.
#include <algorithm>
#include <variant>

#include "api/server_domain.h"
#include "binding/vl_binding_browser.h"
#include "myvelmora/account.h"
#include "myvelmora/account_reports.h"
#include "myvelmora/account_setup.h"
#include "myvelmora/identity_publisher.h"
#include "myvelmora/sync_facade.h"
#include "myvelmora/vlchat_facade.h"
#include "resources/avatar_cache.h"
#include "shell/app_log.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::client::ui {
namespace {

using ::com::velmora::account::Client_Update_Request;
using ::com::velmora::account::Error_Common;
using ::com::velmora::account::Management_Error;

void debug_line(const char* text) {
  if (auto log = AppLogger()) log->debug(text);
}

}  // namespace

std::vector<uint64_t> identity_connections(MyVelmora* myvl) {
  std::vector<uint64_t> ids;
  VLBindingBrowser* binding = myvl != nullptr ? myvl->binding() : nullptr;
  if (binding == nullptr) return ids;
  for (const auto& [id, shares] : binding->accountIdentitySharing())
    if (shares) ids.push_back(id);
  return ids;
}

void account_report_failed(const char* what) {
  if (auto log = AppLogger()) log->error(what);
}

uint32_t login_result_code(Error_Common result) {
  switch (result) {
    case Error_Common::session_ok:
    case Error_Common::login_ok: return 1;
    case Error_Common::login_offline: return 2;
    case Error_Common::login_failed: return 3;
    case Error_Common::email_pending: return 4;
    case Error_Common::login_2fa_required: return 6;
    case Error_Common::login_2fa_invalid: return 7;
    case Error_Common::login_2fa_device_id_missing: return 8;
    case Error_Common::login_2fa_secret_missing: return 9;
    case Error_Common::login_otp_renewal_invalid: return 10;
    case Error_Common::login_connection_error_blocked:
    case Error_Common::session_connection_error_blocked: return 11;
    default: return MyVelmora::Account::kLoginUnanswered;
  }
}

MyVelmora::Account::Account(sync::Sync* sync, MyVelmora_UI_Callbacks* ui_callbacks,
                            MyVelmora_Internal_Callbacks* internal_callbacks, MyVelmora* myvl)
    : SyncEventOwner(&sync->impl().event_handler()), m_sync(sync), m_ui_callbacks(ui_callbacks),
      m_internal_callbacks(internal_callbacks), m_myvl(myvl), m_avatar_cache(Avatar_Cache::Create()) {
  using sync::EventType;
  // A kept session may have resumed before the facade listens.
  m_account_status.store(static_cast<sync::Account_Status>(impl().account_connection_state()));
  listen<EventType::account_error>([this](Error_Common e, sync::PayloadPtr p) { on_login_result(e, std::move(p)); });
  listen<EventType::account_status>([this](sync::Account_Status s) { on_account_status(s); });
  listen<EventType::management_result>(
      [this](Management_Error e, sync::PayloadPtr p) { on_management_result(e, std::move(p)); });
  listen<EventType::backup_key_result>([this](Management_Error e, const std::string& key, sync::PayloadPtr p) {
    on_backup_key(e, key, std::move(p));
  });
  listen<EventType::client_update_request>([this](Client_Update_Request r) {
    if (r == Client_Update_Request::update_requested) debug_line("Sync request to update the client");
    if (r == Client_Update_Request::update_required) debug_line("Sync requires to update the client");
    m_ui_callbacks->on_client_update_request(r);
  });
  // Until there is a place to ask the user, a missing encryption password leaves sync off until the next
  // sign-in.
  listen<EventType::password_requested>(
      [] { debug_line("user password requested -> todo implement when we have a notification center"); });
  listen<EventType::contact_avatar_result>(
      [this](Management_Error, const std::string& answer, sync::PayloadPtr p) { on_contact_avatars(answer, std::move(p)); });
  listen<EventType::file_upload_result>([](bool ok, const std::string& text, sync::PayloadPtr p) {
    const std::string error = p ? p->get_data("error_msg") : std::string();
    report_to<5>(p, "failed to call file transfer upload callback", ok, text, error);
  });
  listen<EventType::file_download_result>([](bool ok, std::string&& data, sync::PayloadPtr p) {
    const std::string error = p ? p->get_data("error_msg") : std::string();
    report_to<6>(p, "failed to call file transfer download callback", ok, std::move(data), error);
  });
  listen<EventType::auth_token_used>([this](const std::string&) {
    VLBindingBrowser* binding = m_myvl != nullptr ? m_myvl->binding() : nullptr;
    if (binding != nullptr && !binding->noBrowsers()) binding->broadcastEvent("auth_token_used");
  });
  // The page shows under the signed-in account that its identity could not be verified, until one verifies.
  listen<EventType::identity_verified>([this](bool verified) {
    VLBindingBrowser* binding = m_myvl != nullptr ? m_myvl->binding() : nullptr;
    if (binding != nullptr && !binding->noBrowsers())
      binding->broadcastEvent(verified ? "identity_verified" : "identity_not_verified");
  });
}

// The listeners use the members: they leave before any member goes. What the pending calls and the parked
// login hold is answered with its failure value as they go.
MyVelmora::Account::~Account() { stop_listening(); }

void MyVelmora::Account::report_status(sync::Account_Status status) {
  m_ui_callbacks->on_account_status(status);
  if (m_internal_callbacks != nullptr && m_internal_callbacks->on_account_status)
    m_internal_callbacks->on_account_status(m_account_status.load());
}

void MyVelmora::Account::on_login_result(Error_Common result, sync::PayloadPtr payload) {
  static constexpr char kFailed[] = "failed to call login callback";
  if (result != Error_Common::session_ok && result != Error_Common::login_ok) {
    report_to<0>(payload, kFailed, login_result_code(result), std::string());
    return;
  }
  const auto status = m_account_status.load();
  if (status == sync::Account_Status::update_key) {
    m_pending_login_payload = std::move(payload);
    return;
  }
  // A success before the connection is reported is dropped; its completion hears the failure value.
  if (status != sync::Account_Status::connected) return;
  impl().store_account_data();
  impl().save();
  // The identities and the default hotkey profile join the account's once a run brought them
  // (MyVelmora::Sync::join_local_items).
  impl().move_local_items_to_remote(sync::Sync_Impl::Join::later);
  if (auto* publisher = m_myvl != nullptr ? m_myvl->identity_publisher() : nullptr) {
    // Voice servers prove the whole identity record, not the id alone.
    const std::string id = impl().get_myvl_id();
    if (!id.empty()) publisher->publish_identity(id, identity_connections(m_myvl));
  }
  auto pending = std::move(m_pending_calls);
  m_pending_calls.clear();
  for (auto& call : pending) call();
  pending.clear();
  std::string key;
  {
    std::unique_lock lock(m_backup_key_mutex);
    key = std::move(m_pending_backup_key);
    m_pending_backup_key.clear();
  }
  if (!payload) payload = std::move(m_pending_login_payload);
  m_pending_login_payload.reset();
  report_to<0>(payload, kFailed, 1u, key);
  report_status(m_account_status.load());
}

void MyVelmora::Account::on_account_status(sync::Account_Status status) {
  using sync::Account_Status;
  // Signed out: the account's identities left with it, this installation's own among them once they joined the
  // account. Those stay here; a person left with none gets one to connect with, made here as on a first start,
  // before the page reads the lists below.
  if (status == Account_Status::disconnected && m_signing_out.exchange(false)) {
    keep_own_identities();
    if (impl().list_identities().empty() && m_myvl != nullptr && m_myvl->account_setup() != nullptr) {
      std::string nickname = VLBindingBrowserServer::kDefaultNickname;
      m_myvl->account_setup()->setup_offline_account(nickname, [](uint32_t code) {
        if (code != 0) account_report_failed("No local identity was made after the sign-out");
      });
      // It stays out of an account that has identities of its own at the next sign-in, unless the person used it.
      for (const sync::Identity& i : impl().list_identities()) {
        if (!i.is_default) continue;
        const sync::Sign_Out_Identity made{i.uuid, sync::identity_digest(i), false};
        if (!impl().change_own_identities([&](sync::Own_Identities& own) { own.made_at_sign_out = made; }))
          account_report_failed("The identity made at the sign-out was not recorded");
      }
    }
  }
  if (status == Account_Status::disconnected || status == Account_Status::connected ||
      status == Account_Status::pseudo_connected) {
    if (auto* facade = m_myvl != nullptr ? m_myvl->sync() : nullptr) {
      facade->get_identities([this](uint32_t code, const std::vector<PropertyMap>& identities) {
        m_ui_callbacks->on_identities_changed(code == 0 ? identities : std::vector<PropertyMap>());
      });
      facade->get_bookmarks([this](uint32_t code, const PropertyMap& bookmarks) {
        m_ui_callbacks->on_bookmarks_changed(code == 0 ? bookmarks : PropertyMap());
      });
    }
    m_ui_callbacks->on_hotkey_profiles_changed();
    m_ui_callbacks->on_contacts_changed();
    // The internal function still hears the status from before this event.
    report_status(status);
    if (status == Account_Status::disconnected && m_myvl != nullptr) {
      m_myvl->reload_hotkey_profiles();
      // Signed out: the servers stop showing the account's identity, badges and avatar.
      if (auto* publisher = m_myvl->identity_publisher()) publisher->withdraw_identity(identity_connections(m_myvl), 3);
    }
  }
  m_previous_account_status = m_account_status.load();
  m_account_status.store(status);
  logging::logMessage("sync_event, account status change: " + std::to_string(static_cast<uint32_t>(status)),
                      logging::LogLevel_WARNING, "", 0);
  report_status(status);
}

// Local copies of this installation's identities as the account held them at the sign-out, the account's
// default among them staying the default (else the first); one already here is not copied again.
void MyVelmora::Account::keep_own_identities() {
  std::vector<sync::Identity> kept;
  {
    std::lock_guard lock(m_kept_identities_mutex);
    kept.swap(m_kept_identities);
  }
  const std::vector<sync::Identity> here = impl().list_identities();
  std::erase_if(kept, [&](const sync::Identity& k) {
    return std::any_of(here.begin(), here.end(), [&](const sync::Identity& h) {
      return sync::same_identity_key(h.identity, k.identity);
    });
  });
  if (kept.empty()) return;
  const bool has_default = std::any_of(here.begin(), here.end(), [](const sync::Identity& h) { return h.is_default; });
  const bool kept_default = std::any_of(kept.begin(), kept.end(), [](const sync::Identity& k) { return k.is_default; });
  for (sync::Identity& k : kept) {
    k.uuid = impl().new_uuid();
    k.location = sync::Sync_Location::local;
    k.sync_version_uuid.clear();
    k.parent_id.clear();
  }
  // One chain, in the account's order: each names the one after it.
  for (size_t i = 0; i < kept.size(); ++i) kept[i].sort_order = i + 1 < kept.size() ? kept[i + 1].uuid : std::string();
  for (size_t i = 0; i < kept.size(); ++i) {
    sync::Identity& k = kept[i];
    k.is_default = !has_default && (kept_default ? k.is_default : i == 0);
    const auto added = k.is_default ? impl().add_identity_with_default(k) : impl().add_identity_item(k);
    if (!added) account_report_failed("An identity of this installation was not kept after the sign-out");
  }
  impl().save();
}

void MyVelmora::Account::on_management_result(Management_Error result, sync::PayloadPtr payload) {
  if (!payload) return;
  // The account's items were reset: what the chat library exported to the cloud went with them.
  if (result == Management_Error::item_fallback_success) {
    if (auto* chat = m_myvl != nullptr ? m_myvl->vlchat() : nullptr) chat->reset_session_exported_flag();
  }
  report_to<1>(payload, "failed to call management callback", result);
}

void MyVelmora::Account::on_backup_key(Management_Error result, const std::string& key, sync::PayloadPtr payload) {
  static constexpr char kFailed[] = "failed to call request new backup key callback";
  if (key.empty()) return;
  if (!payload) {
    std::unique_lock lock(m_backup_key_mutex);
    m_pending_backup_key = key;
    return;
  }
  if (impl().is_account_online()) {
    report_to<2>(payload, kFailed, result, key);
    return;
  }
  m_pending_calls.push_back([payload = std::move(payload), result, key] { report_to<2>(payload, kFailed, result, key); });
}

}  // namespace com::velmora::client::ui
