/*
 * Runs an io_context on one thread; the static calls all reach a single instance, built on first
 * use and torn down at process exit.
 */
#include "velmora_common_lib/src/asynccallbacks.h"

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

namespace com::velmora {

AsyncCallbacks& AsyncCallbacks::instance() {
    static AsyncCallbacks callbacks;
    return callbacks;
}

void AsyncCallbacks::start() {
    instance().do_start();
}

void AsyncCallbacks::stop() {
    instance().do_stop();
}

bool AsyncCallbacks::is_running() {
    return instance().m_Thread != nullptr;
}

std::shared_ptr<boost::asio::io_context> AsyncCallbacks::event_loop() {
    return instance().m_IoContext;
}

AsyncCallbacks::~AsyncCallbacks() {
    if (m_Thread) {
        do_stop();
    }
    m_IoContext.reset();
}

void AsyncCallbacks::do_start() {
    VL_ASSERT(m_Thread == nullptr, "");
    m_IoContext = std::make_shared<boost::asio::io_context>();
    // Without the guard, run() would return at once on an empty loop and end the thread.
    m_WorkGuard = std::make_unique<Work_Guard>(m_IoContext->get_executor());
    auto loop = m_IoContext;
    m_Thread = std::make_unique<std::thread>([loop] {
        const Library_Thread_Scope libraryThread;
        set_current_thread_name("vl-callbacks");
        loop->run();
    });
}

void AsyncCallbacks::do_stop() {
    if (!m_Thread) {
        return;
    }
    m_WorkGuard.reset();
    // Makes run() return without emptying its queue, so join() waits for the running handler at
    // most. A thread can't join itself, so stop must come from another one.
    m_IoContext->stop();
    m_Thread->join();
    m_Thread.reset();
}

}  // namespace com::velmora
