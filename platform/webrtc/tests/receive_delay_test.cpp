// A video stream's receive delay: the target it gives its jitter buffer follows the jitter and, once packets went
// missing, the time a retransmission takes, within its bounds, and comes down again while the stream runs. Each
// case runs the delay's own update loop on a thread whose clock the test moves by hand. And on a connection of the
// layer, what the video stream's jitter buffer measures reaches it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hand_timer_clock.h"
#include "webrtc/api/thread.h"
#include "webrtc/engine/receive_delay.h"
#include "webrtc/mock/aiortc_peer.h"
#include "webrtc/mock/peer_pair.h"

namespace {

using namespace webrtc;
using namespace webrtc::engine;

struct Values {
    std::atomic<int64_t> jitter_us{0}, rtt_us{0};
    std::atomic<bool> retransmission{true};
};

class SetInputs final : public ReceiveDelay::Inputs {
public:
    explicit SetInputs(std::shared_ptr<Values> v) : v_(std::move(v)) {}
    int64_t JitterUs() override { return v_->jitter_us; }
    int64_t RoundTripUs() override { return v_->rtt_us; }
    bool Retransmission() override { return v_->retransmission; }

private:
    std::shared_ptr<Values> v_;
};

// The delay on a thread of its own whose clock moves only when the test moves it; what it applied, in order.
class Harness {
public:
    Harness() : clock_(std::make_shared<velmora_test::Hand_Timer_Clock>()), loop_(Thread::Create(clock_)), values_(std::make_shared<Values>()) {
        loop_->Start();
        delay_ = ReceiveDelay::Start(loop_.get(), std::make_unique<SetInputs>(values_), [this](int ms) {
            std::lock_guard lock(mutex_);
            applied_.push_back(ms);
        });
    }
    ~Harness() {
        delay_->Stop();
        loop_->Stop();
    }
    // Moves the clock by `ms`, one update interval at a time, each time until the updates due have run.
    void Pass(int64_t ms) {
        for (int64_t passed = 0; passed < ms; passed += kUpdateIntervalMs) {
            clock_->advance_ms(static_cast<uint64_t>(std::min(kUpdateIntervalMs, ms - passed)));
            // The first call can run before the update that just came due; the second runs after it.
            loop_->BlockingCall([] {});
            loop_->BlockingCall([] {});
        }
    }
    std::vector<int> applied() {
        std::lock_guard lock(mutex_);
        return applied_;
    }
    Values& values() { return *values_; }
    ReceiveDelay& delay() { return *delay_; }

private:
    std::shared_ptr<velmora_test::Hand_Timer_Clock> clock_;
    std::unique_ptr<Thread> loop_;
    std::shared_ptr<Values> values_;
    std::mutex mutex_;
    std::vector<int> applied_;
    std::shared_ptr<ReceiveDelay> delay_;
};

// One step of a case: the inputs from then on (those given), the packets that reach the buffer, the time that
// passes after them, and the target the buffer has then.
struct Step {
    std::optional<int64_t> jitter_ms, rtt_ms;
    std::optional<bool> retransmission;
    std::vector<uint16_t> packets;
    int64_t pass_ms = 0;
    int target_ms;
};

struct DelayCase {
    const char* name;
    std::vector<Step> steps;
};
void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

// A stream's packets in order, 100 to 110, and one with two missing after them.
const std::vector<uint16_t> kInOrder = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110};
const std::vector<uint16_t> kGap = {100, 101, 104};

// The wait for a retransmission on a path of 80 ms, and of 200 ms.
constexpr int kRetransmission80 = RetransmissionWaitMs(80), kRetransmission200 = RetransmissionWaitMs(200);
static_assert(kRetransmission80 > kMinTargetMs && kRetransmission200 - 2 * kStepDownMsPerSecond > kMinTargetMs);

class Targets : public ::testing::TestWithParam<DelayCase> {};

TEST_P(Targets, FollowTheJitterTheRoundTripAndTheLosses) {
    Harness h;
    EXPECT_EQ(h.applied(), std::vector<int>{kMinTargetMs}) << "the first target, before any packet";
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& s = GetParam().steps[i];
        if (s.jitter_ms) h.values().jitter_us = *s.jitter_ms * 1000;
        if (s.rtt_ms) h.values().rtt_us = *s.rtt_ms * 1000;
        if (s.retransmission) h.values().retransmission = *s.retransmission;
        for (uint16_t seq : s.packets) h.delay().OnPacket(seq);
        h.Pass(s.pass_ms);
        EXPECT_EQ(h.delay().target_ms(), s.target_ms) << "step " << i;
    }
    // The buffer got each change once, and has what the delay says.
    const auto applied = h.applied();
    for (size_t i = 1; i < applied.size(); ++i) EXPECT_NE(applied[i], applied[i - 1]) << "applied twice in a row, at " << i;
    EXPECT_EQ(applied.back(), h.delay().target_ms());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Targets,
    ::testing::Values(
        DelayCase{"PacketsInOrderKeepTheLeast", {{.packets = kInOrder, .pass_ms = 5000, .target_ms = kMinTargetMs}}},
        DelayCase{"TheJitterSetsItAtTheNextUpdate",
                  {{.jitter_ms = 50, .pass_ms = 0, .target_ms = kMinTargetMs},
                   {.pass_ms = kUpdateIntervalMs, .target_ms = kJitterFactor * 50}}},
        DelayCase{"WithinItsBounds",
                  {{.jitter_ms = 2, .pass_ms = kUpdateIntervalMs, .target_ms = kMinTargetMs},
                   {.jitter_ms = 400, .pass_ms = kUpdateIntervalMs, .target_ms = kMaxTargetMs},
                   {.jitter_ms = 0, .rtt_ms = 2000, .packets = kGap, .pass_ms = 10'000, .target_ms = kMaxTargetMs}}},
        // At the packet that shows the gap, before any update: the buffer's wait for the missing ones has it.
        DelayCase{"ALossAddsTheRetransmissionAtOnce",
                  {{.rtt_ms = 80, .packets = kGap, .pass_ms = 0, .target_ms = kRetransmission80}}},
        DelayCase{"ALossAddsItToTheJitter",
                  {{.jitter_ms = 10, .rtt_ms = 80, .pass_ms = kUpdateIntervalMs, .target_ms = kMinTargetMs},
                   {.packets = kGap, .pass_ms = 0, .target_ms = kJitterFactor * 10 + kRetransmission80}}},
        DelayCase{"BeforeARoundTripIsMeasuredTheDefault",
                  {{.packets = kGap, .pass_ms = 0, .target_ms = RetransmissionWaitMs(kDefaultRoundTripMs)}}},
        DelayCase{"NoRetransmissionNoWaitForIt",
                  {{.rtt_ms = 80, .retransmission = false, .packets = kGap, .pass_ms = 1000, .target_ms = kMinTargetMs}}},
        // Retransmissions and packets out of order come behind the highest; the numbers wrap after 65535.
        DelayCase{"OlderPacketsAreNoLoss", {{.rtt_ms = 80, .packets = {10, 11, 12, 11, 9, 13}, .pass_ms = 0, .target_ms = kMinTargetMs}}},
        DelayCase{"TheWrapIsNoLoss", {{.rtt_ms = 80, .packets = {65533, 65534, 65535, 0, 1, 2}, .pass_ms = 0, .target_ms = kMinTargetMs}}},
        DelayCase{"ALossOverTheWrapIsOne",
                  {{.rtt_ms = 80, .packets = {65534, 65535, 1}, .pass_ms = 0, .target_ms = kRetransmission80}}},
        // The retransmission's share stays while losses were seen lately, then steps down to the jitter's.
        DelayCase{"ItComesDownStepByStepAfterTheLosses",
                  {{.rtt_ms = 200, .packets = kGap, .pass_ms = kLossMemoryMs - kUpdateIntervalMs, .target_ms = kRetransmission200},
                   // From the last update that remembered the loss on.
                   {.pass_ms = 1000, .target_ms = kRetransmission200 - kStepDownMsPerSecond},
                   {.pass_ms = 1000, .target_ms = kRetransmission200 - 2 * kStepDownMsPerSecond},
                   // Long enough to come down all the way.
                   {.pass_ms = (kRetransmission200 - kMinTargetMs) * 1000 / kStepDownMsPerSecond, .target_ms = kMinTargetMs}}},
        DelayCase{"ANewLossRenewsTheMemory",
                  {{.rtt_ms = 80, .packets = kGap, .pass_ms = kLossMemoryMs / 2, .target_ms = kRetransmission80},
                   {.packets = {105, 110}, .pass_ms = kLossMemoryMs - kUpdateIntervalMs, .target_ms = kRetransmission80}}},
        DelayCase{"ARoundTripMeasuredLaterTakesItDown",
                  {{.packets = kGap, .pass_ms = 0, .target_ms = RetransmissionWaitMs(kDefaultRoundTripMs)},
                   {.rtt_ms = 80, .pass_ms = 1000, .target_ms = RetransmissionWaitMs(kDefaultRoundTripMs) - kStepDownMsPerSecond},
                   {.pass_ms = 5000, .target_ms = kRetransmission80}}},
        DelayCase{"ALongerRoundTripRaisesItAtTheNextUpdate",
                  {{.rtt_ms = 80, .packets = kGap, .pass_ms = 0, .target_ms = kRetransmission80},
                   {.rtt_ms = 150, .pass_ms = kUpdateIntervalMs, .target_ms = RetransmissionWaitMs(150)}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiveDelay, StoppedItAppliesNothingMore) {
    Harness h;
    h.values().rtt_us = 80'000;
    h.delay().Stop();
    h.values().jitter_us = 50'000;
    h.delay().OnPacket(1);
    h.delay().OnPacket(5);
    h.Pass(2000);
    EXPECT_EQ(h.applied(), std::vector<int>{kMinTargetMs});
}

// The statistics' sum is of the target each frame left the buffer with.
TEST(ReceiveDelay, TheStatisticsSumTheTargetOverTheEmittedFrames) {
    Harness h;
    h.values().rtt_us = 80'000;
    h.delay().OnFrameEmitted();
    for (uint16_t seq : kGap) h.delay().OnPacket(seq);
    h.delay().OnFrameEmitted();
    EXPECT_EQ(h.delay().emitted(), 2u);
    EXPECT_DOUBLE_EQ(h.delay().target_delay_sum_s(), (kMinTargetMs + kRetransmission80) / 1000.0);
}

// Video from a to b with the program's buffers, sound beside it: b's video record tells of the delay its stream's
// jitter buffer had for each frame it handed on, the least while nothing is lost on loopback (the jitter it
// measures, in nanoseconds, is a fraction of a millisecond there).
TEST(ReceiveDelays, TheVideoStreamsDelayIsTheLeastWhileNothingIsLost) {
    test::PeerPair pair(nullptr, nullptr, {}, test::PeerPair::Buffers::kProgram);
    scoped_refptr<PushVideoSource> camera;
    ASSERT_TRUE(test::AddVideoSender(pair, pair.a, {test::Codec("VP8")}, &camera));
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    auto audio = pair.a.pc->AddTransceiver(MediaType::AUDIO, init);
    ASSERT_TRUE(audio.ok());
    auto microphone = make_ref_counted<PushAudioSource>();
    audio.value()->sender()->SetTrack(pair.factory()->CreateAudioTrack("audio", microphone.get()).get());
    ASSERT_TRUE(pair.Negotiate(pair.a, pair.b));
    ASSERT_TRUE(pair.b.observer.WaitForTracks(2));
    test::Received got;
    test::AttachReceivers(pair.b, got);
    {
        test::ColourFeeder pictures(*camera);
        test::ToneFeeder tone(*microphone);
        // Past the delay's first updates, which read the jitter.
        ASSERT_TRUE(test::WaitUntil([&] { return got.frames() >= 60 && got.samples() >= 2 * 48000; }));
    }
    test::DetachReceivers(pair.b, got);
    const auto report = pair.Stats(pair.b);
    std::optional<nlohmann::json> video;
    for (const RTCStats* r : report->GetStatsOfType("inbound-rtp"))
        if (r->members().value("kind", "") == "video") video = r->members();
    ASSERT_TRUE(video);
    ASSERT_GE(video->value("jitterBufferEmittedCount", 0), 60) << video->dump();
    EXPECT_NEAR(video->value("jitterBufferTargetDelay", 0.0) / video->value("jitterBufferEmittedCount", 0), kMinTargetMs / 1000.0, 1e-9);
}

}  // namespace
