// 1080p encoding through the FFmpeg encoder base (H.264 over "libx264" at preset ultrafast, VP8 over "libvpx" and
// AV1 over "libaom-av1" in realtime mode) and decoding through the FFmpeg decoder base (H.264 over "h264", AV1 over
// "libdav1d"), each beside the bare libavcodec loops on the same frames with the same options, in the same run.
//   ours:  VideoEncoder::Encode / VideoDecoder::Decode (the frame wrapped without a copy, the key-frame and rate
//          state, the packets gathered into an encoded image with its QP and handed to a callback; the decoded
//          picture handed on as I420 over its own planes);
//   ref:   avcodec_send_frame + avcodec_receive_packet with the packets copied out, the frame wrapped the same
//          way (send_packet + receive_frame for decoding, each picture moved into a frame of its own) — "of_ref" = ours fps / ref fps, target >= 0.9;
//   floor: the bare loops on a frame wrapped once, nothing copied ("floor_fps").
// Each figure is frames per second over a sequence of 30 frames (a key frame, then deltas) on a fresh coder,
// 4 Mbit/s at 30 fps.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bench_main.h"
#include "coder_bench.h"
#include "webrtc/codecs/coder_common.h"
#include "velmora_client_lib/velm_video/codec/ffmpeg_coders.h"
#include "webrtc/mock/frame_tools.h"

using namespace webrtc;
using namespace com::velmora::video::codec;

namespace {

using namespace coder_bench;

struct Coder {
    const char* name;
    VideoCodecType type;
    std::vector<std::pair<const char*, const char*>> options;
};

const Coder kCoders[] = {
    {"libx264", kVideoCodecH264, {{"preset", "ultrafast"}, {"tune", "zerolatency"}}},
    // An option document holds a named constant by its value: deadline 1 is "realtime".
    {"libvpx", kVideoCodecVP8, {{"deadline", "1"}, {"cpu-used", "8"}, {"lag-in-frames", "0"}}},
    // usage 1 is "realtime".
    {"libaom-av1", kVideoCodecAV1, {{"usage", "1"}, {"cpu-used", "8"}, {"lag-in-frames", "0"}}},
};

std::shared_ptr<CoderInfo> Described(const Coder& coder) {
    nlohmann::json options = nlohmann::json::object();
    for (const auto& [key, value] : coder.options) {
        char* end = nullptr;
        const long number = std::strtol(value, &end, 10);
        options[key] = {{"value", *end == '\0' ? nlohmann::json(number) : nlohmann::json(value)}};
    }
    return std::make_shared<CoderInfo>(coder.name, coder.name, true, nullptr, AV_PIX_FMT_YUV420P,
                                       std::vector<int>{AV_PIX_FMT_YUV420P}, nlohmann::json::object(), options,
                                       nlohmann::json::object(), std::vector<std::string>{});
}

std::unique_ptr<VideoEncoder> OurEncoder(const Coder& coder) {
    if (coder.type == kVideoCodecH264) return std::make_unique<FFmpegEncoderH264>(Described(coder), CreateEnvironment(), H264EncoderSettings{});
    if (coder.type == kVideoCodecAV1) return std::make_unique<FFmpegEncoderAV1>(Described(coder), CreateEnvironment());
    return std::make_unique<FFmpegEncoderVP8>(Described(coder), CreateEnvironment(), Vp8EncoderSettings{});
}

// The bare context as the base sets it up for one 1080p layer at 4 Mbit/s.
AVCodecContext* BareContext(const Coder& coder) {
    const AVCodec* codec = avcodec_find_encoder_by_name(coder.name);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = c->coded_width = 1920;
    c->height = c->coded_height = 1080;
    c->time_base = {1, 30};
    c->framerate = {30, 1};
    c->pix_fmt = c->sw_pix_fmt = AV_PIX_FMT_YUV420P;
    c->bit_rate = c->rc_max_rate = c->rc_buffer_size = 3600000;
    c->slices = 1;
    c->thread_count = webrtc::codecs::RealtimeEncoderThreads(1920, 1080, 30, kSettings.number_of_cores);
    c->thread_type = FF_THREAD_SLICE;
    for (const auto& [key, value] : coder.options) av_opt_set(c->priv_data, key, value, 0);
    avcodec_open2(c, codec, nullptr);
    return c;
}

// An AVFrame over the picture's planes, nothing copied.
AVFrame* Wrapped(const I420BufferInterface& p) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = p.width();
    f->height = p.height();
    const uint8_t* planes[3] = {p.DataY(), p.DataU(), p.DataV()};
    const int strides[3] = {p.StrideY(), p.StrideU(), p.StrideV()};
    for (int i = 0; i < 3; ++i) {
        f->data[i] = const_cast<uint8_t*>(planes[i]);
        f->linesize[i] = strides[i];
        f->buf[i] = av_buffer_create(f->data[i], static_cast<size_t>(strides[i]) * p.height(), [](void*, uint8_t*) {},
                                     nullptr, AV_BUFFER_FLAG_READONLY);
    }
    return f;
}

void BareEncode(AVCodecContext* c, AVFrame* frame, int i, bool copy, std::vector<uint8_t>& out) {
    frame->pts = i + 1;
    frame->pict_type = i == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    avcodec_send_frame(c, frame);
    AVPacket* packet = av_packet_alloc();
    while (avcodec_receive_packet(c, packet) == 0) {
        if (copy) out.assign(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}

void BM_FFmpegEncode(benchmark::State& state) {
    const Coder& coder = kCoders[state.range(0)];
    state.SetLabel(coder.name);
    const VideoCodec codec = Settings1080(coder.type);
    Pictures();  // made before anything is timed
    for (auto _ : state) {
        const double ours = EncoderFps([&] { return OurEncoder(coder); }, codec, nullptr);
        AVCodecContext* c = nullptr;
        AVFrame* once = nullptr;
        std::vector<uint8_t> out;
        const double ref = Fps([&] { c = BareContext(coder); },
                               [&](int i) {
                                   AVFrame* f = Wrapped(*Pictures()[i]);
                                   BareEncode(c, f, i, true, out);
                                   av_frame_free(&f);
                               },
                               [&] { avcodec_free_context(&c); });
        const double floor = Fps(
            [&] {
                c = BareContext(coder);
                once = Wrapped(*Pictures()[0]);
            },
            [&](int i) { BareEncode(c, once, i, false, out); },
            [&] {
                av_frame_free(&once);
                avcodec_free_context(&c);
            });
        Report(state, ours, ref, floor);
    }
}

struct Decoder {
    const char* name;
    const Coder& source;  // the encoder whose sequence it decodes
    std::function<std::unique_ptr<VideoDecoder>(std::shared_ptr<CoderInfo>)> make;
};

const Decoder kDecoders[] = {
    {"h264", kCoders[0], [](std::shared_ptr<CoderInfo> c) { return std::make_unique<FFmpegDecoderH264>(std::move(c)); }},
    {"libdav1d", kCoders[2], [](std::shared_ptr<CoderInfo> c) { return std::make_unique<FFmpegDecoderAV1>(std::move(c)); }},
};

std::shared_ptr<CoderInfo> DecoderInfo(const char* name) {
    return std::make_shared<CoderInfo>(name, name, true, nullptr, AV_PIX_FMT_YUV420P, std::vector<int>{AV_PIX_FMT_YUV420P},
                                       nlohmann::json::object(), nlohmann::json::object(), nlohmann::json::object(),
                                       std::vector<std::string>{});
}

void BM_FFmpegDecode(benchmark::State& state) {
    const Decoder& decoder = kDecoders[state.range(0)];
    state.SetLabel(decoder.name);
    // The sequence, from our encoder over the source coder.
    const std::vector<EncodedImage> images =
        EncodedSequence(*OurEncoder(decoder.source), Settings1080(decoder.source.type));
    const int count = static_cast<int>(images.size());
    for (auto _ : state) {
        std::unique_ptr<VideoDecoder> dec;
        Sink sink;
        const double ours = Fps(
            [&] {
                dec = decoder.make(DecoderInfo(decoder.name));
                dec->Configure({});
                dec->RegisterDecodeCompleteCallback(&sink);
            },
            [&](int i) { if (i < count) dec->Decode(images[i], false, 0); },
            [&] { dec.reset(); });
        auto bare = [&](bool copy) {
            AVCodecContext* c = nullptr;
            AVPacket* packet = nullptr;
            AVFrame* frame = nullptr;
            return Fps(
                [&] {
                    // Threads as the base sets them for the default decoder settings.
                    const AVCodec* codec = avcodec_find_decoder_by_name(decoder.name);
                    c = avcodec_alloc_context3(codec);
                    c->thread_count = VideoDecoder::Settings().number_of_cores();
                    c->thread_type = FF_THREAD_SLICE;
                    avcodec_open2(c, codec, nullptr);
                    packet = av_packet_alloc();
                    frame = av_frame_alloc();
                },
                [&](int i) {
                    if (i >= count) return;
                    packet->data = const_cast<uint8_t*>(images[i].data());
                    packet->size = static_cast<int>(images[i].size());
                    avcodec_send_packet(c, packet);
                    while (avcodec_receive_frame(c, frame) == 0) {
                        if (copy) {
                            // Handed on over its own planes, as the base does: the frame moves out, a fresh one
                            // takes its place.
                            AVFrame* kept = av_frame_alloc();
                            av_frame_move_ref(kept, frame);
                            benchmark::DoNotOptimize(kept->data[0]);
                            av_frame_free(&kept);
                        }
                        av_frame_unref(frame);
                    }
                },
                [&] {
                    av_frame_free(&frame);
                    av_packet_free(&packet);
                    avcodec_free_context(&c);
                });
        };
        Report(state, ours, bare(true), bare(false));
    }
}

}  // namespace

BENCHMARK(BM_FFmpegEncode)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegDecode)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
VELMORA_BENCHMARK_MAIN();
