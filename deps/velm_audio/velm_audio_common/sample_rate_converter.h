// Brings one block of an Audio_Buffer from the capture device's frames per block to the pipeline's (480
// frames, 10 ms at 48 kHz), in place, with one push resampler per channel that keeps its history from
// block to block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "velm_audio/velm_audio_common/audio_buffer.h"
#include "velm_audio/velm_audio_common/push_resampler.h"

namespace com::velmora::audio {

template <typename T>
class I_Sample_Rate_Converter {
public:
    virtual ~I_Sample_Rate_Converter() = default;

    // Sets the block sizes and channel count: 0 when done or nothing changes, -1 when any value is 0
    // (nothing changes then). New frame counts replace the existing resamplers (their history is lost);
    // a new channel count alone keeps the resamplers of the channels that stay.
    virtual int32_t configure(size_t source_frames, size_t destination_frames, size_t channels) = 0;

    // Resamples the buffer's one block in place and returns the samples (all channels) it holds afterwards.
    // The buffer must hold exactly source_frames frames; equal frame counts leave it untouched. A buffer
    // with more channels than configured throws std::out_of_range.
    virtual size_t process(Audio_Buffer& buffer) = 0;
};

// Both instances work on the buffer's float content alike; the sample type only names the stage.
template <typename T>
class Sample_Rate_Converter final : public I_Sample_Rate_Converter<T> {
public:
    int32_t configure(size_t source_frames, size_t destination_frames, size_t channels) override;
    size_t process(Audio_Buffer& buffer) override;

    size_t channels() const { return m_channels; }
    // The resampler of one channel, for inspection; null beyond the configured channels.
    const Push_Resampler* resampler(size_t channel) const
    {
        return channel < m_resamplers.size() ? m_resamplers[channel].get() : nullptr;
    }

private:
    size_t m_channels = 0;
    size_t m_source_frames = 0;
    size_t m_destination_frames = 0;
    std::vector<std::unique_ptr<Push_Resampler>> m_resamplers;
};

extern template class Sample_Rate_Converter<short>;
extern template class Sample_Rate_Converter<float>;

// A new, unconfigured converter owned by the caller alone.
std::unique_ptr<Sample_Rate_Converter<short>> create_sample_rate_converter();

}  // namespace com::velmora::audio
