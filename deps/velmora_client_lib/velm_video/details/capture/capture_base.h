// The common base of an outgoing stream's capture sources (camera, desktop): the sink its frames go to and
// the three callbacks through which the session learns that capture failed, that a source was selected and
// whether frames are flowing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "velmora_client_lib/velm_video/details/capture/capture_sink.h"

namespace com::velmora::video {

class CaptureBase {
public:
    explicit CaptureBase(std::shared_ptr<CaptureSinkInterface> sink) : sink_(std::move(sink)) {}
    virtual ~CaptureBase() = default;
    CaptureBase(const CaptureBase&) = delete;
    CaptureBase& operator=(const CaptureBase&) = delete;

    virtual bool SelectSource(int64_t source_id) = 0;
    // The proxy is a desktop source's stand-in window; capturers without one answer as for the source alone.
    virtual bool SelectSource(int64_t source_id, std::optional<int64_t> proxy_id) { return SelectSource(source_id); }
    virtual void SetPaused(bool paused) = 0;
    // Millihertz: 30000 is 30 frames a second.
    virtual void SetMaxFramerate(int64_t millihertz) = 0;
    // The running average of one capture's time, in milliseconds.
    virtual double GetCaptureTime() = 0;
    virtual void Restart() {}
    virtual bool IsSourceSelected() { return true; }
    virtual bool AreFramesFlowing() { return true; }

    // Replaces the sink the frames go to (empty: none), then calls OnCaptureSinkChanged with its own copy of
    // the new sink, outside the lock, so the hook may call back into the capturer. From any thread. The previous
    // sink is let go only after the hook returned: a capturer that still hands frames to it until the hook
    // has switched it over never writes into a released sink.
    void SetCaptureSink(std::shared_ptr<CaptureSinkInterface> sink);

    // An empty callable clears the callback.
    void SetOnCaptureError(std::function<void()> callback);
    void SetOnSourceSelected(std::function<void()> callback);
    void SetOnFramesFlowing(std::function<void(bool)> callback);

protected:
    // The current sink (a copy: SetCaptureSink may replace it at any time).
    std::shared_ptr<CaptureSinkInterface> sink() const;
    // After every SetCaptureSink, with the new sink; the base does nothing.
    virtual void OnCaptureSinkChanged(std::shared_ptr<CaptureSinkInterface> sink) {}
    // Each calls its callback when set: the Locked forms with the callbacks mutex held (the callback must not
    // set a callback of this capturer), the others after releasing it.
    void CaptureErrorLocked();
    void CaptureError();
    void SourceSelectedLocked();
    void SourceSelected();
    void FramesFlowingLocked(bool flowing);
    void FramesFlowing(bool flowing);

private:
    mutable std::mutex sink_mutex_;
    std::shared_ptr<CaptureSinkInterface> sink_;
    std::mutex callbacks_mutex_;
    std::function<void()> on_capture_error_;
    std::function<void()> on_source_selected_;
    std::function<void(bool)> on_frames_flowing_;
};

}  // namespace com::velmora::video
