/*
 * Converts blocks of samples to planar floats on the 16-bit scale and back. Both setters end in
 * `fill`, which works out the selected input channels and either averages them into one or stores
 * them one after another. Both getters end in `export_to`, which relies on the selection and input
 * channel count kept by the last `fill` to put held channels back at their input positions.
 */
#include "velm_audio/velm_audio_common/audio_buffer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::audio {

namespace {

// LAYOUT_MONO is compared as a whole value first, so it accepts indices from 64 up too. For other
// selections the range check keeps the shift below the width of the 64-bit mask.
bool is_selected(uint64_t selection, size_t channel)
{
    if (selection == LAYOUT_MONO) return true;
    if (channel >= 64) throw std::out_of_range("bitset test argument out of range");
    return (selection >> channel) & 1u;
}

// The stored (16-bit scale) value of one input sample.
float stored(int16_t v) { return static_cast<float>(v); }
float stored(float v) { return std::clamp(v, -1.0f, 1.0f) * 32768.0f; }

// A stored value as an output sample.
void exported(float v, int16_t& out) { out = static_cast<int16_t>(std::round(std::clamp(v, -32768.0f, 32767.0f))); }
void exported(float v, float& out) { out = std::clamp(v, -32768.0f, 32768.0f) * (1.0f / 32768.0f); }

}  // namespace

std::unique_ptr<Audio_Buffer> create_audio_buffer(bool mono_mix) { return std::make_unique<Audio_Buffer>(mono_mix); }

void Audio_Buffer::set_mono_mix(bool mono)
{
    if (mono == m_mono_mix) return;
    m_mono_mix = mono;
    m_samples.clear();
    m_frame_count = 0;
    m_channel_count = 0;
    m_selection = 0;
}

void Audio_Buffer::set_from_float(size_t n, const float* samples, uint16_t channels, bool interleaved, uint64_t selection)
{
    fill(n, samples, channels, interleaved, selection);
}

void Audio_Buffer::set_from_int16(size_t n, const int16_t* samples, uint16_t channels, bool interleaved,
                                  uint64_t selection)
{
    fill(n, samples, channels, interleaved, selection);
}

template <typename T>
void Audio_Buffer::fill(size_t n, const T* samples, uint16_t channels, bool interleaved, uint64_t selection)
{
    VL_ASSERT(channels >= 1, "");
    // Whole frames only: 7 samples of 2 channels give 3 frames. This is also the stride of planar
    // input, so channel 1 is then read from sample 3 on.
    const size_t frames = n / channels;
    m_input_channel_count = channels;
    m_selection = selection;
    m_frame_count = frames;
    auto at = [&](size_t frame, size_t channel) {
        return interleaved ? samples[frame * channels + channel] : samples[channel * frames + frame];
    };

    std::vector<size_t> chosen;
    chosen.reserve(channels);
    for (size_t c = 0; c < channels; ++c)
        if (is_selected(selection, c)) chosen.push_back(c);

    if (m_mono_mix) {
        m_samples.resize(frames);
        if (chosen.empty()) {
            std::fill(m_samples.begin(), m_samples.end(), 0.0f);
            return;
        }
        const auto count = static_cast<float>(chosen.size());
        for (size_t f = 0; f < frames; ++f) {
            if constexpr (std::is_same_v<T, float>) {
                // The average is limited, not each input: 1.5 and 0.5 mix to 1.0 and are stored as
                // 32768, where limiting first would give 0.75.
                float sum = 0.0f;
                for (size_t c : chosen) sum += at(f, c);
                m_samples[f] = stored(sum / count);
            } else {
                float sum = 0.0f;
                for (size_t c : chosen) sum += stored(at(f, c));
                m_samples[f] = sum / count;
            }
        }
        return;
    }

    m_channel_count = static_cast<uint16_t>(chosen.size());
    m_samples.resize(frames * chosen.size());
    for (size_t k = 0; k < chosen.size(); ++k) {
        float* dst = m_samples.data() + k * frames;
        for (size_t f = 0; f < frames; ++f) dst[f] = stored(at(f, chosen[k]));
    }
}

void Audio_Buffer::get_as_float(size_t capacity, float* out, bool interleaved, bool expand) const
{
    export_to(capacity, out, interleaved, expand);
}

void Audio_Buffer::get_as_int16(size_t capacity, int16_t* out, bool interleaved, bool expand) const
{
    export_to(capacity, out, interleaved, expand);
}

template <typename T>
void Audio_Buffer::export_to(size_t capacity, T* out, bool interleaved, bool expand) const
{
    const size_t frames = m_frame_count;
    const size_t held = channel_count();
    // With LAYOUT_MONO and no mixing every input channel is already held in input order, so the
    // plain copy below gives the expanded result as well.
    const bool spread = expand && !(m_selection == LAYOUT_MONO && !m_mono_mix);
    const size_t outChannels = spread ? m_input_channel_count : held;
    if (frames == 0 || outChannels == 0) return;
    VL_ASSERT(frames * outChannels <= capacity, "");
    auto put = [&](size_t frame, size_t channel, T value) {
        out[interleaved ? frame * outChannels + channel : channel * frames + frame] = value;
    };

    if (!spread) {
        for (size_t c = 0; c < held; ++c)
            for (size_t f = 0; f < frames; ++f) {
                T v;
                exported(m_samples[c * frames + f], v);
                put(f, c, v);
            }
        return;
    }

    if (m_mono_mix) {
        const float gain = m_input_channel_count > 1 ? 0.7f : 1.0f;
        for (size_t f = 0; f < frames; ++f) {
            T v;
            exported(m_samples[f], v);
            // The gain applies after rounding to the output type: a 16-bit 1001 becomes 700.7 and
            // is written as 700.
            const T spreadValue = static_cast<T>(static_cast<float>(v) * gain);  // 16-bit: truncated
            for (size_t c = 0; c < outChannels; ++c) put(f, c, is_selected(m_selection, c) ? spreadValue : T(0));
        }
        return;
    }

    // `next` counts held channels while `c` counts output channels. With selection 0b101 and 3
    // input channels, held channel 0 goes to output 0, output 1 is silent and held channel 1 goes
    // to output 2.
    size_t next = 0;
    for (size_t c = 0; c < outChannels; ++c) {
        if (!is_selected(m_selection, c)) {
            for (size_t f = 0; f < frames; ++f) put(f, c, T(0));
            continue;
        }
        const float* src = m_samples.data() + next * frames;
        ++next;
        for (size_t f = 0; f < frames; ++f) {
            T v;
            exported(src[f], v);
            put(f, c, v);
        }
    }
}

// `planar` must hold `frames` samples for each of channel_count() channels, because `export_to`
// indexes by these two. Selection and input channel count stay as they were, so expanding still
// works after the frame count changes.
void Audio_Buffer::assign_samples(std::vector<float>&& planar, uint64_t frames)
{
    m_samples = std::move(planar);
    m_frame_count = frames;
}

}  // namespace com::velmora::audio
