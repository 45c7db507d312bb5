// The chat log and the library's log lines.
#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/rotating_file_sink.h>

#include "api/vlchat/vlchat_internal.h"

namespace com::velmora::client::ui::vlchat_domain {
namespace {

constexpr size_t kChatLogFileSize = 5242880;
constexpr size_t kChatLogFiles = 5;

std::mutex g_loggerLock;
std::shared_ptr<spdlog::logger> g_logger;
bool g_loggerTried = false;

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::shared_ptr<spdlog::logger> createChatLogger(const std::filesystem::path& logs) {
  std::lock_guard<std::mutex> lock(g_loggerLock);
  if (g_loggerTried) return g_logger;
  g_loggerTried = true;
  try {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((logs / "vlchat.log").string(), kChatLogFileSize,
                                                                       kChatLogFiles, false);
    g_logger = std::make_shared<spdlog::logger>("vlchat_logger", std::move(sink));
    g_logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] %v", spdlog::pattern_time_type::local);
    g_logger->set_level(spdlog::level::info);
    g_logger->flush_on(spdlog::level::info);
  } catch (const std::exception&) {
    g_logger = nullptr;   // the domain logs nowhere then
  }
  return g_logger;
}

void resetChatLoggerForTesting() {
  std::lock_guard<std::mutex> lock(g_loggerLock);
  g_logger = nullptr;
  g_loggerTried = false;
}

std::shared_ptr<spdlog::logger> chatLogger() {
  std::lock_guard<std::mutex> lock(g_loggerLock);
  return g_logger;
}

// Lines like "[12:00:01] [INFO]  Sync started " keep only what follows the last "]", trimmed; a text that
// opens a bracket it never closes, an empty text and levels outside 0-4 are dropped.
void onLibraryLog(int32_t level, const char* text) {
  if (!text || !*text || level < 0 || level > 4) return;
  auto logger = chatLogger();
  if (!logger) return;
  std::string_view line(text);
  if (line.front() == '[') {
    const auto close = line.rfind(']');
    if (close == std::string_view::npos) return;
    line = trimmed(line.substr(close + 1));
  }
  if (line.empty()) return;
  static constexpr spdlog::level::level_enum kLevels[] = {spdlog::level::trace, spdlog::level::debug,
                                                          spdlog::level::info, spdlog::level::warn, spdlog::level::err};
  logger->log(kLevels[level], "{}", line);
}

}  // namespace com::velmora::client::ui::vlchat_domain
