// An owner's I/O context on a thread of its own, as the program's I/O workers run one: a work guard keeps it
// running, the destructor releases the guard, stops the context and joins the thread. Header-only, for test
// and benchmark programs that use Boost.Asio.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora_test {

class Io_Thread {
public:
    Io_Thread() : m_work(io.get_executor()), m_thread([this] { io.run(); }) {}
    ~Io_Thread()
    {
        m_work.reset();
        io.stop();
        m_thread.join();
    }
    Io_Thread(const Io_Thread&) = delete;
    Io_Thread& operator=(const Io_Thread&) = delete;

    std::thread::id id() const { return m_thread.get_id(); }

    // Runs `job` on the thread and waits for it.
    void run(const std::function<void()>& job)
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        boost::asio::post(io, [&] {
            job();
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return done; });
    }

    boost::asio::io_context io;

private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    std::thread m_thread;
};

}  // namespace velmora_test
