// The program's log at its default level as a person or a supporter reads it: nothing said again and again while
// the person only looks at the window.
#pragma once

#include <cctype>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "stream_measures.h"

namespace velmora_default_log {

using velmora_stream_measures::Log_Line;

// The text after the time stamp: "[info] received push message".
inline std::string body_of(const std::string& line) {
  const size_t end = line.find("] ");
  return end == std::string::npos ? line : line.substr(end + 2);
}

// A line's text with every run of digits as "#", so that lines that differ only in their numbers count as one.
inline std::string shape_of(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      out += '#';
      while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The texts (numbers aside) written `times` times or more between `from` and `to`: in a stretch where the person
// only looks at the window, what comes again and again belongs below the default level. Each with its count.
inline std::map<std::string, int> repeated_lines(const std::vector<Log_Line>& lines,
                                                 std::chrono::system_clock::time_point from,
                                                 std::chrono::system_clock::time_point to, int times = 3) {
  std::map<std::string, int> counts;
  for (const auto& line : lines) {
    if (line.at >= from && line.at <= to) ++counts[shape_of(body_of(line.text))];
  }
  std::erase_if(counts, [times](const auto& entry) { return entry.second < times; });
  return counts;
}

// The repeated texts in words, empty when there are none.
inline std::string repeated_findings(const std::vector<Log_Line>& lines, std::chrono::system_clock::time_point from,
                                     std::chrono::system_clock::time_point to) {
  std::string text;
  for (const auto& [shape, count] : repeated_lines(lines, from, to))
    text += "\n  " + std::to_string(count) + " times while nothing happened: " + shape;
  return text;
}

}  // namespace velmora_default_log
