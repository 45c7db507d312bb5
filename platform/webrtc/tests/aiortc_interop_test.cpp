// Interop with an independent WebRTC peer: aiortc (Debian's python3-aiortc) through
// tests/tools/webrtc_peer/aiortc_peer.py, signalled by JSON lines. Our layer receives its VP8 picture and
// Opus tone and sends it VP8, as answerer and as offerer.
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "test_tools.h"
#include "webrtc/mock/aiortc_peer.h"

namespace {

using namespace webrtc;
using namespace webrtc::test;
using namespace std::chrono_literals;
using State = PeerConnectionInterface::PeerConnectionState;

// Our side: one peer connection of a PeerPair's factory (the pair's second peer stays unused).
struct OurSide {
    test::PeerPair pair;
    test::Peer& us = pair.a;
    std::string WithCandidates(const std::string& sdp_text) { return test::WithCandidates(us, sdp_text); }
};

class Aiortc : public ::testing::Test {
protected:
    void SetUp() override {
        if (!velmora_test::python_has_modules({"aiortc", "av", "numpy"})) GTEST_SKIP() << "python3-aiortc is not installed";
    }
};

TEST_F(Aiortc, TheirOfferOurAnswerReceivesTheirVp8AndOpus) {
    test::AiortcPeer peer("publisher", "offerer");
    OurSide side;
    auto offer = peer.Next("offer");
    ASSERT_TRUE(offer);
    ASSERT_TRUE(side.pair.SetRemote(side.us, SdpType::kOffer, (*offer)["sdp"]));
    std::string answer;
    ASSERT_TRUE(side.pair.CreateAndSet(side.us, false, &answer));
    peer.Send({{"type", "answer"}, {"sdp", side.WithCandidates(answer)}});
    ASSERT_TRUE(side.us.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(side.us.observer.WaitForTracks(2));
    Received got;
    AttachReceivers(side.us, got);
    ExpectPublishedMedia(got);
    DetachReceivers(side.us, got);
}

TEST_F(Aiortc, OurOfferTheirAnswerReceivesTheirVp8AndOpus) {
    test::AiortcPeer peer("publisher", "answerer");
    OurSide side;
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kRecvOnly;
    ASSERT_TRUE(side.us.pc->AddTransceiver(MediaType::VIDEO, init).ok());
    ASSERT_TRUE(side.us.pc->AddTransceiver(MediaType::AUDIO, init).ok());
    std::string offer;
    ASSERT_TRUE(side.pair.CreateAndSet(side.us, true, &offer));
    peer.Send({{"type", "offer"}, {"sdp", side.WithCandidates(offer)}});
    auto answer = peer.Next("answer");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(side.pair.SetRemote(side.us, SdpType::kAnswer, (*answer)["sdp"]));
    ASSERT_TRUE(side.us.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(side.us.observer.WaitForTracks(2));
    Received got;
    AttachReceivers(side.us, got);
    ExpectPublishedMedia(got);
    DetachReceivers(side.us, got);
}

// VP8 alone, and VP8 after a codec aiortc lacks: its answer accepts VP8 only, which we then send.
TEST_F(Aiortc, OurOfferSendsVp8TheyView) {
    for (const auto& preferences : {std::vector<RtpCodecCapability>{test::Codec("VP8")},
                                    std::vector<RtpCodecCapability>{test::Codec(test::kPassThroughCodecName), test::Codec("VP8")}}) {
        SCOPED_TRACE(preferences[0].name + " first");
        test::AiortcPeer peer("viewer", "answerer");
        OurSide side;
        RtpTransceiverInit init;
        init.direction = RtpTransceiverDirection::kSendOnly;
        auto t = side.us.pc->AddTransceiver(MediaType::VIDEO, init);
        ASSERT_TRUE(t.ok());
        ASSERT_TRUE(t.value()->SetCodecPreferences(preferences).ok());
        auto source = make_ref_counted<PushVideoSource>();
        auto track = side.pair.factory()->CreateVideoTrack(source, "video");
        t.value()->sender()->SetTrack(track.get());
        std::string offer;
        ASSERT_TRUE(side.pair.CreateAndSet(side.us, true, &offer));
        peer.Send({{"type", "offer"}, {"sdp", side.WithCandidates(offer)}});
        auto answer = peer.Next("answer");
        ASSERT_TRUE(answer);
        ASSERT_TRUE(side.pair.SetRemote(side.us, SdpType::kAnswer, (*answer)["sdp"]));
        ASSERT_TRUE(side.us.observer.WaitForState(State::kConnected));
        SendUntilViewed(*source, peer);
    }
}

TEST_F(Aiortc, TheirOfferOurAnswerSendsVp8TheyView) {
    test::AiortcPeer peer("viewer", "offerer");
    OurSide side;
    auto offer = peer.Next("offer");
    ASSERT_TRUE(offer);
    ASSERT_TRUE(side.pair.SetRemote(side.us, SdpType::kOffer, (*offer)["sdp"]));
    auto source = make_ref_counted<PushVideoSource>();
    auto track = side.pair.factory()->CreateVideoTrack(source, "video");
    for (const auto& t : side.us.pc->GetTransceivers())
        if (t->media_type() == MediaType::VIDEO) {
            t->sender()->SetTrack(track.get());
            t->SetDirectionWithError(RtpTransceiverDirection::kSendOnly);
        }
    std::string answer;
    ASSERT_TRUE(side.pair.CreateAndSet(side.us, false, &answer));
    peer.Send({{"type", "answer"}, {"sdp", side.WithCandidates(answer)}});
    ASSERT_TRUE(side.us.observer.WaitForState(State::kConnected));
    SendUntilViewed(*source, peer);
}

}  // namespace
