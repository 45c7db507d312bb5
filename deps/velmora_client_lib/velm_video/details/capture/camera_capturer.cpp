#include "velmora_client_lib/velm_video/details/capture/camera_capturer.h"

#include "velmlog/src/lib/log.h"

namespace com::velmora::video {

std::shared_ptr<CameraCapturer> CameraCapturer::Create(std::shared_ptr<CaptureSinkInterface> sink, std::string device_id,
                                                       const webrtc::VideoCaptureCapability& capability,
                                                       bool start_paused,
                                                       std::shared_ptr<webrtc::Thread> capture_thread,
                                                       Module_Factory module_factory)
{
    std::shared_ptr<CameraCapturer> capturer(new CameraCapturer(std::move(sink), std::move(device_id), capability,
                                                                std::move(capture_thread), std::move(module_factory)));
    capturer->SetPaused(start_paused);
    if (start_paused || capturer->capture_thread_->BlockingCall([&] { return static_cast<bool>(capturer->module_); }))
        return capturer;
    logging::logMessage("Failed to create VcmCapturer(w = " + std::to_string(capability.width) +
                            ", h = " + std::to_string(capability.height) + ", fps = " + std::to_string(capability.maxFPS) +
                            ")",
                        logging::LogLevel_WARNING, "", 0);
    return nullptr;
}

CameraCapturer::CameraCapturer(std::shared_ptr<CaptureSinkInterface> sink, std::string device_id,
                               const webrtc::VideoCaptureCapability& capability,
                               std::shared_ptr<webrtc::Thread> capture_thread, Module_Factory module_factory)
    : CaptureBase(std::move(sink)), capability_(capability), device_id_(std::move(device_id)),
      capture_thread_(std::move(capture_thread)), module_factory_(std::move(module_factory))
{
}

CameraCapturer::~CameraCapturer()
{
    capture_thread_->BlockingCall([this] { Stop(); });
}

void CameraCapturer::SetPaused(bool paused)
{
    capture_thread_->BlockingCall([this, paused] {
        if (paused)
            Stop();
        else if (!module_ && !Open())
            CaptureError();
    });
}

void CameraCapturer::OnCaptureSinkChanged(std::shared_ptr<CaptureSinkInterface> sink)
{
    capture_thread_->BlockingCall([this, &sink] {
        if (!module_) return;
        module_->DeRegisterCaptureDataCallback();
        if (sink) module_->RegisterCaptureDataCallback(sink.get());
    });
}

void CameraCapturer::Restart()
{
    if (!capture_thread_->BlockingCall([this] { return static_cast<bool>(module_); })) return;
    SetPaused(true);
    SetPaused(false);
}

void CameraCapturer::Stop()
{
    if (!module_) return;
    module_->StopCapture();
    module_->DeRegisterCaptureDataCallback();
    module_ = nullptr;
}

// True when the camera runs, or when there is no camera to open (which the owner learns from Create). A
// camera that opens but does not start is closed again and reported as a capture error.
bool CameraCapturer::Open()
{
    auto module = module_factory_ ? module_factory_(device_id_.c_str()) : webrtc::VideoCaptureFactory::Create(device_id_.c_str());
    if (!module) return true;
    // The capturer keeps the sink until SetCaptureSink replaces it, and that re-registers the module first.
    if (auto current = sink()) module->RegisterCaptureDataCallback(current.get());
    if (module->StartCapture(capability_) != 0) {
        module->DeRegisterCaptureDataCallback();
        logging::logMessage("Failed to start camera capture", logging::LogLevel_ERROR, "", 0);
        return false;
    }
    module_ = std::move(module);
    return true;
}

}  // namespace com::velmora::video
