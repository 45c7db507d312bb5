/*
 * Looks the logger up anew on each call, so a main context created later is picked up.
 */
#include "api/api_log.h"

#include "shell/app_log.h"
#include "shell/main_context.h"

namespace com::velmora::client::ui {

std::shared_ptr<spdlog::logger> apiLogger() {
  MainContext* context = MainContext::Get();
  auto log = context ? context->GetLogger() : nullptr;
  return log ? log : AppLogger();
}

}  // namespace com::velmora::client::ui
