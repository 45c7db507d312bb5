// The base of every log sink. A sink links itself into the library log's sink list as the last step of its
// constructor (`attach`) and unlinks itself as the first step of its destructor (`detach`): other threads may log
// at any time, and one must never reach a sink whose own parts are not built yet or already gone.
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace com::velmora::logging {

class LogBase {
public:
    LogBase() = default;
    // Unlinks this sink if its own destructor did not.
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

protected:
    // Appends this sink to the end of the sink list; called last by a sink's constructor.
    void attach();
    // Unlinks this sink, waiting for a line being written to it; called first by a sink's destructor. Does
    // nothing when it is not linked.
    void detach();

private:
    std::list<LogBase*>::iterator m_node;
    bool m_attached = false;
};

namespace detail {
// The registered sinks in registration order. Not owning.
std::list<LogBase*>& logSinkList();
}  // namespace detail

}  // namespace com::velmora::logging
