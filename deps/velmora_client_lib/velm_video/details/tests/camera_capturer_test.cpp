#include "velmora_client_lib/velm_video/details/capture/camera_capturer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "recording_log_sink.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::video {
namespace {

struct Null_Sink : CaptureSinkInterface {
    void OnFrame(const webrtc::VideoFrame&) override { ++frames; }
    void OnDesktopFrame(std::unique_ptr<webrtc::DesktopFrame>&, uint16_t) override {}
    bool WantsFrames() override { return true; }
    std::atomic<int> frames{0};
};

// What the camera modules made for the test saw.
struct Module_Log {
    std::atomic<int> made{0}, started{0}, stopped{0};
    std::atomic<bool> stopped_on_capture_thread{false};
    webrtc::Thread* capture_thread = nullptr;
    int32_t start_result = 0;
    webrtc::VideoCaptureCapability started_with;
    webrtc::VideoSinkInterface<webrtc::VideoFrame>* sink = nullptr;
};

class Fake_Module : public webrtc::VideoCaptureModule {
public:
    explicit Fake_Module(Module_Log* log) : log_(log) {}
    void RegisterCaptureDataCallback(webrtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override { log_->sink = sink; }
    void DeRegisterCaptureDataCallback() override { log_->sink = nullptr; }
    int32_t StartCapture(const webrtc::VideoCaptureCapability& c) override
    {
        ++log_->started;
        log_->started_with = c;
        return log_->start_result;
    }
    int32_t StopCapture() override
    {
        ++log_->stopped;
        log_->stopped_on_capture_thread = webrtc::Thread::Current() == log_->capture_thread;
        return 0;
    }
    const char* CurrentDeviceName() const override { return "fake"; }
    bool CaptureStarted() override { return true; }
    int32_t CaptureSettings(webrtc::VideoCaptureCapability&) override { return 0; }

private:
    Module_Log* log_;
};

struct Fixture {
    Fixture()
    {
        thread->Start();
        log.capture_thread = thread.get();
    }
    ~Fixture() { thread->Stop(); }
    std::shared_ptr<CameraCapturer> make(bool start_paused, bool with_camera = true)
    {
        CameraCapturer::Module_Factory factory;
        if (with_camera)
            factory = [this](const char* id) -> webrtc::scoped_refptr<webrtc::VideoCaptureModule> {
                ++log.made;
                EXPECT_STREQ(id, "usb-cam-1");
                return webrtc::scoped_refptr<webrtc::VideoCaptureModule>(new webrtc::RefCountedObject<Fake_Module>(&log));
            };
        return CameraCapturer::Create(sink, with_camera ? "usb-cam-1" : "no-such-camera", capability, start_paused,
                                      thread, factory);
    }
    webrtc::VideoCaptureCapability capability{1280, 720, 30, webrtc::VideoType::kYUY2, false};
    std::shared_ptr<webrtc::Thread> thread{webrtc::Thread::Create()};
    std::shared_ptr<Null_Sink> sink = std::make_shared<Null_Sink>();
    Module_Log log;
};

TEST(CameraCapturer, StartingPausedNeverTouchesTheDevice)
{
    Fixture f;
    EXPECT_TRUE(f.make(true));
    EXPECT_TRUE(f.make(true, false));
    EXPECT_EQ(f.log.made, 0);
}

TEST(CameraCapturer, AMissingCameraGivesNothingAndSaysWhichCapabilityFailed)
{
    velmora_test::Recording_Sink lines;
    Fixture f;
    EXPECT_FALSE(f.make(false, false));
    EXPECT_EQ(lines.messages(logging::LogLevel_WARNING, ""),
              (std::vector<std::string>{"Failed to create VcmCapturer(w = 1280, h = 720, fps = 30)"}));
}

TEST(CameraCapturer, ResumingOpensTheCameraOnceAndRestartReopensIt)
{
    Fixture f;
    auto capturer = f.make(true);
    capturer->Restart();  // stopped: nothing
    EXPECT_EQ(f.log.made, 0);
    capturer->SetPaused(false);
    capturer->SetPaused(false);
    EXPECT_EQ(f.log.made, 1);
    EXPECT_EQ(f.log.started_with, f.capability);
    ASSERT_EQ(f.log.sink, f.sink.get());  // frames go straight to the transformer
    capturer->Restart();
    EXPECT_EQ(f.log.stopped, 1);
    EXPECT_EQ(f.log.made, 2);
    EXPECT_FALSE(capturer->SelectSource(5));
    EXPECT_FALSE(capturer->SelectSource(5, 6));
}

TEST(CameraCapturer, ACameraThatDoesNotStartIsAnErrorAndStaysStopped)
{
    Fixture f;
    f.log.start_result = -1;
    EXPECT_FALSE(f.make(false));
    auto capturer = f.make(true);
    int errors = 0;
    capturer->SetOnCaptureError([&] { ++errors; });
    capturer->SetPaused(false);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(f.log.sink, nullptr);
    f.log.start_result = 0;
    capturer->SetPaused(false);  // nothing stayed open: it tries again
    EXPECT_EQ(f.log.made, 3);
    EXPECT_EQ(errors, 1);
}

TEST(CameraCapturer, ARunningCameraFollowsTheSinkItIsGiven)
{
    Fixture f;
    auto capturer = f.make(false);
    ASSERT_TRUE(capturer);
    auto other = std::make_shared<Null_Sink>();
    capturer->SetCaptureSink(other);
    EXPECT_EQ(f.log.sink, other.get());
    capturer->SetCaptureSink(nullptr);
    EXPECT_EQ(f.log.sink, nullptr) << "no frames into a sink the capturer let go";
    // Reopened without a sink it registers none; given one again, the camera delivers to it.
    capturer->Restart();
    EXPECT_EQ(f.log.sink, nullptr);
    capturer->SetCaptureSink(f.sink);
    EXPECT_EQ(f.log.sink, f.sink.get());
    EXPECT_EQ(f.log.stopped, 1);
}

TEST(CameraCapturer, DestroyingARunningCapturerStopsTheCameraOnTheCaptureThread)
{
    Fixture f;
    auto capturer = f.make(false);
    ASSERT_TRUE(capturer);
    capturer = nullptr;
    EXPECT_EQ(f.log.stopped, 1);
    EXPECT_TRUE(f.log.stopped_on_capture_thread);
}

}  // namespace
}  // namespace com::velmora::video
