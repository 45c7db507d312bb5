// Numbers read from the library's property texts the way the C conversions read them: a leading number (white
// space and a sign allowed before it, the rest of the text ignored), or a whole text.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace com::velmora::client::ui::clientlib {

// The leading decimal integer; nothing when there is none or it does not fit 64 bits.
inline std::optional<long long> leadingInteger(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE) return std::nullopt;
  return value;
}

// The leading decimal number read as unsigned 64-bit (a minus sign negates it modulo 2^64).
inline std::optional<uint64_t> leadingUnsigned(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE) return std::nullopt;
  return value;
}

// The leading floating-point number; nothing when there is none or it is out of the double range. With
// `whole`, also nothing when characters follow it.
inline std::optional<double> leadingDouble(const std::string& text, bool whole = false) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || errno == ERANGE || (whole && *end != '\0')) return std::nullopt;
  return value;
}

}  // namespace com::velmora::client::ui::clientlib
