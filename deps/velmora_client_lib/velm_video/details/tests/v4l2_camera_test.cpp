// The camera parts of source discovery and the camera capturer over the layer's own
// V4L2 device list and capture module, with the factory's device seam given the fake device of the layer's
// mock/: cameras listed with a gap where a name query fails, capabilities, resolution, a capturer that starts
// paused, a missing camera, a camera that does not start, one that delivers, one unplugged while it captures
// (the source gatherer reports it); and the real device list, empty on a machine without cameras.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "recording_log_sink.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/details/capture/camera_capturer.h"
#include "velmora_client_lib/velm_video/details/capture/source_discovery.h"
#include "velmora_client_lib/velm_video/details/capture/source_gatherer.h"
#include "webrtc/capture/v4l2_device.h"
#include "webrtc/mock/fake_v4l2_device.h"

namespace com::velmora::video {
namespace {

using namespace std::chrono_literals;
using webrtc::test::Fake_V4l2_Device;
using webrtc::test::Fake_V4l2_Format;
using webrtc::test::Fake_V4l2_Node;

// The factory's device is the fake while this lives.
struct Fake_Cameras {
    // Three cameras, each with four modes. The device in fake exists before this body runs, as
    // members are initialised first, and the factory keeps its own shared hold on it, handing the
    // same device to whoever asks.
    Fake_Cameras() {
        for (int i = 0; i < 3; ++i) {
            Fake_V4l2_Node node;
            node.path = "/dev/video" + std::to_string(i);
            node.card = "Camera " + std::to_string(i);
            node.bus_info = "usb-" + std::to_string(i);
            node.formats = {Fake_V4l2_Format{V4L2_PIX_FMT_YUYV, {{1280, 720, {30, 10}}, {64, 48, {30}}}},
                            Fake_V4l2_Format{V4L2_PIX_FMT_MJPEG, {{1280, 720, {30}}}}};
            fake->AddNode(node);
        }
        webrtc::SetV4l2DeviceFactory([device = fake] { return device; });
    }
    // An empty factory takes the fake away again; the last test, which reads the machine's own
    // devices, depends on it.
    ~Fake_Cameras() { webrtc::SetV4l2DeviceFactory({}); }
    std::shared_ptr<Fake_V4l2_Device> fake = std::make_shared<Fake_V4l2_Device>();
};

// Counts only frames of 64x48, so a frame in the wrong size fails the count. The counter is atomic
// because frames may come on another thread than the one that reads it.
struct Counting_Sink : CaptureSinkInterface {
    void OnFrame(const webrtc::VideoFrame& frame) override {
        if (frame.width() == 64 && frame.height() == 48) ++frames;
    }
    void OnDesktopFrame(std::unique_ptr<webrtc::DesktopFrame>&, uint16_t) override {}
    bool WantsFrames() override { return true; }
    std::atomic<int> frames{0};
};

// Starts the thread on creation and stops it at the end. Tests declare it before the capturer, so
// the capturer is destroyed while its thread still runs.
struct Capture_Thread {
    Capture_Thread() { thread->Start(); }
    ~Capture_Thread() { thread->Stop(); }
    std::shared_ptr<webrtc::Thread> thread{webrtc::Thread::Create()};
};

TEST(V4l2SourceDiscovery, ACameraWhoseNameQueryFailsIsLeftOutAndTheOthersKeepTheirIndex) {
    Fake_Cameras cameras;
    // The second camera answers its listing and goes away before its name is asked.
    auto queries = std::make_shared<std::atomic<int>>(0);
    cameras.fake->SetFault([queries](const std::string& path, unsigned long call) {
        // Short-circuiting lets only capability queries to this node raise the count, so the first
        // passes and the second fails. The count sits behind a shared_ptr so that copies of the
        // function share it.
        return path == "/dev/video1" && call == VIDIOC_QUERYCAP && ++*queries == 2 ? ENODEV : 0;
    });
    const auto listed = list_cameras();
    ASSERT_TRUE(std::holds_alternative<std::vector<SourceInfoCamera>>(listed));
    EXPECT_EQ(std::get<std::vector<SourceInfoCamera>>(listed),
              (std::vector<SourceInfoCamera>{{"Camera 0", "usb-0", 0, {}}, {"Camera 2", "usb-2", 2, {}}}));
    // The failed query must not leave its node open.
    EXPECT_EQ(cameras.fake->OpenDescriptors(), 0);
}

TEST(V4l2SourceDiscovery, CapabilitiesOfAKnownCameraAndALengthErrorForAnUnknownOne) {
    Fake_Cameras cameras;
    // One entry for each size and rate, in the order of the node's formats: two rates at 1280x720,
    // one at 64x48, then the one MJPEG mode.
    EXPECT_EQ(get_camera_capabilities("usb-1"),
              (std::vector<VideoCaptureCapability>{{1280, 720, 30, static_cast<int32_t>(webrtc::VideoType::kYUY2), false},
                                                   {1280, 720, 10, static_cast<int32_t>(webrtc::VideoType::kYUY2), false},
                                                   {64, 48, 30, static_cast<int32_t>(webrtc::VideoType::kYUY2), false},
                                                   {1280, 720, 30, static_cast<int32_t>(webrtc::VideoType::kMJPEG), false}}));
    EXPECT_THROW(get_camera_capabilities("usb-9"), std::length_error);
    // A camera that no longer opens has no count either.
    cameras.fake->SetFault([](const std::string& path, unsigned long call) {
        return path == "/dev/video2" && call == Fake_V4l2_Device::kOpen ? EACCES : 0;
    });
    EXPECT_THROW(get_camera_capabilities("usb-2"), std::length_error);
    EXPECT_EQ(cameras.fake->OpenDescriptors(), 0);
}

TEST(V4l2SourceDiscovery, ACameraRequestResolvesByItsUniqueId) {
    Fake_Cameras cameras;
    const CameraSelection front{"usb-2", {1280, 720, 30, 0, false}};
    const auto resolved = resolve_capture_source(Capture_Settings{1, {}, front, false}, nullptr);
    EXPECT_EQ(resolved.type, 1);
    EXPECT_EQ(std::get<CameraSelection>(resolved.source), front);
    // The start of an id is not enough: usb- begins all three ids and still resolves to type 0.
    EXPECT_EQ(resolve_capture_source(Capture_Settings{1, {}, CameraSelection{"usb-", {}}, false}, nullptr).type, 0);
}

TEST(V4l2CameraCapturer, StartingPausedNeverTouchesTheDevice) {
    Fake_Cameras cameras;
    Capture_Thread t;
    auto sink = std::make_shared<Counting_Sink>();
    EXPECT_TRUE(CameraCapturer::Create(sink, "usb-0", {1280, 720, 30, webrtc::VideoType::kYUY2, false}, true, t.thread));
    // Since the device is not asked while paused, a camera that does not exist is not noticed here
    // either.
    EXPECT_TRUE(CameraCapturer::Create(sink, "no-such-camera", {1280, 720, 30, webrtc::VideoType::kYUY2, false}, true,
                                       t.thread));
    EXPECT_EQ(cameras.fake->Opens(), 0);
}

TEST(V4l2CameraCapturer, AMissingCameraYieldsNothingAndSaysWhichCapabilityFailed) {
    velmora_test::Recording_Sink lines;
    Fake_Cameras cameras;
    Capture_Thread t;
    EXPECT_FALSE(CameraCapturer::Create(std::make_shared<Counting_Sink>(), "no-such-camera",
                                        {1280, 720, 30, webrtc::VideoType::kYUY2, false}, false, t.thread));
    EXPECT_EQ(lines.messages(logging::LogLevel_WARNING, ""),
              (std::vector<std::string>{"Failed to create VcmCapturer(w = 1280, h = 720, fps = 30)"}));
    EXPECT_EQ(cameras.fake->OpenDescriptors(), 0);
}

TEST(V4l2CameraCapturer, ACameraThatDoesNotStartIsACaptureErrorAndStaysStopped) {
    Fake_Cameras cameras;
    Capture_Thread t;
    // STREAMON is a late step, after the node has been opened and its buffers mapped, so the
    // checks below show that a failed start undoes both.
    cameras.fake->SetFault([](const std::string&, unsigned long call) { return call == VIDIOC_STREAMON ? EIO : 0; });
    auto sink = std::make_shared<Counting_Sink>();
    const webrtc::VideoCaptureCapability mode{64, 48, 30, webrtc::VideoType::kYUY2, false};
    EXPECT_FALSE(CameraCapturer::Create(sink, "usb-1", mode, false, t.thread));
    // Created paused, the capturer does not meet the fault yet; it does when SetPaused(false)
    // starts the camera.
    auto capturer = CameraCapturer::Create(sink, "usb-1", mode, true, t.thread);
    ASSERT_TRUE(capturer);
    int errors = 0;
    capturer->SetOnCaptureError([&] { ++errors; });
    capturer->SetPaused(false);
    // The error has been reported by the time SetPaused returns; nothing here waits for it.
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(cameras.fake->OpenDescriptors(), 0);
    EXPECT_EQ(cameras.fake->Mappings(), 0);
    EXPECT_FALSE(cameras.fake->Streaming("/dev/video1"));
    // Nothing stayed open: once the camera starts, the capturer delivers.
    cameras.fake->SetFault({});
    // The same call again must try a new start, although the capturer was already told to run.
    capturer->SetPaused(false);
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(cameras.fake->Streaming("/dev/video1"));
}

TEST(V4l2CameraCapturer, ARunningCameraDeliversToTheSinkAndStopsWithTheCapturer) {
    Fake_Cameras cameras;
    Capture_Thread t;
    auto sink = std::make_shared<Counting_Sink>();
    auto capturer = CameraCapturer::Create(sink, "usb-1", {64, 48, 30, webrtc::VideoType::kYUY2, false}, false, t.thread);
    ASSERT_TRUE(capturer);
    // YUYV takes 2 bytes a pixel, so a full 64x48 frame is 6144 bytes.
    cameras.fake->PushFrame("/dev/video1", std::vector<uint8_t>(64 * 48 * 2, 0x80));
    ASSERT_TRUE(cameras.fake->WaitFramesTaken("/dev/video1"));
    // Read with no further wait, so it rests on the frame having reached the sink before
    // WaitFramesTaken returns.
    EXPECT_EQ(sink->frames, 1);
    capturer->Restart();
    EXPECT_TRUE(cameras.fake->Streaming("/dev/video1"));
    cameras.fake->PushFrame("/dev/video1", std::vector<uint8_t>(64 * 48 * 2, 0x80));
    ASSERT_TRUE(cameras.fake->WaitFramesTaken("/dev/video1"));
    EXPECT_EQ(sink->frames, 2);
    // Dropping the capturer ends the capture, so open descriptors and buffer mappings must both be
    // back at 0.
    capturer = nullptr;
    EXPECT_EQ(cameras.fake->OpenDescriptors(), 0);
    EXPECT_EQ(cameras.fake->Mappings(), 0);
    EXPECT_EQ(cameras.fake->Misuses(), 0);
}

// Tasks run by the test when it says so, whatever their delay.
class Hand_Queue : public webrtc::TaskQueueBase {
public:
    // The queue belongs to the shared_ptr that the test makes, so nothing is to be deleted here.
    void Delete() override {}
    void PostTask(std::function<void()> task) override { PostDelayedTask(std::move(task), webrtc::TimeDelta::Zero()); }
    // The delay is dropped, so a repeated poll needs no real time to pass.
    void PostDelayedTask(std::function<void()> task, webrtc::TimeDelta) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Runs only what was queued when it was called. A task that posts again, as a repeating poll
    // does, lands in the emptied tasks_ and waits for the next call, so one call is one round. The
    // lock is released before the tasks run, because posting takes it too and would otherwise
    // deadlock.
    void run_queued() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(tasks_);
        }
        for (auto& task : now) task();
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
};

TEST(V4l2SourceGatherer, ACameraUnpluggedWhileItCapturesIsReportedByTheNextPoll) {
    velmora_test::Recording_Sink lines;
    Fake_Cameras cameras;
    Capture_Thread t;
    auto sink = std::make_shared<Counting_Sink>();
    auto capturer = CameraCapturer::Create(sink, "usb-1", {64, 48, 30, webrtc::VideoType::kYUY2, false}, false, t.thread);
    ASSERT_TRUE(capturer);
    auto queue = std::make_shared<Hand_Queue>();
    auto gatherer = SourceGatherer::Create(queue);
    int gone = 0;
    gatherer->subscribe_camera("usb-1", [&] { ++gone; });
    // The first round sees the camera in place, so nothing is reported.
    queue->run_queued();
    EXPECT_EQ(gone, 0);
    // The module ends its capture with an error line; the session hears of it from the gatherer, whose next
    // poll no longer lists the camera.
    cameras.fake->Unplug("/dev/video1");
    queue->run_queued();
    EXPECT_EQ(gone, 1);
    const auto end = std::chrono::steady_clock::now() + 5s;
    // The error line may be written from another thread, so the test looks again every 5 ms for at
    // most 5 seconds.
    while (lines.messages(logging::LogLevel_ERROR, "").empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(lines.messages(logging::LogLevel_ERROR, ""),
              (std::vector<std::string>{"Camera usb-1 (/dev/video1) stopped delivering: poll reports an error"}));
    capturer = nullptr;
    EXPECT_EQ(cameras.fake->OpenDescriptors(), 0);
    EXPECT_EQ(cameras.fake->Mappings(), 0);
}

// No fake is installed here, so the real device list is read. That it is a list and not an error
// is checked on every machine; the rest only where /dev has no video nodes.
TEST(V4l2SourceDiscovery, TheRealCameraListIsEmptyNotAnErrorOnAMachineWithoutCameras) {
    const auto listed = list_cameras();
    ASSERT_TRUE(std::holds_alternative<std::vector<SourceInfoCamera>>(listed)) << "not error 14 any more";
    bool video_nodes = false;
    std::error_code error;
    // With an error_code, a /dev that cannot be read ends the loop instead of throwing.
    for (std::filesystem::directory_iterator it("/dev", error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().rfind("video", 0) == 0) video_nodes = true;
    // Leaves the test here, so nothing below opens a real camera.
    if (video_nodes) GTEST_SKIP() << "this machine has video nodes";
    EXPECT_TRUE(std::get<std::vector<SourceInfoCamera>>(listed).empty());
    EXPECT_THROW(get_camera_capabilities("usb-1"), std::length_error);
    Capture_Thread t;
    // Not paused, so the missing camera is noticed and nothing is created.
    EXPECT_FALSE(CameraCapturer::Create(std::make_shared<Counting_Sink>(), "usb-1",
                                        {1280, 720, 30, webrtc::VideoType::kYUY2, false}, false, t.thread));
}

}  // namespace
}  // namespace com::velmora::video
