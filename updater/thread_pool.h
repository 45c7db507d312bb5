// A fixed set of worker threads taking tasks from one first-in-first-out queue; each submitted task hands
// back a future that carries its completion or its exception. The patch applier runs its per-file
// operations on one.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace com::velmora::updater {

class Thread_Pool {
public:
    // Starts exactly `workers` threads. A thread that cannot start makes it throw std::system_error
    // "thread constructor failed" after the started ones were stopped and joined.
    explicit Thread_Pool(unsigned workers);
    // Stops the workers: running tasks finish, queued ones never run (their futures report a broken
    // promise); every worker is joined.
    ~Thread_Pool();
    Thread_Pool(const Thread_Pool&) = delete;
    Thread_Pool& operator=(const Thread_Pool&) = delete;

    // Queues the task (any thread); the future rethrows what the task throws.
    std::future<void> submit(std::function<void()> task);
    // Drops every task no worker has taken yet; their futures report a broken promise. Running ones go on.
    void clear();

    // Half the online processors, at least 1.
    static unsigned default_workers();

private:
    void work();

    std::vector<std::thread> m_workers;
    std::deque<std::packaged_task<void()>> m_tasks;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

}  // namespace com::velmora::updater
