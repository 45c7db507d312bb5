/*
 * Forwards each log entry to a plain callback, from construction, when it attaches, until
 * destruction, when it detaches.
 */
#include "velmlog/src/lib/loguser.h"

#include "velmlog/src/lib/log.h"

namespace com::velmora::logging {

LogUser::LogUser(LogUserCallback callback) : m_loggingCallback(callback) {
    // Checked before attaching, so no entry can ever reach a null callback.
    VL_ASSERT(m_loggingCallback != nullptr, "LogUser");
    attach();
}

LogUser::~LogUser() { detach(); }

void LogUser::writeLine(const std::string& message, int32_t level, const std::string& channel, uint64_t logId,
                        const std::string& timestamp, const std::string& fullLine) {
    m_loggingCallback(message.c_str(), level, channel.c_str(), logId, timestamp.c_str(), fullLine.c_str());
}

}  // namespace com::velmora::logging
