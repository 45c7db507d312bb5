/*
 * Offers the formats the client can send and turns a negotiated format into an encoder. A request
 * goes from the outer factory to InternalVelmoraEncoderFactory, which matches it loosely to a
 * supported format, and on to a template that picks the first adapter listing exactly that format.
 * The adapter builds the codec manager's chosen coder through the registry, or a built-in encoder
 * when there is no choice. The chosen coder's description travels back beside the encoder and is
 * null for the built-in one. The choice is read anew on each call, so the H.264 format list can
 * change between calls.
 */
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"

#include <cstdlib>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/codec/codec_registry.h"
#include "webrtc/codecs/builtin_coders.h"

namespace com::velmora::video::codec {

namespace {

// The coder the codec manager chose for encoding `codec_id`; null when it names none (or has not probed).
std::shared_ptr<CoderInfo> chosen_encoder(int codec_id)
{
    auto chosen = get_codec_manager()->GetCoder(codec_id, true);
    return chosen ? *chosen : nullptr;
}

std::string constrained_high(webrtc::H264Level level)
{
    auto text = webrtc::H264ProfileLevelIdToString(
        webrtc::H264ProfileLevelId(webrtc::H264Profile::kProfileConstrainedHigh, level));
    VL_ASSERT(text.has_value(), "");
    return *text;
}

// Compares whole formats with ==, parameters included. That is why callers first replace a
// requested format with the matching entry of the supported list.
bool contains_exactly(const std::vector<webrtc::SdpVideoFormat>& formats, const webrtc::SdpVideoFormat& format)
{
    for (const auto& f : formats)
        if (f == format) return true;
    return false;
}

template <typename Factory>
CreatedEncoder loose_create(Factory& next, const std::vector<webrtc::SdpVideoFormat>& supported,
                            const webrtc::Environment& env, const webrtc::SdpVideoFormat& format)
{
    // Passes on the list's own entry, not the caller's format, because the template behind it
    // compares exactly. Without a match the result holds neither encoder nor coder.
    auto match = webrtc::FuzzyMatchSdpVideoFormat(supported, format);
    if (!match) return {};
    return next.CreateWithCoderInfo(env, *match);
}

}  // namespace

std::vector<webrtc::SdpVideoFormat> Vp8EncoderTemplateAdapter::SupportedFormats()
{
    return {webrtc::SdpVideoFormat("VP8")};
}

CreatedEncoder Vp8EncoderTemplateAdapter::CreateEncoder(const webrtc::Environment& env, const webrtc::SdpVideoFormat&)
{
    // The coder is returned even if the registry gave a null encoder, so a description does not
    // prove that an encoder exists.
    if (auto coder = chosen_encoder(kCodecIdVp8)) return {create_vp8_encoder(coder, env, {}), coder};
    return {webrtc::CreateVp8Encoder(env, {}), nullptr};
}

bool Vp8EncoderTemplateAdapter::IsScalabilityModeSupported(webrtc::ScalabilityMode mode)
{
    return mode == webrtc::ScalabilityMode::kL1T1;
}

namespace {
// Pairs each profile-level id with packetization modes 1 and 0, in that order. Two Constrained
// High ids give four formats; the Constrained Baseline id "42e01f" raises that to six.
std::vector<webrtc::SdpVideoFormat> h264_formats(bool constrained_baseline)
{
    std::vector<std::string> ids;
    for (auto level : {webrtc::H264Level::kLevel3_1, webrtc::H264Level::kLevel4_1}) ids.push_back(constrained_high(level));
    if (constrained_baseline) {
        const auto id = webrtc::H264ProfileLevelIdToString(
            webrtc::H264ProfileLevelId(webrtc::H264Profile::kProfileConstrainedBaseline, webrtc::H264Level::kLevel3_1));
        VL_ASSERT(id.has_value(), "");
        ids.push_back(*id);
    }
    std::vector<webrtc::SdpVideoFormat> formats;
    for (const auto& id : ids)
        for (const char* mode : {"1", "0"})
            formats.emplace_back("H264", webrtc::CodecParameterMap{{"profile-level-id", id},
                                                                   {"level-asymmetry-allowed", "1"},
                                                                   {"packetization-mode", mode}});
    return formats;
}
}  // namespace

std::vector<webrtc::SdpVideoFormat> H264EncoderTemplateAdapter::SupportedFormats()
{
    // Constrained Baseline is offered only while no H.264 encoder is chosen, that is, when
    // CreateEncoder would use OpenH264.
    return h264_formats(chosen_encoder(kCodecIdH264) == nullptr);
}

// Used by the decoder factory; passing true keeps the receive list the same whichever encoder is
// chosen.
std::vector<webrtc::SdpVideoFormat> H264EncoderTemplateAdapter::DecodableFormats() { return h264_formats(true); }

webrtc::H264EncoderSettings H264EncoderTemplateAdapter::SettingsFor(const webrtc::SdpVideoFormat& format)
{
    webrtc::H264EncoderSettings settings;
    auto mode = format.parameters.find("packetization-mode");
    // Formats that arrive through the factory template come from h264_formats and so carry "1" or
    // "0".
    settings.packetization_mode = mode != format.parameters.end() && mode->second == "0"
                                      ? webrtc::H264PacketizationMode::SingleNalUnit
                                      : webrtc::H264PacketizationMode::NonInterleaved;
    return settings;
}

CreatedEncoder H264EncoderTemplateAdapter::CreateEncoder(const webrtc::Environment& env,
                                                         const webrtc::SdpVideoFormat& format)
{
    const auto settings = SettingsFor(format);
    if (auto coder = chosen_encoder(kCodecIdH264)) return {create_h264_encoder(coder, env, settings), coder};
    // This fallback also uses the registry, unlike those of the other codecs, so the encoder is
    // null while the OpenH264 library is not loaded.
    return {create_h264_encoder(kOpenH264EncoderInfo, env, settings), nullptr};
}

// One spatial layer with up to three temporal layers; the other adapters accept only L1T1.
bool H264EncoderTemplateAdapter::IsScalabilityModeSupported(webrtc::ScalabilityMode mode)
{
    return mode == webrtc::ScalabilityMode::kL1T1 || mode == webrtc::ScalabilityMode::kL1T2 ||
           mode == webrtc::ScalabilityMode::kL1T3;
}

std::vector<webrtc::SdpVideoFormat> Av1EncoderTemplateAdapter::SupportedFormats()
{
    return {webrtc::SdpVideoFormat("AV1", {{"profile", "0"}, {"level-idx", "5"}, {"tier", "0"}})};
}

CreatedEncoder Av1EncoderTemplateAdapter::CreateEncoder(const webrtc::Environment& env, const webrtc::SdpVideoFormat&)
{
    if (auto coder = chosen_encoder(kCodecIdAv1)) return {create_av1_encoder(coder, env), coder};
    return {webrtc::CreateLibaomAv1Encoder(env), nullptr};
}

bool Av1EncoderTemplateAdapter::IsScalabilityModeSupported(webrtc::ScalabilityMode mode)
{
    return mode == webrtc::ScalabilityMode::kL1T1;
}

std::vector<webrtc::SdpVideoFormat> Vp9EncoderTemplateAdapter::SupportedFormats()
{
    return {webrtc::SdpVideoFormat("VP9", {{"profile-id", "0"}})};
}

CreatedEncoder Vp9EncoderTemplateAdapter::CreateEncoder(const webrtc::Environment& env,
                                                        const webrtc::SdpVideoFormat& format)
{
    webrtc::Vp9EncoderSettings settings;
    // A profile that cannot be parsed falls back to profile 0, the one SupportedFormats offers.
    settings.profile = webrtc::ParseSdpForVP9Profile(format.parameters).value_or(webrtc::VP9Profile::kProfile0);
    if (auto coder = chosen_encoder(kCodecIdVp9)) return {create_vp9_encoder(coder, env, settings), coder};
    return {webrtc::CreateVp9Encoder(env, settings), nullptr};
}

bool Vp9EncoderTemplateAdapter::IsScalabilityModeSupported(webrtc::ScalabilityMode mode)
{
    return mode == webrtc::ScalabilityMode::kL1T1;
}

template <typename... Adapters>
std::vector<webrtc::SdpVideoFormat> FFmpegVideoEncoderFactoryTemplate<Adapters...>::GetSupportedFormats() const
{
    std::vector<webrtc::SdpVideoFormat> formats;
    // Keeps the first of equal formats, so the order of the adapters is the order of the list.
    auto append = [&formats](std::vector<webrtc::SdpVideoFormat> more) {
        for (auto& f : more)
            if (!contains_exactly(formats, f)) formats.push_back(std::move(f));
    };
    (append(Adapters::SupportedFormats()), ...);
    return formats;
}

template <typename... Adapters>
webrtc::VideoEncoderFactory::CodecSupport FFmpegVideoEncoderFactoryTemplate<Adapters...>::QueryCodecSupport(
    const webrtc::SdpVideoFormat& format, std::optional<std::string> scalability_mode) const
{
    CodecSupport support;
    bool decided = false;
    // The comma fold asks the adapters from left to right, and `decided` lets the first one
    // listing the format answer alone. A refused scalability mode is therefore final and no later
    // adapter is asked.
    auto ask = [&](auto formats, auto accepts) {
        if (decided || !contains_exactly(formats, format)) return;
        decided = true;
        if (!scalability_mode) {
            support.is_supported = true;
            return;
        }
        // A mode string that cannot be parsed counts as unsupported. "L1T3" parses and is accepted
        // for H.264 but refused for VP8.
        auto mode = webrtc::ScalabilityModeFromString(*scalability_mode);
        support.is_supported = mode && accepts(*mode);
    };
    (ask(Adapters::SupportedFormats(), &Adapters::IsScalabilityModeSupported), ...);
    return support;
}

template <typename... Adapters>
std::unique_ptr<webrtc::VideoEncoder> FFmpegVideoEncoderFactoryTemplate<Adapters...>::Create(
    const webrtc::Environment& env, const webrtc::SdpVideoFormat& format)
{
    return CreateWithCoderInfo(env, format).encoder;
}

template <typename... Adapters>
CreatedEncoder FFmpegVideoEncoderFactoryTemplate<Adapters...>::CreateWithCoderInfo(const webrtc::Environment& env,
                                                                                   const webrtc::SdpVideoFormat& format)
{
    // If nothing matches, the original format is kept; no adapter lists it exactly, so `created`
    // stays empty.
    const webrtc::SdpVideoFormat chosen = webrtc::FuzzyMatchSdpVideoFormat(GetSupportedFormats(), format).value_or(format);
    CreatedEncoder created;
    bool served = false;
    // `served` is set before creation, so when the matching adapter yields a null encoder, no
    // other adapter gets a try.
    auto offer = [&](auto formats, auto create) {
        if (served || !contains_exactly(formats, chosen)) return;
        served = true;
        created = create(env, chosen);
    };
    (offer(Adapters::SupportedFormats(), &Adapters::CreateEncoder), ...);
    return created;
}

// The member templates are defined only in this source file, so other code links against this
// instantiation. It has to stay below those definitions, and a different adapter list needs its
// own line.
template class FFmpegVideoEncoderFactoryTemplate<Vp8EncoderTemplateAdapter, H264EncoderTemplateAdapter,
                                                 Av1EncoderTemplateAdapter, Vp9EncoderTemplateAdapter>;

std::vector<webrtc::SdpVideoFormat> InternalVelmoraEncoderFactory::GetSupportedFormats() const
{
    return template_.GetSupportedFormats();
}

webrtc::VideoEncoderFactory::CodecSupport InternalVelmoraEncoderFactory::QueryCodecSupport(
    const webrtc::SdpVideoFormat& format, std::optional<std::string> scalability_mode) const
{
    // The template compares exactly, so the format is first replaced by its closest supported
    // entry; without one the default answer is returned.
    auto match = webrtc::FuzzyMatchSdpVideoFormat(GetSupportedFormats(), format);
    if (!match) return {};
    return template_.QueryCodecSupport(*match, std::move(scalability_mode));
}

std::unique_ptr<webrtc::VideoEncoder> InternalVelmoraEncoderFactory::Create(const webrtc::Environment& env,
                                                                           const webrtc::SdpVideoFormat& format)
{
    return CreateWithCoderInfo(env, format).encoder;
}

CreatedEncoder InternalVelmoraEncoderFactory::CreateWithCoderInfo(const webrtc::Environment& env,
                                                                 const webrtc::SdpVideoFormat& format)
{
    return loose_create(template_, GetSupportedFormats(), env, format);
}

namespace {

// Adds a stricter check in front of the internal factory and exposes only the standard interface,
// so the coder description is not available through it.
class VelmoraVideoEncoderFactory : public webrtc::VideoEncoderFactory {
public:
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return internal_->GetSupportedFormats(); }
    CodecSupport QueryCodecSupport(const webrtc::SdpVideoFormat& format,
                                   std::optional<std::string> scalability_mode) const override
    {
        return internal_->QueryCodecSupport(format, std::move(scalability_mode));
    }
    std::unique_ptr<webrtc::VideoEncoder> Create(const webrtc::Environment& env,
                                                 const webrtc::SdpVideoFormat& format) override
    {
        // The internal factory matches loosely and could serve a related format instead of the
        // requested one. This check refuses formats outside the list before that can happen.
        if (!webrtc::IsCodecInList(internal_->GetSupportedFormats(), format)) return nullptr;
        return internal_->Create(env, format);
    }

private:
    std::unique_ptr<InternalVelmoraEncoderFactory> internal_ = std::make_unique<InternalVelmoraEncoderFactory>();
};

}  // namespace

std::unique_ptr<webrtc::VideoEncoderFactory> create_video_encoder_factory()
{
    return std::make_unique<VelmoraVideoEncoderFactory>();
}

}  // namespace com::velmora::video::codec
