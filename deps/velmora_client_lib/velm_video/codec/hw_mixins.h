// The hardware families of the FFmpeg H.264 and AV1 coders: AMF, NVENC, Quick Sync and VA-API encoders and the
// AMF decoders. A family differs from the plain coder only in a few option values, the options the user is not
// offered, how an H.264 context is prepared before it opens and how a running encoder takes key frames and rate
// changes; the coder classes are otherwise the codec's own. The registry stores one factory entry per family and
// codec under the FFmpeg coder name.
//
// libavcodec 59 reaches a running hardware encoder only through its public options: key frames come from the
// frame's picture type (and the family's IDR option where it has one), and no family changes rates in place, so
// a rate change past the threshold reopens the encoder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/codec/codec_registry.h"
#include "velmora_client_lib/velm_video/codec/ffmpeg_coders.h"

namespace com::velmora::video::codec {

enum class HwFamily { kAmf, kNvenc, kQsv, kVaapi };

namespace hw_mixin_detail {

// Sets an integer private option of an FFmpeg object; a refusal (an option this FFmpeg build lacks, a value out of
// range) is logged at debug with the option's name and is otherwise harmless. Whether it was taken.
bool set_private_option(void* priv_data, const char* name, int64_t value);

// One slice per picture for every family; with single-NAL-unit packetization the family's size limit (AMF
// "max_au_size", Quick Sync and VA-API "max_frame_size") is the transport's payload size, whatever the option
// document gave. NVENC has no such limit to set.
void configure_h264_context(HwFamily family, AVCodecContext* context, webrtc::H264PacketizationMode mode,
                            size_t max_payload_size);

// AMF sets "forced_idr" on every frame (0 for the frames that are not key frames); NVENC ("forced-idr") and
// Quick Sync ("forced_idr") set theirs for key frames, so that the picture type's intra frame is an IDR frame;
// VA-API turns the picture type into an IDR frame itself.
void force_key_frame(HwFamily family, AVCodecContext* context, bool key_frame);

std::vector<std::string> encoder_hidden_option_names(HwFamily family, bool h264);
nlohmann::json encoder_extra_options(HwFamily family, bool h264);
std::vector<std::string> amf_decoder_hidden_option_names();
nlohmann::json amf_decoder_extra_options();

// Whether a family updates a running encoder's rates in place, and whether on every change.
constexpr bool supports_rate_update(HwFamily) { return false; }
constexpr bool always_update_rates(HwFamily family) { return family == HwFamily::kAmf; }

template <typename Encoder, HwFamily F>
struct EncoderFamily {
    static_assert(std::is_same_v<Encoder, FFmpegEncoderH264> || std::is_same_v<Encoder, FFmpegEncoderAV1>,
                  "the hardware families encode H.264 and AV1");
    static constexpr HwFamily kFamily = F;
    static constexpr bool kH264 = std::is_same_v<Encoder, FFmpegEncoderH264>;
};

}  // namespace hw_mixin_detail

template <typename Encoder>
struct AMFEncoderMixin : hw_mixin_detail::EncoderFamily<Encoder, HwFamily::kAmf> {};
template <typename Encoder>
struct NVEncMixin : hw_mixin_detail::EncoderFamily<Encoder, HwFamily::kNvenc> {};
template <typename Encoder>
struct QSVEncMixin : hw_mixin_detail::EncoderFamily<Encoder, HwFamily::kQsv> {};
template <typename Encoder>
struct VAAPIEncoderMixin : hw_mixin_detail::EncoderFamily<Encoder, HwFamily::kVaapi> {};

// An AMF decoder is the plain decoder of its codec; its coder name and hardware configuration come with its
// description, its option lists from here.
struct AMFDecoderMixin {
    static std::vector<std::string> HiddenOptionNames() { return hw_mixin_detail::amf_decoder_hidden_option_names(); }
    static nlohmann::json ExtraOptions() { return hw_mixin_detail::amf_decoder_extra_options(); }
};

template <typename Encoder, typename Mixin>
class EncoderWithMixin : public Encoder {
public:
    using Encoder::Encoder;

    static std::vector<std::string> HiddenOptionNames()
    {
        return hw_mixin_detail::encoder_hidden_option_names(Mixin::kFamily, Mixin::kH264);
    }
    static nlohmann::json ExtraOptions() { return hw_mixin_detail::encoder_extra_options(Mixin::kFamily, Mixin::kH264); }

protected:
    // After the option document, before the context opens: what is set here wins over the user's values.
    void SetupCodecContext(AVCodecContext* context, size_t layer, size_t stream) override
    {
        Encoder::SetupCodecContext(context, layer, stream);
        if constexpr (Mixin::kH264)
            hw_mixin_detail::configure_h264_context(Mixin::kFamily, context, this->packetization_mode(),
                                                    this->max_payload_size());
    }
    void SetKeyFrame(AVCodecContext* context, bool key_frame) override
    {
        Encoder::SetKeyFrame(context, key_frame);
        hw_mixin_detail::force_key_frame(Mixin::kFamily, context, key_frame);
    }
    bool CanUpdateRates() const override { return hw_mixin_detail::supports_rate_update(Mixin::kFamily); }
    bool AlwaysUpdateRates() const override { return hw_mixin_detail::always_update_rates(Mixin::kFamily); }
};

template <typename Decoder, typename Mixin>
class DecoderWithMixin : public Decoder {
public:
    using Decoder::Decoder;

    static std::vector<std::string> HiddenOptionNames() { return Mixin::HiddenOptionNames(); }
    static nlohmann::json ExtraOptions() { return Mixin::ExtraOptions(); }
};

// The registry entries of the mixin coders. The functions capture nothing.
template <typename Coder, typename Factory, typename Settings>
SingleCoderFactoryInfo<Factory> create_extra_settings_encoder_factory_and_options_functions()
{
    return {[](std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env,
               const Settings& settings) -> std::unique_ptr<webrtc::VideoEncoder> {
                return std::make_unique<Coder>(std::move(coder), env, settings);
            },
            [] { return Coder::HiddenOptionNames(); }, [] { return Coder::ExtraOptions(); }};
}

template <typename Coder, typename Factory>
SingleCoderFactoryInfo<Factory> create_encoder_factory_and_options_functions()
{
    return {[](std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env) -> std::unique_ptr<webrtc::VideoEncoder> {
                return std::make_unique<Coder>(std::move(coder), env);
            },
            [] { return Coder::HiddenOptionNames(); }, [] { return Coder::ExtraOptions(); }};
}

template <typename Coder, typename Factory>
SingleCoderFactoryInfo<Factory> create_decoder_factory_and_options_functions()
{
    return {[](std::shared_ptr<CoderInfo> coder) -> std::unique_ptr<webrtc::VideoDecoder> {
                return std::make_unique<Coder>(std::move(coder));
            },
            [] { return Coder::HiddenOptionNames(); }, [] { return Coder::ExtraOptions(); }};
}

}  // namespace com::velmora::video::codec
