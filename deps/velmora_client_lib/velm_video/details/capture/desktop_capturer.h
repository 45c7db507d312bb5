// The capture source of a screen-share stream: one screen or one window, captured on a task queue of its own
// ("DesktopCapturer") at the pace of a frame scheduler, with the mouse cursor painted in, every frame handed to
// the capture sink with a running frame id. Frames are the X grab's own shared segments where the server offers
// them (a copy into shared blocks of the frame buffer pool otherwise); their fourth byte may be X's padding.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "velmora_client_lib/velm_video/details/capture/capture_base.h"
#include "velmora_client_lib/velm_video/details/stat_tracker_ema.h"
#include "webrtc/api/task_queue.h"
#include "webrtc/desktop/desktop_capturer.h"

namespace com::velmora::video {

class BufferManager;
class DesktopAndCursorComposer;
class FrameScheduler;

class DesktopCapturer : public CaptureBase,
                        public webrtc::DesktopCapturer::Callback,
                        public std::enable_shared_from_this<DesktopCapturer> {
    struct Token {};

public:
    static constexpr int64_t kPortalPickedSource = -2;
    static constexpr int32_t kWindowKind = 3;

    // A capturer of the window `source_id` (kind 3) or of the screen `source_id` (any other kind), trying the
    // window `proxy_id` first when there is one. Empty, after logging "Failed to create DesktopCapturer", when
    // there is no release queue, no capturer for the kind (no X display, Wayland, or the portal's picker id -2,
    // which this build cannot show) or the source cannot be selected (a window that does not exist). The
    // scheduler is started (paused when asked) before this returns; no frame is captured until a maximum frame
    // rate is set. `release_queue` only takes the last reference to the capture queue when the capturer is
    // destroyed on that queue.
    static std::shared_ptr<DesktopCapturer> Create(int32_t source_kind, int64_t source_id,
                                                   std::optional<int64_t> proxy_id, bool start_paused,
                                                   std::shared_ptr<CaptureSinkInterface> sink,
                                                   std::shared_ptr<webrtc::TaskQueueBase> release_queue,
                                                   std::shared_ptr<BufferManager> buffer_manager);
    DesktopCapturer(Token, int32_t source_kind, int64_t source_id, std::optional<int64_t> proxy_id,
                    std::shared_ptr<CaptureSinkInterface> sink, std::shared_ptr<webrtc::TaskQueueBase> release_queue,
                    std::shared_ptr<BufferManager> buffer_manager);
    // Stops the scheduler, then destroys the WebRTC capturer on the capture queue (blocking). From a task of the
    // capture queue itself, the queue is handed to the release queue to be deleted there.
    ~DesktopCapturer() override;

    bool SelectSource(int64_t source_id) override { return SelectSource(source_id, std::nullopt); }
    // Keeps the capturer when the id (or the proxy id) is the one selected; otherwise builds a new one for the
    // source and resumes. False when that fails. Blocks until done on the capture queue.
    bool SelectSource(int64_t source_id, std::optional<int64_t> proxy_id) override;
    void SetPaused(bool paused) override;
    // Millihertz; 0 captures nothing.
    void SetMaxFramerate(int64_t millihertz) override;
    // The average capture time of the current capturer in milliseconds, 0 before the first frame.
    double GetCaptureTime() override;
    bool IsSourceSelected() override;
    bool AreFramesFlowing() override { return frames_flowing_; }

    // webrtc::DesktopCapturer::Callback, on the capture queue. A frame of at least 2 x 2 goes to the sink; a
    // temporary error skips the tick; a permanent error, or a success without a usable frame, pauses capture and
    // reports a capture error.
    void OnCaptureResult(webrtc::DesktopCapturer::Result result, std::unique_ptr<webrtc::DesktopFrame> frame) override;

private:
    // One candidate WebRTC capturer; this build has one, the platform's default.
    struct CapturerState {
        explicit CapturerState(double ema_factor) : frame_time(ema_factor) {}
        std::shared_ptr<DesktopAndCursorComposer> composer;
        util::StatTrackerEMA frame_time;  // on the capture queue
        std::atomic<double> published_frame_time_ms{0};  // its value, for any thread
        std::atomic<int64_t> selected_source_id{kPortalPickedSource};
        bool started = false;
    };

    // The deleter of the owner's references.
    struct Owner_Release {
        std::shared_ptr<DesktopCapturer> capturer;
        void operator()(DesktopCapturer*);
    };
    // Pauses and stops the scheduler and waits for a capture in progress (not on the capture queue).
    void StopCapture();
    // Runs `work` on the capture queue and waits for it (at once when already there).
    bool RunOnQueue(const std::function<bool()>& work);
    // On the capture queue.
    bool Construct(bool start_paused);
    void ResetStates();
    void AddCandidates();
    bool ActivateNext();
    bool ApplySourceSelection(CapturerState& state);
    bool Reselect(int64_t source_id, std::optional<int64_t> proxy_id);
    void Tick();
    void FrameEnded();
    std::shared_ptr<CapturerState> current() const;
    void set_current(std::shared_ptr<CapturerState> state);

    static constexpr double kEmaFactor = 0.1;

    std::unique_ptr<webrtc::TaskQueueFactory> task_queue_factory_;
    std::shared_ptr<webrtc::TaskQueueBase> queue_;
    std::shared_ptr<webrtc::TaskQueueBase> release_queue_;
    std::shared_ptr<BufferManager> buffer_manager_;
    const int32_t source_kind_;
    int64_t source_id_;
    std::optional<int64_t> proxy_id_;
    std::atomic<bool> frames_flowing_{false};
    uint16_t frame_id_ = 0;
    std::atomic<bool> paused_{false};
    int64_t capture_start_ns_ = 0;
    // A capture asked for by a tick whose result has not come yet: the scheduler hears FrameDone exactly once.
    bool frame_in_flight_ = false;
    mutable std::mutex current_mutex_;
    std::shared_ptr<CapturerState> current_;
    std::shared_ptr<FrameScheduler> scheduler_;
    std::vector<std::shared_ptr<CapturerState>> states_;
};

}  // namespace com::velmora::video
