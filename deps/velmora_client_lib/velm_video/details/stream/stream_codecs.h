// The codec side of a peer stream's descriptions: which of the four video codecs a codec list holds (and
// whether their preferred encoder is a hardware one), H.264 left out while no coder can serve it, the sending
// end's preference order, and the Opus settings of every stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "velmora_client_lib/velm_video/codec/coder_info.h"
#include "webrtc/sdp/sdp_model.h"

namespace com::velmora::video {

// Bit values; a set of codecs is their bitwise or.
enum SupportedCodec : int32_t {
    kSupportedCodecNone = 0,
    kSupportedCodecVP8 = 1,
    kSupportedCodecAV1 = 2,
    kSupportedCodecVP9 = 4,
    kSupportedCodecH264 = 8,
    kSupportedCodecVP8Hardware = 16,
    kSupportedCodecH264Hardware = 32,
    kSupportedCodecVP9Hardware = 64,
    kSupportedCodecAV1Hardware = 128,
};

// "VP8", "AV1", "VP9", "H264" (base or hardware value), "Unknown" for anything else.
const char* supported_codec_name(int32_t value);

// What the peer streams ask of the codec side. The process uses the codec manager and the OpenH264 loader;
// tests put their own answers in.
struct CodecAvailability {
    // The preferred implementation of an FFmpeg codec id as encoder or decoder; null when there is none (or
    // the manager has not finished probing).
    std::function<std::shared_ptr<codec::CoderInfo>(int codec_id, bool is_encoder)> preferred_coder;
    // OpenH264 support is switched on and its library is loaded.
    std::function<bool()> openh264_ready;
};
CodecAvailability codec_availability();
// Replaces the answers for every stream (an empty member falls back to the process's own).
void set_codec_availability(CodecAvailability availability);

// The value of one codec: its base value, or its hardware value when its preferred encoder is a hardware
// one; 0 for any name but "H264", "VP8", "VP9", "AV1" (compared exactly).
int32_t to_supported_codec(const webrtc::sdp::Codec& codec);

struct CodecSet {
    int32_t codecs = 0;     // or of the values
    int32_t preferred = 0;  // value of the first codec that has one
};
CodecSet codec_set_of(const std::vector<webrtc::sdp::Codec>& codecs);

// Whether H.264 can be sent (`inbound` false: as encoder) or received (true: as decoder).
bool h264_usable(bool inbound);

// Without H.264: its entries and the resiliency entries ("apt") that refer to a removed one go; the rest
// keeps its order. A list that would keep no other media codec (an answer that chose H.264) stays whole.
std::vector<webrtc::sdp::Codec> filter_unusable_codecs(const std::vector<webrtc::sdp::Codec>& codecs, bool h264_ok);

// The sending end's order: codecs sharing a bit with `preference` first (any codec when it is 0), higher
// values before lower, value-0 entries (RTX, RED, FEC, unknown) last.
void sort_by_preference(std::vector<webrtc::sdp::Codec>& codecs, int32_t preference);

// Keeps only the Opus entries (any letter case) of an audio section; the first gets stereo, 48 kHz, 128 kbit/s, in-band FEC,
// 10 ms packets and DTX. A section without Opus is left as it is.
void apply_opus_parameters(webrtc::sdp::MediaSection& audio);

}  // namespace com::velmora::video
