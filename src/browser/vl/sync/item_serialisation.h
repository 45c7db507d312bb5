// Items to and from their stored form: one serialized `Item_Data` envelope (identity, version, place in the
// tree) with one body per item class. This is the only form in which items cross to the sync library, the
// item store and the collision handling. A writer works on a given message: an add starts from a fresh
// envelope (`write_item_envelope`), an update from the stored message, so fields this side does not model
// survive an update.
#pragma once

#include <functional>
#include <string>

#include "sync/sync_items.h"
#include "velmcloud_common/Sync_Serializing.pb.h"

namespace com::velmora::client::ui::sync {

using Item_Data = ::com::velmora::sync::proto::Item_Data;

// The stored form of one item is never longer than the service's reply that can carry it, and its messages nest
// a few levels deep; a text past either (a damaged store, or bytes a peer of the account stored) does not parse.
inline constexpr size_t kMaxItemTextBytes = 16 * 1024 * 1024;
inline constexpr int kMaxItemNesting = 16;

// `text` parsed into `data` within those bounds; false, leaving `data` unspecified, when it does not parse.
bool parse_item_data(const std::string& text, Item_Data& data);

class Item_Serialisation {
 public:
  using New_Uuid = std::function<std::string()>;

  // UUIDs for new items and versions come from `new_uuid`; by default fresh random ones.
  Item_Serialisation();
  explicit Item_Serialisation(New_Uuid new_uuid);

  std::string new_uuid() const { return m_new_uuid(); }

  // Fills the item's base from the envelope. A location other than local or remote comes from a record, not
  // from this side: it is logged and answers false, leaving the item as it was.
  bool read_item_envelope(const Item_Data& data, Item& item, Sync_Location location) const;
  // A fresh envelope for an add: the item's uuid (a new one when it has none; the item keeps its empty uuid),
  // a new version for a remote item, parent and sort order. The caller sets item_type.
  void write_item_envelope(const Item& item, Item_Data& data) const;

  // Readers from a message: the class's defaults, the envelope, then the body (a body of another class
  // reads as the body message's defaults). A bad location gives the class's empty item.
  Bookmark bookmark_from_data(const Item_Data& data, Sync_Location location) const;
  Folder folder_from_data(const Item_Data& data, Sync_Location location) const;
  Identity identity_from_data(const Item_Data& data, Sync_Location location) const;
  HotKeyProfile hotkey_profile_from_data(const Item_Data& data, Sync_Location location) const;
  WhisperList whisper_list_from_data(const Item_Data& data, Sync_Location location) const;
  Contact contact_from_data(const Item_Data& data, Sync_Location location) const;
  Config config_from_data(const Item_Data& data, Sync_Location location) const;
  Addon addon_from_data(const Item_Data& data, Sync_Location location) const;

  // Readers from bytes: as from a message; bytes that do not parse give the class's empty item.
  Bookmark bookmark_from_string(const std::string& serialized, Sync_Location location) const;
  Folder folder_from_string(const std::string& serialized, Sync_Location location) const;
  Identity identity_from_string(const std::string& serialized, Sync_Location location) const;
  HotKeyProfile hotkey_profile_from_string(const std::string& serialized, Sync_Location location) const;
  WhisperList whisper_list_from_string(const std::string& serialized, Sync_Location location) const;
  Contact contact_from_string(const std::string& serialized, Sync_Location location) const;
  Config config_from_string(const std::string& serialized, Sync_Location location) const;
  Addon addon_from_string(const std::string& serialized, Sync_Location location) const;

  // Writers: switch `data`'s body to the class's message (a body of the same class is changed in place,
  // another is dropped), write the body and answer the serialized bytes of the whole message. A folder of
  // another kind than a bookmark folder writes nothing and answers the empty string.
  std::string bookmark_to_string(Item_Data& data, const Bookmark& item) const;
  std::string folder_to_string(Item_Data& data, const Folder& item) const;
  std::string identity_to_string(Item_Data& data, const Identity& item) const;
  std::string hotkey_profile_to_string(Item_Data& data, const HotKeyProfile& item) const;
  std::string whisper_list_to_string(Item_Data& data, const WhisperList& item) const;
  std::string contact_to_string(Item_Data& data, const Contact& item) const;
  std::string config_to_string(Item_Data& data, const Config& item) const;
  std::string addon_to_string(Item_Data& data, const Addon& item) const;

 private:
  New_Uuid m_new_uuid;
};

}  // namespace com::velmora::client::ui::sync
