// How a device's speaker layout meets the pipeline's: the pipeline fills each frame with one sample per
// speaker in ascending order of the speaker bits, the sound server wants them in the device's channel order.
// The layout gives the channel mask and a list of channel cycles along which each frame is rearranged in place.
#pragma once

#include <pulse/channelmap.h>

#include <cstdint>
#include <string>
#include <vector>

namespace com::velmora::audio::pulse {

// The speaker bit of a channel position, or 0 for a position without one (the auxiliary positions).
uint32_t speakerBitOf(pa_channel_position_t position);

struct Speaker_Layout {
    bool ok = false;
    std::string error;          // why not, when not ok
    uint32_t mask = 0;          // OR of the channels' speaker bits
    std::vector<uint8_t> reorder;  // channel cycles, each ended by 255; empty when the orders agree
};

// The layout of a device map. Fails on a position without a speaker bit ("This device has unknown speaker.
// Defaulting to stereo") or a speaker listed twice ("Speaker listed twice. Defaulting to stereo").
Speaker_Layout speakerLayoutOf(const pa_channel_map& map);

// Moves every sample of `frames` interleaved frames from the pipeline's order into the device's order.
void reorderFrames(const std::vector<uint8_t>& reorder, int16_t* samples, size_t frames, int32_t channels);

}  // namespace com::velmora::audio::pulse
