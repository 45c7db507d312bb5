/*
 * Translates items between their stored protobuf message and the plain structs the client works
 * with. On reading, bytes pass through parse_item_data, then read_item_envelope fills the fields
 * common to all items, and the _from_data method of the type adds the body; a failure gives an
 * empty item. On writing, the caller passes a message that already has its envelope, either from
 * write_item_envelope or from a stored record, and the _to_string method sets the type and the
 * body and returns the bytes. Because that message may hold an earlier body, repeated fields are
 * cleared before they are filled.
 */
#include "sync/item_serialisation.h"

#include <utility>

#include <google/protobuf/io/coded_stream.h>

#include "velmcloud_sync_client_lib/src/lib/uuid.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace pb = ::com::velmora::sync::proto;
namespace pbsync = ::com::velmora::myvelmora::proto::synchronization;

constexpr char kChannel[] = "SyncImpl";

void log(int32_t level, const std::string& text) { logging::logMessage(text, level, kChannel, 0); }

// 0, 1 and 2 are the values of every small enumeration of the stored bodies.
bool small_enum(int32_t value) { return value >= 0 && value <= 2; }

// A parsed message, or nothing for bytes that do not parse.
bool parse(const std::string& serialized, Item_Data& data) { return parse_item_data(serialized, data); }

std::string serialized(const Item_Data& data) { return data.SerializeAsString(); }

}  // namespace

// The one entry point for parsing stored items, used here and by the list and look-up code of
// Sync_Impl. It returns false for a text that is too long, malformed or not used up to its end.
// After false, data may be partly filled and must not be used.
bool parse_item_data(const std::string& text, Item_Data& data) {
  // The size is cast to int below, so kMaxItemTextBytes has to stay within the range of int.
  if (text.size() > kMaxItemTextBytes) return false;
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
  // Must be set before parsing starts. It bounds how deep messages may nest, and with that the
  // stack depth of the parser; a deeper message makes the parse fail.
  input.SetRecursionLimit(kMaxItemNesting);
  // Success of the parse alone does not mean that the whole input was read, as protobuf may stop
  // early at an end tag. The second test rejects such a text instead of accepting its first part.
  return data.ParseFromCodedStream(&input) && input.ConsumedEntireMessage();
}

// Uses random ids by default. The other constructor takes the generator from the caller, which
// then decides what new item and version ids look like.
Item_Serialisation::Item_Serialisation()
    : Item_Serialisation([] { return ::com::velmora::sync::UUID::random().to_string(); }) {}

Item_Serialisation::Item_Serialisation(New_Uuid new_uuid) : m_new_uuid(std::move(new_uuid)) {}

// Fills the fields that every item type shares. For a location that is neither local nor remote it
// returns false before touching item, and the _from_data methods then return their empty item.
bool Item_Serialisation::read_item_envelope(const Item_Data& data, Item& item, Sync_Location location) const {
  if (location != Sync_Location::local && location != Sync_Location::remote) {
    log(logging::LogLevel_ERROR,
        "Invalid sync location: " + std::to_string(static_cast<int32_t>(location)) + "; the record is skipped");
    return false;
  }
  item.location = location;
  item.uuid = data.item_uuid();
  // Only remote items carry a sync version. It is cleared for local ones, even if the message has
  // one.
  if (location == Sync_Location::local) {
    item.sync_version_uuid.clear();
  } else {
    // A remote record without a version gets a new id in the struct only; the stored record is not
    // changed, so reading it twice can give two different versions.
    item.sync_version_uuid = data.sync_version_uuid().empty() ? new_uuid() : data.sync_version_uuid();
  }
  item.parent_id = data.parent();
  item.sort_order = data.sort_order();
  item.timestamp = data.timestamp();
  return true;
}

// Prepares the envelope of a message that is about to be stored. An item without an id gets one
// here, but only in data, since item is const; a caller that needs the id has to read it from the
// message. The timestamp is not written.
void Item_Serialisation::write_item_envelope(const Item& item, Item_Data& data) const {
  data.set_item_uuid(item.uuid.empty() ? new_uuid() : item.uuid);
  // Each write of a remote item gets a new version id, whatever version the struct holds. For a
  // local item the field is left untouched.
  if (item.is_remote()) data.set_sync_version_uuid(new_uuid());
  data.set_parent(item.parent_id);
  data.set_sort_order(item.sort_order);
}

// ---- bookmarks

Bookmark Item_Serialisation::bookmark_from_data(const Item_Data& data, Sync_Location location) const {
  Bookmark item;
  // The envelope comes first so that a refused location ends the reading before the body is looked
  // at. The caller gets the recognisable empty item and not a half-filled one.
  if (!read_item_envelope(data, item, location)) return empty_item<Bookmark>();
  // If the message carries another type of body, protobuf returns a default instance here and the
  // fields below get their default values. read_lists therefore compares the body type before it
  // calls a reader.
  const pb::Bookmark_Data& b = data.bookmark();
  item.name = b.name();
  item.address = b.address();
  item.port = b.port();
  item.nickname = b.nickname();
  item.phonetic_nickname = b.phonetic_nickname();
  item.identity = b.identity();
  item.server_password = b.server_password();
  item.default_channel = b.default_channel();
  item.default_channel_password = b.default_channel_password();
  item.default_channel_id = b.default_channel_id();
  item.capture_profile = b.capture_profile();
  item.playback_profile = b.playback_profile();
  item.hotkey_profile = b.hotkey_profile();
  item.autoconnect = b.autoconnect();
  item.server_uid = b.server_uid();
  item.sound_pack = b.sound_pack();
  item.show_serverquery_clients = b.show_server_query_clients();
  // A closed enumeration: the decoder keeps values it does not know out of the field.
  item.subscription_mode = b.subscription_mode();
  for (uint64_t id : b.subscribed_channel_ids()) item.subscribed_channel_ids.insert(id);
  for (const auto& entry : b.channel_passwords()) item.channel_passwords.emplace(entry.channel_id(), entry.password());
  item.send_myvlid = b.send_myvlid_on_server();
  item.announce_to_chat = b.announce_to_chat();
  item.resolved_server_nickname = b.resolved_server_nickname();
  item.connect_muted = b.connect_muted();
  return item;
}

// Writes the body into data and returns the serialised whole. The envelope is not touched, so it
// has to be in data before the call.
std::string Item_Serialisation::bookmark_to_string(Item_Data& data, const Bookmark& item) const {
  data.set_item_type(static_cast<uint32_t>(Item_Type::bookmark));
  // An existing bookmark body is kept and overwritten field by field, so stored fields that this
  // code does not know survive an update. A body of another type would be replaced.
  pb::Bookmark_Data& b = *data.mutable_bookmark();
  b.set_name(item.name);
  b.set_address(item.address);
  b.set_port(item.port);
  b.set_nickname(item.nickname);
  b.set_phonetic_nickname(item.phonetic_nickname);
  b.set_identity(item.identity);
  b.set_server_password(item.server_password);
  b.set_default_channel(item.default_channel);
  b.set_default_channel_password(item.default_channel_password);
  b.set_default_channel_id(item.default_channel_id);
  b.set_capture_profile(item.capture_profile);
  b.set_playback_profile(item.playback_profile);
  b.set_hotkey_profile(item.hotkey_profile);
  b.set_autoconnect(item.autoconnect);
  b.set_server_uid(item.server_uid);
  b.set_sound_pack(item.sound_pack);
  b.set_show_server_query_clients(item.show_serverquery_clients);
  int32_t mode = item.subscription_mode;
  // A mode outside 0 to 2 is logged and replaced, and the bookmark is still written: 7 is stored
  // as 0, while 2 is stored unchanged.
  if (!small_enum(mode)) {
    log(logging::LogLevel_WARNING, "Invalid bookmark subscribe mode: " + std::to_string(mode));
    mode = 0;
  }
  b.set_subscription_mode(static_cast<pb::Bookmark_Data_SubscriptionMode>(mode));
  // Without the clear an update would append to the stored ids: with 5 and 6 stored and 6 and 9 in
  // the item, the message would hold 5, 6, 6, 9. The passwords below are cleared for the same
  // reason.
  b.clear_subscribed_channel_ids();
  for (uint64_t id : item.subscribed_channel_ids) b.add_subscribed_channel_ids(id);
  b.clear_channel_passwords();
  for (const auto& [id, password] : item.channel_passwords) {
    auto* entry = b.add_channel_passwords();
    entry->set_channel_id(id);
    entry->set_password(password);
  }
  b.set_send_myvlid_on_server(item.send_myvlid);
  b.set_announce_to_chat(item.announce_to_chat);
  b.set_resolved_server_nickname(item.resolved_server_nickname);
  b.set_connect_muted(item.connect_muted);
  return serialized(data);
}

// ---- folders

Folder Item_Serialisation::folder_from_data(const Item_Data& data, Sync_Location location) const {
  Folder item;
  if (!read_item_envelope(data, item, location)) return empty_item<Folder>();
  const pb::Item_Folder& f = data.item_folder();
  item.name = f.folder_name();
  // Bookmark folders are the one kind supported. A record of another kind is logged and returned
  // as the empty folder, dropping the envelope and name read so far.
  if (f.folder_type() != pbsync::BOOKMARK) {
    log(logging::LogLevel_ERROR, "Unknown item folder type in create folder");
    return empty_item<Folder>();
  }
  item.folder_type = Folder::bookmark_folder;
  return item;
}

std::string Item_Serialisation::folder_to_string(Item_Data& data, const Folder& item) const {
  // Tested before data is changed, so a refused folder leaves the message as it was. The empty
  // string is the sign of failure.
  if (item.folder_type != Folder::bookmark_folder) {
    log(logging::LogLevel_ERROR, "Unknown item folder type in serialize folder");
    return {};
  }
  data.set_item_type(static_cast<uint32_t>(Item_Type::item_folder));
  pb::Item_Folder& f = *data.mutable_item_folder();
  f.set_folder_name(item.name);
  f.set_folder_type(pbsync::BOOKMARK);
  return serialized(data);
}

// ---- identities

Identity Item_Serialisation::identity_from_data(const Item_Data& data, Sync_Location location) const {
  Identity item;
  if (!read_item_envelope(data, item, location)) return empty_item<Identity>();
  const pb::Identity_Data& i = data.identity();
  item.identity = i.unique_identity();
  item.name = i.id_name();
  item.nickname = i.nickname();
  item.phonetic_nickname = i.phonetic_nickname();
  // Taken as stored. This class does not compare items with each other, so keeping a single
  // default per type is up to its callers.
  item.is_default = i.is_default();
  return item;
}

std::string Item_Serialisation::identity_to_string(Item_Data& data, const Identity& item) const {
  data.set_item_type(static_cast<uint32_t>(Item_Type::identity));
  pb::Identity_Data& i = *data.mutable_identity();
  i.set_unique_identity(item.identity);
  i.set_id_name(item.name);
  i.set_nickname(item.nickname);
  i.set_phonetic_nickname(item.phonetic_nickname);
  i.set_is_default(item.is_default);
  // The returned bytes hold the complete message, envelope included, and can go directly to the
  // store.
  return serialized(data);
}

// ---- hotkey profiles

HotKeyProfile Item_Serialisation::hotkey_profile_from_data(const Item_Data& data, Sync_Location location) const {
  HotKeyProfile item;
  if (!read_item_envelope(data, item, location)) return empty_item<HotKeyProfile>();
  const pb::HotkeyProfile_data& p = data.hotkeyprofile();
  // The profile has an id of its own inside the body. It is separate from item.uuid, which comes
  // from the envelope and is the one used for look-up and removal.
  item.profile_uuid = p.uuid();
  item.name = p.name();
  for (const auto& h : p.hotkeys()) {
    // The reference is good for this round of the loop only, as the next emplace_back may move the
    // elements to new memory.
    HotKey& hotkey = item.hotkeys.emplace_back();
    hotkey.os = h.os();
    hotkey.event_type = h.event_type();
    hotkey.event_uuid = h.event_uuid();
    hotkey.event_mode = h.event_mode();
    // In the message each key is a small message of its own; the struct keeps just its identifier
    // text. The order of the keys is preserved.
    for (const auto& key : h.keys()) hotkey.keys.push_back(key.identifier());
    hotkey.action_type = h.action_type();
    hotkey.action_uuid = h.action_uuid();
    hotkey.action_discard = h.action_discard();
    hotkey.action_mode = h.action_mode();
    hotkey.action_flag = h.action_flag();
    hotkey.action_description = h.action_description();
    hotkey.action_plugin = h.action_plugin();
    hotkey.action_away_message = h.action_away_message();
    hotkey.action_soundpack = h.action_soundpack();
    hotkey.action_plugincommand = h.action_plugincommand();
    hotkey.action_plugindescription = h.action_plugindescription();
    hotkey.action_deviceuid = h.action_deviceuid();
    hotkey.action_devicename = h.action_devicename();
    hotkey.action_target = h.action_target();
    hotkey.action_auto = h.action_auto();
    hotkey.action_profiles = h.action_profiles();
    hotkey.action_active_tab = h.action_active_tab();
  }
  item.is_default = p.is_default();
  return item;
}

std::string Item_Serialisation::hotkey_profile_to_string(Item_Data& data, const HotKeyProfile& item) const {
  data.set_item_type(static_cast<uint32_t>(Item_Type::hotkey_profile));
  pb::HotkeyProfile_data& p = *data.mutable_hotkeyprofile();
  p.set_uuid(item.profile_uuid);
  p.set_name(item.name);
  // The stored hotkeys are replaced as a whole, so a hotkey removed from the profile also
  // disappears from the record.
  p.clear_hotkeys();
  for (const HotKey& hotkey : item.hotkeys) {
    auto& h = *p.add_hotkeys();
    int32_t os = hotkey.os;
    // The hotkey is kept with its system set to 0, so one bad number does not cost the user the
    // binding or the profile: 3 becomes 0, and 1 stays 1.
    if (!small_enum(os)) {
      // The stored enumeration is closed: a number outside it cannot be written.
      log(logging::LogLevel_ERROR, "Invalid hotkey os: " + std::to_string(os));
      os = 0;
    }
    h.set_os(static_cast<pb::HotkeyProfile_data_Hotkey_OS>(os));
    h.set_event_type(hotkey.event_type);
    h.set_event_uuid(hotkey.event_uuid);
    h.set_event_mode(hotkey.event_mode);
    // The enclosing hotkey message is new in this round, so its key list starts out empty and
    // needs no clear.
    for (const std::string& key : hotkey.keys) h.add_keys()->set_identifier(key);
    h.set_action_type(hotkey.action_type);
    h.set_action_uuid(hotkey.action_uuid);
    h.set_action_discard(hotkey.action_discard);
    h.set_action_mode(hotkey.action_mode);
    h.set_action_flag(hotkey.action_flag);
    h.set_action_description(hotkey.action_description);
    h.set_action_plugin(hotkey.action_plugin);
    h.set_action_away_message(hotkey.action_away_message);
    h.set_action_soundpack(hotkey.action_soundpack);
    h.set_action_plugincommand(hotkey.action_plugincommand);
    h.set_action_plugindescription(hotkey.action_plugindescription);
    h.set_action_deviceuid(hotkey.action_deviceuid);
    h.set_action_devicename(hotkey.action_devicename);
    h.set_action_target(hotkey.action_target);
    h.set_action_auto(hotkey.action_auto);
    h.set_action_profiles(hotkey.action_profiles);
    h.set_action_active_tab(hotkey.action_active_tab);
  }
  p.set_is_default(item.is_default);
  return serialized(data);
}

// ---- whisper lists

WhisperList Item_Serialisation::whisper_list_from_data(const Item_Data& data, Sync_Location location) const {
  WhisperList item;
  // This type uses its default-constructed value as the empty item, and update_whisper_list
  // compares against the same value.
  if (!read_item_envelope(data, item, location)) return WhisperList();
  const pb::Whisper_list_data& w = data.whisperlist();
  // As with hotkey profiles, this id belongs to the body and is not the item id of the envelope.
  item.list_uuid = w.uuid();
  item.name = w.name();
  item.list_type = w.type();
  item.group_type = w.grouptype();
  item.group_target_mode = w.grouptargetmode();
  item.target_group_id = w.targetgroupid();
  item.target_group_name = w.targetgroupname();
  item.target_server_uuid = w.targetserveruid();
  item.target_server_name = w.targetservername();
  // The braces fill WhisperEntry by member order: type, name, id. Reordering the members of that
  // struct would change which value lands where, so this line has to change with it.
  for (const auto& e : w.whisperlistentries()) item.entries.push_back({e.type(), e.name(), e.uid()});
  return item;
}

std::string Item_Serialisation::whisper_list_to_string(Item_Data& data, const WhisperList& item) const {
  data.set_item_type(static_cast<uint32_t>(Item_Type::whisper_list));
  pb::Whisper_list_data& w = *data.mutable_whisperlist();
  w.set_uuid(item.list_uuid);
  w.set_name(item.name);
  int32_t type = item.list_type;
  // An unknown list type does not stop the write. A type of 5 is logged and stored as 0, and the
  // remaining fields are written as usual.
  if (!small_enum(type)) {
    log(logging::LogLevel_ERROR, "Invalid protobuf whisperlist type: " + std::to_string(type));
    type = 0;
  }
  w.set_type(static_cast<pb::Whisper_list_data_WhisperListType>(type));
  w.set_grouptype(item.group_type);
  w.set_grouptargetmode(item.group_target_mode);
  w.set_targetgroupid(item.target_group_id);
  w.set_targetgroupname(item.target_group_name);
  w.set_targetserveruid(item.target_server_uuid);
  w.set_targetservername(item.target_server_name);
  // Drops the entries of the stored record, which the loop below would otherwise extend instead of
  // replace.
  w.clear_whisperlistentries();
  for (const WhisperEntry& entry : item.entries) {
    auto& e = *w.add_whisperlistentries();
    int32_t entryType = entry.type;
    // The same fallback for a single entry: its type becomes 0, while its name and id are kept, so
    // the number of entries stays the same.
    if (!small_enum(entryType)) {
      log(logging::LogLevel_ERROR, "Invalid protobuf whisperentry type: " + std::to_string(entryType));
      entryType = 0;
    }
    e.set_type(static_cast<pb::Whisper_list_data_WhisperEntry_WhisperEntryType>(entryType));
    e.set_name(entry.name);
    // The field is called uuid in the struct and uid in the message; the reader above maps it back
    // the same way.
    e.set_uid(entry.uuid);
  }
  return serialized(data);
}

// ---- contacts

Contact Item_Serialisation::contact_from_data(const Item_Data& data, Sync_Location location) const {
  Contact item;
  if (!read_item_envelope(data, item, location)) return empty_item<Contact>();
  const pb::Contact& c = data.contact();
  item.chat_room_id = c.chat_room_id();
  item.custom_name = c.custom_name();
  item.custom_category = c.custom_category();
  item.notification_preference = c.notification_preference();
  item.is_favourite = c.is_favourite();
  item.is_direct_chat = c.is_direct_chat();
  item.myvlid = c.myvlid();
  item.chat_member_id = c.chat_member_id();
  return item;
}

std::string Item_Serialisation::contact_to_string(Item_Data& data, const Contact& item) const {
  data.set_item_type(static_cast<uint32_t>(Item_Type::contacts));
  pb::Contact& c = *data.mutable_contact();
  c.set_chat_room_id(item.chat_room_id);
  c.set_custom_name(item.custom_name);
  c.set_custom_category(item.custom_category);
  int32_t preference = item.notification_preference;
  // The generated check is used here instead of small_enum, so the accepted values follow the
  // message definition. An unknown value is logged and stored as 0.
  if (!pb::Contact_NotificationPreference_IsValid(preference)) {
    log(logging::LogLevel_ERROR, "Invalid contact notification preference: " + std::to_string(preference));
    preference = 0;
  }
  c.set_notification_preference(static_cast<pb::Contact_NotificationPreference>(preference));
  c.set_is_favourite(item.is_favourite);
  c.set_is_direct_chat(item.is_direct_chat);
  c.set_myvlid(item.myvlid);
  c.set_chat_member_id(item.chat_member_id);
  return serialized(data);
}

// ---- the settings item

Config Item_Serialisation::config_from_data(const Item_Data& data, Sync_Location location) const {
  Config item;
  if (!read_item_envelope(data, item, location)) return empty_item<Config>();
  const pb::Config_data& c = data.config();
  // The struct gets either 1 or 2. A stored 0 or 1 reads as 1, 2 stays 2, and another value such
  // as 5 is logged and reads as 1.
  switch (c.default_subscribe_mode()) {
    case 0:
    case 1:
      item.default_subscribe_mode = 1;
      break;
    case 2:
      item.default_subscribe_mode = 2;
      break;
    default:
      log(logging::LogLevel_WARNING, "Unknown default subscribe mode");
      item.default_subscribe_mode = 1;
  }
  for (const std::string& badge : c.user_badges()) item.user_badges.push_back(badge);
  // A record without this field counts as showing the badges, so absence has to be told apart from
  // a stored false. Reading the value alone would not show the difference.
  item.show_user_badges = c.has_show_user_badges() ? c.show_user_badges() : true;
  // The braces below fill ChatServerEntry by member order, so the seven values have to stay in the
  // order in which the struct declares them.
  for (const auto& s : c.vlchat_de_data())
    item.chat_servers.push_back({s.url(), s.identity(), s.username(), s.server_id(), s.address(), s.port(), s.name()});
  return item;
}

std::string Item_Serialisation::config_to_string(Item_Data& data, const Config& item) const {
  data.set_item_type(static_cast<uint32_t>(Item_Type::config));
  pb::Config_data& c = *data.mutable_config();
  const int32_t mode = item.default_subscribe_mode;
  // Writes 1 for 0 and 1, 2 for 2 and 0 for the rest. Together with the reader this settles after
  // one round trip: a mode of 7 is stored as 0, read back as 1 and from then on stored as 1.
  c.set_default_subscribe_mode(mode == 0 || mode == 1 ? 1 : mode == 2 ? 2 : 0);
  // Both repeated fields of the settings, the badges and the chat servers, are emptied before
  // filling, so saving the settings again does not double their entries.
  c.clear_user_badges();
  for (const std::string& badge : item.user_badges) c.add_user_badges(badge);
  // Set even when the value is false, so a record written here has the field present and the
  // reader's fallback to true does not apply.
  c.set_show_user_badges(item.show_user_badges);
  c.clear_vlchat_de_data();
  for (const ChatServerEntry& entry : item.chat_servers) {
    auto& s = *c.add_vlchat_de_data();
    s.set_url(entry.url);
    s.set_identity(entry.identity);
    s.set_username(entry.username);
    s.set_server_id(entry.server_id);
    s.set_address(entry.address);
    s.set_port(entry.port);
    s.set_name(entry.name);
  }
  return serialized(data);
}

// ---- add-on switches

Addon Item_Serialisation::addon_from_data(const Item_Data& data, Sync_Location location) const {
  Addon item;
  if (!read_item_envelope(data, item, location)) return empty_item<Addon>();
  // addon_uuid names the add-on itself, while item.uuid names this stored record. A message
  // without an add-on body gives default values for both fields.
  item.addon_uuid = data.add_on().uuid();
  item.enabled = data.add_on().enabled();
  return item;
}

std::string Item_Serialisation::addon_to_string(Item_Data& data, const Addon& item) const {
  data.set_item_type(static_cast<uint32_t>(Item_Type::add_on));
  // The body has just two single-valued fields and both are overwritten, so an update needs no
  // clearing first.
  pb::Add_on_data& a = *data.mutable_add_on();
  a.set_uuid(item.addon_uuid);
  a.set_enabled(item.enabled);
  return serialized(data);
}

// ---- readers from bytes

#define VELMORA_ITEM_FROM_STRING(Class, name, empty)                                                         \
  Class Item_Serialisation::name##_from_string(const std::string& bytes, Sync_Location location) const { \
    Item_Data data;                                                                                          \
    if (!parse(bytes, data)) return empty;                                                                   \
    return name##_from_data(data, location);                                                                 \
  }
// Each line creates one name_from_string method that parses the bytes and passes the message to
// name_from_data. The second argument is pasted into both method names and has to match them
// exactly. The third is the value returned for bytes that do not parse; it is spelled out per type
// because WhisperList uses WhisperList() where the others use empty_item. Sync_Impl passes
// pointers to seven of these methods to found_item.
VELMORA_ITEM_FROM_STRING(Bookmark, bookmark, empty_item<Bookmark>())
VELMORA_ITEM_FROM_STRING(Folder, folder, empty_item<Folder>())
VELMORA_ITEM_FROM_STRING(Identity, identity, empty_item<Identity>())
VELMORA_ITEM_FROM_STRING(HotKeyProfile, hotkey_profile, empty_item<HotKeyProfile>())
VELMORA_ITEM_FROM_STRING(WhisperList, whisper_list, WhisperList())
VELMORA_ITEM_FROM_STRING(Contact, contact, empty_item<Contact>())
VELMORA_ITEM_FROM_STRING(Config, config, empty_item<Config>())
VELMORA_ITEM_FROM_STRING(Addon, addon, empty_item<Addon>())
#undef VELMORA_ITEM_FROM_STRING

}  // namespace com::velmora::client::ui::sync
