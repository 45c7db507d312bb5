// Up- and downmixes of interleaved 16-bit frames between speaker layouts (mono, the two stereo kinds,
// surround). create_channel_converter picks the converter for a source layout, a target layout and the
// listener's preferred place for mono sound; every routing decision is made once, at creation, so that
// `convert` on the audio threads takes no lock, allocates nothing and logs nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace com::velmora::audio {

// Where a mono source goes on a multichannel layout.
enum Mono_Speaker_Destination : int32_t {
    MONO_DESTINATION_NONE = 0,    // no preference: the front pair, else every speaker
    MONO_DESTINATION_CENTER = 1,  // the centre speaker only
    MONO_DESTINATION_FRONT = 2,   // the front left and right speakers
    MONO_DESTINATION_ALL = 3,     // every speaker
};

class Channel_Converter {
public:
    Channel_Converter(uint32_t source_mask, uint32_t target_mask, Mono_Speaker_Destination destination)
        : m_source_mask(source_mask), m_target_mask(target_mask), m_mono_destination(destination) {}
    virtual ~Channel_Converter() = default;

    // Converts the whole frames of `input_count` samples (all channels together; a trailing partial frame is
    // ignored) into `output`, interleaved in the target layout. On success sets `*written_channels` to the
    // output channels it wrote (bit i: channel i of every frame) and returns true; channels outside that set
    // keep what the caller had there. When `output_capacity` (samples) is too small it returns false and
    // writes nothing.
    virtual bool convert(size_t input_count, const int16_t* input, size_t output_capacity, int16_t* output,
                         uint32_t* written_channels) const = 0;

    uint32_t source_mask() const { return m_source_mask; }
    uint32_t target_mask() const { return m_target_mask; }
    Mono_Speaker_Destination mono_destination() const { return m_mono_destination; }
    uint32_t written_channels() const { return m_written_channels; }

protected:
    uint32_t m_written_channels = 0;
    uint32_t m_source_mask;
    uint32_t m_target_mask;
    Mono_Speaker_Destination m_mono_destination;
};

// The converter from `source_mask` to `target_mask`, owned by the caller; null when either mask is 0.
std::unique_ptr<Channel_Converter> create_channel_converter(uint32_t source_mask, uint32_t target_mask,
                                                           Mono_Speaker_Destination destination);

// The twelve converters. Built by create_channel_converter; their constructors assume the layouts its
// choice rules guarantee.

class ChannelConverter_NoConverting final : public Channel_Converter {
public:
    ChannelConverter_NoConverting(uint32_t source, uint32_t target, Mono_Speaker_Destination destination);
    bool convert(size_t, const int16_t*, size_t, int16_t*, uint32_t*) const override;
};

class ChannelConverter_MonoToStereo final : public Channel_Converter {
public:
    ChannelConverter_MonoToStereo(uint32_t source, uint32_t target, Mono_Speaker_Destination destination);
    bool convert(size_t, const int16_t*, size_t, int16_t*, uint32_t*) const override;
};

class ChannelConverter_MonoToCenter final : public Channel_Converter {
public:
    ChannelConverter_MonoToCenter(uint32_t source, uint32_t target, Mono_Speaker_Destination destination);
    bool convert(size_t, const int16_t*, size_t, int16_t*, uint32_t*) const override;

private:
    int32_t m_channel_count;
    int32_t m_center_channel_index;
};

class ChannelConverter_MonoToFrontLeftRight final : public Channel_Converter {
public:
    ChannelConverter_MonoToFrontLeftRight(uint32_t source, uint32_t target, Mono_Speaker_Destination destination);
    bool convert(size_t, const int16_t*, size_t, int16_t*, uint32_t*) const override;

private:
    int32_t m_channel_count;
    int32_t m_left_channel_index;
    int32_t m_right_channel_index;
};

class ChannelConverter_MonoToSurround final : public Channel_Converter {
public:
    ChannelConverter_MonoToSurround(uint32_t source, uint32_t target, Mono_Speaker_Destination destination);
    bool convert(size_t, const int16_t*, size_t, int16_t*, uint32_t*) const override;

private:
    int32_t m_channel_count;
    float m_gain;
};

class ChannelConverter_StereoToMono final : public Channel_Converter {
public:
    ChannelConverter_StereoToMono(uint32_t source, uint32_t target, Mono_Speaker_Destination destination);
    bool convert(size_t, const int16_t*, size_t, int16_t*, uint32_t*) const override;
};

class ChannelConverter_StereoToFrontLeftRight final : public Channel_Converter {
public:
    ChannelConverter_StereoToFrontLeftRight(uint32_t source, uint32_t target, Mono_Speaker_Destination destination);
    bool convert(size_t, const int16_t*, size_t, int16_t*, uint32_t*) const override;

private:
    int32_t m_channel_count;
    int32_t m_left_channel_index;
    int32_t m_right_channel_index;
};

// Shares each stereo side evenly among the target's speakers on that side; fails (reporting an empty
// channel set) when the target has no speaker on one of the sides.
class ChannelConverter_StereoToSurround final : public Channel_Converter {
public:
    ChannelConverter_StereoToSurround(uint32_t source, uint32_t target, Mono_Speaker_Destination destination);
    bool convert(size_t, const int16_t*, size_t, int16_t*, uint32_t*) const override;

private:
    int32_t m_channel_count;
    float m_left_gain;
    float m_right_gain;
    std::array<int8_t, 32> m_routes{};  // per target channel: 0 left, 1 right, -1 none
};

class ChannelConverter_SurroundWithLFEToMono final : public Channel_Converter {
public:
    ChannelConverter_SurroundWithLFEToMono(uint32_t source, uint32_t target, Mono_Speaker_Destination destination);
    bool convert(size_t, const int16_t*, size_t, int16_t*, uint32_t*) const override;

private:
    int32_t m_channel_count;
    int32_t m_lfe_idx;
    float m_gain;
};

class ChannelConverter_SurroundWithoutLFEToMono final : public Channel_Converter {
public:
    ChannelConverter_SurroundWithoutLFEToMono(uint32_t source, uint32_t target,
                                              Mono_Speaker_Destination destination);
    bool convert(size_t, const int16_t*, size_t, int16_t*, uint32_t*) const override;

private:
    int32_t m_channel_count;
    float m_gain;
};

// Each stereo output is the average of the source channels on its side (centres and mono feed both).
class ChannelConverter_SurroundToStereo final : public Channel_Converter {
public:
    ChannelConverter_SurroundToStereo(uint32_t source, uint32_t target, Mono_Speaker_Destination destination);
    bool convert(size_t, const int16_t*, size_t, int16_t*, uint32_t*) const override;

private:
    int32_t m_channel_count;
    float m_left_gain;
    float m_right_gain;
    std::array<uint8_t, 32> m_routes{};  // per source channel: bit 0 feeds left, bit 1 feeds right
};

// One entry of a surround mix program: a code below 0x80 adds source channel `code` times `gain` to the
// running sum; 0x80 + n stores the sum in the current output channel and moves n channels on.
struct Mix_Step {
    uint8_t code;
    float gain;
};

// Any other surround layout to any other: common speakers pass, missing ones fold onto their neighbours,
// and the gains are scaled so that the mapped speakers share the written channels.
class ChannelConverter_SurroundConvert final : public Channel_Converter {
public:
    ChannelConverter_SurroundConvert(uint32_t source, uint32_t target, Mono_Speaker_Destination destination);
    bool convert(size_t, const int16_t*, size_t, int16_t*, uint32_t*) const override;

    const std::vector<Mix_Step>& program() const { return m_program; }

private:
    int32_t m_source_channel_count;
    int32_t m_target_channel_count;
    std::vector<Mix_Step> m_program;
};

}  // namespace com::velmora::audio
