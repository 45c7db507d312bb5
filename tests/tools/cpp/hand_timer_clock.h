// A timer clock whose time moves only when the test moves it; its pause returns at once. For code that looks
// at the clock on its own schedule (such as a retry that polls it), so that minutes pass in no time.
// Header-only, for test programs that link velmora_common.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>

#include "velmora_common_lib/src/time/customtime.h"

namespace velmora_test {

class Hand_Timer_Clock final : public com::velmora::I_Timer_Clock {
public:
    explicit Hand_Timer_Clock(uint64_t start_ms = 1'000'000) : m_now(start_ms) {}
    uint64_t now_ms() override { return m_now.load(); }
    void pause_ms(int32_t, std::stop_token) override {}
    void advance_ms(uint64_t ms) { m_now += ms; }

private:
    std::atomic<uint64_t> m_now;
};

}  // namespace velmora_test
