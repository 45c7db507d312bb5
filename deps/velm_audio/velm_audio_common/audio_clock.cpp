/*
 * Reads std::chrono's steady clock in whole milliseconds; its epoch is unspecified, so only
 * differences between two readings mean anything.
 */
#include "velm_audio/velm_audio_common/audio_clock.h"

#include <chrono>

namespace com::velmora::audio {

int64_t Steady_Audio_Clock::now_ms() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<const I_Audio_Clock> Steady_Audio_Clock::shared()
{
    static const auto clock = std::make_shared<const Steady_Audio_Clock>();
    return clock;
}

}  // namespace com::velmora::audio
