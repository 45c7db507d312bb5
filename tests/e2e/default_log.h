// The program's log at its default level as a person or a supporter reads it after an everyday session in which
// nothing failed: no line at warning, error or critical level (save the few whose level is part of the log's
// agreed words and says no failure), and nothing said again and again while the person only looks at the window.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "stream_measures.h"

namespace velmora_default_log {

using velmora_stream_measures::Log_Line;

// Lines at warning level that say no failure, which keep that level as the log's agreed words: the account's
// state given as its number.
inline const std::vector<std::string> kAgreedWarnings = {"[warning] sync_event, account status change: "};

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

// The lines at warning, error or critical level whose text holds none of `allowed`.
inline std::vector<std::string> alarming_lines(const std::vector<Log_Line>& lines,
                                               const std::vector<std::string>& allowed) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    const std::string body = body_of(line.text);
    if (body.rfind("[warning] ", 0) != 0 && body.rfind("[error] ", 0) != 0 && body.rfind("[critical] ", 0) != 0) continue;
    const bool known = std::any_of(allowed.begin(), allowed.end(),
                                   [&](const std::string& text) { return body.find(text) != std::string::npos; });
    if (!known) found.push_back(body);
  }
  return found;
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

// Both findings in words, empty when there are none.
inline std::string findings(const std::vector<Log_Line>& lines, const std::vector<std::string>& allowed,
                            std::chrono::system_clock::time_point quiet_from,
                            std::chrono::system_clock::time_point quiet_to) {
  std::string text;
  for (const auto& line : alarming_lines(lines, allowed)) text += "\n  at warning or above: " + line;
  for (const auto& [shape, count] : repeated_lines(lines, quiet_from, quiet_to))
    text += "\n  " + std::to_string(count) + " times while nothing happened: " + shape;
  return text;
}

}  // namespace velmora_default_log
