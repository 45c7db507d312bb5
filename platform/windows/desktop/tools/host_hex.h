// Bytes as lower-case hex, the way the Wine test hosts print values whatever they hold (line breaks, tabs,
// non-ASCII text) so that the test reads each line back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string Hex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

inline std::string Hex(const std::string& bytes) {
  return Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
