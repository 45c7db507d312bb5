#include "velmora_client_lib/velm_video/details/capture/desktop_capturer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/details/capture/desktop_and_cursor_composer.h"
#include "velmora_client_lib/velm_video/details/capture/frame_scheduler.h"
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"

namespace com::velmora::video {
namespace {

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The end of one blocking call: signalled when the task has run, and also when a queue that is being deleted
// drops the task unrun, so the caller never waits for ever.
struct Blocking_Call {
    struct State {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        bool result = false;
    };
    ~Blocking_Call() { finish(false); }
    void finish(bool result)
    {
        std::lock_guard lock(state->mutex);
        if (state->done) return;
        state->result = result;
        state->done = true;
        state->done_cv.notify_all();
    }
    std::shared_ptr<State> state = std::make_shared<State>();
};

}  // namespace

std::shared_ptr<DesktopCapturer> DesktopCapturer::Create(int32_t source_kind, int64_t source_id,
                                                         std::optional<int64_t> proxy_id, bool start_paused,
                                                         std::shared_ptr<CaptureSinkInterface> sink,
                                                         std::shared_ptr<webrtc::TaskQueueBase> release_queue,
                                                         std::shared_ptr<BufferManager> buffer_manager)
{
    std::shared_ptr<DesktopCapturer> capturer;
    if (release_queue) {
        capturer = std::make_shared<DesktopCapturer>(Token{}, source_kind, source_id, proxy_id, std::move(sink),
                                                     std::move(release_queue), std::move(buffer_manager));
        if (!capturer->Construct(start_paused)) capturer = nullptr;
    }
    if (!capturer) {
        logging::logMessage("Failed to create DesktopCapturer", logging::LogLevel_ERROR, "", 0);
        return nullptr;
    }
    // The owner's references share one count of their own, so that letting go of the last one stops capture
    // right there: a capture in progress never outlives the owner and makes the capture queue the place where
    // the capturer is destroyed (unless the owner lets go on that queue itself).
    DesktopCapturer* object = capturer.get();
    return std::shared_ptr<DesktopCapturer>(object, Owner_Release{std::move(capturer)});
}

void DesktopCapturer::Owner_Release::operator()(DesktopCapturer*)
{
    const auto last = std::move(capturer);
    if (!last->queue_->IsCurrent()) last->StopCapture();
}

void DesktopCapturer::StopCapture()
{
    scheduler_->SetPaused(true);
    scheduler_->Stop();
    // Waits for a capture still running: once it ended no tick runs again, and none holds the capturer.
    RunOnQueue([] { return true; });
}

DesktopCapturer::DesktopCapturer(Token, int32_t source_kind, int64_t source_id, std::optional<int64_t> proxy_id,
                                 std::shared_ptr<CaptureSinkInterface> sink,
                                 std::shared_ptr<webrtc::TaskQueueBase> release_queue,
                                 std::shared_ptr<BufferManager> buffer_manager)
    : CaptureBase(std::move(sink)), release_queue_(std::move(release_queue)),
      buffer_manager_(std::move(buffer_manager)), source_kind_(source_kind), source_id_(source_id),
      proxy_id_(proxy_id), scheduler_(FrameScheduler::Create())
{
}

bool DesktopCapturer::Construct(bool start_paused)
{
    task_queue_factory_ = webrtc::CreateDefaultTaskQueueFactory();
    if (!task_queue_factory_) {
        logging::logMessage("Failed to create default task queue factory", logging::LogLevel_ERROR, "", 0);
        return false;
    }
    queue_ = std::shared_ptr<webrtc::TaskQueueBase>(
        task_queue_factory_->CreateTaskQueue("DesktopCapturer", webrtc::TaskQueueFactory::Priority::HIGH).release(),
        webrtc::TaskQueueDeleter());
    if (!queue_) return false;
    return RunOnQueue([this, start_paused] {
        ResetStates();
        AddCandidates();
        if (!ActivateNext()) return false;
        if (const auto state = current(); !state || !state->composer) return false;
        // Started before Create returns, so a pause or rate the owner sets right after it is not overridden.
        scheduler_->Start(queue_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->Tick();
        });
        paused_ = start_paused;
        scheduler_->SetPaused(start_paused);
        return true;
    });
}

DesktopCapturer::~DesktopCapturer()
{
    scheduler_->SetPaused(true);
    scheduler_->Stop();
    scheduler_ = nullptr;
    if (!queue_) return;
    RunOnQueue([this] {
        ResetStates();
        set_current(nullptr);
        return true;
    });
    // A queue cannot be deleted by a task of its own: the release queue takes the last reference and lets go of
    // it there (the moved-from member keeps none here).
    if (queue_->IsCurrent()) release_queue_->PostTask([queue = std::move(queue_)] {});
    queue_ = nullptr;
}

bool DesktopCapturer::RunOnQueue(const std::function<bool()>& work)
{
    if (queue_->IsCurrent()) return work();
    auto call = std::make_shared<Blocking_Call>();
    auto state = call->state;
    queue_->PostTask([call, &work]() mutable { call->finish(work()); });
    call = nullptr;
    std::unique_lock lock(state->mutex);
    state->done_cv.wait(lock, [&] { return state->done; });
    return state->result;
}

std::shared_ptr<DesktopCapturer::CapturerState> DesktopCapturer::current() const
{
    std::lock_guard lock(current_mutex_);
    return current_;
}

void DesktopCapturer::set_current(std::shared_ptr<CapturerState> state)
{
    std::shared_ptr<CapturerState> previous;
    {
        std::lock_guard lock(current_mutex_);
        previous = std::exchange(current_, std::move(state));
    }
    // The previous state's WebRTC capturer, when this was its last holder, goes here on the capture queue.
}

void DesktopCapturer::ResetStates()
{
    // A capture whose result will never come (its capturer goes now) still ends the scheduler's frame.
    FrameEnded();
    states_.clear();
}

void DesktopCapturer::AddCandidates()
{
    states_.push_back(std::make_shared<CapturerState>(kEmaFactor));
}

bool DesktopCapturer::ActivateNext()
{
    if (states_.empty()) return false;
    const auto previous = current();
    auto at = std::find(states_.begin(), states_.end(), previous);
    const auto state = (at == states_.end() || ++at == states_.end()) ? states_.front() : *at;
    set_current(state);
    if (frames_flowing_.exchange(false)) FramesFlowingLocked(false);
    if (state->composer) return ApplySourceSelection(*state);

    auto options = webrtc::DesktopCaptureOptions::CreateDefault();
    if (webrtc::DesktopCapturer::IsRunningUnderWayland()) options.set_allow_pipewire(true);
    std::unique_ptr<webrtc::DesktopCapturer> capturer;
    std::unique_ptr<webrtc::MouseCursorMonitor> monitor;
    if (source_id_ == kPortalPickedSource) {
        capturer = webrtc::DesktopCapturer::CreateGenericCapturer(options);
        monitor.reset(webrtc::MouseCursorMonitor::CreateForWindow(options, source_id_));
    } else if (source_kind_ == kWindowKind) {
        capturer = webrtc::DesktopCapturer::CreateWindowCapturer(options);
        monitor.reset(webrtc::MouseCursorMonitor::CreateForWindow(options, source_id_));
    } else {
        capturer = webrtc::DesktopCapturer::CreateScreenCapturer(options);
        monitor.reset(webrtc::MouseCursorMonitor::CreateForScreen(options, source_id_));
    }
    if (!capturer) return false;
    state->composer = std::make_shared<DesktopAndCursorComposer>(std::move(capturer), std::move(monitor));
    if (buffer_manager_) state->composer->SetSharedMemoryFactory(std::make_unique<BufferBackedSharedMemoryFactory>(buffer_manager_));
    if (!ApplySourceSelection(*state)) return false;
    if (!state->started) {
        state->composer->Start(this);
        state->started = true;
    }
    return true;
}

bool DesktopCapturer::ApplySourceSelection(CapturerState& state)
{
    // The portal's picker is not part of this build: its id selects nothing.
    if (!state.composer || source_id_ == kPortalPickedSource) return false;
    const int64_t selected = state.selected_source_id;
    if (selected == source_id_ || (proxy_id_ && selected == *proxy_id_)) return true;
    if (proxy_id_ && state.composer->SelectSource(*proxy_id_)) {
        state.selected_source_id = *proxy_id_;
        return true;
    }
    if (!state.composer->SelectSource(source_id_)) return false;
    state.selected_source_id = source_id_;
    return true;
}

bool DesktopCapturer::SelectSource(int64_t source_id, std::optional<int64_t> proxy_id)
{
    return RunOnQueue([this, source_id, proxy_id] { return Reselect(source_id, proxy_id); });
}

bool DesktopCapturer::Reselect(int64_t source_id, std::optional<int64_t> proxy_id)
{
    source_id_ = source_id;
    proxy_id_ = proxy_id;
    if (const auto state = current(); state && state->composer) {
        const int64_t selected = state->selected_source_id;
        if (selected == source_id || (proxy_id && *proxy_id == selected)) return true;
    }
    ResetStates();
    AddCandidates();
    if (!ActivateNext()) return false;
    const auto state = current();
    if (!state || !state->composer) return false;
    SetPaused(false);
    return true;
}

void DesktopCapturer::SetPaused(bool paused)
{
    paused_ = paused;
    scheduler_->SetPaused(paused);
}

void DesktopCapturer::SetMaxFramerate(int64_t millihertz)
{
    scheduler_->SetMaxFramerate(millihertz);
    // The scheduler plans nothing while its rate is 0 and does not look again when a rate comes: a running
    // capture is woken here, so the first rate after an unpaused start begins the frames.
    if (!paused_) scheduler_->SetPaused(false);
}

double DesktopCapturer::GetCaptureTime()
{
    const auto state = current();
    return state ? state->published_frame_time_ms.load() : 0;
}

bool DesktopCapturer::IsSourceSelected()
{
    // A state's selected id is set only once its capturer exists.
    const auto state = current();
    return state && state->selected_source_id != kPortalPickedSource;
}

void DesktopCapturer::Tick()
{
    const auto state = current();
    const auto target = sink();
    // A capturer whose source was never selected was never started either: it would give no result.
    if (state && state->composer && state->started && target && target->WantsFrames()) {
        capture_start_ns_ = now_ns();
        frame_in_flight_ = true;
        // The result comes through OnCaptureResult, which ends the frame.
        state->composer->CaptureFrame();
        return;
    }
    scheduler_->FrameDone();
}

void DesktopCapturer::FrameEnded()
{
    if (!std::exchange(frame_in_flight_, false)) return;
    if (scheduler_) scheduler_->FrameDone();
}

void DesktopCapturer::OnCaptureResult(webrtc::DesktopCapturer::Result result, std::unique_ptr<webrtc::DesktopFrame> frame)
{
    const bool usable = result != webrtc::DesktopCapturer::Result::ERROR_PERMANENT && frame &&
                        frame->size().width() >= 2 && frame->size().height() >= 2;
    if (!usable) {
        if (frames_flowing_.exchange(false)) FramesFlowingLocked(false);
        if (result != webrtc::DesktopCapturer::Result::ERROR_TEMPORARY) {
            // Nothing more comes from this source until the owner resumes or selects again.
            paused_ = true;
            scheduler_->SetPaused(true);
            CaptureErrorLocked();
        }
        FrameEnded();
        return;
    }
    if (!frames_flowing_.exchange(true)) FramesFlowingLocked(true);
    if (const auto state = current()) {
        const int64_t elapsed_us = (now_ns() - capture_start_ns_) / 1000;
        state->published_frame_time_ms = state->frame_time.Update(static_cast<double>(elapsed_us) / 1000.0);
    }
    FrameEnded();
    if (const auto target = sink()) target->OnDesktopFrame(frame, ++frame_id_);
}

}  // namespace com::velmora::video
