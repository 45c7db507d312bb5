// The per-codec FFmpeg decoders: the codec type, the QP read from each image's header, and the extradata a
// VP9 context needs before it opens.
#pragma once

#include <memory>

#include "velmora_client_lib/velm_video/codec/ffmpeg_decoder_base.h"
#include "webrtc/codecs/h264_bitstream_parser.h"

namespace com::velmora::video::codec {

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
