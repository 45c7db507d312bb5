// The browser layer's own log. Everything the layer reports (messages it drops, calls it refuses) and what
// the application writes to "the browser's log" goes through one hook. Without a hook, lines go to the log
// file named in the settings while the layer is initialised, else to standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace com::velmora::cef {

enum class Log_Severity { Verbose = 0, Info = 1, Warning = 2, Error = 3 };

using Log_Hook = std::function<void(Log_Severity, std::string_view)>;

// Replaces the hook (an empty one restores the default). The hook may be called from any thread, also
// while another thread sets a new one; it must not call back into the layer's log.
void set_log_hook(Log_Hook hook);

// Lowest severity that is written; lower ones are dropped before the hook sees them. Default Info.
void set_log_min_severity(Log_Severity severity);
bool log_enabled(Log_Severity severity);

// Writes one entry (no trailing newline needed).
void write_log(Log_Severity severity, std::string_view text);

// The file the default sink appends to; set by initialisation from the settings, cleared by shutdown.
void set_default_log_file(const std::string& path);

}  // namespace com::velmora::cef
