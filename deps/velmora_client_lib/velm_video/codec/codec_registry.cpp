/*
 * Maps coder names to the functions that create each coder and describe its options, separately
 * for H.264, AV1, VP9 and VP8. The public create functions hand their codec's map and plain FFmpeg
 * class to two shared templates, which use the entry's factory if there is one and the plain class
 * otherwise. Option queries go by codec id to a map, then by name and direction to an entry. The
 * maps and preference lists are namespace-scope objects, so static initialisers in other
 * translation units must not create coders or query options: the maps may not be built yet.
 */
#include "velmora_client_lib/velm_video/codec/codec_registry.h"

#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/codec/ffmpeg_coders.h"
#include "velmora_client_lib/velm_video/codec/h264/h264_decoder_impl.h"
#include "velmora_client_lib/velm_video/codec/h264/h264_encoder_impl.h"
#include "velmora_client_lib/velm_video/codec/hw_mixins.h"
#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"

namespace com::velmora::video::codec {

namespace {

// Entries made by software() use these two, so their answers equal those for a name without an
// entry: an empty list and an empty JSON object.
std::vector<std::string> no_hidden_options() { return {}; }
nlohmann::json no_extra_options() { return nlohmann::json::object(); }

// Callers must name F. Deduced from a lambda it would be the closure type, while the entries hold
// the std::function type.
template <typename F>
SingleCoderFactoryInfo<F> software(F factory)
{
    return {std::move(factory), no_hidden_options, no_extra_options};
}

// The mixin is itself instantiated with the encoder it extends: H264Mixin<NVEncMixin> is
// EncoderWithMixin<FFmpegEncoderH264, NVEncMixin<FFmpegEncoderH264>>.
template <template <typename> class Mixin>
using H264Mixin = EncoderWithMixin<FFmpegEncoderH264, Mixin<FFmpegEncoderH264>>;
template <template <typename> class Mixin>
using Av1Mixin = EncoderWithMixin<FFmpegEncoderAV1, Mixin<FFmpegEncoderAV1>>;

// H.264 factories take an extra H264EncoderSettings argument, so the helper is told that type; the
// AV1 factory type has none and uses the helper without it.
template <template <typename> class Mixin>
SingleCoderFactoryInfo<H264EncoderFactoryFunction> h264_hardware_encoder()
{
    return create_extra_settings_encoder_factory_and_options_functions<H264Mixin<Mixin>, H264EncoderFactoryFunction,
                                                                       webrtc::H264EncoderSettings>();
}

template <template <typename> class Mixin>
SingleCoderFactoryInfo<Av1EncoderFactoryFunction> av1_hardware_encoder()
{
    return create_encoder_factory_and_options_functions<Av1Mixin<Mixin>, Av1EncoderFactoryFunction>();
}

// Unlike the encoder mixins, AMFDecoderMixin is passed as a finished type, so one mixin serves
// both the H.264 and the AV1 decoder.
template <typename Decoder>
SingleCoderFactoryInfo<DecoderFactoryFunction> amf_decoder()
{
    return create_decoder_factory_and_options_functions<DecoderWithMixin<Decoder, AMFDecoderMixin>,
                                                        DecoderFactoryFunction>();
}

// Called inside the "openh264" factories at each creation, not while the map is built. A library
// loaded after start-up therefore counts from the next creation on.
bool openh264_loaded()
{
    return OpenH264DynamicLib::Instance().GetLoadStatus() == OpenH264DynamicLib::LoadStatus::Loaded;
}

// `Plain` is the codec's plain FFmpeg encoder, made from the coder and `args` for names without a factory.
template <typename Plain, typename Map, typename... Args>
std::unique_ptr<webrtc::VideoEncoder> create_encoder(const Map& map, const std::shared_ptr<CoderInfo>& coder,
                                                     const Args&... args)
{
    // Must come before the lookup, which reads the name. A null coder gives a null encoder, not a
    // built-in one.
    if (!coder) return nullptr;
    auto it = map.find(coder->name);
    // All three conditions matter: the name may be unlisted, the entry may lack an encoder, and
    // calling an empty std::function throws. Whatever the factory returns is passed on, so a null
    // does not lead to a second try with Plain.
    if (it != map.end() && it->second.encoder && it->second.encoder->factory)
        return it->second.encoder->factory(coder, args...);
    // For example "libx264" has no entry in the H.264 map and becomes an FFmpegEncoderH264 here,
    // while "h264_nvenc" has already left through its factory.
    return std::make_unique<Plain>(coder, args...);
}

// `Plain` is the codec's plain FFmpeg decoder for names without a factory.
template <typename Plain, typename Map>
std::unique_ptr<webrtc::VideoDecoder> create_decoder(const Map& map, const std::shared_ptr<CoderInfo>& coder)
{
    if (!coder) return nullptr;
    auto it = map.find(coder->name);
    // Finding the name is not enough: "h264_nvenc" has an entry whose decoder is std::nullopt, so
    // it still ends in Plain.
    if (it != map.end() && it->second.decoder && it->second.decoder->factory) return it->second.decoder->factory(coder);
    return std::make_unique<Plain>(coder);
}

// `pick` reads one option query of an entry's direction, or answers `empty` when the direction lacks it.
template <typename Map, typename Result, typename Pick>
Result query_options(const Map& map, bool is_encoder, const std::string& name, const Pick& pick, const Result& empty)
{
    // Map and direction types differ between codecs, so `pick` has to accept either kind of
    // SingleCoderFactoryInfo.
    auto it = map.find(name);
    if (it == map.end()) return empty;
    if (is_encoder) return it->second.encoder ? pick(*it->second.encoder, empty) : empty;
    return it->second.decoder ? pick(*it->second.decoder, empty) : empty;
}

}  // namespace

bool avcodec_61_19_100_or_later()
{
    // The version is packed as major << 16 | minor << 8 | micro, so 61.19.100 is 3997696 + 4864 +
    // 100 = 4002660, the first value above the limit. The local static runs the query once, on the
    // first call, and that initialisation is thread-safe.
    static const bool later = avcodec_version() > 4002659u;
    return later;
}

// Lists coders that need special creation or options, not every usable H.264 coder. Only
// "h264_amf" and "openh264" name a decoder; the other entries leave decoding to FFmpegDecoderH264,
// without hidden or extra options.
const std::map<std::string, CoderFactoryEntry<H264EncoderFactoryFunction>> h264_coder_factories = {
    {"h264_amf", {h264_hardware_encoder<AMFEncoderMixin>(), amf_decoder<FFmpegDecoderH264>()}},
    {"h264_nvenc", {h264_hardware_encoder<NVEncMixin>(), std::nullopt}},
    {"h264_qsv", {h264_hardware_encoder<QSVEncMixin>(), std::nullopt}},
    {"h264_vaapi", {h264_hardware_encoder<VAAPIEncoderMixin>(), std::nullopt}},
    {"openh264",
     {software<H264EncoderFactoryFunction>(
          [](std::shared_ptr<CoderInfo>, const webrtc::Environment& env,
             const webrtc::H264EncoderSettings& settings) -> std::unique_ptr<webrtc::VideoEncoder> {
              // Null ends the creation, since create_encoder does not go on to FFmpegEncoderH264.
              // The lambda spells out its return type because nullptr and the make_unique result
              // would deduce different ones.
              if (!openh264_loaded()) return nullptr;
              return std::make_unique<H264EncoderImpl>(env, settings);
          }),
      software<DecoderFactoryFunction>([](std::shared_ptr<CoderInfo>) -> std::unique_ptr<webrtc::VideoDecoder> {
          if (!openh264_loaded()) return nullptr;
          return std::make_unique<H264DecoderImpl>();
      })}},
};

// The "software" entry creates the libaom encoder and the dav1d decoder and ignores the
// description passed in; the AMF, NVENC, QSV and VAAPI names get mixin encoders.
const std::map<std::string, CoderFactoryEntry<Av1EncoderFactoryFunction>> av1_coder_factories = {
    {"av1_amf", {av1_hardware_encoder<AMFEncoderMixin>(), amf_decoder<FFmpegDecoderAV1>()}},
    {"av1_nvenc", {av1_hardware_encoder<NVEncMixin>(), std::nullopt}},
    {"av1_qsv", {av1_hardware_encoder<QSVEncMixin>(), std::nullopt}},
    {"av1_vaapi", {av1_hardware_encoder<VAAPIEncoderMixin>(), std::nullopt}},
    {"software",
     {software<Av1EncoderFactoryFunction>([](std::shared_ptr<CoderInfo>, const webrtc::Environment& env) {
          return webrtc::CreateLibaomAv1Encoder(env);
      }),
      software<DecoderFactoryFunction>([](std::shared_ptr<CoderInfo>) { return webrtc::CreateDav1dDecoder(); })}},
};

// Hardware names such as "vp9_qsv" have no entry, so they get FFmpegEncoderVP9 or FFmpegDecoderVP9
// and empty option answers. The VP8 map works the same way.
const std::map<std::string, CoderFactoryEntry<Vp9EncoderFactoryFunction>> vp9_coder_factories = {
    {"software",
     {software<Vp9EncoderFactoryFunction>([](std::shared_ptr<CoderInfo>, const webrtc::Environment& env,
                                              const webrtc::Vp9EncoderSettings& settings) {
          return webrtc::CreateVp9Encoder(env, settings);
      }),
      software<DecoderFactoryFunction>([](std::shared_ptr<CoderInfo>) -> std::unique_ptr<webrtc::VideoDecoder> {
          return webrtc::VP9Decoder::Create();
      })}},
};

const std::map<std::string, CoderFactoryEntry<Vp8EncoderFactoryFunction>> vp8_coder_factories = {
    {"software",
     {software<Vp8EncoderFactoryFunction>([](std::shared_ptr<CoderInfo>, const webrtc::Environment& env,
                                              const webrtc::Vp8EncoderSettings& settings) {
          return webrtc::CreateVp8Encoder(env, settings);
      }),
      software<DecoderFactoryFunction>([](std::shared_ptr<CoderInfo>) {
          // A decoder factory receives no environment, so each VP8 decoder gets a newly created
          // one.
          return webrtc::CreateVp8Decoder(webrtc::CreateEnvironment());
      })}},
};

namespace {

// Each pair holds the encoder list, then the decoder list, in order of preference. With "*" in
// front, an unlisted coder such as "h264_nvenc" comes before listed ones such as "h264_qsv", and
// "software" comes last.
const std::map<int, std::pair<std::vector<std::string>, std::vector<std::string>>> default_coder_preferences = {
    {kCodecIdH264,
     {{"*", "h264_qsv", "h264_vaapi", "libx264", "openh264", "libopenh264", "libxh264rgb", "software"},
      {"*", "h264_qsv", "h264_vaapi", "openh264", "libopenh264", "h264", "software"}}},
    {kCodecIdAv1,
     {{"*", "av1_qsv", "av1_vaapi", "libsvtav1", "libaom_av1", "software"},
      {"*", "av1_qsv", "av1_vaapi", "libdav1d", "libaom_av1", "software"}}},
    {kCodecIdVp9,
     {{"*", "vp9_qsv", "vp9_vaapi", "libvpx_vp9", "software"},
      {"*", "vp9_qsv", "vp9_vaapi", "libvpx_vp9", "vp9", "software"}}},
    {kCodecIdVp8,
     {{"*", "vp8_qsv", "vp8_vaapi", "libvpx_vp8", "software"},
      {"*", "vp8_qsv", "vp8_vaapi", "libvpx_vp8", "vp8", "software"}}},
};

// The four maps have different types, so a switch selects one and instantiates query_options for
// it. A new codec needs a case here as well as a map, or its queries get `empty`.
template <typename Result, typename Pick>
Result query_options_of(int codec_id, bool is_encoder, const std::string& name, const Pick& pick, const Result& empty)
{
    switch (codec_id) {
    case kCodecIdH264: return query_options(h264_coder_factories, is_encoder, name, pick, empty);
    case kCodecIdAv1: return query_options(av1_coder_factories, is_encoder, name, pick, empty);
    case kCodecIdVp9: return query_options(vp9_coder_factories, is_encoder, name, pick, empty);
    case kCodecIdVp8: return query_options(vp8_coder_factories, is_encoder, name, pick, empty);
    default: return empty;
    }
}

}  // namespace

std::unique_ptr<webrtc::VideoEncoder> create_h264_encoder(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env,
                                                          const webrtc::H264EncoderSettings& settings)
{
    // Only the plain class is named, as the other template arguments are deduced. `env` and
    // `settings` reach the entry's factory or the plain constructor in this order, so both must
    // accept the same arguments.
    return create_encoder<FFmpegEncoderH264>(h264_coder_factories, coder, env, settings);
}

std::unique_ptr<webrtc::VideoEncoder> create_av1_encoder(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env)
{
    // AV1 has no settings, so FFmpegEncoderAV1 is constructed from the coder and the environment
    // alone.
    return create_encoder<FFmpegEncoderAV1>(av1_coder_factories, coder, env);
}

std::unique_ptr<webrtc::VideoEncoder> create_vp9_encoder(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env,
                                                         const webrtc::Vp9EncoderSettings& settings)
{
    return create_encoder<FFmpegEncoderVP9>(vp9_coder_factories, coder, env, settings);
}

std::unique_ptr<webrtc::VideoEncoder> create_vp8_encoder(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env,
                                                         const webrtc::Vp8EncoderSettings& settings)
{
    return create_encoder<FFmpegEncoderVP8>(vp8_coder_factories, coder, env, settings);
}

std::unique_ptr<webrtc::VideoDecoder> create_h264_decoder(std::shared_ptr<CoderInfo> coder)
{
    return create_decoder<FFmpegDecoderH264>(h264_coder_factories, coder);
}
std::unique_ptr<webrtc::VideoDecoder> create_av1_decoder(std::shared_ptr<CoderInfo> coder)
{
    return create_decoder<FFmpegDecoderAV1>(av1_coder_factories, coder);
}
std::unique_ptr<webrtc::VideoDecoder> create_vp9_decoder(std::shared_ptr<CoderInfo> coder)
{
    return create_decoder<FFmpegDecoderVP9>(vp9_coder_factories, coder);
}
std::unique_ptr<webrtc::VideoDecoder> create_vp8_decoder(std::shared_ptr<CoderInfo> coder)
{
    return create_decoder<FFmpegDecoderVP8>(vp8_coder_factories, coder);
}

std::vector<std::string> get_hidden_option_names(int codec_id, bool is_encoder, const std::string& coder_name)
{
    // Generic, because encoder and decoder directions are different types. The test keeps an entry
    // with an unset query from throwing when called.
    auto pick = [](const auto& direction, const std::vector<std::string>& empty) {
        return direction.hidden_option_names ? direction.hidden_option_names() : empty;
    };
    return query_options_of(codec_id, is_encoder, coder_name, pick, std::vector<std::string>{});
}

nlohmann::json get_extra_options(int codec_id, bool is_encoder, const std::string& coder_name)
{
    // The fallback is an empty JSON object rather than JSON null, so an unknown name still yields
    // an object.
    auto pick = [](const auto& direction, const nlohmann::json& empty) {
        return direction.extra_options ? direction.extra_options() : empty;
    };
    return query_options_of(codec_id, is_encoder, coder_name, pick, nlohmann::json::object());
}

std::vector<std::string> get_default_coder_preference(int codec_id, bool is_encoder)
{
    auto it = default_coder_preferences.find(codec_id);
    if (it == default_coder_preferences.end()) return {};
    return is_encoder ? it->second.first : it->second.second;
}

std::shared_ptr<CoderInfo> make_software_coder_info()
{
    // The name is the key of the "software" entries in the AV1, VP9 and VP8 maps; changing it on
    // one side only would send those coders to the plain FFmpeg classes.
    return std::make_shared<CoderInfo>("software", "Internal (Software)", false, nullptr, 0, std::vector<int>{0},
                                       nlohmann::json::object(), nlohmann::json::object(), nlohmann::json::object(),
                                       std::vector<std::string>{});
}

}  // namespace com::velmora::video::codec
