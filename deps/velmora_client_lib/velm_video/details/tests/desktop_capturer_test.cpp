// The desktop capture source on a real desktop (Xvfb with openbox) and the tests' pattern window: frames of the
// window at its size and at the rate asked for, with the cursor painted in; sources that cannot be captured;
// a paused start; switching windows; a closed window; and destruction from the capture queue itself.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "desktop_session.h"
#include "pattern_window.h"
#include "recording_log_sink.h"
#include "test_tools.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/details/capture/desktop_capturer.h"
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"
#include "webrtc/api/thread.h"

namespace com::velmora::video {
namespace {

using namespace std::chrono_literals;

// What reached the sink: frame ids and sizes, and the pixels of the newest frame (BGRA rows, tightly packed).
class Frame_Sink : public CaptureSinkInterface {
public:
    void OnFrame(const webrtc::VideoFrame&) override {}
    bool WantsFrames() override { return wants; }
    void OnDesktopFrame(std::unique_ptr<webrtc::DesktopFrame>& frame, uint16_t frame_id) override
    {
        std::lock_guard lock(mutex);
        ids.push_back(frame_id);
        size = frame->size();
        top_left = frame->top_left();
        pixels.resize(static_cast<size_t>(size.width()) * size.height() * 4);
        for (int y = 0; y < size.height(); ++y)
            std::copy_n(frame->data() + y * frame->stride(), size.width() * 4, pixels.data() + y * size.width() * 4);
        if (on_frame) on_frame();
        changed.notify_all();
    }
    // Waits at most `limit` until `count` frames came in all.
    bool WaitFor(size_t count, std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return ids.size() >= count; });
    }
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return ids.size();
    }
    // The pixels of the newest frame that differ from the pattern window's picture at phase 0.
    size_t PixelsOffPattern()
    {
        std::lock_guard lock(mutex);
        size_t off = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const uint8_t* p = &pixels[(static_cast<size_t>(y) * size.width() + x) * 4];
                off += p[0] != ((x ^ y) & 0xFF) || p[1] != (y & 0xFF) || p[2] != (x & 0xFF);
            }
        return off;
    }

    std::atomic<bool> wants{true};
    std::function<void()> on_frame;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint16_t> ids;
    webrtc::DesktopSize size;
    webrtc::DesktopVector top_left;
    std::vector<uint8_t> pixels;
};

// How many threads of this process run a capture queue.
int CaptureQueueThreads()
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "DesktopCapturer";
    }
    return count;
}

class DesktopCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { x11_ = new velmora_test::X11_Capture_Desktop(); }
    static void TearDownTestSuite()
    {
        delete x11_;
        x11_ = nullptr;
    }

    void SetUp() override
    {
        release_ = std::shared_ptr<webrtc::Thread>(webrtc::Thread::Create());
        release_->SetName("Release", nullptr);
        release_->Start();
        buffers_ = BufferManager::Create(release_, nullptr, nullptr);
        Xdotool({"mousemove", "0", "0"});  // the cursor off every window (no --sync: it waits for ever when already there)
    }
    void TearDown() override
    {
        buffers_ = nullptr;
        release_->Stop();
    }

    static void Xdotool(std::vector<std::string> args)
    {
        std::vector<std::string> argv = {"/usr/bin/env", "DISPLAY=" + x11_->desktop.display(), "xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        velmora_test::run_process(argv, {}, 30s);
    }
    // A pattern window of `width` x `height` at 400,300 that does not move; its id (0: it never showed).
    int64_t Open(const char* title, int width = 320, int height = 240)
    {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        programs_.emplace_back();
        return static_cast<int64_t>(velmora_test::open_pattern_window(
            x11_->desktop, VELMORA_X_PATTERN_WINDOW, {"--title", title, "--size", size, "--at", "400,300"},
            programs_.back()));
    }
    std::shared_ptr<DesktopCapturer> Window(int64_t id, bool paused = false)
    {
        return DesktopCapturer::Create(3, id, std::nullopt, paused, sink_, release_, buffers_);
    }

    static velmora_test::X11_Capture_Desktop* x11_;
    std::shared_ptr<webrtc::Thread> release_;
    std::shared_ptr<BufferManager> buffers_;
    std::shared_ptr<Frame_Sink> sink_ = std::make_shared<Frame_Sink>();
    std::vector<std::unique_ptr<velmora_test::Desktop_Session::Program>> programs_;
};
velmora_test::X11_Capture_Desktop* DesktopCapture::x11_ = nullptr;

TEST_F(DesktopCapture, AWindowsFramesComeAtItsSizeWithItsPixelsAndRisingIds)
{
    auto capturer = Window(Open("Captured"));
    ASSERT_TRUE(capturer);
    EXPECT_TRUE(capturer->IsSourceSelected());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sink_->Count(), 0u) << "no frame before a maximum frame rate is set";

    std::atomic<int> flowing{0};
    capturer->SetOnFramesFlowing([&](bool on) { flowing += on ? 1 : 100; });
    capturer->SetMaxFramerate(30000);
    ASSERT_TRUE(sink_->WaitFor(5));
    EXPECT_TRUE(capturer->AreFramesFlowing());
    EXPECT_EQ(flowing, 1) << "frames flowing is told once";
    EXPECT_GT(capturer->GetCaptureTime(), 0);
    {
        std::lock_guard lock(sink_->mutex);
        EXPECT_EQ(sink_->size.width(), 320);
        EXPECT_EQ(sink_->size.height(), 240);
        for (size_t i = 0; i < sink_->ids.size(); ++i) EXPECT_EQ(sink_->ids[i], i + 1);
    }
    EXPECT_EQ(sink_->PixelsOffPattern(), 0u) << "the window's own pixels, no cursor on it";

    // The pointer over the window: the cursor is painted into the frames.
    webrtc::DesktopVector at;
    {
        std::lock_guard lock(sink_->mutex);
        at = sink_->top_left;
    }
    Xdotool({"mousemove", "--sync", std::to_string(at.x() + 100), std::to_string(at.y() + 100)});
    size_t off = 0;
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end && off == 0;) {
        sink_->WaitFor(sink_->Count() + 1);
        off = sink_->PixelsOffPattern();
    }
    EXPECT_GT(off, 0u) << "the cursor's pixels";
    EXPECT_LT(off, 64u * 64u) << "only where the cursor is";
    capturer = nullptr;
}

TEST_F(DesktopCapture, TheRateAskedForIsKeptAndASinkThatWantsNothingGetsNothing)
{
    auto capturer = Window(Open("Paced"));
    ASSERT_TRUE(capturer);
    capturer->SetMaxFramerate(10000);
    ASSERT_TRUE(sink_->WaitFor(1));
    const size_t before = sink_->Count();
    std::this_thread::sleep_for(2s);
    // 10 frames a second for two seconds: never more than the rate allows (a slow machine may give fewer).
    const size_t in_two_seconds = sink_->Count() - before;
    EXPECT_LE(in_two_seconds, 21u);
    EXPECT_GE(in_two_seconds, 5u);

    sink_->wants = false;
    std::this_thread::sleep_for(200ms);
    const size_t idle = sink_->Count();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(sink_->Count(), idle) << "nothing is captured for a sink that wants no frames";
    sink_->wants = true;
    EXPECT_TRUE(sink_->WaitFor(idle + 2)) << "the ticks went on and capture resumes";
}

TEST_F(DesktopCapture, SourcesThatCannotBeCapturedGiveNoCapturer)
{
    velmora_test::Recording_Sink lines;
    struct Case {
        const char* what;
        int32_t kind;
        int64_t id;
        bool release_queue;
    } cases[] = {
        {"a window that does not exist", 3, 0x3fffff0, true},
        {"a screen that does not exist", 2, 7, true},
        {"the portal's picker, which this build cannot show", 2, -2, true},
        {"no release queue", 2, -1, false},
    };
    for (const auto& c : cases) {
        lines.clear();
        EXPECT_FALSE(DesktopCapturer::Create(c.kind, c.id, std::nullopt, false, sink_,
                                             c.release_queue ? release_ : nullptr, buffers_))
            << c.what;
        EXPECT_EQ(lines.messages(logging::LogLevel_ERROR, ""), std::vector<std::string>{"Failed to create DesktopCapturer"})
            << c.what;
    }
    auto screen = DesktopCapturer::Create(2, -1, std::nullopt, false, sink_, release_, buffers_);
    ASSERT_TRUE(screen) << "the whole display";
    screen->SetMaxFramerate(30000);
    ASSERT_TRUE(sink_->WaitFor(1));
    std::lock_guard lock(sink_->mutex);
    EXPECT_EQ(sink_->size.width(), 1920);
    EXPECT_EQ(sink_->size.height(), 1080);
}

TEST_F(DesktopCapture, APausedStartWaitsAndASwitchKeepsOrRebuildsTheCapture)
{
    const int64_t first = Open("First");
    const int64_t second = Open("Second", 200, 100);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    auto capturer = Window(first, true);
    ASSERT_TRUE(capturer);
    capturer->SetMaxFramerate(30000);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sink_->Count(), 0u) << "started paused";
    capturer->SetPaused(false);
    ASSERT_TRUE(sink_->WaitFor(2));

    // The selected window again (also as the proxy of another id) keeps the capture as it is.
    EXPECT_TRUE(capturer->SelectSource(first));
    EXPECT_TRUE(capturer->SelectSource(second + 1000, first));
    // Another window: a capturer for it; a proxy that cannot be selected falls back to the source itself.
    EXPECT_TRUE(capturer->SelectSource(second, int64_t{0x3fffff0}));
    const size_t switched = sink_->Count();
    ASSERT_TRUE(sink_->WaitFor(switched + 2));
    {
        std::lock_guard lock(sink_->mutex);
        EXPECT_EQ(sink_->size.width(), 200);
        EXPECT_EQ(sink_->size.height(), 100);
        for (size_t i = 0; i < sink_->ids.size(); ++i) EXPECT_EQ(sink_->ids[i], i + 1) << "ids run on across sources";
    }
    EXPECT_FALSE(capturer->SelectSource(0x3fffff0)) << "a window that does not exist";
}

TEST_F(DesktopCapture, AClosedWindowStopsTheFramesWithOneCaptureError)
{
    auto capturer = Window(Open("Closing"));
    ASSERT_TRUE(capturer);
    std::mutex mutex;
    std::condition_variable changed;
    int errors = 0;
    std::vector<bool> flowing;
    capturer->SetOnCaptureError([&] {
        std::lock_guard lock(mutex);
        ++errors;
        changed.notify_all();
    });
    capturer->SetOnFramesFlowing([&](bool on) {
        std::lock_guard lock(mutex);
        flowing.push_back(on);
    });
    capturer->SetMaxFramerate(30000);
    ASSERT_TRUE(sink_->WaitFor(2));
    programs_.clear();  // the window goes with its program
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return errors > 0; }));
    }
    std::this_thread::sleep_for(300ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(errors, 1) << "capture pauses after the error";
    EXPECT_EQ(flowing, (std::vector<bool>{true, false}));
    EXPECT_FALSE(capturer->AreFramesFlowing());
}

TEST_F(DesktopCapture, TheLastReferenceDroppedOnTheCaptureQueueDeletesItElsewhere)
{
    std::shared_ptr<DesktopCapturer> held = Window(Open("Dropped"));
    ASSERT_TRUE(held);
    std::weak_ptr<DesktopCapturer> weak = held;
    std::atomic<bool> armed{false};
    // Once armed, the sink lets go of the only reference from within a frame, on the capture queue.
    sink_->on_frame = [&] {
        if (armed) std::shared_ptr<DesktopCapturer> last = std::exchange(held, nullptr);
    };
    {
        auto local = held;
        local->SetMaxFramerate(30000);
    }
    armed = true;
    ASSERT_TRUE(sink_->WaitFor(1));
    // The capture queue's thread ends once the release queue deleted it; it could not have joined itself.
    for (auto end = std::chrono::steady_clock::now() + 10s;
         CaptureQueueThreads() > 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(CaptureQueueThreads(), 0);
}

}  // namespace
}  // namespace com::velmora::video
