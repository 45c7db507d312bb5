// Rates over simulcast streams and temporal layers, the L1T1-L1T3 frame patterns, and the loss-based send rate.
#include <gtest/gtest.h>

#include "webrtc/api/video_codecs/rate_allocation.h"
#include "webrtc/engine/peer_connection.h"

namespace {

using namespace webrtc;

// Checks bitrate allocation, temporal layering and send-rate adaptation purely by calculation: no
// media is encoded and no clock is waited for. The allocator tests feed a codec description and a
// total rate, then read back what each stream and temporal layer got. The controller tests draw
// frame configurations one after another. Each draw moves the controller on, so the order of calls
// decides what is expected. The last test passes rate, loss and elapsed time to a function
// directly.
VideoCodec ThreeStreams() {
    VideoCodec c;
    c.codecType = kVideoCodecVP8;
    c.numberOfSimulcastStreams = 3;
    // Each row is minimum, target and maximum in kbit/s. The minimums add up to 500, so a smaller
    // total can't start all three streams.
    const unsigned limits[3][3] = {{50, 150, 200}, {150, 500, 700}, {300, 1200, 2500}};
    for (int i = 0; i < 3; ++i) {
        c.simulcastStream[i].minBitrate = limits[i][0];
        c.simulcastStream[i].targetBitrate = limits[i][1];
        c.simulcastStream[i].maxBitrate = limits[i][2];
        c.simulcastStream[i].numberOfTemporalLayers = 1;
    }
    return c;
}

TEST(SimulcastRateAllocator, FillsMinimumsThenTargetsThenTheTopStream) {
    // Table values are in kbit/s, while the allocator takes and returns bit/s, hence the factors
    // of 1000. For 1000, the minimums take 500, the lowest stream's target 100 more and the middle
    // one's 350 more, which leaves 50 on top of the third stream's 300.
    struct Case {
        uint32_t total_kbps;
        uint32_t s0, s1, s2;
    } cases[] = {
        {40, 0, 0, 0},         // not even the lowest minimum
        {100, 100, 0, 0},      // the lowest up to its target
        {1000, 150, 500, 350}, // all minimums, targets in order
        {5000, 150, 500, 2500},// the top stream up to its maximum, the rest unused
    };
    for (const auto& c : cases) {
        SimulcastRateAllocator a(ThreeStreams());
        auto r = a.Allocate({c.total_kbps * 1000, 30});
        EXPECT_EQ(r.GetSpatialLayerSum(0), c.s0 * 1000) << c.total_kbps;
        EXPECT_EQ(r.GetSpatialLayerSum(1), c.s1 * 1000) << c.total_kbps;
        EXPECT_EQ(r.GetSpatialLayerSum(2), c.s2 * 1000) << c.total_kbps;
    }
}

TEST(SimulcastRateAllocator, SkipsInactiveStreamsAndSplitsTemporalLayers) {
    VideoCodec c = ThreeStreams();
    // Without the middle stream the minimums take 350 of 1000 kbit/s. The lowest stream gets 100
    // more to reach its target, and the remaining 550 raise the top one to 850, split 40, 20 and
    // 40 % over its temporal layers.
    c.simulcastStream[1].active = false;
    c.simulcastStream[2].numberOfTemporalLayers = 3;
    auto r = SimulcastRateAllocator(c).Allocate({1000'000, 30});
    EXPECT_FALSE(r.IsSpatialLayerUsed(1));
    EXPECT_EQ(r.GetSpatialLayerSum(0), 150'000u);
    EXPECT_EQ(r.GetSpatialLayerSum(2), 850'000u);
    EXPECT_EQ(r.GetBitrate(2, 0), 340'000u);
    EXPECT_EQ(r.GetBitrate(2, 1), 170'000u);
    EXPECT_EQ(r.GetBitrate(2, 2), 340'000u);
}

TEST(SimulcastRateAllocator, OneStreamKeepsToTheCodecsLimits) {
    VideoCodec c;
    c.codecType = kVideoCodecVP8;
    c.minBitrate = 300;
    c.maxBitrate = 2000;
    c.VP8()->numberOfTemporalLayers = 2;
    EXPECT_EQ(SimulcastRateAllocator(c).Allocate({3'000'000, 30}).get_sum_bps(), 2'000'000u);
    // Below the minimum, a single stream is raised to it, so the result exceeds the 100 kbit/s
    // offered; the simulcast case at 40 kbit/s gets nothing instead. The two temporal layers share
    // the 300 as 60 and 40 %.
    auto low = SimulcastRateAllocator(c).Allocate({100'000, 30});
    EXPECT_EQ(low.get_sum_bps(), 300'000u);
    EXPECT_EQ(low.GetBitrate(0, 0), 180'000u);
    EXPECT_EQ(low.GetBitrate(0, 1), 120'000u);
}

// Advances the controller by n frames, so a later call continues where this one stopped. A
// restart, if requested, applies to the first frame alone.
std::vector<int> TemporalIds(ScalableVideoController& c, int n, bool restart_first = false) {
    std::vector<int> ids;
    for (int i = 0; i < n; ++i) ids.push_back(c.NextFrameConfig(restart_first && i == 0)[0].temporal_id);
    return ids;
}

TEST(ScalableVideoController, TemporalPatternsOfL1T1ToL1T3) {
    struct Case {
        ScalabilityMode mode;
        int layers;
        // The length of this list is also the number of frames drawn; the eight for L1T3 cover its
        // four-frame pattern twice.
        std::vector<int> ids;
    } cases[] = {
        {ScalabilityMode::kL1T1, 1, {0, 0, 0, 0, 0}},
        {ScalabilityMode::kL1T2, 2, {0, 1, 0, 1, 0}},
        {ScalabilityMode::kL1T3, 3, {0, 2, 1, 2, 0, 2, 1, 2}},
    };
    for (const auto& c : cases) {
        auto s = CreateScalabilityStructure(c.mode);
        // Must stop the test on null, since the pointer is dereferenced next.
        ASSERT_TRUE(s);
        EXPECT_EQ(s->StreamConfig().num_temporal_layers, c.layers);
        EXPECT_EQ(TemporalIds(*s, static_cast<int>(c.ids.size())), c.ids) << ScalabilityModeToString(c.mode);
    }
    EXPECT_EQ(CreateScalabilityStructure(ScalabilityMode::kL2T1), nullptr);
}

TEST(ScalableVideoController, KeyFramesAndBuffersFollowThePattern) {
    auto s = CreateScalabilityStructure(ScalabilityMode::kL1T3);
    auto first = s->NextFrameConfig(false)[0];
    EXPECT_TRUE(first.is_keyframe);
    // A usage reads as buffer, referenced, updated: the key frame references nothing and fills
    // buffer 0.
    EXPECT_EQ(first.buffers, (std::vector<ScalableVideoController::CodecBufferUsage>{{0, false, true}}));
    // Also draws the first frame of temporal layer 2, so that the next call yields layer 1.
    EXPECT_FALSE(s->NextFrameConfig(false)[0].is_keyframe);
    auto t1 = s->NextFrameConfig(false)[0];
    EXPECT_EQ(t1.temporal_id, 1);
    EXPECT_EQ(t1.buffers, (std::vector<ScalableVideoController::CodecBufferUsage>{{0, true, false}, {1, false, true}}));
    auto t2 = s->NextFrameConfig(false)[0];
    // The last frame of the pattern reads both buffers and updates neither, so no later frame
    // depends on it through them.
    EXPECT_EQ(t2.buffers, (std::vector<ScalableVideoController::CodecBufferUsage>{{0, true, false}, {1, true, false}}));
    auto restarted = s->NextFrameConfig(true)[0];
    EXPECT_TRUE(restarted.is_keyframe);
    EXPECT_EQ(restarted.temporal_id, 0);
}

TEST(ScalableVideoController, LayersWithoutRateLeaveThePattern) {
    auto s = CreateScalabilityStructure(ScalabilityMode::kL1T3);
    VideoBitrateAllocation two;
    two.SetBitrate(0, 0, 300'000);
    two.SetBitrate(0, 1, 200'000);
    s->OnRatesUpdated(two);
    EXPECT_EQ(TemporalIds(*s, 4), (std::vector<int>{0, 1, 0, 1}));
    // A fresh allocation, so layer 1 has no rate here and drops out as well, on the same running
    // controller.
    VideoBitrateAllocation one;
    one.SetBitrate(0, 0, 300'000);
    s->OnRatesUpdated(one);
    EXPECT_EQ(TemporalIds(*s, 3), (std::vector<int>{0, 0, 0}));
}

}  // namespace

namespace {

TEST(LossBasedRate, FollowsTheReceiversLossReports) {
    using webrtc::engine::NextSendRate;
    struct Case {
        uint32_t current, max;
        double loss, elapsed;
        uint32_t next;
    } cases[] = {
        {1'000'000, 2'000'000, 0.20, 1, 900'000},    // > 10 %: x (1 - loss/2)
        {1'000'000, 2'000'000, 0.05, 1, 1'000'000},  // between: kept
        {1'000'000, 2'000'000, 0.00, 1, 1'080'000},  // < 2 %: +8 % a second
        {1'000'000, 2'000'000, 0.01, 2, 1'160'000},
        {1'950'000, 2'000'000, 0.00, 1, 2'000'000},  // up to the maximum
        {31'000, 2'000'000, 0.90, 1, 30'000},        // never below 30 kbit/s
    };
    for (const auto& c : cases) EXPECT_EQ(NextSendRate(c.current, c.max, c.loss, c.elapsed), c.next) << c.loss << " " << c.current;
}

}  // namespace
