// The own client's properties between the page and the library: changes of one property converted for the
// page's "clientSelfPropertyUpdated", and a property map of the page applied to the own client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/variant_type.h"

namespace com::velmora::client::ui::clientlib {

// The fourteen client properties that are flags whatever their table kind (talking, muted, away, ...).
bool isBooleanClientProperty(uint64_t id);

// Converts one value text of client property `id` by its value kind and puts it into `map` under `key`: a flag
// from the leading integer (true when not 0), int32 from the leading integer, uint32 from the low 32 bits of the
// leading number read as unsigned 64-bit, uint64 from a whole unsigned decimal text, the text itself, or a
// double from the leading number. False, with nothing put, when the text holds no such number (also when empty)
// or it is out of range, or the property has no value kind.
bool putClientPropertyValue(PropertyMap& map, std::string_view text, uint64_t id, const std::string& key);

// Records each (page key, value) of `properties` as a new value of the own client (sent by the caller's flush)
// and answers each key's code: the library's answer, 1538 for a property that cannot be set or a value of no
// settable kind, 1540 / 1801 for a key the library does not know (the other keys are still applied), for
// "userTag" 1541 (empty) or 1540 / 1538 for a text that is no object with a non-empty "myvl_token" text.
PropertyMap applyOwnClientProperties(uint64_t connectionId, const PropertyMap& properties);

}  // namespace com::velmora::client::ui::clientlib
