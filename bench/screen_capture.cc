// Screen capture to the encoder's input: the pattern window full screen on a desktop of its own (Xvfb
// 1920x1080), captured by the screen-share capturer at 30 frames a second (its scheduler's tick, the X grab,
// the cursor composed in), through the video transformer's conversion to an encoder-side sink receiving each
// I420 frame, for 10 s (2 s in the ctest smoke run).
//   ours:      per frame, the capturer's own average time from tick to capture result plus the measured time
//              from that result to the encoder sink;
//   reference: XShmGetImage of the same 1920x1080 area with libyuv's ARGBToI420 into an I420 frame, timed per
//              frame at the same 30 fps pace;
//   floor:     XShmGetImage of that area alone.
// Printed: "ours_ms" (its capture part "ours_capture_ms"), "reference_ms", "floor_ms", "of_reference" = ours / reference (target <= 1.3), and the
// process's CPU seconds over the same frames at 30 fps, "ours_cpu_s" beside the reference loop's
// "reference_cpu_s", with "cpu_of_reference" (target <= 1.3).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "bench_main.h"
#include "desktop_session.h"
#include "pattern_window.h"
#include "velmora_client_lib/velm_video/details/capture/desktop_capturer.h"
#include "velmora_client_lib/velm_video/details/scalable_shared_video_transformer.h"
#include "velmora_client_lib/velm_video/details/session_frame_subscribers.h"
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"
#include "webrtc/api/thread.h"

// Last: Xlib's macros (Status, None, ...) would rename words of the headers above.
#include "x_shm_grab.h"

namespace {

using namespace com::velmora::video;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;

std::chrono::seconds Duration() { return std::getenv("VELMORA_BENCH_SMOKE") ? 2s : 10s; }

int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// No page watches: the transformer writes no shared pair.
struct No_Subscribers : I_Session_Frame_Subscribers {
    void SetSharedBuffer(const std::shared_ptr<VLFrontBackBuffer>&) override {}
    bool IsEmpty() const override { return true; }
};

// When each capture result left the capturer, by frame id, and when its I420 frame reached the encoder side.
class Frame_Times {
public:
    void Left(uint16_t id)
    {
        std::lock_guard lock(mutex_);
        left_[id] = NowUs();
    }
    void Arrived(uint16_t id, bool i420)
    {
        const int64_t now = NowUs();
        std::lock_guard lock(mutex_);
        const auto it = left_.find(id);
        if (it == left_.end() || !i420) return;
        total_us_ += now - it->second;
        ++frames_;
        left_.erase(it);
    }
    void Reset()
    {
        std::lock_guard lock(mutex_);
        left_.clear();
        total_us_ = 0;
        frames_ = 0;
    }
    int64_t frames() const
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    double MeanMs() const
    {
        std::lock_guard lock(mutex_);
        return frames_ ? static_cast<double>(total_us_) / frames_ / 1000.0 : 0;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<uint16_t, int64_t> left_;
    int64_t total_us_ = 0;
    int64_t frames_ = 0;
};

// Between the capturer and the transformer: notes when each frame left the capturer.
class Timing_Sink : public CaptureSinkInterface {
public:
    Timing_Sink(std::shared_ptr<ScalableSharedVideoTransformer> next, Frame_Times& times)
        : next_(std::move(next)), times_(times)
    {
    }
    void OnFrame(const webrtc::VideoFrame& frame) override { next_->OnFrame(frame); }
    void OnConstraintsChanged() override { next_->OnConstraintsChanged(); }
    void OnDesktopFrame(std::unique_ptr<webrtc::DesktopFrame>& frame, uint16_t frame_id) override
    {
        times_.Left(frame_id);
        next_->OnDesktopFrame(frame, frame_id);
    }
    bool WantsFrames() override { return next_->WantsFrames(); }

private:
    std::shared_ptr<ScalableSharedVideoTransformer> next_;
    Frame_Times& times_;
};

// The encoder's side of the transformer.
struct Encoder_Sink : webrtc::VideoSinkInterface<webrtc::VideoFrame> {
    explicit Encoder_Sink(Frame_Times& times) : times(times) {}
    void OnFrame(const webrtc::VideoFrame& frame) override
    {
        const auto buffer = frame.video_frame_buffer();
        times.Arrived(frame.id(), buffer && buffer->type() == webrtc::VideoFrameBuffer::Type::kI420 &&
                                      frame.width() == kWidth && frame.height() == kHeight);
    }
    Frame_Times& times;
};

struct Reference_Figures {
    double convert_ms = 0;  // XShmGetImage + ARGBToI420, per frame
    double grab_ms = 0;     // XShmGetImage alone, per frame
    double cpu_s = 0;       // the paced loop of grab and conversion
};

// `frames` grabs with conversions at 30 fps (timed, and their CPU), then as many grabs alone.
Reference_Figures Reference(const std::string& display, int64_t frames)
{
    Reference_Figures out;
    velmora_bench::Shm_Grab grab(display, kWidth, kHeight);
    if (!grab.ok() || frames <= 0) return out;
    auto i420 = webrtc::I420Buffer::Create(kWidth, kHeight);
    int64_t convert_us = 0, grab_us = 0;
    const double cpu_start = velmora_bench::CpuSeconds();
    auto due = Clock::now();
    for (int64_t i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(due);
        due += std::chrono::microseconds(1'000'000 / kFps);
        const int64_t start = NowUs();
        const uint8_t* bgra = grab.Grab();
        libyuv::ARGBToI420(bgra, grab.stride(), i420->MutableDataY(), i420->StrideY(), i420->MutableDataU(),
                           i420->StrideU(), i420->MutableDataV(), i420->StrideV(), kWidth, kHeight);
        benchmark::DoNotOptimize(i420->MutableDataY());
        convert_us += NowUs() - start;
    }
    out.cpu_s = velmora_bench::CpuSeconds() - cpu_start;
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t start = NowUs();
        benchmark::DoNotOptimize(grab.Grab());
        grab_us += NowUs() - start;
    }
    out.convert_ms = static_cast<double>(convert_us) / frames / 1000.0;
    out.grab_ms = static_cast<double>(grab_us) / frames / 1000.0;
    return out;
}

void BM_ScreenCapture(benchmark::State& state)
{
    velmora_test::X11_Capture_Desktop x11;
    std::unique_ptr<velmora_test::Desktop_Session::Program> program;
    const auto window = velmora_test::open_pattern_window(
        x11.desktop, VELMORA_X_PATTERN_WINDOW, {"--title", "Captured", "--size", "1920x1080", "--at", "0,0", "--moving"},
        program);
    if (!window) return state.SkipWithError("the pattern window did not show");

    double ours_ms = 0, ours_cpu = 0, capture_ms = 0;
    int64_t frames = 0;
    Reference_Figures reference;
    for (auto _ : state) {
        Frame_Times times;
        auto release = std::shared_ptr<webrtc::Thread>(webrtc::Thread::Create());
        release->SetName("Release", nullptr);
        release->Start();
        auto worker = std::shared_ptr<webrtc::Thread>(webrtc::Thread::Create());
        worker->SetName("Transformer", nullptr);
        worker->Start();
        auto buffers = BufferManager::Create(release, nullptr, nullptr);
        auto transformer = ScalableSharedVideoTransformer::Create(worker, buffers, std::make_shared<No_Subscribers>());
        Encoder_Sink encoder(times);
        transformer->AddOrUpdateSink(&encoder, {});
        auto sink = std::make_shared<Timing_Sink>(transformer, times);
        auto capturer = DesktopCapturer::Create(2, -1, std::nullopt, false, sink, release, buffers);
        if (!capturer) return state.SkipWithError("no screen capturer");
        capturer->SetMaxFramerate(kFps * 1000);
        // The first frames open the X segments and size the transformer's buffers: not measured.
        for (const auto warm = Clock::now() + 10s; times.frames() < 5 && Clock::now() < warm;) std::this_thread::sleep_for(20ms);
        if (times.frames() == 0) return state.SkipWithError("no frame reached the encoder sink");
        times.Reset();
        const double cpu_start = velmora_bench::CpuSeconds();
        std::this_thread::sleep_for(Duration());
        ours_cpu += velmora_bench::CpuSeconds() - cpu_start;
        const int64_t run_frames = times.frames();
        capture_ms += capturer->GetCaptureTime();
        ours_ms += capturer->GetCaptureTime() + times.MeanMs();
        frames += run_frames;
        capturer = nullptr;
        transformer->RemoveSink(&encoder);
        transformer = nullptr;
        buffers = nullptr;
        worker->Stop();
        release->Stop();
        const auto figures = Reference(x11.desktop.display(), run_frames);
        reference.convert_ms += figures.convert_ms;
        reference.grab_ms += figures.grab_ms;
        reference.cpu_s += figures.cpu_s;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours_ms / n;
    state.counters["ours_capture_ms"] = capture_ms / n;
    state.counters["reference_ms"] = reference.convert_ms / n;
    state.counters["floor_ms"] = reference.grab_ms / n;
    state.counters["of_reference"] = reference.convert_ms > 0 ? ours_ms / reference.convert_ms : 0;
    state.counters["ours_cpu_s"] = ours_cpu / n;
    state.counters["reference_cpu_s"] = reference.cpu_s / n;
    state.counters["cpu_of_reference"] = reference.cpu_s > 0 ? ours_cpu / reference.cpu_s : 0;
    state.counters["frames"] = static_cast<double>(frames) / n;
}
BENCHMARK(BM_ScreenCapture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
