#include "velmora_common_lib/src/time/customtime.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <utility>

#include "velmlog/src/lib/log.h"

namespace com::velmora {

namespace {

// Scans run this often; a timer's period is measured in whole scans of at least this length.
constexpr int32_t kScanIntervalMs = 10;
constexpr int32_t kMaxPauseMs = 1000;

const char* const kChannel = "Time";

uint64_t monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

// ---- Millisecond stamps --------------------------------------------------------------------------------

void now_ms(uint64_t& stamp)
{
    stamp = monotonic_ms();
}

void now_ms_or_zero(uint64_t& stamp, bool flag)
{
    stamp = flag ? monotonic_ms() : 0;
}

uint64_t store_max(uint64_t& stamp, uint64_t value)
{
    const uint64_t old = stamp;
    if (value > old)
        stamp = value;
    return old;
}

int64_t elapsed_ms(uint64_t stamp)
{
    return static_cast<int64_t>(monotonic_ms() - stamp);
}

bool is_outside_window_at(uint64_t now, uint64_t stamp, uint64_t span)
{
    return stamp > now || stamp + span <= now;
}

bool is_outside_window(uint64_t stamp, uint64_t span)
{
    return is_outside_window_at(monotonic_ms(), stamp, span);
}

int64_t now_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

// ---- Clocks --------------------------------------------------------------------------------------------

uint64_t Monotonic_Timer_Clock::now_ms()
{
    return monotonic_ms();
}

void Monotonic_Timer_Clock::pause_ms(int32_t milliseconds, std::stop_token stop)
{
    // A plain sleep would hold a destructor for a whole interval; this wait ends as soon as stop is asked.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, std::chrono::milliseconds(milliseconds), [] { return false; });
}

std::shared_ptr<I_Timer_Clock> Monotonic_Timer_Clock::shared()
{
    static const std::shared_ptr<I_Timer_Clock> clock = std::make_shared<Monotonic_Timer_Clock>();
    return clock;
}

// ---- TimerSet ------------------------------------------------------------------------------------------

TimerSet::TimerSet(std::shared_ptr<I_Timer_Clock> clock)
    : m_clock(clock ? std::move(clock) : Monotonic_Timer_Clock::shared()),
      m_thread([this](std::stop_token stop) { run(std::move(stop)); })
{
}

TimerSet::~TimerSet()
{
    m_thread.request_stop();
    if (m_thread.joinable())
        m_thread.join();
}

void TimerSet::add(PeriodicTimedTimer* timer)
{
    std::lock_guard lock(m_pendingLock);
    m_pending.insert(timer);
}

void TimerSet::remove(PeriodicTimedTimer* timer)
{
    bool wasPending = false;
    {
        std::lock_guard lock(m_pendingLock);
        wasPending = m_pending.erase(timer) == 1;
    }
    // A timer started again while active sits in both sets; it must leave the active set too, or a
    // handler could still be running when stop() returns.
    if (pthread_equal(m_threadId.load(), current_thread_id())) {
        // Inside a handler: the scan holds the active-set lock already.
        const size_t r = m_active.erase(timer);
        if (r == 1)
            m_changed = true;
        if (!wasPending && r != 1)
            logging::assertionFailed("r==1", __FILE__, __LINE__, "Tried to erase a timer that was not added (1)",
                                     kChannel);
        return;
    }
    std::lock_guard lock(m_activeLock);  // waits for a running scan to end
    const size_t r = m_active.erase(timer);
    if (!wasPending && r != 1)
        logging::assertionFailed("r==1", __FILE__, __LINE__, "Tried to erase a timer that was not added (2)",
                                 kChannel);
}

void TimerSet::waitForScan()
{
    if (pthread_equal(m_threadId.load(), current_thread_id())) return;
    std::lock_guard lock(m_activeLock);
}

void TimerSet::run(std::stop_token stop)
{
    const Library_Thread_Scope libraryThread;
    set_current_thread_name("vl-timer");
    m_threadId.store(current_thread_id());
    int32_t pause = kScanIntervalMs;
    while (!stop.stop_requested()) {
        m_clock->pause_ms(pause, stop);
        if (stop.stop_requested())
            break;  // the owner is going away: no more handler calls
        std::lock_guard lock(m_activeLock);
        {
            std::set<PeriodicTimedTimer*> added;
            {
                std::lock_guard pendingLock(m_pendingLock);
                added.swap(m_pending);
            }
            m_active.merge(added);
        }
        const uint64_t now = m_clock->now_ms();
        scan(now);
        pause = nextPause(now);
    }
}

int32_t TimerSet::nextPause(uint64_t now) const
{
    // An idle connection's timer has work a few times a second: sleeping until then, not every 10 ms.
    if (m_active.empty())
        return kScanIntervalMs;
    uint64_t earliest = UINT64_MAX;
    for (const PeriodicTimedTimer* timer : m_active)
        earliest = std::min(earliest, timer->next_due_ms(now));
    const uint64_t wait = earliest > now ? earliest - now : 0;
    return static_cast<int32_t>(std::clamp<uint64_t>(wait, kScanIntervalMs, kMaxPauseMs));
}

void TimerSet::scan(uint64_t now)
{
    for (auto it = m_active.begin(); it != m_active.end();) {
        PeriodicTimedTimer* timer = *it;
        if (!timer->m_stopped.load() && timer->is_due(now)) {
            timer->m_lastFired = now;
            timer->on_timer(now);
        }
        if (m_changed) {
            // The handler removed a timer, maybe itself: `it` may be gone, so go on by address.
            m_changed = false;
            it = m_active.upper_bound(timer);
        } else {
            ++it;
        }
    }
}

// ---- PeriodicTimedTimer --------------------------------------------------------------------------------

uint64_t PeriodicTimedTimer::next_due_ms(uint64_t now) const
{
    // The end of the window is_due() waits out (from 0 before the first call).
    if (m_period <= 0)
        return now;
    return m_lastFired + static_cast<uint64_t>(m_period);
}

PeriodicTimedTimer::PeriodicTimedTimer(int32_t period, std::string name, std::shared_ptr<I_Timer_Clock> clock)
    : m_timerSet(std::move(clock)), m_period(period), m_name(std::move(name))
{
}

PeriodicTimedTimer::~PeriodicTimedTimer()
{
    // Owners stop first; this only guards against a scan still reaching a timer that is being destroyed.
    stop();
}

void PeriodicTimedTimer::start()
{
    m_stopped.store(false);
    m_timerSet.add(this);
    m_registered.store(true);
}

void PeriodicTimedTimer::stop()
{
    m_stopped.store(true);
    // Taking the registration and removing the timer are one step: of two stops at once (the handler's own
    // and another thread's) exactly one removes it.
    if (m_registered.exchange(false)) {
        m_timerSet.remove(this);
        return;
    }
    // Not started, or the other stop removes it: a caller on another thread still returns only once a
    // running handler has returned.
    m_timerSet.waitForScan();
}

bool PeriodicTimedTimer::is_due(uint64_t now) const
{
    // Widening a negative period would wrap the window's end past now while the last firing time is still
    // 0, so such a timer would never fire; a period of 0 or less means "every scan".
    if (m_period <= 0)
        return true;
    return is_outside_window_at(now, m_lastFired, static_cast<uint64_t>(m_period));
}

}  // namespace com::velmora
