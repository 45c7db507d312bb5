// 1080p encoding and decoding through the built-in video coders (VP8 and VP9 over libvpx, AV1 over libaom and
// dav1d), each beside the bare library calls on the same frames with the same settings, in the same run.
//   ours:  VideoEncoder::Encode / VideoDecoder::Decode (frame checks, image wrapping, the encoded image or
//          decoded frame made and handed to a callback);
//   ref:   the bare calls doing the same work (vpx_img_wrap + vpx_codec_encode + the packets copied out;
//          aom_codec_encode likewise; vpx_codec_decode + vpx_codec_get_frame + the picture copied out;
//          dav1d_send_data + dav1d_get_picture + the copy) — "of_ref" = ours fps / ref fps, target >= 0.9;
//   floor: the bare calls alone, without our frame wrapping or copies ("floor_fps").
// Each figure is frames per second over a sequence of 30 frames (a key frame, then deltas) on a fresh coder.
// BM_Vp8CpuPerFrame: VP8's CPU a frame at 480p, 720p and 1080p with the threads chosen by the picture.
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <benchmark/benchmark.h>
#include <dav1d/dav1d.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "bench_main.h"
#include "webrtc/codecs/builtin_coders.h"
#include "webrtc/codecs/coder_common.h"
#include "webrtc/codecs/realtime_config.h"
#include "coder_bench.h"
#include "webrtc/mock/frame_tools.h"

using namespace webrtc;

namespace {

using namespace coder_bench;

// Makes a new encoder at each call, so no coder state passes from one run to the next. Whatever is
// neither VP8 nor VP9 falls through to AV1, so a codec type added to the benchmark's arguments
// needs its own branch here.
std::unique_ptr<VideoEncoder> OurEncoder(VideoCodecType t) {
    if (t == kVideoCodecVP8) return CreateVp8Encoder(CreateEnvironment());
    if (t == kVideoCodecVP9) return CreateVp9Encoder(CreateEnvironment());
    return CreateLibaomAv1Encoder(CreateEnvironment());
}

// Falls through to dav1d in the same way as OurEncoder falls through to libaom; the two must cover
// the same types, since BM_Decode feeds one with the output of the other.
std::unique_ptr<VideoDecoder> OurDecoder(VideoCodecType t) {
    if (t == kVideoCodecVP8) return CreateVp8Decoder(CreateEnvironment());
    if (t == kVideoCodecVP9) return VP9Decoder::Create();
    return CreateDav1dDecoder();
}

// The encoded sequence, from our encoder (the decoders' input).
std::vector<EncodedImage> Encoded(VideoCodecType t) {
    // The temporary encoder lives until the end of this full expression, long enough for the whole
    // sequence to be encoded.
    return EncodedSequence(*OurEncoder(t), Settings1080(t));
}

// Copies an 8-bit I420 picture, planes in Y, U, V order, into a new buffer, as the ref runs of
// BM_Decode need. It goes row by row because the source and target strides may differ, and takes
// only the visible width of each row. Chroma sizes round up: 1920x1080 gives 960x540, and an odd
// 5x3 picture would give 3x2.
void CopyPicture(const uint8_t* const planes[3], const int strides[3], int w, int h) {
    auto out = I420Buffer::Create(w, h);
    for (int y = 0; y < h; ++y) std::memcpy(out->MutableDataY() + y * out->StrideY(), planes[0] + y * strides[0], w);
    for (int y = 0; y < (h + 1) / 2; ++y) {
        std::memcpy(out->MutableDataU() + y * out->StrideU(), planes[1] + y * strides[1], (w + 1) / 2);
        std::memcpy(out->MutableDataV() + y * out->StrideV(), planes[2] + y * strides[2], (w + 1) / 2);
    }
    // Without this the compiler could treat the copied pixels as unused and drop work that the ref
    // figure has to include.
    benchmark::DoNotOptimize(out->DataY());
}

// Measures our encoder, then the bare library with and without the packet copy, all on the shared
// Pictures() and one VideoCodec, so that the differences come from the wrapping and copying around
// the library.
void BM_Encode(benchmark::State& state) {
    const auto type = static_cast<VideoCodecType>(state.range(0));
    const VideoCodec codec = Settings1080(type);
    Pictures();  // made before anything is timed
    for (auto _ : state) {
        const std::vector<VideoFrameType> types{VideoFrameType::kVideoFrameDelta};
        const double ours = EncoderFps([&] { return OurEncoder(type); }, codec, &types);
        // The bare libraries with the same configuration and controls.
        auto bare = [&](bool copy) {
            // Both contexts sit outside the three callbacks because setup opens one, every frame
            // uses it and teardown closes it. Only the one matching the type is ever opened.
            vpx_codec_ctx_t vpx{};
            aom_codec_ctx_t aom{};
            std::vector<uint8_t> out;
            return Fps(
                [&] {
                    if (type == kVideoCodecAV1) {
                        aom_codec_enc_cfg_t cfg;
                        // cfg starts uninitialised, so it has to be filled before
                        // aom_codec_enc_init reads it. The controls come last because they act on
                        // an opened context, and they take the thread count that the configuration
                        // settled on.
                        codecs::AomRealtimeConfig(codec, kSettings, &cfg);
                        aom_codec_enc_init(&aom, aom_codec_av1_cx(), &cfg, 0);
                        codecs::AomRealtimeControls(&aom, cfg.g_threads);
                    } else {
                        vpx_codec_enc_cfg_t cfg;
                        codecs::VpxRealtimeConfig(type, codec, kSettings, &cfg);
                        // VP8 and VP9 share the libvpx calls and structures; the interface passed
                        // here is what selects the codec.
                        vpx_codec_enc_init(&vpx, type == kVideoCodecVP8 ? vpx_codec_vp8_cx() : vpx_codec_vp9_cx(), &cfg, 0);
                        codecs::VpxRealtimeControls(type, &vpx);
                    }
                },
                [&](int i) {
                    const auto& p = *Pictures()[i];
                    if (type == kVideoCodecAV1) {
                        aom_image_t img;
                        // Wrapping copies no pixels: the image only refers to the buffer, which
                        // must stay alive through the encode call. The wrap works out plane
                        // positions from the single Y pointer, so PointAtPlanes follows with the
                        // buffer itself. The const_cast is there because the C API takes a
                        // non-const pointer.
                        aom_img_wrap(&img, AOM_IMG_FMT_I420, 1920, 1080, 1, const_cast<uint8_t*>(p.DataY()));
                        codecs::PointAtPlanes(img, p);
                        // Each frame starts where the one before it ends: frame 2 has timestamp
                        // 6000 and duration 3000, and frame 3 starts at 9000. Timestamps must keep
                        // rising within a sequence. Only frame 0 is forced to be a key frame.
                        aom_codec_encode(&aom, &img, i * 3000, 3000, i == 0 ? AOM_EFLAG_FORCE_KF : 0);
                        aom_codec_iter_t it = nullptr;
                        // A null iterator starts at the first packet and the loop ends when the
                        // library returns null. The floor run drains the packets too and skips
                        // just the copy.
                        while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&aom, &it))
                            if (copy && pkt->kind == AOM_CODEC_CX_FRAME_PKT) {
                                const auto* b = static_cast<const uint8_t*>(pkt->data.frame.buf);
                                // The packet's memory belongs to the encoder and is good only
                                // until the next call on it, hence a copy for whoever keeps the
                                // data. assign reuses the vector's capacity, so allocations become
                                // rare once a large frame has passed through.
                                out.assign(b, b + pkt->data.frame.sz);
                            }
                    } else {
                        vpx_image_t img;
                        vpx_img_wrap(&img, VPX_IMG_FMT_I420, 1920, 1080, 1, const_cast<uint8_t*>(p.DataY()));
                        codecs::PointAtPlanes(img, p);
                        vpx_codec_encode(&vpx, &img, i * 3000, 3000, i == 0 ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
                        vpx_codec_iter_t it = nullptr;
                        while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&vpx, &it))
                            if (copy && pkt->kind == VPX_CODEC_CX_FRAME_PKT) {
                                const auto* b = static_cast<const uint8_t*>(pkt->data.frame.buf);
                                out.assign(b, b + pkt->data.frame.sz);
                            }
                    }
                },
                [&] {
                    if (type == kVideoCodecAV1)
                        aom_codec_destroy(&aom);
                    else
                        vpx_codec_destroy(&vpx);
                });
        };
        // The language leaves open which of the two bare runs is evaluated first. Each has its own
        // contexts and output vector, so neither depends on the other.
        Report(state, ours, bare(true), bare(false));
    }
}

void BM_Decode(benchmark::State& state) {
    const auto type = static_cast<VideoCodecType>(state.range(0));
    // Encoded once, ahead of the loop, so that encoding stays out of the decode figures and all
    // three runs decode the very same bytes.
    const auto images = Encoded(type);
    for (auto _ : state) {
        std::unique_ptr<VideoDecoder> dec;
        // sink is declared after dec and would be destroyed before it, so teardown resets dec
        // while the callback object still exists.
        Sink sink;
        const double ours = Fps(
            [&] {
                dec = OurDecoder(type);
                VideoDecoder::Settings s;
                s.set_number_of_cores(4);
                dec->Configure(s);
                dec->RegisterDecodeCompleteCallback(&sink);
            },
            [&](int i) { dec->Decode(images[static_cast<size_t>(i)], false, 0); }, [&] { dec.reset(); });
        auto bare = [&](bool copy) {
            vpx_codec_ctx_t vpx{};
            Dav1dContext* d = nullptr;
            return Fps(
                [&] {
                    if (type == kVideoCodecAV1) {
                        Dav1dSettings s;
                        // The defaults overwrite the whole structure, so they must come before the
                        // two fields set below.
                        dav1d_default_settings(&s);
                        s.n_threads = 4;
                        // Limits dav1d to one frame in flight, so a picture can be fetched right
                        // after its data is sent. With a longer delay the single fetch per frame
                        // could come back empty and leave pictures inside the decoder.
                        s.max_frame_delay = 1;
                        dav1d_open(&d, &s);
                    } else {
                        // The zeroed width and height leave libvpx to read the picture size from
                        // the stream.
                        vpx_codec_dec_cfg_t cfg{};
                        cfg.threads = 4;
                        vpx_codec_dec_init(&vpx, type == kVideoCodecVP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx(), &cfg, 0);
                    }
                },
                [&](int i) {
                    const auto& im = images[static_cast<size_t>(i)];
                    if (type == kVideoCodecAV1) {
                        Dav1dData data{};
                        // dav1d takes reference-counted input, so the bytes are first copied into
                        // a buffer it allocates. This copy is part of both the ref and the floor.
                        std::memcpy(dav1d_data_create(&data, im.size()), im.data(), im.size());
                        dav1d_send_data(d, &data);
                        Dav1dPicture pic{};
                        // Zero means a picture was returned and a reference to it is now held
                        // here. Any other result, such as no picture being ready yet, leaves
                        // nothing to copy or release.
                        if (dav1d_get_picture(d, &pic) == 0) {
                            if (copy) {
                                const uint8_t* planes[3] = {static_cast<const uint8_t*>(pic.data[0]), static_cast<const uint8_t*>(pic.data[1]),
                                                            static_cast<const uint8_t*>(pic.data[2])};
                                // dav1d gives two strides, one for luma and one shared by both
                                // chroma planes, so the second is used twice.
                                const int strides[3] = {static_cast<int>(pic.stride[0]), static_cast<int>(pic.stride[1]), static_cast<int>(pic.stride[1])};
                                CopyPicture(planes, strides, pic.p.w, pic.p.h);
                            }
                            // Gives the reference back, with or without a copy, so that dav1d can
                            // reuse the picture's memory.
                            dav1d_picture_unref(&pic);
                        }
                        // dav1d_send_data reduces sz by what it consumed and owns that part.
                        // Anything left over still belongs to this code and is released here.
                        if (data.sz) dav1d_data_unref(&data);
                    } else {
                        vpx_codec_decode(&vpx, im.data(), static_cast<unsigned>(im.size()), nullptr, 0);
                        vpx_codec_iter_t it = nullptr;
                        // The frame is fetched in the floor run as well; only the copy depends on
                        // the flag. The image belongs to the decoder and holds only until the next
                        // decode call. d_w and d_h are the visible size, which can be smaller than
                        // the allocated one.
                        if (vpx_image_t* img = vpx_codec_get_frame(&vpx, &it); img && copy) {
                            const uint8_t* planes[3] = {img->planes[0], img->planes[1], img->planes[2]};
                            const int strides[3] = {img->stride[0], img->stride[1], img->stride[2]};
                            CopyPicture(planes, strides, static_cast<int>(img->d_w), static_cast<int>(img->d_h));
                        }
                    }
                },
                [&] {
                    if (type == kVideoCodecAV1)
                        dav1d_close(&d);
                    else
                        vpx_codec_destroy(&vpx);
                });
        };
        Report(state, ours, bare(true), bare(false));
    }
}

// Adds up the CPU time of every thread in the process, so four threads each busy for 10 ms count
// as 40 ms even if only 10 ms pass on the wall clock.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// VP8's CPU a frame at each picture size (milliseconds of the process's CPU over a 30-frame sequence, the
// least of three, and the frames a second of that run):
//   ours:  our encoder told of every core of the machine (as the send path does), so its threads follow the
//          picture;
//   ref:   bare libvpx with the same configuration and threads;
//   floor: bare libvpx on one thread, the least CPU a frame can cost;
//   per_core_cpu_ms: bare libvpx with a thread per core up to 8, what a count by the machine alone costs.
void BM_Vp8CpuPerFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    VideoCodec codec = Settings1080(kVideoCodecVP8);
    codec.width = static_cast<uint16_t>(w);
    codec.height = static_cast<uint16_t>(h);
    // Scales the bitrate by picture area so that bits per pixel stay level across sizes: 1920x1080
    // gets 4000, 1280x720 gets 1777 and 640x480 gets 592, fractions cut off.
    codec.startBitrate = codec.maxBitrate = static_cast<unsigned>(4000.0 * w * h / (1920.0 * 1080));
    std::vector<scoped_refptr<I420Buffer>> pictures;
    // Built before any measuring and shared by all the runs below, so drawing the pattern costs
    // none of them CPU.
    for (int i = 0; i < Frames(); ++i) pictures.push_back(test::MakePatternFrame(w, h, i));
    const int cores = codecs::AvailableCores();
    const VideoEncoder::Settings settings(VideoEncoder::Capabilities(false), cores, 1200);
    struct Run {
        // The huge starting value makes the first round replace it.
        double cpu_ms = 1e9, fps = 0;
    };
    // Runs three rounds, each on a coder that setup opens and teardown closes outside the measured
    // span, and keeps the round with the least CPU. The fps returned is that same round's, which
    // need not be the highest of the three.
    auto measure = [&](const std::function<void()>& setup, const std::function<void(int)>& one, const std::function<void()>& teardown) {
        Run best;
        for (int r = 0; r < 3; ++r) {
            setup();
            const double cpu = CpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < Frames(); ++i) one(i);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Read before teardown, so closing the coder is not counted. As an example, 0.15 s of
            // CPU over 30 frames gives 5 ms a frame.
            const double cpu_ms = (CpuSeconds() - cpu) * 1000 / Frames();
            teardown();
            if (cpu_ms < best.cpu_ms) best = {cpu_ms, Frames() / wall};
        }
        return best;
    };
    auto bare = [&](int threads) {
        vpx_codec_ctx_t vpx{};
        return measure(
            [&] {
                vpx_codec_enc_cfg_t cfg;
                codecs::VpxRealtimeConfig(kVideoCodecVP8, codec, settings, &cfg);
                // Has to stand between the configuration, which fills cfg, and the init call,
                // which reads it. The thread count is the one setting that differs between the
                // bare runs.
                cfg.g_threads = static_cast<unsigned>(threads);
                vpx_codec_enc_init(&vpx, vpx_codec_vp8_cx(), &cfg, 0);
                codecs::VpxRealtimeControls(kVideoCodecVP8, &vpx);
            },
            [&](int i) {
                const auto& p = *pictures[static_cast<size_t>(i)];
                vpx_image_t img;
                vpx_img_wrap(&img, VPX_IMG_FMT_I420, static_cast<unsigned>(w), static_cast<unsigned>(h), 1, const_cast<uint8_t*>(p.DataY()));
                codecs::PointAtPlanes(img, p);
                vpx_codec_encode(&vpx, &img, i * 3000, 3000, i == 0 ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
                // Packets are drained but not copied in any bare run here, unlike the ref of
                // BM_Encode.
                vpx_codec_iter_t it = nullptr;
                while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&vpx, &it)) benchmark::DoNotOptimize(pkt);
            },
            [&] { vpx_codec_destroy(&vpx); });
    };
    for (auto _ : state) {
        std::unique_ptr<VideoEncoder> enc;
        Sink sink;
        const Run ours = measure(
            [&] {
                enc = CreateVp8Encoder(CreateEnvironment());
                enc->InitEncode(&codec, settings);
                enc->RegisterEncodeCompleteCallback(&sink);
            },
            [&](int i) {
                // No frame types are requested; a new encoder has no earlier picture to predict
                // from, so it starts with a key frame by itself. Timestamps advance by 3000 a
                // frame, as in the bare runs.
                enc->Encode(VideoFrame::Builder().set_video_frame_buffer(pictures[static_cast<size_t>(i)]).set_rtp_timestamp(i * 3000).build(),
                            nullptr);
            },
            [&] {
                // The encoder goes first, so nothing can still deliver into the sink while it is
                // emptied. Clearing keeps one round's images from piling up in the next.
                enc.reset();
                sink.encoded.clear();
            });
        const int threads = codecs::RealtimeEncoderThreads(w, h, codec.maxFramerate, cores);
        // The runs follow one another and each closes its coder before returning. That matters
        // because the CPU clock covers the whole process and would mix overlapping runs. The last
        // count is capped: 4 cores give 4 threads, 16 give 8.
        const Run ref = bare(threads), floor = bare(1), per_core = bare(std::min(cores, 8));
        state.counters["threads"] = threads;
        state.counters["cpu_ms"] = ours.cpu_ms;
        state.counters["ref_cpu_ms"] = ref.cpu_ms;
        state.counters["floor_cpu_ms"] = floor.cpu_ms;
        state.counters["per_core_cpu_ms"] = per_core.cpu_ms;
        // Lower is better here, unlike a ratio of fps: 6 ms against a ref of 5 ms gives 1.2, a
        // fifth more CPU.
        state.counters["cpu_of_ref"] = ours.cpu_ms / ref.cpu_ms;
        state.counters["fps"] = ours.fps;
        state.counters["floor_fps"] = floor.fps;
    }
}

}  // namespace

// One iteration is enough because each already runs whole sequences. The time the framework prints
// spans all of them, setup included, so the results to read are the counters.
BENCHMARK(BM_Encode)->Arg(kVideoCodecVP8)->Arg(kVideoCodecVP9)->Arg(kVideoCodecAV1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(kVideoCodecVP8)->Arg(kVideoCodecVP9)->Arg(kVideoCodecAV1)->Iterations(1)->Unit(benchmark::kMillisecond);
// Each pair is width and height, read back through range(0) and range(1).
BENCHMARK(BM_Vp8CpuPerFrame)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kMillisecond);
VELMORA_BENCHMARK_MAIN();
