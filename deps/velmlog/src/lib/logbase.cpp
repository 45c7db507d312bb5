#include "velmlog/src/lib/logbase.h"

namespace com::velmora::logging {

namespace detail {
std::list<LogBase*>& logSinkList() {
    // Built on first use, so a sink constructed during static initialisation finds it ready, and never
    // destroyed, so a static object may still log (or a static sink unregister) while the process exits.
    static auto* sinks = new std::list<LogBase*>();
    return *sinks;
}
}  // namespace detail

LogBase::LogBase() {
    auto& sinks = detail::logSinkList();
    m_node = sinks.insert(sinks.end(), this);
}

LogBase::~LogBase() { detail::logSinkList().erase(m_node); }

void LogBase::setFileName(const std::string&) {}

}  // namespace com::velmora::logging
