// The capture source of a camera stream: one camera module, opened, started and released on the session's
// capture thread, delivering its frames straight to the stream's transformer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "velmora_client_lib/velm_video/details/capture/capture_base.h"
#include "webrtc/api/thread.h"
#include "webrtc/capture/video_capture.h"

namespace com::velmora::video {

class CameraCapturer : public CaptureBase {
public:
    using Module_Factory = std::function<webrtc::scoped_refptr<webrtc::VideoCaptureModule>(const char* unique_id)>;

    // Empty when the camera cannot be opened (never when starting paused: the device is then not touched).
    // The module factory is for tests; an empty one is the platform's.
    static std::shared_ptr<CameraCapturer> Create(std::shared_ptr<CaptureSinkInterface> sink, std::string device_id,
                                                  const webrtc::VideoCaptureCapability& capability, bool start_paused,
                                                  std::shared_ptr<webrtc::Thread> capture_thread,
                                                  Module_Factory module_factory = {});
    ~CameraCapturer() override;

    bool SelectSource(int64_t) override { return false; }
    using CaptureBase::SelectSource;
    // Stops or (re)opens the camera, on the capture thread.
    void SetPaused(bool paused) override;
    void SetMaxFramerate(int64_t) override {}
    double GetCaptureTime() override { return 0; }
    void Restart() override;

protected:
    // Hands the running camera's frames to the new sink (none: nowhere), on the capture thread.
    void OnCaptureSinkChanged(std::shared_ptr<CaptureSinkInterface> sink) override;

private:
    CameraCapturer(std::shared_ptr<CaptureSinkInterface> sink, std::string device_id,
                   const webrtc::VideoCaptureCapability& capability, std::shared_ptr<webrtc::Thread> capture_thread,
                   Module_Factory module_factory);
    void Stop();
    bool Open();

    const webrtc::VideoCaptureCapability capability_;
    webrtc::scoped_refptr<webrtc::VideoCaptureModule> module_;
    std::string device_id_;
    std::shared_ptr<webrtc::Thread> capture_thread_;
    Module_Factory module_factory_;
};

}  // namespace com::velmora::video
