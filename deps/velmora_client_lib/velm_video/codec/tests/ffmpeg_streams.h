// Small encoded streams for the decoder tests, made with libavcodec's software encoders, and a callback that
// keeps what each decoded picture showed.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "webrtc/api/video_codecs/video_decoder.h"

namespace com::velmora::video::codec::test {

struct Unit {
    std::vector<uint8_t> bytes;
    // Comes from the packet's pts and not from its place in the list, so it stays right when an
    // encoder emits packets in another order than the images.
    int64_t picture;  // the index of the picture it holds
    bool key;
};

// `count` images of the encoder `name` at width x height, picture i a flat grey of 20 + 20 i; `options` are
// set on the encoder's private options.
inline std::vector<Unit> encode(const char* name, int width, int height, int count,
                                const std::vector<std::pair<const char*, const char*>>& options = {})
{
    std::vector<Unit> units;
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    // A missing encoder gives an empty list, as does one that fails to open, so callers can tell
    // by empty() that there is no stream.
    if (!codec) return units;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = {1, 30};
    context->gop_size = 30;
    context->bit_rate = 500000;
    // Private options take effect when the encoder opens, so they are set before avcodec_open2.
    for (const auto& [key, value] : options) av_opt_set(context->priv_data, key, value, 0);
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return units;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    // Makes one pass more than there are images: with count 3, passes 0 to 2 send images and pass
    // 3 sends null, which tells the encoder to hand out whatever it still holds.
    for (int i = 0; i <= count; ++i) {
        if (i < count) {
            av_frame_make_writable(frame);
            // Filled row by row because linesize may be larger than the width. The grey is stored
            // as a byte: i = 11 gives 240, but i = 12 gives 260, which wraps to 4.
            for (int y = 0; y < height; ++y) std::memset(frame->data[0] + y * frame->linesize[0], 20 + 20 * i, width);
            // The two chroma planes have half the width and height in YUV420P, and 128 is neutral,
            // so the picture is pure grey.
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < height / 2; ++y) std::memset(frame->data[p] + y * frame->linesize[p], 128, width / 2);
            frame->pts = i;
        }
        avcodec_send_frame(context, i < count ? frame : nullptr);
        while (avcodec_receive_packet(context, packet) == 0) {
            // The bytes are copied into the unit here, since the unref below gives up the packet's
            // data.
            units.push_back({{packet->data, packet->data + packet->size}, packet->pts,
                             (packet->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return units;
}

// Turns a unit into decoder input. The size is what the caller claims, not what the stream says,
// and the unit's key flag is not carried over to the image.
inline webrtc::EncodedImage image_of(const Unit& unit, uint32_t rtp, uint32_t width, uint32_t height)
{
    webrtc::EncodedImage image;
    image.SetEncodedData(webrtc::EncodedImageBuffer::Create(unit.bytes.data(), unit.bytes.size()));
    image.SetRtpTimestamp(rtp);
    image._encodedWidth = width;
    image._encodedHeight = height;
    return image;
}

struct Delivered {
    uint32_t rtp;
    int width, height;
    int luma;  // the top-left pixel
    std::optional<uint8_t> qp;
};

// Both Decoded overloads end in the longer one, so each picture is recorded once whichever a
// decoder calls; qp stays empty if none was given. The list has no lock, so it must not be read
// while a decoder may still deliver.
class RecordingCallback : public webrtc::DecodedImageCallback {
public:
    int32_t Decoded(webrtc::VideoFrame& frame) override
    {
        Decoded(frame, std::nullopt, std::nullopt);
        return 0;
    }
    void Decoded(webrtc::VideoFrame& frame, std::optional<int32_t>, std::optional<uint8_t> qp) override
    {
        // Converting to I420 first lets DataY work for other buffer layouts too. One pixel is
        // enough to identify a picture, as those made by encode are flat.
        const auto buffer = frame.video_frame_buffer()->ToI420();
        pictures.push_back({frame.rtp_timestamp(), buffer->width(), buffer->height(), buffer->DataY()[0], qp});
    }
    std::vector<Delivered> pictures;
};

}  // namespace com::velmora::video::codec::test
