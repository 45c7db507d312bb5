/*
 * Owns the account features and governs how long they live. The features are built on bare
 * pointers or references to the sync controller and the callback tables, so each path that
 * replaces or destroys those releases the features first. The order of use is init, then the
 * features through their accessors, then shutdown, then destruction. Two internal callbacks lead
 * back from the account side to the badges and the binding, and the hosted-server operations pass
 * straight on to a service looked up at each call.
 */
#include "myvelmora/myvelmora.h"

#include "binding/vl_binding_browser.h"
#include "myvelmora/account.h"
#include "myvelmora/badges_facade.h"
#include "myvelmora/identity_publisher.h"
#include "myvelmora/integrations.h"
#include "myvelmora/sync_facade.h"
#include "myvelmora/vlchat_facade.h"

namespace com::velmora::client::ui {

// The binding is not owned and has to outlive this object. Everything else stays null until init.
MyVelmora::MyVelmora(VLBindingBrowser* binding) : m_binding(binding) {}

// Members go in the reverse of their order: the controller last.
MyVelmora::~MyVelmora() {
  release_facades();
  m_internal_callbacks.reset();
  m_ui_callbacks.reset();
  m_sync.reset();
}

void MyVelmora::release_facades() {
  // Undoes init from the last member to the first. The identity publisher reads the badges through
  // a lambda, so it has to end before them. Resetting an empty pointer does nothing, which lets
  // init, shutdown and the destructor all call this.
  m_voice_servers.reset();
  m_identity_publisher.reset();
  m_vlchat.reset();
  m_badges.reset();
  m_integration.reset();
  m_account.reset();
  m_sync_facade.reset();
  m_account_setup.reset();
}

void MyVelmora::init_myvl_internal_callbacks() {
  // Made once and kept over later init calls.
  if (m_internal_callbacks) return;
  m_internal_callbacks = std::make_unique<MyVelmora_Internal_Callbacks>();
  // A connected account fetches its signed badges again; every other state is ignored.
  m_internal_callbacks->on_account_status = [this](const sync::Account_Status& status) {
    // The badges are looked up when the report arrives, because the callback table outlives them.
    if (status != sync::Account_Status::connected || !m_badges) return;
    m_badges->request_badge_update();
  };
  m_internal_callbacks->reset_chat_session_export = [this] {
    if (m_binding != nullptr) m_binding->resetSessionCloudExportedFlag();
  };
}

void MyVelmora::init(std::unique_ptr<sync::Sync> sync, std::unique_ptr<MyVelmora_UI_Callbacks> ui_callbacks,
                     const std::string& badges_url) {
  // Comes first because the account below is given the table's address.
  init_myvl_internal_callbacks();
  // The members that use the controller and the table go before these are replaced.
  release_facades();
  m_sync = std::move(sync);
  m_ui_callbacks = std::move(ui_callbacks);
  // Both arguments of init must be non-null, as they are dereferenced from here on.
  m_account_setup = std::make_unique<AccountSetup>(*m_sync, *m_ui_callbacks);
  m_sync_facade = std::make_unique<Sync>(m_sync.get(), m_ui_callbacks.get(), this);
  m_account = std::make_unique<Account>(m_sync.get(), m_ui_callbacks.get(), m_internal_callbacks.get(), this);
  m_integration = std::make_unique<Integration>(m_sync.get(), m_ui_callbacks.get());
  m_badges = std::make_unique<Badges>(m_sync.get(), m_ui_callbacks.get(), badges_url);
  m_vlchat = std::make_unique<VLChat>(*m_sync, *this);
  // The two lambdas run when the publisher asks, so it gets the badges and sharing choices of that
  // moment; with no badges or no binding it gets an empty result.
  m_identity_publisher = std::make_unique<Identity_Publisher>(
      *m_sync, [this] { return m_badges ? m_badges->get_signed_active_badges() : std::string(); },
      [this] { return m_binding != nullptr ? m_binding->accountIdentitySharing() : std::unordered_map<uint64_t, bool>(); });
  m_voice_servers = std::make_unique<VoiceServers>(*m_sync);
}

void MyVelmora::shutdown() {
  // Without init there is nothing to store. Storing and saving come first, while the account
  // manager still exists.
  if (!m_sync) return;
  (*m_sync)->store_account_data();
  (*m_sync)->save();
  // The facades' timers and service threads reach the account manager through the controller, which reads
  // it unlocked: they end before the controller's shutdown destroys it.
  release_facades();
  (*m_sync)->shutdown();
}

void MyVelmora::reload_hotkey_profiles() {
  if (m_binding != nullptr) m_binding->ReloadHotkeys();
}

// ---- voice servers ----

server_provisioning::IServer_Provisioning_Service* MyVelmora::VoiceServers::service() {
  // Asked for anew by each operation and not cached, so a null answer is noticed every time.
  return m_sync->server_provisioning_service();
}

bool MyVelmora::VoiceServers::spawn_voice_server(const std::string& name, uint16_t max_clients,
                                                 const std::string& location,
                                                 server_provisioning::Server_Callback callback) {
  auto* s = service();
  // The callback is moved only once a service is known to exist. Without one it is never called,
  // so the caller has to act on the false result.
  return s != nullptr && s->spawn_voice_server(name, max_clients, location, std::move(callback));
}

bool MyVelmora::VoiceServers::delete_spawned_voice_server(const std::string& server_uuid,
                                                          server_provisioning::Delete_Callback callback) {
  auto* s = service();
  return s != nullptr && s->delete_spawned_voice_server(server_uuid, std::move(callback));
}

bool MyVelmora::VoiceServers::list_spawned_voice_servers(server_provisioning::Server_List_Callback callback) {
  auto* s = service();
  return s != nullptr && s->list_spawned_voice_servers(std::move(callback));
}

bool MyVelmora::VoiceServers::start_voice_server(const std::string& server_uuid,
                                                 server_provisioning::Server_Callback callback) {
  auto* s = service();
  return s != nullptr && s->start_voice_server(server_uuid, std::move(callback));
}

bool MyVelmora::VoiceServers::stop_voice_server(const std::string& server_uuid,
                                                server_provisioning::Server_Callback callback) {
  auto* s = service();
  return s != nullptr && s->stop_voice_server(server_uuid, std::move(callback));
}

// The status itself arrives through the callback; the return value speaks only of the request.
bool MyVelmora::VoiceServers::get_voice_server_status(const std::string& server_uuid,
                                                      server_provisioning::Server_Callback callback) {
  auto* s = service();
  return s != nullptr && s->get_voice_server_status(server_uuid, std::move(callback));
}

}  // namespace com::velmora::client::ui
