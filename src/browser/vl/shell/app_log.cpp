#include "shell/app_log.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

namespace com::velmora::client::ui {

namespace {
constexpr int kRotationHour = 2;
constexpr int kRotationMinute = 3;
constexpr auto kFlushInterval = std::chrono::seconds(10);

using Daily_Sink = spdlog::sinks::daily_file_sink<std::mutex, DatedLogFileName>;

// The worker of the asynchronous log, from the first set-up until EndAppLogWorker. Code on other threads may
// still hold the logger when the log is torn down, and an asynchronous logger whose worker is gone throws from
// a plain log call; with the worker kept, such a line is only written late.
std::mutex g_worker_mutex;
std::shared_ptr<spdlog::details::thread_pool>& Worker() {
  static auto* worker = new std::shared_ptr<spdlog::details::thread_pool>();
  return *worker;
}
std::shared_ptr<spdlog::details::thread_pool> LogWorker() {
  std::lock_guard<std::mutex> lock(g_worker_mutex);
  if (!Worker()) Worker() = std::make_shared<spdlog::details::thread_pool>(spdlog::details::default_async_q_size, 1);
  return Worker();
}

// A logger "default" on the worker, with the registry's level, pattern and flush level, registered.
std::shared_ptr<spdlog::logger> MakeAsyncLogger(spdlog::sink_ptr sink) {
  auto logger = std::make_shared<spdlog::async_logger>(kAppLoggerName, std::move(sink), LogWorker(),
                                                       spdlog::async_overflow_policy::block);
  spdlog::initialize_logger(logger);
  return logger;
}

// Counts the flushes that reached the file: a tear-down waits for the one it queued behind every line.
class Counted_Flush_Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit Counted_Flush_Sink(spdlog::sink_ptr inner) : m_inner(std::move(inner)) {}
  uint64_t flushes() {
    std::lock_guard<std::mutex> lock(m_count_mutex);
    return m_flushes;
  }
  // True once a flush after `seen` was done, or when `limit` passed first.
  bool wait_past(uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_count_mutex);
    return m_flushed.wait_for(lock, limit, [&] { return m_flushes > seen; });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override { m_inner->log(msg); }
  void flush_() override {
    m_inner->flush();
    {
      std::lock_guard<std::mutex> lock(m_count_mutex);
      ++m_flushes;
    }
    m_flushed.notify_all();
  }
  // The inner sink formats: the pattern set on this one is handed on.
  void set_pattern_(const std::string& pattern) override { m_inner->set_pattern(pattern); }
  void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
    m_inner->set_formatter(std::move(formatter));
  }

 private:
  spdlog::sink_ptr m_inner;
  std::mutex m_count_mutex;
  std::condition_variable m_flushed;
  uint64_t m_flushes = 0;
};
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
      logger = MakeAsyncLogger(std::make_shared<Counted_Flush_Sink>(std::make_shared<Daily_Sink>(
          path.string(), kRotationHour, kRotationMinute, false, uint16_t{0})));
    } catch (const spdlog::spdlog_ex& error) {
      // The program still starts; its log is off, and the person who looks for it learns why.
      std::fprintf(stderr, "velmora: the application log is off: %s\n", error.what());
      logger = spdlog::get(kAppLoggerName);
      if (!logger) logger = MakeAsyncLogger(std::make_shared<spdlog::sinks::null_sink_mt>());
    }
  }
  spdlog::set_default_logger(logger);
  return logger;
}

void SetAppLogLevel(spdlog::level::level_enum level) { spdlog::set_level(level); }

void TearDownAppLog() {
  auto logger = AppLogger();
  // The registry lets go of its loggers and ends its periodic flush; the worker stays (see LogWorker).
  spdlog::shutdown();
  // The log is asynchronous: a flush queued behind every line written so far, and waited for, leaves the file
  // whole when this returns.
  Counted_Flush_Sink* counted = nullptr;
  if (logger) {
    for (auto& sink : logger->sinks()) {
      if (auto* c = dynamic_cast<Counted_Flush_Sink*>(sink.get())) counted = c;
    }
  }
  if (counted) {
    const uint64_t seen = counted->flushes();
    logger->flush();
    if (!counted->wait_past(seen, std::chrono::seconds(10))) {
      std::fprintf(stderr, "velmora: the application log was not written out within 10 s\n");
    }
  }
  // Code that logs through the library's free functions after this finds a silent logger, not a null one.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::null_sink_mt>()));
}

void EndAppLogWorker() {
  TearDownAppLog();
  std::shared_ptr<spdlog::details::thread_pool> worker;
  {
    std::lock_guard<std::mutex> lock(g_worker_mutex);
    worker.swap(Worker());
  }
  worker.reset();  // the queue written out, its thread joined (loggers hold it only while they post)
}

}  // namespace com::velmora::client::ui
