#include "velmora_common_lib/src/custom_thread_helpers.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <thread>

namespace vl = com::velmora;

TEST(ThreadHelpers, SleepWaitsAtLeastTheGivenTime)
{
    const auto start = std::chrono::steady_clock::now();
    vl::sleep_ms(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(ThreadHelpers, SleepOfZeroOrNegativeReturnsAtOnce)
{
    // A negative count once meant a huge unsigned sleep; now it is no sleep at all.
    const auto start = std::chrono::steady_clock::now();
    vl::sleep_ms(0);
    vl::sleep_ms(-1);
    vl::sleep_ms(INT32_MIN);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ThreadHelpers, ThreadIdentityIsStablePerThreadAndDistinctAcrossThreads)
{
    const vl::Thread_Id mine = vl::current_thread_id();
    EXPECT_TRUE(pthread_equal(mine, vl::current_thread_id()));
    vl::Thread_Id other{};
    std::thread([&] { other = vl::current_thread_id(); }).join();
    EXPECT_FALSE(pthread_equal(mine, other));
}

TEST(ThreadHelpers, RaisePriorityEitherAppliesRoundRobinAtTopOrLeavesTheThreadAlone)
{
    // Run on a thread of its own so the test runner keeps its scheduling whatever the outcome.
    std::thread([] {
        int policyBefore = 0;
        sched_param before{};
        ASSERT_EQ(pthread_getschedparam(pthread_self(), &policyBefore, &before), 0);

        const bool raised = vl::raise_thread_priority();

        int policy = 0;
        sched_param now{};
        ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &now), 0);
        if (raised) {
            EXPECT_EQ(policy, SCHED_RR);
            EXPECT_EQ(now.sched_priority, sched_get_priority_max(SCHED_RR));
        } else {
            EXPECT_EQ(policy, policyBefore);
            EXPECT_EQ(now.sched_priority, before.sched_priority);
        }
    }).join();
}

TEST(ThreadHelpers, PriorityHintChangesNothing)
{
    int policyBefore = 0;
    sched_param before{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policyBefore, &before), 0);
    EXPECT_TRUE(vl::thread_priority_hint());
    int policy = 0;
    sched_param now{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &now), 0);
    EXPECT_EQ(policy, policyBefore);
    EXPECT_EQ(now.sched_priority, before.sched_priority);
}
