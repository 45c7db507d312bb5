/*
 * One process-wide environment sits behind a mutex and is handed out as a shared reference, so a
 * caller keeps using the one it took even after another is installed.
 */
#include "resources/resource_environment.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace com::velmora::client::ui {
namespace {

std::mutex g_mutex;
std::shared_ptr<IResourceEnvironment> g_environment;

}  // namespace

void SetResourceEnvironment(std::shared_ptr<IResourceEnvironment> environment) {
  std::shared_ptr<IResourceEnvironment> old;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    old = std::exchange(g_environment, std::move(environment));
  }
  // `old` goes here, outside the lock: its destructor may log or release caches.
}

std::shared_ptr<IResourceEnvironment> GetResourceEnvironment() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_environment;
}

std::shared_ptr<spdlog::logger> ResourceLogger() {
  if (auto environment = GetResourceEnvironment()) {
    if (auto logger = environment->GetLogger()) return logger;
  }
  // Made once, at the first call that finds no logger, and kept until exit; callers can therefore
  // log without a null check.
  static const auto silent =
      std::make_shared<spdlog::logger>("resources-silent", std::make_shared<spdlog::sinks::null_sink_mt>());
  return silent;
}

}  // namespace com::velmora::client::ui
