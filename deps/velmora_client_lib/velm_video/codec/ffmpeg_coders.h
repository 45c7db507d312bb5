// The per-codec FFmpeg coders. Encoders: the codec type, the H.264 layer set-up and codec-specific fields, and
// the QP of each encoded image. Decoders: the codec type, the QP read from each image's header, and the
// extradata a VP9 context needs before it opens.
#pragma once

#include <memory>

#include "velmora_client_lib/velm_video/codec/av1_reader.h"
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
    webrtc::H264PacketizationMode packetization_mode() const { return packetization_mode_; }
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

// The state of an AV1 header walk across the images of one stream. The results keep their values from one
// walk to the next; a walk that finds no frame header leaves them as they were.
class Av1HeaderParser {
public:
    Av1HeaderParser();
    Av1HeaderParser(const Av1HeaderParser&) = delete;
    Av1HeaderParser& operator=(const Av1HeaderParser&) = delete;

    // Reads the sequence and frame headers of `data`; parse failures are logged at debug. The walk stops at an
    // OBU it cannot delimit. The QP is that of this buffer's last readable frame header, none without one; the
    // sizes stay from the last frame header read until a header fails.
    void Parse(const uint8_t* data, size_t size);

    std::optional<int32_t> qp() const { return qp_; }
    std::optional<int32_t> frame_width() const { return frame_width_; }
    std::optional<int32_t> frame_height() const { return frame_height_; }

private:
    // The records are large (the reference state holds a full frame header): kept off the coder's stack.
    struct Records {
        Av1SequenceHeader sequence;
        Av1FrameHeader frame;
        Av1ReaderState state;
        Av1TileGroup tile_group;
    };
    std::unique_ptr<Records> records_;
    char error_text_[128] = {};
    Av1Error error_{error_text_, sizeof error_text_};
    std::optional<int32_t> qp_;
    std::optional<int32_t> frame_width_;
    std::optional<int32_t> frame_height_;
};

// Reads each image's QP through the AV1 header walk (-1 while none is known).
class FFmpegEncoderAV1 : public FFmpegEncoderBase {
public:
    FFmpegEncoderAV1(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env)
        : FFmpegEncoderBase(std::move(coder), env) {}

protected:
    int32_t SetupLayerConfig(size_t, size_t) override { return 0; }
    void SetKeyFrame(AVCodecContext*, bool) override {}
    void ProcessEncodedImage(webrtc::EncodedImage& image, const AVPacket* first_packet, webrtc::CodecSpecificInfo& info,
                             size_t layer) override;
    webrtc::VideoCodecType CodecType() const override { return webrtc::kVideoCodecAV1; }

private:
    Av1HeaderParser parser_;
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

// Width, height and QP from each image's AV1 headers; the context opens only with extradata taken from an image
// that carries a sequence header (its sequence header, frame header and metadata OBUs).
class FFmpegDecoderAV1 : public FFmpegDecoderBase {
public:
    explicit FFmpegDecoderAV1(std::shared_ptr<CoderInfo> coder) : FFmpegDecoderBase(std::move(coder)) {}

protected:
    ImageHeaderInfo ParseImageHeader(const webrtc::EncodedImage& image) override;
    bool NeedsExtradata() const override { return true; }
    std::vector<uint8_t> ExtractExtradata(const webrtc::EncodedImage& image) override;
    webrtc::VideoCodecType CodecType() const override { return webrtc::kVideoCodecAV1; }
    // Low delay: each picture comes out with its own image, whatever the thread count.
    void SetupCodecContext(AVCodecContext* context, const Settings& settings) override;

private:
    Av1HeaderParser parser_;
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
