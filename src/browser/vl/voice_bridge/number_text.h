// Numbers read from the library's property texts: the C conversions' reading of a leading number (white space
// and a sign allowed before it, the rest of the text ignored) where the page's values want that, and whole
// texts read the same in every locale where a server's text must be a number and nothing else.
#pragma once

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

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

// The whole text as an unsigned decimal number of 64 bits: digits only (no sign, no white space).
inline std::optional<uint64_t> wholeUnsigned(std::string_view text) {
  uint64_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The whole text as a signed decimal number of 64 bits: digits after at most a minus sign.
inline std::optional<int64_t> wholeInteger(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The whole text as a finite decimal number ("-18.5", "2", "1e3"), whatever the process's locale: no "inf",
// "nan", hexadecimal form, leading "+" or white space, and nothing beyond the double range.
inline std::optional<double> wholeDecimal(std::string_view text) {
  double value = 0;
  if (text.empty() || (text.front() != '-' && (text.front() < '0' || text.front() > '9') && text.front() != '.')) {
    return std::nullopt;
  }
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace com::velmora::client::ui::clientlib
