// The sessions with an independent WebRTC peer (Debian's python3-aiortc, coturn on 127.0.0.1 the STUN server of
// both ends): aiortc's picture and tone reach a watching session's subscriber records, and aiortc watching a
// publishing session gets the captured picture.
#include "aiortc_streams.h"
#include "two_sessions.h"

namespace {

using namespace stream_test;

// Each test sets one session of this process against an aiortc peer, so what the two ends exchange
// is carried by hand: descriptions and candidates are read from the recorded signalling texts and
// passed on to the peer.
class SessionsWithAiortc : public TwoSessions {
protected:
    void SetUp() override
    {
        TwoSessions::SetUp();
        // The skip leaves SetUp here, after the base fixture is complete, so TearDown finds what
        // it expects while the STUN wait and the test body are not run.
        if (!velmora_test::python_has_modules({"aiortc", "av", "numpy"})) GTEST_SKIP() << "python3-aiortc is not installed";
        ASSERT_TRUE(stun_.WaitForLog("UDP listener opened on")) << stun_.Log();
        // The port is known only at run time, so the host list is filled here, before a test body
        // makes its session; StunUrl gives the aiortc end the same server.
        stun_hosts_ = {"127.0.0.1:" + std::to_string(stun_.port())};
    }
    std::string StunUrl() const { return "stun:127.0.0.1:" + std::to_string(stun_.port()); }

    // The candidates `reports` shows sent to `to`, once `connection` has gathered all of its own.
    std::vector<std::string> Candidates(Reports& reports, const PeerIdentifier& to, StreamP2P& connection)
    {
        // The state is read on the signalling thread while this thread polls. Once gathering is
        // complete no further candidate is found, so the list read below is final. A timeout only
        // records a failure: the function still goes on and returns what has arrived.
        EXPECT_TRUE(webrtc::test::WaitUntil([&] {
            return signaling_->BlockingCall([&] { return connection.peer_connection_for_testing()->ice_gathering_state(); }) ==
                   webrtc::PeerConnectionInterface::IceGatheringState::kIceGatheringComplete;
        }));
        // Gathering may be complete while the last candidate texts are still queued; the flush
        // lets them reach the record before it is read.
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
    // The subscriber is added before the offer is delivered, so it is in place when the first
    // picture and sound arrive.
    ASSERT_EQ(inbound_->AddSubscriber(AddSubscriberCommand(inbound_->id()), &reply), 0u);
    auto offer = peer.Next("offer");
    ASSERT_TRUE(offer);
    // The acceptance and the publisher's offer come in one message. The session's reaction is seen
    // as an "answer" text in its reports, which is what the test waits for next.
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
    // The session sends its answer and its candidates as separate texts, but the peer is given a
    // single answer message, so the candidates are written into the SDP first.
    peer.Send({{"type", "answer"}, {"sdp", webrtc::test::WithCandidates(Candidates(viewer_reports_, Publisher(), *peer_stream), answer)}});
    ASSERT_TRUE(viewer_reports_.WaitFor(Connected)) << "the watching session never connected";
    ExpectPublishedMediaAt(*peer_stream);
    // The records pile up in the reports, so the audio block and the frame pair may come in either
    // order; the wait ends once at least one of each has been seen.
    ASSERT_TRUE(viewer_reports_.WaitFor([](Reports& r) {
        auto has = [&](uint32_t type) { return std::count(r.subscriber_records.begin(), r.subscriber_records.end(), type) > 0; };
        return has(VL_SESSION_SUBSCRIBER_ON_AUDIO) && has(VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER);
    })) << "the subscriber got no audio block or no frame pair";
}

TEST_F(SessionsWithAiortc, AnAiortcViewerOfAPublishingSessionGetsTheCapturedPicture)
{
    webrtc::test::AiortcPeer peer("viewer", "answerer", "vp8", StunUrl());
    Publish();
    const PeerIdentifier viewer = Viewer(9);  // no session of this process routes its texts: aiortc answers
    outbound_->OnJoinStreamRequest(viewer, false);
    // The resolve callback may run on another thread; the promise carries its code, connection id
    // and offer back here, and get() blocks until they are there.
    std::promise<std::tuple<uint32_t, uint64_t, std::string>> resolved;
    outbound_->ResolveJoinRequest(viewer, true, [&](uint32_t code, uint64_t id, const std::string& offer) {
        resolved.set_value({code, id, offer});
    });
    const auto [code, connection_id, offer] = resolved.get_future().get();
    ASSERT_EQ(code, 0u);
    // The publisher's offer carries the candidates gathered as it was set and trickles the later ones; aiortc
    // takes those written into the offer too, all of them: they are read once the connection's gathering has
    // ended (a fixed second need not bring them all on a loaded machine).
    const auto connections = outbound_->GetConnections();
    // Only the one viewer was accepted, so the single connection is the one whose gathering is
    // awaited below.
    ASSERT_EQ(connections.size(), 1u);
    ASSERT_TRUE(webrtc::test::WaitUntil([&] {
        return signaling_->BlockingCall([&] { return connections[0]->peer_connection_for_testing()->ice_gathering_state(); }) ==
               webrtc::PeerConnectionInterface::IceGatheringState::kIceGatheringComplete;
    })) << "the publisher's connection never finished gathering";
    Flush();
    std::vector<std::string> candidates;
    {
        std::lock_guard lock(publisher_.mutex);
        for (const auto& [to, m] : publisher_.signalled)
            if (to == viewer && m.cmd == "iceCandidate") candidates.push_back(m.args["sdp"]);
    }
    // Candidates may have come as texts of their own or inside the offer, where a line starts with
    // "a=candidate:". With neither, aiortc would have no address to try, and the later wait for
    // frames would fail with less to go on.
    ASSERT_TRUE(!candidates.empty() || offer.find("\r\na=candidate:") != std::string::npos) << offer;
    const std::string answer = AiortcAnswer(peer, offer, candidates);
    ASSERT_FALSE(answer.empty());
    const std::string carried_text = WithOfferVersion(answer, offer);
    ASSERT_FALSE(carried_text.empty());
    relay_->PostTask([this, viewer, carried_text] {
        outbound_->OnStreamSignalingMessage(viewer, Message{"answer", {{"answer", carried_text}}}, nullptr);
    });
    Flush();

    std::atomic<bool> stop{false};
    // Frames are pushed about every 33 ms until told to stop, as those pushed before the
    // connection is up reach nobody. Once it is up, the 30 frames asked for take about one second.
    std::thread feeder([&] {
        for (int n = 0; !stop; ++n) {
            last_capturer_->Push(PatternFrame(n));
            std::this_thread::sleep_for(33ms);
        }
    });
    auto report = peer.ReportWhen([](const nlohmann::json& r) { return r["frames"].get<int>() >= 30; }, 60);
    // The feeder is stopped and joined before the assertion: a failing ASSERT returns from the
    // test, and destroying a thread that is still joinable would end the process.
    stop = true;
    feeder.join();
    ASSERT_TRUE(report);
    // The states received so far are drained without waiting and joined with commas, only to
    // explain a failure of the last check.
    std::string states;
    while (auto state = peer.Next("state", 0)) states += std::string(states.empty() ? "" : ", ") + (*state)["state"].get<std::string>();
    std::string given;
    for (const auto& c : candidates) given += "\n  " + c;
    EXPECT_GE((*report)["frames"].get<int>(), 30) << report->dump() << "; aiortc's connection went " << states
                                                  << "; the publisher's candidates:" << given;
}

}  // namespace
