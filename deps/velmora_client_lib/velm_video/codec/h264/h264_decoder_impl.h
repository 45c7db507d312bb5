// The software H.264 decoder over the OpenH264 library that OpenH264DynamicLib loads at run time: one OpenH264
// decoder whose finished pictures are copied into I420 buffers for the decode callback. A peer's bytes that do
// not decode give an error code, never more.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <wels/codec_api.h>

#include "webrtc/api/video_codecs/video_decoder.h"

namespace com::velmora::video::codec {

class H264DecoderImpl : public webrtc::VideoDecoder {
public:
    H264DecoderImpl();
    ~H264DecoderImpl() override;

    bool Configure(const webrtc::VideoDecoder::Settings& settings) override;
    int32_t Decode(const webrtc::EncodedImage& input, bool missing_frames, int64_t render_time_ms) override;
    using webrtc::VideoDecoder::Decode;
    int32_t RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback) override;
    int32_t Release() override;
    webrtc::VideoDecoder::DecoderInfo GetDecoderInfo() const override;
    const char* ImplementationName() const override;

private:
    // Shared by decodes, exclusive while the instance is made or destroyed.
    std::shared_mutex decoder_guard_;
    ISVCDecoder* decoder_ = nullptr;
    webrtc::DecodedImageCallback* decoded_image_callback_ = nullptr;
    // The stamps (RTP, NTP ms) of the last images handed in: OpenH264 may give a picture out one image later,
    // and the picture must keep its own stamps.
    std::mutex stamps_mutex_;
    std::deque<std::pair<uint32_t, int64_t>> recent_stamps_;
};

}  // namespace com::velmora::video::codec
