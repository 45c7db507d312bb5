#include "velmlog/src/lib/logbase.h"

#include <mutex>

namespace com::velmora::logging {

namespace detail {
std::list<LogBase*>& logSinkList() {
    // Built on first use, so a sink constructed during static initialisation finds it ready, and never
    // destroyed, so a static object may still log (or a static sink unregister) while the process exits.
    static auto* sinks = new std::list<LogBase*>();
    return *sinks;
}
// Held while the sink list is walked or changed: a library thread may log while another destroys a sink.
std::recursive_mutex& logSinkLock();
std::recursive_mutex& logSinkLock() {
    // Never destroyed, like the list it guards.
    static auto* lock = new std::recursive_mutex();
    return *lock;
}
}  // namespace detail

LogBase::~LogBase() { detach(); }

void LogBase::attach() {
    std::lock_guard guard(detail::logSinkLock());
    if (m_attached) return;
    auto& sinks = detail::logSinkList();
    m_node = sinks.insert(sinks.end(), this);
    m_attached = true;
}

void LogBase::detach() {
    std::lock_guard guard(detail::logSinkLock());
    if (!m_attached) return;
    detail::logSinkList().erase(m_node);
    m_attached = false;
}

void LogBase::setFileName(const std::string&) {}

}  // namespace com::velmora::logging
