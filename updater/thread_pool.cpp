/*
 * Workers sleep on one condition variable and take tasks from the front of a shared deque; one
 * mutex guards the deque and the stop flag. Tasks run with the mutex released, so a task may
 * itself submit more. Once the flag is set, a worker leaves its loop even if tasks are queued.
 */
#include "updater/thread_pool.h"

#include <unistd.h>

#include <system_error>

namespace com::velmora::updater {

Thread_Pool::Thread_Pool(unsigned workers) {
    try {
        for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
        {
            // No destructor runs after a throwing constructor, and destroying a joinable
            // std::thread calls std::terminate, so the started workers are joined here.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (auto& worker : m_workers) worker.join();
        throw std::system_error(e.code(), "thread constructor failed");
    }
}

Thread_Pool::~Thread_Pool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) worker.join();
    // What is still queued is destroyed with the deque: its futures report a broken promise.
}

std::future<void> Thread_Pool::submit(std::function<void()> task) {
    std::packaged_task<void()> packaged(std::move(task));
    std::future<void> future = packaged.get_future();
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(packaged));
    }
    m_wake.notify_one();
    return future;
}

void Thread_Pool::clear() {
    // Outlives the lock below, so the dropped tasks and their captures are destroyed with the
    // mutex released.
    std::deque<std::packaged_task<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_tasks);
    }
}

unsigned Thread_Pool::default_workers() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    const unsigned half = online > 0 ? static_cast<unsigned>(online) / 2 : 0;
    // 8 processors give 4 workers; 1, or a failed query, gives 1.
    return half == 0 ? 1 : half;
}

void Thread_Pool::work() {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            if (m_stop) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        m_wake.notify_one();
        // An exception lands in the task's future and does not end the worker.
        task();
    }
}

}  // namespace com::velmora::updater
