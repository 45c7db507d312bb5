/*
 * Holds what sets the hardware families apart: option names kept from the user, preset option
 * values and the changes made to an FFmpeg context. The mixin classes call configure_h264_context
 * before a context opens and force_key_frame on a running encoder. Both write private options
 * through set_private_option, which logs a refusal and lets the encoder go on. The name and value
 * lists are fixed by family and codec and share no state.
 */
#include "velmora_client_lib/velm_video/codec/hw_mixins.h"

#include <algorithm>
#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "velmora_client_lib/velm_video/codec/ffmpeg_log.h"

namespace com::velmora::video::codec::hw_mixin_detail {

bool set_private_option(void* priv_data, const char* name, int64_t value)
{
    // A null `priv_data` is turned into an error code, so it is logged and reported like an option
    // FFmpeg refused.
    const int result = priv_data ? av_opt_set_int(priv_data, name, value, 0) : AVERROR(EINVAL);
    if (result < 0)
        ffmpeg_detail::debug(std::string("Option ") + name + " = " + std::to_string(value) +
                             " not taken: " + ffmpeg_detail::error_text(result));
    return result >= 0;
}

void configure_h264_context(HwFamily family, AVCodecContext* context, webrtc::H264PacketizationMode mode,
                            size_t max_payload_size)
{
    if (!context) return;
    // Set before the packetization check, so that it holds in both modes and also for NVENC, which
    // returns further down.
    context->slices = 1;
    if (mode != webrtc::H264PacketizationMode::SingleNalUnit) return;
    const char* limit = nullptr;
    switch (family) {
    case HwFamily::kAmf: limit = "max_au_size"; break;
    case HwFamily::kQsv:
    case HwFamily::kVaapi: limit = "max_frame_size"; break;
    case HwFamily::kNvenc: return;
    }
    // The option is an int, so the size is clamped before the cast: 1200 stays 1200, while
    // 3000000000 becomes 2147483647.
    set_private_option(context->priv_data, limit, static_cast<int64_t>(std::min<size_t>(max_payload_size, INT_MAX)));
}

void force_key_frame(HwFamily family, AVCodecContext* context, bool key_frame)
{
    if (!context) return;
    switch (family) {
    // The option keeps its value between frames, so it is written back to 0 after a key frame.
    // NVENC and Quick Sync below leave theirs at 1 after the first key frame.
    case HwFamily::kAmf: set_private_option(context->priv_data, "forced_idr", key_frame ? 1 : 0); break;
    case HwFamily::kNvenc:
        if (key_frame) set_private_option(context->priv_data, "forced-idr", 1);
        break;
    case HwFamily::kQsv:
        if (key_frame) set_private_option(context->priv_data, "forced_idr", 1);
        break;
    case HwFamily::kVaapi: break;
    }
}

std::vector<std::string> encoder_hidden_option_names(HwFamily family, bool h264)
{
    switch (family) {
    case HwFamily::kAmf:
        if (h264) return {"max_au_size", "forced_idr", "frame_skipping"};
        return {"forced_idr", "frame_skipping"};
    case HwFamily::kNvenc:
        if (h264)
            return {"max_slice_size", "bluray-compat", "strict_gop", "rgb_mode", "profile", "extra_sei",
                    "udu_sei",        "level",         "b_adapt",    "b_ref_mode", "rc"};
        return {"max_slice_size", "forced-idr", "rgb_mode", "highbitdepth", "extra_sei", "strict_gop"};
    case HwFamily::kQsv:
        if (h264) return {"forced_idr", "low_power", "max_frame_size", "scenario", "profile", "a53cc"};
        return {"forced_idr", "low_power", "max_frame_size", "scenario"};
    case HwFamily::kVaapi: return {"max_frame_size"};
    }
    return {};
}

// Integers are JSON integers and flags JSON booleans: a value reaches an option only when its JSON type matches.
nlohmann::json encoder_extra_options(HwFamily family, bool h264)
{
    switch (family) {
    case HwFamily::kAmf: {
        nlohmann::json options = {{"usage", 1},        {"rc", 1},
                                  {"vbaq", true},      {"preencode", true},
                                  {"high_motion_quality_boost_enable", true},
                                  {"latency", true},   {"frame_skipping", false},
                                  {"preanalysis", true}};
        if (h264) {
            options["g"] = 120;
            options["intra_refresh_mb"] = 1;
            options["qmin"] = 18;
            options["qmax"] = 51;
        }
        return options;
    }
    case HwFamily::kNvenc: {
        nlohmann::json options = {{"rc", 1},          {"preset", 17},         {"tune", 2},
                                  {"zerolatency", true}, {"multipass", 2},    {"forced-idr", false},
                                  {"strict_gop", false}, {"lookahead_level", 1}};
        // Of these, "profile", "extra_sei", "bluray-compat", "b_adapt", "b_ref_mode", "level" and
        // "udu_sei" are also on the hidden H.264 list, so the user is not offered them; the rest
        // stay visible.
        if (h264) {
            options["qmin"] = 18;
            options["qmax"] = 51;
            options["profile"] = 0;
            options["extra_sei"] = false;
            options["bluray-compat"] = false;
            options["b_adapt"] = false;
            options["b_ref_mode"] = 0;
            options["a53cc"] = false;
            options["single-slice-intra-refresh"] = false;
            options["level"] = 52;
            options["udu_sei"] = 0;
        }
        return options;
    }
    case HwFamily::kQsv: {
        // "forced_idr" starts as true here and is hidden for both codecs; force_key_frame sets it
        // to 1 again at each key frame.
        nlohmann::json options = {
            {"preset", 3}, {"scenario", h264 ? 8 : 7}, {"low_power", false}, {"forced_idr", true}};
        if (h264) {
            options["profile"] = 66;
            options["a53cc"] = false;
            options["min_qp_i"] = 35;
        }
        return options;
    }
    // Each inner pair starts with a string, so the JSON library builds an object from this list
    // and not an array of arrays.
    case HwFamily::kVaapi: return {{"rc_mode", 2}, {"blbrc", true}};
    }
    // An empty object rather than a JSON null, so the result has the same kind as in the cases
    // above.
    return nlohmann::json::object();
}

// "copy_output" is both hidden and preset to false below, so the two lists must change together if
// the user is to be offered it.
std::vector<std::string> amf_decoder_hidden_option_names() { return {"copy_output"}; }
nlohmann::json amf_decoder_extra_options() { return {{"lowlatency", 1}, {"copy_output", false}}; }

}  // namespace com::velmora::video::codec::hw_mixin_detail
