// The console sink: every line in the local encoding on standard output, critical lines on standard error.
#pragma once

#include <mutex>

#include "velmlog/src/lib/logbase.h"

namespace com::velmora::logging {

class LogConsole : public LogBase {
public:
    LogConsole() { attach(); }
    ~LogConsole() override { detach(); }

    void flush() override {}
    void notify(void*) override {}
    // Prints the full line and a line end, flushed; a line that is not valid UTF-8 or cannot be shown in the
    // local encoding is printed as "invalid utf8 string send to logging".
    void writeLine(const std::string& message, int32_t level, const std::string& channel, uint64_t logId,
                   const std::string& timestamp, const std::string& fullLine) override;

private:
    std::mutex m_mutex;
};

}  // namespace com::velmora::logging
