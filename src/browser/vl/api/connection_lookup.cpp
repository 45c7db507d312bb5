#include "api/connection_lookup.h"

#include "shell/app_log.h"
#include "shell/main_context.h"

namespace com::velmora::client::ui {

std::shared_ptr<spdlog::logger> apiLogger() {
  MainContext* context = MainContext::Get();
  auto log = context ? context->GetLogger() : nullptr;
  return log ? log : AppLogger();
}

void logConnectionLookup(const char* operation, uint64_t connectionId, ConnectionTable::Lookup found) {
  if (found == ConnectionTable::Lookup::Found) return;
  const auto log = apiLogger();
  if (!log) return;
  if (found == ConnectionTable::Lookup::Empty) {
    log->error("{}: Target object for connection id {} is invalid", operation, connectionId);
  } else {
    log->error("{}: Didn't find connection for id {}", operation, connectionId);
  }
}

}  // namespace com::velmora::client::ui
