// The property maps through which synchronised items travel to and from the web UI. Writing puts one entry
// per key of the item's layout; reading takes a key only when its value is of the expected kind (any number
// for a number key, truncated toward zero and cut to 32 bits) and leaves the member unchanged otherwise.
// Three numbers travel as decimal text: a bookmark's default channel id (taken only when the whole text is an
// unsigned number, otherwise ignored), a whisper list's target group id and a contact's notification
// preference (leading digits read; a text without them fails the read with 1538).
//
// The identity data (a private key) never goes into a map, nor a bookmark's passwords: its map says whether it
// has them ("has_server_password", "has_default_channel_password"); they are read from a map that names them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/variant_type.h"
#include "sync/sync_items.h"

namespace com::velmora::client::ui::item_maps {

inline constexpr uint32_t kInvalidParameter = 1538;

// The strict form of the default channel id: optional leading blanks and "+", then digits only, within 64
// bits; anything else is nothing.
std::optional<uint64_t> parse_whole_unsigned(const std::string& text);
// The lenient form: empty gives 0; leading blanks, an optional sign (a minus negates modulo 2^64), then the
// leading digits; nothing when there are no digits there or the value exceeds 64 bits.
std::optional<uint64_t> parse_leading_unsigned(const std::string& text);

bool read_bool(const PropertyMap& map, const std::string& key, bool& out);

// What the client library computes of an identity for its map.
struct Identity_Facts {
  std::string unique_id;  // empty when it could not be computed
  int32_t quality = 0;    // 0 when it could not be computed
};
// Computes both, logging a failure ("Couldn't get unique identity: <code>", "Couldn't get identity quality:
// <code>") and keeping the fallback.
Identity_Facts identity_facts(const std::string& identity_data);

PropertyMap bookmark_map(const sync::Bookmark& item);
PropertyMap folder_map(const sync::Folder& item);
// The same maps, the item's texts moved into them (the item is left with unspecified texts).
PropertyMap bookmark_map(sync::Bookmark&& item);
PropertyMap folder_map(sync::Folder&& item);
PropertyMap identity_map(const sync::Identity& item, const Identity_Facts& facts);
PropertyMap whisper_list_map(const sync::WhisperList& item);
PropertyMap contact_map(const sync::Contact& item);

// The type's own keys of an action's object (not the base keys uuid, parent_id and sort_order); 0, or 1538
// when a number text does not parse (the item may then be partly filled and must not be stored).
uint32_t read_bookmark(const PropertyMap& map, sync::Bookmark& item);
uint32_t read_folder(const PropertyMap& map, sync::Folder& item);
// Both spellings of the phonetic nickname are read: the listing writes "phonetic_nicknames", the page
// writes "phonetic_nickname", which wins when both are there.
uint32_t read_identity(const PropertyMap& map, sync::Identity& item);
uint32_t read_whisper_list(const PropertyMap& map, sync::WhisperList& item);
uint32_t read_contact(const PropertyMap& map, sync::Contact& item);

}  // namespace com::velmora::client::ui::item_maps
