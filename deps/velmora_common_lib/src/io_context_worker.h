// An asynchronous I/O context with one thread that runs it, for a component that needs its own worker (the
// library core, the application's main context). Handlers posted to it run one after another on that thread.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

namespace com::velmora {

class IoContextWorker {
public:
    // Creates the context, a work guard on it and the thread that runs it. Throws std::system_error
    // ("thread constructor failed") when the thread cannot be created.
    IoContextWorker();
    // Releases the work guard and waits for the thread: queued handlers and pending operations run to their
    // end first, so owners cancel their timers and sockets before the worker goes. Must not run on the
    // worker's own thread.
    ~IoContextWorker();
    IoContextWorker(const IoContextWorker&) = delete;
    IoContextWorker& operator=(const IoContextWorker&) = delete;

    // The context (borrowed; valid while the worker lives).
    boost::asio::io_context& GetIoContext() { return m_context; }

private:
    using Work_Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    boost::asio::io_context m_context;
    Work_Guard m_guard;
    std::thread m_thread;
};

}  // namespace com::velmora
