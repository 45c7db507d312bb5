// The identification texts the library logs when an instance is created: the system information text
// (operating system and word size) and the version text (version and build time).
#pragma once

#include <cstdint>
#include <string>

struct utsname;

namespace com::velmora {

// "SystemInformation: <system> <release> <version> <machine> Binary: 64bit" from uname; when uname fails
// "SystemInformation: Error getting system information Binary: 64bit". The host name is never included.
std::string SystemInformation();
// The same with the system query given, for tests.
std::string SystemInformation(int (*query)(struct utsname*));

// The version string, the stored prefix, build_time_text() and the stored suffix.
std::string version_text();
// The same for the given build time (seconds since 1970 UTC).
std::string version_text(int64_t build_time);

// The stored build time as "YYYY-MM-DD HH:MM:SS" (UTC), or an empty text when none was recorded.
std::string build_time_text();
// The same for the given build time; kNoBuildTime gives an empty text.
std::string build_time_text(int64_t build_time);

}  // namespace com::velmora
