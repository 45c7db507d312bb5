// Glass to glass on a share that runs: from the moment a picture is on the sharer's screen, and so captured, to the
// moment the viewer's view holds it, on loopback. Two programs through the test voice server: this one is Bob,
// who watches; it starts itself again as amy ("--sharer"), who shares the pattern window (1920x1080, still, on a
// desktop of its own) and lets Bob in. A stamp in the window's corner tells each picture apart: a 12-bit count
// and its check, in 16 black or white blocks, painted anew every 2 ms (one XPutImage each, so a grab sees one
// whole stamp), and the time of each paint kept. A picture that shows stamp n was captured after paint n and
// before paint n + 1: its time from paint n is the figure, within 2 ms of the capture.
//   ours:      each picture in Bob's view (its buffers, where the page draws from) from its stamp's paint, for
//              3 s of the share a round (one round in the ctest smoke run, three else): the median and the 95th
//              percentile;
//   reference: the same through two bare webrtcbin pipelines in this process (bare_webrtc_pair.h: ximagesrc of
//              the screen's area at 30 fps, vp9enc with our realtime settings, webrtcbin's fixed 200 ms jitter
//              buffer, vp9dec), each decoded picture from its stamp's paint;
//   floor:     the work no share can skip, done here one picture at a time at 30 fps: an XShm grab of the area
//              and libyuv's conversion, libvpx VP9 encoding with our realtime settings (a picture after the
//              first, as in a share that runs), the encoded bytes through the transport alone (1200-byte
//              datagrams from one loopback UDP socket to another), and libvpx decoding; each from its stamp's
//              paint, with the parts' medians ("floor_grab_ms", "floor_encode_ms", "floor_transport_ms",
//              "floor_decode_ms").
// Printed: "ours_ms", "ours_p95_ms", "reference_ms", "reference_p95_ms", "floor_ms", the floor's parts,
// "of_reference", "of_floor", "pictures" (ours that were read), "pictures_per_s" and "unread" (ours whose stamp
// did not read). Target: ours_ms at most 80. Wall time is the measure; a share that stops (no picture in a
// round), a reference or floor without a picture read, or a sharer that ends with an error fails the run.
#include <benchmark/benchmark.h>
#define GST_USE_UNSTABLE_API  // webrtcbin's own types
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "pattern_window.h"
#include "share_library.h"
#include "bare_webrtc_pair.h"

// Last: Xlib's macros (Status, None, ...) would rename words of the headers above.
#include "x_shm_grab.h"

namespace {

using namespace velmora_bench::share;

// A round's time for each of the three: the smoke run's too, as the sanitizer build under a full test run may
// show a picture a second at times.
std::chrono::milliseconds Measured() { return 3000ms; }

// ---- the stamp ----

constexpr int kCodeBits = 12, kStampBits = 16, kBlock = 24;
constexpr int kStampX = 48, kStampY = 48;  // in the window, on the 8-pixel grid the coders work in
constexpr auto kPaintInterval = 2ms;

uint16_t StampOf(uint16_t code)
{
    const uint16_t check = (code ^ (code >> 4) ^ (code >> 8)) & 0xF;
    return static_cast<uint16_t>(code | check << kCodeBits);
}

// The count of the stamp at `x`, `y` of a picture's luma; none where it does not read as one.
std::optional<uint16_t> CodeIn(const uint8_t* luma, int stride, int width, int height, int x, int y)
{
    if (!luma || x < 0 || y < 0 || x + kStampBits * kBlock > width || y + kBlock > height) return std::nullopt;
    uint16_t stamp = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        // The middle of the block, away from the coders' blur at its edges.
        int sum = 0;
        for (int dy = 8; dy < 16; ++dy)
            for (int dx = 8; dx < 16; ++dx) sum += luma[static_cast<size_t>(y + dy) * stride + x + bit * kBlock + dx];
        if (sum / 64 > 128) stamp = static_cast<uint16_t>(stamp | 1u << bit);
    }
    const uint16_t code = stamp & ((1u << kCodeBits) - 1);
    if (StampOf(code) != stamp) return std::nullopt;
    return code;
}

// Paints the stamp into the window every kPaintInterval on a thread of its own and keeps when each count was
// painted.
class Stamper {
public:
    Stamper(const std::string& display, unsigned long window) : window_(window)
    {
        display_ = XOpenDisplay(display.c_str());
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        pixels_.resize(static_cast<size_t>(kStampBits) * kBlock * kBlock * 4);
        image_ = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0, reinterpret_cast<char*>(pixels_.data()),
                              kStampBits * kBlock, kBlock, 32, 0);
        Window child = 0;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), kStampX, kStampY, &screen_x_, &screen_y_, &child);
        for (auto& t : painted_) t = -1;
        thread_ = std::thread([this] { Run(); });
    }
    ~Stamper()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (image_) {
            image_->data = nullptr;  // the vector owns the pixels
            XDestroyImage(image_);
        }
        if (gc_) XFreeGC(display_, gc_);
        if (display_) XCloseDisplay(display_);
    }
    Stamper(const Stamper&) = delete;
    Stamper& operator=(const Stamper&) = delete;
    bool ok() const { return image_ != nullptr; }
    // Where the stamp is on the screen.
    int screen_x() const { return screen_x_; }
    int screen_y() const { return screen_y_; }
    // When count `code` was last painted (once the server had it), none before its first paint.
    std::optional<Clock::time_point> PaintedAt(uint16_t code) const
    {
        const int64_t ns = painted_[code & ((1u << kCodeBits) - 1)].load(std::memory_order_acquire);
        if (ns < 0) return std::nullopt;
        return Clock::time_point(std::chrono::nanoseconds(ns));
    }
    // The time from count `code`'s paint to now, in ms; none when it was never painted.
    std::optional<double> SincePaint(uint16_t code, Clock::time_point now = Clock::now()) const
    {
        const auto at = PaintedAt(code);
        if (!at) return std::nullopt;
        return std::chrono::duration<double, std::milli>(now - *at).count();
    }

private:
    void Run()
    {
        auto next = Clock::now();
        for (uint16_t code = 0; !stop_; code = (code + 1) & ((1u << kCodeBits) - 1)) {
            const uint16_t stamp = StampOf(code);
            for (int y = 0; y < kBlock; ++y)
                for (int bit = 0; bit < kStampBits; ++bit)
                    std::fill_n(&pixels_[(static_cast<size_t>(y) * kStampBits * kBlock + bit * kBlock) * 4], kBlock * 4,
                                static_cast<uint8_t>(stamp & (1u << bit) ? 0xFF : 0x00));
            XPutImage(display_, window_, gc_, image_, 0, 0, kStampX, kStampY, kStampBits * kBlock, kBlock);
            XSync(display_, False);
            painted_[code].store(Clock::now().time_since_epoch().count(), std::memory_order_release);
            next += kPaintInterval;
            std::this_thread::sleep_until(next);
        }
    }

    Display* display_ = nullptr;
    const unsigned long window_;
    GC gc_ = nullptr;
    std::vector<uint8_t> pixels_;
    XImage* image_ = nullptr;
    int screen_x_ = 0, screen_y_ = 0;
    std::array<std::atomic<int64_t>, 1u << kCodeBits> painted_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Times in ms, and their percentiles.
struct Samples {
    std::vector<double> ms;
    double At(double fraction) const
    {
        if (ms.empty()) return -1;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<size_t>(fraction * static_cast<double>(sorted.size())))];
    }
    double Median() const { return At(0.5); }
};

// ---- amy: the sharing program ----

std::atomic<bool> g_end{false};

// Shares `window` as amy on the server at `port` and lets every viewer in, until SIGTERM. Says "shared" once the
// share is published; 0 when it ended as asked.
int RunSharer(uint16_t port, int64_t window)
{
    signal(SIGTERM, [](int) { g_end = true; });
    trust_test_root();
    Library library;
    const uint64_t amy = library.Connect(port, "amy");
    if (!amy) {
        std::fprintf(stderr, "amy did not connect\n");
        return 1;
    }
    Library::NewRound();
    const uint64_t outbound = library.Publish(amy, window);
    if (!outbound) {
        std::fprintf(stderr, "the share was not published\n");
        return 1;
    }
    std::printf("shared\n");
    std::fflush(stdout);
    for (size_t seen = 0; !g_end;)
        if (library.LetIn(outbound, seen, 200ms)) ++seen;
    Library::Close(outbound);
    std::this_thread::sleep_for(500ms);
    return 0;
}

// ---- Bob: the viewer's pictures ----

// Each new picture in Bob's view for `measured`, from its stamp's paint; the pictures whose stamp did not read
// are counted in `unread`.
Samples Ours(const Stamper& stamper, std::chrono::milliseconds measured, int* unread)
{
    Samples s;
    uint16_t last = Library::Newest().frame_number;
    for (const auto end = Clock::now() + measured; Clock::now() < end; std::this_thread::sleep_for(200us)) {
        const View_Picture p = Library::Newest();
        if (p.frame_number == last) continue;
        const auto seen = Clock::now();
        last = p.frame_number;
        const auto code = CodeIn(p.luma, p.width, p.width, p.height, kStampX, kStampY);
        const auto since = code ? stamper.SincePaint(*code, seen) : std::nullopt;
        if (since)
            s.ms.push_back(*since);
        else
            ++*unread;
    }
    return s;
}

// ---- the reference ----

Samples Reference(const std::string& display, const Stamper& stamper, std::chrono::milliseconds measured, std::string* error)
{
    std::mutex mutex;
    Samples s;
    bool measuring = false;
    Bare_Pair bare(display, [&](const uint8_t* luma, int stride, int width, int height) {
        const auto seen = Clock::now();
        const auto code = CodeIn(luma, stride, width, height, stamper.screen_x(), stamper.screen_y());
        const auto since = code ? stamper.SincePaint(*code, seen) : std::nullopt;
        std::lock_guard lock(mutex);
        if (measuring && since) s.ms.push_back(*since);
    });
    if (!bare.error().empty()) {
        *error = "the reference did not start: " + bare.error();
        return s;
    }
    if (bare.Run() < 0) {
        *error = "the reference got no frame";
        return s;
    }
    // Past its start (the first key frame and the encoder's rate settling), as ours is.
    std::this_thread::sleep_for(1s);
    {
        std::lock_guard lock(mutex);
        measuring = true;
    }
    std::this_thread::sleep_for(measured);
    std::lock_guard lock(mutex);
    measuring = false;
    return s;
}

// ---- the floor ----

// Two UDP sockets on loopback, one sending to the other.
class Loopback_Datagrams {
public:
    Loopback_Datagrams()
    {
        for (int& fd : fds_) {
            fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
            // Room for a key frame's datagrams.
            const int room = 8 << 20;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        }
        socklen_t length = sizeof to_;
        ok_ = getsockname(fds_[1], reinterpret_cast<sockaddr*>(&to_), &length) == 0;
    }
    ~Loopback_Datagrams()
    {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    Loopback_Datagrams(const Loopback_Datagrams&) = delete;
    Loopback_Datagrams& operator=(const Loopback_Datagrams&) = delete;
    bool ok() const { return ok_; }

    // `bytes` sent in 1200-byte datagrams and received whole on the other side; false when any went missing.
    bool Carry(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* received)
    {
        received->clear();
        for (size_t at = 0; at < bytes.size(); at += kDatagram) {
            const size_t n = std::min(kDatagram, bytes.size() - at);
            if (sendto(fds_[0], bytes.data() + at, n, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) != static_cast<ssize_t>(n))
                return false;
        }
        uint8_t datagram[kDatagram];
        while (received->size() < bytes.size()) {
            const ssize_t n = recv(fds_[1], datagram, sizeof datagram, 0);
            if (n <= 0) return false;
            received->insert(received->end(), datagram, datagram + n);
        }
        return true;
    }

private:
    static constexpr size_t kDatagram = 1200;
    int fds_[2] = {-1, -1};
    sockaddr_in to_{};
    bool ok_ = false;
};

struct Floor {
    Samples total, grab, encode, transport, decode;
};

Floor FloorOf(const std::string& display, const Stamper& stamper, std::chrono::milliseconds measured, std::string* error)
{
    Floor f;
    velmora_bench::Shm_Grab grab(display, kWidth, kHeight);
    velmora_bench::Vpx_Coders coders(webrtc::kVideoCodecVP9, kWidth, kHeight, kFps, kBitrate, velmora_bench::SendPathCores());
    Loopback_Datagrams transport;
    if (!grab.ok() || !coders.ok() || !transport.ok()) {
        *error = "a part of the floor did not start";
        return f;
    }
    auto i420 = webrtc::I420Buffer::Create(kWidth, kHeight);
    const auto interval = std::chrono::microseconds(1'000'000 / kFps);
    const int warm = kFps;  // the first second: the key frame and the rate settling
    const int frames = warm + static_cast<int>(measured / interval);
    std::vector<uint8_t> received;
    auto next = Clock::now();
    for (int i = 0; i < frames; ++i, next += interval) {
        std::this_thread::sleep_until(next);
        const auto start = Clock::now();
        velmora_bench::ToI420(grab.Grab(), grab.stride(), *i420);
        const auto grabbed = Clock::now();
        const auto encoded = coders.Encode(*i420, i, i == 0);
        const auto coded = Clock::now();
        std::vector<std::vector<uint8_t>> carried;
        for (const auto& e : encoded) {
            if (!transport.Carry(e, &received)) {
                *error = "the floor's datagrams went missing";
                return f;
            }
            carried.push_back(received);
        }
        const auto moved = Clock::now();
        const vpx_image_t* picture = nullptr;
        for (const auto& e : carried) picture = coders.Decode(e);
        const auto done = Clock::now();
        if (i < warm) continue;
        const auto code = picture ? CodeIn(picture->planes[0], picture->stride[0], static_cast<int>(picture->d_w),
                                           static_cast<int>(picture->d_h), stamper.screen_x(), stamper.screen_y())
                                  : std::nullopt;
        const auto since = code ? stamper.SincePaint(*code, done) : std::nullopt;
        if (!since) continue;
        const auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        f.total.ms.push_back(*since);
        f.grab.ms.push_back(ms(start, grabbed));
        f.encode.ms.push_back(ms(grabbed, coded));
        f.transport.ms.push_back(ms(coded, moved));
        f.decode.ms.push_back(ms(moved, done));
    }
    return f;
}

// This program, to start again as the sharer.
std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

void BM_GlassToGlass(benchmark::State& state)
{
    velmora_test::X11_Capture_Desktop x11;
    std::unique_ptr<velmora_test::Desktop_Session::Program> window_program;
    const unsigned long window = velmora_test::open_pattern_window(
        x11.desktop, VELMORA_X_PATTERN_WINDOW, {"--title", "Shared", "--size", "1920x1080", "--at", "0,0"}, window_program);
    if (!window) return state.SkipWithError("the pattern window did not show");
    Stamper stamper(x11.desktop.display(), window);
    if (!stamper.ok()) return state.SkipWithError("the stamp could not be painted");
    trust_test_root();
    velmora_test::Voice_Server_Process server(server_options(0));

    Samples ours, reference;
    Floor floor;
    int unread = 0;
    std::unique_ptr<velmora_test::Desktop_Session::Program> sharer;
    {
        // Bob is in the channel when amy shares, and hears of the stream as it starts.
        Library library;
        const uint64_t bob = library.Connect(server.port(), "Bob");
        if (!bob) return state.SkipWithError("Bob did not connect");
        Library::NewRound();
        sharer = x11.desktop.start({Self(), "--sharer", std::to_string(server.port()), std::to_string(window)});
        for (const auto end = Clock::now() + 60s; sharer->out().find("shared") == std::string::npos; std::this_thread::sleep_for(50ms))
            if (!sharer->running() || Clock::now() > end)
                return state.SkipWithError(("the sharer did not share: " + sharer->err().substr(0, 2000)).c_str());
        const json stream = library.Join(bob);
        if (stream.is_null()) return state.SkipWithError("Bob did not hear of the stream");
        const uint64_t inbound = library.Subscribe();
        if (!inbound) return state.SkipWithError("Bob was not let in");
        if (Library::WaitFirstPicture() < 0) return state.SkipWithError("Bob got no picture");
        // Past the share's start (the first key frame and the encoder's rate settling).
        std::this_thread::sleep_for(1s);
        for (auto _ : state) {
            const Samples round = Ours(stamper, Measured(), &unread);
            // A share that stopped (how many pictures a second it shows is a figure, which a loaded machine lowers).
            if (round.ms.empty())
                return state.SkipWithError(("the share showed no picture whose stamp read in " + std::to_string(Measured().count()) +
                                            " ms (" + std::to_string(unread) + " whose stamp did not)")
                                               .c_str());
            ours.ms.insert(ours.ms.end(), round.ms.begin(), round.ms.end());
            std::string error;
            const Samples bare = Reference(x11.desktop.display(), stamper, Measured(), &error);
            if (!error.empty() || bare.ms.empty()) return state.SkipWithError(error.empty() ? "no reference picture read" : error.c_str());
            reference.ms.insert(reference.ms.end(), bare.ms.begin(), bare.ms.end());
            const Floor f = FloorOf(x11.desktop.display(), stamper, Measured(), &error);
            if (!error.empty() || f.total.ms.empty()) return state.SkipWithError(error.empty() ? "no floor picture read" : error.c_str());
            for (auto [into, from] : {std::pair{&floor.total, &f.total}, std::pair{&floor.grab, &f.grab}, std::pair{&floor.encode, &f.encode},
                                      std::pair{&floor.transport, &f.transport}, std::pair{&floor.decode, &f.decode}})
                into->ms.insert(into->ms.end(), from->ms.begin(), from->ms.end());
        }
        Library::Leave(stream, inbound);
    }
    kill(sharer->pid(), SIGTERM);
    const auto ended = sharer->wait(30s);
    if (ended != 0)
        return state.SkipWithError(("the sharer ended with " + (ended ? std::to_string(*ended) : std::string("no end")) + ": " +
                                    sharer->err().substr(0, 2000))
                                       .c_str());
    state.counters["ours_ms"] = ours.Median();
    state.counters["ours_p95_ms"] = ours.At(0.95);
    state.counters["reference_ms"] = reference.Median();
    state.counters["reference_p95_ms"] = reference.At(0.95);
    state.counters["floor_ms"] = floor.total.Median();
    state.counters["floor_grab_ms"] = floor.grab.Median();
    state.counters["floor_encode_ms"] = floor.encode.Median();
    state.counters["floor_transport_ms"] = floor.transport.Median();
    state.counters["floor_decode_ms"] = floor.decode.Median();
    state.counters["of_reference"] = ours.Median() / reference.Median();
    state.counters["of_floor"] = ours.Median() / floor.total.Median();
    state.counters["pictures"] = static_cast<double>(ours.ms.size());
    state.counters["pictures_per_s"] = static_cast<double>(ours.ms.size()) / (static_cast<double>(state.iterations()) * Measured().count() / 1000.0);
    state.counters["unread"] = unread;
}
BENCHMARK(BM_GlassToGlass)->Iterations(std::getenv("VELMORA_BENCH_SMOKE") ? 1 : 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--sharer") return RunSharer(static_cast<uint16_t>(std::stoi(argv[2])), std::stoll(argv[3]));
    gst_init(&argc, &argv);
    return velmora_bench::run_benchmarks(argc, argv);
}
