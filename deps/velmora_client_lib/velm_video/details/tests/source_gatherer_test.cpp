/*
 * Checks that SourceGatherer watches windows and cameras and tells its subscribers about changes.
 * The tests alter World, run the tasks in Hand_Queue themselves and compare what the callbacks
 * recorded, so no test waits out the delay between polls. A subscription posts a scheduling task,
 * that task plans a poll, and a poll plans its successor while subscribers remain. The platform's
 * functions read World anew at each poll, which is how a change reaches the gatherer. The last
 * test does the same with a real window.
 */
#include "velmora_client_lib/velm_video/details/capture/source_gatherer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "desktop_session.h"
#include "pattern_window.h"
#include "test_tools.h"

namespace com::velmora::video {
namespace {

// Tasks run by the test, in the order posted; it sees each task's delay.
class Hand_Queue : public webrtc::TaskQueueBase {
public:
    void Delete() override {}
    void PostTask(std::function<void()> task) override { PostDelayedTask(std::move(task), webrtc::TimeDelta::Zero()); }
    void PostDelayedTask(std::function<void()> task, webrtc::TimeDelta delay) override {
        std::lock_guard lock(mutex_);
        // The delay is kept for delays() to report but does not hold the task back.
        tasks_.push_back({std::move(task), delay.us()});
    }
    std::vector<int64_t> delays() {
        std::lock_guard lock(mutex_);
        std::vector<int64_t> out;
        for (const auto& t : tasks_) out.push_back(t.second);
        return out;
    }
    // Runs the tasks queued now (not those they post); how many ran.
    size_t run_queued() {
        std::deque<std::pair<std::function<void()>, int64_t>> now;
        {
            std::lock_guard lock(mutex_);
            // Swapping the queue out lets the tasks run without the lock, so they can post again.
            // What they post lands in the emptied queue and waits for the next call, which is why
            // a poll that plans its successor does not loop here.
            now.swap(tasks_);
        }
        for (auto& t : now) t.first();
        return now.size();
    }

private:
    std::mutex mutex_;
    std::deque<std::pair<std::function<void()>, int64_t>> tasks_;
};

class Fake_Devices : public webrtc::VideoCaptureModule::DeviceInfo {
public:
    explicit Fake_Devices(std::vector<std::string> ids) : ids_(std::move(ids)) {}
    uint32_t NumberOfDevices() override { return static_cast<uint32_t>(ids_.size()); }
    int32_t GetDeviceName(uint32_t index, char* name, uint32_t, char* unique_id, uint32_t length, char*, uint32_t) override {
        std::strcpy(name, "camera");
        std::strncpy(unique_id, ids_.at(index).c_str(), length - 1);
        return 0;
    }
    int32_t NumberOfCapabilities(const char*) override { return 0; }
    int32_t GetCapability(const char*, uint32_t, webrtc::VideoCaptureCapability&) override { return -1; }
    int32_t GetBestMatchedCapability(const char*, const webrtc::VideoCaptureCapability&,
                                     webrtc::VideoCaptureCapability&) override {
        return -1;
    }

private:
    std::vector<std::string> ids_;
};

class Listing : public webrtc::DesktopCapturer {
public:
    explicit Listing(SourceList sources) : sources_(std::move(sources)) {}
    void Start(Callback*) override {}
    void CaptureFrame() override {}
    bool GetSourceList(SourceList* sources) override {
        *sources = sources_;
        return true;
    }

private:
    SourceList sources_;
};

// The desktop the gatherer sees: windows (with the minimised ones) and cameras the test changes between polls.
struct World {
    webrtc::DesktopCapturer::SourceList windows;
    std::vector<int64_t> minimized;
    std::vector<std::string> cameras;
    SourceDiscoveryPlatform platform() {
        SourceDiscoveryPlatform p;
        // Each call copies the lists as they are at that moment, so changes made after the
        // gatherer was created show up in the next poll.
        p.device_info = [this] { return std::make_unique<Fake_Devices>(cameras); };
        p.window_capturer = [this] { return std::make_unique<Listing>(windows); };
        p.screen_capturer = [] { return nullptr; };
        p.under_wayland = [] { return false; };
        p.window_states = [this](const std::vector<int64_t>&) {
            return SourceDiscoveryPlatform::WindowStates{std::nullopt, minimized};
        };
        return p;
    }
};

struct Fixture {
    // Must stay the first member: gatherer is initialised from queue and world.platform(), and
    // that platform keeps a pointer to world.
    World world;
    std::shared_ptr<Hand_Queue> queue = std::make_shared<Hand_Queue>();
    std::shared_ptr<SourceGatherer> gatherer = SourceGatherer::Create(queue, world.platform());
    // What each window subscriber was told: "minimized", "restored", "proxy N" or "gone".
    std::vector<std::string> told;
    SourceGatherer::WindowCallback recorder(const std::string& who) {
        return [this, who](const std::optional<SourceWithProxy>& s) {
            // An empty value means the window is gone, so it is tested before minimized is read.
            std::string what = !s ? "gone" : s->minimized ? "minimized" : "restored";
            if (s && s->proxy_id) what += " proxy " + std::to_string(*s->proxy_id);
            told.push_back(who + ": " + what);
        };
    }
    // Runs the scheduling task and the poll it plans.
    void poll() {
        // On the first call this runs the scheduling tasks and the next line the poll. Once a poll
        // is pending, both lines run a poll, so later calls poll twice; the second sees the same
        // World and must add no report.
        queue->run_queued();
        queue->run_queued();
    }
};

SourceWithProxy listed(int64_t id, const std::string& title) {
    SourceWithProxy s;
    s.source = {static_cast<intptr_t>(id), title, -1};
    // The state carries the id a second time, as the id under which the window is listed.
    s.listed_id = id;
    return s;
}

TEST(SourceGatherer, IdsAreSharedAndOnePollOfEachKindIsPlanned) {
    Fixture f;
    f.world.windows = {{5, "five", -1}};
    f.world.cameras = {"usb-1"};
    EXPECT_TRUE(f.queue->delays().empty());
    // Window and camera subscriptions draw their ids from one counter: 1, 2 and 3 here.
    EXPECT_EQ(f.gatherer->subscribe_window(5, f.recorder("a")), 1u);
    EXPECT_EQ(f.gatherer->subscribe_camera("usb-1", [] {}), 2u);
    EXPECT_EQ(f.gatherer->subscribe_window(5, f.recorder("b")), 3u);
    // Each subscription posts its own scheduling task without delay; the three together lead to
    // just two polls.
    EXPECT_EQ(f.queue->delays(), (std::vector<int64_t>{0, 0, 0}));
    f.queue->run_queued();
    // One window poll and one camera poll, a second apart, however many subscriptions asked.
    EXPECT_EQ(f.queue->delays(), (std::vector<int64_t>{1'000'000, 1'000'000}));
    f.queue->run_queued();
    EXPECT_EQ(f.queue->delays(), (std::vector<int64_t>{1'000'000, 1'000'000}));

    // With nobody left, the next polls plan nothing.
    EXPECT_TRUE(f.gatherer->unsubscribe_window(1));
    EXPECT_TRUE(f.gatherer->unsubscribe_window(3));
    EXPECT_FALSE(f.gatherer->unsubscribe_window(3));
    // The wrong kind is refused and the camera's subscription stays, as its removal on the next
    // line shows.
    EXPECT_FALSE(f.gatherer->unsubscribe_window(2));   // a camera's id
    EXPECT_TRUE(f.gatherer->unsubscribe_camera(2));
    // The two polls planned earlier still run, find no subscriber and leave the queue empty.
    f.queue->run_queued();
    EXPECT_TRUE(f.queue->delays().empty());
}

TEST(SourceGatherer, WindowsAreReportedWhenMinimisedRestoredOrClosed) {
    Fixture f;
    f.world.windows = {{5, "five", -1}, {6, "six", -1}};
    // The starting state passed here equals what the first poll finds, so this subscriber hears
    // nothing until something changes.
    const uint64_t a = f.gatherer->subscribe_window(5, f.recorder("a"), listed(5, "five"));
    f.gatherer->subscribe_window(6, f.recorder("six"));   // no state: told on the first poll
    // If this later state replaced the first, the first poll would see a change from minimised and
    // report a restore. The step "nothing" expects no such report.
    const uint64_t b = f.gatherer->subscribe_window(5, f.recorder("b"), [] {
        SourceWithProxy minimised = listed(5, "five");
        minimised.minimized = true;   // ignored: the first subscriber's state holds
        return minimised;
    }());
    // The steps build on one another, as World is not reset between them. Subscribers of one
    // window are told in the order they subscribed, and a changed title alone is no news.
    const struct Step {
        const char* change;
        std::function<void(World&)> apply;
        std::vector<std::string> told;
    } steps[] = {
        {"nothing", [](World&) {}, {"six: restored"}},
        {"minimised", [](World& w) { w.minimized = {5}; }, {"a: minimized", "b: minimized"}},
        {"title", [](World& w) { w.windows[0].title = "new title"; }, {}},
        {"restored", [](World& w) { w.minimized.clear(); }, {"a: restored", "b: restored"}},
        {"closed", [](World& w) { w.windows.erase(w.windows.begin()); }, {"a: gone", "b: gone"}},
        {"after", [](World&) {}, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        f.told.clear();
        step.apply(f.world);
        f.poll();
        EXPECT_EQ(f.told, step.told);
    }
    // The closed window's subscriptions ended with it.
    EXPECT_FALSE(f.gatherer->unsubscribe_window(a));
    EXPECT_FALSE(f.gatherer->unsubscribe_window(b));

    // Forgetting the state tells the current one again, changed or not.
    f.told.clear();
    // Window 6 has not changed since the first poll, so without this call the poll below would
    // tell nothing.
    f.gatherer->forget_window_state(6);
    f.poll();
    EXPECT_EQ(f.told, (std::vector<std::string>{"six: restored"}));
}

TEST(SourceGatherer, CallbacksMayUnsubscribe) {
    Fixture f;
    f.world.windows = {{5, "five", -1}};
    uint64_t id = 0;
    int calls = 0;
    // The lambda takes id by reference because the value is assigned after subscribe_window
    // returns. That is early enough, since the callback first runs in poll().
    id = f.gatherer->subscribe_window(5, [&](const std::optional<SourceWithProxy>&) {
        ++calls;
        EXPECT_TRUE(f.gatherer->unsubscribe_window(id));
    });
    f.poll();
    f.world.minimized = {5};
    f.poll();
    // Minimising the window would have brought a second call had the subscription survived the
    // first.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(f.queue->delays().empty());
}

TEST(SourceGatherer, AnUnpluggedCameraIsReportedOnceAndItsReturnNot) {
    Fixture f;
    f.world.cameras = {"usb-1", "usb-2"};
    int first = 0, second = 0, other = 0;
    const uint64_t a = f.gatherer->subscribe_camera("usb-1", [&] { ++first; });
    f.gatherer->subscribe_camera("usb-1", [&] { ++second; });
    f.gatherer->subscribe_camera("usb-2", [&] { ++other; });
    f.poll();
    // Cameras that are present are not announced, unlike a window subscribed without a state.
    EXPECT_EQ(first + second + other, 0);
    f.world.cameras = {"usb-2", "usb-1x"};   // an id that only starts alike is another camera
    f.poll();
    // poll() has looked twice at the list without the camera, and still each subscriber was called
    // once.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    f.world.cameras = {"usb-1", "usb-2"};
    f.poll();
    f.poll();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    // usb-2 moved from second to first place and back without a report, so cameras are matched by
    // id and not by position.
    EXPECT_EQ(other, 0);
    // Reporting the loss ended the subscription, which is also why the camera's return goes
    // unnoticed.
    EXPECT_FALSE(f.gatherer->unsubscribe_camera(a));
}

TEST(SourceGatherer, QueuedTasksOutliveTheGathererHarmlessly) {
    Fixture f;
    f.world.windows = {{5, "five", -1}};
    f.gatherer->subscribe_window(5, f.recorder("a"));
    // The scheduling task is still in the queue, which the fixture keeps alive after the gatherer
    // is gone.
    f.gatherer.reset();
    f.poll();   // ASan: nothing touches the gone gatherer
    EXPECT_TRUE(f.told.empty());
}

// A real window minimised and restored with xdotool reaches the subscriber through the platform's own lists.
TEST(SourceGathererDesktop, MinimisingAndRestoringAWindowReachesTheSubscriber) {
    using namespace std::chrono_literals;
    velmora_test::X11_Capture_Desktop x11;
    velmora_test::Desktop_Session& desktop = x11.desktop;
    std::unique_ptr<velmora_test::Desktop_Session::Program> program;
    const auto window = static_cast<int64_t>(velmora_test::open_pattern_window(
        desktop, VELMORA_X_PATTERN_WINDOW, {"--title", "Watched", "--size", "200x100"}, program));
    ASSERT_NE(window, 0);
    const auto xdotool = [&](const std::string& command) {
        // With --sync the command returns after the window has changed, so the polls that follow
        // look at the new state.
        velmora_test::run_process({"/usr/bin/env", "DISPLAY=" + desktop.display(), "xdotool", command, "--sync",
                                   std::to_string(window)},
                                  {}, 30s);
    };
    auto queue = std::make_shared<Hand_Queue>();
    auto gatherer = SourceGatherer::Create(queue);
    std::vector<std::string> told;
    // Without a starting state the first poll reports the window as it is, which gives the first
    // "restored". The callback runs on the test's thread, where the queue is run, so told needs no
    // lock.
    gatherer->subscribe_window(window, [&](const std::optional<SourceWithProxy>& s) {
        told.push_back(!s ? "gone" : s->minimized ? "minimized" : "restored");
    });
    // Polls run by hand until the state arrives (bounded): each poll lists the real desktop.
    const auto poll_until = [&](size_t count) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (told.size() < count && std::chrono::steady_clock::now() < end) {
            queue->run_queued();
            // The pause stands in for the delay the gatherer asked for, which this queue ignores.
            if (told.size() < count) std::this_thread::sleep_for(100ms);
        }
        return told.size() >= count;
    };
    // Each change is awaited before the next is made. A window minimised and restored between two
    // polls would look unchanged and give no report.
    ASSERT_TRUE(poll_until(1));
    xdotool("windowminimize");
    ASSERT_TRUE(poll_until(2));
    xdotool("windowactivate");
    ASSERT_TRUE(poll_until(3));
    program.reset();   // closes it
    ASSERT_TRUE(poll_until(4));
    // poll_until accepts more reports than asked for, so the whole list is compared here to catch
    // an extra one.
    EXPECT_EQ(told, (std::vector<std::string>{"restored", "minimized", "restored", "gone"}));
}

}  // namespace
}  // namespace com::velmora::video
