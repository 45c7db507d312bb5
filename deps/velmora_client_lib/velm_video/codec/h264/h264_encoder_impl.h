// The software H.264 encoder over the OpenH264 library that OpenH264DynamicLib loads at run time: one OpenH264
// instance per simulcast stream (up to three), the lower streams scaled down from the one above, every encoded
// image handed over in Annex B form with its H.264 codec-specific record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <wels/codec_api.h>

#include "webrtc/api/video_codecs/encoded_image.h"
#include "webrtc/api/video_codecs/rate_allocation.h"
#include "webrtc/api/video_codecs/video_codec_factory.h"
#include "webrtc/api/video_codecs/video_encoder.h"
#include "webrtc/codecs/h264_bitstream_parser.h"

namespace com::velmora::video::codec {

// The encoder threads OpenH264 may use for a picture of `width` x `height` on `cores` cores: one without a
// thread limit, else up to the limit by the picture's size.
int openh264_thread_count(std::optional<int> thread_limit, int width, int height, int cores);

// Whether the lower streams of `codec`'s first `streams` simulcast streams can be scaled from the top one:
// the top one has the codec's size, all share its aspect ratio, sizes grow, frame rates and temporal layer
// counts are equal.
bool valid_simulcast_parameters(const webrtc::VideoCodec& codec, int streams);
// The codec's simulcast streams (at least one; one when no stream has a maximum bitrate).
int number_of_simulcast_streams(const webrtc::VideoCodec& codec);
// The single-spatial-layer mode of a stream of 1 to 3 temporal layers; nothing for other counts.
std::optional<webrtc::ScalabilityMode> temporal_scalability_mode(int temporal_layers);

class H264EncoderImpl : public webrtc::VideoEncoder {
public:
    struct OpenH264StreamState {
        int simulcast_idx = 0;
        int width = -1;
        int height = -1;
        bool sending = true;
        bool key_frame_request = false;
        float max_frame_rate = 0;
        uint32_t target_bps = 0;
        int num_temporal_layers = 1;
        // Turning a stream on asks for a key frame, so a receiver can start decoding it.
        void SetSending(bool send);
    };

    H264EncoderImpl(const webrtc::Environment& env, const webrtc::H264EncoderSettings& settings);
    ~H264EncoderImpl() override;

    int InitEncode(const webrtc::VideoCodec* codec_settings, const webrtc::VideoEncoder::Settings& settings) override;
    int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t Encode(const webrtc::VideoFrame& frame, const std::vector<webrtc::VideoFrameType>* frame_types) override;
    void SetRates(const webrtc::VideoEncoder::RateControlParameters& parameters) override;
    webrtc::VideoEncoder::EncoderInfo GetEncoderInfo() const override;

    // The parameters OpenH264 runs stream `i` with, as the library reports them (all zero before InitEncode or
    // for a stream that does not exist): what a bare encoder needs to do the same work.
    SEncParamExt EncoderParams(size_t i) const;

private:
    // The OpenH264 parameters of stream `i` (its state, size and rates already set).
    void BuildEncoderParams(size_t i, SEncParamExt& params) const;

    webrtc::H264BitstreamParser h264_bitstream_parser_;
    std::vector<ISVCEncoder*> encoders_;
    std::vector<SSourcePicture> pictures_;
    std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> downscaled_buffers_;
    std::vector<OpenH264StreamState> configurations_;
    std::vector<webrtc::EncodedImage> encoded_images_;
    std::vector<std::unique_ptr<webrtc::ScalableVideoController>> svc_controllers_;
    std::vector<std::optional<webrtc::ScalabilityMode>> scalability_modes_;
    webrtc::Environment env_;
    webrtc::VideoCodec codec_;
    webrtc::H264PacketizationMode packetization_mode_;
    size_t max_payload_size_ = 0;
    int number_of_cores_ = 0;
    std::optional<int> encoder_thread_limit_;
    webrtc::EncodedImageCallback* encoded_image_callback_ = nullptr;
    std::vector<uint8_t> tl0sync_limit_;
};

}  // namespace com::velmora::video::codec
