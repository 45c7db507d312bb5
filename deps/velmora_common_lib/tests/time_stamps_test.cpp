#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <limits>

#include "velmora_common_lib/src/time/customtime.h"

namespace vl = com::velmora;

namespace {

uint64_t clock_ms(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

TEST(TimeStamps, NowIsTheMonotonicClockInMilliseconds)
{
    const uint64_t before = clock_ms(CLOCK_MONOTONIC);
    uint64_t stamp = 0;
    vl::now_ms(stamp);
    const uint64_t after = clock_ms(CLOCK_MONOTONIC);
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

TEST(TimeStamps, NowOrZeroStoresZeroWhenTheFlagIsFalse)
{
    uint64_t stamp = 12345;
    vl::now_ms_or_zero(stamp, false);
    EXPECT_EQ(stamp, 0u);

    const uint64_t before = clock_ms(CLOCK_MONOTONIC);
    vl::now_ms_or_zero(stamp, true);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, clock_ms(CLOCK_MONOTONIC));
}

TEST(TimeStamps, StoreMaxKeepsTheLargerValueAndReturnsTheOldOne)
{
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t stamp, value, expectedStamp;
    };
    const Case cases[] = {
        {10, 20, 20}, {20, 10, 20}, {15, 15, 15}, {0, kMax, kMax}, {kMax, 0, kMax}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t stamp = c.stamp;
        EXPECT_EQ(vl::store_max(stamp, c.value), c.stamp) << c.stamp << " vs " << c.value;
        EXPECT_EQ(stamp, c.expectedStamp) << c.stamp << " vs " << c.value;
    }
}

TEST(TimeStamps, WindowIsInsideExactlyFromStampUpToStampPlusSpan)
{
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t now, stamp, span;
        bool outside;
    };
    const Case cases[] = {
        {1000, 1000, 1, false},    // stamp equal to now, span 1: inside
        {1000, 1000, 0, true},     // span 0 is always outside
        {1000, 1001, 100, true},   // a stamp in the future is outside
        {1099, 1000, 100, false},  // last millisecond inside
        {1100, 1000, 100, true},   // stamp + span itself is outside
        {0, 0, 1, false},
        {kMax, 0, kMax, true},
        {5, kMax, 10, true},       // stamp after now wins over the wrapped end
    };
    for (const Case& c : cases)
        EXPECT_EQ(vl::is_outside_window_at(c.now, c.stamp, c.span), c.outside)
            << "now " << c.now << " stamp " << c.stamp << " span " << c.span;
}

TEST(TimeStamps, FutureStampIsOutsideAndGivesNegativeElapsedTime)
{
    uint64_t stamp = 0;
    vl::now_ms(stamp);
    const uint64_t future = stamp + 60'000;
    EXPECT_TRUE(vl::is_outside_window(future, 120'000));
    EXPECT_LE(vl::elapsed_ms(future), -59'000);
    EXPECT_FALSE(vl::is_outside_window(stamp, 60'000));
    EXPECT_TRUE(vl::is_outside_window(stamp, 0));
}

TEST(TimeStamps, ElapsedIsNowMinusStampUnclamped)
{
    uint64_t stamp = 0;
    vl::now_ms(stamp);
    const int64_t e = vl::elapsed_ms(stamp - 5000);
    EXPECT_GE(e, 5000);
    EXPECT_LT(e, 65'000);
    // A stamp of 0 gives the whole clock value.
    const uint64_t before = clock_ms(CLOCK_MONOTONIC);
    const int64_t whole = vl::elapsed_ms(0);
    EXPECT_GE(static_cast<uint64_t>(whole), before);
    EXPECT_LE(static_cast<uint64_t>(whole), clock_ms(CLOCK_MONOTONIC));
}

TEST(TimeStamps, NowSecondsIsWallClockTime)
{
    // Against the precise wall clock: time() reads the coarse one, which can still show the previous second
    // for up to a tick after the precise clock has passed it.
    const int64_t before = static_cast<int64_t>(clock_ms(CLOCK_REALTIME) / 1000);
    const int64_t now = vl::now_seconds();
    EXPECT_LE(before, now);
    EXPECT_LE(now, static_cast<int64_t>(clock_ms(CLOCK_REALTIME) / 1000));
    EXPECT_GT(now, 1'600'000'000);  // after September 2020: plainly seconds since 1970, not the monotonic clock
}
