// JSON documents of the voice library (screen-share reports, object-store replies, its own event messages) and
// of the file services as property maps for the event sink, and the nesting bound every such text is read
// under.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "shell/variant_type.h"

namespace com::velmora::client::ui::clientlib {

// The deepest nesting of arrays and objects taken from a peer's JSON (the outermost value counts as 1). Deeper
// documents are refused with kErrorJsonTooDeep before anything walks them recursively: converting, copying or
// writing one of 100,000 levels would run out of stack.
inline constexpr int kMaxJsonDepth = 64;
inline constexpr uint32_t kErrorJsonTooDeep = 1540;
// The longest JSON text taken from a peer: far above the largest answer a service or the library sends (a list of
// 10,000 clients is about 2.5 MiB), and refused unread above it.
inline constexpr size_t kMaxJsonBytes = 16u << 20;

enum class Json_Parse { Ok, Invalid, TooDeep, TooLarge };

// Parses `text` strictly (no comments) without building any value nested deeper than kMaxJsonDepth: `document`
// is the discarded value for a text that is no JSON; for one nested too deeply it holds what lies at most that
// deep (the deeper values left out), so that a reply's own members can still be read to answer it. A text longer
// than kMaxJsonBytes is not parsed at all (TooLarge, `document` discarded).
Json_Parse parseBoundedJson(std::string_view text, nlohmann::json& document);

// One entry per member of `object`, which must be a JSON object (std::invalid_argument otherwise): integers as
// int64 (uint64 above the int64 range), floats as double, booleans, texts, null as the empty value, objects as
// maps. Arrays become the list of their element kind: integers with floats give doubles, integers of both signs
// beyond int64 give doubles, an empty array gives an empty list of maps. An array that mixes other kinds, or holds
// nulls or arrays, has no list kind: its member is left out (with a debug line). So is a member whose value lies
// deeper than kMaxJsonDepth: the conversion never recurses further, whatever document it is handed.
PropertyMap jsonObjectToPropertyMap(const nlohmann::json& object);

}  // namespace com::velmora::client::ui::clientlib
