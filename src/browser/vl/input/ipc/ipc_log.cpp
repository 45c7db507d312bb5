#include "input/ipc/ipc_log.h"

#include <mutex>

namespace com::velmora::ipc {
namespace {

std::mutex g_lock;

std::shared_ptr<spdlog::logger> Silent() {
  static const auto logger = std::make_shared<spdlog::logger>("null_logger");   // no sinks
  return logger;
}

std::shared_ptr<spdlog::logger>& Current() {
  static std::shared_ptr<spdlog::logger> logger = Silent();
  return logger;
}

}  // namespace

std::shared_ptr<spdlog::logger> GetLogger() {
  std::lock_guard<std::mutex> lock(g_lock);
  return Current();
}

void SetLogger(std::shared_ptr<spdlog::logger> logger) {
  std::lock_guard<std::mutex> lock(g_lock);
  Current() = logger ? std::move(logger) : Silent();
}

}  // namespace com::velmora::ipc
