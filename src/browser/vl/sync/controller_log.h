// The controller's log lines: the library log on the channel "SyncImpl" without a log id, and the libraries'
// names of their result codes ("***invalid***" outside their tables).
#pragma once

#include <cstdint>
#include <string>

#include "velmcloud_sync_client_lib/src/lib/enum_names.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::client::ui::sync {

inline void log_error(const std::string& text) { logging::logMessage(text, logging::LogLevel_ERROR, "SyncImpl", 0); }
inline void log_warning(const std::string& text) {
  logging::logMessage(text, logging::LogLevel_WARNING, "SyncImpl", 0);
}
inline void log_info(const std::string& text) { logging::logMessage(text, logging::LogLevel_INFO, "SyncImpl", 0); }

template <class E>
const char* item_error_text(E value) {
  return ::com::velmora::sync_item_error_name(static_cast<uint32_t>(value));
}
template <class E>
const char* account_error_text(E value) {
  return ::com::velmora::account_error_name(static_cast<uint32_t>(value));
}

}  // namespace com::velmora::client::ui::sync
