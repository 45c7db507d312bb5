// The two callback objects through which the account manager and the sync client library report back. Each
// report becomes events of the controller's registry; the library's side also keeps the controller's copy of
// the sync state, feeds collisions to the collision handler and condenses a batch of item changes into one
// "changed" event per kind. Every callback runs on the account manager's I/O thread. A listener that throws
// is logged by the registry and the callback goes on: nothing propagates into the libraries.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "sync/sync_events.h"
#include "sync/sync_items.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager.h"
#include "velmcloud_sync_client_lib/src/lib/isync_client_lib.h"

namespace com::velmora::client::ui::sync {

class Collision_Handler;
class Sync_Impl;

class AccountManagerFuncPtr final : public ::com::velmora::account::IAccount_Manager_Func_Ptr {
 public:
  using Payload_Ptr = ::com::velmora::account::Payload_Ptr;

  // `controller` is the registry the events go to; it outlives this object.
  explicit AccountManagerFuncPtr(Sync_Impl& controller) : m_controller(controller) {}

  void on_error_Ptr(::com::velmora::account::Error_Common error, Payload_Ptr payload) override;
  void on_status_Ptr(::com::velmora::account::Account_Status status) override;
  void on_management_Ptr(::com::velmora::account::Management_Error result, Payload_Ptr payload) override;
  void on_backup_Ptr(::com::velmora::account::Management_Error result,
                     const ::com::velmora::interfaces::IConst_String& backup_key, Payload_Ptr payload) override;
  void on_client_update_Ptr(::com::velmora::account::Client_Update_Request request) override;
  void on_request_password_Ptr() override;
  void on_contact_avatar_Ptr(::com::velmora::account::Management_Error result, const std::string& avatars,
                             Payload_Ptr payload) override;
  void on_file_upload_Ptr(bool success, const std::string& file_id, Payload_Ptr payload) override;
  void on_file_download_Ptr(bool success, std::string&& data, Payload_Ptr payload) override;
  void on_auth_token_used_Ptr(const std::string& information) override;
  void on_identity_verified_Ptr(bool verified) override;

 private:
  Sync_Impl& m_controller;
};

class SyncClientLibFuncPtr final : public ::com::velmora::sync::ISync_Client_Lib_Func_Ptr {
 public:
  // `registry` and `controller` (the same object in the program) outlive this object; `status` is the
  // controller's copy of the last reported sync state.
  SyncClientLibFuncPtr(SyncEventHandler& registry, std::shared_ptr<Collision_Handler> collisions,
                       Sync_Impl* controller, std::atomic<int32_t>* status)
      : m_registry(registry), m_collisions(std::move(collisions)), m_controller(controller), m_status(status) {}

  void on_sync_error_Ptr(Sync_Error_Type error) override;
  // The state is stored before any sync_status listener runs.
  void on_sync_status_Ptr(Sync_Status status) override;
  // Raises items_over_limit (when any item reached its size), then one event per changed kind in the order
  // add-ons, identities, bookmarks, hotkey profiles, config, whisper lists, contacts, and last
  // collisions_cleared when no collision waits. An event of an unknown kind ends the batch, raising nothing.
  void on_item_events_Ptr(const ::com::velmora::sync::IItem_Event_List& events) override;
  // collision_pending for a stored entry, collisions_cleared for one ignored or solved at once.
  void on_collision_event_Ptr(const ::com::velmora::sync::IConst_Collision& collision) override;

 private:
  SyncEventHandler& m_registry;
  std::shared_ptr<Collision_Handler> m_collisions;
  Sync_Impl* m_controller;
  std::atomic<int32_t>* m_status;
};

}  // namespace com::velmora::client::ui::sync
