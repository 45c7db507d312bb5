// The validity of the cloud services' cached lists as their "cache-control" header states it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace com::velmora::cloud {

// The number after the last "=" of a cache-control value (the whole value when it has none): blanks and a
// sign may lead, text after the digits is ignored, a value past the 64-bit range saturates. Nothing when no
// digit follows. "public, max-age=60" gives 60, "120" gives 120, "max-age=never" nothing.
std::optional<int64_t> cache_control_max_age(const std::string& value);

// now + max_age in wall-clock seconds, saturated, never below 0.
uint64_t valid_until_after(int64_t now, int64_t max_age);

}  // namespace com::velmora::cloud
