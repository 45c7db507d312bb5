// The voice codecs of the protocol: the 3-bit codec identifier every voice packet carries, and the sample
// format of each codec's 20 ms frame. Shared by the encoders and the decoders.
#pragma once

#include <cstdint>

namespace com::velmora::audio {

enum Voice_Codec : int32_t {
    CODEC_SPEEX_NARROWBAND = 0,
    CODEC_SPEEX_WIDEBAND = 1,
    CODEC_SPEEX_ULTRAWIDEBAND = 2,
    CODEC_CELT_MONO = 3,
    CODEC_OPUS_VOICE = 4,
    CODEC_OPUS_MUSIC = 5,
    // 6 and 7 fit the packet's field but name no codec.
};

struct Voice_Codec_Format {
    int32_t sample_rate;        // Hz
    int32_t frame_samples;      // samples per 20 ms frame and channel
    int32_t channels;           // channels of the codec's frames
};

// The format of a codec identifier; {0, 0, 0} for identifiers that name no codec.
constexpr Voice_Codec_Format voice_codec_format(int32_t codec)
{
    switch (codec) {
    case CODEC_SPEEX_NARROWBAND: return {8000, 160, 1};
    case CODEC_SPEEX_WIDEBAND: return {16000, 320, 1};
    case CODEC_SPEEX_ULTRAWIDEBAND: return {32000, 640, 1};
    case CODEC_CELT_MONO: return {48000, 960, 1};
    case CODEC_OPUS_VOICE: return {48000, 960, 1};
    case CODEC_OPUS_MUSIC: return {48000, 960, 2};
    default: return {0, 0, 0};
    }
}

constexpr bool is_known_voice_codec(int32_t codec) { return codec >= 0 && codec <= CODEC_OPUS_MUSIC; }
constexpr bool is_speex_codec(int32_t codec) { return codec >= 0 && codec <= CODEC_SPEEX_ULTRAWIDEBAND; }
constexpr bool is_opus_codec(int32_t codec) { return codec == CODEC_OPUS_VOICE || codec == CODEC_OPUS_MUSIC; }

}  // namespace com::velmora::audio
