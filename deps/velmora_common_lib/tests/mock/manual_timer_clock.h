// A timer clock that the test drives: time stands still until set, and the timer thread runs exactly one
// scan per scan_at(), so timer tests need no real waiting. One clock serves one timer set.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "velmora_common_lib/src/time/customtime.h"

namespace velmora_test {

class Manual_Timer_Clock final : public com::velmora::I_Timer_Clock {
public:
    explicit Manual_Timer_Clock(uint64_t start_ms = 1000) : m_now(start_ms) {}

    uint64_t now_ms() override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    // Blocks until the test grants a scan or the set stops. Every pause after the first marks the end of
    // the previous scan.
    void pause_ms(int32_t milliseconds, std::stop_token stop) override
    {
        std::unique_lock lock(m_mutex);
        m_last_pause = milliseconds;
        ++m_pauses;
        m_changed.notify_all();
        if (m_changed.wait(lock, stop, [this] { return m_granted > m_used; }))
            ++m_used;
    }

    // Sets the time to `ms`, lets exactly one scan run and returns when it has finished.
    void scan_at(uint64_t ms)
    {
        std::unique_lock lock(m_mutex);
        m_now = ms;
        ++m_granted;
        m_changed.notify_all();
        // The thread pauses once before its first scan and once after each scan.
        m_changed.wait(lock, [this] { return m_pauses > m_granted; });
    }

    // The wait the thread asked for when it last paused.
    int32_t last_pause() {
        std::lock_guard lock(m_mutex);
        return m_last_pause;
    }

private:
    int32_t m_last_pause = 0;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    uint64_t m_now;
    uint64_t m_pauses = 0;   // pauses entered by the timer thread
    uint64_t m_granted = 0;  // scans the test allowed
    uint64_t m_used = 0;     // scans the thread started
};

}  // namespace velmora_test
