// What a peer's retransmission requests may make a connection send again: each packet at most once per round
// trip (a repeat within half of one dropped) and only within the history, and all of them within a share of the
// media sent, however the peer asks.
#include "webrtc/engine/retransmission_limiter.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace webrtc::engine;

constexpr uint32_t kSsrc = 1234;
constexpr size_t kPacket = 1200;

TEST(RetransmissionLimiter, APacketIsResentOncePerRoundTripAndOnlyWithinTheHistory) {
    RetransmissionLimiter limiter;
    limiter.SetRoundTrip(80'000);
    int64_t now = 0;
    for (uint16_t seq = 0; seq < 100; ++seq, now += 1000) limiter.OnMediaPacket(kSsrc, seq, kPacket, now);
    EXPECT_TRUE(limiter.AllowResend(kSsrc, 50, now));
    EXPECT_FALSE(limiter.AllowResend(kSsrc, 50, now + 39'000)) << "again before the resend could have arrived";
    EXPECT_TRUE(limiter.AllowResend(kSsrc, 50, now + 40'000)) << "asked again as the receiver's round trip is over";
    EXPECT_FALSE(limiter.AllowResend(kSsrc, 200, now)) << "never sent";
    EXPECT_FALSE(limiter.AllowResend(kSsrc + 1, 51, now)) << "another stream's";
    EXPECT_FALSE(limiter.AllowResend(kSsrc, 10, 10'000 + kRetransmissionHistoryUs + 1)) << "past the history";
    EXPECT_EQ(limiter.refused(), 4u);
}

// A viewer's flood: ten NACKs a second, each naming the last hundred packets, for ten seconds of a stream of
// a hundred packets a second. What is resent stays within the share of the media (and the burst); each packet
// is resent no more often than once a round trip.
TEST(RetransmissionLimiter, AFloodOfRequestsResendsNoMoreThanTheShareOfTheMedia) {
    RetransmissionLimiter limiter;
    limiter.SetRoundTrip(2'000);  // loopback: the round trip alone would let each request through
    uint64_t media = 0, resent = 0;
    uint16_t seq = 0;
    for (int64_t now = 0; now < 10'000'000; now += 10'000) {
        limiter.OnMediaPacket(kSsrc, seq++, kPacket, now);
        media += kPacket;
        if (now % 100'000 == 0)
            for (uint16_t back = 1; back <= 100; ++back)
                if (limiter.AllowResend(kSsrc, static_cast<uint16_t>(seq - back), now)) resent += kPacket;
    }
    EXPECT_LE(resent, static_cast<uint64_t>(kRetransmissionShare * media) + kRetransmissionBurstBytes) << media << " bytes of media";
    EXPECT_GT(resent, media / 4) << "the share was not used";
}

// What a lossy path asks for (3 % of the packets, each asked for again while its resend is lost too, a round
// trip apart), and a burst of twenty lost from a key frame, are all resent.
TEST(RetransmissionLimiter, OrdinaryLossIsResentInFull) {
    RetransmissionLimiter limiter;
    limiter.SetRoundTrip(80'000);
    std::mt19937 gen(1);
    std::bernoulli_distribution lost(0.03);
    std::vector<std::pair<int64_t, uint16_t>> asked;  // when a request comes, for which packet
    int refused = 0, requests = 0;
    uint16_t seq = 0;
    for (int64_t now = 0; now < 10'000'000; now += 5'000) {
        // A key frame of forty packets each second, its last twenty lost on the first one.
        const int packets = now % 1'000'000 == 0 ? 40 : 2;
        for (int i = 0; i < packets; ++i, ++seq) {
            limiter.OnMediaPacket(kSsrc, seq, kPacket, now);
            if (lost(gen) || (now == 0 && i >= 20)) asked.emplace_back(now + 80'000, seq);
        }
        while (!asked.empty() && asked.front().first <= now) {
            const uint16_t which = asked.front().second;
            asked.erase(asked.begin());
            ++requests;
            if (!limiter.AllowResend(kSsrc, which, now)) ++refused;
            else if (lost(gen)) asked.emplace_back(now + 80'000, which);  // the resend was lost too: asked again
        }
    }
    EXPECT_GT(requests, 100);
    EXPECT_EQ(refused, 0);
}

}  // namespace
