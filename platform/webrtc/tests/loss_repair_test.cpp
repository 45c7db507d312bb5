// Lost video packets between two peers of the layer, through a relay that delays every packet and loses video
// towards the viewer: a loss is mended by its retransmission (NACK, RTX) without a key frame, waited for as long as
// the round trip takes; a loss that cannot be mended asks for key frames at the pace of the round trip, and
// reaches no depayloader; and the pacing of key-frame requests on its own, under a hand-moved clock.
#include <gtest/gtest.h>

#include "webrtc/engine/key_frame_request_pacer.h"
#include "webrtc/engine/receive_delay.h"
#include "webrtc/mock/glib_complaints.h"
#include "webrtc/mock/loss_run.h"

namespace {

using namespace webrtc;
using namespace std::chrono_literals;
using engine::KeyFrameRequestPacer;
using engine::kMaxKeyFrameRequestWaitUs;
using engine::kMinKeyFrameRequestIntervalUs;

// ---- Pacing ------------------------------------------------------------------------------------------------

// Each step at `at_us`: a request (Request), a look for a kept one (Due), a key frame (OnKeyFrame) or an answer
// time (SetAnswerTime with `value`); `sent` is what Request or Due answer.
struct Step {
    enum Kind { kRequest, kDue, kKeyFrame, kAnswerTime } kind;
    int64_t at_us;
    bool sent = false;
    int64_t value = 0;
};

struct PacingCase {
    const char* name;
    std::vector<Step> steps;
};

constexpr int64_t kInterval = kMinKeyFrameRequestIntervalUs;

class KeyFramePacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(KeyFramePacing, OneRequestIsOutstandingAndTheNextWaitsForItsAnswerOrItsTime) {
    KeyFrameRequestPacer pacer;
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& s = GetParam().steps[i];
        switch (s.kind) {
            case Step::kRequest: EXPECT_EQ(pacer.Request(s.at_us), s.sent) << "request, step " << i; break;
            case Step::kDue: EXPECT_EQ(pacer.Due(s.at_us), s.sent) << "due, step " << i; break;
            case Step::kKeyFrame: pacer.OnKeyFrame(); break;
            case Step::kAnswerTime: pacer.SetAnswerTime(s.value); break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFramePacing,
    ::testing::Values(
        PacingCase{"ARequestWithinTheIntervalIsKeptAndSentOnceWhenItIsOver",
                   {{Step::kRequest, 0, true},
                    {Step::kRequest, 1000, false},
                    {Step::kDue, kInterval - 1, false},
                    {Step::kDue, kInterval, true},
                    {Step::kDue, kInterval + 1, false},
                    {Step::kRequest, kInterval + 1, false}}},
        PacingCase{"AKeyFrameAnswersTheKeptRequest",
                   {{Step::kRequest, 0, true},
                    {Step::kRequest, 1000, false},
                    {Step::kKeyFrame, 2000},
                    {Step::kDue, kInterval, false},
                    {Step::kRequest, kInterval, true}}},
        PacingCase{"AnAnsweredRequestStillKeepsTheIntervalToTheNext",
                   {{Step::kRequest, 0, true},
                    {Step::kKeyFrame, 1000},
                    {Step::kRequest, kInterval - 1, false},
                    {Step::kDue, kInterval, true}}},
        PacingCase{"AnUnansweredRequestWaitsItsAnswerTime",
                   {{Step::kAnswerTime, 0, false, 2 * kInterval},
                    {Step::kRequest, 0, true},
                    {Step::kRequest, kInterval, false},
                    {Step::kDue, 2 * kInterval - 1, false},
                    {Step::kDue, 2 * kInterval, true}}},
        PacingCase{"AnsweredEarlyTheNextGoesAfterTheInterval",
                   {{Step::kAnswerTime, 0, false, 2 * kInterval},
                    {Step::kRequest, 0, true},
                    {Step::kKeyFrame, 1000},
                    {Step::kRequest, kInterval, true}}},
        PacingCase{"AnAnswerTimeThePeerInflatesIsCapped",
                   {{Step::kAnswerTime, 0, false, 60'000'000},
                    {Step::kRequest, 0, true},
                    {Step::kRequest, kMaxKeyFrameRequestWaitUs - 1, false},
                    {Step::kDue, kMaxKeyFrameRequestWaitUs, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Through a lossy relay -----------------------------------------------------------------------------------

// A loss now and then, one packet each 0.7 s, on a 80 ms round trip: each is sent again in time, and the picture
// goes on from the first key frame. Before, every loss made the sender encode a key frame, and the viewer waited
// a round trip and a key frame's transfer with no picture. Also when the answer chose the sender's second codec.
struct RetransmissionCase {
    const char* name;
    const char* codec;
    const char* declined;
};

class Retransmission : public ::testing::TestWithParam<RetransmissionCase> {};

TEST_P(Retransmission, ALostPacketIsSentAgainAndCostsNoKeyFrame) {
    test::LossRunOptions options;
    options.codec = GetParam().codec;
    options.declined = GetParam().declined;
    options.lost = test::BurstLoss(1, 700ms);
    options.measured = 8s;
    const auto f = test::RunThroughLoss(options);
    SCOPED_TRACE(test::Describe(f));
    ASSERT_TRUE(f.connected);
    ASSERT_GE(f.lost, 5u) << "the relay lost too little to tell";
    EXPECT_TRUE(f.rtx_negotiated) << "the answer accepts no retransmission format";
    EXPECT_GT(f.retransmitted, 0u) << "the sender sent nothing again";
    // The retransmissions' own SSRC is no stream: one record of the video on each side, as readers expect.
    EXPECT_EQ(f.stream_records, 2);
    // A retransmission that comes late on a loaded machine may still cost one.
    EXPECT_LE(f.key_frames, static_cast<int>(f.lost) / 4) << f.lost << " packets lost";
    EXPECT_GE(f.shown, f.sent * 9 / 10) << "of " << f.sent;
    // The viewer waits for a missing packet about as long as its retransmission takes on the round trip it
    // measured on them (80 ms), not on the longer one it assumes until it has.
    EXPECT_GT(f.mean_target_ms, 2 * options.one_way.count());
    EXPECT_LT(f.mean_target_ms, engine::RetransmissionWaitMs(engine::kDefaultRoundTripMs));
}

INSTANTIATE_TEST_SUITE_P(Codecs, Retransmission,
                         ::testing::Values(RetransmissionCase{"VP8", "VP8", ""}, RetransmissionCase{"VP9", "VP9", ""},
                                           RetransmissionCase{"Vp8AfterAVp9TheViewerLacks", "VP8", "VP9"}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a 300 ms round trip, longer than the 200 ms the viewer used to wait for every missing packet, each loss cost
// a key frame. The wait now follows the round trip the viewer measures (and the one it assumes before that).
TEST(Retransmission, MendsLossesOnARoundTripLongerThanTheOldFixedWait) {
    test::LossRunOptions options;
    options.one_way = 150ms;
    options.lost = test::BurstLoss(1, 700ms);
    options.measured = 8s;
    const auto f = test::RunThroughLoss(options);
    SCOPED_TRACE(test::Describe(f));
    ASSERT_TRUE(f.connected);
    ASSERT_GE(f.lost, 8u) << "the relay lost too little to tell";
    EXPECT_GT(f.retransmitted, 0u);
    EXPECT_LE(f.key_frames, 2) << f.lost << " packets lost";
    EXPECT_GE(f.shown, f.sent * 9 / 10) << "of " << f.sent;
}

// A path that goes dark for longer than the longest wait for a retransmission (kMaxTargetMs) and the round trip:
// what it lost cannot be mended by one, so it asks for a key frame, and the pictures come back after it. The lost
// packets reach no depayloader: the installed VP9 one's handling of a loss uses an event it no longer holds (a
// pair of GStreamer-CRITICAL lines for each), and the path holds back the frames after a loss itself.
class UnmendedLoss : public ::testing::TestWithParam<const char*> {};

TEST_P(UnmendedLoss, ReachesNoDepayloaderAndThePicturesComeBack) {
    test::GLibComplaints complaints("GStreamer");
    test::LossRunOptions options;
    constexpr auto dark = 700ms;
    ASSERT_GT(dark.count(), engine::kMaxTargetMs + 2 * options.one_way.count());
    options.codec = GetParam();
    options.lost = test::Blackout(dark, 3s);
    options.measured = 8s;
    const auto f = test::RunThroughLoss(options);
    SCOPED_TRACE(test::Describe(f));
    ASSERT_TRUE(f.connected);
    ASSERT_GE(f.lost, 3u) << "the relay lost too little to tell";
    EXPECT_GE(f.key_frames, 1) << "no loss went unmended";
    // Each dark time stops the picture for itself, the wait, a round trip and a key frame's transfer.
    EXPECT_GT(f.shown, f.sent / 3) << "the pictures did not come back";
    EXPECT_EQ(complaints.seen(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Codecs, UnmendedLoss, ::testing::Values("VP8", "VP9"), [](const auto& info) { return std::string(info.param); });

// From a peer without retransmission, on a short round trip, every lost packet (one in ten) asks for a key frame,
// and so does each frame the depayloader drops while it waits for one. The requests go one at a time, no
// sooner than their interval apart, and the sender encodes no more key frames than that (before, eight a
// second).
TEST(KeyFrameRequests, GoNoMoreOftenThanTheirIntervalFromAPeerWithoutRetransmission) {
    test::LossRunOptions options;
    options.one_way = 5ms;
    options.retransmission = false;
    options.lost = test::RandomLoss(0.1);
    options.measured = 6s;
    const auto f = test::RunThroughLoss(options);
    SCOPED_TRACE(test::Describe(f));
    ASSERT_TRUE(f.connected);
    ASSERT_FALSE(f.rtx_negotiated);
    ASSERT_GE(f.lost, 50u) << "the relay lost too little to tell";
    // And one that was on its way as the measured part began.
    const int most = static_cast<int>(f.seconds * 1e6 / kMinKeyFrameRequestIntervalUs) + 2;
    EXPECT_LE(f.key_requests, most);
    EXPECT_LE(f.key_frames, most);
    EXPECT_GE(f.key_frames, 2) << "the losses asked for no key frame";
}

}  // namespace
