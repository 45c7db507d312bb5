// The logger the voice-library bridge writes to: the application's default logger (the shell's daily log once
// it is set up; standard error before that).
#pragma once

#include <memory>

#include <spdlog/spdlog.h>

namespace com::velmora::client::ui::clientlib {

inline std::shared_ptr<spdlog::logger> bridgeLogger() { return spdlog::default_logger(); }

}  // namespace com::velmora::client::ui::clientlib
