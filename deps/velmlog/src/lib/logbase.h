// The base of every log sink: constructing one registers it with the library log, destroying it unregisters it.
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace com::velmora::logging {

class LogBase {
public:
    // Appends this sink to the end of the sink list. Sinks are made and destroyed only while no thread logs.
    LogBase();
    // Unlinks this sink from the sink list.
    virtual ~LogBase();
    LogBase(const LogBase&) = delete;
    LogBase& operator=(const LogBase&) = delete;

    // Makes every line written so far durable; called right after a critical line.
    virtual void flush() = 0;
    // A host notification; no sink acts on it today.
    virtual void notify(void* value) = 0;
    // Writes one entry. `fullLine` is the formatted header and body without a line end; the other arguments
    // are its parts. Called from any thread that logs.
    virtual void writeLine(const std::string& message, int32_t level, const std::string& channel,
                           uint64_t logId, const std::string& timestamp, const std::string& fullLine) = 0;
    // Renames the sink's output; sinks without a file ignore it.
    virtual void setFileName(const std::string& name);

private:
    std::list<LogBase*>::iterator m_node;
};

namespace detail {
// The registered sinks in registration order. Not owning.
std::list<LogBase*>& logSinkList();
}  // namespace detail

}  // namespace com::velmora::logging
