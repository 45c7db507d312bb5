// The root of the account side in the browser process. The binding makes one, hands it the sync controller
// and the UI callback table, and reaches every account feature through it: the default-item set-up, the sync
// facade, the account, integrations, badges, the chat identifiers, the identity data shown on voice servers
// and the account's hosted voice servers. `init` builds them in that order; destruction releases them in the
// reverse order, the sync controller last.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "binding/myvelmora_ui_callbacks.h"
#include "myvelmora/account_setup.h"
#include "sync/sync_controller.h"
#include "velmcloud_sync_lib/src/lib/server_provisioning_service.h"

namespace com::velmora::client::ui {

class VLBindingBrowser;

// The account side's own report of the account manager's connection state.
struct MyVelmora_Internal_Callbacks {
  std::function<void(const sync::Account_Status&)> on_account_status;
  // The chat library forgets that its session went to the account cloud (the chat domain's reset).
  std::function<void()> reset_chat_session_export;
};

class MyVelmora {
 public:
  class Sync;
  class Account;
  class Integration;
  class Badges;
  class VLChat;
  class Identity_Publisher;
  class VoiceServers;

  // `binding` may be null (tests): the hotkey reload then does nothing.
  explicit MyVelmora(VLBindingBrowser* binding);
  ~MyVelmora();
  MyVelmora(const MyVelmora&) = delete;
  MyVelmora& operator=(const MyVelmora&) = delete;

  // Takes both and builds the members in their order. `badges_url` is the badge-list address override.
  void init(std::unique_ptr<sync::Sync> sync, std::unique_ptr<MyVelmora_UI_Callbacks> ui_callbacks,
            const std::string& badges_url);
  void init_myvl_internal_callbacks();
  // Stores the account data, saves the items, ends the facades and shuts the controller down; before
  // destruction (the accessors below answer null afterwards).
  void shutdown();

  VLBindingBrowser* binding() const { return m_binding; }
  sync::Sync* sync_controller() { return m_sync.get(); }
  MyVelmora_UI_Callbacks* ui_callbacks() { return m_ui_callbacks.get(); }
  MyVelmora_Internal_Callbacks* internal_callbacks() { return m_internal_callbacks.get(); }
  AccountSetup* account_setup() { return m_account_setup.get(); }
  Sync* sync() { return m_sync_facade.get(); }
  Account* account() { return m_account.get(); }
  Integration* integration() { return m_integration.get(); }
  Badges* badges() { return m_badges.get(); }
  VLChat* vlchat() { return m_vlchat.get(); }
  Identity_Publisher* identity_publisher() { return m_identity_publisher.get(); }
  VoiceServers* voice_servers() { return m_voice_servers.get(); }
  // The hotkey domain binds the default profile's hotkeys again (nothing without a binding).
  void reload_hotkey_profiles();

 private:
  // The members that use the controller, in the reverse of their order.
  void release_facades();

  VLBindingBrowser* m_binding;                                     // 1
  std::unique_ptr<sync::Sync> m_sync;                              // 2
  std::unique_ptr<MyVelmora_UI_Callbacks> m_ui_callbacks;          // 3
  std::unique_ptr<MyVelmora_Internal_Callbacks> m_internal_callbacks;  // 4
  std::unique_ptr<AccountSetup> m_account_setup;                   // 5
  std::unique_ptr<Sync> m_sync_facade;                             // 6
  std::unique_ptr<Account> m_account;                              // 7
  std::unique_ptr<Integration> m_integration;                      // 8
  std::unique_ptr<Badges> m_badges;                                // 9
  std::unique_ptr<VLChat> m_vlchat;                                // 10
  std::unique_ptr<Identity_Publisher> m_identity_publisher;        // 11
  std::unique_ptr<VoiceServers> m_voice_servers;                   // 12
};

// The account's hosted voice servers: each operation forwards to the account manager's provisioning
// service with its arguments and callback unchanged and answers whether the request was sent; without a
// service it answers false and drops the callback.
class MyVelmora::VoiceServers {
 public:
  explicit VoiceServers(sync::Sync& sync) : m_sync(sync) {}

  bool spawn_voice_server(const std::string& name, uint16_t max_clients, const std::string& location,
                          server_provisioning::Server_Callback callback);
  bool delete_spawned_voice_server(const std::string& server_uuid, server_provisioning::Delete_Callback callback);
  bool list_spawned_voice_servers(server_provisioning::Server_List_Callback callback);
  bool start_voice_server(const std::string& server_uuid, server_provisioning::Server_Callback callback);
  bool stop_voice_server(const std::string& server_uuid, server_provisioning::Server_Callback callback);
  bool get_voice_server_status(const std::string& server_uuid, server_provisioning::Server_Callback callback);

 private:
  server_provisioning::IServer_Provisioning_Service* service();
  sync::Sync& m_sync;
};

}  // namespace com::velmora::client::ui
