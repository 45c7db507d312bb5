// Speaker layouts: a 32-bit channel mask names one speaker per bit, and an interleaved frame holds the
// channels in ascending bit order. SpeakerChannelInfo turns a mask into the per-channel speaker bits and 3-D
// positions that the converters, the playback fills and the 3-D renderer read.
#pragma once

#include <cstdint>
#include <vector>

namespace com::velmora::audio {

// Speaker bits. Bits 0-17 follow the usual multichannel wave-format mask; 28-30 are this system's own;
// 18-27 and 31 name no speaker.
enum Speaker_Location : uint32_t {
    SPEAKER_FRONT_LEFT = 0x1,
    SPEAKER_FRONT_RIGHT = 0x2,
    SPEAKER_FRONT_CENTER = 0x4,
    SPEAKER_LOW_FREQUENCY = 0x8,
    SPEAKER_BACK_LEFT = 0x10,
    SPEAKER_BACK_RIGHT = 0x20,
    SPEAKER_FRONT_LEFT_OF_CENTER = 0x40,
    SPEAKER_FRONT_RIGHT_OF_CENTER = 0x80,
    SPEAKER_BACK_CENTER = 0x100,
    SPEAKER_SIDE_LEFT = 0x200,
    SPEAKER_SIDE_RIGHT = 0x400,
    SPEAKER_TOP_CENTER = 0x800,
    SPEAKER_TOP_FRONT_LEFT = 0x1000,
    SPEAKER_TOP_FRONT_CENTER = 0x2000,
    SPEAKER_TOP_FRONT_RIGHT = 0x4000,
    SPEAKER_TOP_BACK_LEFT = 0x8000,
    SPEAKER_TOP_BACK_CENTER = 0x10000,
    SPEAKER_TOP_BACK_RIGHT = 0x20000,
    SPEAKER_HEADPHONE_LEFT = 0x10000000,
    SPEAKER_HEADPHONE_RIGHT = 0x20000000,
    SPEAKER_MONO = 0x40000000,
};

inline constexpr uint32_t LAYOUT_SPEAKER_STEREO = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
inline constexpr uint32_t LAYOUT_HEADPHONE_STEREO = SPEAKER_HEADPHONE_LEFT | SPEAKER_HEADPHONE_RIGHT;
inline constexpr uint32_t LAYOUT_MONO = SPEAKER_MONO;

// Listener coordinates: x from left (-1) to right (+1), y 0 at ear level and 1 for the top layer, z from
// back (-1) to front (+1).
struct Speaker_Position {
    float x;
    float y;
    float z;
};

// The number of channels of a layout: every set bit counts, also bits that name no speaker.
int count_channel_mask_bits(uint32_t mask);

// The index of `speaker` (exactly one speaker bit) in an interleaved frame of layout `mask`: the number of
// mask bits below it; -1 when the mask lacks it. A `speaker` of more than one bit is a broken invariant.
int speaker_channel_index(uint32_t speaker, uint32_t mask);

}  // namespace com::velmora::audio

// One speaker layout, built once from its mask and read-only afterwards (any thread may read it).
class SpeakerChannelInfo {
public:
    // A set bit that names no speaker sits at the origin and is logged as a warning; it still counts.
    explicit SpeakerChannelInfo(uint32_t mask);

    const std::vector<com::velmora::audio::Speaker_Position>& positions() const { return m_positions; }
    // One speaker bit per channel, in frame order.
    const std::vector<uint32_t>& channels() const { return m_Channels; }
    int channel_count() const { return static_cast<int>(m_Channels.size()); }
    uint32_t mask() const { return m_mask; }
    // How sharply the 3-D renderer weights directions: channels / 1.5 from four channels up, else 1.0.
    float panning_exponent() const { return m_panning_exponent; }

private:
    std::vector<com::velmora::audio::Speaker_Position> m_positions;
    std::vector<uint32_t> m_Channels;
    uint32_t m_mask;
    float m_panning_exponent;
};

// The mono layout, built during static initialisation before any audio thread exists.
extern const SpeakerChannelInfo mono_speaker_channel_info;
