// The last decoded block of one sender and the resampler that brings it to the device rate. The sender's fill
// reads it out piece by piece across fills; the next decoded block replaces it.
#pragma once

#include <cstdint>
#include <vector>

#include <speex/speex_resampler.h>

#include "velm_audio/velm_audio/private/channel_converter.h"

namespace com::velmora::audio::playback {

// What one fill wrote, in order: bit 0 channels - 1, bits 1-31 frames. Neighbouring pieces of the same
// channel count share an entry.
using Frame_Count_And_Channels = std::vector<uint32_t>;

// Appends `frames` of `channels` (1 or 2) to the list, merging with the last entry of the same count.
void record_frames(Frame_Count_And_Channels& entries, uint32_t frames, int32_t channels);

class Sample_Buffer_Data {
public:
    Sample_Buffer_Data() = default;
    ~Sample_Buffer_Data();
    Sample_Buffer_Data(const Sample_Buffer_Data&) = delete;
    Sample_Buffer_Data& operator=(const Sample_Buffer_Data&) = delete;

    // Takes over a malloc'ed block (freed here) of `frames` frames of `channels` at `block_rate`. Equal rates
    // drop the resampler; a rate change with the same channel count only retunes it (its filter state goes on).
    void set_samples(int16_t* block, int32_t frames, int32_t channels, int32_t block_rate, int32_t output_rate);

    // Writes up to `wanted` output frames of what is left, records them in `entries`, and returns the frames
    // written (0 once the block is used up).
    uint32_t read_samples(int16_t* destination, uint32_t wanted, Frame_Count_And_Channels& entries);

    int32_t channels() const { return m_channels; }
    bool has_resampler() const { return m_resampler != nullptr; }

private:
    int16_t* m_samples = nullptr;
    SpeexResamplerState* m_resampler = nullptr;
    int32_t m_frames = 0;
    int32_t m_channels = 1;
    int32_t m_position = 0;
};

// The converter destination of the "mono_speaker_destination" setting: 0 every speaker, 1 the centre, 2 the
// front pair. Any other value cannot be stored and is a broken invariant.
Mono_Speaker_Destination mono_destination_mode(uint32_t setting);

}  // namespace com::velmora::audio::playback
