// The common body of the video decoders that run on an FFmpeg decoder: the context opened by the first image
// and again whenever the stream's size changes, the hardware device and frames contexts, and every picture
// handed to WebRTC as I420 over the AVFrame's own planes. The per-codec classes fill the hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/codec/coder_info.h"
#include "velmora_client_lib/velm_video/codec/ffmpeg_owners.h"
#include "webrtc/api/video_codecs/video_decoder.h"

struct AVFrame;
struct SwsContext;

namespace com::velmora::video::codec {

// What one encoded image's header tells before decoding.
struct ImageHeaderInfo {
    std::optional<int32_t> width;
    std::optional<int32_t> height;
    std::optional<uint8_t> qp;
};

struct AVFrameDeleter {
    void operator()(AVFrame* frame) const;
};

class FFmpegDecoderBase : public webrtc::VideoDecoder {
public:
    explicit FFmpegDecoderBase(std::shared_ptr<CoderInfo> coder);
    ~FFmpegDecoderBase() override;

    bool Configure(const Settings& settings) override;
    int32_t Decode(const webrtc::EncodedImage& image, bool missing_frames, int64_t render_time_ms) override;
    using webrtc::VideoDecoder::Decode;
    int32_t RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback) override;
    int32_t Release() override;
    DecoderInfo GetDecoderInfo() const override;
    const char* ImplementationName() const override;

    // The format-selection callback of the decoder's contexts (their opaque pointer is the decoder).
    static int AVGetFormat(AVCodecContext* context, const int* offered);

protected:
    virtual void SetupCodecContext(AVCodecContext* context, const Settings& settings);
    virtual ImageHeaderInfo ParseImageHeader(const webrtc::EncodedImage& image);
    virtual bool NeedsExtradata() const;
    virtual std::vector<uint8_t> ExtractExtradata(const webrtc::EncodedImage& image);
    virtual void OnFrameDecoded(webrtc::VideoFrame::Builder& frame, const AVFrame* picture, const AVCodecContext* context);
    virtual webrtc::VideoCodecType CodecType() const;
    virtual void FillDecoderInfo(DecoderInfo& info) const;

    // Delivers every picture the context has ready; the last libavcodec result.
    int DrainDecoder();

    const std::shared_ptr<CoderInfo>& coder() const { return coder_; }

private:
    bool SetUpFor(const webrtc::EncodedImage& image);
    bool OpenContext(const webrtc::EncodedImage& image);

    const std::shared_ptr<CoderInfo> coder_;
    const nlohmann::json options_;
    const AVCodec* av_codec_ = nullptr;
    CodecContextOwner context_;
    const std::string implementation_name_;
    Settings settings_;
    int width_ = 0, height_ = 0;
    int aligned_width_ = 0, aligned_height_ = 0;
    BufferRefOwner device_;
    SwsContext* scaler_ = nullptr;
    PacketOwner packet_;
    std::unique_ptr<AVFrame, AVFrameDeleter> received_;
    std::unique_ptr<AVFrame, AVFrameDeleter> download_;
    webrtc::DecodedImageCallback* callback_ = nullptr;
    std::optional<uint8_t> qp_;
    std::optional<webrtc::ColorSpace> color_space_;
    int64_t decode_start_ms_ = 0;
};

// The configured options whose "value" differs from the codec default's.
nlohmann::json changed_options(const nlohmann::json& configured, const nlohmann::json& defaults);

}  // namespace com::velmora::video::codec
