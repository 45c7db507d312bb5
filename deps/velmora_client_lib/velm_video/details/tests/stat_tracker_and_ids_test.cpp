/*
 * Checks that the moving average takes its first sample whole, and that ids drawn by two threads
 * at once come out as 1 to 2000 without a gap or a repeat.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "velmora_client_lib/velm_video/details/id_generator.h"
#include "velmora_client_lib/velm_video/details/stat_tracker_ema.h"

namespace com::velmora::video {
namespace {

TEST(StatTrackerEMA, TheFirstSampleIsTheValueAndLaterOnesMoveItByAlpha)
{
    util::StatTrackerEMA ema(1.0 / 15);
    EXPECT_EQ(ema.Get(), 0);
    EXPECT_DOUBLE_EQ(ema.Update(30), 30);
    // 30 + (45 - 30) / 15 = 31.
    EXPECT_DOUBLE_EQ(ema.Update(45), 31);
    EXPECT_DOUBLE_EQ(ema.Get(), 31);
    ema.Reset();
    EXPECT_EQ(ema.Get(), 0);
    // Reset also forgets that a sample came, so 10 counts whole and is not averaged with 0.
    EXPECT_DOUBLE_EQ(ema.Update(10), 10);
}

TEST(IncrementingIdGenerator, TwoThreadsReceiveDistinctIdsFromOne)
{
    IncrementingIdGenerator ids;
    // Each thread fills its own vector, so only the generator is shared.
    std::vector<unsigned long> a, b;
    std::thread t1([&] {
        for (int i = 0; i < 1000; ++i) a.push_back(ids.Next());
    });
    std::thread t2([&] {
        for (int i = 0; i < 1000; ++i) b.push_back(ids.Next());
    });
    t1.join();
    t2.join();
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    std::vector<unsigned long> expected(2000);
    for (unsigned long i = 0; i < 2000; ++i) expected[i] = i + 1;
    EXPECT_EQ(a, expected);
}

}  // namespace
}  // namespace com::velmora::video
