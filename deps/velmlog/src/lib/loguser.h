// The host sink: hands every entry to the host's logging callback on the thread that logged.
#pragma once

#include <cstdint>

#include "velmlog/src/lib/logbase.h"

namespace com::velmora::logging {

// The host's callback: message, level, channel, log id, time stamp, full line; NUL-terminated UTF-8 texts
// that live only for the call.
using LogUserCallback = void (*)(const char* message, int32_t level, const char* channel, uint64_t logId,
                                 const char* timestamp, const char* fullLine);

class LogUser : public LogBase {
public:
    // `callback` must not be null (a null one is a broken invariant that ends the process).
    explicit LogUser(LogUserCallback callback);
    ~LogUser() override;

    void flush() override {}
    void notify(void*) override {}
    // Calls the callback directly; nothing is copied or queued.
    void writeLine(const std::string& message, int32_t level, const std::string& channel, uint64_t logId,
                   const std::string& timestamp, const std::string& fullLine) override;

private:
    LogUserCallback m_loggingCallback;
};

}  // namespace com::velmora::logging
