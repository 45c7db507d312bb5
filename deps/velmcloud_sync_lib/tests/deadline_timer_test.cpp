// The deadline timer on the real monotonic clock with one-second deadlines and a wall clock held still by the
// test (so that "the current second" cannot tick between the test's read and the run's): what each run reports,
// on which thread, that a fire comes no earlier than its deadline, and that stop, start, restart_after_current
// and destruction return only after the run they end has called back. No upper bound on any time is asserted.
#include "velmcloud_sync_lib/src/lib/deadline_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using com::velmora::cloud::Deadline_Timer;
using Clock = std::chrono::steady_clock;

constexpr int64_t kNow = 1'800'000'000;  // the wall clock's second, as the timer reads it

struct Call {
    bool fired;
    Clock::time_point at;
    std::thread::id thread;
};

class Calls {
public:
    Deadline_Timer::Callback callback()
    {
        return [this](bool fired) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({fired, Clock::now(), std::this_thread::get_id()});
            m_changed.notify_all();
        };
    }
    // The calls once there are `count`, waiting at most a minute.
    std::vector<Call> wait(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_calls.size() >= count; });
        return m_calls;
    }
    std::vector<Call> now()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    static std::vector<bool> results(const std::vector<Call>& calls)
    {
        std::vector<bool> out;
        for (const Call& call : calls)
            out.push_back(call.fired);
        return out;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
};

class DeadlineTimer : public ::testing::Test {
protected:
    Calls calls;
    std::unique_ptr<Deadline_Timer> timer =
        std::make_unique<Deadline_Timer>(calls.callback(), [] { return kNow; });
};

TEST_F(DeadlineTimer, FiresOnItsOwnThreadNoEarlierThanTheDeadline)
{
    const auto armed = Clock::now();
    timer->start(kNow + 1);
    const auto seen = calls.wait(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].fired);
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());
    EXPECT_GE(seen[0].at - armed, std::chrono::seconds(1));
    timer->stop();  // only joins the finished run
    timer.reset();
    EXPECT_EQ(calls.now().size(), 1u) << "one call per run";
}

TEST_F(DeadlineTimer, DeadlinesThatNeedNoWait)
{
    struct Row {
        uint64_t deadline;
        bool fired;
    };
    const Row rows[] = {
        {kNow, false},                           // the current second never fires
        {kNow - 5, true},                        // already passed
        {UINT64_MAX, true},                      // as a signed difference: long passed
    };
    size_t expected = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.deadline);
        timer->start(row.deadline);
        const auto seen = calls.wait(++expected);
        ASSERT_EQ(seen.size(), expected) << "a deadline that needs no wait reports without one";
        EXPECT_EQ(seen.back().fired, row.fired);
    }
}

TEST_F(DeadlineTimer, StopEndsAWaitWithFalseBeforeItReturns)
{
    for (const uint64_t deadline : {uint64_t(kNow + 3600), uint64_t{1} << 62}) {
        SCOPED_TRACE(deadline);
        const size_t before = calls.now().size();
        timer->start(deadline);
        timer->stop();
        const auto seen = calls.now();
        ASSERT_EQ(seen.size(), before + 1) << "the callback has returned when stop returns";
        EXPECT_FALSE(seen.back().fired);
    }
    timer->stop();
    EXPECT_EQ(calls.now().size(), 2u) << "stop without a run calls nothing";
}

TEST_F(DeadlineTimer, StartReplacesAWaitingRun)
{
    const auto armed = Clock::now();
    timer->start(kNow + 3600);
    timer->start(kNow + 1);
    EXPECT_EQ(Calls::results(calls.now()), std::vector<bool>{false});
    const auto seen = calls.wait(2);
    EXPECT_EQ(Calls::results(seen), (std::vector<bool>{false, true}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_GE(seen[1].at - armed, std::chrono::seconds(1));
}

TEST_F(DeadlineTimer, RestartAfterCurrentWaitsForTheRunningDeadline)
{
    const auto armed = Clock::now();
    timer->start(kNow + 1);
    timer->restart_after_current(kNow + 1);
    EXPECT_EQ(Calls::results(calls.now()), std::vector<bool>{true}) << "the first run fired, it was not ended";
    const auto seen = calls.wait(2);
    EXPECT_EQ(Calls::results(seen), (std::vector<bool>{true, true}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_GE(seen[1].at - armed, std::chrono::seconds(2)) << "the second deadline counts from the restart";
}

TEST_F(DeadlineTimer, DestroyingAWaitingTimerReportsFalseFirst)
{
    timer->start(kNow + 3600);
    timer.reset();
    EXPECT_EQ(Calls::results(calls.now()), std::vector<bool>{false});
}

TEST(DeadlineTimerWallClock, ReadsTheSystemClockByDefault)
{
    Calls calls;
    Deadline_Timer timer(calls.callback());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    timer.start(static_cast<uint64_t>(now - 3600));
    EXPECT_EQ(Calls::results(calls.wait(1)), std::vector<bool>{true}) << "an hour ago on the system clock";
}

}  // namespace
