// H.264 with an independent WebRTC peer: aiortc negotiates Constrained High H.264 with our layer, whose coders
// are the client's own factories over Debian's OpenH264 build. We decode its picture, and it decodes ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "velmora_client_lib/velm_video/codec/decoder_factory.h"
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"
#include "velmora_client_lib/velm_video/codec/h264/tests/h264_test_media.h"
#include "webrtc/mock/aiortc_peer.h"
#include "webrtc/mock/loss_run.h"
#include "webrtc/mock/lossy_relay.h"

namespace com::velmora::video::codec {
namespace {

using State = webrtc::PeerConnectionInterface::PeerConnectionState;

// The codecs of the one video section of `sdp_text`.
std::vector<webrtc::sdp::Codec> video_codecs(const std::string& sdp_text)
{
    auto d = webrtc::sdp::SessionDescription::Parse(sdp_text);
    EXPECT_TRUE(d) << sdp_text;
    if (d)
        for (const auto& s : d->sections())
            if (s.type() == "video") return s.codecs();
    return {};
}

class H264WithAiortc : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!velmora_test::python_has_modules({"aiortc", "av", "numpy"})) GTEST_SKIP() << "python3-aiortc is not installed";
        // aiortc encodes and decodes H.264 through PyAV's libavcodec, which may be built without libx264.
        if (velmora_test::run_python("import av\nav.codec.Codec('libx264', 'w')\nav.codec.Codec('h264', 'r')\n").exit_code != 0)
            GTEST_SKIP() << "PyAV has no libx264 encoder or no H.264 decoder";
        ASSERT_TRUE(test::load_debian_openh264());
    }

    // The video section of `sdp_text` names Constrained High H.264 first (without a profile-level-id, the
    // peer would take it for Baseline).
    static void expect_h264(const std::string& sdp_text)
    {
        auto d = webrtc::sdp::SessionDescription::Parse(sdp_text);
        ASSERT_TRUE(d) << sdp_text;
        for (const auto& s : d->sections())
            if (s.type() == "video") {
                ASSERT_FALSE(s.codecs().empty()) << sdp_text;
                EXPECT_EQ(s.codecs()[0].name, "H264") << sdp_text;
                EXPECT_EQ(s.codecs()[0].Param("profile-level-id"), "640c1f") << sdp_text;
            }
    }

    // Our answer to the publisher `peer`, then its picture and tone received.
    void answer_and_receive(webrtc::test::JsonLinePeer& peer, const std::string& answer)
    {
        peer.Send({{"type", "answer"}, {"sdp", webrtc::test::WithCandidates(us_, answer)}});
        ASSERT_TRUE(us_.observer.WaitForState(State::kConnected));
        ASSERT_TRUE(us_.observer.WaitForTracks(2));
        webrtc::test::Received got;
        webrtc::test::AttachReceivers(us_, got);
        webrtc::test::ExpectPublishedMedia(got);
        webrtc::test::DetachReceivers(us_, got);
    }

    webrtc::test::PeerPair pair_{create_video_encoder_factory(), create_internal_decoder_factory()};
    webrtc::test::Peer& us_ = pair_.a;
};

TEST_F(H264WithAiortc, TheirOfferOurAnswerReceivesTheirH264)
{
    webrtc::test::AiortcPeer peer("publisher", "offerer", "h264");
    auto offer = peer.Next("offer");
    ASSERT_TRUE(offer);
    ASSERT_TRUE(pair_.SetRemote(us_, webrtc::SdpType::kOffer, (*offer)["sdp"]));
    std::string answer;
    ASSERT_TRUE(pair_.CreateAndSet(us_, false, &answer));
    expect_h264(answer);
    ASSERT_NO_FATAL_FAILURE(answer_and_receive(peer, answer));
}

TEST_F(H264WithAiortc, OurOfferSendsH264TheyView)
{
    webrtc::test::AiortcPeer peer("viewer", "answerer", "h264");
    webrtc::scoped_refptr<webrtc::PushVideoSource> source;
    ASSERT_TRUE(webrtc::test::AddVideoSender(pair_, us_, {webrtc::test::Codec("H264", {{"packetization-mode", "1"}})}, &source));
    std::string offer;
    ASSERT_TRUE(pair_.CreateAndSet(us_, true, &offer));
    peer.Send({{"type", "offer"}, {"sdp", webrtc::test::WithCandidates(us_, offer)}});
    auto answer = peer.Next("answer");
    ASSERT_TRUE(answer);
    expect_h264((*answer)["sdp"]);
    ASSERT_TRUE(pair_.SetRemote(us_, webrtc::SdpType::kAnswer, (*answer)["sdp"]));
    ASSERT_TRUE(us_.observer.WaitForState(State::kConnected));
    webrtc::test::SendUntilViewed(*source, peer);
}

// aiortc lists Baseline profiles alone (as browsers do besides High): the profile both sides speak is our
// Constrained Baseline, which our answer takes with the offer's payload type and parameters unchanged, and our
// offer names beside High. Pictures go both ways.
TEST_F(H264WithAiortc, ConstrainedBaselineIsWhatBothSpeakWithABaselinePeer)
{
    {
        SCOPED_TRACE("their offer");
        webrtc::test::AiortcPeer peer("publisher", "offerer", "h264-baseline");
        auto offer = peer.Next("offer");
        ASSERT_TRUE(offer);
        ASSERT_TRUE(pair_.SetRemote(us_, webrtc::SdpType::kOffer, (*offer)["sdp"]));
        std::string answer;
        ASSERT_TRUE(pair_.CreateAndSet(us_, false, &answer));
        const auto offered = video_codecs((*offer)["sdp"]), answered = video_codecs(answer);
        ASSERT_FALSE(answered.empty()) << answer;
        const auto same = std::find_if(offered.begin(), offered.end(), [&](const auto& c) { return c.payload_type == answered[0].payload_type; });
        ASSERT_NE(same, offered.end()) << answer;
        EXPECT_EQ(answered[0].Param("profile-level-id"), same->Param("profile-level-id")) << answer;
        EXPECT_EQ(answered[0].Param("packetization-mode"), same->Param("packetization-mode")) << answer;
        EXPECT_EQ(answered[0].Param("profile-level-id").value_or("").substr(0, 2), "42") << answer;
        ASSERT_NO_FATAL_FAILURE(answer_and_receive(peer, answer));
    }
    {
        SCOPED_TRACE("our offer");
        webrtc::test::PeerPair pair(create_video_encoder_factory(), create_internal_decoder_factory());
        webrtc::test::AiortcPeer peer("viewer", "answerer", "h264-baseline");
        webrtc::scoped_refptr<webrtc::PushVideoSource> source;
        ASSERT_TRUE(webrtc::test::AddVideoSender(pair, pair.a, {webrtc::test::Codec("H264", {{"packetization-mode", "1"}})}, &source));
        std::string offer;
        ASSERT_TRUE(pair.CreateAndSet(pair.a, true, &offer));
        peer.Send({{"type", "offer"}, {"sdp", webrtc::test::WithCandidates(pair.a, offer)}});
        auto answer = peer.Next("answer");
        ASSERT_TRUE(answer);
        const auto answered = video_codecs((*answer)["sdp"]);
        ASSERT_FALSE(answered.empty()) << (*answer)["sdp"];
        EXPECT_EQ(answered[0].Param("profile-level-id"), "42e01f") << (*answer)["sdp"];
        ASSERT_TRUE(pair.SetRemote(pair.a, webrtc::SdpType::kAnswer, (*answer)["sdp"]));
        ASSERT_TRUE(pair.a.observer.WaitForState(State::kConnected));
        webrtc::test::SendUntilViewed(*source, peer);
    }
}

// Their H.264 of a picture that changes each frame, through a relay that delays each packet 20 ms and loses 3 %
// of their video packets (retransmissions among them): our NACKs get the lost packets again on their
// retransmission format, and we show nearly every picture they send, asking for few key frames, as with the
// other codecs. (aiortc_peer.py's H.264 entry had neither NACK feedback nor a retransmission format, so every
// loss waited for a key frame: most pictures were not shown.)
TEST_F(H264WithAiortc, TheirH264ThroughLossIsMendedAsTheOtherCodecsAre)
{
    using namespace std::chrono_literals;
    webrtc::test::AiortcPeer peer("publisher", "offerer", "h264", "", {"--picture", "clock"});
    webrtc::test::OurSide side(create_video_encoder_factory(), create_internal_decoder_factory());
    webrtc::test::VideoLossRule loss(0, webrtc::test::RandomLoss(0.03));
    webrtc::test::LossyRelay relay(20ms, loss.Rule());
    std::string answer;
    ASSERT_NO_FATAL_FAILURE(webrtc::test::Negotiate(peer, side, "offerer", [] {}, &relay, &answer));
    ASSERT_TRUE(loss.SetPayloadTypes(answer)) << "our answer accepts no retransmission format:\n" << answer;
    ASSERT_TRUE(side.us.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(side.us.observer.WaitForTracks(2));
    webrtc::test::Received got;
    webrtc::test::AttachReceivers(side.us, got);
    ASSERT_TRUE(webrtc::test::WaitUntil([&] { return got.frames() >= 30; })) << "frames " << got.frames();
    const auto requests = [&] { return webrtc::test::CounterOf(*side.pair.Stats(side.us), "inbound-rtp", "keyFramesRequested"); };
    // Their pace without loss, then with it.
    const auto pictures_in = [&](std::chrono::seconds span) {
        const int before = got.frames();
        std::this_thread::sleep_for(span);
        return got.frames() - before;
    };
    std::this_thread::sleep_for(2s);  // past what the first seconds brought at once
    const int clean = pictures_in(5s);
    const int requests_before = requests();
    loss.Start();
    const int lossy = pictures_in(10s);
    loss.Stop();
    const int asked = requests() - requests_before;
    webrtc::test::DetachReceivers(side.us, got);
    std::cout << clean << " pictures in 5 s without loss, " << lossy << " in 10 s with " << relay.lost() << " packets lost, "
              << loss.retransmitted() << " sent again; " << asked << " key frames asked for\n";
    ASSERT_GE(relay.lost(), 10u);
    EXPECT_GT(loss.retransmitted(), 0u) << "they sent nothing again";
    EXPECT_GE(lossy, clean * 2 * 9 / 10) << "pictures not shown";
    EXPECT_LE(asked, 2);
}

}  // namespace
}  // namespace com::velmora::video::codec
