// A one-shot wait for a wall-clock deadline in whole seconds since the epoch: each armed wait runs on a thread
// the timer starts and joins, and calls the callback exactly once on that thread, with true when the deadline
// passed and false when the wait was given up (stopped, replaced, or a deadline equal to the current second).
// The badges and integration services use one to fetch their cached lists again when their validity ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace com::velmora::cloud {

class Deadline_Timer {
public:
    using Callback = std::function<void(bool)>;
    using Wall_Clock = std::function<int64_t()>;

    // Stores the callback; no thread is started. `wall_clock` answers the current wall-clock second (the
    // system's by default); it is read once per run, after which the wait follows the monotonic clock, so a
    // later change of the wall clock does not move it.
    explicit Deadline_Timer(Callback callback, Wall_Clock wall_clock = {});
    // `stop`: a waiting run reports false before the destructor returns.
    ~Deadline_Timer();
    Deadline_Timer(const Deadline_Timer&) = delete;
    Deadline_Timer& operator=(const Deadline_Timer&) = delete;

    // Ends a held run (false when it still waits) and joins it, then starts a run for `deadline`. A deadline
    // in the past fires (true) at once; one equal to the current second reports false at once. Throws the
    // standard library's exception when the thread cannot be made; the timer then holds no thread.
    void start(uint64_t deadline);
    // Ends a waiting run with false and joins it; joins a finished one; nothing when no thread is held.
    // Returns after the callback has returned.
    void stop();
    // Waits until the held run has ended by itself (its deadline fired), then as `start`.
    void restart_after_current(uint64_t deadline);

    // The callback must not call start, stop or restart_after_current of its own timer: each joins the run
    // that is calling it.

private:
    void run(uint64_t deadline);
    void end_current(bool give_up);

    Callback m_callback;
    Wall_Clock m_wall_clock;
    std::mutex m_mutex;  // held by the run for its whole life (callback included) except while it waits
    std::thread m_thread;
    std::condition_variable m_wake;
    std::atomic<bool> m_stop{false};
};

}  // namespace com::velmora::cloud
