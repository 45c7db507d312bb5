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

namespace {

// Splits an image into the packets libavcodec's parser for `codec_id` finds and hands each non-empty one to
// `take` until it answers true; false when the parser cannot be made.
template <typename Take>
bool for_each_parsed_packet(AVCodecID codec_id, const webrtc::EncodedImage& image, Take take)
{
    ParserOwner parser(av_parser_init(codec_id));
    if (!parser) return false;
    // The parser only splits the image here; it needs no codec context of its own.
    CodecContextOwner context(avcodec_alloc_context3(nullptr));
    if (!context) return true;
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
        if (out && out_size > 0 && take(out, static_cast<size_t>(out_size))) break;
    }
    return true;
}

void log_av1_error(const char* what, const char* text)
{
    logging::logMessage(std::string("[av1] ") + what + text, logging::LogLevel_DEBUG, "", 0);
}

// Calls `visit` (type, whole OBU, payload offset, payload size, temporal id, spatial id) for each OBU of the
// buffer, stopping at the first one that cannot be delimited.
template <typename Visit>
void for_each_obu(const uint8_t* data, size_t size, Av1Error& error, Visit visit)
{
    while (data && size > 0) {
        int type = 0, temporal = 0, spatial = 0;
        size_t offset = 0, payload = 0;
        if (av1_get_next_obu(data, size, &type, &offset, &payload, &temporal, &spatial, &error) != 0) {
            log_av1_error("Error parsing OBU: ", error.text);
            return;
        }
        visit(type, data, offset, payload, temporal, spatial);
        data += offset + payload;
        size -= offset + payload;
    }
}

}  // namespace

Av1HeaderParser::Av1HeaderParser() : records_(std::make_unique<Records>()) {}

void Av1HeaderParser::Parse(const uint8_t* data, size_t size)
{
    int seen_frame_header = 0;
    Records& r = *records_;
    // The QP is this image's or none: an image whose walk ends early or finds no frame header must not carry
    // an earlier frame's QP into the rate control.
    qp_ = std::nullopt;
    for_each_obu(data, size, error_, [&](int type, const uint8_t* obu, size_t offset, size_t payload, int temporal,
                                         int spatial) {
        if (type == kAv1ObuSequenceHeader) {
            if (av1_parse_sequence_header(obu + offset, payload, &r.sequence, &error_) != 0)
                log_av1_error("Error parsing sequence header: ", error_text_);
            return;
        }
        if (type != kAv1ObuFrameHeader && type != kAv1ObuFrame) return;
        // A frame OBU holds all of its frame's tiles, so its tile group ends the frame's header copies.
        const int result =
            type == kAv1ObuFrame
                ? av1_parse_frame(obu + offset, payload, &r.sequence, &r.state, temporal, spatial, &r.frame,
                                  &r.tile_group, &seen_frame_header, &error_)
                : av1_parse_frame_header(obu + offset, payload, &r.sequence, &r.state, temporal, spatial, &r.frame,
                                         &seen_frame_header, &error_);
        if (result != 0) {
            log_av1_error("Error parsing frame header: ", error_text_);
            // A header that failed is partly written: its values are not the frame's.
            qp_ = frame_width_ = frame_height_ = std::nullopt;
            return;
        }
        qp_ = r.frame.base_q_idx + r.frame.delta_q_present * r.frame.delta_q_res;
        frame_width_ = static_cast<int32_t>(
            (r.frame.frame_size_override_flag ? r.frame.frame_width_minus_1 : r.sequence.max_frame_width_minus_1) + 1);
        frame_height_ = static_cast<int32_t>(
            (r.frame.frame_size_override_flag ? r.frame.frame_height_minus_1 : r.sequence.max_frame_height_minus_1) +
            1);
    });
}

void FFmpegEncoderAV1::ProcessEncodedImage(webrtc::EncodedImage& image, const AVPacket*, webrtc::CodecSpecificInfo&,
                                           size_t)
{
    parser_.Parse(image.data(), image.size());
    image.qp_ = parser_.qp().value_or(-1);
}

void FFmpegDecoderAV1::SetupCodecContext(AVCodecContext* context, const Settings&)
{
    // With several threads libdav1d holds up to as many pictures back as it has frame threads: a frame of latency
    // each on a live stream, and its last pictures never shown. The low-delay flag keeps it to one in flight.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
}

ImageHeaderInfo FFmpegDecoderAV1::ParseImageHeader(const webrtc::EncodedImage& image)
{
    parser_.Parse(image.data(), image.size());
    ImageHeaderInfo info{parser_.frame_width(), parser_.frame_height(), std::nullopt};
    if (const auto qp = parser_.qp()) info.qp = static_cast<uint8_t>(*qp);
    return info;
}

std::vector<uint8_t> FFmpegDecoderAV1::ExtractExtradata(const webrtc::EncodedImage& image)
{
    std::vector<uint8_t> extradata;
    char text[128];
    Av1Error error{text, sizeof text};
    const bool parsed = for_each_parsed_packet(AV_CODEC_ID_AV1, image, [&](const uint8_t* packet, size_t size) {
        for_each_obu(packet, size, error, [&](int type, const uint8_t* obu, size_t offset, size_t payload, int, int) {
            if (type == kAv1ObuSequenceHeader || type == kAv1ObuFrameHeader || type == kAv1ObuMetadata)
                extradata.insert(extradata.end(), obu, obu + offset + payload);
        });
        return true;
    });
    if (!parsed) logging::logMessage("Failed to create AVCodecParserContext for AV1", logging::LogLevel_WARNING, "", 0);
    return extradata;
}

std::vector<uint8_t> FFmpegDecoderVP9::ExtractExtradata(const webrtc::EncodedImage& image)
{
    std::vector<uint8_t> extradata;
    const bool parsed = for_each_parsed_packet(AV_CODEC_ID_VP9, image, [&](const uint8_t* packet, size_t size) {
        const auto header = webrtc::ParseUncompressedVp9Header(packet, size);
        if (!header || !header->is_keyframe || header->uncompressed_header_size == 0 ||
            header->uncompressed_header_size > size)
            return false;
        extradata.assign(packet, packet + header->uncompressed_header_size);
        return true;
    });
    if (!parsed) logging::logMessage("Failed to create AVCodecParserContext for VP9", logging::LogLevel_WARNING, "", 0);
    return extradata;
}

}  // namespace com::velmora::video::codec
