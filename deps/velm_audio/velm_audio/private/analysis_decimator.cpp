#include "velm_audio/velm_audio/private/analysis_decimator.h"

#include <algorithm>
#include <cmath>

namespace com::velmora::audio {

namespace {

// Chunks up to this rate are analysed as they are.
constexpr int32_t kDecimateAbove = 16000;
// Taps per unit of decimation factor: enough that what folds back into the analysis band lands near its
// top, where speech has little energy.
constexpr int32_t kTapsPerFactor = 16;
constexpr size_t kLanes = 8;

}  // namespace

int32_t Analysis_Decimator::factor_for(uint64_t frames, int32_t sample_rate, int32_t lowest_rate)
{
    if (frames == 0 || sample_rate <= kDecimateAbove) return 1;
    int32_t best = 1;
    for (int32_t factor = 2; sample_rate / factor >= lowest_rate && static_cast<uint64_t>(factor) <= frames; ++factor)
        if (frames % static_cast<uint64_t>(factor) == 0 && sample_rate % factor == 0) best = factor;
    return best;
}

void Analysis_Decimator::set_factor(int32_t factor)
{
    factor = std::max(factor, 1);
    if (factor == m_factor) return;
    m_factor = factor;
    m_taps.assign(1, 1.0f);
    m_line.clear();
    if (factor == 1) return;
    // Hamming-windowed sinc, cut off a little below the analysis rate's Nyquist frequency, unity gain at DC.
    const int32_t count = kTapsPerFactor * factor + 1;
    const double cutoff = 0.45 / factor;  // cycles per input sample
    const double middle = (count - 1) / 2.0;
    m_taps.resize(static_cast<size_t>(count));
    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const double t = i - middle;
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * M_PI * cutoff * t) / (M_PI * t);
        const double window = 0.54 - 0.46 * std::cos(2.0 * M_PI * i / (count - 1));
        m_taps[static_cast<size_t>(i)] = static_cast<float>(sinc * window);
        sum += sinc * window;
    }
    for (float& tap : m_taps) tap = static_cast<float>(tap / sum);
}

void Analysis_Decimator::process(const int16_t* in, uint64_t frames, uint64_t stride, float* out)
{
    run(in, frames, stride, out);
}

void Analysis_Decimator::process(const float* in, uint64_t frames, uint64_t stride, float* out)
{
    run(in, frames, stride, out);
}

template <class Sample>
void Analysis_Decimator::run(const Sample* in, uint64_t frames, uint64_t stride, float* out)
{
    const size_t history = m_taps.size() - 1;
    m_line.resize(history + frames);  // keeps the history; grows only when the chunk size does
    for (uint64_t i = 0; i < frames; ++i) m_line[history + i] = static_cast<float>(in[i * stride]);
    const uint64_t step = static_cast<uint64_t>(m_factor);
    const size_t taps = m_taps.size();
    const size_t blocked = taps / kLanes * kLanes;
    for (uint64_t o = 0; o < frames / step; ++o) {
        const float* x = m_line.data() + o * step;
        // Independent partial sums, so the products need not wait for one another.
        float acc[kLanes] = {};
        for (size_t t = 0; t < blocked; t += kLanes)
            for (size_t l = 0; l < kLanes; ++l) acc[l] += m_taps[t + l] * x[t + l];
        float sum = 0.0f;
        for (size_t t = blocked; t < taps; ++t) sum += m_taps[t] * x[t];
        for (float a : acc) sum += a;
        out[o] = sum;
    }
    std::copy(m_line.end() - static_cast<std::ptrdiff_t>(history), m_line.end(), m_line.begin());
}

}  // namespace com::velmora::audio
