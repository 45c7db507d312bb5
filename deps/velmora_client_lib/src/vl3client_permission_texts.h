// The library's permission name and description texts, looked up by permission id: 1 to 253 for the
// permissions themselves, with bit 15 set (0x8001 to 0x80FD) for their needed-modify-power companions.
#pragma once

#include <cstdint>
#include <string>

namespace com::velmora {

// The permission's name, or "unknown error code" for an id that names none. The pointer stays valid for the
// whole run.
const char* permission_name_text_of_id(uint32_t id);
std::string permission_name_of_id(uint32_t id);
// The permission's description (empty for the companions), or "unknown permissionID".
const char* permission_description_text_of_id(uint32_t id);
std::string permission_description_of_id(uint32_t id);
// True for 1 to 253 and 0x8001 to 0x80FD.
bool is_valid_permission_id(uint32_t id);

}  // namespace com::velmora
