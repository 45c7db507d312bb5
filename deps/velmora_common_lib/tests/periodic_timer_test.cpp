#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/time/customtime.h"
#include "velmora_common_lib/tests/mock/manual_timer_clock.h"

namespace vl = com::velmora;
using velmora_test::Manual_Timer_Clock;
using Calls = std::vector<uint64_t>;

namespace {

// Records the time of every call and runs an optional action inside the handler.
class Recording_Timer : public vl::PeriodicTimedTimer {
public:
    using Action = std::function<void(Recording_Timer&, uint64_t)>;

    Recording_Timer(int32_t period, std::shared_ptr<vl::I_Timer_Clock> clock, Action action = {})
        : PeriodicTimedTimer(period, "Recorder", std::move(clock)), m_action(std::move(action))
    {
    }
    ~Recording_Timer() override { stop(); }

    void on_timer(uint64_t now) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(now);
        }
        if (m_action)
            m_action(*this, now);
    }

    Calls calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    Action m_action;
    mutable std::mutex m_mutex;
    Calls m_calls;
};

class PeriodicTimer : public ::testing::Test {
protected:
    std::shared_ptr<Manual_Timer_Clock> m_clock = std::make_shared<Manual_Timer_Clock>();
};

}  // namespace

TEST_F(PeriodicTimer, FiresOnTheFirstScanThenNoSoonerThanItsPeriodWithoutMakingUpLateness)
{
    Recording_Timer timer(100, m_clock);
    m_clock->scan_at(1000);  // not started yet
    EXPECT_TRUE(timer.calls().empty());

    timer.start();
    struct Step {
        uint64_t scan;
        Calls expected;
    };
    const Step steps[] = {
        {1000, {1000}},                    // first scan after start: the last firing time is still 0
        {1050, {1000}},
        {1099, {1000}},
        {1100, {1000, 1100}},              // exactly one period later
        {1207, {1000, 1100, 1207}},        // late: fires once, at the scan's time
        {1300, {1000, 1100, 1207}},        // the next period counts from the late firing
        {1306, {1000, 1100, 1207}},
        {1307, {1000, 1100, 1207, 1307}},
    };
    for (const Step& s : steps) {
        m_clock->scan_at(s.scan);
        EXPECT_EQ(timer.calls(), s.expected) << "after the scan at " << s.scan;
    }
    EXPECT_EQ(timer.name(), "Recorder");
}

TEST_F(PeriodicTimer, TheThreadSleepsUntilTheNextDeadlineBetweenTenMillisecondsAndASecond)
{
    // Before the timer is started its set is empty: the 10 ms scans that pick a started one up.
    Recording_Timer timer(100, m_clock);
    m_clock->scan_at(900);
    EXPECT_EQ(m_clock->last_pause(), 10);
    timer.start();
    m_clock->scan_at(1000);
    EXPECT_EQ(m_clock->last_pause(), 100);   // fired at 1000: due at 1100
    m_clock->scan_at(1030);
    EXPECT_EQ(m_clock->last_pause(), 70);
    m_clock->scan_at(1095);
    EXPECT_EQ(m_clock->last_pause(), 10);    // never less than a scan

    auto slowClock = std::make_shared<Manual_Timer_Clock>(100000);
    Recording_Timer slow(60000, slowClock);
    slow.start();
    slowClock->scan_at(100000);
    EXPECT_EQ(slowClock->last_pause(), 1000);  // and never more than a second
    slowClock->scan_at(101000);
    EXPECT_EQ(slow.calls(), (Calls{100000}));

    // A timer not yet due on its first scan (its window runs from 0) is waited for, not scanned every 10 ms.
    auto earlyClock = std::make_shared<Manual_Timer_Clock>(1000);
    Recording_Timer early(1500, earlyClock);
    early.start();
    earlyClock->scan_at(1000);
    EXPECT_TRUE(early.calls().empty());
    EXPECT_EQ(earlyClock->last_pause(), 500);
}

TEST_F(PeriodicTimer, PeriodOfZeroOrLessFiresOnEveryScan)
{
    for (int32_t period : {0, -1, -10, std::numeric_limits<int32_t>::min()}) {
        auto clock = std::make_shared<Manual_Timer_Clock>();
        Recording_Timer timer(period, clock);
        timer.start();
        for (uint64_t t : {1000u, 1000u, 1001u, 5u})
            clock->scan_at(t);
        EXPECT_EQ(timer.calls(), (Calls{1000, 1000, 1001, 5})) << "period " << period;
    }
}

TEST_F(PeriodicTimer, ClockBelowTheLastFiringFiresAtOnce)
{
    Recording_Timer timer(100, m_clock);
    timer.start();
    m_clock->scan_at(1000);
    m_clock->scan_at(990);
    m_clock->scan_at(1050);  // within a period of the firing at 990
    EXPECT_EQ(timer.calls(), (Calls{1000, 990}));
}

TEST_F(PeriodicTimer, StopBeforeTheFirstScanNeverFires)
{
    Recording_Timer timer(10, m_clock);
    timer.start();
    timer.stop();
    m_clock->scan_at(1000);
    m_clock->scan_at(2000);
    EXPECT_TRUE(timer.calls().empty());
}

TEST_F(PeriodicTimer, StopWithoutStartDoesNothing)
{
    Recording_Timer timer(10, m_clock);
    timer.stop();
    timer.stop();
    m_clock->scan_at(1000);
    EXPECT_TRUE(timer.calls().empty());
    timer.start();
    m_clock->scan_at(1010);
    EXPECT_EQ(timer.calls(), (Calls{1010}));
}

TEST_F(PeriodicTimer, StartingTwiceKeepsOneEntryAndOneStopRemovesIt)
{
    Recording_Timer timer(0, m_clock);
    timer.start();
    timer.start();
    m_clock->scan_at(1000);
    EXPECT_EQ(timer.calls(), (Calls{1000}));
    timer.stop();
    m_clock->scan_at(1001);
    EXPECT_EQ(timer.calls(), (Calls{1000}));

    // Started again while already scanned: it sits in the queue and in the scanned set at once.
    timer.start();
    m_clock->scan_at(1002);
    timer.start();
    timer.stop();
    m_clock->scan_at(1003);
    timer.start();
    m_clock->scan_at(1004);
    timer.stop();
    m_clock->scan_at(1005);
    EXPECT_EQ(timer.calls(), (Calls{1000, 1002, 1004}));
}

TEST_F(PeriodicTimer, StoppedAndStartedAgainKeepsItsLastFiringTime)
{
    Recording_Timer timer(100, m_clock);
    timer.start();
    m_clock->scan_at(1000);
    timer.stop();
    timer.start();
    m_clock->scan_at(1050);
    m_clock->scan_at(1100);
    EXPECT_EQ(timer.calls(), (Calls{1000, 1100}));
}

TEST_F(PeriodicTimer, HandlerMayStopItselfAndIsNotCalledAgainUntilRestarted)
{
    Recording_Timer timer(0, m_clock, [](Recording_Timer& self, uint64_t) { self.stop(); });
    timer.start();
    m_clock->scan_at(1000);
    m_clock->scan_at(1001);
    m_clock->scan_at(1002);
    EXPECT_EQ(timer.calls(), (Calls{1000}));

    timer.start();
    m_clock->scan_at(1003);
    m_clock->scan_at(1004);
    EXPECT_EQ(timer.calls(), (Calls{1000, 1003}));
}

TEST_F(PeriodicTimer, HandlerMayStopAndRestartItself)
{
    Recording_Timer timer(100, m_clock, [](Recording_Timer& self, uint64_t) {
        self.stop();
        self.start();
    });
    timer.start();
    m_clock->scan_at(1000);
    m_clock->scan_at(1050);
    m_clock->scan_at(1100);
    EXPECT_EQ(timer.calls(), (Calls{1000, 1100}));
}

TEST(PeriodicTimerStop, StopFromAnotherThreadWaitsForTheRunningHandler)
{
    // Also for a timer started again while scanned, which then sits both in the queue and in the scan, and for
    // a handler that stops its own timer while the other thread's stop waits for the scan: both stops are
    // allowed at once, exactly one of them takes the timer out and the other must not find it missing.
    enum Variant { STARTED_ONCE, STARTED_AGAIN, HANDLER_STOPS_TOO };
    for (Variant variant : {STARTED_ONCE, STARTED_AGAIN, HANDLER_STOPS_TOO}) {
        SCOPED_TRACE(variant);
        auto clock = std::make_shared<Manual_Timer_Clock>();
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        bool first = true;
        Recording_Timer timer(0, clock, [&](Recording_Timer& self, uint64_t) {
            if (first) {
                first = false;
                entered.set_value();
                released.wait();
                if (variant == HANDLER_STOPS_TOO)
                    self.stop();
            }
        });
        timer.start();

        std::thread scanner([&] { clock->scan_at(1000); });
        entered.get_future().wait();
        if (variant == STARTED_AGAIN)
            timer.start();

        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            timer.stop();
            stopped = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(stopped.load()) << "stop returned while the handler was still running";

        release.set_value();
        stopper.join();
        scanner.join();
        EXPECT_TRUE(stopped.load());
        clock->scan_at(1001);
        EXPECT_EQ(timer.calls(), (Calls{1000}));
        // The timer can be started and stopped again.
        timer.start();
        clock->scan_at(1002);
        timer.stop();
        EXPECT_EQ(timer.calls(), (Calls{1000, 1002}));
    }
}

TEST_F(PeriodicTimer, DestructionDoesNotWaitForTheNextScan)
{
    // The manual clock never ends a pause by itself: destruction must cut it short to join.
    auto timer = std::make_unique<Recording_Timer>(10, m_clock);
    timer->start();
    m_clock->scan_at(1000);
    timer->stop();
    timer.reset();
    SUCCEED();
}

TEST(PeriodicTimerRealClock, RunsAtItsPeriodAndJoinsPromptly)
{
    constexpr int32_t kPeriod = 30;
    uint64_t begin = 0;
    vl::now_ms(begin);
    auto timer = std::make_unique<Recording_Timer>(kPeriod, nullptr);
    timer->start();
    for (int i = 0; i < 500 && timer->calls().size() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    timer->stop();
    uint64_t end = 0;
    vl::now_ms(end);

    const Calls calls = timer->calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_GE(calls.front(), begin);
    EXPECT_LE(calls.back(), end);
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i] - calls[i - 1], static_cast<uint64_t>(kPeriod)) << "call " << i;

    const auto start = std::chrono::steady_clock::now();
    timer.reset();
    // One scan interval is the expectation; the bound only catches a join that waits on something else.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

namespace {

// The console sink may write elsewhere; the critical callback puts the line where the death test looks.
void critical_to_stderr(const char*, const char*, uint64_t, const char*, const char* fullLine)
{
    std::fputs(fullLine, stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

const char* const kNotAdded =
    "Assertion \"r==1\" failed at deps/velmora_common_lib/src/time/customtime:[0-9]+; "
    "Tried to erase a timer that was not added \\(";

}  // namespace

TEST(PeriodicTimerDeathTest, RemovingATimerThatWasNotAddedEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    // From another thread than the set's own.
    EXPECT_EXIT(
        {
            vl::logging::setCriticalLogCallback(critical_to_stderr);
            vl::TimerSet set(std::make_shared<Manual_Timer_Clock>());
            Recording_Timer stranger(10, std::make_shared<Manual_Timer_Clock>());
            set.remove(&stranger);
        },
        ::testing::ExitedWithCode(1), std::string(kNotAdded) + "2\\)");

    // From a handler running on the set's thread.
    EXPECT_EXIT(
        {
            vl::logging::setCriticalLogCallback(critical_to_stderr);
            auto clock = std::make_shared<Manual_Timer_Clock>();
            vl::TimerSet set(clock);
            Recording_Timer stranger(10, std::make_shared<Manual_Timer_Clock>());
            Recording_Timer member(0, std::make_shared<Manual_Timer_Clock>(),
                                   [&](Recording_Timer&, uint64_t) { set.remove(&stranger); });
            set.add(&member);
            clock->scan_at(1000);
        },
        ::testing::ExitedWithCode(1), std::string(kNotAdded) + "1\\)");
}
