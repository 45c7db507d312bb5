// The trial run of one FFmpeg coder configuration at start-up: a real codec context on the device, one
// small frame or packet through it, and, when that works, the coder's description for the codec manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "velmora_client_lib/velm_video/codec/coder_info.h"

struct AVBufferRef;
struct AVCodec;
struct AVCodecContext;

namespace com::velmora::video::codec {

// The coder's description when `codec` works with `hw_config` on `device` at width x height, else null. Without
// a hardware configuration (and device) the codec is tried as the software coder it is. Blocking; every FFmpeg
// object is released on the way out.
std::shared_ptr<CoderInfo> test_hw_config(const AVCodec* codec, AVBufferRef* device, const AVCodecHWConfig* hw_config,
                                          int width, int height);

// The get_format callback of the contexts the trial opens: the first offered hardware format (a frames context
// made for it when the configuration asks for one), -1 without a device or a hardware format.
int get_hw_format(AVCodecContext* context, const int* offered);

// The extradata a decoder gets from one parser output of its codec's sample: AV1 keeps the whole sequence
// header, frame header and metadata OBUs (failing when there is none), VP9 the uncompressed header of a key
// frame (skipping other frames), the rest the whole packet.
enum class ExtradataResult { kTaken, kSkipped, kFailed };
ExtradataResult decoder_extradata(int codec_id, const uint8_t* data, size_t size, std::vector<uint8_t>& extradata);

// A small built-in packet of the codec (layer ids: 27 H.264, 139 VP8, 167 VP9, 225 AV1): one key frame.
std::pair<const uint8_t*, size_t> sample_packet_for_codec(int codec_id);

}  // namespace com::velmora::video::codec
