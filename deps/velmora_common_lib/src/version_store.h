// The library's version string, build time and two short version-text pieces, held scrambled in the binary
// and turned back on request.
#pragma once

#include <cstdint>
#include <string>

namespace com::velmora {

// Build time value that stands for "no build time recorded".
inline constexpr int64_t kNoBuildTime = 5680278000;

// Turns a stored scrambled text back into plain text: pairs of letters a-p give one byte each, combined by
// exclusive-or with the store's key table; the result ends at the first zero byte. An odd-length text or one
// of 515 characters or more gives an empty text.
std::string unscramble_text(const std::string& stored);

// The library's version string.
std::string stored_version_string();

// The build time in seconds since 1970-01-01 00:00:00 UTC, or kNoBuildTime when none was recorded.
int64_t stored_build_time();

// The running build's timestamp, which the update service's patch information is compared with: the build
// setting VELMORA_BUILD_TIMESTAMP (decimal), or the build time in seconds when none is set. It must grow with
// every published build.
uint64_t build_timestamp();

// The two short pieces of the version text, placed before and after the build time.
std::string stored_version_prefix();
std::string stored_version_suffix();

}  // namespace com::velmora
