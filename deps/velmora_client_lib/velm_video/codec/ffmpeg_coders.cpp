#include "velmora_client_lib/velm_video/codec/ffmpeg_coders.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/ffmpeg_owners.h"
#include "webrtc/codecs/vp8_header_parser.h"
#include "webrtc/codecs/vp9_uncompressed_header_parser.h"

namespace com::velmora::video::codec {

int32_t FFmpegEncoderH264::SetupLayerConfig(size_t layer, size_t stream)
{
    EncoderLayerConfig& config = layers()[layer];
    const webrtc::VideoCodec& codec = codec_settings();
    config.temporal_layers = std::max<int>(codec.H264().numberOfTemporalLayers,
                                           codec.simulcastStream[stream].numberOfTemporalLayers);
    return 0;
}

void FFmpegEncoderH264::FillCodecSpecificInfo(webrtc::CodecSpecificInfo& info)
{
    info.codecSpecific.H264.packetization_mode = packetization_mode_;
    info.codecSpecific.H264.temporal_idx = webrtc::kNoTemporalIdx;
    info.codecSpecific.H264.base_layer_sync = false;
}

void FFmpegEncoderH264::ProcessEncodedImage(webrtc::EncodedImage& image, const AVPacket* first_packet,
                                            webrtc::CodecSpecificInfo& info, size_t)
{
    if (image.data()) parser_.ParseBitstream(image.data(), image.size());
    image.qp_ = parser_.GetLastSliceQp().value_or(-1);
    info.codecSpecific.H264.idr_frame = (first_packet->flags & AV_PKT_FLAG_KEY) != 0;
}

void FFmpegEncoderVP8::ProcessEncodedImage(webrtc::EncodedImage& image, const AVPacket*, webrtc::CodecSpecificInfo&,
                                           size_t)
{
    int qp = 0;
    if (image.data() && webrtc::vp8::GetQp(image.data(), image.size(), &qp)) last_qp_ = qp;
    image.qp_ = last_qp_;
}

ImageHeaderInfo FFmpegDecoderH264::ParseImageHeader(const webrtc::EncodedImage& image)
{
    ImageHeaderInfo info;
    if (image.data()) parser_.ParseBitstream(image.data(), image.size());
    if (const auto qp = parser_.GetLastSliceQp()) info.qp = static_cast<uint8_t>(*qp);
    return info;
}

ImageHeaderInfo FFmpegDecoderVP8::ParseImageHeader(const webrtc::EncodedImage& image)
{
    int qp = 0;
    if (image.data() && webrtc::vp8::GetQp(image.data(), image.size(), &qp)) last_qp_ = qp;
    return {std::nullopt, std::nullopt, static_cast<uint8_t>(last_qp_)};
}

ImageHeaderInfo FFmpegDecoderVP9::ParseImageHeader(const webrtc::EncodedImage& image)
{
    int qp = 0;
    if (image.data() && webrtc::vp9::GetQp(image.data(), image.size(), &qp)) last_qp_ = qp;
    return {std::nullopt, std::nullopt, static_cast<uint8_t>(last_qp_)};
}

std::vector<uint8_t> FFmpegDecoderVP9::ExtractExtradata(const webrtc::EncodedImage& image)
{
    ParserOwner parser(av_parser_init(AV_CODEC_ID_VP9));
    if (!parser) {
        logging::logMessage("Failed to create AVCodecParserContext for VP9", logging::LogLevel_WARNING, "", 0);
        return {};
    }
    // The parser only splits the image here; it needs no codec context of its own.
    CodecContextOwner context(avcodec_alloc_context3(nullptr));
    if (!context) return {};
    const uint8_t* data = image.data();
    size_t left = image.size();
    while (data && left > 0) {
        uint8_t* out = nullptr;
        int out_size = 0;
        const int used = av_parser_parse2(parser.get(), context.get(), &out, &out_size, data, static_cast<int>(left),
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used <= 0) break;
        data += used;
        left -= static_cast<size_t>(used);
        if (!out || out_size <= 0) continue;
        const auto header = webrtc::ParseUncompressedVp9Header(out, static_cast<size_t>(out_size));
        if (header && header->is_keyframe && header->uncompressed_header_size != 0 &&
            header->uncompressed_header_size <= static_cast<size_t>(out_size))
            return {out, out + header->uncompressed_header_size};
    }
    return {};
}

}  // namespace com::velmora::video::codec
