// Converts blocks of interleaved frames between the sound devices' sample formats (8-bit unsigned, 16-bit,
// packed 24-bit, 32-bit float) and the pipeline's 16 bits, and between channel counts (mono and stereo up-
// and downmixes), in one pass per block. Channel counts up to 8 are compile-time parameters so each
// converter's per-frame loop has a fixed length; larger counts are read at run time.
#pragma once

#include <cstdint>
#include <memory>

namespace com::velmora::audio {

class SoundBufferConverter {
public:
    SoundBufferConverter(int32_t in_bit_depth, int32_t in_channels, int32_t out_bit_depth, int32_t out_channels)
        : in_bit_depth(in_bit_depth), in_channels(in_channels), out_bit_depth(out_bit_depth), out_channels(out_channels)
    {
    }
    virtual ~SoundBufferConverter() = default;

    // Reads `frames` frames of the input format and writes as many of the output format; 0 or fewer do
    // nothing. The caller sizes both (separate) buffers; nothing is checked, allocated or kept.
    virtual void convert(const void* input, void* output, int32_t frames) const = 0;

    const int32_t in_bit_depth;
    const int32_t in_channels;
    const int32_t out_bit_depth;
    const int32_t out_channels;
};

// The converter for a pair of formats, owned by the caller. One side must be 16 bits, depths must be 8, 16,
// 24 or 32, channel counts positive and either one side mono or stereo or both sides equal, and equal depths
// need different channel counts; any other pair is a broken invariant that ends the process.
std::unique_ptr<SoundBufferConverter> createSoundBufferConverter(int32_t in_bit_depth, int32_t in_channels,
                                                                int32_t out_bit_depth, int32_t out_channels);

}  // namespace com::velmora::audio
