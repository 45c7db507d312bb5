// The logger of the API domains: the main context's, else the application log (tests without a context; null
// before either exists).
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace com::velmora::client::ui {

std::shared_ptr<spdlog::logger> apiLogger();

}  // namespace com::velmora::client::ui
