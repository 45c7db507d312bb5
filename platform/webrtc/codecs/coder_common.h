// What the built-in coders share: checking the encoder settings and keeping the single stream's rates.
#pragma once

#include "webrtc/api/video_codecs/video_encoder.h"
#include "webrtc/codecs/picture_bytes.h"

namespace webrtc::codecs {

// 0 when `codec` describes one stream of `type` with a size and a frame rate; -4 or -15 otherwise.
int CheckSingleStreamSettings(const VideoCodec* codec, VideoCodecType type);

// The stream's target in kbit/s from the allocation (at least 30 kbit/s), and its frame rate (1..120).
struct StreamRates {
    unsigned kbps = 0;
    double fps = 30;
};
StreamRates RatesOf(const VideoEncoder::RateControlParameters& p);

// The frame's pixels as I420 (converted when needed); null when the buffer cannot give them.
scoped_refptr<I420BufferInterface> I420Of(const VideoFrame& frame);

// True when `frame_types` asks stream 0 for a key frame.
bool WantsKeyFrame(const std::vector<VideoFrameType>* frame_types);

// An encoded image of `frame`'s stamps and rotation over a copy of the bytes.
EncodedImage MakeEncodedImage(const VideoFrame& frame, const uint8_t* data, size_t size, unsigned width, unsigned height,
                              bool key, int qp);

// The machine's cores, at least 1: what a send path tells its encoder it may use.
int AvailableCores();

// The threads a real-time encoder of one `width` x `height` stream at `fps` frames a second gets: one up to
// 640x480, two up to 1280x720, four above, and never more than `cores`. Each thread beyond the first saves a
// frame little time on so small a picture but costs CPU in its hand-overs (libvpx's threads wait for each other
// spinning, which under load costs far more than the work itself). Above 30 frames a second a stream has as
// much to do as a larger one at 30: its rate counts as that many more pixels.
int RealtimeEncoderThreads(int width, int height, double fps, int cores);

// The realtime settings libvpx and libaom share (their configuration records have the same members): size,
// 90 kHz time base, threads, no lag, CBR at the start rate, the codec's QP cap.
template <class Cfg>
void ApplyRealtimeConfig(Cfg& cfg, const VideoCodec& codec, const VideoEncoder::Settings& settings, unsigned min_qp) {
    cfg.g_w = codec.width;
    cfg.g_h = codec.height;
    cfg.g_timebase = {1, 90000};
    cfg.g_threads = static_cast<unsigned>(RealtimeEncoderThreads(codec.width, codec.height, codec.maxFramerate, settings.number_of_cores));
    cfg.g_lag_in_frames = 0;
    const unsigned start = codec.startBitrate ? codec.startBitrate : codec.maxBitrate ? codec.maxBitrate : 2000u;
    cfg.rc_target_bitrate = start < 30 ? 30 : start;
    cfg.rc_min_quantizer = min_qp;
    cfg.rc_max_quantizer = codec.qpMax && codec.qpMax < 63 ? codec.qpMax : 56u;
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.rc_buf_sz = 1000;
}

// Points a libvpx or libaom image at the planes of `b` (already wrapped with the right format and size).
template <class Img>
void PointAtPlanes(Img& img, const I420BufferInterface& b) {
    img.planes[0] = const_cast<uint8_t*>(b.DataY());
    img.planes[1] = const_cast<uint8_t*>(b.DataU());
    img.planes[2] = const_cast<uint8_t*>(b.DataV());
    img.stride[0] = b.StrideY();
    img.stride[1] = b.StrideU();
    img.stride[2] = b.StrideV();
}

}  // namespace webrtc::codecs
