// What the stream window tests measure of a picture and of the speakers: a part of a screenshot, the picture
// shrunk, the PSNR of two pictures, how colourful one is, and the tone a private sound server's sink plays.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_fixtures.h"
#include "file_bytes.h"
#include "pulse_daemon.h"
#include "voice_server_process.h"
#include "x_screenshot.h"

namespace velmora_stream_measures {

using velmora_test::Screenshot;

// The tone the sound server's sink plays over `seconds`, measured on its monitor; nothing while it is silent.
inline std::optional<velmora_test::audio::Tone> tone_played(const velmora_test::Pulse_Daemon& pulse,
                                                            double seconds = 2.0) {
  constexpr int kRate = 48000;
  const std::string raw = pulse.read_client_output({"parecord", "--raw", "--device=spk.monitor", "--format=s16le",
                                                    "--rate=48000", "--channels=1", "--latency-msec=20"},
                                                   static_cast<size_t>(seconds * kRate) * 2, std::chrono::seconds(60));
  velmora_test::audio::Samples samples;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8));
  }
  if (samples.size() < kRate / 2) return std::nullopt;
  const auto tone = velmora_test::audio::typical_tone(samples, kRate, 0, kRate / 10);
  if (tone.level_db < -60) return std::nullopt;
  return tone;
}

// A part of a picture: the box [x, y, width, height] within it (clipped to it).
inline Screenshot cut_out(const Screenshot& shot, const nlohmann::json& box) {
  Screenshot part;
  const int x = std::clamp(box[0].get<int>(), 0, shot.width), y = std::clamp(box[1].get<int>(), 0, shot.height);
  part.width = std::clamp(box[2].get<int>(), 0, shot.width - x);
  part.height = std::clamp(box[3].get<int>(), 0, shot.height - y);
  for (int row = y; row < y + part.height; ++row) {
    const auto from = shot.rgb.begin() + (static_cast<ptrdiff_t>(row) * shot.width + x) * 3;
    part.rgb.insert(part.rgb.end(), from, from + part.width * 3);
  }
  return part;
}

// The picture shrunk to `width` x `height`, each pixel the mean of the pixels it covers.
inline Screenshot shrunk(const Screenshot& shot, int width, int height) {
  Screenshot out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int ty = 0; ty < height; ++ty) {
    const int y0 = ty * shot.height / height, y1 = std::max(y0 + 1, (ty + 1) * shot.height / height);
    for (int tx = 0; tx < width; ++tx) {
      const int x0 = tx * shot.width / width, x1 = std::max(x0 + 1, (tx + 1) * shot.width / width);
      for (int c = 0; c < 3; ++c) {
        uint64_t sum = 0;
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) sum += shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3 + c];
        out.rgb[(static_cast<size_t>(ty) * width + tx) * 3 + c] = static_cast<uint8_t>(sum / ((y1 - y0) * (x1 - x0)));
      }
    }
  }
  return out;
}

// The peak signal-to-noise ratio of two pictures of one size, in dB (99 when they are the same).
inline double psnr(const Screenshot& a, const Screenshot& b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
  double squares = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) squares += std::pow(double(a.rgb[i]) - double(b.rgb[i]), 2);
  const double mean = squares / a.rgb.size();
  return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// How many pixels are of a strong colour, as the pattern's are and the page's greys are not.
inline size_t colourful(const Screenshot& shot) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3) {
    const auto [low, high] = std::minmax({shot.rgb[i], shot.rgb[i + 1], shot.rgb[i + 2]});
    n += high - low > 100;
  }
  return n;
}

// What the server logged of the streams, one event a line, for a failure's message.
inline std::string stream_events(const velmora_test::Voice_Server_Process& server) {
  std::string text;
  for (const auto& e : server.events()) {
    const std::string name = e.value("event", "");
    if (name.rfind("stream", 0) == 0) text += "\n  " + e.dump().substr(0, 400);
  }
  return text;
}

// A line of a program's log: when it was written (the log's local time, to the millisecond) and its text.
struct Log_Line {
  std::chrono::system_clock::time_point at;
  std::string text;
};

// Every stamped line of the logs under `folder` (the program's and its web process's).
inline std::vector<Log_Line> log_lines(const std::filesystem::path& folder) {
  std::vector<Log_Line> lines;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    std::istringstream in(velmora_test::read_file(entry.path()));
    for (std::string line; std::getline(in, line);) {
      std::tm tm{};
      int ms = 0;
      if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                      &tm.tm_sec, &ms) != 7)
        continue;
      tm.tm_year -= 1900;
      tm.tm_mon -= 1;
      tm.tm_isdst = -1;
      lines.push_back({std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms), line});
    }
  }
  return lines;
}

// Milliseconds from `since` to the first line at or after it (less the log's rounding) that holds `text`; -1
// when none does.
inline double ms_to_line(const std::vector<Log_Line>& lines, const std::string& text,
                         std::chrono::system_clock::time_point since) {
  std::optional<std::chrono::system_clock::time_point> first;
  for (const auto& line : lines) {
    if (line.at + std::chrono::milliseconds(1) < since || line.text.find(text) == std::string::npos) continue;
    if (!first || line.at < *first) first = line.at;
  }
  return first ? std::max(0.0, std::chrono::duration<double, std::milli>(*first - since).count()) : -1;
}

}  // namespace velmora_stream_measures
