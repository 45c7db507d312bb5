/*
 * Tests how capture sources are listed with thumbnails: the size arithmetic alone, then a capturer
 * on an X11 desktop whose pictures are decoded and compared with a screenshot, then capturers over
 * a fake desktop that can hold back or line up captures. In each capturer test a Deliveries object
 * subscribes, and the test waits on it until enough lists have come. Delivered lists are kept
 * under the mutex in Deliveries, the fake's selections and gate counts under the one in
 * Fake_Desktop. The fake's sources must be filled in before the subscription starts a cycle, since
 * they are listed without locking.
 */
#include "velmora_client_lib/velm_video/details/thumbnail_capturer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "desktop_session.h"
#include "pattern_window.h"
#include "test_tools.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "x_screenshot.h"

namespace com::velmora::video {
namespace {

using namespace std::chrono_literals;

// The rows expect the smaller of the two side ratios as the scale, never above 1, with a broken
// pixel rounded up: 1080x1920 takes 198/1920, so the width 111.375 becomes 112, and 320x200 takes
// 198/200, so 316.8 becomes 317. A 300x150 picture is not enlarged, and an empty box leaves the
// size alone.
TEST(ThumbnailSize, FramesFitTheBox) {
    const struct {
        int32_t w, h, box_w, box_h, out_w, out_h;
    } rows[] = {
        {1920, 1080, 352, 198, 352, 198}, {1080, 1920, 352, 198, 112, 198}, {4000, 1000, 352, 198, 352, 88},
        {300, 150, 352, 198, 300, 150},   {320, 200, 352, 198, 317, 198},   {1920, 1080, 0, 0, 1920, 1080},
        {1920, 1080, 20000, 20000, 1920, 1080},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " in " << r.box_w << "x" << r.box_h);
        const auto size = thumbnail_size(r.w, r.h, r.box_w, r.box_h);
        EXPECT_EQ(size.width(), r.out_w);
        EXPECT_EQ(size.height(), r.out_h);
    }
}

// The decoded thumbnail (dwebp) as width, height, mean colour and the count of pixels not wholly opaque; kept
// as a PNG under `name`.
struct Decoded {
    int width = 0, height = 0;
    double r = 0, g = 0, b = 0;
    size_t translucent = 0;
};
// Turns the thumbnail's base64 text back into a WebP file and has dwebp write it out three times:
// PPM for the colours, PNG to look at, PAM for the alpha, which PPM cannot hold. EXPECT only notes
// a failure and goes on, so the code below also has to cope with an empty picture.
Decoded decode(const SourceScreenshot& shot, const std::string& name) {
    // Base64 text is longer than the bytes it stands for, so a buffer of its length is enough; the
    // resize then cuts it to the count that base64_decode returns.
    std::vector<uint8_t> bytes(shot.webp.size());
    int error = 0;
    bytes.resize(base64_decode(shot.webp.data(), shot.webp.size(), bytes.data(), static_cast<uint32_t>(bytes.size()), error));
    EXPECT_EQ(error, 0);
    velmora_test::Temp_Dir dir;
    const auto webp = dir.path() / "thumb.webp", ppm = dir.path() / "thumb.ppm";
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before dwebp opens it.
    std::ofstream(webp, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(velmora_test::run_process({"dwebp", webp.string(), "-ppm", "-o", ppm.string()}).exit_code, 0);
    const auto png = velmora_test::test_output_dir() / (name + ".png");
    velmora_test::run_process({"dwebp", webp.string(), "-o", png.string()});
    std::cout << "thumbnail: " << png.string() << std::endl;
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int max = 0;
    Decoded d;
    in >> magic >> d.width >> d.height >> max;
    // One whitespace byte parts the PPM header from the pixels; left unread, it would shift every
    // colour by one byte.
    in.get();
    std::vector<uint8_t> pixels(static_cast<size_t>(d.width) * d.height * 3);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    // Written as i + 2 < size so that an empty picture, with an unsigned size of 0, does not wrap
    // around.
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
        d.r += pixels[i];
        d.g += pixels[i + 1];
        d.b += pixels[i + 2];
    }
    // The alpha plane, from the RGBA form of the same picture (a header of lines up to ENDHDR, then 4 bytes a pixel).
    const auto pam = dir.path() / "thumb.pam";
    EXPECT_EQ(velmora_test::run_process({"dwebp", webp.string(), "-pam", "-o", pam.string()}).exit_code, 0);
    std::ifstream rgba(pam, std::ios::binary);
    for (std::string line; std::getline(rgba, line) && line != "ENDHDR";) {
    }
    std::vector<uint8_t> quads(static_cast<size_t>(d.width) * d.height * 4);
    rgba.read(reinterpret_cast<char*>(quads.data()), static_cast<std::streamsize>(quads.size()));
    EXPECT_EQ(rgba.gcount(), static_cast<std::streamsize>(quads.size()));
    for (size_t i = 3; i < quads.size(); i += 4) d.translucent += quads[i] != 0xFF;
    // At least 1, so that an empty picture gives means of 0 and not a division by zero.
    const double n = std::max<size_t>(1, pixels.size() / 3);
    d.r /= n;
    d.g /= n;
    d.b /= n;
    return d;
}

// Collects what a capturer delivers. The callback appends one tuple for each call and wakes the
// test, which sleeps in wait_for; the mutex guards lists, which may grow and move its elements
// while cycles go on.
struct Deliveries {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::tuple<Source_List<SourceInfoCamera>, Source_List<SourceInfoScreenOrWindow>,
                           Source_List<SourceInfoScreenOrWindow>>>
        lists;
    Sources_Callback callback() {
        return [this](const auto& cameras, const auto& screens, const auto& windows) {
            std::lock_guard lock(mutex);
            lists.emplace_back(cameras, screens, windows);
            changed.notify_all();
        };
    }
    // True as soon as at least count lists have come, also when they came before the call, since
    // the condition is tested first; false after 60 seconds.
    bool wait_for(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return lists.size() >= count; });
    }
};

// The pointer leads into the list passed in, so that list must outlive it. A list that holds an
// error code instead of sources makes std::get throw, which fails the test.
const SourceInfoScreenOrWindow* find(const Source_List<SourceInfoScreenOrWindow>& list, int64_t id) {
    for (const auto& s : std::get<std::vector<SourceInfoScreenOrWindow>>(list))
        if (s.sourceId == id) return &s;
    return nullptr;
}

TEST(ThumbnailCapturerDesktop, ScreensAndWindowsComeWithThumbnailsThatLookLikeThem) {
    velmora_test::X11_Capture_Desktop x11;
    velmora_test::Desktop_Session& desktop = x11.desktop;
    std::unique_ptr<velmora_test::Desktop_Session::Program> program;
    const auto window = static_cast<int64_t>(velmora_test::open_pattern_window(
        desktop, VELMORA_X_PATTERN_WINDOW, {"--title", "Thumbnailed", "--size", "320x200"}, program));
    ASSERT_NE(window, 0);
    // The reference is taken without the capturer. Its mean colour is compared later, because a
    // mean survives scaling and lossy compression where single pixels would not.
    const auto expected = velmora_test::take_screenshot(desktop.display(), static_cast<unsigned long>(window));
    double er = 0, eg = 0, eb = 0;
    for (size_t i = 0; i + 2 < expected.rgb.size(); i += 3) {
        er += expected.rgb[i];
        eg += expected.rgb[i + 1];
        eb += expected.rgb[i + 2];
    }
    const double n = static_cast<double>(expected.rgb.size() / 3);

    {
        ThumbnailCapturer capturer(false, SourceDiscoveryPlatform::System(), 2);
        ASSERT_FALSE(capturer.disabled());
        EXPECT_EQ(capturer.slots(), (std::pair<size_t, size_t>{1, 2}));
        Thumbnail_Options options;
        options.intervalMs = -1;   // taken as 0: the next cycle follows at once
        capturer.set_options(options);
        Deliveries got;
        capturer.subscribe(got.callback());
        ASSERT_TRUE(got.wait_for(2));

        // A second subscriber is told it is not possible, at once, for each of the three lists.
        Deliveries refused;
        capturer.subscribe(refused.callback());
        // Read with no wait and no lock: the refusal arrives inside subscribe, before it returns.
        ASSERT_EQ(refused.lists.size(), 1u);
        const auto& [refused_cameras, refused_screens, refused_windows] = refused.lists[0];
        EXPECT_EQ(refused_cameras, (Source_List<SourceInfoCamera>{uint32_t{1796}}));
        EXPECT_EQ(refused_screens, (Source_List<SourceInfoScreenOrWindow>{uint32_t{1796}}));
        EXPECT_EQ(refused_windows, (Source_List<SourceInfoScreenOrWindow>{uint32_t{1796}}));

        // The lists are copied under the lock, since cycles go on and a later emplace_back may
        // move the vector's elements; the lock is then let go so that the callback can deliver.
        std::unique_lock lock(got.mutex);
        const auto [cameras, screens, windows] = got.lists[0];
        lock.unlock();
        // The device list is there; on a machine without cameras it is empty.
        ASSERT_TRUE(std::holds_alternative<std::vector<SourceInfoCamera>>(cameras));
        if (!std::filesystem::exists("/dev/video0")) {
            EXPECT_TRUE(std::get<std::vector<SourceInfoCamera>>(cameras).empty());
        }
        // In webrtc the screen id -1 means the whole desktop, all monitors together.
        const SourceInfoScreenOrWindow* whole = find(screens, -1);
        ASSERT_TRUE(whole && whole->screenshot);
        EXPECT_EQ(whole->screenshot->w, 352);
        EXPECT_EQ(whole->screenshot->h, 198);
        EXPECT_EQ(whole->screenshot->original_w, 1920);
        EXPECT_EQ(whole->screenshot->original_h, 1080);
        const Decoded screen = decode(*whole->screenshot, "thumbnail_screen");
        EXPECT_EQ(screen.width, 352);
        EXPECT_EQ(screen.height, 198);
        EXPECT_EQ(screen.translucent, 0u) << "the screen's thumbnail is opaque";

        const SourceInfoScreenOrWindow* ours = find(windows, window);
        ASSERT_TRUE(ours && ours->screenshot);
        EXPECT_EQ(ours->title, "Thumbnailed");
        EXPECT_EQ(ours->screenshot->w, 317);
        EXPECT_EQ(ours->screenshot->h, 198);
        const Decoded thumb = decode(*ours->screenshot, "thumbnail_window");
        EXPECT_EQ(thumb.width, 317);
        EXPECT_EQ(thumb.height, 198);
        EXPECT_NEAR(thumb.r, er / n, 8);
        EXPECT_NEAR(thumb.g, eg / n, 8);
        EXPECT_NEAR(thumb.b, eb / n, 8);
        EXPECT_EQ(thumb.translucent, 0u) << "the window's thumbnail is opaque";

        // Whitelists: no screen, only this window.
        capturer.set_whitelists(true, {}, true, {static_cast<uint64_t>(window)});
        lock.lock();
        // Counted after the whitelist change. The next list may come from a cycle that was already
        // under way with the old whitelists, but that cycle has ended by the time the one after it
        // starts.
        const size_t seen = got.lists.size();
        lock.unlock();
        ASSERT_TRUE(got.wait_for(seen + 2));   // the second one is wholly after the change
        lock.lock();
        const auto [c2, screens2, windows2] = got.lists.back();
        lock.unlock();
        // A screen off the whitelist is still listed; it only goes without a thumbnail.
        for (const auto& s : std::get<std::vector<SourceInfoScreenOrWindow>>(screens2)) EXPECT_FALSE(s.screenshot);
        ASSERT_TRUE(find(windows2, window));
        EXPECT_TRUE(find(windows2, window)->screenshot);

        EXPECT_TRUE(capturer.unsubscribe());
        EXPECT_FALSE(capturer.unsubscribe());
    }
}

// Both the first argument and the Wayland answer differ from the other tests here. The disabled
// capturer has no capture slots but still delivers, so its subscriber is not left waiting.
TEST(ThumbnailCapturerDisabled, ListsWithoutThumbnails) {
    SourceDiscoveryPlatform platform = SourceDiscoveryPlatform::System();
    platform.under_wayland = [] { return true; };
    ThumbnailCapturer capturer(true, platform);
    EXPECT_TRUE(capturer.disabled());
    EXPECT_EQ(capturer.slots().second, 0u);
    Deliveries got;
    capturer.subscribe(got.callback());
    ASSERT_TRUE(got.wait_for(1));
    std::lock_guard lock(got.mutex);
    // An empty vector, not an error code: comparing the variants also compares which alternative
    // they hold.
    EXPECT_EQ(std::get<1>(got.lists[0]), (Source_List<SourceInfoScreenOrWindow>{std::vector<SourceInfoScreenOrWindow>{}}));
    EXPECT_EQ(std::get<2>(got.lists[0]), (Source_List<SourceInfoScreenOrWindow>{std::vector<SourceInfoScreenOrWindow>{}}));
}

// A desktop of fixed sources: each selectable id gives frames of its own size, and every selection is noted.
struct Fake_Desktop {
    webrtc::DesktopCapturer::SourceList windows, screens;
    // An id missing here can be listed but not selected.
    std::map<int64_t, webrtc::DesktopSize> frames;
    std::map<int64_t, int64_t> proxies;
    std::mutex mutex;
    std::vector<int64_t> selected_windows;
    // The first capture of `held_id` waits in its capture thread until `release` is set.
    int64_t held_id = -1;
    // Set once the held capture has reached its thread, so the test knows it is running.
    std::promise<void> holding;
    std::promise<void> release;
    // Declared after release, from which it is made; get_future may be called only once, so
    // capturers wait on this shared future.
    std::shared_future<void> released = release.get_future().share();
    // While `gated` groups are left, captures wait until `gate` of them have come, then all go on at once (or
    // after two seconds, should fewer come).
    size_t gate = 0, gated = 0, arrived = 0, groups = 0;
    std::condition_variable gate_open;

    // A barrier that is used again and again. With gate at 7, six captures wait and the seventh
    // sets arrived back to 0, moves groups on and wakes them. The waiters watch for a change of
    // groups and not of arrived, because captures of the next cycle may raise arrived before a
    // waiter has woken.
    void pass_gate() {
        std::unique_lock lock(mutex);
        if (gated == 0) return;
        if (++arrived == gate) {
            arrived = 0;
            ++groups;
            --gated;
            gate_open.notify_all();
            return;
        }
        const size_t group = groups;
        gate_open.wait_for(lock, 2s, [&] { return groups != group; });
    }

    // Plays both the window and the screen capturer, told apart by windows_. CaptureFrame calls
    // back on the thread that called it, with a frame of the selected source's size, so a
    // thumbnail's original size shows which id was captured.
    class Capturer : public webrtc::DesktopCapturer {
    public:
        Capturer(Fake_Desktop& desktop, bool windows) : desktop_(desktop), windows_(windows) {}
        void Start(Callback* callback) override { callback_ = callback; }
        bool GetSourceList(SourceList* sources) override {
            *sources = windows_ ? desktop_.windows : desktop_.screens;
            return true;
        }
        bool SelectSource(SourceId id) override {
            std::lock_guard lock(desktop_.mutex);
            // Noted before the id is checked, so attempts on unknown ids show up too.
            if (windows_) desktop_.selected_windows.push_back(id);
            if (!desktop_.frames.count(id)) return false;
            size_ = desktop_.frames.at(id);
            id_ = id;
            return true;
        }
        void CaptureFrame() override {
            bool hold = false;
            {
                std::lock_guard lock(desktop_.mutex);
                hold = id_ == desktop_.held_id;
                // Cleared under the lock, so that just one capture is held and holding is set
                // once; a second set_value would throw.
                if (hold) desktop_.held_id = -1;
            }
            if (hold) {
                desktop_.holding.set_value();
                // Waited for with the mutex free: pass_gate and the other capturers need it, and
                // std::mutex cannot be taken twice by one thread.
                desktop_.released.wait();
            }
            desktop_.pass_gate();
            callback_->OnCaptureResult(Result::SUCCESS, std::make_unique<webrtc::BasicDesktopFrame>(size_));
        }

    private:
        Fake_Desktop& desktop_;
        bool windows_;
        Callback* callback_ = nullptr;
        webrtc::DesktopSize size_;
        int64_t id_ = -1;
    };

    // The functions returned point to this desktop, so it has to outlive a capturer that uses
    // them; the tests declare it first.
    SourceDiscoveryPlatform platform() {
        SourceDiscoveryPlatform p;
        p.device_info = [] { return nullptr; };
        p.window_capturer = [this] { return std::make_unique<Capturer>(*this, true); };
        p.screen_capturer = [this] { return std::make_unique<Capturer>(*this, false); };
        p.under_wayland = [] { return false; };
        p.window_states = [this](const std::vector<int64_t>&) {
            return SourceDiscoveryPlatform::WindowStates{std::nullopt, {}, proxies};
        };
        return p;
    }
};

// Window 10 is captured through its proxy 30, and its thumbnail is the proxy's; the whitelist names source ids.
TEST(ThumbnailCapturerProxy, AWindowIsCapturedThroughItsProxyAndWhitelistedByItsOwnId) {
    using Size = std::optional<std::pair<int32_t, int32_t>>;
    // Window 10 itself would give 40x40 and its proxy gives 64x32, so the size tells which was
    // captured. In the last row neither 10 nor 20 is on the whitelist, and the proxy's id 30
    // matches nothing, so no window is even selected.
    const struct {
        const char* name;
        bool whitelisted;
        std::vector<uint64_t> whitelist;
        Size ten, twenty;
        std::vector<int64_t> selected;
    } rows[] = {
        {"all windows", false, {}, std::pair{64, 32}, std::pair{48, 24}, {20, 30}},
        {"the window's own id", true, {10}, std::pair{64, 32}, std::nullopt, {30}},
        {"the proxy's id", true, {30}, std::nullopt, std::nullopt, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Fake_Desktop desktop;
        desktop.windows = {{10, "ten", -1}, {20, "twenty", -1}};
        desktop.screens = {{0, "screen", 0}};
        desktop.frames = {{0, {100, 50}}, {10, {40, 40}}, {20, {48, 24}}, {30, {64, 32}}};
        desktop.proxies = {{10, 30}};
        ThumbnailCapturer capturer(false, desktop.platform(), 2);
        ASSERT_FALSE(capturer.disabled());
        Thumbnail_Options options;
        options.intervalMs = 600'000;   // one cycle: the selections are all of it
        capturer.set_options(options);
        capturer.set_whitelists(false, {}, r.whitelisted, r.whitelist);
        Deliveries got;
        capturer.subscribe(got.callback());
        ASSERT_TRUE(got.wait_for(1));
        std::unique_lock lock(got.mutex);
        const auto windows = std::get<2>(got.lists[0]);
        lock.unlock();

        const auto original = [&](int64_t id) -> Size {
            const SourceInfoScreenOrWindow* w = find(windows, id);
            if (!w || !w->screenshot) return std::nullopt;
            return std::pair{w->screenshot->original_w, w->screenshot->original_h};
        };
        // Window 10 stays in the list with its proxy's id in every row, whitelisted or not.
        ASSERT_TRUE(find(windows, 10));
        EXPECT_EQ(find(windows, 10)->proxyId, std::optional<int64_t>{30});
        EXPECT_EQ(original(10), r.ten);
        EXPECT_EQ(original(20), r.twenty);
        std::lock_guard selected(desktop.mutex);
        auto seen = desktop.selected_windows;
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, r.selected);
    }
}

// The picker opened again while a capture of the first cycle still runs: that capture neither counts for the new
// cycle nor leaves its thumbnail there, so the new list comes once, when its own captures are done.
TEST(ThumbnailCapturerCycles, ACycleStartedAgainWaitsForItsOwnCaptures) {
    Fake_Desktop desktop;
    desktop.windows = {{10, "ten", -1}, {20, "twenty", -1}};
    desktop.screens = {{0, "screen", 0}};
    desktop.frames = {{0, {100, 50}}, {10, {40, 40}}, {20, {48, 24}}};
    desktop.held_id = 10;
    ThumbnailCapturer capturer(false, desktop.platform(), 2);
    ASSERT_FALSE(capturer.disabled());
    ASSERT_EQ(capturer.slots(), (std::pair<size_t, size_t>{1, 2}));  // both windows on one capture thread
    Thumbnail_Options options;
    options.intervalMs = 600'000;
    capturer.set_options(options);
    Deliveries first;
    capturer.subscribe(first.callback());
    // Once holding is set, the capture of window 10 sits in its thread, and the first cycle cannot
    // end.
    ASSERT_EQ(desktop.holding.get_future().wait_for(30s), std::future_status::ready);
    // Has to return without waiting for the held capture, which is let go only further down.
    EXPECT_TRUE(capturer.unsubscribe());
    Deliveries again;
    capturer.subscribe(again.callback());
    desktop.release.set_value();
    ASSERT_TRUE(again.wait_for(1));
    std::this_thread::sleep_for(200ms);  // a second list would come now
    std::lock_guard lock(again.mutex);
    ASSERT_EQ(again.lists.size(), 1u);
    const auto& windows = std::get<2>(again.lists[0]);
    for (const int64_t id : {10, 20}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(find(windows, id));
        EXPECT_TRUE(find(windows, id)->screenshot);
    }
    std::lock_guard earlier(first.mutex);
    EXPECT_TRUE(first.lists.empty());
}

// Cycles back to back, the captures of each ending on every capture thread at the same moment: every cycle is
// handed over once, with its lists. (Two captures ending together once both handed over the same cycle, the second
// time with the lists already given away.)
TEST(ThumbnailCapturerCycles, EachCycleIsHandedOverOnceWithItsLists) {
    Fake_Desktop desktop;
    // Ids 10 to 60 make six windows; with the one screen that is seven captures a cycle, the
    // number the gate waits for and the number of capture threads.
    for (int64_t id = 10; id < 70; id += 10) {
        desktop.windows.push_back({id, "window", -1});
        desktop.frames[id] = {8, 8};
    }
    desktop.screens = {{0, "screen", 0}};
    desktop.frames[0] = {8, 8};
    ThumbnailCapturer capturer(false, desktop.platform(), 7);
    ASSERT_FALSE(capturer.disabled());
    ASSERT_EQ(capturer.slots(), (std::pair<size_t, size_t>{6, 7}));  // a capture thread for each source
    constexpr size_t kCycles = 2000;
    desktop.gate = 7;
    // The gate is set before subscribe starts the first cycle; otherwise early captures would slip
    // through and the groups would no longer match the cycles.
    desktop.gated = kCycles;
    Thumbnail_Options options;
    options.intervalMs = 0;
    capturer.set_options(options);
    Deliveries got;
    capturer.subscribe(got.callback());
    ASSERT_TRUE(got.wait_for(kCycles));
    EXPECT_TRUE(capturer.unsubscribe());
    std::lock_guard lock(got.mutex);
    // More than kCycles lists may be here, since cycles go on until unsubscribe; each of them is
    // checked.
    for (size_t i = 0; i < got.lists.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& windows = std::get<2>(got.lists[i]);
        ASSERT_TRUE((std::holds_alternative<std::vector<SourceInfoScreenOrWindow>>(windows)));
        // A list already given away to an earlier delivery would lack its six windows.
        EXPECT_EQ(std::get<std::vector<SourceInfoScreenOrWindow>>(windows).size(), 6u);
    }
}

}  // namespace
}  // namespace com::velmora::video
