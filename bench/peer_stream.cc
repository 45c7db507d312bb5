// A 720p30 VP8 stream on loopback for 10 s (1 s in the ctest smoke run): end-to-end frame latency (from the
// moment a frame is handed to the sending track to its arrival at the viewer's sink) and the process's CPU use
// over the stream.
//   ours:      a sending and a viewing StreamP2P, their signalling texts handed to each other
//   reference: the same two peers driven directly through the layer's peer-connection interface, with the
//              same (built-in) coders
//   floor:     encoding and decoding the same frames alone, one after the other, at the same pace
// Target: latency at most the reference's + 5 ms, CPU at most 1.1 times the reference's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "bench_timing.h"
#include "velmora_client_lib/velm_video/details/stream/stream_p2p.h"
#include "webrtc/codecs/builtin_coders.h"
#include "webrtc/mock/frame_tools.h"
#include "webrtc/mock/peer_pair.h"

namespace {

using namespace com::velmora::video;
using Clock = std::chrono::steady_clock;
using Message = payload::Stream_Signaling_Commands_Base;

int Frames() { return std::getenv("VELMORA_BENCH_SMOKE") ? 30 : 300; }
constexpr auto kFrameInterval = std::chrono::microseconds(33'333);
constexpr uint32_t kRtpStep = 3000;
constexpr int kWarmingFrames = 150;  // at most, before the first frame arrives

// Made once, before anything is timed: 30 moving pattern pictures, shown in turn.
const std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>>& Pictures()
{
    static const auto pictures = [] {
        std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> v;
        for (int i = 0; i < 30; ++i) v.push_back(webrtc::test::MakePatternFrame(1280, 720, i));
        return v;
    }();
    return pictures;
}

webrtc::VideoFrame FrameOf(int i)
{
    return webrtc::VideoFrame::Builder()
        .set_video_frame_buffer(Pictures()[static_cast<size_t>(i) % Pictures().size()])
        .set_rtp_timestamp(static_cast<uint32_t>(1000 + i * kRtpStep))
        .build();
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The viewer's sink: each arriving frame's latency from its RTP timestamp (which the layer carries end to end)
// back to the moment its frame was handed over.
class Latency_Sink : public webrtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    Latency_Sink() : handed_(static_cast<size_t>(Frames() + kWarmingFrames)) {}
    void Handed(int i)
    {
        std::lock_guard lock(mutex_);
        handed_[static_cast<size_t>(i)] = Clock::now();
    }
    void OnFrame(const webrtc::VideoFrame& frame) override
    {
        const auto now = Clock::now();
        const size_t i = (frame.rtp_timestamp() - 1000) / kRtpStep;
        std::lock_guard lock(mutex_);
        ++arrived_;
        cv_.notify_all();
        if (i >= handed_.size() || handed_[i] == Clock::time_point{}) return;
        total_ += std::chrono::duration<double, std::milli>(now - handed_[i]).count();
        ++measured_;
    }
    // Waits at most `bound` for any frame.
    bool WaitForFirst(std::chrono::seconds bound)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, bound, [&] { return arrived_ > 0; });
    }
    void Reset()
    {
        std::lock_guard lock(mutex_);
        total_ = 0;
        measured_ = 0;
    }
    double MeanMs()
    {
        std::lock_guard lock(mutex_);
        return measured_ ? total_ / measured_ : 0;
    }
    int Measured()
    {
        std::lock_guard lock(mutex_);
        return measured_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Clock::time_point> handed_;
    int arrived_ = 0;
    double total_ = 0;
    int measured_ = 0;
};

struct Figures {
    double latency_ms = 0;
    double cpu = 0;  // CPU seconds per second of stream
    int frames = 0;  // frames measured at the sink
};

// Warms the connection until a frame arrives, then hands over Frames() more at 30 a second and measures. The
// RTP timestamps only grow: the warming frames come first and are not measured.
Figures Stream(const std::function<void(const webrtc::VideoFrame&)>& push, Latency_Sink& sink)
{
    int next = 0;
    while (next < kWarmingFrames && !sink.WaitForFirst(std::chrono::seconds(0))) {
        push(FrameOf(next++));
        std::this_thread::sleep_for(kFrameInterval);
    }
    sink.Reset();
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < Frames(); ++i, ++next) {
        std::this_thread::sleep_until(start + i * kFrameInterval);
        sink.Handed(next);
        push(FrameOf(next));
    }
    std::this_thread::sleep_until(start + Frames() * kFrameInterval + std::chrono::milliseconds(300));
    const double seconds = seconds_since(start);
    return {sink.MeanMs(), (CpuSeconds() - cpu0) / seconds, sink.Measured()};
}

// Two StreamP2P of one process over the layer's built-in coders, VP8 preferred.
Figures OursOnce()
{
    auto signaling = std::shared_ptr<webrtc::Thread>(webrtc::Thread::Create());
    signaling->SetName("VideoSignaling", nullptr);
    signaling->Start();
    auto worker = webrtc::Thread::Create();
    worker->Start();
    auto factory = webrtc::CreatePeerConnectionFactory(nullptr, worker.get(), signaling.get(), webrtc::CreateDummyAudioDeviceModule(),
                                                       webrtc::CreateBuiltinAudioEncoderFactory(), webrtc::CreateBuiltinAudioDecoderFactory(),
                                                       nullptr, nullptr, nullptr, nullptr);
    factory->SetOptions({.ice_local_addresses = {"127.0.0.1"}});
    std::shared_ptr<StreamP2P> ends[2];  // sending, viewing; under ends_mutex
    std::mutex ends_mutex;
    Latency_Sink sink;
    webrtc::scoped_refptr<webrtc::VideoTrackInterface> received;
    std::mutex received_mutex;
    std::condition_variable received_cv;
    for (int e = 0; e < 2; ++e) {
        StreamP2PParams p;
        p.inbound = e == 1;
        p.stream_identifier = PeerIdentifierServer{{1, "bench"}, static_cast<uint16_t>(e + 1)};
        p.signaling_thread = signaling;
        p.preferred_codec = [] { return int32_t{kSupportedCodecVP8}; };
        p.send_signaling = [&ends, &ends_mutex, e](const PeerIdentifier&, const Message& m) {
            std::shared_ptr<StreamP2P> to;
            std::weak_ptr<StreamP2P> back;
            {
                std::lock_guard lock(ends_mutex);
                to = ends[1 - e];
                back = ends[e];
            }
            if (to)
                to->OnStreamSignalingMessage(m, [back](std::optional<Message> reply) {
                    if (auto b = back.lock(); b && reply) b->OnStreamSignalingMessage(*reply, nullptr);
                });
        };
        if (e == 1)
            p.on_video_track = [&](auto track, auto) {
                std::lock_guard lock(received_mutex);
                received = track;
                received_cv.notify_all();
            };
        auto end = std::make_shared<StreamP2P>(factory, static_cast<uint64_t>(e + 1), std::move(p));
        std::lock_guard lock(ends_mutex);
        ends[e] = std::move(end);
    }
    auto source = webrtc::make_ref_counted<webrtc::PushVideoSource>();
    auto video = factory->CreateVideoTrack(source, "video");
    auto audio = factory->CreateAudioTrack("audio", factory->CreateAudioSource({}).get());
    std::shared_ptr<StreamP2P> sender;
    {
        std::lock_guard lock(ends_mutex);
        sender = ends[0];
    }
    sender->SetupTransceivers();
    sender->SetTracks(video, audio, std::nullopt);
    sender->StartOfferAnswer(false);
    Figures f;
    {
        std::unique_lock lock(received_mutex);
        received_cv.wait_for(lock, std::chrono::seconds(60), [&] { return received != nullptr; });
    }
    if (received) {
        received->AddOrUpdateSink(&sink, webrtc::VideoSinkWants());
        f = Stream([&](const webrtc::VideoFrame& frame) { source->PushFrame(frame); }, sink);
        received->RemoveSink(&sink);
    }
    received = nullptr;
    sender = nullptr;
    std::shared_ptr<StreamP2P> released[2];
    {
        std::lock_guard lock(ends_mutex);
        std::swap(released, ends);
    }
    released[0] = nullptr;
    released[1] = nullptr;
    factory = nullptr;
    worker->Stop();
    signaling->Stop();
    return f;
}

// The same two peers through the layer's peer-connection interface.
Figures ReferenceOnce()
{
    webrtc::test::PeerPair pair(nullptr, nullptr);
    webrtc::scoped_refptr<webrtc::PushVideoSource> source;
    webrtc::test::AddVideoSender(pair, pair.a, {webrtc::test::Codec("VP8")}, &source);
    Figures f;
    if (!pair.Negotiate(pair.a, pair.b) || !pair.b.observer.WaitForTracks(1)) return f;
    auto track = static_cast<webrtc::VideoTrackInterface*>(pair.b.observer.tracks()[0]->receiver()->track().get());
    Latency_Sink sink;
    track->AddOrUpdateSink(&sink, webrtc::VideoSinkWants());
    f = Stream([&](const webrtc::VideoFrame& frame) { source->PushFrame(frame); }, sink);
    track->RemoveSink(&sink);
    return f;
}

// Encoding and decoding the frames alone, at the stream's pace, on the calling thread.
Figures FloorOnce()
{
    struct Sink : webrtc::EncodedImageCallback, webrtc::DecodedImageCallback {
        Result OnEncodedImage(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*) override
        {
            if (decoder) decoder->Decode(image, false, 0);
            return Result(Result::OK);
        }
        int32_t Decoded(webrtc::VideoFrame&) override
        {
            ++decoded;
            return 0;
        }
        webrtc::VideoDecoder* decoder = nullptr;
        int decoded = 0;
    } sink;
    auto encoder = webrtc::CreateVp8Encoder(webrtc::CreateEnvironment());
    auto decoder = webrtc::CreateVp8Decoder(webrtc::CreateEnvironment());
    webrtc::VideoCodec codec;
    codec.codecType = webrtc::kVideoCodecVP8;
    codec.width = 1280;
    codec.height = 720;
    codec.maxFramerate = 30;
    codec.startBitrate = 2000;
    codec.maxBitrate = 2000;
    encoder->InitEncode(&codec, webrtc::VideoEncoder::Settings(webrtc::VideoEncoder::Capabilities(false), 4, 1200));
    encoder->RegisterEncodeCompleteCallback(&sink);
    webrtc::VideoDecoder::Settings settings;
    settings.set_number_of_cores(4);
    decoder->Configure(settings);
    decoder->RegisterDecodeCompleteCallback(&sink);
    sink.decoder = decoder.get();
    double busy_ms = 0;
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < Frames(); ++i) {
        std::this_thread::sleep_until(start + i * kFrameInterval);
        const auto t = Clock::now();
        encoder->Encode(FrameOf(i), nullptr);
        busy_ms += std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    }
    const double seconds = seconds_since(start);
    return {busy_ms / Frames(), (CpuSeconds() - cpu0) / seconds, sink.decoded};
}

void BM_PeerStream720p30Vp8(benchmark::State& state)
{
    Pictures();
    Figures ours, ref, floor;
    for (auto _ : state) {
        ours = OursOnce();
        ref = ReferenceOnce();
        floor = FloorOnce();
    }
    state.counters["latency_ms"] = ours.latency_ms;
    state.counters["ref_latency_ms"] = ref.latency_ms;
    state.counters["floor_latency_ms"] = floor.latency_ms;
    state.counters["latency_over_ref_ms"] = ours.latency_ms - ref.latency_ms;
    state.counters["cpu"] = ours.cpu;
    state.counters["ref_cpu"] = ref.cpu;
    state.counters["floor_cpu"] = floor.cpu;
    state.counters["cpu_of_ref"] = ref.cpu > 0 ? ours.cpu / ref.cpu : 0;
    state.counters["frames"] = ours.frames;
    state.counters["ref_frames"] = ref.frames;
    if (ours.frames == 0 || ref.frames == 0) state.SkipWithError("no frame reached a viewer");
}
BENCHMARK(BM_PeerStream720p30Vp8)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

VELMORA_BENCHMARK_MAIN();
