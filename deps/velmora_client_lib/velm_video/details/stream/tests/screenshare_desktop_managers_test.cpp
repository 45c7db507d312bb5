// Two screen-share managers sharing a real window of a desktop (Xvfb with openbox): A captures the pattern window
// with the platform's capturer, B watches through the relayed signalling, and the picture B's subscriber finds in
// its frame memory is the window's, also after the window changed, was minimised and restored; a window that
// closes and a screen that goes away end their captures in their own ways.
#include <signal.h>

#include <cstddef>
#include <cstring>
#include <iostream>

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>

#include "desktop_session.h"
#include "pattern_window.h"
#include "two_managers.h"
#include "velmora_client_lib/velm_video/details/capture/desktop_capturer.h"
#include "webrtc/mock/frame_tools.h"
#include "x_screenshot.h"
// Last: Xlib's macros would rename names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

using namespace stream_test;
using Clock = std::chrono::steady_clock;

// The newest whole frame of the front/back pair B's subscriber was last told of, copied out of the pair's blocks
// (this process's memory); nothing before a frame, or when the pair holds no I420 picture.
webrtc::scoped_refptr<webrtc::I420Buffer> NewestPicture()
{
    std::optional<vl_session_subscriber_on_front_back_buffer_t> pair;
    {
        std::lock_guard lock(g_hosts[1].mutex);
        pair = g_hosts[1].pair;
    }
    if (!pair) return nullptr;
    const auto* front = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(pair->buffer_id_1));
    const auto* back = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(pair->buffer_id_2));
    const auto read = [](const void* at) {
        uint32_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint32_t selector = read(front + offsetof(vl_session_subscriber_front_block_t, selector));
        if (read(front + offsetof(vl_session_subscriber_front_block_t, pixel_format)) != VL_SESSION_SUBSCRIBER_PIXEL_FORMAT_I420)
            return nullptr;
        // The selector names the block the next frame goes into.
        const uint8_t* block = selector ? back : front;
        const uint8_t* record = selector ? back : front + offsetof(vl_session_subscriber_front_block_t, frame);
        vl_session_subscriber_frame_record_t frame;
        std::memcpy(&frame, record, sizeof frame);
        if (frame.width == 0 || frame.height == 0 || frame.data_end <= frame.data_start) return nullptr;
        const int w = static_cast<int>(frame.width), h = static_cast<int>(frame.height);
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        const uint8_t* y = block + frame.data_start;
        auto copy = webrtc::I420Buffer::Copy(w, h, y, w, y + w * h, cw, y + w * h + cw * ch, cw);
        // A frame written into this block meanwhile flipped the selector: read the newer one.
        if (read(front + offsetof(vl_session_subscriber_front_block_t, selector)) == selector) return copy;
    }
    return nullptr;
}

// A screenshot's pixels as an I420 picture of `width` x `height`.
webrtc::scoped_refptr<webrtc::I420Buffer> AsI420(const velmora_test::Screenshot& shot, int width, int height)
{
    auto full = webrtc::I420Buffer::Create(shot.width, shot.height);
    libyuv::RAWToI420(shot.rgb.data(), shot.width * 3, full->MutableDataY(), full->StrideY(), full->MutableDataU(),
                      full->StrideU(), full->MutableDataV(), full->StrideV(), shot.width, shot.height);
    if (shot.width == width && shot.height == height) return full;
    auto scaled = webrtc::I420Buffer::Create(width, height);
    scaled->ScaleFrom(*full);
    return scaled;
}

// Keeps a picture as a PNG in the test's output.
void Keep(const webrtc::I420BufferInterface& picture, const std::string& name)
{
    velmora_test::Screenshot shot;
    shot.width = picture.width();
    shot.height = picture.height();
    shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
    libyuv::I420ToRAW(picture.DataY(), picture.StrideY(), picture.DataU(), picture.StrideU(), picture.DataV(),
                      picture.StrideV(), shot.rgb.data(), shot.width * 3, shot.width, shot.height);
    EXPECT_TRUE(shot.save_png(velmora_test::test_output_dir() / name));
}

// Adds a RandR monitor `name` over `width` x `height` at `x`, 0 on the display, or with a width of 0 removes it;
// false when the server refuses.
bool SetMonitor(const std::string& display, const char* name, int x, int width, int height)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    bool ok = false;
    {
        const Atom atom = XInternAtom(d, name, False);
        if (width == 0) {
            XRRDeleteMonitor(d, DefaultRootWindow(d), atom);
            ok = true;
        } else if (XRRMonitorInfo* monitor = XRRAllocateMonitor(d, 0)) {
            monitor->name = atom;
            monitor->x = x;
            monitor->width = width;
            monitor->height = height;
            monitor->mwidth = width / 4;
            monitor->mheight = height / 4;
            XRRSetMonitor(d, DefaultRootWindow(d), monitor);
            XRRFreeMonitors(monitor);
            ok = true;
        }
        XSync(d, False);
    }
    XCloseDisplay(d);
    return ok;
}

// How many monitors the display lists.
int Monitors(const std::string& display)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return 0;
    int count = 0;
    if (XRRMonitorInfo* info = XRRGetMonitors(d, DefaultRootWindow(d), True, &count)) XRRFreeMonitors(info);
    XCloseDisplay(d);
    return count;
}

class DesktopManagers : public Managers {
protected:
    DesktopManagers() { platform_capture_ = true; }
    void TearDown() override
    {
        published_ = nullptr;
        Managers::TearDown();
    }

    void Xdotool(const std::string& command, int64_t window)
    {
        velmora_test::run_process({"/usr/bin/env", "DISPLAY=" + x11_.desktop.display(), "xdotool", command, "--sync",
                                   std::to_string(window)},
                                  {}, 30s);
    }
    static Capture_Source Shared(int32_t type, int64_t id, int width, int height, int32_t fps = 30)
    {
        Capture_Source source;
        source.type = type;
        source.source_id = std::to_string(id);
        source.quality = {2'000'000, width, height, fps, 0, 0};
        return source;
    }
    // A pattern window of `width` x `height` that does not move, shared by A at that size, 2 Mbit/s and 30 fps;
    // B joins and subscribes. The window's id, and the published session in published_.
    void ShareWindow(int width, int height, int64_t& window, std::shared_ptr<SessionInbound>& inbound)
    {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        window = static_cast<int64_t>(velmora_test::open_pattern_window(
            x11_.desktop, VELMORA_X_PATTERN_WINDOW, {"--title", "Shared", "--size", size, "--at", "100,100"}, window_));
        ASSERT_NE(window, 0);
        source_ = Shared(3, window, width, height);
        ASSERT_NO_FATAL_FAILURE(Join(inbound));
        published_ = std::dynamic_pointer_cast<SessionOutbound>(a_->find_outbound_session(uint64_t{1}));
        ASSERT_TRUE(published_);
        vl_session_subscriber_command_t reply;
        ASSERT_EQ(b_->add_session_subscriber(TwoSessions::AddSubscriberCommand(inbound->id()), reply), 0u);
    }
    // Host N's subscriber was told of a front/back pair within 20 s.
    static bool PairAnnounced(int host)
    {
        return g_hosts[host].reports.WaitFor([](Reports& r) {
            return std::count(r.subscriber_records.begin(), r.subscriber_records.end(), VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER) > 0;
        }, 20s);
    }

    // Waits at most `limit` for B's newest picture to match the window as the X server shows it now (PSNR over
    // 30 dB); the best PSNR seen, the matching picture kept as `name`.
    double WaitForWindowPicture(int64_t window, std::chrono::milliseconds limit, const std::string& name)
    {
        const auto shot = velmora_test::take_screenshot(x11_.desktop.display(), static_cast<unsigned long>(window));
        EXPECT_FALSE(shot.empty()) << "the window cannot be read back";
        if (shot.empty()) return 0;
        double best = 0;
        webrtc::scoped_refptr<webrtc::I420Buffer> kept;
        for (const auto end = Clock::now() + limit; best <= 30 && Clock::now() < end;) {
            if (auto picture = NewestPicture()) {
                const double psnr = webrtc::test::I420Psnr(*AsI420(shot, picture->width(), picture->height()), *picture);
                if (psnr > best) best = psnr, kept = picture;
            }
            if (best <= 30) std::this_thread::sleep_for(20ms);
        }
        if (kept) Keep(*kept, name + ".png");
        std::cout << name << ": PSNR " << best << " dB" << std::endl;
        return best;
    }

    // The capture statuses A's session reported in "update", in order.
    static std::vector<int> CaptureStatuses()
    {
        std::vector<int> out;
        std::lock_guard lock(g_hosts[0].reports.mutex);
        for (const auto& e : g_hosts[0].reports.events)
            if (e.name == "update" && e.payload.contains("captureStatus")) out.push_back(e.payload["captureStatus"].get<int>());
        return out;
    }
    static bool WaitForCaptureStatus(int status, std::chrono::milliseconds limit = 20s)
    {
        return g_hosts[0].reports.WaitFor([status](Reports& r) {
            for (auto it = r.events.rbegin(); it != r.events.rend(); ++it)
                if (it->name == "update" && it->payload.contains("captureStatus")) return it->payload["captureStatus"] == status;
            return false;
        }, limit);
    }

    velmora_test::X11_Capture_Desktop x11_;
    std::unique_ptr<velmora_test::Desktop_Session::Program> window_;  // killed by pid
    std::shared_ptr<SessionOutbound> published_;
};

TEST_F(DesktopManagers, TheWatcherSeesTheSharedWindowAndItsChangeWithinTwoSeconds)
{
    int64_t window = 0;
    std::shared_ptr<SessionInbound> inbound;
    ASSERT_NO_FATAL_FAILURE(ShareWindow(1280, 720, window, inbound));
    EXPECT_TRUE(std::dynamic_pointer_cast<DesktopCapturer>(published_->capturer_for_testing())) << "the platform's capturer";
    EXPECT_EQ(TwoSessions::Statuses(g_hosts[1].reports), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(g_hosts[0].reports.Payloads("streamClientJoined").size(), 1u);
    EXPECT_TRUE(PairAnnounced(1)) << "B's subscriber was never given a frame pair";
    EXPECT_GT(WaitForWindowPicture(window, 20s, "desktop_share_first"), 30);

    // The window turns its picture: B shows the new one within two seconds.
    const auto before = velmora_test::take_screenshot(x11_.desktop.display(), static_cast<unsigned long>(window));
    ASSERT_EQ(::kill(window_->pid(), SIGUSR1), 0);
    const auto changed_at = Clock::now();
    // The new picture reaches the X server in several pieces: a read between them (a loaded machine) shows part
    // of each, so the change is read once two reads in a row agree.
    velmora_test::Screenshot after, last;
    for (int i = 0; i < 100; ++i) {
        after = velmora_test::take_screenshot(x11_.desktop.display(), static_cast<unsigned long>(window));
        if (after.rgb != before.rgb && after.rgb == last.rgb) break;
        last = after;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(after.rgb, before.rgb) << "the window kept its picture";
    EXPECT_LT(webrtc::test::I420Psnr(*AsI420(before, 1280, 720), *AsI420(after, 1280, 720)), 20) << "hardly a change";
    EXPECT_GT(WaitForWindowPicture(window, 2s - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - changed_at),
                                   "desktop_share_changed"),
              30);
    const auto shown = NewestPicture();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width(), 1280);
    EXPECT_EQ(shown->height(), 720);
}

// The same window at another rate switches in place; minimised it has no video until restored, when a new
// capturer brings the picture back; closed, the capture fails without the error event that a screen gives.
TEST_F(DesktopManagers, AWindowSwitchedMinimisedRestoredAndClosed)
{
    int64_t window = 0;
    std::shared_ptr<SessionInbound> inbound;
    ASSERT_NO_FATAL_FAILURE(ShareWindow(640, 360, window, inbound));
    EXPECT_GT(WaitForWindowPicture(window, 20s, "desktop_window_shared"), 30);
    const auto capturer = published_->capturer_for_testing();
    const auto track = published_->video_track_for_testing();
    ASSERT_TRUE(capturer);
    ASSERT_TRUE(track);

    std::promise<int32_t> switched;
    published_->switch_source({Shared(3, window, 640, 360, 15), "Shared"}, [&](int32_t s) { switched.set_value(s); });
    EXPECT_EQ(switched.get_future().get(), 4);
    EXPECT_EQ(published_->capturer_for_testing(), capturer) << "switched in place";
    EXPECT_EQ(published_->video_track_for_testing(), track) << "the track source stays";
    EXPECT_EQ(published_->applied_source_for_testing().quality.fps, 15);

    Xdotool("windowminimize", window);
    ASSERT_TRUE(WaitForCaptureStatus(2)) << testing::PrintToString(CaptureStatuses());
    EXPECT_FALSE(published_->video_track_for_testing()) << "the tracks leave the viewer's connection";
    EXPECT_FALSE(published_->capturer_for_testing());

    Xdotool("windowactivate", window);
    ASSERT_TRUE(WaitForCaptureStatus(4)) << testing::PrintToString(CaptureStatuses());
    const auto restored = published_->capturer_for_testing();
    ASSERT_TRUE(restored);
    EXPECT_NE(restored, capturer) << "a new capturer for the restored window";
    EXPECT_TRUE(published_->video_track_for_testing());
    EXPECT_GT(WaitForWindowPicture(window, 20s, "desktop_window_restored"), 30) << "the picture comes back to B";

    window_.reset();  // closes it
    ASSERT_TRUE(WaitForCaptureStatus(-1)) << testing::PrintToString(CaptureStatuses());
    EXPECT_TRUE(g_hosts[0].reports.Payloads("streamCaptureError").empty()) << "a window's loss is no capture error";
}

// A screen that goes away (its monitor removed) is a capture error: -1 and "streamCaptureError" {}.
TEST_F(DesktopManagers, AScreenThatGoesAwayIsACaptureError)
{
    // A second monitor on the right half of the screen: screen 1 of the list.
    const std::string& display = x11_.desktop.display();
    ASSERT_EQ(Monitors(display), 1);
    ASSERT_TRUE(SetMonitor(display, "Extra", 960, 960, 1080));
    ASSERT_EQ(Monitors(display), 2) << "the server made no monitor";
    std::promise<std::pair<uint32_t, std::shared_ptr<SessionOutbound>>> created;
    a_->CreateOutboundSession(Shared(2, 1, 960, 540), [&](uint32_t code, auto session) { created.set_value({code, session}); });
    auto [code, session] = created.get_future().get();
    ASSERT_EQ(code, 0u);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->GetCaptureStatus(), 4);
    // A subscriber, so that the screen is captured.
    vl_session_subscriber_command_t reply;
    ASSERT_EQ(a_->add_session_subscriber(TwoSessions::AddSubscriberCommand(session->id()), reply), 0u);
    ASSERT_TRUE(PairAnnounced(0)) << "the screen was never captured";
    EXPECT_TRUE(g_hosts[0].reports.Payloads("streamCaptureError").empty());

    ASSERT_TRUE(SetMonitor(display, "Extra", 0, 0, 0));
    ASSERT_TRUE(WaitForCaptureStatus(-1)) << testing::PrintToString(CaptureStatuses());
    EXPECT_TRUE(g_hosts[0].reports.WaitFor([](Reports& r) {
        return std::any_of(r.events.begin(), r.events.end(), [](const Event& e) { return e.name == "streamCaptureError"; });
    }, 5s));
    EXPECT_EQ(g_hosts[0].reports.Payloads("streamCaptureError"), std::vector<json>{json::object()});
}

}  // namespace
