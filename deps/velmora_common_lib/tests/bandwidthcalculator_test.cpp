// The bandwidth history on a manual clock: rates right after creation, one-second sampling, forced samples,
// spans over the history, single-precision rates and the history's fixed length.
#include "velmora_common_lib/src/bandwidthcalculator.h"

#include <gtest/gtest.h>

namespace com::velmora {
namespace {

constexpr uint64_t kStart = 5'000'000;  // an arbitrary monotonic start, far from 0

TEST(BandwidthCalculator, FreshHistoryAnswersZeroForEverySpan) {
    BandwidthCalculator calc(60, kStart, 1234, 99);
    EXPECT_EQ(calc.maxHistoryLog(), 61u);
    for (uint32_t span = 1; span < calc.maxHistoryLog(); ++span) {
        EXPECT_EQ(calc.getReceivedRate(span), 0.0f);
        EXPECT_EQ(calc.getSentRate(span), 0.0f);
    }
    for (uint32_t i = 0; i < calc.maxHistoryLog(); ++i) {
        EXPECT_EQ(calc.sampleAt(i).time, kStart);
        EXPECT_EQ(calc.sampleAt(i).received, 1234u);
    }
}

TEST(BandwidthCalculator, RatesOverTheLastSamples) {
    // One sample a second; the received counter grows 5000 a second, the sent one 1000 a second until the
    // last second, which adds 7000.
    BandwidthCalculator calc(60, kStart, 0, 0);
    uint64_t now = kStart, received = 0, sent = 0;
    for (int second = 1; second <= 10; ++second) {
        now += 1000;
        received += 5000;
        sent += second == 10 ? 7000 : 1000;
        calc.addSample(now, received, sent, false);
    }
    EXPECT_EQ(calc.getReceivedRate(1), 5000.0f);
    EXPECT_EQ(calc.getSentRate(1), 7000.0f);
    EXPECT_EQ(calc.getSentRate(2), 4000.0f);  // 8000 bytes in 2 s
    EXPECT_EQ(calc.getReceivedRate(10), 5000.0f);
    // Further back than recorded, the start sample repeats: the rate spans only the time that passed.
    EXPECT_EQ(calc.getReceivedRate(60), 5000.0f);
    EXPECT_EQ(calc.getSentRate(60), 1600.0f);  // 16000 bytes in 10 s
}

TEST(BandwidthCalculator, UnforcedSamplesLessThanASecondApartAreIgnored) {
    BandwidthCalculator calc(60, kStart, 0, 0);
    struct Step {
        uint64_t at;
        uint64_t received;
        bool force;
        uint64_t newestTime;  // newest sample's time afterwards
    };
    const Step steps[] = {
        {kStart + 999, 100, false, kStart},            // inside the first second
        {kStart + 1000, 200, false, kStart + 1000},    // exactly a second
        {kStart + 1500, 300, false, kStart + 1000},    // half a second later
        {kStart + 1600, 400, true, kStart + 1600},     // forced
        {kStart + 2599, 500, false, kStart + 1600},    // 999 ms after the forced one
        {kStart + 2600, 600, false, kStart + 2600},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at - kStart);
        calc.addSample(s.at, s.received, 0, s.force);
        EXPECT_EQ(calc.sampleAt(0).time, s.newestTime);
        EXPECT_EQ(calc.maxHistoryLog(), 61u);
    }
    // 200 bytes over the last 1000 ms; 600 over the 2600 ms since the start, three samples back.
    EXPECT_EQ(calc.getReceivedRate(1), 200.0f);
    EXPECT_EQ(calc.getReceivedRate(3), 600.0f * 1000.0f / 2600.0f);
}

TEST(BandwidthCalculator, SixtySampleSpanCoversAtLeastSixtySecondsWithoutForcing) {
    BandwidthCalculator calc(60, kStart, 0, 0);
    uint64_t now = kStart, received = 0;
    // The timer asks every 10 ms; only one call a second records.
    for (int tick = 0; tick < 120 * 100; ++tick) {
        now += 10;
        received += 10;
        calc.addSample(now, received, 0, false);
    }
    EXPECT_GE(calc.sampleAt(0).time - calc.sampleAt(60).time, 60'000u);
    EXPECT_EQ(calc.getReceivedRate(60), 1000.0f);
    // The oldest sample left the back as each new one came in.
    EXPECT_EQ(calc.sampleAt(60).time, kStart + 60'000);
}

TEST(BandwidthCalculator, RateIsComputedInSinglePrecision) {
    BandwidthCalculator calc(1, kStart, 0, 0);
    const uint64_t bytes = (uint64_t{1} << 40) + 1;  // not exactly representable as a float
    calc.addSample(kStart + 3000, bytes, 0, false);
    const float expected = static_cast<float>(bytes) * 1000.0f / static_cast<float>(uint64_t{3000});
    EXPECT_EQ(calc.getReceivedRate(1), expected);
    // A newest sample that is not later than the from-time gives 0.
    EXPECT_EQ(calc.computeRate(0, 10, kStart + 3000), 0.0f);
    EXPECT_EQ(calc.computeRate(0, 10, kStart + 4000), 0.0f);
    EXPECT_EQ(calc.computeRate(0, 10, kStart + 2000), 10.0f);
}

TEST(BandwidthCalculator, TruncatedRatesAsTheConnectionReportsThem) {
    BandwidthCalculator calc(60, kStart, 0, 0);
    calc.addSample(kStart + 3000, 1000, 2000, false);
    EXPECT_EQ(static_cast<uint64_t>(calc.getReceivedRate(1)), 333u);
    EXPECT_EQ(static_cast<uint64_t>(calc.getSentRate(1)), 666u);
}

TEST(BandwidthCalculator, SinceStartRatesAndTimes) {
    BandwidthCalculator calc(3, kStart, 100, 10);
    EXPECT_EQ(calc.getTimeSinceStart(), 0u);
    EXPECT_EQ(calc.getReceivedRateSinceStart(), 0.0f);
    for (int second = 1; second <= 5; ++second) calc.addSample(kStart + 1000u * second, 100 + 2000u * second, 10, false);
    EXPECT_EQ(calc.getTimeSinceStart(), 5000u);
    EXPECT_EQ(calc.getReceivedRateSinceStart(), 2000.0f);
    EXPECT_EQ(calc.getSentRateSinceStart(), 0.0f);
    EXPECT_EQ(calc.getOldestSampleTime(), kStart + 2000);  // four samples kept: 5, 4, 3 and 2 s
}

TEST(BandwidthCalculator, RebaseOnlyWhileNothingWasRecorded) {
    BandwidthCalculator calc(2, kStart, 100, 10);
    EXPECT_EQ(calc.rebaseStartCounters(500, 50), 0u);
    for (uint32_t i = 0; i < calc.maxHistoryLog(); ++i) {
        EXPECT_EQ(calc.sampleAt(i).received, 500u);
        EXPECT_EQ(calc.sampleAt(i).sent, 50u);
    }
    calc.addSample(kStart + 1000, 900, 50, false);
    EXPECT_EQ(calc.rebaseStartCounters(0, 0), 1538u);
    // Refused: the history is left exactly as it was.
    EXPECT_EQ(calc.sampleAt(0).received, 900u);
    EXPECT_EQ(calc.sampleAt(1).received, 500u);
    EXPECT_EQ(calc.getReceivedRateSinceStart(), 400.0f);
}

}  // namespace
}  // namespace com::velmora
