// The updater's thread pool: order, exceptions carried to the futures, and queued tasks dropped by clear()
// and by the destructor while running ones finish.
#include "updater/thread_pool.h"

#include <atomic>
#include <condition_variable>

#include "updater_test_support.h"

namespace {

using namespace updater_test;

// A gate the tasks wait at until the test opens it.
class Gate {
public:
    // The arrival is counted and announced under the mutex before blocking, so waiting() cannot
    // miss it. The count never goes down: it tells how many have come, not how many are still
    // held.
    void wait() {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    // The gate does not close again, so a task that comes later passes straight through. All are
    // notified because tasks and test share one condition variable.
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // False after 20 seconds, so a pool that starts too few tasks fails the test instead of
    // hanging it.
    bool waiting(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_waiting >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

TEST(Thread_Pool, OneWorkerRunsTasksInOrderAndCarriesExceptions) {
    std::vector<int> order;
    std::mutex mutex;
    std::vector<std::future<void>> futures;
    {
        // Declared after the order and the mutex its tasks use, so it is destroyed before them.
        up::Thread_Pool pool(1);
        for (int i = 0; i < 20; ++i) {
            // The number is captured by value, since the loop changes its variable before a queued
            // task may run.
            futures.push_back(pool.submit([&, i] {
                if (i == 5) throw std::runtime_error("task five");
                std::lock_guard lock(mutex);
                order.push_back(i);
            }));
        }
        // Every future is waited for while the pool lives, as its destructor would drop tasks
        // still queued. Tasks 6 to 19 also show that the worker outlives the exception.
        for (int i = 0; i < 20; ++i) {
            if (i == 5) {
                try {
                    futures[i].get();
                    ADD_FAILURE() << "no exception";
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "task five");
                }
            } else {
                EXPECT_NO_THROW(futures[i].get());
            }
        }
    }
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) {
        if (i != 5) expected.push_back(i);
    }
    EXPECT_EQ(order, expected);
}

TEST(Thread_Pool, QueuedTasksAreDroppedRunningOnesFinish) {
    for (const bool by_clear : {true, false}) {
        Gate gate;
        std::atomic<int> ran{0};
        std::future<void> running, queued;
        {
            auto pool = std::make_unique<up::Thread_Pool>(1);
            running = pool->submit([&] {
                gate.wait();
                ++ran;
            });
            // Stays queued, as the only worker is held at the gate by the first task.
            queued = pool->submit([&] { ++ran; });
            // Until the first task has really started, it could be dropped like the second.
            ASSERT_TRUE(gate.waiting(1));
            if (by_clear) {
                pool->clear();
                // A dropped task takes its promise with it, so the future throws instead of
                // blocking. The gate is still shut: clear() did not wait for the running task.
                EXPECT_THROW(queued.get(), std::future_error);
                gate.open();
                running.get();
            } else {
                // The destructor blocks this thread, so another must open the gate; the delay lets
                // the destructor begin while the task is still held.
                std::thread opener([&] {
                    std::this_thread::sleep_for(50ms);
                    gate.open();
                });
                pool.reset();   // waits for the running task
                opener.join();
                // Asked without waiting: the task must already be done when the destructor
                // returns.
                EXPECT_EQ(running.wait_for(0s), std::future_status::ready);
                EXPECT_THROW(queued.get(), std::future_error);
            }
        }
        EXPECT_EQ(ran, 1) << (by_clear ? "clear" : "destructor");
    }
}

TEST(Thread_Pool, HalfTheProcessorsAtLeastOne) {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Rounded down: 8 processors give 4 workers, 3 give 1, and a single one still gives 1.
    EXPECT_EQ(up::Thread_Pool::default_workers(), online >= 2 ? static_cast<unsigned>(online / 2) : 1u);
    // Several workers really run at once.
    up::Thread_Pool pool(3);
    Gate gate;
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 3; ++i) futures.push_back(pool.submit([&] { gate.wait(); }));
    // With fewer than three workers the third task would not arrive while the gate is shut.
    EXPECT_TRUE(gate.waiting(3));
    gate.open();
    // The gate is destroyed before the pool here, so every task must have left it first.
    for (auto& f : futures) f.get();
}

}  // namespace
