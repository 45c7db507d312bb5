/*
 * Keeps a capture source's sink and its three callbacks, and passes sink changes and events on.
 * The sink and the callbacks have separate mutexes, so replacing the sink does not wait for a
 * running callback. Subclasses report events through the paired notifiers at the end, which differ
 * only in whether the mutex stays held during the call.
 */
#include "velmora_client_lib/velm_video/details/capture/capture_base.h"

#include <utility>

namespace com::velmora::video {
namespace {

// A setter called on another thread waits for the running callback, so once it returns the old
// callback is no longer running.
template <class F, class... Args>
void call_locked(std::mutex& mutex, const F& callback, Args... args)
{
    std::lock_guard lock(mutex);
    if (callback) callback(args...);
}

// The callback may set callbacks itself, but a replaced one can still run from its copy after the
// setter has returned.
template <class F, class... Args>
void call_unlocked(std::mutex& mutex, const F& callback, Args... args)
{
    F copy;
    {
        std::lock_guard lock(mutex);
        copy = callback;
    }
    if (copy) copy(args...);
}

}  // namespace

void CaptureBase::SetCaptureSink(std::shared_ptr<CaptureSinkInterface> sink)
{
    std::shared_ptr<CaptureSinkInterface> previous;
    {
        std::lock_guard lock(sink_mutex_);
        previous = std::exchange(sink_, sink);
    }
    OnCaptureSinkChanged(std::move(sink));
}

std::shared_ptr<CaptureSinkInterface> CaptureBase::sink() const
{
    std::lock_guard lock(sink_mutex_);
    return sink_;
}

void CaptureBase::SetOnCaptureError(std::function<void()> callback)
{
    std::lock_guard lock(callbacks_mutex_);
    on_capture_error_ = std::move(callback);
}

void CaptureBase::SetOnSourceSelected(std::function<void()> callback)
{
    std::lock_guard lock(callbacks_mutex_);
    on_source_selected_ = std::move(callback);
}

void CaptureBase::SetOnFramesFlowing(std::function<void(bool)> callback)
{
    std::lock_guard lock(callbacks_mutex_);
    on_frames_flowing_ = std::move(callback);
}

void CaptureBase::CaptureErrorLocked() { call_locked(callbacks_mutex_, on_capture_error_); }
void CaptureBase::CaptureError() { call_unlocked(callbacks_mutex_, on_capture_error_); }
void CaptureBase::SourceSelectedLocked() { call_locked(callbacks_mutex_, on_source_selected_); }
void CaptureBase::SourceSelected() { call_unlocked(callbacks_mutex_, on_source_selected_); }
void CaptureBase::FramesFlowingLocked(bool flowing) { call_locked(callbacks_mutex_, on_frames_flowing_, flowing); }
void CaptureBase::FramesFlowing(bool flowing) { call_unlocked(callbacks_mutex_, on_frames_flowing_, flowing); }

}  // namespace com::velmora::video
