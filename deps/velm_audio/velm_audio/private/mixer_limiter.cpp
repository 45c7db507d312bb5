#include "velm_audio/velm_audio/private/mixer_limiter.h"

#include <algorithm>
#include <cmath>

namespace com::velmora::audio {

// The chunk is cut into 20 subframes of 24 samples; each gets the gain that brings its own peak down to the
// threshold. The gain at each subframe boundary is the smaller of the two neighbouring subframes' gains (and
// rises at most by kRecovery from the boundary before), and each sample's gain is interpolated linearly
// between its subframe's two boundaries. Both boundaries of a subframe are at most that subframe's own gain,
// so every sample stays within the threshold; the interpolation keeps the gain changes free of clicks.
void Mixer_Limiter::Process(Deinterleaved_View<float> chunk)
{
    if (chunk.samples_per_channel() != kSamplesPerChannel || chunk.num_channels() == 0) return;
    std::array<float, kSubframes> wanted{};
    for (size_t k = 0; k < kSubframes; ++k) {
        float peak = 0.0f;
        for (size_t c = 0; c < chunk.num_channels(); ++c) {
            const float* s = chunk.channel(c) + k * kSubframeLength;
            for (size_t i = 0; i < kSubframeLength; ++i) peak = std::max(peak, std::fabs(s[i]));
        }
        wanted[k] = peak > kThreshold ? kThreshold / peak : 1.0f;
    }
    if (m_gain == 1.0f && std::all_of(wanted.begin(), wanted.end(), [](float g) { return g == 1.0f; })) return;

    m_boundaries[0] = std::min(m_gain, wanted[0]);
    for (size_t k = 1; k <= kSubframes; ++k) {
        const float next = k < kSubframes ? wanted[k] : wanted[kSubframes - 1];
        m_boundaries[k] = std::min({wanted[k - 1], next, std::min(1.0f, m_boundaries[k - 1] * kRecovery)});
    }
    for (size_t c = 0; c < chunk.num_channels(); ++c) {
        float* s = chunk.channel(c);
        for (size_t k = 0; k < kSubframes; ++k) {
            const float from = m_boundaries[k];
            const float step = (m_boundaries[k + 1] - from) / static_cast<float>(kSubframeLength);
            for (size_t i = 0; i < kSubframeLength; ++i) {
                float& x = s[k * kSubframeLength + i];
                x = std::clamp(x * (from + step * static_cast<float>(i)), -kThreshold, kThreshold);
            }
        }
    }
    m_gain = m_boundaries[kSubframes];
}

}  // namespace com::velmora::audio
