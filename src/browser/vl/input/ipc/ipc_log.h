// The pipe library's one logger: a silent one named "null_logger" until the program hands over its own.
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace com::velmora::ipc {

// The logger in use; never null. Any thread.
std::shared_ptr<spdlog::logger> GetLogger();
// Makes `logger` the one in use; null goes back to the silent one.
void SetLogger(std::shared_ptr<spdlog::logger> logger);

}  // namespace com::velmora::ipc
