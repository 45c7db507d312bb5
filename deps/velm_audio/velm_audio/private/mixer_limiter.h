// The limiter of the normal-sender mixer: when several voices add up beyond full scale it lowers the gain
// just enough that no sample of the sum leaves the 16-bit range, instead of letting the final conversion clip
// each peak. Chunks of 480 samples per channel (10 ms at 48 kHz) are processed in place; a chunk whose peaks
// stay below the threshold, with no gain reduction still recovering, passes unchanged.
#pragma once

#include <array>
#include <cstddef>

#include "velm_audio/velm_audio_common/deinterleaved_view.h"

namespace com::velmora::audio {

class Mixer_Limiter {
public:
    static constexpr size_t kSamplesPerChannel = 480;
    // Peaks above this are reduced to it (about -0.5 dB below full scale).
    static constexpr float kThreshold = 31000.0f;

    // Limits one chunk in place. Views of another length per channel are left alone (the mixer never makes
    // them). Every sample of the result lies within [-kThreshold, kThreshold] whenever the gain is reduced.
    void Process(Deinterleaved_View<float> chunk);

    // The gain applied at the end of the last chunk (1 when nothing was reduced).
    float last_gain() const { return m_gain; }

private:
    static constexpr size_t kSubframes = 20;
    static constexpr size_t kSubframeLength = kSamplesPerChannel / kSubframes;
    // How fast a reduced gain may rise again per subframe (about 60 dB per second).
    static constexpr float kRecovery = 1.0035f;

    float m_gain = 1.0f;
    std::array<float, kSubframes + 1> m_boundaries{};
};

}  // namespace com::velmora::audio
