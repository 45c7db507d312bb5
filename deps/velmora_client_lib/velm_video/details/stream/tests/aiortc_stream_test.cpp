// Peer streams with an independent WebRTC peer: aiortc (Debian's python3-aiortc) publishes to a viewing stream
// and views a sending one. The test carries the signalling texts between the stream's messages and aiortc's
// JSON lines; both ends have coturn on 127.0.0.1 as the STUN server of their ICE server lists.
#include "two_streams.h"

#include <algorithm>

#include "webrtc/mock/aiortc_peer.h"
#include "webrtc/mock/stun_server.h"

namespace {

using namespace stream_test;

class AiortcStreams : public TwoStreams {
protected:
    void SetUp() override
    {
        TwoStreams::SetUp();
        if (!velmora_test::python_has_modules({"aiortc", "av", "numpy"})) GTEST_SKIP() << "python3-aiortc is not installed";
        ASSERT_TRUE(stun_.WaitForLog("UDP listener opened on")) << stun_.Log();
    }
    void TearDown() override
    {
        end_ = nullptr;
        TwoStreams::TearDown();
    }

    // The stream end under test, its messages recorded in `wire_`, coturn its STUN server.
    void MakeEnd(bool inbound)
    {
        StreamP2PParams p;
        p.inbound = inbound;
        p.stream_identifier = PeerOf(inbound);
        p.signaling_thread = signaling_;
        p.stun_hosts = {"127.0.0.1:" + std::to_string(stun_.port())};
        p.send_signaling = [this](const PeerIdentifier&, const Message& m) {
            {
                std::lock_guard lock(wire_.mutex);
                wire_.sent.push_back(m);
            }
            wire_.cv.notify_all();
        };
        p.on_connection_state = [this](uint64_t, State s) {
            {
                std::lock_guard lock(wire_.mutex);
                wire_.states.push_back(s);
            }
            wire_.cv.notify_all();
        };
        end_ = std::make_shared<StreamP2P>(factory_, 5, std::move(p));
    }

    std::string StunUrl() const { return "stun:127.0.0.1:" + std::to_string(stun_.port()); }

    // The candidates the end sent once its gathering has completed (aiortc takes them in the description).
    std::vector<std::string> GatheredCandidates()
    {
        auto complete = [&] {
            return signaling_->BlockingCall([&] { return end_->peer_connection_for_testing()->ice_gathering_state(); }) ==
                   webrtc::PeerConnectionInterface::IceGatheringState::kIceGatheringComplete;
        };
        EXPECT_TRUE(webrtc::test::WaitUntil(complete));
        Flush();
        std::vector<std::string> candidates;
        std::lock_guard lock(wire_.mutex);
        for (const auto& m : wire_.sent)
            if (m.cmd == "iceCandidate") candidates.push_back(m.args["sdp"]);
        EXPECT_FALSE(candidates.empty());
        return candidates;
    }

    bool Connected()
    {
        return wire_.WaitFor([](Wire& w) { return std::find(w.states.begin(), w.states.end(), State::kConnected) != w.states.end(); });
    }

    webrtc::test::StunServer stun_;
    Wire wire_;
    std::shared_ptr<StreamP2P> end_;
};

TEST_F(AiortcStreams, TheViewerAnswersAPublishersOfferAndGetsItsVp8AndOpus)
{
    webrtc::test::AiortcPeer peer("publisher", "offerer", "vp8", StunUrl());
    MakeEnd(true);
    auto offer = peer.Next("offer");
    ASSERT_TRUE(offer);
    std::promise<std::optional<Message>> replied;
    end_->OnStreamSignalingMessage({"offer", {{"offer", (*offer)["sdp"]}}}, [&](std::optional<Message> r) { replied.set_value(r); });
    const auto reply = Get(replied);
    ASSERT_TRUE(reply && *reply);
    ASSERT_EQ((*reply)->cmd, "answer");
    const std::string answer = (*reply)->args["answer"];
    // aiortc offers H.264 too, but no coder of this program serves it: VP8 stays, first as in the offer.
    const auto names = VideoCodecNames(webrtc::SdpType::kAnswer, answer);
    ASSERT_FALSE(names.empty()) << answer;
    EXPECT_EQ(names[0], "VP8") << answer;
    EXPECT_EQ(std::count(names.begin(), names.end(), "H264"), 0) << answer;
    peer.Send({{"type", "answer"}, {"sdp", webrtc::test::WithCandidates(GatheredCandidates(), answer)}});
    ASSERT_TRUE(Connected());

    ASSERT_TRUE(webrtc::test::WaitUntil([&] { return end_->GetRemoteVideoTrack() && end_->GetRemoteAudioTrack(); }));
    auto video = end_->GetRemoteVideoTrack();
    auto audio = end_->GetRemoteAudioTrack();
    webrtc::test::Received got;
    video->AddOrUpdateSink(&got, webrtc::VideoSinkWants());
    audio->AddSink(&got);
    webrtc::test::ExpectPublishedMedia(got);
    video->RemoveSink(&got);
    audio->RemoveSink(&got);
    EXPECT_TRUE(stun_.WaitForLog("handle_turn_binding")) << stun_.Log();
}

TEST_F(AiortcStreams, TheSenderOffersToAViewerWhichGetsItsVp8)
{
    webrtc::test::AiortcPeer peer("viewer", "answerer", "vp8", StunUrl());
    MakeEnd(false);
    auto source = webrtc::make_ref_counted<webrtc::PushVideoSource>();
    auto video = factory_->CreateVideoTrack(source, "video");
    auto audio = factory_->CreateAudioTrack("audio", factory_->CreateAudioSource({}).get());
    end_->SetupTransceivers();
    ASSERT_TRUE(end_->SetTracks(video, audio, std::nullopt));
    end_->StartOfferAnswer(false);
    ASSERT_TRUE(wire_.WaitFor([](Wire& w) { return w.Count("offer") == 1; }));
    std::string offer;
    {
        std::lock_guard lock(wire_.mutex);
        for (const auto& m : wire_.sent)
            if (m.cmd == "offer") offer = m.args["offer"];
    }
    peer.Send({{"type", "offer"}, {"sdp", webrtc::test::WithCandidates(GatheredCandidates(), offer)}});
    auto their = peer.Next("answer");
    ASSERT_TRUE(their);
    const std::string answer = (*their)["sdp"];
    // aiortc has none of VP9 and AV1, which the offer names before VP8.
    const auto names = VideoCodecNames(webrtc::SdpType::kAnswer, answer);
    ASSERT_FALSE(names.empty()) << answer;
    EXPECT_EQ(names[0], "VP8") << answer;

    // aiortc's answer carries a session version of its own, and the stream drops it as one to another offer
    // (no reply, the offer still outstanding). The stream's own peers answer with the offer's version; so
    // does the harness, and that answer is applied.
    std::atomic<int> replies{0};
    end_->OnStreamSignalingMessage({"answer", {{"answer", answer}}}, [&](std::optional<Message>) { ++replies; });
    Flush();
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(signaling_->BlockingCall([&] { return end_->peer_connection_for_testing()->signaling_state(); }),
              webrtc::PeerConnectionInterface::SignalingState::kHaveLocalOffer);
    auto parsed = webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, answer);
    ASSERT_TRUE(parsed);
    auto carried = StreamP2P::ReplaceSessionVersion(*parsed, VersionOf(offer));
    ASSERT_TRUE(carried);
    std::string carried_text;
    ASSERT_TRUE(carried->ToString(&carried_text));
    std::promise<std::optional<Message>> applied;
    end_->OnStreamSignalingMessage({"answer", {{"answer", carried_text}}}, [&](std::optional<Message> r) { applied.set_value(r); });
    const auto reply = Get(applied);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(*reply);
    ASSERT_TRUE(Connected());
    webrtc::test::SendUntilViewed(*source, peer);
    EXPECT_TRUE(stun_.WaitForLog("handle_turn_binding")) << stun_.Log();
}

}  // namespace
