// The browser application's own log: one asynchronous spdlog logger named "default" writing a daily file
// in the logs directory ("vl5client_2025-01-31_09-05.log" for a start at 09:05 on 31 January 2025), rotated
// at 02:03 local time, flushed at once from level warn and otherwise every 10 seconds. Nothing goes to a
// console.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/common.h>
#include <spdlog/logger.h>

namespace com::velmora::client::ui {

inline constexpr char kAppLoggerName[] = "default";
inline constexpr char kAppLogPattern[] = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";
inline constexpr char kBrowserLogFileName[] = "vl5client.log";
inline constexpr char kRendererLogFileName[] = "vl5client_renderer.log";

// The file-name rule of the daily sink: the base name split at its last dot into stem and extension,
// written as stem + "_" + YYYY-MM-DD_HH-MM + extension of the given local time.
struct DatedLogFileName {
  static spdlog::filename_t calc_filename(const spdlog::filename_t& base, const std::tm& local_time);
};

// The application logger ("default" in the library's registry), or null before set-up and after tear-down.
// Modules call it before each log line; the copy keeps the logger alive while the line is written.
std::shared_ptr<spdlog::logger> AppLogger();

// Set-up: level info, flush level warn and the pattern for every logger (also those made later), a flush of
// all loggers every 10 seconds, then the logger "default": the registered one unchanged when it exists,
// else a new one on `file` (placed in `logs_directory` when it has no directory part). A file that cannot
// be opened gives a logger that drops every line, and one line on standard error that says so. The
// library's default logger becomes the same logger, so nothing reaches a console.
std::shared_ptr<spdlog::logger> SetUpAppLog(const std::filesystem::path& file,
                                            const std::filesystem::path& logs_directory = {});

// One level (0 trace ... 6 off) for every registered logger and for those registered later.
void SetAppLogLevel(spdlog::level::level_enum level);

// Writes out what is queued, drops every logger from the registry and leaves a silent default logger;
// AppLogger() is null afterwards. The log's worker thread stays for a logger another thread still holds.
void TearDownAppLog();

// The process's end: the tear-down, then the log's worker thread ends.
void EndAppLogWorker();

}  // namespace com::velmora::client::ui
