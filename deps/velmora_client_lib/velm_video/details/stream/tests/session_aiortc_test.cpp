// The watching session with an independent WebRTC publisher (Debian's python3-aiortc, coturn on 127.0.0.1 the
// STUN server of both ends): aiortc's picture and tone reach the session's subscriber records.
#include "aiortc_streams.h"
#include "two_sessions.h"

namespace {

using namespace stream_test;

class SessionsWithAiortc : public TwoSessions {
protected:
    void SetUp() override
    {
        TwoSessions::SetUp();
        if (!velmora_test::python_has_modules({"aiortc", "av", "numpy"})) GTEST_SKIP() << "python3-aiortc is not installed";
        ASSERT_TRUE(stun_.WaitForLog("UDP listener opened on")) << stun_.Log();
        stun_hosts_ = {"127.0.0.1:" + std::to_string(stun_.port())};
    }
    std::string StunUrl() const { return "stun:127.0.0.1:" + std::to_string(stun_.port()); }

    // The candidates `reports` shows sent to `to`, once `connection` has gathered all of its own.
    std::vector<std::string> Candidates(Reports& reports, const PeerIdentifier& to, StreamP2P& connection)
    {
        EXPECT_TRUE(webrtc::test::WaitUntil([&] {
            return signaling_->BlockingCall([&] { return connection.peer_connection_for_testing()->ice_gathering_state(); }) ==
                   webrtc::PeerConnectionInterface::IceGatheringState::kIceGatheringComplete;
        }));
        Flush();
        std::vector<std::string> out;
        std::lock_guard lock(reports.mutex);
        for (const auto& [who, m] : reports.signalled)
            if (who == to && m.cmd == "iceCandidate") out.push_back(m.args["sdp"]);
        return out;
    }

    webrtc::test::StunServer stun_;
};

TEST_F(SessionsWithAiortc, AWatchingSessionGetsAiortcsPictureAndToneForItsSubscribers)
{
    webrtc::test::AiortcPeer peer("publisher", "offerer", "vp8", StunUrl());
    inbound_ = MakeViewer(viewer_reports_, Viewer());
    ASSERT_TRUE(inbound_);
    inbound_->InitPeerConnection();
    vl_session_subscriber_command_t reply;
    ASSERT_EQ(inbound_->AddSubscriber(AddSubscriberCommand(inbound_->id()), &reply), 0u);
    auto offer = peer.Next("offer");
    ASSERT_TRUE(offer);
    inbound_->OnStreamSignalingMessage(Publisher(), Message{"joinResponse", {{"decision", true}, {"offer", (*offer)["sdp"]}}}, nullptr);
    ASSERT_TRUE(viewer_reports_.WaitFor([](Reports& r) {
        return std::any_of(r.signalled.begin(), r.signalled.end(), [](const auto& s) { return s.second.cmd == "answer"; });
    }));
    std::string answer;
    {
        std::lock_guard lock(viewer_reports_.mutex);
        for (const auto& [to, m] : viewer_reports_.signalled)
            if (m.cmd == "answer") answer = m.args["answer"];
    }
    auto peer_stream = inbound_->peer_for_testing();
    ASSERT_TRUE(peer_stream);
    peer.Send({{"type", "answer"}, {"sdp", webrtc::test::WithCandidates(Candidates(viewer_reports_, Publisher(), *peer_stream), answer)}});
    ASSERT_TRUE(viewer_reports_.WaitFor(Connected)) << "the watching session never connected";
    ExpectPublishedMediaAt(*peer_stream);
    ASSERT_TRUE(viewer_reports_.WaitFor([](Reports& r) {
        auto has = [&](uint32_t type) { return std::count(r.subscriber_records.begin(), r.subscriber_records.end(), type) > 0; };
        return has(VL_SESSION_SUBSCRIBER_ON_AUDIO) && has(VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER);
    })) << "the subscriber got no audio block or no frame pair";
}

}  // namespace
