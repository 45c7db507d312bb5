// A peer stream end facing aiortc (Debian's python3-aiortc): the test carries the signalling texts between the
// stream's messages and aiortc's JSON lines, and coturn on 127.0.0.1 is the STUN server of both ends.
#pragma once

#include <algorithm>

#include "two_streams.h"
#include "webrtc/mock/aiortc_peer.h"
#include "webrtc/mock/stun_server.h"

namespace stream_test {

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
        p.preferred_codec = preferred_codec_;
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

    // The candidates the end sent on their own once its gathering has completed (aiortc takes them in the
    // description): those gathered later than its description; those before it the description carries.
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
        return candidates;
    }

    // A viewing end answers `peer`'s offer and connects; the answer's video codec names (none on a failure).
    std::vector<std::string> AnswerPublisher(webrtc::test::AiortcPeer& peer)
    {
        MakeEnd(true);
        auto offer = peer.Next("offer");
        EXPECT_TRUE(offer);
        if (!offer) return {};
        std::promise<std::optional<Message>> replied;
        end_->OnStreamSignalingMessage({"offer", {{"offer", (*offer)["sdp"]}}}, [&](std::optional<Message> r) { replied.set_value(r); });
        const auto reply = Get(replied);
        const bool answered = reply && *reply && (*reply)->cmd == "answer";
        EXPECT_TRUE(answered);
        if (!answered) return {};
        const std::string answer = (*reply)->args.value("answer", "");
        peer.Send({{"type", "answer"}, {"sdp", webrtc::test::WithCandidates(GatheredCandidates(), answer)}});
        EXPECT_TRUE(Connected());
        return VideoCodecNames(webrtc::SdpType::kAnswer, answer);
    }

    bool Connected()
    {
        return wire_.WaitFor([](Wire& w) { return std::find(w.states.begin(), w.states.end(), State::kConnected) != w.states.end(); });
    }

    webrtc::test::StunServer stun_;
    Wire wire_;
    std::shared_ptr<StreamP2P> end_;
};

// aiortc's answer to `offer`, sent with `candidates` written in; its first video codec must be `first` (VP8 by
// default: aiortc has none of VP9 and AV1, which our offers name before it). Empty when aiortc did not answer.
inline std::string AiortcAnswer(webrtc::test::AiortcPeer& peer, const std::string& offer,
                                const std::vector<std::string>& candidates, const std::string& first = "VP8")
{
    peer.Send({{"type", "offer"}, {"sdp", webrtc::test::WithCandidates(candidates, offer)}});
    auto their = peer.Next("answer");
    if (!their) {
        ADD_FAILURE() << "aiortc did not answer";
        return {};
    }
    const std::string answer = (*their)["sdp"];
    const auto names = VideoCodecNames(webrtc::SdpType::kAnswer, answer);
    EXPECT_TRUE(!names.empty() && names[0] == first) << answer;
    return answer;
}

// The end's remote video and audio get aiortc's picture and tone.
inline void ExpectPublishedMediaAt(StreamP2P& viewer)
{
    ASSERT_TRUE(webrtc::test::WaitUntil([&] { return viewer.GetRemoteVideoTrack() && viewer.GetRemoteAudioTrack(); }));
    auto video = viewer.GetRemoteVideoTrack();
    auto audio = viewer.GetRemoteAudioTrack();
    webrtc::test::Received got;
    video->AddOrUpdateSink(&got, webrtc::VideoSinkWants());
    audio->AddSink(&got);
    webrtc::test::ExpectPublishedMedia(got);
    video->RemoveSink(&got);
    audio->RemoveSink(&got);
}

}  // namespace stream_test
