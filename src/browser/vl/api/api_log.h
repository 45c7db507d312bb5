// The logger of the API domains: the main context's, else the application log (tests without a context).
#pragma once

#include <memory>

#include <spdlog/logger.h>

#include "shell/app_log.h"
#include "shell/main_context.h"

namespace com::velmora::client::ui {

inline std::shared_ptr<spdlog::logger> apiLogger() {
  MainContext* context = MainContext::Get();
  auto log = context ? context->GetLogger() : nullptr;
  return log ? log : AppLogger();
}

}  // namespace com::velmora::client::ui
