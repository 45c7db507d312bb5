/*
 * Configure keeps one Push_Resampler per channel, and process runs the buffer's planar channels
 * through them into a fresh vector that then replaces the buffer's samples. Until the first
 * successful configure both frame counts are 0 and therefore equal, so process passes buffers
 * through unchanged.
 */
#include "velm_audio/velm_audio_common/sample_rate_converter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace com::velmora::audio {

template <typename T>
int32_t Sample_Rate_Converter<T>::configure(size_t source_frames, size_t destination_frames, size_t channels)
{
    // Repeating the current values returns before anything is rebuilt, so calling this for each
    // block costs no resampler history.
    if (source_frames == m_source_frames && destination_frames == m_destination_frames && channels == m_channels)
        return 0;
    if (source_frames == 0 || destination_frames == 0 || channels == 0) return -1;
    if (source_frames != m_source_frames || destination_frames != m_destination_frames) {
        // Going from 2 channels to 1 with new frame counts rebuilds one resampler here; the resize
        // below drops the other.
        const size_t keep = std::min(channels, m_resamplers.size());
        for (size_t i = 0; i < keep; ++i)
            m_resamplers[i] = std::make_unique<Push_Resampler>(source_frames, destination_frames);
    }
    m_source_frames = source_frames;
    m_destination_frames = destination_frames;
    // This can only shrink the vector: growing it by resize would add null pointers, so the loop
    // below adds real resamplers.
    m_resamplers.resize(std::min(m_resamplers.size(), channels));
    while (m_resamplers.size() < channels)
        m_resamplers.push_back(std::make_unique<Push_Resampler>(source_frames, destination_frames));
    m_channels = channels;
    return 0;
}

template <typename T>
size_t Sample_Rate_Converter<T>::process(Audio_Buffer& buffer)
{
    const size_t c = buffer.channel_count();
    const size_t f = buffer.frame_count();
    if (m_source_frames == m_destination_frames) return c * f;

    const std::vector<float>& input = buffer.samples();
    // Two channels of 441 frames brought to 480 need ceil(882 * 480 / 441) + 2 = 962 samples,
    // which leaves 481 per channel, one more than the block.
    const size_t size = static_cast<size_t>(
        std::ceil(static_cast<double>(c * f) * static_cast<double>(m_destination_frames) /
                  static_cast<double>(m_source_frames))) + c;
    std::vector<float> output(size);
    const size_t per_channel = c ? size / c : 0;
    size_t g = 0;
    for (size_t i = 0; i < c; ++i) {
        if (i >= m_resamplers.size()) throw std::out_of_range("sample rate converter: channel not configured");
        // In that example channel 1 reads from offset 441 and writes from offset 480. The count of
        // the last channel is taken for all of them, and the channels lie back to back after the
        // resize only when it equals m_destination_frames.
        g = m_resamplers[i]->resample(input.data() + i * f, f, output.data() + i * m_destination_frames, per_channel);
    }
    output.resize(c * g);
    buffer.assign_samples(std::move(output), g);
    return c * g;
}

template class Sample_Rate_Converter<short>;
template class Sample_Rate_Converter<float>;

std::unique_ptr<Sample_Rate_Converter<short>> create_sample_rate_converter()
{
    return std::make_unique<Sample_Rate_Converter<short>>();
}

}  // namespace com::velmora::audio
