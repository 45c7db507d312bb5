// After a login: every local bookmark, folder, identity, hotkey profile, whisper list and add-on moves into
// the account's remote store under a new id, and the references between the items of one group (parent
// folder, sort neighbour) are rewritten to the new ids, as is the identity a bookmark connects with.
#include <type_traits>
#include <unordered_map>

#include "sync/controller_log.h"
#include "sync/sync_controller.h"

namespace com::velmora::client::ui::sync {
namespace {

using Id_Map = std::unordered_map<std::string, std::string>;

const std::string& naming_text(const Addon& item) { return item.addon_uuid; }
template <class T>
const std::string& naming_text(const T& item) {
  return item.name;
}

template <class T>
bool movable(const T&) {
  return true;
}
bool movable(const HotKeyProfile& profile) { return !profile.hotkeys.empty(); }

// One type of a group: its fetched list, its update and the word its log lines name it by.
template <class T>
struct Group_Type {
  std::vector<T> items;
  bool (Sync_Impl::*update)(T&);
  const char* word;
};

}  // namespace

bool Sync_Impl::move_local_items_to_remote() {
  if (!using_synchronization() || synchronization_user_mode() != 0) return false;
  bool success = true;
  // The move runs inside a listener on the account manager's thread, with the registry's lock held there;
  // a caller elsewhere takes it here. Either way the closing raise walks under that one hold.
  Raise_Scope hold(*this);
  const bool batch = m_sync_client_lib != nullptr;
  if (batch) begin_batch();

  auto move = [&](auto& type, Id_Map& ids) {
    for (auto& item : type.items) {
      if (item.location == Sync_Location::local && movable(item)) {
        const std::string old_id = item.uuid;
        item.location = Sync_Location::remote;
        if ((this->*type.update)(item)) {
          ids.emplace(old_id, item.uuid);
        } else {
          log_warning(std::string("Failed to move ") + type.word + " from local to remote storage: " +
                      naming_text(item));
          success = false;
        }
      }
      if constexpr (std::is_same_v<std::decay_t<decltype(item)>, HotKeyProfile>) {
        if (item.hotkeys.empty()) remove_item(item.uuid);
      }
    }
  };
  // `identities`: the identities' new ids, for the bookmarks' identity.
  auto fix = [&](auto& type, const Id_Map& ids, const Id_Map* identities = nullptr) {
    for (auto& item : type.items) {
      bool changed = false;
      if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Bookmark>) {
        if (auto found = identities->find(item.identity); !item.identity.empty() && found != identities->end()) {
          item.identity = found->second;
          changed = true;
        }
      }
      if (!item.sort_order.empty()) {
        if (auto found = ids.find(item.sort_order); found != ids.end()) {
          item.sort_order = found->second;
          changed = true;
        }
      }
      if (!item.parent_id.empty()) {
        if (auto found = ids.find(item.parent_id); found != ids.end()) {
          item.parent_id = found->second;
          changed = true;
        }
      }
      if (changed && !(this->*type.update)(item)) {
        log_warning(std::string("Failed to update ") + type.word + " after fixing sort order or parent: " +
                    naming_text(item));
        success = false;
      }
    }
  };
  auto single = [&](auto type) {
    Id_Map ids;
    move(type, ids);
    fix(type, ids);
    return ids;
  };

  // The identities go first: a bookmark that named a moved identity names its new id, else it would connect
  // with the default identity and show that server another one.
  const Id_Map identities = single(Group_Type<Identity>{list_identities(), &Sync_Impl::update_identity, "identity"});
  {
    // Folders and bookmarks form one group: the bookmarks are fetched once the folders moved.
    Id_Map ids;
    Group_Type<Folder> folders{list_folders(), &Sync_Impl::update_folder, "folder"};
    move(folders, ids);
    Group_Type<Bookmark> bookmarks{list_bookmarks(), &Sync_Impl::update_bookmark, "bookmark"};
    move(bookmarks, ids);
    fix(folders, ids);
    fix(bookmarks, ids, &identities);
  }
  single(Group_Type<HotKeyProfile>{list_hotkey_profiles(), &Sync_Impl::update_hotkey_profile, "hotkeyprofile"});
  single(Group_Type<WhisperList>{list_whisper_lists(), &Sync_Impl::update_whisper_list, "whisperlist"});
  single(Group_Type<Addon>{list_addons(), &Sync_Impl::update_addon, "addon"});

  if (batch) end_batch();
  raise<EventType::local_items_moved>();
  return success;
}

}  // namespace com::velmora::client::ui::sync
