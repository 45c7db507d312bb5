// A timer clock whose time moves only when the test moves it, and whose pause really waits: until the test has
// moved the time past the pause's end, or the pause's stop is requested. Every pause asked of it is recorded, so
// a test sees the waits code asks for (a back-off's 5, 10, 20 s) without spending them. Header-only, for test
// programs that link velmora_common.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <vector>

#include "velmora_common_lib/src/time/customtime.h"

namespace velmora_test {

class Waiting_Hand_Clock final : public com::velmora::I_Timer_Clock {
public:
    explicit Waiting_Hand_Clock(uint64_t start_ms = 1'000'000) : m_now(start_ms) {}

    uint64_t now_ms() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }

    void pause_ms(int32_t milliseconds, std::stop_token stop) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_pauses.push_back(milliseconds);
        ++m_waiting;
        m_changed.notify_all();
        const uint64_t end = m_now + static_cast<uint64_t>(milliseconds < 0 ? 0 : milliseconds);
        m_changed.wait(lock, stop, [&] { return m_now >= end; });
        --m_waiting;
        m_changed.notify_all();
    }

    void advance_ms(uint64_t ms)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += ms;
        m_changed.notify_all();
    }

    // The pauses asked so far, in order.
    std::vector<int32_t> pauses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pauses;
    }

    // Waits (at most `limit`) until `count` pauses have been asked and one is waiting now.
    bool wait_for_pause(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_pauses.size() >= count && m_waiting > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    uint64_t m_now;
    std::vector<int32_t> m_pauses;
    int m_waiting = 0;
};

}  // namespace velmora_test
