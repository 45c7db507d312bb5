// Paces the captures of one desktop capture source: runs the frame callback on the source's task queue at
// most at the maximum frame rate, start to start, with exactly one frame in flight, and plans the next frame
// only once the current one is reported done (and no sooner than 1 ms after that).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>

#include "webrtc/api/task_queue.h"

namespace com::velmora::video {

class FrameScheduler : public std::enable_shared_from_this<FrameScheduler> {
public:
    using Clock = std::function<int64_t()>;  // monotonic µs

    // The interval shortening on machines with 16 or more online processors.
    static int64_t IntervalMarginUs(long online_processors);

    // An empty clock is the monotonic clock; the margin follows this machine's processors.
    static std::shared_ptr<FrameScheduler> Create(Clock clock = {});
    static std::shared_ptr<FrameScheduler> Create(Clock clock, int64_t interval_margin_us);

    // Takes the queue and the callback; scheduling begins with SetPaused(false) or FrameDone.
    void Start(std::shared_ptr<webrtc::TaskQueueBase> queue, std::function<void()> frame_callback);
    void SetPaused(bool paused);
    // Millihertz (30000 = 30 frames a second), at most 200000; 0 plans no more frames.
    void SetMaxFramerate(int64_t millihertz);
    // Exactly once per frame callback: the frame in flight has ended.
    void FrameDone();
    // Pauses for good and lets go of the queue. From another thread while a frame is planned, it returns only
    // once the queue has run that frame.
    void Stop();

    int64_t GetMaxFramerate() const;
    int64_t GetFrameIntervalUs() const;

private:
    FrameScheduler(Clock clock, int64_t margin_us);
    int64_t now() const;
    void PostSchedule();
    void ScheduleNextFrame();
    void RunFrame();

    static constexpr int64_t kNoTime = INT64_MIN;

    Clock clock_;
    mutable std::shared_mutex lock_;
    bool paused_ = false;
    std::function<void()> frame_callback_;
    std::shared_ptr<webrtc::TaskQueueBase> queue_;
    bool m_frame_pending = false;
    int64_t max_framerate_ = 0;
    const int64_t interval_margin_us_;
    int64_t frame_interval_us_;
    int64_t last_frame_start_us_ = kNoTime;
    int64_t next_frame_due_us_ = INT64_MAX;
};

}  // namespace com::velmora::video
