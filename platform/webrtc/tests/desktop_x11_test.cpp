// Desktop capture on a real X server (Xvfb with openbox): screens and windows read through MIT-SHM and
// XComposite must be the server's own pixels, windows are listed with their titles, and the cursor follows the
// pointer that xdotool moves. The pattern windows draw a pattern the tests recompute.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <thread>

#include "desktop_session.h"
#include "pattern_window.h"
#include "test_tools.h"
#include "webrtc/desktop/desktop_capturer.h"
#include "x_screenshot.h"
#include "scoped_environment.h"

// Last: X11's headers define macros (None, Bool) that other headers' names clash with.
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using webrtc::DesktopCapturer;
using webrtc::DesktopFrame;
using webrtc::DesktopRect;
using webrtc::DesktopSize;
using webrtc::DesktopVector;

namespace {

template <typename F>
bool until(F&& condition, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

struct Catcher : DesktopCapturer::Callback {
    int starts = 0;
    DesktopCapturer::Result result = DesktopCapturer::Result::MAX_VALUE;
    std::unique_ptr<DesktopFrame> frame;
    void OnFrameCaptureStart() override { ++starts; }
    void OnCaptureResult(DesktopCapturer::Result r, std::unique_ptr<DesktopFrame> f) override {
        result = r;
        frame = std::move(f);
    }
};

// The frame's colour bytes (B, G, R) as a screenshot's rows of R, G, B.
velmora_test::Screenshot to_screenshot(const DesktopFrame& frame) {
    velmora_test::Screenshot shot;
    shot.width = frame.size().width();
    shot.height = frame.size().height();
    shot.rgb.reserve(static_cast<size_t>(shot.width) * shot.height * 3);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const uint8_t* p = frame.GetFrameDataAtPos(DesktopVector(x, y));
            shot.rgb.insert(shot.rgb.end(), {p[2], p[1], p[0]});
        }
    return shot;
}

// Pixels of `rect` (frame coordinates) that differ from the pattern window's picture of `phase` whose origin
// lies at `origin` of the frame.
size_t pattern_mismatches(const DesktopFrame& frame, const DesktopRect& rect, const DesktopVector& origin, int phase) {
    size_t bad = 0;
    for (int y = rect.top(); y < rect.bottom(); ++y)
        for (int x = rect.left(); x < rect.right(); ++x) {
            const int px = x - origin.x(), py = y - origin.y();
            const uint8_t* p = frame.GetFrameDataAtPos(DesktopVector(x, y));
            bad += p[0] != ((px ^ py) & 0xFF) || p[1] != (py & 0xFF) || p[2] != ((px + phase) & 0xFF);
        }
    return bad;
}

void keep(const std::string& name, const velmora_test::Screenshot& shot) {
    const auto path = velmora_test::test_output_dir() / (name + ".png");
    std::cout << "screenshot: " << path.string() << std::endl;
    EXPECT_TRUE(shot.save_png(path));
}

// Shared memory as a renderer's would be, from the heap; counts its blocks.
struct HeapMemory : webrtc::SharedMemory {
    explicit HeapMemory(size_t size) : SharedMemory(std::malloc(size), size, kInvalidHandle, 7) {}
    ~HeapMemory() override { std::free(data()); }
};
struct HeapMemoryFactory : webrtc::SharedMemoryFactory {
    int* made;
    explicit HeapMemoryFactory(int* counter) : made(counter) {}
    std::unique_ptr<webrtc::SharedMemory> CreateSharedMemory(size_t size) override {
        ++*made;
        return std::make_unique<HeapMemory>(size);
    }
};

class DesktopX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XDG_SESSION_TYPE");
        velmora_test::Desktop_Session::Options options;
        desktop_ = new velmora_test::Desktop_Session(options);
        velmora_test::set_environment_variable("DISPLAY", desktop_->display());
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
        ::unsetenv("DISPLAY");
    }
    void TearDown() override {
        windows_.clear();
        tool({"xdotool", "mousemove", "0", "0"});
    }

    std::string tool(const std::vector<std::string>& argv) {
        std::vector<std::string> full = {"/usr/bin/env", "DISPLAY=" + desktop_->display()};
        full.insert(full.end(), argv.begin(), argv.end());
        return velmora_test::run_process(full, {}, 30s).out;
    }

    // Starts a pattern window and waits until its first picture is drawn; its X id (0 when it never was).
    unsigned long open_window(const std::string& title, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--title", title, "--size", "320x200"};
        args.insert(args.end(), extra.begin(), extra.end());
        windows_.emplace_back();
        return velmora_test::open_pattern_window(*desktop_, VELMORA_X_PATTERN_WINDOW, args, windows_.back());
    }

    DesktopVector window_origin(unsigned long window) {
        Display* display = XOpenDisplay(desktop_->display().c_str());
        int x = -1, y = -1;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        XCloseDisplay(display);
        return DesktopVector(x, y);
    }

    static std::unique_ptr<DesktopCapturer> screens() {
        return DesktopCapturer::CreateScreenCapturer(webrtc::DesktopCaptureOptions::CreateDefault());
    }
    static std::unique_ptr<DesktopCapturer> windows() {
        return DesktopCapturer::CreateWindowCapturer(webrtc::DesktopCaptureOptions::CreateDefault());
    }

    static velmora_test::Desktop_Session* desktop_;
    std::vector<std::unique_ptr<velmora_test::Desktop_Session::Program>> windows_;
};
velmora_test::Desktop_Session* DesktopX11::desktop_ = nullptr;

TEST_F(DesktopX11, ScreensAreTheMonitorsAndTheWholeDisplay) {
    auto capturer = screens();
    ASSERT_TRUE(capturer);
    DesktopCapturer::SourceList sources;
    ASSERT_TRUE(capturer->GetSourceList(&sources));
    ASSERT_EQ(sources.size(), 2u);   // Xvfb has one monitor
    EXPECT_EQ(sources[0].id, 0);
    EXPECT_FALSE(sources[0].title.empty());
    EXPECT_EQ(sources[1].id, DesktopCapturer::kFullDesktopScreenId);
    for (const auto& [id, selectable] : std::vector<std::pair<intptr_t, bool>>{{0, true}, {-1, true}, {1, false}, {-2, false}, {-7, false}})
        EXPECT_EQ(capturer->SelectSource(id), selectable) << id;

    // The monitor's frame is the whole 1920x1080 screen at the origin.
    Catcher catcher;
    capturer->Start(&catcher);
    ASSERT_TRUE(capturer->SelectSource(0));
    capturer->CaptureFrame();
    EXPECT_EQ(catcher.starts, 1);
    ASSERT_EQ(catcher.result, DesktopCapturer::Result::SUCCESS);
    EXPECT_TRUE(catcher.frame->size().equals(DesktopSize(1920, 1080)));
    EXPECT_TRUE(catcher.frame->top_left().equals(DesktopVector(0, 0)));
}

TEST_F(DesktopX11, ScreenFrameIsTheServersPixels) {
    const unsigned long window = open_window("Screen pattern");
    ASSERT_NE(window, 0u);
    // Wait for the desktop to settle (the window manager places and decorates the window).
    velmora_test::Screenshot expected;
    ASSERT_TRUE(until([&] {
        auto next = velmora_test::take_screenshot(desktop_->display());
        const bool same = !next.empty() && next.rgb == expected.rgb;
        expected = std::move(next);
        return same;
    }));
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared memory" : "own memory");
        auto capturer = screens();
        int blocks = 0;
        if (shared) capturer->SetSharedMemoryFactory(std::make_unique<HeapMemoryFactory>(&blocks));
        Catcher catcher;
        capturer->Start(&catcher);
        capturer->CaptureFrame();
        ASSERT_EQ(catcher.result, DesktopCapturer::Result::SUCCESS);
        const DesktopFrame& frame = *catcher.frame;
        // The frame is the grab's own X segment; a factory's memory serves only copies made without one.
        EXPECT_EQ(blocks, 0);
        const auto shot = to_screenshot(frame);
        EXPECT_EQ(shot.width, expected.width);
        EXPECT_EQ(shot.height, expected.height);
        EXPECT_TRUE(shot.rgb == expected.rgb) << "the captured screen differs from XGetImage";
        ASSERT_EQ(frame.updated_region().rects().size(), 1u);
        EXPECT_TRUE(frame.updated_region().rects()[0].equals(DesktopRect::MakeWH(1920, 1080)));
        // The pattern window is in it, where the server says it is.
        const DesktopVector origin = window_origin(window);
        EXPECT_EQ(pattern_mismatches(frame, DesktopRect::MakeOriginSize(origin, DesktopSize(320, 200)), origin, 0), 0u);
        if (!shared) keep("desktop_x11_screen", shot);
    }
}

// Frames are the grab's shared segments themselves: a frame still held keeps its pixels however many grabs
// follow (more than the pool keeps), and segments given back are grabbed into again.
TEST_F(DesktopX11, HeldScreenFramesKeepTheirPixelsThroughLaterGrabs) {
    const unsigned long window = open_window("Flipping pattern");
    ASSERT_NE(window, 0u);
    const pid_t painter = windows_.back()->pid();
    const DesktopVector origin = window_origin(window);
    const DesktopRect area = DesktopRect::MakeOriginSize(origin, DesktopSize(320, 200));
    auto capturer = screens();
    Catcher catcher;
    capturer->Start(&catcher);
    // Each frame shows the other phase than the one before it: a later grab into a held frame's pixels shows.
    std::vector<std::unique_ptr<DesktopFrame>> held;
    std::vector<int> phases;
    int phase = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            ASSERT_EQ(::kill(painter, SIGUSR1), 0);
            phase ^= 128;
        }
        ASSERT_TRUE(until([&] {
            capturer->CaptureFrame();
            return catcher.frame && pattern_mismatches(*catcher.frame, area, origin, phase) == 0;
        })) << "phase " << phase << " never showed";
        held.push_back(std::move(catcher.frame));
        phases.push_back(phase);
    }
    std::set<const uint8_t*> pixels;
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(pattern_mismatches(*held[i], area, origin, phases[i]), 0u) << "frame " << i;
        pixels.insert(held[i]->data());
    }
    EXPECT_EQ(pixels.size(), held.size()) << "two held frames share their pixels";

    // Given back, a segment is grabbed into again rather than a new one made.
    held.clear();
    capturer->CaptureFrame();
    ASSERT_EQ(catcher.result, DesktopCapturer::Result::SUCCESS);
    EXPECT_EQ(pixels.count(catcher.frame->data()), 1u);
    EXPECT_EQ(pattern_mismatches(*catcher.frame, area, origin, phase), 0u);
    // A frame may outlive its capturer.
    capturer.reset();
    EXPECT_EQ(pattern_mismatches(*catcher.frame, area, origin, phase), 0u);
}

TEST_F(DesktopX11, WindowsAreListedWithTheirTitles) {
    const unsigned long plain = open_window("Pattern A");
    const unsigned long broken = open_window("Bad \xff\xfe title \xc3\xa9");
    const unsigned long excluded = open_window("Left out");
    ASSERT_NE(plain, 0u);
    ASSERT_NE(broken, 0u);
    ASSERT_NE(excluded, 0u);
    auto capturer = windows();
    ASSERT_TRUE(capturer);
    capturer->SetExcludedWindow(static_cast<DesktopCapturer::SourceId>(excluded));
    std::map<intptr_t, std::string> titles;
    ASSERT_TRUE(until([&] {
        DesktopCapturer::SourceList sources;
        titles.clear();
        if (!capturer->GetSourceList(&sources)) return false;
        for (const auto& s : sources) titles[s.id] = s.title;
        return titles.count(static_cast<intptr_t>(plain)) && titles.count(static_cast<intptr_t>(broken));
    }));
    EXPECT_EQ(titles[static_cast<intptr_t>(plain)], "Pattern A");
    // Bytes that are not UTF-8 are replaced; the rest of the title and the list stay.
    EXPECT_EQ(titles[static_cast<intptr_t>(broken)], "Bad \xEF\xBF\xBD\xEF\xBF\xBD title \xc3\xa9");
    EXPECT_EQ(titles.count(static_cast<intptr_t>(excluded)), 0u);
}

TEST_F(DesktopX11, WindowFrameIsItsOwnPixelsEvenWhenCovered) {
    const unsigned long window = open_window("Covered pattern", {"--at", "100,100"});
    ASSERT_NE(window, 0u);
    auto capturer = windows();
    Catcher catcher;
    capturer->Start(&catcher);
    ASSERT_TRUE(capturer->SelectSource(static_cast<DesktopCapturer::SourceId>(window)));
    capturer->CaptureFrame();
    ASSERT_EQ(catcher.result, DesktopCapturer::Result::SUCCESS);
    EXPECT_TRUE(catcher.frame->size().equals(DesktopSize(320, 200)));
    EXPECT_TRUE(catcher.frame->top_left().equals(window_origin(window)));
    EXPECT_EQ(pattern_mismatches(*catcher.frame, DesktopRect::MakeWH(320, 200), DesktopVector(), 0), 0u);
    EXPECT_TRUE(to_screenshot(*catcher.frame).rgb == velmora_test::take_screenshot(desktop_->display(), window).rgb);

    // Another window of another phase moved over it: the screen shows that one, the capture still this one.
    const unsigned long cover = open_window("Cover", {"--phase", "128"});
    ASSERT_NE(cover, 0u);
    const DesktopVector origin = window_origin(window);
    tool({"xdotool", "windowmove", "--sync", std::to_string(cover), std::to_string(origin.x()), std::to_string(origin.y())});
    tool({"xdotool", "windowraise", std::to_string(cover)});
    auto screen = screens();
    Catcher screen_catcher;
    screen->Start(&screen_catcher);
    ASSERT_TRUE(until([&] {
        // Where the window manager put the cover (its frame sits around it), and what of the window it hides.
        const DesktopVector at = window_origin(cover);
        DesktopRect hidden = DesktopRect::MakeOriginSize(origin, DesktopSize(320, 200));
        hidden.IntersectWith(DesktopRect::MakeOriginSize(at, DesktopSize(320, 200)));
        if (hidden.width() * hidden.height() < 320 * 200 / 2) return false;
        screen->CaptureFrame();
        return screen_catcher.frame && pattern_mismatches(*screen_catcher.frame, hidden, at, 128) == 0;
    })) << "the cover never came over the window";
    capturer->CaptureFrame();
    ASSERT_EQ(catcher.result, DesktopCapturer::Result::SUCCESS);
    EXPECT_EQ(pattern_mismatches(*catcher.frame, DesktopRect::MakeWH(320, 200), DesktopVector(), 0), 0u);
    keep("desktop_x11_covered_window", to_screenshot(*catcher.frame));
    keep("desktop_x11_cover_on_screen", to_screenshot(*screen_catcher.frame));
}

TEST_F(DesktopX11, MinimisedWindowWaitsAndClosedWindowEnds) {
    const unsigned long window = open_window("Going away");
    ASSERT_NE(window, 0u);
    auto capturer = windows();
    Catcher catcher;
    capturer->Start(&catcher);
    const auto id = static_cast<DesktopCapturer::SourceId>(window);
    ASSERT_TRUE(capturer->SelectSource(id));
    const auto result_becomes = [&](DesktopCapturer::Result wanted) {
        return until([&] {
            capturer->CaptureFrame();
            return catcher.result == wanted && (catcher.frame != nullptr) == (wanted == DesktopCapturer::Result::SUCCESS);
        });
    };
    ASSERT_TRUE(result_becomes(DesktopCapturer::Result::SUCCESS));

    tool({"xdotool", "windowminimize", "--sync", std::to_string(window)});
    EXPECT_TRUE(result_becomes(DesktopCapturer::Result::ERROR_TEMPORARY));
    tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    // Back on screen, the window has its pixels again once it has repainted.
    EXPECT_TRUE(until([&] {
        capturer->CaptureFrame();
        return catcher.frame && pattern_mismatches(*catcher.frame, DesktopRect::MakeWH(320, 200), DesktopVector(), 0) == 0;
    }));

    windows_.clear();   // closes it
    EXPECT_TRUE(result_becomes(DesktopCapturer::Result::ERROR_PERMANENT));
    EXPECT_FALSE(capturer->SelectSource(id));
    DesktopCapturer::SourceList sources;
    ASSERT_TRUE(until([&] {
        sources.clear();
        capturer->GetSourceList(&sources);
        return std::none_of(sources.begin(), sources.end(), [&](const auto& s) { return s.id == id; });
    }));
}

struct CursorCatcher : webrtc::MouseCursorMonitor::Callback {
    int shapes = 0;
    std::unique_ptr<webrtc::MouseCursor> cursor;
    DesktopVector position{-1, -1};
    void OnMouseCursor(webrtc::MouseCursor* c) override {
        ++shapes;
        cursor.reset(c);
    }
    void OnMouseCursorPosition(const DesktopVector& p) override { position = p; }
};

TEST_F(DesktopX11, CursorFollowsThePointer) {
    auto monitor = webrtc::MouseCursorMonitor::Create(webrtc::DesktopCaptureOptions::CreateDefault());
    ASSERT_TRUE(monitor);
    CursorCatcher catcher;
    monitor->Init(&catcher, webrtc::MouseCursorMonitor::SHAPE_AND_POSITION);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{400, 300}, {1919, 1079}, {0, 0}}) {
        tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
        EXPECT_TRUE(until([&] {
            monitor->Capture();
            return catcher.position.equals(DesktopVector(x, y));
        })) << x << "," << y << " reported as " << catcher.position.x() << "," << catcher.position.y();
    }
    // The shape came once: the pointer moved but did not change.
    EXPECT_EQ(catcher.shapes, 1);
    ASSERT_TRUE(catcher.cursor && catcher.cursor->image());
    const DesktopFrame& image = *catcher.cursor->image();
    EXPECT_FALSE(image.size().is_empty());
    EXPECT_TRUE(DesktopRect::MakeSize(image.size()).Contains(catcher.cursor->hotspot()));
    // Some pixels are opaque and some transparent (the server's default cursor is a shape, not a box).
    size_t opaque = 0, clear = 0;
    for (int y = 0; y < image.size().height(); ++y)
        for (int x = 0; x < image.size().width(); ++x) {
            const uint8_t alpha = image.GetFrameDataAtPos(DesktopVector(x, y))[3];
            opaque += alpha == 0xFF;
            clear += alpha == 0;
        }
    EXPECT_GT(opaque, 0u);
    EXPECT_GT(clear, 0u);

    // A screen's monitor reports desktop coordinates too.
    std::unique_ptr<webrtc::MouseCursorMonitor> screen_monitor(
        webrtc::MouseCursorMonitor::CreateForScreen(webrtc::DesktopCaptureOptions::CreateDefault(), 0));
    ASSERT_TRUE(screen_monitor);
    CursorCatcher screen_catcher;
    screen_monitor->Init(&screen_catcher, webrtc::MouseCursorMonitor::SHAPE_ONLY);
    screen_monitor->Capture();
    EXPECT_EQ(screen_catcher.shapes, 1);
    EXPECT_TRUE(screen_catcher.position.equals(DesktopVector(-1, -1))) << "a shape-only monitor reports no position";
}

TEST(DesktopCaptureWayland, NothingIsCapturedUnderWayland) {
    const char* saved = std::getenv("XDG_SESSION_TYPE");
    const std::string keep = saved ? saved : "";
    velmora_test::set_environment_variable("XDG_SESSION_TYPE", "wayland");
    const auto options = webrtc::DesktopCaptureOptions::CreateDefault();
    EXPECT_TRUE(DesktopCapturer::IsRunningUnderWayland());
    EXPECT_FALSE(DesktopCapturer::CreateScreenCapturer(options));
    EXPECT_FALSE(DesktopCapturer::CreateWindowCapturer(options));
    EXPECT_FALSE(webrtc::MouseCursorMonitor::Create(options));
    if (saved) velmora_test::set_environment_variable("XDG_SESSION_TYPE", keep);
    else ::unsetenv("XDG_SESSION_TYPE");
}

}  // namespace
