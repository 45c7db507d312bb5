// Peer streams with an independent WebRTC peer: aiortc publishes to a viewing stream and views a sending one.
#include "aiortc_streams.h"

namespace {

using namespace stream_test;

TEST_F(AiortcStreams, TheViewerAnswersAPublishersOfferAndGetsItsVp8AndOpus)
{
    webrtc::test::AiortcPeer peer("publisher", "offerer", "vp8", StunUrl());
    const auto names = AnswerPublisher(peer);
    // aiortc offers H.264 too, but no coder of this program serves it: VP8 stays, first as in the offer.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "VP8");
    EXPECT_EQ(std::count(names.begin(), names.end(), "H264"), 0);
    ExpectPublishedMediaAt(*end_);
    EXPECT_TRUE(stun_.WaitForLog("handle_turn_binding")) << stun_.Log();
}

TEST_F(AiortcStreams, TheSenderOffersToAViewerWhichGetsItsVp8)
{
    webrtc::test::AiortcPeer peer("viewer", "answerer", "vp8", StunUrl());
    MakeEnd(false);
    AddTracks(*end_);
    end_->StartOfferAnswer(false);
    ASSERT_TRUE(wire_.WaitFor([](Wire& w) { return w.Count("offer") == 1; }));
    const std::string offer = wire_.LastSent("offer", "offer");
    const std::string answer = AiortcAnswer(peer, offer, GatheredCandidates());
    ASSERT_FALSE(answer.empty());

    // aiortc's answer carries a session version of its own, and the stream drops it as one to another offer
    // (no reply, the offer still outstanding). The stream's own peers answer with the offer's version; so
    // does the harness, and that answer is applied.
    std::atomic<int> replies{0};
    end_->OnStreamSignalingMessage({"answer", {{"answer", answer}}}, [&](std::optional<Message>) { ++replies; });
    Flush();
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(signaling_->BlockingCall([&] { return end_->peer_connection_for_testing()->signaling_state(); }),
              webrtc::PeerConnectionInterface::SignalingState::kHaveLocalOffer);
    const std::string carried_text = WithOfferVersion(answer, offer);
    ASSERT_FALSE(carried_text.empty());
    std::promise<std::optional<Message>> applied;
    end_->OnStreamSignalingMessage({"answer", {{"answer", carried_text}}}, [&](std::optional<Message> r) { applied.set_value(r); });
    const auto reply = Get(applied);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(*reply);
    ASSERT_TRUE(Connected());
    webrtc::test::SendUntilViewed(*source_, peer);
    EXPECT_TRUE(stun_.WaitForLog("handle_turn_binding")) << stun_.Log();
}

}  // namespace
