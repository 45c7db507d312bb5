// The synchronised items of the interface side: plain values of one small class family. Each class derives
// from `Item` (where the item lives, its identifier and version, its place in the folder tree and its sort
// key) and names its kind through `type()`. Equality ignores the synchronisation bookkeeping
// (`sync_version_uuid`, `timestamp`), so a record and its copy after a later sync compare equal. A look-up
// that finds nothing answers a copy of the class's empty item (`empty_item<T>()`), and callers recognise a
// miss by comparing with it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "shell/variant_type.h"
#include "sync/vlchat_sync.h"
#include "velmcloud_sync_client_lib/src/lib/sync_enums.h"

namespace com::velmora::client::ui::sync {

// The library's enumerations, under the names this side uses.
using ::com::velmora::sync::Collision_Options;
using ::com::velmora::sync::Item_Error;
using ::com::velmora::sync::Item_Type;
using ::com::velmora::sync::Sync_Error_Type;
using ::com::velmora::sync::Sync_Location;
using ::com::velmora::sync::Sync_Status;

class Item {
 public:
  virtual ~Item() = default;
  virtual Item_Type type() const = 0;

  bool is_remote() const { return location == Sync_Location::remote; }

  Sync_Location location = Sync_Location::local;
  std::string uuid;               // empty for an item never stored: the storing side assigns one
  std::string sync_version_uuid;  // the version of a remote item; empty for local items
  std::string parent_id;          // the containing folder's uuid; empty at the top level
  std::string sort_order;         // opaque key among the items of one parent
  uint64_t timestamp = 0;         // kept by storage, carried unchanged

 protected:
  Item() = default;
  Item(const Item&) = default;
  Item(Item&&) noexcept = default;
  Item& operator=(const Item&) = default;
  Item& operator=(Item&&) noexcept = default;

  // Location, uuid, parent and sort order; never the version or the time stamp.
  bool same_item(const Item& o) const {
    return location == o.location && uuid == o.uuid && parent_id == o.parent_id && sort_order == o.sort_order;
  }
};

// A saved server connection.
class Bookmark final : public Item {
 public:
  Item_Type type() const override { return Item_Type::bookmark; }

  std::string name;
  std::string address;
  uint32_t port = 9987;
  std::string nickname;
  std::string phonetic_nickname;
  std::string identity;
  std::string server_password;
  std::string default_channel;
  std::string default_channel_password;
  uint64_t default_channel_id = 0;
  std::string capture_profile;
  std::string playback_profile;
  std::string hotkey_profile;
  bool autoconnect = false;
  std::string server_uid;
  std::string sound_pack;
  bool show_serverquery_clients = false;
  int32_t subscription_mode = 0;  // 0 undefined, 1 all, 2 current
  bool send_myvlid = true;
  bool announce_to_chat = false;
  std::string resolved_server_nickname;
  bool connect_muted = false;
  std::set<uint64_t> subscribed_channel_ids;
  std::map<uint64_t, std::string> channel_passwords;

  // Every field but announce_to_chat, resolved_server_nickname and connect_muted (what the last connection
  // learnt or chose, not what the user saved).
  bool operator==(const Bookmark& o) const {
    return same_item(o) && name == o.name && address == o.address && port == o.port && nickname == o.nickname &&
           phonetic_nickname == o.phonetic_nickname && identity == o.identity &&
           server_password == o.server_password && default_channel == o.default_channel &&
           default_channel_password == o.default_channel_password && default_channel_id == o.default_channel_id &&
           capture_profile == o.capture_profile && playback_profile == o.playback_profile &&
           hotkey_profile == o.hotkey_profile && autoconnect == o.autoconnect && server_uid == o.server_uid &&
           sound_pack == o.sound_pack && show_serverquery_clients == o.show_serverquery_clients &&
           subscription_mode == o.subscription_mode && send_myvlid == o.send_myvlid &&
           subscribed_channel_ids == o.subscribed_channel_ids && channel_passwords == o.channel_passwords;
  }
};

// A folder of the bookmark tree.
class Folder final : public Item {
 public:
  static constexpr int32_t bookmark_folder = 1;  // the only kind of folder; 0 only in the empty folder

  Item_Type type() const override { return Item_Type::item_folder; }

  std::string name;
  int32_t folder_type = 0;

  bool operator==(const Folder& o) const { return same_item(o) && name == o.name && folder_type == o.folder_type; }
};

class Identity final : public Item {
 public:
  Item_Type type() const override { return Item_Type::identity; }

  std::string identity;  // the exported text form, which yields the unique id and security level
  std::string name;
  std::string nickname;
  std::string phonetic_nickname;
  bool is_default = false;

  bool operator==(const Identity& o) const {
    return same_item(o) && identity == o.identity && name == o.name && nickname == o.nickname &&
           phonetic_nickname == o.phonetic_nickname && is_default == o.is_default;
  }
};

// Whether two identity texts hold one key: the same identity, whatever security level each reached.
bool same_identity_key(const std::string& a, const std::string& b);
// The counter of an identity text, 0 when it has none. Of two texts of one key the later raise's is the larger:
// a raise searches upward from the counter it starts at.
uint64_t identity_counter(const std::string& text);

// One target of a whisper list.
struct WhisperEntry {
  int32_t type = 0;  // 0 invalid, 1 a client, 2 a channel
  std::string name;
  std::string uuid;  // the target's unique id
  bool operator==(const WhisperEntry&) const = default;
};

// A saved voice target. Its entries belong to it alone: it moves, never copies.
class WhisperList final : public Item {
 public:
  WhisperList() = default;
  WhisperList(WhisperList&&) noexcept = default;
  WhisperList& operator=(WhisperList&&) noexcept = default;
  WhisperList(const WhisperList&) = delete;
  WhisperList& operator=(const WhisperList&) = delete;

  Item_Type type() const override { return Item_Type::whisper_list; }

  std::string list_uuid;  // the list's own id, distinct from the item's uuid
  std::string name;
  int32_t list_type = 0;  // 0 invalid, 1 list, 2 predefined
  int32_t group_type = 0;
  int32_t group_target_mode = 0;
  uint64_t target_group_id = 0;
  std::string target_group_name;
  std::string target_server_uuid;
  std::string target_server_name;
  std::vector<WhisperEntry> entries;  // in stored order

  bool operator==(const WhisperList& o) const {
    return same_item(o) && list_uuid == o.list_uuid && name == o.name && list_type == o.list_type &&
           group_type == o.group_type && group_target_mode == o.group_target_mode &&
           target_group_id == o.target_group_id && target_group_name == o.target_group_name &&
           target_server_uuid == o.target_server_uuid && target_server_name == o.target_server_name &&
           entries == o.entries;
  }
};

// One binding of a hotkey profile. The input manager reads os, event_mode, keys and action_auto, and hands
// the rest back to its listeners unchanged.
struct HotKey {
  int32_t os = 0;  // where it was recorded: 0 Windows, 1 macOS, 2 Linux
  int32_t event_type = 0;
  std::string event_uuid;
  std::string event_mode;         // "Up" fires on release, anything else on press
  std::vector<std::string> keys;  // key descriptions: device, colon, key
  uint32_t action_type = 0;
  std::string action_uuid;
  bool action_discard = false;
  bool action_active_tab = false;
  std::string action_mode;
  std::string action_flag;
  std::string action_description;
  std::string action_plugin;
  std::string action_away_message;
  std::string action_soundpack;
  std::string action_plugincommand;
  std::string action_plugindescription;
  std::string action_deviceuid;
  std::string action_devicename;
  std::string action_target;
  bool action_auto = false;  // exempt from the exact-match rules
  std::string action_profiles;
  std::string extra_text;  // the hotkey interface's own; neither stored nor compared

  // All fields but action_auto, action_profiles and extra_text.
  bool operator==(const HotKey& o) const {
    return os == o.os && event_type == o.event_type && event_uuid == o.event_uuid && event_mode == o.event_mode &&
           keys == o.keys && action_type == o.action_type && action_uuid == o.action_uuid &&
           action_discard == o.action_discard && action_active_tab == o.action_active_tab &&
           action_mode == o.action_mode && action_flag == o.action_flag &&
           action_description == o.action_description && action_plugin == o.action_plugin &&
           action_away_message == o.action_away_message && action_soundpack == o.action_soundpack &&
           action_plugincommand == o.action_plugincommand && action_plugindescription == o.action_plugindescription &&
           action_deviceuid == o.action_deviceuid && action_devicename == o.action_devicename &&
           action_target == o.action_target;
  }
};

class HotKeyProfile final : public Item {
 public:
  Item_Type type() const override { return Item_Type::hotkey_profile; }

  std::string profile_uuid;  // the profile's own id, distinct from the item's uuid
  std::string name;
  std::vector<HotKey> hotkeys;  // in stored order
  bool is_default = false;      // the profile whose hotkeys are bound

  bool operator==(const HotKeyProfile& o) const {
    return same_item(o) && profile_uuid == o.profile_uuid && name == o.name && hotkeys == o.hotkeys &&
           is_default == o.is_default;
  }
};

// One chat server known to the account (the homebase record of the chat side); the port is text.
using ChatServerEntry = VLCHAT_DE_Data;

// The account-wide settings; one per store.
class Config final : public Item {
 public:
  Item_Type type() const override { return Item_Type::config; }

  int32_t default_subscribe_mode = 1;  // what new bookmarks take, in the bookmark's subscription values
  std::vector<std::string> user_badges;
  bool show_user_badges = true;
  std::vector<ChatServerEntry> chat_servers;

  bool operator==(const Config& o) const {
    return same_item(o) && default_subscribe_mode == o.default_subscribe_mode && user_badges == o.user_badges &&
           show_user_badges == o.show_user_badges && chat_servers == o.chat_servers;
  }
};

// An add-on switched on or off for the account.
class Addon final : public Item {
 public:
  Item_Type type() const override { return Item_Type::add_on; }

  std::string addon_uuid;  // the add-on's id, distinct from the item's uuid
  bool enabled = false;

  bool operator==(const Addon& o) const {
    return same_item(o) && addon_uuid == o.addon_uuid && enabled == o.enabled;
  }
};

class Contact final : public Item {
 public:
  Item_Type type() const override { return Item_Type::contacts; }

  std::string chat_room_id;
  std::string chat_member_id;
  std::string custom_name;
  std::string custom_category;
  std::string myvlid;  // the contact's account id
  bool is_direct_chat = false;
  bool is_favourite = false;
  int32_t notification_preference = 0;  // 0 always, 1 everyone and self, 2 self, 3 never

  bool operator==(const Contact& o) const {
    return same_item(o) && chat_room_id == o.chat_room_id && chat_member_id == o.chat_member_id &&
           custom_name == o.custom_name && custom_category == o.custom_category && myvlid == o.myvlid &&
           is_direct_chat == o.is_direct_chat && is_favourite == o.is_favourite &&
           notification_preference == o.notification_preference;
  }
};

// The class's empty item: one default-made instance for the whole run.
template <class T>
const T& empty_item() {
  static const T instance;
  return instance;
}

// At most one item of any class, carried by value where the class is chosen at run time. The alternative
// indexes are fixed: Bookmark 0, Folder 1, Identity 2, Addon 3, Config 4, HotKeyProfile 5, WhisperList 6,
// Contact 7.
class AnyItem {
 public:
  AnyItem() = default;

  // An item of the class already held is assigned in place; one of another class replaces the held item.
  template <class T>
  T& emplace(T item) {
    if (T* held = std::get_if<T>(&m_item)) return *held = std::move(item);
    return m_item.template emplace<T>(std::move(item));
  }
  void reset() { m_item.template emplace<std::monostate>(); }

  bool has_value() const { return m_item.index() != 0; }
  // The alternative's index, or nothing when empty.
  std::optional<size_t> index() const {
    return has_value() ? std::optional<size_t>(m_item.index() - 1) : std::nullopt;
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&m_item);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&m_item);
  }
  // The held item through its base; null when empty.
  const Item* item() const {
    return std::visit(
        [](const auto& held) -> const Item* {
          if constexpr (std::is_base_of_v<Item, std::decay_t<decltype(held)>>)
            return &held;
          else
            return nullptr;
        },
        m_item);
  }

 private:
  // Index 0 is "nothing held"; the classes follow in their fixed order.
  std::variant<std::monostate, Bookmark, Folder, Identity, Addon, Config, HotKeyProfile, WhisperList, Contact> m_item;
};

// Readers of a property map of the interface bridge: each writes `out` and answers true when the key holds
// a value of a usable kind. A missing key or another kind answers false and leaves `out` as it was. The two
// integer readers take an integer of any width (converted to the requested width) and a floating-point
// value truncated toward zero (within 64 bits).
bool read_uint(const PropertyMap& map, const std::string& key, uint32_t& out);
bool read_int(const PropertyMap& map, const std::string& key, int32_t& out);
bool read_map(const PropertyMap& map, const std::string& key, PropertyMap& out);

}  // namespace com::velmora::client::ui::sync
