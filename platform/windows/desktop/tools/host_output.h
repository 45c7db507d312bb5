// What the Wine test hosts print: one tagged line per value, flushed at once so that a test waiting for it
// sees it while the host goes on, and bytes as lower-case hex where a value may hold anything (line breaks,
// tabs, non-ASCII text) so that the test reads it back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

inline void Line(const std::string& tag, const std::string& value) {
  std::printf("%s\t%s\n", tag.c_str(), value.c_str());
  std::fflush(stdout);
}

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
