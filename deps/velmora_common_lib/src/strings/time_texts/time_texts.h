// Compact duration texts and the local-time stamp. They log (a duration beyond 101 years means the clock
// jumped), so they live in the common library above the log, not in the plain string layer.
#pragma once

#include <cstdint>
#include <string>

namespace com::velmora::strings {

// "[<years>a ][<days>d ]HH:MM:SS[.mmm]": years of 365 days, days written whenever years are or the days part is
// not 0. From 3,185,136,000,000 ms (101 years) on: "overflow", with a warning on the log channel "StringHelp".
std::string duration_text(uint64_t milliseconds, bool show_milliseconds);

// The local time now as "YYYY-MM-DD HH:MM:SS.ffffff" (26 characters, microseconds). Throws std::runtime_error
// when the time cannot be converted to local time.
std::string local_time_text();

}  // namespace com::velmora::strings
