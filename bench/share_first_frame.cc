// The time from a sharer's Share to the viewer's first decoded frame, through the test voice server on loopback:
// one library, two connections in one channel (amy shares, Bob watches), driven with the page's own messages:
// amy makes and publishes the outbound session of the pattern window (1920x1080, moving, on a desktop of its
// own), Bob hears of the stream and asks to watch, amy lets him in, and Bob's view subscribes. The stream's
// connections stay on 127.0.0.1, as two programs on one machine keep them.
//   ours:      Share (the outbound session asked for) to the first frame in the view's buffers, wall time;
//              its stages from the library's debug lines (ms after Share): "join_ms" the request at amy,
//              "offer_ms" her first candidate (the offer is out), "ice_ms" ICE connected, "dtls_ms" the
//              connection up, "key_frame_ms" the first frame encoded (a key frame), "received_ms" and
//              "decoded_ms" at Bob, "view_ms" the frame in his view's buffers;
//   reference: two bare webrtcbin pipelines in this process doing the same media work (bare_webrtc_pair.h):
//              ximagesrc of the window's 1920x1080 area at 30 fps, GStreamer's vp9enc with our realtime settings,
//              ICE on 127.0.0.1, DTLS, webrtcbin's fixed 200 ms jitter buffer (our streams' before their delays
//              followed the path), vp9dec; its offer, answer and candidates are handed over in the process, so it
//              pays none of the server's relays;
//   floor:     the unavoidable parts alone, each measured in the same run: the four one-way relays through the
//              server the share needs (stream announced, join request, offer, answer: two command round
//              trips), one XShm grab of the area with libyuv's conversion, a fresh libvpx VP9 encoder made with
//              our settings and its first (key) frame, that frame decoded, and the reference's own ICE checks
//              and DTLS handshake.
// Run twice: through the server as it relays at once, and through one that spends 50 ms on each stream message
// it relays ("relay_ms", one message after the other, as a busy server may); the floor then counts the four
// relays' own 50 ms each, and every further message the share sends through the server costs its 50 ms on top.
// Printed: "ours_ms", "reference_ms", "floor_ms", "of_reference", "of_floor", the stages and "signals" (the
// stream messages the two ends had from each other through the server by then). Targets: ours_ms at
// most 1500 through either server, and at most 250 through the one that relays at once. Wall time is the measure (a latency); the stages show where it goes.
#include <benchmark/benchmark.h>
#define GST_USE_UNSTABLE_API  // webrtcbin's own types
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bench_main.h"
#include "pattern_window.h"
#include "share_library.h"
#include "bare_webrtc_pair.h"

// Last: Xlib's macros (Status, None, ...) would rename words of the headers above.
#include "x_shm_grab.h"

namespace {

using namespace velmora_bench::share;

// ---- ours: the library through the test voice server, amy sharing and Bob watching ----

class Library_Share {
public:
    explicit Library_Share(uint16_t port) : amy_(library_.Connect(port, "amy")), bob_(amy_ ? library_.Connect(port, "Bob") : 0) {}
    bool connected() const { return amy_ && bob_; }
    double RoundTrip() { return library_.RoundTrip(bob_); }

    // One share from Share to the first frame in Bob's view; false when a step never came.
    bool Run(int64_t window)
    {
        Library::NewRound();
        outbound_ = library_.Publish(amy_, window);
        if (!outbound_) return false;
        stream_ = library_.Join(bob_);
        if (stream_.is_null() || !library_.LetIn(outbound_, 0)) return false;
        join_ms = ms_since(g.share);
        inbound_ = library_.Subscribe();
        if (!inbound_) return false;
        view_ms = Library::WaitFirstPicture();
        return view_ms >= 0;
    }

    // Bob leaves and amy stops, as their pages do; the next round starts afresh.
    void Stop()
    {
        if (inbound_) Library::Leave(stream_, inbound_);
        if (outbound_) Library::Close(outbound_);
        inbound_ = outbound_ = 0;
        std::this_thread::sleep_for(1s);
    }

    double join_ms = -1, view_ms = -1;

private:
    Library library_;
    const uint64_t amy_, bob_;
    uint64_t outbound_ = 0, inbound_ = 0;
    json stream_;
};

// ---- the floor's media part: one frame grabbed, converted, key-frame encoded by a fresh encoder, decoded ----

double MediaFloorMs(const std::string& display)
{
    const auto start = Clock::now();
    velmora_bench::Shm_Grab grab(display, kWidth, kHeight);
    if (!grab.ok()) return -1;
    auto i420 = webrtc::I420Buffer::Create(kWidth, kHeight);
    velmora_bench::ToI420(grab.Grab(), grab.stride(), *i420);
    velmora_bench::Vpx_Coders coders(webrtc::kVideoCodecVP9, kWidth, kHeight, kFps, kBitrate, velmora_bench::SendPathCores());
    if (!coders.ok()) return -1;
    const auto decoded = coders.EncodeDecode(*i420, 0, true);
    const double used = ms_since(start);
    return decoded == std::pair<unsigned, unsigned>(kWidth, kHeight) ? used : -1;
}

void BM_ShareFirstFrame(benchmark::State& state)
{
    velmora_test::X11_Capture_Desktop x11;
    std::unique_ptr<velmora_test::Desktop_Session::Program> program;
    const auto window = static_cast<int64_t>(velmora_test::open_pattern_window(
        x11.desktop, VELMORA_X_PATTERN_WINDOW, {"--title", "Shared", "--size", "1920x1080", "--at", "0,0", "--moving"},
        program));
    if (!window) return state.SkipWithError("the pattern window did not show");
    trust_test_root();
    const auto relay_ms = state.range(0);
    velmora_test::Voice_Server_Process server(server_options(relay_ms));

    Line_Sink sink;
    Library_Share library(server.port());
    if (!library.connected()) return state.SkipWithError("the connections did not come up");
    // The library's start-up work (its codec probe) is done when a person shares; the DTLS certificate is
    // made once the first round's share is published, on the factory's thread.
    std::this_thread::sleep_for(2s);

    std::map<std::string, double> sums;
    double ours = 0, reference = 0, floor = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        if (!library.Run(window)) return state.SkipWithError("the viewer got no frame");
        const std::map<std::string, double> stages = {
            {"join_ms", library.join_ms},
            {"offer_ms", stage("(sharing): first candidate gathered")},
            {"ice_ms", stage("(sharing): ICE connected")},
            {"dtls_ms", stage("(sharing): connected: ICE and DTLS")},
            {"key_frame_ms", stage(": first frame encoded, 1920x1080, a key frame")},
            {"received_ms", stage(": first frame received")},
            {"decoded_ms", stage(": first frame decoded, 1920x1080")},
            {"view_ms", library.view_ms},
        };
        // The stream messages both ends had from each other through the server by the first frame (each waits
        // its time at a slow one).
        sums["signals"] += lines_with("OnStreamSignalingMessage from");
        library.Stop();
        for (const auto& [name, value] : stages) {
            // Each stage has its line in the log, and the view gets the shared size.
            if (value < 0) return state.SkipWithError(("no log line of the stage " + name).c_str());
            sums[name] += value;
        }
        ours += library.view_ms;

        Bare_Pair bare(x11.desktop.display());
        if (!bare.error().empty()) return state.SkipWithError(("the reference did not start: " + bare.error()).c_str());
        const double bare_ms = bare.Run();
        if (bare_ms < 0) return state.SkipWithError("the reference got no frame");
        reference += bare_ms;

        double relays = 0;
        for (int i = 0; i < 2; ++i) relays += library.RoundTrip();
        const double media = MediaFloorMs(x11.desktop.display());
        if (media < 0 || relays < 0 || bare.TransportMs() < 0) return state.SkipWithError("a part of the floor failed");
        // The four relays the share needs wait their time at a slow server.
        relays += 4.0 * static_cast<double>(relay_ms);
        floor += relays + media + bare.TransportMs();
        sums["floor_relays_ms"] += relays;
        sums["floor_media_ms"] += media;
        sums["floor_transport_ms"] += bare.TransportMs();
        ++rounds;
    }
    const double n = static_cast<double>(rounds);
    for (const auto& [name, sum] : sums) state.counters[name] = sum / n;
    state.counters["ours_ms"] = ours / n;
    state.counters["reference_ms"] = reference / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["of_reference"] = ours / reference;
    state.counters["of_floor"] = ours / floor;
}
// The argument: the server's time for each stream message it relays, in ms.
BENCHMARK(BM_ShareFirstFrame)->ArgName("relay_ms")->Arg(0)->Arg(50)->Iterations(std::getenv("VELMORA_BENCH_SMOKE") ? 1 : 5)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    return velmora_bench::run_benchmarks(argc, argv);
}
