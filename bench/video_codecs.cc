// 1080p encoding and decoding through the built-in video coders (VP8 and VP9 over libvpx, AV1 over libaom and
// dav1d), each beside the bare library calls on the same frames with the same settings, in the same run.
//   ours:  VideoEncoder::Encode / VideoDecoder::Decode (frame checks, image wrapping, the encoded image or
//          decoded frame made and handed to a callback);
//   ref:   the bare calls doing the same work (vpx_img_wrap + vpx_codec_encode + the packets copied out;
//          aom_codec_encode likewise; vpx_codec_decode + vpx_codec_get_frame + the picture copied out;
//          dav1d_send_data + dav1d_get_picture + the copy) — "of_ref" = ours fps / ref fps, target >= 0.9;
//   floor: the bare calls alone, without our frame wrapping or copies ("floor_fps").
// Each figure is frames per second over a sequence of 30 frames (a key frame, then deltas) on a fresh coder.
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
#include <functional>
#include <vector>

#include "webrtc/codecs/builtin_coders.h"
#include "webrtc/codecs/coder_common.h"
#include "webrtc/codecs/realtime_config.h"
#include "coder_bench.h"
#include "webrtc/mock/frame_tools.h"

using namespace webrtc;

namespace {

using namespace coder_bench;

std::unique_ptr<VideoEncoder> OurEncoder(VideoCodecType t) {
    if (t == kVideoCodecVP8) return CreateVp8Encoder(CreateEnvironment());
    if (t == kVideoCodecVP9) return CreateVp9Encoder(CreateEnvironment());
    return CreateLibaomAv1Encoder(CreateEnvironment());
}

std::unique_ptr<VideoDecoder> OurDecoder(VideoCodecType t) {
    if (t == kVideoCodecVP8) return CreateVp8Decoder(CreateEnvironment());
    if (t == kVideoCodecVP9) return VP9Decoder::Create();
    return CreateDav1dDecoder();
}

// The encoded sequence, from our encoder (the decoders' input).
std::vector<EncodedImage> Encoded(VideoCodecType t) {
    return EncodedSequence(*OurEncoder(t), Settings1080(t));
}

void CopyPicture(const uint8_t* const planes[3], const int strides[3], int w, int h) {
    auto out = I420Buffer::Create(w, h);
    for (int y = 0; y < h; ++y) std::memcpy(out->MutableDataY() + y * out->StrideY(), planes[0] + y * strides[0], w);
    for (int y = 0; y < (h + 1) / 2; ++y) {
        std::memcpy(out->MutableDataU() + y * out->StrideU(), planes[1] + y * strides[1], (w + 1) / 2);
        std::memcpy(out->MutableDataV() + y * out->StrideV(), planes[2] + y * strides[2], (w + 1) / 2);
    }
    benchmark::DoNotOptimize(out->DataY());
}

void BM_Encode(benchmark::State& state) {
    const auto type = static_cast<VideoCodecType>(state.range(0));
    const VideoCodec codec = Settings1080(type);
    Pictures();  // made before anything is timed
    for (auto _ : state) {
        const std::vector<VideoFrameType> types{VideoFrameType::kVideoFrameDelta};
        const double ours = EncoderFps([&] { return OurEncoder(type); }, codec, &types);
        // The bare libraries with the same configuration and controls.
        auto bare = [&](bool copy) {
            vpx_codec_ctx_t vpx{};
            aom_codec_ctx_t aom{};
            std::vector<uint8_t> out;
            return Fps(
                [&] {
                    if (type == kVideoCodecAV1) {
                        aom_codec_enc_cfg_t cfg;
                        codecs::AomRealtimeConfig(codec, kSettings, &cfg);
                        aom_codec_enc_init(&aom, aom_codec_av1_cx(), &cfg, 0);
                        codecs::AomRealtimeControls(&aom, cfg.g_threads);
                    } else {
                        vpx_codec_enc_cfg_t cfg;
                        codecs::VpxRealtimeConfig(type, codec, kSettings, &cfg);
                        vpx_codec_enc_init(&vpx, type == kVideoCodecVP8 ? vpx_codec_vp8_cx() : vpx_codec_vp9_cx(), &cfg, 0);
                        codecs::VpxRealtimeControls(type, &vpx);
                    }
                },
                [&](int i) {
                    const auto& p = *Pictures()[i];
                    if (type == kVideoCodecAV1) {
                        aom_image_t img;
                        aom_img_wrap(&img, AOM_IMG_FMT_I420, 1920, 1080, 1, const_cast<uint8_t*>(p.DataY()));
                        codecs::PointAtPlanes(img, p);
                        aom_codec_encode(&aom, &img, i * 3000, 3000, i == 0 ? AOM_EFLAG_FORCE_KF : 0);
                        aom_codec_iter_t it = nullptr;
                        while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&aom, &it))
                            if (copy && pkt->kind == AOM_CODEC_CX_FRAME_PKT) {
                                const auto* b = static_cast<const uint8_t*>(pkt->data.frame.buf);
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
        Report(state, ours, bare(true), bare(false));
    }
}

void BM_Decode(benchmark::State& state) {
    const auto type = static_cast<VideoCodecType>(state.range(0));
    const auto images = Encoded(type);
    for (auto _ : state) {
        std::unique_ptr<VideoDecoder> dec;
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
                        dav1d_default_settings(&s);
                        s.n_threads = 4;
                        s.max_frame_delay = 1;
                        dav1d_open(&d, &s);
                    } else {
                        vpx_codec_dec_cfg_t cfg{};
                        cfg.threads = 4;
                        vpx_codec_dec_init(&vpx, type == kVideoCodecVP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx(), &cfg, 0);
                    }
                },
                [&](int i) {
                    const auto& im = images[static_cast<size_t>(i)];
                    if (type == kVideoCodecAV1) {
                        Dav1dData data{};
                        std::memcpy(dav1d_data_create(&data, im.size()), im.data(), im.size());
                        dav1d_send_data(d, &data);
                        Dav1dPicture pic{};
                        if (dav1d_get_picture(d, &pic) == 0) {
                            if (copy) {
                                const uint8_t* planes[3] = {static_cast<const uint8_t*>(pic.data[0]), static_cast<const uint8_t*>(pic.data[1]),
                                                            static_cast<const uint8_t*>(pic.data[2])};
                                const int strides[3] = {static_cast<int>(pic.stride[0]), static_cast<int>(pic.stride[1]), static_cast<int>(pic.stride[1])};
                                CopyPicture(planes, strides, pic.p.w, pic.p.h);
                            }
                            dav1d_picture_unref(&pic);
                        }
                        if (data.sz) dav1d_data_unref(&data);
                    } else {
                        vpx_codec_decode(&vpx, im.data(), static_cast<unsigned>(im.size()), nullptr, 0);
                        vpx_codec_iter_t it = nullptr;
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

}  // namespace

BENCHMARK(BM_Encode)->Arg(kVideoCodecVP8)->Arg(kVideoCodecVP9)->Arg(kVideoCodecAV1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(kVideoCodecVP8)->Arg(kVideoCodecVP9)->Arg(kVideoCodecAV1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
