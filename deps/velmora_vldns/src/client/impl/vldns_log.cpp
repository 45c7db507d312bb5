/*
 * Passes each text unchanged to the shared logger with a fixed level and channel, so callers
 * supply only the wording.
 */
#include "velmora_vldns/src/client/impl/vldns_log.h"

#include "velmlog/src/lib/log.h"

namespace com::velmora::vldns {

void log_vldns(const std::string& text)
{
    logging::logMessage(text, logging::LogLevel_INFO, "VLDNS", 0);
}

std::string quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

}  // namespace com::velmora::vldns
