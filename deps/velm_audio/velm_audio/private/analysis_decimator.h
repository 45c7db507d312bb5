// Low-pass filter and decimation by a whole factor, for the copy of a chunk that a spectral analysis (speech
// detector, loudness) looks at: the speech band survives, and the analysis costs a fraction of what it does
// at the chunk's own rate.
#pragma once

#include <cstdint>
#include <vector>

namespace com::velmora::audio {

// The filter's history is kept from chunk to chunk so the copy is continuous.
class Analysis_Decimator {
public:
    // The factor for a chunk of `frames` at `sample_rate`: 1 up to 16 kHz; above, the largest that divides
    // both and keeps the rate at `lowest_rate` or more (48 kHz towards 8 kHz: 6, towards 16 kHz: 3).
    static int32_t factor_for(uint64_t frames, int32_t sample_rate, int32_t lowest_rate);

    // Prepares for `factor` (clears the history when the factor changes).
    void set_factor(int32_t factor);
    int32_t factor() const { return m_factor; }

    // Decimates `frames` samples read every `stride` from `in` (a multiple of the factor) into
    // frames / factor values of `out`.
    void process(const int16_t* in, uint64_t frames, uint64_t stride, float* out);
    void process(const float* in, uint64_t frames, uint64_t stride, float* out);

private:
    template <class Sample>
    void run(const Sample* in, uint64_t frames, uint64_t stride, float* out);

    int32_t m_factor = 0;
    std::vector<float> m_taps;
    std::vector<float> m_line;  // history of (taps - 1) samples followed by the current chunk
};

}  // namespace com::velmora::audio
