/*
 * Checks how FrameScheduler times, pauses and stops frames, using a clock and a task queue that
 * the tests move by hand. A planning task posts the frame, the frame calls the callback given to
 * Start, and FrameDone sets off the next planning. Fixture ties these together: its callback
 * writes the clock's value into starts and its queue keeps the delays asked for, so both can be
 * compared with exact numbers. One test uses a real task queue, because there Stop has to be
 * called on the queue's own thread.
 */
#include "velmora_client_lib/velm_video/details/capture/frame_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace com::velmora::video {
namespace {

// Tasks run only when the test runs them, in the order of their due time; safe from any thread.
class Hand_Queue : public webrtc::TaskQueueBase {
public:
    void Delete() override {}
    void PostTask(std::function<void()> task) override { PostDelayedTask(std::move(task), webrtc::TimeDelta::Zero()); }
    void PostDelayedTask(std::function<void()> task, webrtc::TimeDelta delay) override
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back({std::move(task), delay.us(), seq_++});
        // Delays stay here after their task has run, so back() is the latest delay asked for,
        // while size() counts the tasks still waiting.
        delays.push_back(delay.us());
        changed_.notify_all();
    }
    // Runs the earliest due task; false when there is none.
    bool run_one()
    {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return false;
            // The delay is compared as it was posted, without the fixture's clock: a test moves
            // now itself before it runs a timed task. Equal delays run in posting order through
            // seq.
            auto it = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
                return a.delay != b.delay ? a.delay < b.delay : a.seq < b.seq;
            });
            task = std::move(*it);
            tasks_.erase(it);
        }
        // The task runs after the lock is released, since a planning task posts the next one and
        // PostDelayedTask takes the same mutex.
        task.run();
        return true;
    }
    size_t size()
    {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    bool wait_for(size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return tasks_.size() >= count; });
    }
    std::vector<int64_t> delays;

private:
    struct Task {
        std::function<void()> run;
        int64_t delay;
        uint64_t seq;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Task> tasks_;
    uint64_t seq_ = 0;
};

struct Fixture {
    explicit Fixture(int64_t margin = 0)
    {
        scheduler = FrameScheduler::Create([this] { return now.load(); }, margin);
        scheduler->Start(queue, [this] { starts.push_back(now.load()); });
    }
    // Plans and runs the first frame.
    void first_frame()
    {
        scheduler->SetMaxFramerate(30000);
        scheduler->SetPaused(false);
        ASSERT_TRUE(queue->run_one());  // planning
        ASSERT_TRUE(queue->run_one());  // the frame
    }
    std::atomic<int64_t> now{5'000'000};
    std::shared_ptr<Hand_Queue> queue = std::make_shared<Hand_Queue>();
    std::shared_ptr<FrameScheduler> scheduler;
    std::vector<int64_t> starts;
};

TEST(FrameSchedulerRates, RatesGiveIntervalsLessTheMargin)
{
    // The stored rate is capped at 200000, and the interval comes from whole frames per second,
    // rounded: 29500 counts as 30 and gives 1,000,000 / 30 = 33333, while 29499 counts as 29 and
    // gives 34482. 300 would round to 0 but gives the interval of one frame per second; 0 and
    // negative rates give 0.
    const struct {
        int64_t millihertz, stored, interval;
    } rows[] = {{30000, 30000, 33333}, {29500, 29500, 33333}, {29499, 29499, 34482}, {250000, 200000, 5000},
                {1000, 1000, 1'000'000}, {0, 0, 0}, {-5, -5, 0}, {300, 300, 1'000'000}};
    for (int64_t margin : {0, 500})
        for (const auto& r : rows) {
            SCOPED_TRACE(testing::Message() << r.millihertz << " margin " << margin);
            auto s = FrameScheduler::Create({}, margin);
            s->SetMaxFramerate(r.millihertz);
            EXPECT_EQ(s->GetMaxFramerate(), r.stored);
            // A zero interval stays zero, with no margin taken off it.
            EXPECT_EQ(s->GetFrameIntervalUs(), r.interval == 0 ? 0 : r.interval - margin);
        }
    EXPECT_EQ(FrameScheduler::IntervalMarginUs(15), 0);
    EXPECT_EQ(FrameScheduler::IntervalMarginUs(16), 500);
    EXPECT_EQ(FrameScheduler::IntervalMarginUs(0), 0);
}

TEST(FrameSchedulerPacing, CapturesArePacedStartToStart)
{
    for (int64_t margin : {0, 500}) {
        Fixture f(margin);
        f.first_frame();
        EXPECT_EQ(f.queue->delays, (std::vector<int64_t>{0, 0}));
        f.now += 10'000;
        f.scheduler->FrameDone();
        ASSERT_TRUE(f.queue->run_one());
        // The 10,000 µs already spent count against the interval: 33,333 - 10,000 leaves 23,333
        // without a margin and 22,833 with one of 500.
        EXPECT_EQ(f.queue->delays.back(), 33'333 - margin - 10'000);
        f.now += 23'333 - margin;
        ASSERT_TRUE(f.queue->run_one());
        EXPECT_EQ(f.starts, (std::vector<int64_t>{5'000'000, 5'000'000 + 33'333 - margin}));
    }
}

TEST(FrameSchedulerPacing, ASlowCaptureMakesTheNextStartOneMillisecondAfterItIsDone)
{
    Fixture f;
    f.first_frame();
    f.now += 50'000;
    f.scheduler->FrameDone();
    ASSERT_TRUE(f.queue->run_one());
    // 33,333 - 50,000 is negative, so the least delay of 1000 µs applies.
    EXPECT_EQ(f.queue->delays.back(), 1000);
}

TEST(FrameSchedulerPacing, OneFrameIsInFlightAndARateOfZeroPlansNoMore)
{
    Fixture f;
    f.first_frame();
    f.scheduler->SetPaused(false);  // a second planning request while the frame is in flight
    ASSERT_TRUE(f.queue->run_one());
    // The planning task ran but posted nothing, because FrameDone has not yet been called for the
    // first frame.
    EXPECT_EQ(f.queue->size(), 0u);
    f.scheduler->SetMaxFramerate(0);
    f.scheduler->FrameDone();
    ASSERT_TRUE(f.queue->run_one());
    EXPECT_EQ(f.queue->size(), 0u);
    EXPECT_EQ(f.starts.size(), 1u);
}

TEST(FrameSchedulerPause, APlannedFrameStillRunsOnceAndThenPlanningWaitsForTheResume)
{
    Fixture f;
    f.first_frame();
    f.scheduler->FrameDone();
    ASSERT_TRUE(f.queue->run_one());  // plans frame 2
    f.scheduler->SetPaused(true);
    ASSERT_TRUE(f.queue->run_one());  // frame 2 runs anyway
    f.scheduler->FrameDone();
    ASSERT_TRUE(f.queue->run_one());  // planning finds the scheduler paused
    EXPECT_EQ(f.queue->size(), 0u);
    EXPECT_EQ(f.starts.size(), 2u);
    f.scheduler->SetPaused(false);
    ASSERT_TRUE(f.queue->run_one());
    ASSERT_TRUE(f.queue->run_one());
    EXPECT_EQ(f.starts.size(), 3u);
}

TEST(FrameSchedulerStop, FromAnotherThreadStopWaitsUntilThePlannedFrameHasRun)
{
    Fixture f;
    f.first_frame();
    f.scheduler->FrameDone();
    ASSERT_TRUE(f.queue->run_one());  // frame 2 planned, 33,333 µs out
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        f.scheduler->Stop();
        stopped = true;
    });
    // The two tasks are the planned frame and the one Stop posts behind it. Waiting for both
    // proves that Stop has begun, which gives the check of stopped below its meaning.
    ASSERT_TRUE(f.queue->wait_for(2));
    // The clock has not moved since the first start, so frame 2 has the full 33,333 µs, and Stop's
    // task comes 1000 µs after it, which makes run_one take the frame first.
    EXPECT_EQ(f.queue->delays.back(), 33'333 + 1000);
    EXPECT_FALSE(stopped.load());
    ASSERT_TRUE(f.queue->run_one());  // the frame, due first
    EXPECT_EQ(f.starts.size(), 2u);
    ASSERT_TRUE(f.queue->run_one());  // the barrier
    stopper.join();
    EXPECT_TRUE(stopped.load());
    f.scheduler->FrameDone();  // the owner's last report: nothing more is planned
    EXPECT_EQ(f.queue->size(), 0u);
}

TEST(FrameSchedulerStop, OnTheCaptureQueueStopReturnsAtOnce)
{
    auto factory = webrtc::CreateDefaultTaskQueueFactory();
    std::shared_ptr<webrtc::TaskQueueBase> queue(factory->CreateTaskQueue("scheduler-test", {}).release(),
                                                 webrtc::TaskQueueDeleter());
    auto scheduler = FrameScheduler::Create();
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    scheduler->Start(queue, [&] {
        // Waiting here would block the very thread that has to run the awaited task, and the test
        // would time out.
        scheduler->Stop();
        std::lock_guard lock(mutex);
        returned = true;
        changed.notify_all();
    });
    scheduler->SetMaxFramerate(30000);
    scheduler->SetPaused(false);
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return returned; }));
}

TEST(FrameSchedulerLifetime, TasksThatRunAfterTheSchedulerIsGoneDoNothing)
{
    Fixture f;
    f.scheduler->SetMaxFramerate(30000);
    f.scheduler->SetPaused(false);
    ASSERT_TRUE(f.queue->run_one());
    f.scheduler = nullptr;
    // The frame's task is still queued and does run, but it must not reach the callback, which
    // would add to starts.
    ASSERT_TRUE(f.queue->run_one());
    EXPECT_TRUE(f.starts.empty());
}

}  // namespace
}  // namespace com::velmora::video
