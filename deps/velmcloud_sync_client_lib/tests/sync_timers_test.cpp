// The interval and window timers on a hand-moved clock: calls are posted to the I/O context only when the
// time has come, restart and stop end a wait without a call, and a window posts one call however often it was
// armed.
#include "velmcloud_sync_client_lib/src/lib/sync_timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "io_thread.h"
#include "waiting_hand_clock.h"

using namespace com::velmora::sync;

namespace {

class SyncTimers : public ::testing::Test {
protected:
    // Waits (bounded) until `count` calls have run on the I/O thread.
    bool calls_reach(int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (calls.load() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return calls.load() >= count;
    }
    // Everything posted so far has run.
    void drain() { io.run([] {}); }

    std::shared_ptr<velmora_test::Waiting_Hand_Clock> clock = std::make_shared<velmora_test::Waiting_Hand_Clock>();
    velmora_test::Io_Thread io;
    std::atomic<int> calls{0};
    std::function<void()> count = [this] {
        EXPECT_EQ(std::this_thread::get_id(), io.id());
        ++calls;
    };
};

TEST_F(SyncTimers, IntervalPostsOncePerPeriod)
{
    Interval_Timer timer(count, &io.io, 2, clock);
    ASSERT_TRUE(clock->wait_for_pause(1));
    clock->advance_ms(1999);
    drain();
    EXPECT_EQ(calls.load(), 0);
    clock->advance_ms(1);
    ASSERT_TRUE(calls_reach(1));
    ASSERT_TRUE(clock->wait_for_pause(2));
    clock->advance_ms(2000);
    ASSERT_TRUE(calls_reach(2));
}

TEST_F(SyncTimers, IntervalRestartCountsTheNewPeriodFromNow)
{
    Interval_Timer timer(count, &io.io, 60, clock);
    ASSERT_TRUE(clock->wait_for_pause(1));
    clock->advance_ms(30000);
    timer.restart(10);
    EXPECT_EQ(timer.period(), 10u);
    ASSERT_TRUE(clock->wait_for_pause(2));
    clock->advance_ms(9999);
    drain();
    EXPECT_EQ(calls.load(), 0) << "the old wait ended without a call";
    clock->advance_ms(1);
    ASSERT_TRUE(calls_reach(1));
    timer.stop();
    timer.stop();
    EXPECT_FALSE(timer.running());
    clock->advance_ms(100000);
    drain();
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(SyncTimers, WindowCallsOnceWhenArmedAndNeverOtherwise)
{
    Window_Timer timer(count, &io.io, 5, clock);
    EXPECT_FALSE(timer.is_active());
    timer.start();
    EXPECT_TRUE(timer.is_active());
    ASSERT_TRUE(clock->wait_for_pause(1));
    clock->advance_ms(5000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (timer.is_active() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    drain();
    EXPECT_EQ(calls.load(), 0) << "never armed";

    timer.start();
    EXPECT_FALSE(timer.arm());
    EXPECT_TRUE(timer.arm());
    EXPECT_TRUE(timer.arm());
    ASSERT_TRUE(clock->wait_for_pause(2));
    clock->advance_ms(3000);
    timer.start();  // inside the window: neither extended nor restarted
    clock->advance_ms(2000);
    ASSERT_TRUE(calls_reach(1));
    drain();
    EXPECT_EQ(calls.load(), 1);
}

// Both count from their start: time that passes before their thread first waits is not added on.
TEST_F(SyncTimers, PeriodsCountFromTheStartNotFromTheFirstWait)
{
    Window_Timer window(count, &io.io, 3, clock);
    window.start();
    window.arm();
    clock->advance_ms(3000);   // possibly before the window's thread has run at all
    ASSERT_TRUE(calls_reach(1));

    Interval_Timer interval(count, &io.io, 2, clock);
    clock->advance_ms(2000);
    ASSERT_TRUE(calls_reach(2));
}

TEST_F(SyncTimers, DestroyingAWindowEndsItWithoutACall)
{
    {
        Window_Timer timer(count, &io.io, 5, clock);
        timer.start();
        timer.arm();
        ASSERT_TRUE(clock->wait_for_pause(1));
    }
    clock->advance_ms(10000);
    drain();
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
