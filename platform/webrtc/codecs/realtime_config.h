// The realtime settings of the built-in encoders over libvpx and libaom, in one place so that whoever measures
// the bare libraries against our coders configures them alike.
#pragma once

#include <aom/aom_encoder.h>
#include <vpx/vpx_encoder.h>

#include "webrtc/api/video_codecs/video_encoder.h"

namespace webrtc::codecs {

// The longest run of frames without a key frame that our encoders make of themselves (100 s at 30 fps): key frames
// come at the start and when a receiver asks, and this long interval only mends a receiver that never asks.
inline constexpr unsigned kKeyFrameIntervalFrames = 3000;

// libvpx's defaults for VP8 or VP9 with our realtime choices (CBR at the start rate, no lag, error resilience
// for VP8, frame dropping as the codec allows, key frames when asked or every 3000 frames). False when libvpx
// has no defaults for the codec.
bool VpxRealtimeConfig(VideoCodecType type, const VideoCodec& codec, const VideoEncoder::Settings& settings, vpx_codec_enc_cfg_t* cfg);
// The controls set after the encoder is made (speed, noise sensitivity, adaptive quantisation, tiles, ...).
void VpxRealtimeControls(VideoCodecType type, vpx_codec_ctx_t* ctx);

// libaom's realtime defaults for AV1 with our choices (CBR, no lag, key frames only when asked).
bool AomRealtimeConfig(const VideoCodec& codec, const VideoEncoder::Settings& settings, aom_codec_enc_cfg_t* cfg);
void AomRealtimeControls(aom_codec_ctx_t* ctx, unsigned threads);

}  // namespace webrtc::codecs
