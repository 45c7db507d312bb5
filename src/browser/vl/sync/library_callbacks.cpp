/*
 * Turns reports from the account manager and the sync library into typed events on the
 * controller's registry. Each callback first calls note_manager_thread, and state the controller
 * keeps is updated before the matching event is raised, so listeners find it current. Account
 * reports map one to one onto events, with the payload moved along. Sync reports hold a
 * Raise_Scope across their work, and item batches are first collected into flags and lists, then
 * raised once the whole batch has been read.
 */
#include "sync/library_callbacks.h"

#include <string>
#include <utility>

#include "sync/collision_handler.h"
#include "sync/sync_controller.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace account = ::com::velmora::account;
namespace lib = ::com::velmora::sync;
namespace interfaces = ::com::velmora::interfaces;

}  // namespace

// ---- account manager ----

void AccountManagerFuncPtr::on_error_Ptr(account::Error_Common error, Payload_Ptr payload) {
  m_controller.note_manager_thread();
  m_controller.raise<EventType::account_error>(error, std::move(payload));
}

void AccountManagerFuncPtr::on_status_Ptr(account::Account_Status status) {
  m_controller.note_manager_thread();
  // Must precede the raise: any status but connected clears the flag behind account_items_in(),
  // and connecting records the default identity of that moment. A listener run first would still
  // see the previous sign-in's state.
  m_controller.note_account_status(status);
  m_controller.raise<EventType::account_status>(status);
}

void AccountManagerFuncPtr::on_management_Ptr(account::Management_Error result, Payload_Ptr payload) {
  m_controller.note_manager_thread();
  m_controller.raise<EventType::management_result>(result, std::move(payload));
}

void AccountManagerFuncPtr::on_backup_Ptr(account::Management_Error result,
                                          const interfaces::IConst_String& backup_key, Payload_Ptr payload) {
  m_controller.note_manager_thread();
  // Copied by pointer and length, so the key needs no terminating zero and listeners get an
  // ordinary string.
  const std::string key(backup_key.data(), backup_key.size());
  m_controller.raise<EventType::backup_key_result>(result, key, std::move(payload));
}

void AccountManagerFuncPtr::on_client_update_Ptr(account::Client_Update_Request request) {
  m_controller.note_manager_thread();
  m_controller.raise<EventType::client_update_request>(request);
}

void AccountManagerFuncPtr::on_request_password_Ptr() {
  m_controller.note_manager_thread();
  m_controller.raise<EventType::password_requested>();
}

void AccountManagerFuncPtr::on_contact_avatar_Ptr(account::Management_Error result, const std::string& avatars,
                                                  Payload_Ptr payload) {
  m_controller.note_manager_thread();
  m_controller.raise<EventType::contact_avatar_result>(result, avatars, std::move(payload));
}

void AccountManagerFuncPtr::on_file_upload_Ptr(bool success, const std::string& file_id, Payload_Ptr payload) {
  m_controller.note_manager_thread();
  m_controller.raise<EventType::file_upload_result>(success, file_id, std::move(payload));
}

void AccountManagerFuncPtr::on_file_download_Ptr(bool success, std::string&& data, Payload_Ptr payload) {
  m_controller.note_manager_thread();
  // A named rvalue reference is an lvalue, so without this move the whole downloaded file would be
  // copied.
  m_controller.raise<EventType::file_download_result>(success, std::move(data), std::move(payload));
}

void AccountManagerFuncPtr::on_auth_token_used_Ptr(const std::string& information) {
  m_controller.note_manager_thread();
  m_controller.raise<EventType::auth_token_used>(information);
}

void AccountManagerFuncPtr::on_identity_verified_Ptr(bool verified) {
  m_controller.note_manager_thread();
  m_controller.raise<EventType::identity_verified>(verified);
}

// ---- sync client library ----

void SyncClientLibFuncPtr::on_sync_error_Ptr(Sync_Error_Type error) {
  m_controller->note_manager_thread();
  m_controller->note_sync_result(error);
  SyncEventHandler::Raise_Scope hold(m_registry);
  m_registry.raise<EventType::sync_error>(error);
}

void SyncClientLibFuncPtr::on_sync_status_Ptr(Sync_Status status) {
  m_controller->note_manager_thread();
  SyncEventHandler::Raise_Scope hold(m_registry);
  // Kept as a plain int32_t because the atomic is shared by pointer with the controller; a reader
  // has to cast it back to Sync_Status.
  m_status->store(static_cast<int32_t>(status));
  m_registry.raise<EventType::sync_status>(status);
}

void SyncClientLibFuncPtr::on_item_events_Ptr(const lib::IItem_Event_List& events) {
  m_controller->note_manager_thread();
  SyncEventHandler::Raise_Scope hold(m_registry);
  bool addons = false, identities = false, bookmarks = false, hotkeys = false, config = false, whisper = false,
       contacts = false;
  Items_Over_Limit over_limit;
  std::vector<std::pair<std::string, std::string>> replaced_edits;
  // One UUID object serves the whole batch: get_uuid overwrites it for each event, so the id is
  // taken out as a string before the next one.
  std::unique_ptr<lib::UUID> uuid(m_controller->cloud_factory().create_uuid());
  for (const lib::IItem_Event* event : events) {
    lib::Item_Event_Kind kind;
    event->get_kind(kind);
    if (kind == lib::Item_Event_Kind::max_size_reached) {
      // Preset so that a type the event does not fill in falls to the default case below.
      Item_Type type = Item_Type::unknown;
      event->get_item_type(type);
      event->get_uuid(*uuid);
      const std::string id = uuid->to_string();
      std::string name;
      switch (type) {
        case Item_Type::bookmark: name = m_controller->get_bookmark(id).name; break;
        case Item_Type::identity: name = m_controller->get_identity(id).name; break;
        case Item_Type::whisper_list: name = m_controller->get_whisper_list(id).name; break;
        case Item_Type::hotkey_profile: name = m_controller->get_hotkey_profile(id).name; break;
        case Item_Type::item_folder: name = m_controller->get_folder(id).name; break;
        // These two are reported with an empty name; the id alone tells the listener which item it
        // is.
        case Item_Type::add_on:
        case Item_Type::config: break;
        // Continues the event loop, not the switch: an item of another type gets no entry, and a
        // batch with only such items raises no items_over_limit.
        default: continue;
      }
      over_limit[type].emplace_back(std::move(name), id);
      continue;
    }
    if (kind != lib::Item_Event_Kind::added && kind != lib::Item_Event_Kind::updated &&
        kind != lib::Item_Event_Kind::deleted)
      return;
    std::string stored;
    interfaces::String_Ref out(stored);
    event->get_item_data(out);
    Item_Data data;
    const bool parsed = data.ParseFromString(stored);
    // A deleted item has nothing left to collide with. Dropping its entry here, ahead of the check
    // that closes the batch, lets the deletion of the last waiting item raise collisions_cleared.
    if (kind == lib::Item_Event_Kind::deleted && parsed) m_collisions->remove_by_uuid(data.item_uuid());
    if (kind == lib::Item_Event_Kind::updated && parsed && data.has_replaced_copy()) {
      // The earlier copy is taken out before the field is cleared, and the message is serialized
      // after that, so the second string of the pair is the item as it now stands, without the old
      // copy nested in it.
      std::string replaced = data.replaced_copy();
      data.clear_replaced_copy();
      replaced_edits.emplace_back(std::move(replaced), data.SerializeAsString());
    }
    switch (data.item_content_case()) {
      case Item_Data::kBookmark: bookmarks = true; break;
      case Item_Data::kIdentity: identities = true; break;
      case Item_Data::kWhisperlist: whisper = true; break;
      case Item_Data::kHotkeyprofile: hotkeys = true; break;
      case Item_Data::kAddOn: addons = true; break;
      case Item_Data::kConfig: config = true; break;
      case Item_Data::kItemFolder:
        // Bookmark folders count as bookmarks; a folder of another kind sets no flag.
        if (data.item_folder().folder_type() == ::com::velmora::myvelmora::proto::synchronization::BOOKMARK)
          bookmarks = true;
        break;
      case Item_Data::kContact: contacts = true; break;
      default: break;
    }
  }
  if (!over_limit.empty()) m_registry.raise<EventType::items_over_limit>(over_limit);
  if (addons) m_registry.raise<EventType::addons_changed>();
  if (identities) m_registry.raise<EventType::identities_changed>();
  // Three changed bookmarks and one changed bookmark folder in a batch still raise this once.
  if (bookmarks) m_registry.raise<EventType::bookmarks_changed>();
  if (hotkeys) m_registry.raise<EventType::hotkey_profiles_changed>();
  if (config) m_registry.raise<EventType::config_changed>();
  if (whisper) m_registry.raise<EventType::whisper_lists_changed>();
  if (contacts) m_registry.raise<EventType::contacts_changed>();
  // Unlike the flags, this is raised once per replaced edit, in batch order and after the changed
  // events.
  for (const auto& [replaced, now] : replaced_edits) m_registry.raise<EventType::edit_replaced>(replaced, now);
  // Raised after every batch that finds no collision waiting, even if none waited before, so
  // listeners must accept repeats.
  if (m_collisions->empty()) m_registry.raise<EventType::collisions_cleared>();
}

void SyncClientLibFuncPtr::on_collision_event_Ptr(const lib::IConst_Collision& collision) {
  m_controller->note_manager_thread();
  SyncEventHandler::Raise_Scope hold(m_registry);
  // The handler decides what becomes of the collision and the lambda only translates its verdict;
  // it captures this, so this object has to exist until the handler has answered.
  m_collisions->handle(collision, [this](Collision_Handler::Collision_Parse_Result result) {
    switch (result) {
      case Collision_Handler::Collision_Parse_Result::entry_added:
        m_registry.raise<EventType::collision_pending>();
        break;
      case Collision_Handler::Collision_Parse_Result::ignored:
      case Collision_Handler::Collision_Parse_Result::solved_automatically:
        m_registry.raise<EventType::collisions_cleared>();
        break;
    }
  });
}

}  // namespace com::velmora::client::ui::sync
