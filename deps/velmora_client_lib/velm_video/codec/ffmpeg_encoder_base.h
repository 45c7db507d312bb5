// The common body of the video encoders that run on an FFmpeg encoder: one libavcodec context per simulcast
// layer (layer 0 the largest, each further layer scaled from layer 0's picture), the packets that come out late
// grouped into images that get back the RTP timestamp of the frame that made them, rate changes applied in place
// or by reopening the contexts, and key frames on request. The per-codec classes fill the hooks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/codec/coder_info.h"
#include "velmora_client_lib/velm_video/codec/ffmpeg_decoder_base.h"
#include "velmora_client_lib/velm_video/codec/ffmpeg_owners.h"
#include "webrtc/api/video_codecs/rate_allocation.h"
#include "webrtc/api/video_codecs/video_codec_factory.h"
#include "webrtc/api/video_codecs/video_encoder.h"

struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace com::velmora::video::codec {

// The state of one simulcast layer.
struct EncoderLayerConfig {
    int simulcast_index = 0;
    int width = -1, height = -1;
    // The size the codec encodes: the layer's size cut to whole chroma samples of the software format.
    int aligned_width = -1, aligned_height = -1;
    bool sending = true;
    bool key_frame_request = false;
    float max_frame_rate = 0;
    uint32_t target_bitrate = 0;
    uint32_t max_bitrate = 0;
    int temporal_layers = 1;
    std::optional<uint32_t> applied_target_bitrate;
    std::optional<float> applied_frame_rate;

    // Turning a layer on asks for a key frame, so that a receiver can start decoding it.
    void SetSending(bool send);
};

// The bit rate a layer aims at for its share of the allocation: 10 % less, the deduction held within
// [10,000, 1,000,000], never below 30,000.
uint32_t layer_target_bitrate(uint32_t allocated_bps);

class FFmpegEncoderBase : public webrtc::VideoEncoder {
public:
    FFmpegEncoderBase(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env);
    ~FFmpegEncoderBase() override;

    int InitEncode(const webrtc::VideoCodec* codec_settings, const Settings& settings) override;
    int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t Encode(const webrtc::VideoFrame& frame, const std::vector<webrtc::VideoFrameType>* frame_types) override;
    void SetRates(const RateControlParameters& parameters) override;
    EncoderInfo GetEncoderInfo() const override;

protected:
    virtual int32_t SetupLayerConfig(size_t layer, size_t stream) = 0;
    virtual void SetupCodecContext(AVCodecContext* context, size_t layer, size_t stream);
    // Called for every frame sent to a context; the frame itself already carries the key-frame picture type.
    virtual void SetKeyFrame(AVCodecContext* context, bool key_frame) = 0;
    virtual void FillCodecSpecificInfo(webrtc::CodecSpecificInfo& info);
    virtual void ProcessEncodedImage(webrtc::EncodedImage& image, const AVPacket* first_packet,
                                     webrtc::CodecSpecificInfo& info, size_t layer) = 0;
    virtual bool CanUpdateRates() const { return false; }
    virtual bool AlwaysUpdateRates() const { return false; }
    virtual void ApplyRates(AVCodecContext* context, const EncoderLayerConfig& layer, uint32_t target,
                            uint32_t tolerance, float frame_rate);
    virtual webrtc::VideoCodecType CodecType() const { return webrtc::kVideoCodecGeneric; }
    // Where the packets of a context come from; libavcodec's receive call unless a test stands in for it.
    virtual int ReceivePacket(AVCodecContext* context, AVPacket* packet);

    const webrtc::VideoCodec& codec_settings() const { return codec_settings_; }
    std::vector<EncoderLayerConfig>& layers() { return layers_; }
    const std::vector<CodecContextOwner>& contexts() const { return contexts_; }
    const std::shared_ptr<CoderInfo>& coder() const { return coder_; }
    // The largest packet the transport takes, in bytes, as the last InitEncode was given it.
    size_t max_payload_size() const { return max_payload_size_; }

private:
    int SetupStreamConfigurations(const webrtc::VideoCodec* codec_settings);
    int CreateEncoder();
    int SetupContext(size_t layer, size_t stream);
    // The input scaler and converted frame for the current input and software formats (none when they agree).
    bool PrepareInputConversion();
    void FreeCodecState();
    void ApplyRatesInPlace();
    int CollectPackets(size_t layer);
    void EmitImage(size_t layer);
    void FreePendingPackets();

    webrtc::VideoCodec codec_settings_;
    const std::shared_ptr<CoderInfo> coder_;
    const webrtc::Environment env_;
    const nlohmann::json options_;
    std::vector<EncoderLayerConfig> layers_;
    size_t max_payload_size_ = 0;
    int cores_ = 1;  // as the last InitEncode was given them
    int sw_format_ = -1;
    int input_format_ = 0;
    const AVCodec* av_codec_ = nullptr;
    BufferRefOwner device_;
    SwsContext* input_scaler_ = nullptr;
    std::unique_ptr<AVFrame, AVFrameDeleter> converted_;
    std::vector<CodecContextOwner> contexts_;
    std::vector<std::unique_ptr<AVFrame, AVFrameDeleter>> downscaled_;
    std::vector<SwsContext*> downscalers_;
    std::vector<webrtc::EncodedImage> images_;
    std::vector<std::unique_ptr<webrtc::ScalableVideoController>> controllers_;
    std::vector<std::optional<webrtc::ScalabilityMode>> modes_;
    std::optional<RateControlParameters> rates_;
    std::map<uint16_t, uint32_t> rtp_timestamps_;
    webrtc::EncodedImageCallback* callback_ = nullptr;
    webrtc::CodecSpecificInfo codec_specific_;
    std::vector<PacketOwner> pending_;
    int64_t pending_pts_ = 0;
    uint64_t frame_counter_ = 0;
    uint32_t last_rtp_timestamp_ = 0;
};

}  // namespace com::velmora::video::codec
