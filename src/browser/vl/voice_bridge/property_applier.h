// The frame the appliers of the page's property maps share: each key is looked up in the library, refused or
// set, and gets its own result code; one failing key never stops the others.
#pragma once

#include <cstdint>
#include <optional>

#include "shell/variant_type.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/property_names.h"

namespace com::velmora::client::ui::clientlib {

// For every (key, value) of `properties`: the key's id (a key the library does not know gets the library's
// code, 1540 or 1801); `refuse(id, value)`, a code produced here or nothing; else `set(id, value)`, the library's
// answer or nothing for a value of no settable kind. Codes produced here (1538 for no settable kind) are signed
// 32-bit, the library's unsigned.
template <class Refuse, class Set>
PropertyMap applyPropertyMap(const PropertyMap& properties, PropertyKind kind, Refuse&& refuse, Set&& set) {
  PropertyMap results;
  for (const auto& [key, value] : properties) {
    const auto found = lookupPropertyId(key, kind);
    if (found.first != 0) {
      results.insert_or_assign(key, found.first);
    } else if (const std::optional<uint32_t> refusal = refuse(found.second, value)) {
      results.insert_or_assign(key, static_cast<int32_t>(*refusal));
    } else if (const std::optional<uint32_t> answer = set(found.second, value)) {
      results.insert_or_assign(key, *answer);
    } else {
      results.insert_or_assign(key, static_cast<int32_t>(kErrorInvalidParameter));
    }
  }
  return results;
}

}  // namespace com::velmora::client::ui::clientlib
