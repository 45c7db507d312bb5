/*
 * Stateless helpers for both ends of a coder's work. At set-up they check the settings and choose
 * a thread count. Per frame they read the key-frame request, get I420 pixels and wrap the encoded
 * bytes with the source frame's stamps.
 */
#include "webrtc/codecs/coder_common.h"

#include <algorithm>
#include <thread>

namespace webrtc::codecs {

int AvailableCores() {
    // hardware_concurrency may answer 0 when the count is unknown.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int RealtimeEncoderThreads(int width, int height, double fps, int cores) {
    // Rates below 30 count as 30, so a slow stream is sized by its picture alone. 640x480 at 60
    // counts as 614400 pixels and gets two threads, if there are two cores.
    const double pixels = static_cast<double>(std::max(width, 0)) * std::max(height, 0) * std::max(fps, 30.0) / 30.0;
    const int wanted = pixels <= 640.0 * 480 ? 1 : pixels <= 1280.0 * 720 ? 2 : 4;
    return std::clamp(wanted, 1, std::max(cores, 1));
}

int CheckSingleStreamSettings(const VideoCodec* codec, VideoCodecType type) {
    if (!codec || codec->codecType != type || codec->width == 0 || codec->height == 0 || codec->maxFramerate == 0)
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    int active = 0;
    // The second bound keeps a count larger than the array from reading past it. No active stream
    // at all passes too.
    for (int i = 0; i < codec->numberOfSimulcastStreams && i < kMaxSimulcastStreams; ++i)
        if (codec->simulcastStream[i].active) ++active;
    if (active > 1) return WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;
    return WEBRTC_VIDEO_CODEC_OK;
}

StreamRates RatesOf(const VideoEncoder::RateControlParameters& p) {
    StreamRates r;
    // Adding 500 rounds to the nearest kbit/s: 1234500 bit/s gives 1235. A zero allocation still
    // gives 30.
    r.kbps = std::max(30u, (p.bitrate.get_sum_bps() + 500) / 1000);
    r.fps = std::clamp(p.framerate_fps, 1.0, 120.0);
    return r;
}

scoped_refptr<I420BufferInterface> I420Of(const VideoFrame& frame) {
    auto buffer = frame.video_frame_buffer();
    if (!buffer) return nullptr;
    return buffer->ToI420();
}

bool WantsKeyFrame(const std::vector<VideoFrameType>* frame_types) {
    return frame_types && !frame_types->empty() && (*frame_types)[0] == VideoFrameType::kVideoFrameKey;
}

EncodedImage MakeEncodedImage(const VideoFrame& frame, const uint8_t* data, size_t size, unsigned width, unsigned height,
                              bool key, int qp) {
    EncodedImage image;
    image.SetEncodedData(EncodedImageBuffer::Create(data, size));
    image.SetRtpTimestamp(frame.rtp_timestamp());
    image.capture_time_ms_ = frame.render_time_ms();
    image.ntp_time_ms_ = frame.ntp_time_ms();
    image._encodedWidth = width;
    image._encodedHeight = height;
    image.rotation_ = frame.rotation();
    image._frameType = key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
    image.qp_ = qp;
    return image;
}

}  // namespace webrtc::codecs
