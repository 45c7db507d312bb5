// Transfer speeds from second-by-second running totals: the first millisecond, the first five seconds, the
// 5- and 60-second windows, a long pause, and counting into the parent.
#include <cmath>

#include <gtest/gtest.h>

#include "velmora_common_lib/src/filetransfer/transfer_rate_history.h"

namespace com::velmora::commonlib {
namespace {

// Times are nanoseconds. The origin is not zero, so a rate computed from the absolute time instead
// of the time since the start would come out wrong.
constexpr int64_t kStart = 7'000'000'000;  // any origin of the monotonic clock
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMs = 1'000'000;

TEST(TransferRateHistory, WithinTheFirstMillisecondRatesAreUndefined) {
    Transfer_Rate_History history(kStart);
    history.add_bytes(kStart + 10, {300, 7});
    // One nanosecond short of a millisecond: the rates are still NaN, but the bytes are already in
    // the totals.
    const Transfer_Rate_Statistics at = history.snapshot(kStart + kMs - 1);
    EXPECT_TRUE(std::isnan(at.recent_rate.sent) && std::isnan(at.minute_rate.received));
    EXPECT_TRUE(std::isnan(at.overall_rate.sent) && std::isnan(at.overall_rate.received));
    EXPECT_EQ(at.totals, (bandwidth::Bandwidth_Pair{300, 7}));
    EXPECT_EQ(at.elapsed_seconds, 0u);
    EXPECT_TRUE(std::isnan(history.snapshot(kStart - kSecond).overall_rate.sent));  // before the start
}

TEST(TransferRateHistory, DuringTheFirstFiveSecondsEveryRateIsTheOverallRate) {
    Transfer_Rate_History history(kStart);
    history.add_bytes(kStart + 100 * kMs, {4000, 0});
    history.add_bytes(kStart + 1500 * kMs, {0, 2000});
    // 4000 bytes over 2 seconds are 2000 per second and 2000 bytes are 1000, although the bytes
    // arrived in different seconds. The 5- and 60-second rates have no full window yet and take
    // the same values.
    const Transfer_Rate_Statistics at = history.snapshot(kStart + 2 * kSecond);
    EXPECT_DOUBLE_EQ(at.overall_rate.sent, 2000.0);
    EXPECT_DOUBLE_EQ(at.overall_rate.received, 1000.0);
    EXPECT_DOUBLE_EQ(at.recent_rate.sent, 2000.0);
    EXPECT_DOUBLE_EQ(at.minute_rate.received, 1000.0);
    EXPECT_EQ(at.elapsed_seconds, 2u);
}

TEST(TransferRateHistory, WindowsCoverCompleteSeconds) {
    Transfer_Rate_History history(kStart);
    for (int s = 0; s <= 9; ++s) history.add_bytes(kStart + s * kSecond + 200 * kMs, {1000, 0});
    // Second 10 is only half over and holds no bytes. The 5-second window therefore ends with
    // second 9, whose running total is 10000, and starts from the 5000 reached at the end of
    // second 4.
    const Transfer_Rate_Statistics at = history.snapshot(kStart + 10 * kSecond + 500 * kMs);
    EXPECT_DOUBLE_EQ(at.recent_rate.sent, 1000.0);  // (10000 - 5000) / 5
    // In the first minute the divisor is s + 1 while the difference reaches back to the zero before second 0.
    EXPECT_NEAR(at.minute_rate.sent, 10000.0 / 11, 1e-9);
    // The overall rate uses the exact 10.5 seconds, while elapsed_seconds drops the fraction.
    EXPECT_NEAR(at.overall_rate.sent, 10000.0 / 10.5, 1e-9);
    EXPECT_EQ(at.elapsed_seconds, 10u);
    EXPECT_EQ(at.totals.sent, 10000u);
}

TEST(TransferRateHistory, LongPauseLeavesZeroRatesAndTheTotals) {
    Transfer_Rate_History history(kStart);
    for (int s = 0; s < 10; ++s) history.add_bytes(kStart + s * kSecond, {0, 500});
    // The last bytes came at second 9, so 191 idle seconds lie behind this point, more than either
    // window covers.
    const int64_t later = kStart + 200 * kSecond;
    Transfer_Rate_Statistics at = history.snapshot(later);
    EXPECT_EQ(at.recent_rate.received, 0.0);
    EXPECT_EQ(at.minute_rate.received, 0.0);
    EXPECT_EQ(at.totals.received, 5000u);
    history.add_bytes(later + 100 * kMs, {0, 1});
    // One nanosecond past the end of second 200, so the second holding the new byte is complete
    // and counts: (5001 - 5000) / 5.
    at = history.snapshot(later + kSecond + 1);
    EXPECT_EQ(at.totals.received, 5001u);
    EXPECT_DOUBLE_EQ(at.recent_rate.received, 1.0 / 5);
}

TEST(TransferRateHistory, BytesCountInTheParentToo) {
    Transfer_Rate_History server(kStart);
    Transfer_Rate_History transfer(kStart + kSecond, &server);
    transfer.add_bytes(kStart + 2 * kSecond, {10, 20});
    // Detaching affects later bytes only. The server keeps the 10 and 20 it was given, while the
    // transfer goes on to 11 and 21.
    transfer.set_history_parent(nullptr);
    transfer.add_bytes(kStart + 3 * kSecond, {1, 1});
    EXPECT_EQ(server.snapshot(kStart + 4 * kSecond).totals, (bandwidth::Bandwidth_Pair{10, 20}));
    EXPECT_EQ(transfer.snapshot(kStart + 4 * kSecond).totals, (bandwidth::Bandwidth_Pair{11, 21}));
}

}  // namespace
}  // namespace com::velmora::commonlib
