// Time of the voice library: millisecond stamps on the monotonic clock with elapsed times and windows,
// wall-clock seconds, and periodic timers that call a handler from a thread of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "velmora_common_lib/src/custom_thread_helpers.h"

namespace com::velmora {

// ---- Millisecond stamps --------------------------------------------------------------------------------
// A stamp is an unsigned count of milliseconds on the monotonic clock; its origin is the clock's, so only
// differences and comparisons mean anything. 0 stands for "unset" where a caller asks for it.

// Stores the current monotonic time in ms into `stamp`.
void now_ms(uint64_t& stamp);

// Stores the current monotonic time in ms into `stamp` when `flag` is true, else 0.
void now_ms_or_zero(uint64_t& stamp, bool flag);

// Replaces `stamp` by `value` when `value` is greater; returns the stamp as it was before. Not atomic.
uint64_t store_max(uint64_t& stamp, uint64_t value);

// Current monotonic ms minus `stamp`, unclamped: a stamp ahead of now gives a negative value.
int64_t elapsed_ms(uint64_t stamp);

// The window rule at a given time: true when `now` lies before `stamp` or at or after `stamp + span`
// (unsigned arithmetic). A window is "inside" exactly for stamp <= now < stamp + span; span 0 is always out.
bool is_outside_window_at(uint64_t now, uint64_t stamp, uint64_t span);

// The window rule at the current monotonic time (read once).
bool is_outside_window(uint64_t stamp, uint64_t span);

// Current wall-clock time in whole seconds since 1970-01-01 00:00:00 UTC.
int64_t now_seconds();

// ---- Periodic timers -----------------------------------------------------------------------------------

// Time source and pause of a timer thread. The default reads the monotonic clock and really waits; tests
// inject their own so that scans run in lockstep without waiting.
class I_Timer_Clock {
public:
    virtual ~I_Timer_Clock() = default;

    // The scan's time: monotonic milliseconds.
    virtual uint64_t now_ms() = 0;

    // Waits about `milliseconds` before the next scan. Must return promptly once `stop` is requested.
    virtual void pause_ms(int32_t milliseconds, std::stop_token stop) = 0;
};

// The monotonic clock with a real wait that a stop request cuts short. Stateless; one may serve many sets.
class Monotonic_Timer_Clock final : public I_Timer_Clock {
public:
    uint64_t now_ms() override;
    void pause_ms(int32_t milliseconds, std::stop_token stop) override;

    // The shared instance that timers use when given no clock.
    static std::shared_ptr<I_Timer_Clock> shared();
};

class PeriodicTimedTimer;

// A thread that scans a set of timers and calls those that are due, in ascending address order. While the set
// is empty it scans every 10 ms; otherwise it waits until the earliest timer's next deadline (next_due_ms), at
// least 10 ms and at most a second. Timers added since the last scan join the set at the start of the next one.
class TimerSet {
public:
    // Starts the thread at once (it scans an empty set until a timer is added). Throws std::system_error
    // when the thread cannot be created. A null clock means the monotonic clock.
    explicit TimerSet(std::shared_ptr<I_Timer_Clock> clock = nullptr);

    // Stops and joins the thread; a pause in progress is cut short, so this takes at most one scan.
    // Does not call any timer afterwards.
    ~TimerSet();

    TimerSet(const TimerSet&) = delete;
    TimerSet& operator=(const TimerSet&) = delete;

    // Queues `timer` for the next scan (a timer already queued is not added twice). Never waits for a scan.
    // The set does not own the timer.
    void add(PeriodicTimedTimer* timer);

    // Takes `timer` out of the set. From another thread it waits for a running scan to end, so afterwards
    // the timer's handler is not running and is not called again; from the timer thread (inside a handler)
    // it returns at once and the scan goes on safely. Removing a timer that was never added is a broken
    // invariant and ends the process.
    void remove(PeriodicTimedTimer* timer);

    // From another thread: returns once a running scan has ended. On the timer thread: returns at once.
    void waitForScan();

private:
    void run(std::stop_token stop);
    void scan(uint64_t now);
    // How long to wait after the scan at `now` (see the class comment).
    int32_t nextPause(uint64_t now) const;

    std::set<PeriodicTimedTimer*> m_active;   // read only by the timer thread during a scan
    std::mutex m_activeLock;                  // held by the timer thread for a whole scan
    std::set<PeriodicTimedTimer*> m_pending;  // added since the last scan
    std::mutex m_pendingLock;
    bool m_changed = false;  // the timer thread itself removed an active timer during the scan
    std::shared_ptr<I_Timer_Clock> m_clock;
    std::atomic<Thread_Id> m_threadId{};  // recorded by the timer thread when it starts
    std::jthread m_thread;                // last: starts after everything it reads exists; its stop flag
                                          // is the set's stop flag
};

// Calls `on_timer` every `period` ms from a thread of its own. Derived classes implement the handler;
// they call stop() in their own destructor, before their members go away.
class PeriodicTimedTimer {
public:
    // `period` in ms (0 or less: due on every scan); `name` is kept with the timer. The thread starts at
    // once and scans an empty set until start(). Throws std::system_error when the thread cannot be created.
    // `clock` is for tests; null means the monotonic clock.
    PeriodicTimedTimer(int32_t period, std::string name, std::shared_ptr<I_Timer_Clock> clock = nullptr);

    // Stops the timer when still running (waiting for a running handler to end), then joins the thread.
    virtual ~PeriodicTimedTimer();

    PeriodicTimedTimer(const PeriodicTimedTimer&) = delete;
    PeriodicTimedTimer& operator=(const PeriodicTimedTimer&) = delete;

    // The handler, called on the timer thread with the scan's time in monotonic ms, first on the first scan
    // after start() (while the last firing time is still 0) and then no sooner than `period` after the last
    // call; lateness is not made up. It may call start() and stop() on its own timer.
    virtual void on_timer(uint64_t now) = 0;

    // When the timer wants its next call, in the timer clock's ms, asked on the timer thread after each scan:
    // by default the last call plus the period (the period itself before the first call, as is_due counts
    // from 0). A timer whose work comes at its own times answers the earliest of them, so that the thread
    // sleeps in between.
    virtual uint64_t next_due_ms(uint64_t now) const;

    // Registers the timer for the next scan; the last firing time is kept. Starting twice keeps one entry.
    // Any thread, never waits for a scan.
    void start();

    // Unregisters the timer; does nothing when it is not started. From another thread it waits until a
    // running handler returns; from inside the handler it returns at once. Either way the handler is not
    // called again until the next start().
    void stop();

    // The name given at construction.
    const std::string& name() const { return m_name; }

private:
    friend class TimerSet;

    // True when the timer should fire at `now`: the window rule on the last firing time and the period.
    bool is_due(uint64_t now) const;

    TimerSet m_timerSet;
    uint64_t m_lastFired = 0;  // written and read only by the timer thread
    const int32_t m_period;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_registered{false};
    const std::string m_name;
};

}  // namespace com::velmora
