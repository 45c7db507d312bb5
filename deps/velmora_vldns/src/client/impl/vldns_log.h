// The log lines of server-name resolution: level 4 (info) on the channel "VLDNS", without a log id.
#pragma once

#include <string>

namespace com::velmora::vldns {

void log_vldns(const std::string& text);

// The name between two double-quote characters, as the log lines show names.
std::string quoted(const std::string& name);

}  // namespace com::velmora::vldns
