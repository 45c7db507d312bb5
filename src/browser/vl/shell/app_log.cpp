#include "shell/app_log.h"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

namespace com::velmora::client::ui {

namespace {
constexpr int kRotationHour = 2;
constexpr int kRotationMinute = 3;
constexpr auto kFlushInterval = std::chrono::seconds(10);

using Daily_Sink = spdlog::sinks::daily_file_sink<std::mutex, DatedLogFileName>;
}  // namespace

spdlog::filename_t DatedLogFileName::calc_filename(const spdlog::filename_t& base, const std::tm& t) {
  const auto dot = base.rfind('.');
  // A dot inside a folder name, or one that starts the file name, is no extension.
  const auto slash = base.rfind('/');
  const bool has_extension = dot != spdlog::filename_t::npos && dot != 0 &&
                             (slash == spdlog::filename_t::npos || dot > slash + 1);
  const spdlog::filename_t stem = has_extension ? base.substr(0, dot) : base;
  const spdlog::filename_t extension = has_extension ? base.substr(dot) : spdlog::filename_t();
  return fmt::format("{}_{:04d}-{:02d}-{:02d}_{:02d}-{:02d}{}", stem, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, extension);
}

std::shared_ptr<spdlog::logger> AppLogger() { return spdlog::get(kAppLoggerName); }

std::shared_ptr<spdlog::logger> SetUpAppLog(const std::filesystem::path& file,
                                            const std::filesystem::path& logs_directory) {
  spdlog::set_level(spdlog::level::info);
  spdlog::flush_on(spdlog::level::warn);
  spdlog::set_pattern(kAppLogPattern, spdlog::pattern_time_type::local);
  spdlog::flush_every(kFlushInterval);

  auto logger = spdlog::get(kAppLoggerName);
  if (!logger) {
    std::filesystem::path path = file;
    if (!path.has_parent_path()) path = logs_directory / path;
    try {
      // Rotates at 02:03 local time, appends to an existing file, keeps every old file.
      logger = spdlog::create_async<Daily_Sink>(kAppLoggerName, path.string(), kRotationHour, kRotationMinute,
                                                false, uint16_t{0});
    } catch (const spdlog::spdlog_ex& error) {
      // The program still starts; its log is off, and the person who looks for it learns why.
      std::fprintf(stderr, "velmora: the application log is off: %s\n", error.what());
      logger = spdlog::get(kAppLoggerName);
      if (!logger) logger = spdlog::create_async<spdlog::sinks::null_sink_mt>(kAppLoggerName);
    }
  }
  spdlog::set_default_logger(logger);
  return logger;
}

void SetAppLogLevel(spdlog::level::level_enum level) { spdlog::set_level(level); }

void TearDownAppLog() {
  spdlog::drop_all();
  // Code that logs through the library's free functions after this finds a silent logger, not a null one.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::null_sink_mt>()));
}

}  // namespace com::velmora::client::ui
