// What the video coder benchmarks share: the 1080p settings at 4 Mbit/s and 30 fps, a sequence of 30 pattern
// pictures, the frames-per-second measure (best of three runs on a fresh coder) and the figures each row prints.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "webrtc/api/video_codecs/video_decoder.h"
#include "webrtc/api/video_codecs/video_encoder.h"
#include "webrtc/mock/frame_tools.h"

namespace coder_bench {

// 30 frames a sequence; 3 in the ctest smoke run.
inline int Frames() { return std::getenv("VELMORA_BENCH_SMOKE") ? 3 : 30; }
inline const webrtc::VideoEncoder::Settings kSettings(webrtc::VideoEncoder::Capabilities(false), 4, 1200);

inline webrtc::VideoCodec Settings1080(webrtc::VideoCodecType type) {
    webrtc::VideoCodec c;
    c.codecType = type;
    c.width = 1920;
    c.height = 1080;
    c.maxFramerate = 30;
    c.startBitrate = 4000;
    c.maxBitrate = 4000;
    return c;
}

// Made once, before anything is timed.
inline const std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>>& Pictures() {
    static std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> p = [] {
        std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> v;
        for (int i = 0; i < 30; ++i) v.push_back(webrtc::test::MakePatternFrame(1920, 1080, i));
        return v;
    }();
    return p;
}

// Frames per second of `one` over the sequence, the best of three (setup and teardown not timed).
inline double Fps(const std::function<void()>& setup, const std::function<void(int)>& one,
                  const std::function<void()>& teardown) {
    using Clock = std::chrono::steady_clock;
    double best = 0;
    for (int r = 0; r < 3; ++r) {
        setup();
        const auto start = Clock::now();
        for (int i = 0; i < Frames(); ++i) one(i);
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        teardown();
        best = std::max(best, Frames() / s);
    }
    return best;
}

// Keeps the encoded images and counts the decoded frames.
struct Sink : webrtc::EncodedImageCallback, webrtc::DecodedImageCallback {
    Result OnEncodedImage(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*) override {
        encoded.push_back(image);
        return Result(Result::OK);
    }
    int32_t Decoded(webrtc::VideoFrame&) override {
        ++decoded;
        return 0;
    }
    std::vector<webrtc::EncodedImage> encoded;
    int decoded = 0;
};

// Frame i of the sequence, stamped 3000 ticks apart.
inline webrtc::VideoFrame SequenceFrame(int i) {
    return webrtc::VideoFrame::Builder().set_video_frame_buffer(Pictures()[i]).set_rtp_timestamp(i * 3000).build();
}

// Frames per second of a fresh encoder from `make` over the sequence, each frame with `types`.
inline double EncoderFps(const std::function<std::unique_ptr<webrtc::VideoEncoder>()>& make,
                         const webrtc::VideoCodec& codec, const std::vector<webrtc::VideoFrameType>* types) {
    std::unique_ptr<webrtc::VideoEncoder> enc;
    Sink sink;
    return Fps(
        [&] {
            enc = make();
            enc->InitEncode(&codec, kSettings);
            enc->RegisterEncodeCompleteCallback(&sink);
        },
        [&](int i) { enc->Encode(SequenceFrame(i), types); },
        [&] {
            enc.reset();
            sink.encoded.clear();
        });
}

// The sequence as `enc` encodes it.
inline std::vector<webrtc::EncodedImage> EncodedSequence(webrtc::VideoEncoder& enc, const webrtc::VideoCodec& codec) {
    Sink sink;
    enc.InitEncode(&codec, kSettings);
    enc.RegisterEncodeCompleteCallback(&sink);
    for (int i = 0; i < Frames(); ++i) enc.Encode(SequenceFrame(i), nullptr);
    return sink.encoded;
}

inline void Report(benchmark::State& state, double ours, double ref, double floor) {
    state.counters["fps"] = ours;
    state.counters["ref_fps"] = ref;
    state.counters["floor_fps"] = floor;
    state.counters["of_ref"] = ours / ref;
}

}  // namespace coder_bench
