// A block resampler for the capture path: each call takes exactly one block of `source_frames` samples and
// gives exactly one block of `destination_frames`, keeping its filter history between calls. It runs
// SpeexDSP's resampler between the block rates (frames per 10 ms times 100) and evens out the resampler's
// fractional output through a small queue, primed with the resampler's latency so it never runs short.
#pragma once

#include <cstddef>
#include <vector>

struct SpeexResamplerState_;

namespace com::velmora::audio {

class Push_Resampler {
public:
    // SpeexDSP quality of the capture resampler (0-10).
    static constexpr int kQuality = 5;

    // Both frame counts must be at least 1.
    Push_Resampler(size_t source_frames, size_t destination_frames);
    ~Push_Resampler();
    Push_Resampler(const Push_Resampler&) = delete;
    Push_Resampler& operator=(const Push_Resampler&) = delete;

    // Resamples one block: `source_length` must equal source_frames() and `destination_capacity` be at least
    // destination_frames() (both broken invariants otherwise). Writes and returns destination_frames().
    // Samples stay on the caller's scale.
    size_t resample(const float* source, size_t source_length, float* destination, size_t destination_capacity);

    size_t source_frames() const { return m_source_frames; }
    size_t destination_frames() const { return m_destination_frames; }
    // The delay the resampler adds, in destination samples.
    size_t latency() const { return m_latency; }

private:
    size_t m_source_frames;
    size_t m_destination_frames;
    SpeexResamplerState_* m_state = nullptr;
    size_t m_latency = 0;
    // Resampled samples not handed out yet: m_queue[m_head, m_tail).
    std::vector<float> m_queue;
    size_t m_head = 0;
    size_t m_tail = 0;
    std::vector<float> m_scratch;
};

}  // namespace com::velmora::audio
