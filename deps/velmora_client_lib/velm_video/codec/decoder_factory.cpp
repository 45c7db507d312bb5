/*
 * Lists the formats the client can receive and creates a decoder for one of them. Create first
 * checks the format against that list, then asks the codec manager for its chosen decoder and
 * builds it through the registry. The built-in decoder is used only when there is no choice; if
 * creating a chosen coder gives null, that null is returned.
 */
#include "velmora_client_lib/velm_video/codec/decoder_factory.h"

#include <strings.h>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/codec/codec_registry.h"
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"
#include "webrtc/codecs/builtin_coders.h"

namespace com::velmora::video::codec {

namespace {
// Turns a missing choice into a null pointer, so callers need a single test.
std::shared_ptr<CoderInfo> chosen_decoder(int codec_id)
{
    auto chosen = get_codec_manager()->GetCoder(codec_id, false);
    return chosen ? *chosen : nullptr;
}
}  // namespace

std::vector<webrtc::SdpVideoFormat> InternalDecoderFactory::GetSupportedFormats() const
{
    std::vector<webrtc::SdpVideoFormat> formats{webrtc::SdpVideoFormat("VP8")};
    for (auto& f : webrtc::SupportedVP9DecoderCodecs()) formats.push_back(std::move(f));
    // Independent of the chosen encoder: always three H.264 profile-level ids in two packetization
    // modes, six formats.
    for (auto& f : H264EncoderTemplateAdapter::DecodableFormats()) formats.push_back(std::move(f));
    for (const char* profile : {"0", "1"})
        formats.emplace_back("AV1", webrtc::CodecParameterMap{{"profile", profile}, {"level-idx", "5"}, {"tier", "0"}});
    return formats;
}

webrtc::VideoDecoderFactory::CodecSupport InternalDecoderFactory::QueryCodecSupport(const webrtc::SdpVideoFormat& format,
                                                                                   bool reference_scaling) const
{
    CodecSupport support;
    const auto type = webrtc::PayloadStringToCodecType(format.name);
    // Decided before the list is read, so VP8 or H.264 with reference scaling is unsupported even
    // when the format is listed.
    if (reference_scaling && type != webrtc::kVideoCodecVP9 && type != webrtc::kVideoCodecAV1) return support;
    support.is_supported = webrtc::IsCodecInList(GetSupportedFormats(), format);
    return support;
}

std::unique_ptr<webrtc::VideoDecoder> InternalDecoderFactory::Create(const webrtc::Environment&,
                                                                    const webrtc::SdpVideoFormat& format)
{
    if (!webrtc::IsCodecInList(GetSupportedFormats(), format)) {
        logging::logMessage("Trying to create decoder for unsupported format. " + format.ToString(),
                            logging::LogLevel_WARNING, "", 0);
        return nullptr;
    }
    // Codec names in SDP are case-insensitive, hence strcasecmp.
    const char* name = format.name.c_str();
    if (strcasecmp(name, "VP8") == 0) {
        if (auto coder = chosen_decoder(kCodecIdVp8)) return create_vp8_decoder(coder);
        return webrtc::CreateVp8Decoder(webrtc::CreateEnvironment());
    }
    if (strcasecmp(name, "VP9") == 0) {
        if (auto coder = chosen_decoder(kCodecIdVp9)) return create_vp9_decoder(coder);
        return webrtc::VP9Decoder::Create();
    }
    if (strcasecmp(name, "H264") == 0) {
        if (auto coder = chosen_decoder(kCodecIdH264)) return create_h264_decoder(coder);
        // Goes through the registry's "openh264" entry, so the result is null while that library
        // is not loaded.
        return create_h264_decoder(kOpenH264DecoderInfo);
    }
    if (strcasecmp(name, "AV1") == 0) {
        if (auto coder = chosen_decoder(kCodecIdAv1)) return create_av1_decoder(coder);
        return webrtc::CreateDav1dDecoder();
    }
    // A codec newly added to GetSupportedFormats also needs a branch above, or it ends here.
    return nullptr;
}

std::unique_ptr<webrtc::VideoDecoderFactory> create_internal_decoder_factory()
{
    return std::make_unique<InternalDecoderFactory>();
}

}  // namespace com::velmora::video::codec
