/*
 * Runs a callback on a task queue at a set pace, as a chain of tasks: one plans the frame and
 * posts a delayed task, that task runs the callback, and the owner's FrameDone plans the frame
 * after it. The pending flag stays set from planning until FrameDone, so extra scheduling tasks do
 * nothing meanwhile. One lock guards the shared state and is released before the callback runs.
 * Start has to come first, since nothing is posted without a queue.
 */
#include "velmora_client_lib/velm_video/details/capture/frame_scheduler.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "velmlog/src/lib/log.h"

namespace com::velmora::video {
namespace {

// A one-shot event that keeps its state: a signal before the wait is not lost.
struct Completion {
    void signal()
    {
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return done; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

constexpr int64_t kMaxFramerate = 200'000;
constexpr int64_t kMinDelayUs = 1000;

}  // namespace

int64_t FrameScheduler::IntervalMarginUs(long online_processors)
{
    return online_processors >= 16 ? 500 : 0;
}

std::shared_ptr<FrameScheduler> FrameScheduler::Create(Clock clock)
{
    // sysconf returns -1 on failure; clamped to 0, that gives no margin.
    return Create(std::move(clock), IntervalMarginUs(std::max(0L, sysconf(_SC_NPROCESSORS_ONLN))));
}

std::shared_ptr<FrameScheduler> FrameScheduler::Create(Clock clock, int64_t interval_margin_us)
{
    return std::shared_ptr<FrameScheduler>(new FrameScheduler(std::move(clock), interval_margin_us));
}

FrameScheduler::FrameScheduler(Clock clock, int64_t margin_us)
    : clock_(std::move(clock)), interval_margin_us_(margin_us), frame_interval_us_(33'333 - margin_us)
{
}

int64_t FrameScheduler::now() const
{
    if (clock_) return clock_();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec) / 1000;
}

void FrameScheduler::Start(std::shared_ptr<webrtc::TaskQueueBase> queue, std::function<void()> frame_callback)
{
    std::unique_lock lock(lock_);
    queue_ = std::move(queue);
    frame_callback_ = std::move(frame_callback);
}

void FrameScheduler::SetPaused(bool paused)
{
    {
        std::unique_lock lock(lock_);
        paused_ = paused;
    }
    // Posted after the lock is let go, because PostSchedule takes the same non-recursive lock.
    // Pausing only sets the flag: a frame already planned still runs.
    if (!paused) PostSchedule();
}

void FrameScheduler::SetMaxFramerate(int64_t millihertz)
{
    std::unique_lock lock(lock_);
    max_framerate_ = std::min(millihertz, kMaxFramerate);
    if (millihertz <= 0) {
        frame_interval_us_ = 0;
        return;
    }
    // Rounded to whole frames: 29970 gives 30470 / 1000 = 30 and so 33333 µs less the margin,
    // while 499 gives 0.
    const int64_t fps = (max_framerate_ + 500) / 1000;
    if (fps == 0) {
        // Below half a frame a second: one frame a second is the slowest pace there is.
        frame_interval_us_ = std::max<int64_t>(1'000'000 - interval_margin_us_, kMinDelayUs);
        return;
    }
    const int64_t interval = 1'000'000 / fps - interval_margin_us_;
    frame_interval_us_ = interval < kMinDelayUs + 1 ? kMinDelayUs : interval;
}

int64_t FrameScheduler::GetMaxFramerate() const
{
    std::shared_lock lock(lock_);
    return max_framerate_;
}

int64_t FrameScheduler::GetFrameIntervalUs() const
{
    std::shared_lock lock(lock_);
    return frame_interval_us_;
}

void FrameScheduler::FrameDone()
{
    {
        std::unique_lock lock(lock_);
        VL_ASSERT(m_frame_pending, "");
        m_frame_pending = false;
    }
    PostSchedule();
}

void FrameScheduler::PostSchedule()
{
    std::shared_lock lock(lock_);
    if (!queue_) return;
    queue_->PostTask([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->ScheduleNextFrame();
    });
}

void FrameScheduler::ScheduleNextFrame()
{
    std::unique_lock lock(lock_);
    const int64_t t = now();
    if (paused_ || !frame_callback_ || m_frame_pending || max_framerate_ == 0) return;
    m_frame_pending = true;
    int64_t delay = 0;
    // Measured start to start. With a last start at 100000 µs and an interval of 33333 µs,
    // planning at 110000 waits 23333 µs; at 140000 the frame is late and waits the minimum of 1000
    // µs. The first frame has no start to count from and gets no delay.
    if (last_frame_start_us_ != kNoTime) {
        delay = last_frame_start_us_ + frame_interval_us_ - t;
        if (delay < kMinDelayUs + 1) delay = kMinDelayUs;
    }
    next_frame_due_us_ = t + delay;
    if (queue_)
        queue_->PostDelayedHighPrecisionTask(
            [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->RunFrame();
            },
            webrtc::TimeDelta::Micros(delay));
}

void FrameScheduler::RunFrame()
{
    std::function<void()> callback;
    {
        std::unique_lock lock(lock_);
        VL_ASSERT(m_frame_pending, "");
        last_frame_start_us_ = now();
        callback = frame_callback_;
    }
    // Called on a copy and without the lock, as the callback may report FrameDone before it
    // returns, which takes the lock again.
    if (callback) callback();
}

void FrameScheduler::Stop()
{
    std::shared_ptr<webrtc::TaskQueueBase> queue;
    bool pending;
    int64_t due;
    {
        std::unique_lock lock(lock_);
        paused_ = true;
        queue = std::move(queue_);
        queue_ = nullptr;
        pending = m_frame_pending;
        due = next_frame_due_us_;
    }
    // On the queue itself, waiting would block the thread that has to run the barrier.
    if (!pending || !queue || queue->IsCurrent()) return;
    const int64_t wait = due - now();
    // Set 1 ms behind the planned frame so that the frame runs first: a frame due in 5000 µs puts
    // the barrier at 6000 µs.
    const int64_t barrier = wait < 0 ? kMinDelayUs : wait + kMinDelayUs;
    // Signalled when the barrier runs, and also when a queue being deleted drops it, so Stop never hangs.
    struct Barrier {
        ~Barrier() { done->signal(); }
        std::shared_ptr<Completion> done = std::make_shared<Completion>();
    };
    auto barrier_task = std::make_shared<Barrier>();
    auto done = barrier_task->done;
    queue->PostDelayedHighPrecisionTask([barrier_task]() mutable { barrier_task->done->signal(); },
                                        webrtc::TimeDelta::Micros(barrier));
    // Leaves the queued task as the only owner, so dropping that task destroys the barrier and
    // ends the wait below.
    barrier_task = nullptr;
    done->wait();
}

}  // namespace com::velmora::video
