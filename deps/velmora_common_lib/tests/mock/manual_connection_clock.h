// A connection clock that the test sets: monotonic milliseconds and wall-clock seconds stand still until
// changed, so timeouts, ping round trips and address-change rules are checked without waiting.
#pragma once

#include <atomic>
#include <cstdint>

#include "velmora_common_lib/src/connection.h"

namespace velmora_test {

class Manual_Connection_Clock final : public com::velmora::I_Connection_Clock {
public:
    explicit Manual_Connection_Clock(uint64_t start_ms = 1'000'000, int64_t start_seconds = 1'700'000'000)
        : m_ms(start_ms), m_seconds(start_seconds)
    {
    }

    uint64_t now_ms() override { return m_ms; }
    int64_t now_seconds() override { return m_seconds; }

    void set_ms(uint64_t ms) { m_ms = ms; }
    void advance_ms(uint64_t ms) { m_ms += ms; }
    void set_seconds(int64_t seconds) { m_seconds = seconds; }
    void advance_seconds(int64_t seconds) { m_seconds += seconds; }

private:
    std::atomic<uint64_t> m_ms;
    std::atomic<int64_t> m_seconds;
};

}  // namespace velmora_test
