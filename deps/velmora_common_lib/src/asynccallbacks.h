// The library's asynchronous-callback thread: one thread running an event loop, kept alive between start and
// stop. One process-wide instance; it is stopped and joined at process exit if still running.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>

namespace com::velmora {

class AsyncCallbacks {
public:
    // Starts the thread on a fresh event loop. Starting while running is a broken invariant (ends the
    // process). Throws std::system_error when the thread cannot be created.
    static void start();
    // Releases the work guard, stops the loop and joins the thread. Does nothing when not running. Must not
    // race start.
    static void stop();
    // True between start and stop.
    static bool is_running();
    // The current (or last) event loop; empty before the first start. Work posted to it runs on the thread.
    static std::shared_ptr<boost::asio::io_context> event_loop();

    ~AsyncCallbacks();

private:
    using Work_Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    static AsyncCallbacks& instance();
    void do_start();
    void do_stop();

    std::shared_ptr<boost::asio::io_context> m_IoContext;
    std::unique_ptr<std::thread> m_Thread;
    std::unique_ptr<Work_Guard> m_WorkGuard;
};

}  // namespace com::velmora
