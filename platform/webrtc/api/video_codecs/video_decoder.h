// The decoder interface: configure, decode encoded images, and the callback that takes each decoded frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "webrtc/api/video/video_frame.h"
#include "webrtc/api/video_codecs/encoded_image.h"

namespace webrtc {

class DecodedImageCallback {
public:
    virtual ~DecodedImageCallback() = default;
    virtual int32_t Decoded(VideoFrame& frame) = 0;
    virtual int32_t Decoded(VideoFrame& frame, int64_t decode_time_ms) { return Decoded(frame); }
    virtual void Decoded(VideoFrame& frame, std::optional<int32_t> decode_time_ms, std::optional<uint8_t> qp) {
        Decoded(frame, decode_time_ms.value_or(-1));
    }
};

class VideoDecoder {
public:
    struct DecoderInfo {
        std::string implementation_name = "unknown";
        bool is_hardware_accelerated = false;
    };
    class Settings {
    public:
        void set_max_render_resolution(int w, int h) { w_ = w; h_ = h; }
        int max_render_width() const { return w_; }
        int max_render_height() const { return h_; }
        void set_number_of_cores(int n) { cores_ = n; }
        int number_of_cores() const { return cores_; }
        void set_codec_type(VideoCodecType t) { type_ = t; }
        VideoCodecType codec_type() const { return type_; }
        void set_buffer_pool_size(std::optional<int> s) { pool_ = s; }
        std::optional<int> buffer_pool_size() const { return pool_; }

    private:
        int w_ = 0, h_ = 0, cores_ = 1;
        VideoCodecType type_ = kVideoCodecGeneric;
        std::optional<int> pool_;
    };

    virtual ~VideoDecoder() = default;
    // True when the decoder can work with these settings.
    virtual bool Configure(const Settings& settings) = 0;
    // 0 OK (the frame reaches the callback, now or later); -1 the data did not decode (the caller asks the
    // sender for a key frame); WEBRTC_VIDEO_CODEC_REFUSED_FORMAT or _BUDGET the stream is refused (the caller
    // stops asking for key frames until a frame decodes); -7 not configured.
    virtual int32_t Decode(const EncodedImage& input, bool missing_frames, int64_t render_time_ms) = 0;
    virtual int32_t Decode(const EncodedImage& input, int64_t render_time_ms) { return Decode(input, false, render_time_ms); }
    virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
    virtual int32_t Release() = 0;
    virtual DecoderInfo GetDecoderInfo() const { return DecoderInfo(); }
    virtual const char* ImplementationName() const { return "unknown"; }
};

}  // namespace webrtc
