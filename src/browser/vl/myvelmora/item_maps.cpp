/*
 * Turns bookmarks, folders, identities, whisper lists and contacts into property maps and fills
 * items from such maps. The writers build a fresh map from an item, while the readers lay a map
 * over an item the caller already holds, so a missing key keeps the current value, apart from a
 * whisper list's type. Ids of 64 bits leave as decimal text and come back through one of two
 * parsers, which share the digit reader but differ in what they tolerate. No state is kept between
 * calls; what the client library computes of an identity is fetched first and then handed to the
 * identity writer.
 */
#include "myvelmora/item_maps.h"

#include <cctype>
#include <limits>
#include <utility>
#include <vector>

#include "api/api_log.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/identity_utilities.h"

namespace com::velmora::client::ui::item_maps {
namespace {

using sync::read_int;
using sync::read_uint;

// The cast is needed because std::isspace is undefined for negative values other than EOF, and a
// byte from 0x80 up is negative where char is signed.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits from `pos` on into `out`; false on overflow. `pos` ends after the last digit.
bool read_digits(const std::string& text, size_t& pos, uint64_t& out) {
  out = 0;
  for (; pos < text.size() && is_digit(text[pos]); ++pos) {
    const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. The largest value
    // is 18446744073709551615: with `out` at 1844674407370955161, a next digit 5 gives a bound of
    // 1844674407370955161 and passes, while a 6 gives 1844674407370955160 and is refused.
    if (out > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    out = out * 10 + digit;
  }
  // Also true when there was no digit at all, with `out` 0 and `pos` unmoved. Callers therefore
  // compare `pos` with where they started.
  return true;
}

bool location_is_remote(const sync::Item& item) { return item.is_remote(); }

// The type's numbers read as the page may send them: a list or entry type outside 1 and 2 is invalid (0).
int32_t known_type(const PropertyMap& map) {
  // Starting from 0 makes an absent key, or one of the wrong kind, end the same way as an unknown
  // number such as 3.
  int32_t type = 0;
  read_int(map, "type", type);
  return type == 1 || type == 2 ? type : 0;
}

// A number text of the lenient form into `out`; false when it does not parse.
bool read_leading_number(const PropertyMap& map, const std::string& key, uint64_t& out) {
  std::string text;
  // A key that yields no text is a success and leaves `out` as the caller set it, so only a text
  // that is present can fail a read.
  if (!map.getString(key, text)) return true;
  const auto value = parse_leading_unsigned(text);
  if (!value) return false;
  out = *value;
  return true;
}

}  // namespace

std::optional<uint64_t> parse_whole_unsigned(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  // Only a plus is stepped over. At a minus the digit reader stops at once and the text is refused
  // for having no digits.
  if (pos < text.size() && text[pos] == '+') ++pos;
  const size_t digits = pos;
  uint64_t value = 0;
  // Refuses an overflow, a text without digits and anything left over: " +42" gives 42, but "42 ",
  // "4x" and "+" give nothing.
  if (!read_digits(text, pos, value) || pos == digits || pos != text.size()) return std::nullopt;
  return value;
}

std::optional<uint64_t> parse_leading_unsigned(const std::string& text) {
  // Only a truly empty text means 0; one made of blanks runs on to the digit check below and gives
  // nothing.
  if (text.empty()) return 0;
  size_t pos = 0;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const size_t digits = pos;
  uint64_t value = 0;
  if (!read_digits(text, pos, value) || pos == digits) return std::nullopt;
  // Unsigned subtraction wraps by definition, so "-1" gives 18446744073709551615. What follows the
  // digits is not looked at: "12abc" gives 12.
  return negative ? 0 - value : value;
}

// Accepts a value only if it is stored as a bool, so a number 1 or a text "true" is not converted.
// The result tells whether `out` was set; the readers below ignore it, because an untouched member
// is what they want then.
bool read_bool(const PropertyMap& map, const std::string& key, bool& out) {
  const auto found = map.find(key);
  if (found == map.end()) return false;
  const bool* value = std::get_if<bool>(&found->second.base());
  if (value == nullptr) return false;
  out = *value;
  return true;
}

// The two computations are independent: a failed unique id does not stop the quality from being
// asked for. The log lines carry the error code and not the identity data.
Identity_Facts identity_facts(const std::string& identity_data) {
  Identity_Facts facts;
  const auto [uid_error, uid] = clientlib::getLibraryString(identity_data);
  if (uid_error != 0) {
    if (auto log = apiLogger()) log->error("Couldn't get unique identity: {}", uid_error);
  } else {
    facts.unique_id = uid;
  }
  int32_t level = 0;
  const uint32_t level_error = vl3client_getIdentityQuality(identity_data.c_str(), &level);
  if (level_error != 0) {
    if (auto log = apiLogger()) log->error("Couldn't get identity quality: {}", level_error);
    // Set back to 0 so that nothing the failed call may have left in the variable reaches the map.
    level = 0;
  }
  facts.quality = level;
  return facts;
}

namespace {

// One writer for both the copying and the consuming form: `B` is a const reference or a value, and every
// member read through std::forward is copied from the former and moved out of the latter.
template <class B>
PropertyMap write_bookmark_map(B&& b) {
  // std::forward only casts, so `b` stays usable after each line. This holds as long as each text
  // is taken once: a second read of a member already moved out would find unspecified content.
  // Flags, numbers and the password checks read `b` directly and move nothing.
  PropertyMap map;
  map["uuid"] = std::forward<B>(b).uuid;
  map["name"] = std::forward<B>(b).name;
  map["address"] = std::forward<B>(b).address;
  map["port"] = b.port;
  map["nickname"] = std::forward<B>(b).nickname;
  map["phonetic_nickname"] = std::forward<B>(b).phonetic_nickname;
  map["identity"] = std::forward<B>(b).identity;
  // The passwords stay on this side: a page (which shows other people's content) learns only that they exist.
  map["has_server_password"] = !b.server_password.empty();
  map["default_channel"] = std::forward<B>(b).default_channel;
  map["has_default_channel_password"] = !b.default_channel_password.empty();
  // A JavaScript number is exact only up to 2^53, so a larger id reaches a page intact only as
  // text.
  map["default_channel_id"] = std::to_string(b.default_channel_id);
  map["autoconnect"] = b.autoconnect;
  map["server_uid"] = std::forward<B>(b).server_uid;
  map["sound_pack"] = std::forward<B>(b).sound_pack;
  map["show_serverquery_clients"] = b.show_serverquery_clients;
  map["is_remote"] = location_is_remote(b);
  map["sort_order"] = std::forward<B>(b).sort_order;
  map["parent_id"] = std::forward<B>(b).parent_id;
  map["send_myvlid"] = b.send_myvlid;
  map["announce_to_chat"] = b.announce_to_chat;
  map["resolved_server_nickname"] = std::forward<B>(b).resolved_server_nickname;
  map["connect_muted"] = b.connect_muted;
  return map;
}

template <class F>
PropertyMap write_folder_map(F&& f) {
  PropertyMap map;
  map["uuid"] = std::forward<F>(f).uuid;
  map["name"] = std::forward<F>(f).name;
  map["parent_id"] = std::forward<F>(f).parent_id;
  map["sort_order"] = std::forward<F>(f).sort_order;
  map["is_remote"] = location_is_remote(f);
  return map;
}

}  // namespace

PropertyMap bookmark_map(const sync::Bookmark& b) { return write_bookmark_map(b); }
// Inside the function `b` has a name and is an lvalue; without std::move the template would copy
// every text.
PropertyMap bookmark_map(sync::Bookmark&& b) { return write_bookmark_map(std::move(b)); }
PropertyMap folder_map(const sync::Folder& f) { return write_folder_map(f); }
PropertyMap folder_map(sync::Folder&& f) { return write_folder_map(std::move(f)); }

PropertyMap identity_map(const sync::Identity& i, const Identity_Facts& facts) {
  PropertyMap map;
  map["uuid"] = i.uuid;
  map["name"] = i.name;
  map["nickname"] = i.nickname;
  map["phonetic_nicknames"] = i.phonetic_nickname;
  map["is_default"] = i.is_default;
  map["unique_id"] = facts.unique_id;
  map["quality"] = facts.quality;
  map["is_remote"] = location_is_remote(i);
  return map;
}

PropertyMap whisper_list_map(const sync::WhisperList& w) {
  PropertyMap map;
  map["uuid"] = w.uuid;
  map["list_uuid"] = w.list_uuid;
  map["name"] = w.name;
  // Written as stored, whereas read_whisper_list lets only 0, 1 and 2 into the item.
  map["type"] = w.list_type;
  map["target_server_name"] = w.target_server_name;
  map["target_server_uuid"] = w.target_server_uuid;
  map["target_group_id"] = std::to_string(w.target_group_id);
  map["target_group_name"] = w.target_group_name;
  map["group_target_mode"] = w.group_target_mode;
  map["group_type"] = w.group_type;
  std::vector<PropertyMap> entries;
  entries.reserve(w.entries.size());
  for (const sync::WhisperEntry& e : w.entries) {
    PropertyMap entry;
    entry["uuid"] = e.uuid;
    entry["name"] = e.name;
    entry["type"] = e.type;
    entries.push_back(std::move(entry));
  }
  map["whisper_entry_list"] = std::move(entries);
  return map;
}

PropertyMap contact_map(const sync::Contact& c) {
  PropertyMap map;
  map["uuid"] = c.uuid;
  map["chat_room_id"] = c.chat_room_id;
  map["custom_name"] = c.custom_name;
  map["custom_category"] = c.custom_category;
  map["notification_preference"] = std::to_string(c.notification_preference);
  map["is_favourite"] = c.is_favourite;
  map["is_direct_chat"] = c.is_direct_chat;
  map["myvlid"] = c.myvlid;
  map["chat_member_id"] = c.chat_member_id;
  return map;
}

// Cannot fail: a value that does not fit is skipped and the result is 0.
uint32_t read_bookmark(const PropertyMap& map, sync::Bookmark& b) {
  map.getString("name", b.name);
  map.getString("address", b.address);
  read_uint(map, "port", b.port);
  map.getString("nickname", b.nickname);
  map.getString("phonetic_nickname", b.phonetic_nickname);
  map.getString("identity", b.identity);
  // The map written for a page has no password in it, so an object sent back without this key must
  // leave the stored password alone, as it does here.
  map.getString("server_password", b.server_password);
  map.getString("default_channel", b.default_channel);
  map.getString("default_channel_password", b.default_channel_password);
  std::string channel_id;
  if (map.getString("default_channel_id", channel_id)) {
    // A text such as "12abc" keeps the previous channel id instead of becoming 12.
    if (const auto value = parse_whole_unsigned(channel_id)) b.default_channel_id = *value;
  }
  read_bool(map, "autoconnect", b.autoconnect);
  map.getString("server_uid", b.server_uid);
  map.getString("sound_pack", b.sound_pack);
  read_bool(map, "show_serverquery_clients", b.show_serverquery_clients);
  read_bool(map, "send_myvlid", b.send_myvlid);
  read_bool(map, "announce_to_chat", b.announce_to_chat);
  read_bool(map, "connect_muted", b.connect_muted);
  return 0;
}

uint32_t read_folder(const PropertyMap& map, sync::Folder& f) {
  map.getString("name", f.name);
  return 0;
}

uint32_t read_identity(const PropertyMap& map, sync::Identity& i) {
  map.getString("name", i.name);
  map.getString("nickname", i.nickname);
  map.getString("phonetic_nicknames", i.phonetic_nickname);
  // Has to stay after the read of the plural key, since the later read overwrites the earlier one.
  map.getString("phonetic_nickname", i.phonetic_nickname);
  read_bool(map, "is_default", i.is_default);
  return 0;
}

uint32_t read_whisper_list(const PropertyMap& map, sync::WhisperList& w) {
  map.getString("name", w.name);
  map.getString("list_uuid", w.list_uuid);
  // Assigned and not merely overlaid: an object without a type sets the list's type to 0.
  w.list_type = known_type(map);
  read_int(map, "group_target_mode", w.group_target_mode);
  map.getString("target_server_name", w.target_server_name);
  map.getString("target_server_uuid", w.target_server_uuid);
  read_int(map, "group_type", w.group_type);
  map.getString("target_group_name", w.target_group_name);
  if (!read_leading_number(map, "target_group_id", w.target_group_id)) return kInvalidParameter;
  std::vector<PropertyMap> entries;
  if (map.getMapList("whisper_entry_list", entries)) {
    // A list that is present replaces all entries, so an empty one clears them; without the key
    // they stay. Each entry starts from a fresh object and inherits nothing from the old entry at
    // its place.
    w.entries.clear();
    for (const PropertyMap& e : entries) {
      sync::WhisperEntry entry;
      e.getString("uuid", entry.uuid);
      e.getString("name", entry.name);
      entry.type = known_type(e);
      w.entries.push_back(std::move(entry));
    }
  }
  return 0;
}

uint32_t read_contact(const PropertyMap& map, sync::Contact& c) {
  map.getString("chat_room_id", c.chat_room_id);
  map.getString("custom_name", c.custom_name);
  map.getString("custom_category", c.custom_category);
  read_bool(map, "is_favourite", c.is_favourite);
  read_bool(map, "is_direct_chat", c.is_direct_chat);
  map.getString("myvlid", c.myvlid);
  map.getString("chat_member_id", c.chat_member_id);
  // Seeded with the current preference, so that an absent key writes the same value back below.
  uint64_t preference = static_cast<uint32_t>(c.notification_preference);
  if (!read_leading_number(map, "notification_preference", preference)) return kInvalidParameter;
  // Keeps the low 32 bits and so restores negative values: -1 is written as "-1", parsed as
  // 18446744073709551615, cut to 4294967295 and read as -1 again.
  c.notification_preference = static_cast<int32_t>(static_cast<uint32_t>(preference));
  return 0;
}

}  // namespace com::velmora::client::ui::item_maps
