// The CPU a one-viewer 1080p30 share of a window costs this process: the pattern window full screen on a desktop
// of its own (Xvfb), shared by manager A and watched by manager B of the same process, their signalling texts
// carried by a relay thread, coded in software, for 20 s (2 s in the ctest smoke run).
//   ours:  the process's CPU seconds over the share (A's capture, transformer, encoder and peer connection; B's
//          peer connection, decoder and frames to its subscriber);
//   floor: the unavoidable parts of the same number of frames, in the same run, at the same 30 fps pace: an
//          XShmGetImage of the same 1920x1080 area with libyuv's ARGBToI420 (scaled with libyuv to the size
//          the viewer got, when that is smaller), vpx_codec_encode of the codec the share negotiated (the first
//          video codec of A's offer, VP9 when no H.264 coder is usable) at the rate our send path encodes at
//          (the stream's cap, three times the share's bitrate, from the first frame on a loss-free loopback)
//          with the realtime settings and threads it gives its encoder, and vpx_codec_decode of its packets
//          with our receive path's threads.
// Printed: the codec as the label, "ours_cpu_s", "floor_cpu_s", "frames", the viewer's newest frame size ("viewer_width",
// "viewer_height") and "of_floor" = ours / floor. Target: of_floor <= 1.5.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "desktop_session.h"
#include "pattern_window.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"
#include "webrtc/api/thread.h"
#include "webrtc/codecs/coder_common.h"
#include "webrtc/codecs/realtime_config.h"
#include "webrtc/sdp/sdp_model.h"
#include "vpx_floor.h"

// Last: Xlib's macros (Status, None, ...) would rename words of the headers above.
#include "x_shm_grab.h"

namespace {

using namespace com::velmora::video;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using velmora_bench::CpuSeconds;
using velmora_bench::Shm_Grab;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
constexpr int kBitrate = 4'000'000;
// A share's video encoding may use three times its quality's bitrate, and with no loss our send path encodes at
// that cap from the first frame.
constexpr int kSendRate = 3 * kBitrate;

std::chrono::seconds Duration() { return std::getenv("VELMORA_BENCH_SMOKE") ? 2s : 20s; }

// What B's interface tables see: whether its session connected, the front/back pair its frames are written
// into, and the pooled frames announced one by one (acknowledged by the measuring loop, as a renderer would).
struct Viewer_Host {
    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    const uint8_t* front = nullptr;  // block 1 of the pair: its frame record at byte 8
    const uint8_t* back = nullptr;   // block 2: at byte 0
    int64_t pooled_frames = 0;
    uint32_t pooled_number = 0;
    uint32_t pooled_width = 0, pooled_height = 0;  // of the newest pooled frame
} g_viewer;

// A field of the frame record at `offset` of a block; the writer changes it while we read.
uint32_t RecordField(const uint8_t* block, size_t offset, size_t field)
{
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(block + offset + field), __ATOMIC_ACQUIRE);
}
uint16_t FrameNumberAt(const uint8_t* block, size_t offset)
{
    return static_cast<uint16_t>(RecordField(block, offset, offsetof(vl_session_subscriber_frame_record_t, frame_number)));
}

void ignore_json(const char*) {}
void ignore_event(uint64_t, const char*, const char*) {}
void ignore_records(const vl_session_subscriber_command_t*, uint64_t*, uint64_t) {}
void viewer_event(uint64_t, const char* name, const char* text)
{
    if (std::string_view(name) != "update") return;
    const auto payload = nlohmann::json::parse(text, nullptr, false);
    if (!payload.is_object() || payload.value("status", 0) != 4) return;
    std::lock_guard lock(g_viewer.mutex);
    g_viewer.connected = true;
    g_viewer.changed.notify_all();
}
void viewer_records(const vl_session_subscriber_command_t* record, uint64_t*, uint64_t)
{
    std::lock_guard lock(g_viewer.mutex);
    if (record->type == VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER) {
        g_viewer.front = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record->on_front_back_buffer.buffer_id_1));
        g_viewer.back = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record->on_front_back_buffer.buffer_id_2));
    } else if (record->type == VL_SESSION_SUBSCRIBER_ON_FRAME) {
        ++g_viewer.pooled_frames;
        const auto* block = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record->on_frame.buffer_id));
        g_viewer.pooled_number = FrameNumberAt(block, 4);
        g_viewer.pooled_width = RecordField(block, 4, offsetof(vl_session_subscriber_frame_record_t, width));
        g_viewer.pooled_height = RecordField(block, 4, offsetof(vl_session_subscriber_frame_record_t, height));
    } else {
        return;
    }
    g_viewer.changed.notify_all();
}

// The newest frame number written into the pair (none before the pair is announced).
std::optional<uint16_t> NewestPairFrame()
{
    std::lock_guard lock(g_viewer.mutex);
    if (!g_viewer.front || !g_viewer.back) return std::nullopt;
    const uint16_t a = FrameNumberAt(g_viewer.front, 8), b = FrameNumberAt(g_viewer.back, 0);
    return static_cast<uint16_t>(a - b) < 0x8000 ? a : b;
}

// The size of the newest frame the viewer was given, pooled or in the pair; 0x0 before any.
std::pair<int, int> NewestViewerSize()
{
    std::lock_guard lock(g_viewer.mutex);
    if (g_viewer.front && g_viewer.back) {
        const uint16_t a = FrameNumberAt(g_viewer.front, 8), b = FrameNumberAt(g_viewer.back, 0);
        const bool front_newest = static_cast<uint16_t>(a - b) < 0x8000;
        const uint8_t* block = front_newest ? g_viewer.front : g_viewer.back;
        const size_t at = front_newest ? 8 : 0;
        return {static_cast<int>(RecordField(block, at, offsetof(vl_session_subscriber_frame_record_t, width))),
                static_cast<int>(RecordField(block, at, offsetof(vl_session_subscriber_frame_record_t, height)))};
    }
    return {static_cast<int>(g_viewer.pooled_width), static_cast<int>(g_viewer.pooled_height)};
}

// A and B with a relay between them; A shares `window`, B watches with one subscriber.
class Share {
public:
    explicit Share(int64_t window)
    {
        relay_ = std::shared_ptr<webrtc::Thread>(webrtc::Thread::Create());
        relay_->SetName("Relay", nullptr);
        relay_->Start();
        a_ = Make(false, [this](const PeerIdentifier&, const std::string& text) {
            relay_->PostTask([this, text] {
                if (b_) b_->OnStreamSignalingJson(kPublisherAtB, nlohmann::json::parse(text));
            });
        });
        b_ = Make(true, [this](const PeerIdentifier&, const std::string& text) {
            relay_->PostTask([this, text] {
                if (a_) a_->OnStreamSignalingJson(kViewerAtA, nlohmann::json::parse(text));
            });
        });
        Capture_Source source;
        source.type = 3;
        source.source_id = std::to_string(window);
        source.quality = {kBitrate, kWidth, kHeight, kFps, 0, 0};
        std::promise<std::shared_ptr<SessionOutbound>> created;
        a_->CreateOutboundSession(source, [&](uint32_t, auto session) { created.set_value(session); });
        outbound_ = created.get_future().get();
        if (!outbound_) return;
        Stream_Config config;
        config.name = "share";
        config.bitrate = kBitrate;
        outbound_->SetConfig(config);
        outbound_->SetSessionIdentifier(StreamIdentifierServer{1, "S"});

        std::promise<std::shared_ptr<SessionInbound>> watched;
        b_->GetOrCreateInboundSession(kPublisherAtB, [&](uint32_t, auto session) { watched.set_value(session); });
        inbound_ = watched.get_future().get();
        if (!inbound_) return;
        inbound_->InitPeerConnection();
        a_->OnJoinRequest(false, kViewerAtA);
        std::promise<std::string> offer;
        outbound_->ResolveJoinRequest(kViewerAtA, true, [&](uint32_t, uint64_t, const std::string& o) { offer.set_value(o); });
        offer_ = offer.get_future().get();
        b_->OnStreamSignalingJson(kPublisherAtB, {{"cmd", "joinResponse"}, {"args", {{"decision", true}, {"offer", offer_}}}});
        vl_session_subscriber_command_t add{}, reply{};
        add.version = 1;
        add.type = VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER;
        add.length = subscriber_command_length(VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER);
        add.session_id = inbound_->id();
        b_->add_session_subscriber(add, reply);
    }
    ~Share()
    {
        outbound_ = nullptr;
        inbound_ = nullptr;
        relay_->Stop();
        a_ = nullptr;
        b_ = nullptr;
    }
    bool ok() const { return outbound_ && inbound_; }
    // The codec the share sends: the first video codec of A's offer (the viewer answers in the offer's order).
    std::string VideoCodec() const
    {
        const auto description = webrtc::sdp::SessionDescription::Parse(offer_);
        const auto* video = description ? description->FirstOf("video") : nullptr;
        return video && !video->codecs().empty() ? video->codecs().front().name : std::string();
    }
    // Acknowledges the newest pooled frame the viewer was told of, so its blocks go back to the pool.
    void Acknowledge()
    {
        vl_session_subscriber_command_t ack{};
        ack.version = 1;
        ack.type = VL_SESSION_SUBSCRIBER_ON_FRAME_ACK;
        ack.length = subscriber_command_length(VL_SESSION_SUBSCRIBER_ON_FRAME_ACK);
        ack.session_id = inbound_->id();
        {
            std::lock_guard lock(g_viewer.mutex);
            if (g_viewer.pooled_frames == 0) return;
            ack.on_frame_ack.frame_number = g_viewer.pooled_number;
        }
        b_->session_subscriber_command(ack);
    }

private:
    static inline const PeerIdentifier kViewerAtA = PeerIdentifierServer{{1, "S"}, 7};
    static inline const PeerIdentifier kPublisherAtB = PeerIdentifierServer{{1, "S"}, 3};

    static std::shared_ptr<ScreenshareManager> Make(bool viewer, Signalling_Sender sender)
    {
        ClientUIFunctions table{};
        table.onJsonMessageEvent = ignore_json;
        table.onScreenshareSessionEvent = viewer ? viewer_event : ignore_event;
        ClientUIFunctionsRare rare{};
        rare.onSessionSubscriberCommandsEvent = viewer ? viewer_records : ignore_records;
        ScreenshareManager::Options options;
        options.ice_local_addresses = {"127.0.0.1"};
        return ScreenshareManager::Create(&table, &rare, std::move(sender), options);
    }

    std::shared_ptr<webrtc::Thread> relay_;
    std::shared_ptr<ScreenshareManager> a_, b_;
    std::shared_ptr<SessionOutbound> outbound_;
    std::shared_ptr<SessionInbound> inbound_;
    std::string offer_;
};

// CPU seconds of `frames` frames grabbed, converted (and scaled to `width` x `height` when that is smaller
// than the grab), encoded and decoded at 30 frames a second.
double FloorCpuSeconds(const std::string& display, webrtc::VideoCodecType codec, int64_t frames, int width, int height)
{
    Shm_Grab grab(display, kWidth, kHeight);
    if (!grab.ok()) return 0;
    const bool scaled = width > 0 && height > 0 && (width != kWidth || height != kHeight);
    if (!scaled) width = kWidth, height = kHeight;
    velmora_bench::Vpx_Coders coders(codec, width, height, kFps, kSendRate, velmora_bench::SendPathCores());
    if (!coders.ok()) return 0;
    auto i420 = webrtc::I420Buffer::Create(kWidth, kHeight);
    auto small = webrtc::I420Buffer::Create(width, height);

    const double start = CpuSeconds();
    auto due = Clock::now();
    for (int64_t i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(due);
        due += std::chrono::microseconds(1'000'000 / kFps);
        velmora_bench::ToI420(grab.Grab(), grab.stride(), *i420);
        if (scaled)
            libyuv::I420Scale(i420->DataY(), i420->StrideY(), i420->DataU(), i420->StrideU(), i420->DataV(), i420->StrideV(),
                              kWidth, kHeight, small->MutableDataY(), small->StrideY(), small->MutableDataU(), small->StrideU(),
                              small->MutableDataV(), small->StrideV(), width, height, libyuv::kFilterBox);
        benchmark::DoNotOptimize(coders.EncodeDecode(scaled ? *small : *i420, i, i == 0));
    }
    return CpuSeconds() - start;
}

void BM_ScreenShare(benchmark::State& state)
{
    velmora_test::X11_Capture_Desktop x11;
    std::unique_ptr<velmora_test::Desktop_Session::Program> program;
    const auto window = static_cast<int64_t>(velmora_test::open_pattern_window(
        x11.desktop, VELMORA_X_PATTERN_WINDOW, {"--title", "Shared", "--size", "1920x1080", "--at", "0,0", "--moving"},
        program));
    if (!window) return state.SkipWithError("the pattern window did not show");
    double ours = 0, floor = 0;
    int64_t frames = 0;
    std::pair<int, int> viewer_size{0, 0};
    std::string codec_name;
    for (auto _ : state) {
        int64_t shared = 0;
        {
            std::lock_guard lock(g_viewer.mutex);
            g_viewer.connected = false;
            g_viewer.front = g_viewer.back = nullptr;
            g_viewer.pooled_frames = 0;
        }
        {
            Share share(window);
            if (!share.ok()) return state.SkipWithError("the share did not start");
            codec_name = share.VideoCodec();
            {
                std::unique_lock lock(g_viewer.mutex);
                if (!g_viewer.changed.wait_for(lock, 60s, [] {
                        return g_viewer.connected && (g_viewer.front || g_viewer.pooled_frames > 0);
                    }))
                    return state.SkipWithError("no frame reached the viewer");
            }
            const auto pair_before = NewestPairFrame();
            int64_t pooled_before;
            {
                std::lock_guard lock(g_viewer.mutex);
                pooled_before = g_viewer.pooled_frames;
            }
            const double start = CpuSeconds();
            for (const auto end = Clock::now() + Duration(); Clock::now() < end;) {
                std::this_thread::sleep_for(20ms);
                share.Acknowledge();
            }
            ours += CpuSeconds() - start;
            const auto pair_after = NewestPairFrame();
            viewer_size = NewestViewerSize();
            if (pair_before && pair_after) shared += static_cast<uint16_t>(*pair_after - *pair_before);
            {
                std::lock_guard lock(g_viewer.mutex);
                shared += g_viewer.pooled_frames - pooled_before;
            }
            frames += shared;
        }
        if (viewer_size.first <= 0 || viewer_size.second <= 0) return state.SkipWithError("the viewer's frames have no size");
        const auto type = webrtc::PayloadStringToCodecType(codec_name);
        if (type != webrtc::kVideoCodecVP8 && type != webrtc::kVideoCodecVP9)
            return state.SkipWithError(("the share sent \"" + codec_name + "\", and the floor has libvpx's codecs only").c_str());
        floor += FloorCpuSeconds(x11.desktop.display(), type, std::max<int64_t>(shared, 1), viewer_size.first, viewer_size.second);
    }
    state.SetLabel(codec_name);
    state.counters["ours_cpu_s"] = ours / state.iterations();
    state.counters["floor_cpu_s"] = floor / state.iterations();
    state.counters["frames"] = static_cast<double>(frames) / state.iterations();
    state.counters["viewer_width"] = viewer_size.first;
    state.counters["viewer_height"] = viewer_size.second;
    state.counters["of_floor"] = floor > 0 ? ours / floor : 0;
}
BENCHMARK(BM_ScreenShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
