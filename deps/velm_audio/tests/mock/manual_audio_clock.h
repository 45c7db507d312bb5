// An audio clock the test moves by hand.
#pragma once

#include <atomic>

#include "velm_audio/velm_audio_common/audio_clock.h"

namespace velmora_test {

class Manual_Audio_Clock final : public com::velmora::audio::I_Audio_Clock {
public:
    explicit Manual_Audio_Clock(int64_t start_ms = 1'000'000) : m_now(start_ms) {}
    int64_t now_ms() const override { return m_now; }
    void advance(int64_t ms) { m_now += ms; }

private:
    std::atomic<int64_t> m_now;
};

}  // namespace velmora_test
