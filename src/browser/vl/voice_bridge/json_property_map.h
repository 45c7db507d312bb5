// JSON documents of the voice library (screen-share reports, object-store replies, its own event messages) as
// property maps for the event sink.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "shell/variant_type.h"

namespace com::velmora::client::ui::clientlib {

// One entry per member of `object`, which must be a JSON object (std::invalid_argument otherwise): integers as
// int64 (uint64 above the int64 range), floats as double, booleans, texts, null as the empty value, objects as
// maps. Arrays become the list of their element kind: integers with floats give doubles, integers of both signs
// beyond int64 give doubles, an empty array gives an empty list of maps. An array that mixes other kinds, or holds
// nulls or arrays, has no list kind: its member is left out (with a debug line).
PropertyMap jsonObjectToPropertyMap(const nlohmann::json& object);

}  // namespace com::velmora::client::ui::clientlib
