// The per-codec FFmpeg coders. Encoders: the codec type, the H.264 layer set-up and codec-specific fields, and
// the QP of each encoded image. Decoders: the codec type, the QP read from each image's header, and the
// extradata a VP9 context needs before it opens.
#pragma once

#include <memory>

#include "velmora_client_lib/velm_video/codec/ffmpeg_decoder_base.h"
#include "velmora_client_lib/velm_video/codec/ffmpeg_encoder_base.h"
#include "webrtc/codecs/builtin_coders.h"
#include "webrtc/codecs/h264_bitstream_parser.h"

namespace com::velmora::video::codec {

// Each image's QP comes from its slices; the H.264 codec-specific record carries the packetization mode the
// encoder was made for and whether the image is an IDR picture.
class FFmpegEncoderH264 : public FFmpegEncoderBase {
public:
    FFmpegEncoderH264(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env,
                      const webrtc::H264EncoderSettings& settings)
        : FFmpegEncoderBase(std::move(coder), env), packetization_mode_(settings.packetization_mode) {}

protected:
    // The key-frame interval of the codec settings; the larger of the codec's and the stream's temporal layers.
    int32_t SetupLayerConfig(size_t layer, size_t stream) override;
    void SetKeyFrame(AVCodecContext*, bool) override {}
    void FillCodecSpecificInfo(webrtc::CodecSpecificInfo& info) override;
    void ProcessEncodedImage(webrtc::EncodedImage& image, const AVPacket* first_packet, webrtc::CodecSpecificInfo& info,
                             size_t layer) override;
    webrtc::VideoCodecType CodecType() const override { return webrtc::kVideoCodecH264; }

private:
    const webrtc::H264PacketizationMode packetization_mode_;
    webrtc::H264BitstreamParser parser_;
};

// The QP of the last frame header that could be read (-1 before any).
class FFmpegEncoderVP8 : public FFmpegEncoderBase {
public:
    FFmpegEncoderVP8(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env, const webrtc::Vp8EncoderSettings&)
        : FFmpegEncoderBase(std::move(coder), env) {}

protected:
    int32_t SetupLayerConfig(size_t, size_t) override { return 0; }
    void SetKeyFrame(AVCodecContext*, bool) override {}
    void ProcessEncodedImage(webrtc::EncodedImage& image, const AVPacket* first_packet, webrtc::CodecSpecificInfo& info,
                             size_t layer) override;
    webrtc::VideoCodecType CodecType() const override { return webrtc::kVideoCodecVP8; }

private:
    int last_qp_ = -1;
};

// Reports no QP (-1) for its images.
class FFmpegEncoderVP9 : public FFmpegEncoderBase {
public:
    FFmpegEncoderVP9(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env)
        : FFmpegEncoderBase(std::move(coder), env) {}
    // The profile follows the coder's software pixel format (profile 0 for 8-bit 4:2:0).
    FFmpegEncoderVP9(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env, const webrtc::Vp9EncoderSettings&)
        : FFmpegEncoderVP9(std::move(coder), env) {}

protected:
    int32_t SetupLayerConfig(size_t, size_t) override { return 0; }
    void SetKeyFrame(AVCodecContext*, bool) override {}
    void ProcessEncodedImage(webrtc::EncodedImage& image, const AVPacket*, webrtc::CodecSpecificInfo&, size_t) override
    {
        image.qp_ = qp_;
    }
    webrtc::VideoCodecType CodecType() const override { return webrtc::kVideoCodecVP9; }

private:
    const int qp_ = -1;
};

class FFmpegDecoderH264 : public FFmpegDecoderBase {
public:
    explicit FFmpegDecoderH264(std::shared_ptr<CoderInfo> coder) : FFmpegDecoderBase(std::move(coder)) {}

protected:
    ImageHeaderInfo ParseImageHeader(const webrtc::EncodedImage& image) override;
    webrtc::VideoCodecType CodecType() const override { return webrtc::kVideoCodecH264; }

private:
    webrtc::H264BitstreamParser parser_;
};

// The QP of the last header that could be read is reported with every image, cut to 8 bits (255 before any).
class FFmpegDecoderVP8 : public FFmpegDecoderBase {
public:
    explicit FFmpegDecoderVP8(std::shared_ptr<CoderInfo> coder) : FFmpegDecoderBase(std::move(coder)) {}

protected:
    ImageHeaderInfo ParseImageHeader(const webrtc::EncodedImage& image) override;
    webrtc::VideoCodecType CodecType() const override { return webrtc::kVideoCodecVP8; }

private:
    int last_qp_ = -1;
};

// As VP8 for the QP; the context opens only with the uncompressed header of a key frame as extradata.
class FFmpegDecoderVP9 : public FFmpegDecoderBase {
public:
    explicit FFmpegDecoderVP9(std::shared_ptr<CoderInfo> coder) : FFmpegDecoderBase(std::move(coder)) {}

protected:
    ImageHeaderInfo ParseImageHeader(const webrtc::EncodedImage& image) override;
    bool NeedsExtradata() const override { return true; }
    std::vector<uint8_t> ExtractExtradata(const webrtc::EncodedImage& image) override;
    webrtc::VideoCodecType CodecType() const override { return webrtc::kVideoCodecVP9; }

private:
    int last_qp_ = -1;
};

}  // namespace com::velmora::video::codec
