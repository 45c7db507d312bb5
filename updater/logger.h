// The one logger every part of the updater writes to. At start it is "null_logger", which drops every line;
// the client puts its application log there during start-up and the patch program its own log file.
#pragma once

#include <memory>

#include <spdlog/logger.h>

namespace com::velmora::updater {

// The current logger (never null); the copy keeps it alive while a line is written. Any thread.
std::shared_ptr<spdlog::logger> logger();

// Makes `replacement` the updater's logger; null puts the discarding "null_logger" back. Any thread.
void set_logger(std::shared_ptr<spdlog::logger> replacement);

}  // namespace com::velmora::updater
