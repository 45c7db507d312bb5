#include "velm_audio/velm_audio/private/release_pool.h"

#include "velmlog/src/lib/log.h"

namespace com::velmora {

namespace {

// The process-wide pool, whose exit is noted in the library's log (a host's standard output may be a
// protocol channel: the library writes nothing there). The log's sink list is never destroyed, so it is
// still there at exit.
struct Process_Pool {
    Release_Pool pool;
    ~Process_Pool()
    {
        pool.drain();
        logging::logMessage("pool dtor", logging::LogLevel_DEBUG, "ReleasePool", 0);
    }
};

}  // namespace

Release_Pool::~Release_Pool() { drain(); }

Release_Pool& Release_Pool::instance()
{
    static Process_Pool process;
    return process.pool;
}

void Release_Pool::release(LinkedListBase* block)
{
    std::lock_guard lock(m_mutex);
    block->next = m_head;
    m_head = block;
    ++m_count;
}

size_t Release_Pool::drain()
{
    LinkedListBase* list;
    {
        std::lock_guard lock(m_mutex);
        list = m_head;
        m_head = nullptr;
        m_count = 0;
    }
    size_t deleted = 0;
    while (list) {
        LinkedListBase* next = list->next;
        delete list;
        list = next;
        ++deleted;
    }
    return deleted;
}

size_t Release_Pool::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

}  // namespace com::velmora
