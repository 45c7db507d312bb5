// The encoder factories WebRTC asks which formats the client sends and for an encoder once one is
// negotiated: a codec-list gate (create_video_encoder_factory), a loose matcher (InternalVelmoraEncoderFactory)
// and the template over the four codec adapters, each taking the codec manager's chosen coder through the
// registry or else the built-in encoder of its codec.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora_client_lib/velm_video/codec/coder_info.h"
#include "webrtc/api/video_codecs/video_codec_factory.h"

namespace com::velmora::video::codec {

// What an adapter made: the encoder (may be null) and the description the codec manager named for it (empty
// when it fell back to a built-in encoder, also OpenH264's).
struct CreatedEncoder {
    std::unique_ptr<webrtc::VideoEncoder> encoder;
    std::shared_ptr<CoderInfo> coder;
};

struct Vp8EncoderTemplateAdapter {
    static std::vector<webrtc::SdpVideoFormat> SupportedFormats();
    static CreatedEncoder CreateEncoder(const webrtc::Environment& env, const webrtc::SdpVideoFormat& format);
    static bool IsScalabilityModeSupported(webrtc::ScalabilityMode mode);
};
struct H264EncoderTemplateAdapter {
    // Constrained High at levels 3.1 and 4.1, then, while OpenH264 is the encoder (no FFmpeg coder is chosen
    // for H.264), Constrained Baseline at level 3.1: OpenH264's streams are Baseline, and it is the profile
    // that peers without High speak. Packetization mode 1 before 0 at each.
    static std::vector<webrtc::SdpVideoFormat> SupportedFormats();
    // The formats the decoders take: the High ones and Constrained Baseline, whichever coder decodes.
    static std::vector<webrtc::SdpVideoFormat> DecodableFormats();
    // SingleNalUnit when "packetization-mode" is exactly "0", else NonInterleaved.
    static webrtc::H264EncoderSettings SettingsFor(const webrtc::SdpVideoFormat& format);
    static CreatedEncoder CreateEncoder(const webrtc::Environment& env, const webrtc::SdpVideoFormat& format);
    static bool IsScalabilityModeSupported(webrtc::ScalabilityMode mode);
};
struct Av1EncoderTemplateAdapter {
    static std::vector<webrtc::SdpVideoFormat> SupportedFormats();
    static CreatedEncoder CreateEncoder(const webrtc::Environment& env, const webrtc::SdpVideoFormat& format);
    static bool IsScalabilityModeSupported(webrtc::ScalabilityMode mode);
};
struct Vp9EncoderTemplateAdapter {
    static std::vector<webrtc::SdpVideoFormat> SupportedFormats();
    static CreatedEncoder CreateEncoder(const webrtc::Environment& env, const webrtc::SdpVideoFormat& format);
    static bool IsScalabilityModeSupported(webrtc::ScalabilityMode mode);
};

// Joins the adapters in their order: the supported list is each adapter's formats, later duplicates left out;
// the first adapter that lists a format exactly serves it.
template <typename... Adapters>
class FFmpegVideoEncoderFactoryTemplate : public webrtc::VideoEncoderFactory {
public:
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
    // Without a mode every listed format is supported; a mode must be readable and accepted by the adapter.
    CodecSupport QueryCodecSupport(const webrtc::SdpVideoFormat& format,
                                   std::optional<std::string> scalability_mode) const override;
    std::unique_ptr<webrtc::VideoEncoder> Create(const webrtc::Environment& env, const webrtc::SdpVideoFormat& format) override;
    // The format is loosely matched first (the request itself when nothing matches); empty when no adapter
    // lists the result.
    CreatedEncoder CreateWithCoderInfo(const webrtc::Environment& env, const webrtc::SdpVideoFormat& format);
};

using Velmora_Encoder_Template = FFmpegVideoEncoderFactoryTemplate<Vp8EncoderTemplateAdapter, H264EncoderTemplateAdapter,
                                                                   Av1EncoderTemplateAdapter, Vp9EncoderTemplateAdapter>;

// Loosely matches each request against the supported list and hands the match to the template. Stateless.
class InternalVelmoraEncoderFactory : public webrtc::VideoEncoderFactory {
public:
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
    CodecSupport QueryCodecSupport(const webrtc::SdpVideoFormat& format,
                                   std::optional<std::string> scalability_mode) const override;
    // Null when no supported format has the request's name.
    std::unique_ptr<webrtc::VideoEncoder> Create(const webrtc::Environment& env, const webrtc::SdpVideoFormat& format) override;
    CreatedEncoder CreateWithCoderInfo(const webrtc::Environment& env, const webrtc::SdpVideoFormat& format);

private:
    mutable Velmora_Encoder_Template template_;
};

// The encoder factory of peer-to-peer connections: formats that fail the codec-list test (another H.264
// profile, another VP9 profile) get no encoder.
std::unique_ptr<webrtc::VideoEncoderFactory> create_video_encoder_factory();

}  // namespace com::velmora::video::codec
