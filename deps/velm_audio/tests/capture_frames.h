// Test frames for the capture stages: 10 ms tones whose amplitude tags them, so a test can tell from an
// encoded packet which frames went into it and in which order.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velm_audio/velm_audio/private/captured_block.h"
#include "velm_audio/velm_audio_common/audio_buffer.h"

namespace velmora_test {

// `frames` frames of a 1 kHz tone at `rate` with `channels` channels, interleaved; channel c at amplitude
// amplitude / (c + 1), so the channels differ.
inline std::vector<int16_t> tone_samples(double amplitude, int32_t rate = 48000, size_t frames = 480,
                                         int channels = 1, size_t first_frame = 0)
{
    std::vector<int16_t> samples(frames * static_cast<size_t>(channels));
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples[f * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<int16_t>(std::lrint(
                amplitude / (c + 1) * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(first_frame + f) / rate)));
    return samples;
}

// A mono block of `frames` frames of a tone as the device `mode`/`device` delivers it to the capture manager.
inline std::unique_ptr<com::velmora::audio::Captured_Block> captured_block(const std::string& mode,
                                                                           const std::string& device,
                                                                           size_t frames = 960)
{
    auto block = std::make_unique<com::velmora::audio::Captured_Block>();
    block->mode_id = mode;
    block->device_id = device;
    block->samples = tone_samples(3000, 48000, frames);
    block->frames = static_cast<int32_t>(frames);
    return block;
}

inline std::unique_ptr<com::velmora::audio::Audio_Buffer> tone_frame(double amplitude, int32_t rate = 48000,
                                                                     size_t frames = 480, int channels = 1)
{
    auto frame = com::velmora::audio::create_audio_buffer(false);
    const auto samples = tone_samples(amplitude, rate, frames, channels);
    frame->set_from_int16(samples.size(), samples.data(), static_cast<uint16_t>(channels), true, 0x40000000);
    return frame;
}

// Root mean square of `count` samples from `first`, every `stride`-th.
inline double rms(const std::vector<int16_t>& samples, size_t first, size_t count, size_t stride = 1)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = first; i < first + count * stride && i < samples.size(); i += stride, ++n)
        sum += static_cast<double>(samples[i]) * samples[i];
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

}  // namespace velmora_test
