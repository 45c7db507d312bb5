/*
 * Configures libvpx and libaom encoders for live, constant-bitrate use in two steps. A Config
 * function fills the struct an encoder is created from: library defaults, then
 * ApplyRealtimeConfig, then the fixed choices here, which win where they overlap. A Controls
 * function tunes the encoder's context, so it has to run after the encoder is initialised.
 */
#include "webrtc/codecs/realtime_config.h"

#include <aom/aomcx.h>
#include <vpx/vp8cx.h>

#include "webrtc/codecs/coder_common.h"

namespace webrtc::codecs {

bool VpxRealtimeConfig(VideoCodecType type, const VideoCodec& codec, const VideoEncoder::Settings& settings, vpx_codec_enc_cfg_t* cfg) {
    vpx_codec_iface_t* iface = type == kVideoCodecVP8 ? vpx_codec_vp8_cx() : vpx_codec_vp9_cx();
    if (vpx_codec_enc_config_default(iface, cfg, 0) != VPX_CODEC_OK) return false;
    ApplyRealtimeConfig(*cfg, codec, settings, 2);
    // Zero lets VP9 carry entropy contexts from frame to frame, which saves bits but makes a frame
    // depend on those before it.
    cfg->g_error_resilient = type == kVideoCodecVP8 ? VPX_ERROR_RESILIENT_DEFAULT : 0;
    cfg->rc_end_usage = VPX_CBR;
    cfg->rc_undershoot_pct = 100;
    cfg->rc_overshoot_pct = 15;
    cfg->rc_dropframe_thresh = codec.GetFrameDropEnabled() ? 30 : 0;
    cfg->kf_mode = VPX_KF_AUTO;
    cfg->kf_max_dist = kKeyFrameIntervalFrames;
    return true;
}

void VpxRealtimeControls(VideoCodecType type, vpx_codec_ctx_t* ctx) {
    if (type == kVideoCodecVP8) {
        // Below zero, the VP8 speed is fixed at the magnitude, here 6; a positive value would let
        // libvpx vary it with encoding time.
        vpx_codec_control(ctx, VP8E_SET_CPUUSED, -6);
        vpx_codec_control(ctx, VP8E_SET_NOISE_SENSITIVITY, 0);
        vpx_codec_control(ctx, VP8E_SET_STATIC_THRESHOLD, 1);
        vpx_codec_control(ctx, VP8E_SET_MAX_INTRA_BITRATE_PCT, 450);
    } else {
        vpx_codec_control(ctx, VP8E_SET_CPUUSED, 7);
        vpx_codec_control(ctx, VP9E_SET_AQ_MODE, 3);
        vpx_codec_control(ctx, VP9E_SET_ROW_MT, 1);
        // A base-2 logarithm: 1 asks for two tile columns.
        vpx_codec_control(ctx, VP9E_SET_TILE_COLUMNS, 1);
        vpx_codec_control(ctx, VP9E_SET_FRAME_PARALLEL_DECODING, 0);
        // A percentage of the average frame's bits: at 1500 kbps and 30 fps that average is 50
        // kbit, so a key frame may take 450 kbit.
        vpx_codec_control(ctx, VP8E_SET_MAX_INTRA_BITRATE_PCT, 900);
    }
}

bool AomRealtimeConfig(const VideoCodec& codec, const VideoEncoder::Settings& settings, aom_codec_enc_cfg_t* cfg) {
    if (aom_codec_enc_config_default(aom_codec_av1_cx(), cfg, AOM_USAGE_REALTIME) != AOM_CODEC_OK) return false;
    ApplyRealtimeConfig(*cfg, codec, settings, 10);
    cfg->g_error_resilient = 0;
    cfg->rc_end_usage = AOM_CBR;
    cfg->rc_undershoot_pct = 50;
    cfg->rc_overshoot_pct = 50;
    cfg->rc_dropframe_thresh = 0;
    cfg->kf_mode = AOM_KF_DISABLED;  // key frames only when asked
    return true;
}

void AomRealtimeControls(aom_codec_ctx_t* ctx, unsigned threads) {
    aom_codec_control(ctx, AOME_SET_CPUUSED, 9);
    aom_codec_control(ctx, AV1E_SET_ENABLE_CDEF, 1);
    aom_codec_control(ctx, AV1E_SET_ENABLE_TPL_MODEL, 0);
    aom_codec_control(ctx, AV1E_SET_DELTAQ_MODE, 0);
    aom_codec_control(ctx, AV1E_SET_ENABLE_ORDER_HINT, 0);
    aom_codec_control(ctx, AV1E_SET_AQ_MODE, 3);
    aom_codec_control(ctx, AOME_SET_MAX_INTRA_BITRATE_PCT, 300);
    aom_codec_control(ctx, AV1E_SET_COEFF_COST_UPD_FREQ, 3);
    aom_codec_control(ctx, AV1E_SET_MODE_COST_UPD_FREQ, 3);
    aom_codec_control(ctx, AV1E_SET_MV_COST_UPD_FREQ, 3);
    aom_codec_control(ctx, AV1E_SET_ROW_MT, 1);
    // Two columns let threads share a frame; a single thread is spared the bits a split costs.
    aom_codec_control(ctx, AV1E_SET_TILE_COLUMNS, threads > 1 ? 1 : 0);
}

}  // namespace webrtc::codecs
