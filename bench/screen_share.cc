// The CPU a one-viewer 1080p30 share of a window costs this process: the pattern window full screen on a desktop
// of its own (Xvfb), shared by manager A and watched by manager B of the same process, their signalling texts
// carried by a relay thread, VP8 in software, for 20 s (2 s in the ctest smoke run).
//   ours:  the process's CPU seconds over the share (A's capture, transformer, encoder and peer connection; B's
//          peer connection, decoder and frames to its subscriber);
//   floor: the unavoidable parts of the same number of frames, in the same run, at the same 30 fps pace: an
//          XShmGetImage of the same 1920x1080 area with libyuv's ARGBToI420, vpx_codec_encode with our realtime
//          VP8 settings, and vpx_codec_decode of its packets.
// Printed: "ours_cpu_s", "floor_cpu_s", "frames" and "of_floor" = ours / floor. Target: of_floor <= 1.5.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "pattern_window.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"
#include "webrtc/api/thread.h"
#include "webrtc/codecs/coder_common.h"
#include "webrtc/codecs/realtime_config.h"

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
} g_viewer;

uint16_t FrameNumberAt(const uint8_t* block, size_t offset)
{
    // The record's frame number is the third field; the writer changes it while we read.
    return static_cast<uint16_t>(__atomic_load_n(reinterpret_cast<const uint32_t*>(block + offset + 8), __ATOMIC_ACQUIRE));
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
        g_viewer.pooled_number =
            FrameNumberAt(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record->on_frame.buffer_id)), 4);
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
        b_->OnStreamSignalingJson(kPublisherAtB,
                                  {{"cmd", "joinResponse"}, {"args", {{"decision", true}, {"offer", offer.get_future().get()}}}});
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
};

// CPU seconds of `frames` frames grabbed, converted, encoded and decoded at 30 frames a second.
double FloorCpuSeconds(const std::string& display, int64_t frames)
{
    Shm_Grab grab(display, kWidth, kHeight);
    if (!grab.ok()) return 0;
    webrtc::VideoCodec codec;
    codec.codecType = webrtc::kVideoCodecVP8;
    codec.width = kWidth;
    codec.height = kHeight;
    codec.maxFramerate = kFps;
    codec.startBitrate = kBitrate / 1000;
    codec.maxBitrate = kBitrate / 1000;
    const webrtc::VideoEncoder::Settings settings(webrtc::VideoEncoder::Capabilities(false), 4, 1200);
    vpx_codec_enc_cfg_t cfg;
    webrtc::codecs::VpxRealtimeConfig(webrtc::kVideoCodecVP8, codec, settings, &cfg);
    vpx_codec_ctx_t encoder{}, decoder{};
    vpx_codec_enc_init(&encoder, vpx_codec_vp8_cx(), &cfg, 0);
    webrtc::codecs::VpxRealtimeControls(webrtc::kVideoCodecVP8, &encoder);
    vpx_codec_dec_cfg_t dec_cfg{};
    vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), &dec_cfg, 0);
    auto i420 = webrtc::I420Buffer::Create(kWidth, kHeight);

    const double start = CpuSeconds();
    auto due = Clock::now();
    for (int64_t i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(due);
        due += std::chrono::microseconds(1'000'000 / kFps);
        const uint8_t* bgra = grab.Grab();
        libyuv::ARGBToI420(bgra, grab.stride(), i420->MutableDataY(), i420->StrideY(), i420->MutableDataU(),
                           i420->StrideU(), i420->MutableDataV(), i420->StrideV(), kWidth, kHeight);
        vpx_image_t img;
        vpx_img_wrap(&img, VPX_IMG_FMT_I420, kWidth, kHeight, 1, i420->MutableDataY());
        webrtc::codecs::PointAtPlanes(img, *i420);
        vpx_codec_encode(&encoder, &img, i * 3000, 3000, i == 0 ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
        vpx_codec_iter_t it = nullptr;
        while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&encoder, &it)) {
            if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
            vpx_codec_decode(&decoder, static_cast<const uint8_t*>(pkt->data.frame.buf),
                             static_cast<unsigned>(pkt->data.frame.sz), nullptr, 0);
            vpx_codec_iter_t out = nullptr;
            while (vpx_image_t* picture = vpx_codec_get_frame(&decoder, &out)) benchmark::DoNotOptimize(picture->planes[0]);
        }
    }
    const double used = CpuSeconds() - start;
    vpx_codec_destroy(&encoder);
    vpx_codec_destroy(&decoder);
    return used;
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
            if (pair_before && pair_after) shared += static_cast<uint16_t>(*pair_after - *pair_before);
            {
                std::lock_guard lock(g_viewer.mutex);
                shared += g_viewer.pooled_frames - pooled_before;
            }
            frames += shared;
        }
        floor += FloorCpuSeconds(x11.desktop.display(), std::max<int64_t>(shared, 1));
    }
    state.counters["ours_cpu_s"] = ours / state.iterations();
    state.counters["floor_cpu_s"] = floor / state.iterations();
    state.counters["frames"] = static_cast<double>(frames) / state.iterations();
    state.counters["of_floor"] = floor > 0 ? ours / floor : 0;
}
BENCHMARK(BM_ScreenShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
