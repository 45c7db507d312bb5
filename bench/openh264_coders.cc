// 1080p H.264 encoding and decoding through the OpenH264 coders (H264EncoderImpl, H264DecoderImpl) over Debian's
// OpenH264 build, loaded as the downloaded library would be, beside the bare library calls on the same frames with
// the same settings (the parameters our encoder runs with, as OpenH264 reports them), in the same run.
//   ours:  VideoEncoder::Encode / VideoDecoder::Decode (frame checks, picture set-up, the NAL units gathered into
//          an encoded image with its QP read, or the decoded picture copied into an I420 frame for the callback);
//   ref:   the bare calls doing the same work (ISVCEncoder::EncodeFrame + the NAL units copied out;
//          ISVCDecoder::DecodeFrameNoDelay + the picture copied out) — "of_ref" = ours fps / ref fps, target >= 0.9;
//   floor: the bare calls alone, on source pictures already wrapped ("floor_fps").
// Each figure is frames per second over a sequence of 30 frames (a key frame, then deltas) on a fresh coder,
// 4 Mbit/s at 30 fps.
#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "bench_main.h"
#include "velmora_client_lib/velm_video/codec/codec_download_helpers.h"
#include "velmora_client_lib/velm_video/codec/h264/h264_decoder_impl.h"
#include "velmora_client_lib/velm_video/codec/h264/h264_encoder_impl.h"
#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"
#include "velmora_client_lib/velm_video/codec/shared_encoder_factory.h"
#include "coder_bench.h"
#include "webrtc/mock/frame_tools.h"

using namespace webrtc;
using com::velmora::video::codec::H264DecoderImpl;
using com::velmora::video::codec::H264EncoderImpl;
using com::velmora::video::codec::OpenH264DynamicLib;
using com::velmora::video::codec::VelmoraSFUEncoderBroadcaster;
using com::velmora::video::codec::VelmoraSFUEncoderReceiver;

namespace {

using namespace coder_bench;

const char kDebianLibrary[] = "/usr/lib/x86_64-linux-gnu/libopenh264.so.7";

bool Loaded() {
    static const bool loaded = [] {
        auto& loader = OpenH264DynamicLib::Instance();
        loader.SetExpectedDigests({com::velmora::video::codec::file_md5_hex(kDebianLibrary),
                                   com::velmora::video::codec::file_sha256_hex(kDebianLibrary)});
        return loader.LoadLocalLib(kDebianLibrary) && loader.GetLoadStatus() == OpenH264DynamicLib::LoadStatus::Loaded;
    }();
    return loaded;
}

template <typename F>
F Symbol(const char* name) {
    return reinterpret_cast<F>(OpenH264DynamicLib::Instance().GetSymbol(name));
}

VideoFrame FrameOf(int i) {
    return VideoFrame::Builder()
        .set_video_frame_buffer(Pictures()[i])
        .set_rtp_timestamp(i * 3000)
        .set_ntp_time_ms(1000 + i * 100 / 3)
        .build();
}

// The parameters our encoder runs a single 1080p stream with, as OpenH264 reports them.
SEncParamExt OurParams(const VideoCodec& codec) {
    H264EncoderImpl ours(CreateEnvironment(), H264EncoderSettings());
    ours.InitEncode(&codec, kSettings);
    return ours.EncoderParams(0);
}

// A bare OpenH264 encoder with those parameters.
ISVCEncoder* BareEncoder(const SEncParamExt& params) {
    ISVCEncoder* e = nullptr;
    Symbol<int (*)(ISVCEncoder**)>("WelsCreateSVCEncoder")(&e);
    SEncParamExt p = params;
    e->InitializeExt(&p);
    int format = videoFormatI420;
    e->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return e;
}

void DestroyEncoder(ISVCEncoder*& e) {
    if (!e) return;
    e->Uninitialize();
    Symbol<void (*)(ISVCEncoder*)>("WelsDestroySVCEncoder")(e);
    e = nullptr;
}

// One bare encode of picture `i`; with `copy` the NAL units are copied out as our encoder does.
void BareEncode(ISVCEncoder* e, int i, bool copy) {
    const auto& b = *Pictures()[i];
    SSourcePicture pic;
    std::memset(&pic, 0, sizeof(pic));
    pic.iPicWidth = b.width();
    pic.iPicHeight = b.height();
    pic.iColorFormat = videoFormatI420;
    pic.uiTimeStamp = 1000 + i * 100 / 3;
    pic.iStride[0] = b.StrideY();
    pic.iStride[1] = b.StrideU();
    pic.iStride[2] = b.StrideV();
    pic.pData[0] = const_cast<uint8_t*>(b.DataY());
    pic.pData[1] = const_cast<uint8_t*>(b.DataU());
    pic.pData[2] = const_cast<uint8_t*>(b.DataV());
    if (i == 0) e->ForceIntraFrame(true, -1);
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    e->EncodeFrame(&pic, &info);
    if (!copy) return;
    size_t size = 0;
    for (int l = 0; l < info.iLayerNum; ++l)
        for (int n = 0; n < info.sLayerInfo[l].iNalCount; ++n) size += info.sLayerInfo[l].pNalLengthInByte[n];
    std::vector<uint8_t> out(size);
    size_t at = 0;
    for (int l = 0; l < info.iLayerNum; ++l) {
        size_t length = 0;
        for (int n = 0; n < info.sLayerInfo[l].iNalCount; ++n) length += info.sLayerInfo[l].pNalLengthInByte[n];
        if (length) std::memcpy(out.data() + at, info.sLayerInfo[l].pBsBuf, length);
        at += length;
    }
    benchmark::DoNotOptimize(out.data());
}

// Our encoder alone over the sequence.
double OurEncodeFps(const VideoCodec& codec) {
    std::unique_ptr<H264EncoderImpl> enc;
    Sink sink;
    return Fps(
        [&] {
            enc = std::make_unique<H264EncoderImpl>(CreateEnvironment(), H264EncoderSettings());
            enc->InitEncode(&codec, kSettings);
            enc->RegisterEncodeCompleteCallback(&sink);
        },
        [&](int i) { enc->Encode(FrameOf(i), nullptr); }, [&] { enc.reset(); sink.encoded.clear(); });
}

void BM_OpenH264Encode(benchmark::State& state) {
    if (!Loaded()) return state.SkipWithError("OpenH264 did not load");
    const VideoCodec codec = Settings1080(kVideoCodecH264);
    const SEncParamExt params = OurParams(codec);
    Pictures();
    for (auto _ : state) {
        ISVCEncoder* bare = nullptr;
        auto run = [&](bool copy) {
            return Fps([&] { bare = BareEncoder(params); }, [&](int i) { BareEncode(bare, i, copy); }, [&] { DestroyEncoder(bare); });
        };
        run(true);  // warm-up: whichever runs first pays for cold caches and page faults
        const double ours = OurEncodeFps(codec);
        const double ref = run(true);
        const double floor = run(false);
        Report(state, ours, ref, floor);
    }
}

// The encoded sequence, from our encoder (the decoders' input).
std::vector<EncodedImage> Encoded() {
    H264EncoderImpl enc(CreateEnvironment(), H264EncoderSettings());
    Sink sink;
    const VideoCodec c = Settings1080(kVideoCodecH264);
    enc.InitEncode(&c, kSettings);
    enc.RegisterEncodeCompleteCallback(&sink);
    for (int i = 0; i < Frames(); ++i) enc.Encode(FrameOf(i), nullptr);
    return sink.encoded;
}

ISVCDecoder* BareDecoder() {
    ISVCDecoder* d = nullptr;
    Symbol<long (*)(ISVCDecoder**)>("WelsCreateDecoder")(&d);
    SDecodingParam p;
    std::memset(&p, 0, sizeof(p));
    p.uiTargetDqLayer = 255;
    p.eEcActiveIdc = ERROR_CON_SLICE_COPY;
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
    d->Initialize(&p);
    return d;
}

void BM_OpenH264Decode(benchmark::State& state) {
    if (!Loaded()) return state.SkipWithError("OpenH264 did not load");
    const auto images = Encoded();
    for (auto _ : state) {
        ISVCDecoder* bare = nullptr;
        auto run = [&](bool copy) {
            return Fps([&] { bare = BareDecoder(); },
                       [&](int i) {
                           const auto& image = images[i % images.size()];
                           SBufferInfo info;
                           std::memset(&info, 0, sizeof(info));
                           unsigned char* planes[3] = {nullptr, nullptr, nullptr};
                           bare->DecodeFrameNoDelay(image.data(), static_cast<int>(image.size()), planes, &info);
                           if (!copy || info.iBufferStatus != 1) return;
                           const auto& pic = info.UsrData.sSystemBuffer;
                           auto out = I420Buffer::Copy(pic.iWidth, pic.iHeight, info.pDst[0], pic.iStride[0], info.pDst[1],
                                                       pic.iStride[1], info.pDst[2], pic.iStride[1]);
                           benchmark::DoNotOptimize(out->DataY());
                       },
                       [&] { Symbol<void (*)(ISVCDecoder*)>("WelsDestroyDecoder")(bare); });
        };
        run(true);  // warm-up: whichever runs first pays for cold caches and page faults
        std::unique_ptr<H264DecoderImpl> dec;
        Sink sink;
        VideoDecoder::Settings settings;
        settings.set_codec_type(kVideoCodecH264);
        const double ours = Fps(
            [&] {
                dec = std::make_unique<H264DecoderImpl>();
                dec->Configure(settings);
                dec->RegisterDecodeCompleteCallback(&sink);
            },
            [&](int i) { dec->Decode(images[i % images.size()], false, 0); }, [&] { dec.reset(); });
        const double ref = run(true);
        const double floor = run(false);
        Report(state, ours, ref, floor);
    }
}

// The relayed session's case: 4 receivers offer every frame to the broadcaster, which encodes it once with our
// encoder and hands the image to all four; beside one encoder encoding the same frames alone (`of_ref`, target
// >= 0.95; the floor is the bare encoder's own rate, as in the encode row).
void BM_OpenH264SharedEncode(benchmark::State& state) {
    if (!Loaded()) return state.SkipWithError("OpenH264 did not load");
    const VideoCodec codec = Settings1080(kVideoCodecH264);
    const SEncParamExt params = OurParams(codec);
    Pictures();
    for (auto _ : state) {
        ISVCEncoder* bare = nullptr;
        const double floor = Fps([&] { bare = BareEncoder(params); }, [&](int i) { BareEncode(bare, i, false); },
                                 [&] { DestroyEncoder(bare); });  // also the warm-up
        const double ref = OurEncodeFps(codec);
        std::vector<std::unique_ptr<VelmoraSFUEncoderReceiver>> receivers;
        std::vector<Sink> sinks(4);
        const double ours = Fps(
            [&] {
                auto broadcaster = std::make_shared<VelmoraSFUEncoderBroadcaster>(
                    com::velmora::video::codec::CreatedEncoder{
                        std::make_unique<H264EncoderImpl>(CreateEnvironment(), H264EncoderSettings()), nullptr},
                    "H264");
                for (auto& sink : sinks) {
                    receivers.push_back(std::make_unique<VelmoraSFUEncoderReceiver>(broadcaster, nullptr));
                    receivers.back()->InitEncode(&codec, kSettings);
                    receivers.back()->RegisterEncodeCompleteCallback(&sink);
                }
            },
            [&](int i) {
                auto frame = FrameOf(i);
                frame.set_id(static_cast<uint16_t>(i + 1));
                for (auto& r : receivers) r->Encode(frame, nullptr);
            },
            [&] {
                receivers.clear();
                for (auto& sink : sinks) sink.encoded.clear();
            });
        Report(state, ours, ref, floor);
    }
}

}  // namespace

BENCHMARK(BM_OpenH264SharedEncode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenH264Encode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenH264Decode)->Iterations(1)->Unit(benchmark::kMillisecond);
VELMORA_BENCHMARK_MAIN();
