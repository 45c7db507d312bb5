// The catalogue of permission names: 253 base permissions (ids 1 to 253) and, for each, a companion whose id
// has bit 15 set; lookup of an id by name and iteration over the ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace com::velmora {

inline constexpr uint16_t kPermissionBaseCount = 253;
inline constexpr uint16_t kPermissionCompanionBit = 0x8000;

// The id of the permission with exactly this name (letter case matters), or -1 when the catalogue has none.
// The lookup table is built on the first call (once, also when threads race) and read without locks.
int32_t permissionIdByName(std::string_view name);

// The id after `id` in catalogue order: 1 to 253, then 0x8001 to 0x80FD, then -1 (the end). Starting at 0
// visits every id once.
int32_t nextPermissionId(uint16_t id);

// The name of a catalogue id; empty for an id the catalogue does not have (0, 254 to 0x8000, above 0x80FD).
std::string permissionName(uint16_t id);

}  // namespace com::velmora
