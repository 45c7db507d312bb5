// Reconnection of two connected peer streams whose network goes dead: the layer's transport block drops every packet
// of the sending end's connection. The signalling thread's clock is moved by hand, and it paces both ends'
// liveness checks as well as the streams' reconnects: the states the connections report and the rules that act on
// them run together.
#include "two_streams.h"
#include "webrtc/mock/transport_block.h"
#include "webrtc/mock/fake_coders.h"

#include <thread>

namespace {

using namespace stream_test;

class Reconnecting : public TwoStreams {
protected:
    void SetUp() override
    {
        manual_ = std::make_shared<ManualClock>();
        clock_ = manual_;
        TwoStreams::SetUp();
    }
    std::shared_ptr<ManualClock> manual_;

    void PushFrame()
    {
        source_->PushFrame(webrtc::VideoFrame::Builder().set_video_frame_buffer(webrtc::test::MakePatternFrame(320, 180, frame_++)).build());
    }
    // Moves the clock `step_ms` at a time, `pause` of real time and (with `frames`) a frame between steps (frames
    // keep going, as in a real stream), until `done` or after `steps` steps.
    template <class Pred>
    bool AdvanceUntil(Pred done, int steps, uint64_t step_ms, std::chrono::milliseconds pause, bool frames = true)
    {
        for (int i = 0; i < steps && !done(); ++i) {
            manual_->advance(step_ms);
            Flush();
            if (frames) PushFrame();
            std::this_thread::sleep_for(pause);
        }
        Flush();
        return done();
    }
    static State Last(Wire& w)
    {
        std::lock_guard lock(w.mutex);
        return w.states.empty() ? State::kNew : w.states.back();
    }
    std::vector<State> SenderStates()
    {
        std::lock_guard lock(sender_wire_.mutex);
        return sender_wire_.states;
    }
    // The sender's tracks, both ends connected, then the sending end's network dead. The viewer's requests and
    // the sender's new offers are held.
    std::unique_ptr<webrtc::test::TransportBlock> ConnectThenBlock()
    {
        AddSenderTracks();
        Hold([](bool from_inbound, const Message& m) { return from_inbound ? m.cmd == "reconnect" : m.cmd == "reconnectOffer"; });
        sender_->StartOfferAnswer(false);
        if (!BothConnected()) return nullptr;
        auto block = std::make_unique<webrtc::test::TransportBlock>(sender_->peer_connection_for_testing());
        return block->active() ? std::move(block) : nullptr;
    }
    // With the clock at about the real pace (the peer's reports, which tell an end it hears the other, come every
    // few seconds), whether both ends say connected again within a minute.
    bool BothConnectedAgain()
    {
        return AdvanceUntil([&] { return Last(sender_wire_) == State::kConnected && Last(viewer_wire_) == State::kConnected; }, 240, 250, 250ms);
    }
    int frame_ = 0;
};

TEST_F(Reconnecting, ALostConnectionIsRetriedAfterTheFirstDelayAndMediaComesBack)
{
    // The viewer's own request is held (the sender's reconnect alone is counted here), and so is the sender's new
    // offer until the network is back.
    auto block = ConnectThenBlock();
    ASSERT_TRUE(block);
    // Nothing arrives for 8 s: both ends say disconnected.
    ASSERT_TRUE(AdvanceUntil([&] { return Last(sender_wire_) == State::kDisconnected && Last(viewer_wire_) == State::kDisconnected; },
                             30, 1000, 20ms))
        << "sender " << static_cast<int>(Last(sender_wire_)) << ", viewer " << static_cast<int>(Last(viewer_wire_));
    EXPECT_EQ(SenderStates(), (std::vector<State>{State::kConnecting, State::kConnected, State::kDisconnected}));
    const auto first_ms = static_cast<uint64_t>(StreamP2P::kReconnectDelaysUs[0] / 1000);
    manual_->advance(first_ms - 1);
    Flush();
    EXPECT_EQ(sender_wire_.Count("reconnectOffer"), 0) << "not before the first delay";
    manual_->advance(1);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("reconnectOffer") == 1; }));
    EXPECT_EQ(sender_->reconnect_counter(), 1);
    EXPECT_EQ(Last(sender_wire_), State::kConnecting);

    block->Lift();
    Release();
    ASSERT_TRUE(BothConnectedAgain())
        << "sender " << static_cast<int>(Last(sender_wire_)) << ", viewer " << static_cast<int>(Last(viewer_wire_));
    EXPECT_EQ(sender_->reconnect_counter(), 0);
    EXPECT_EQ(sender_wire_.Count("reconnectOffer"), 1);
    // Media flows again.
    ASSERT_TRUE(viewer_wire_.WaitFor([](Wire& w) { return w.video_tracks > 0; }));
    webrtc::test::RecordingDecodedCallback received;
    auto track = viewer_->GetRemoteVideoTrack();
    ASSERT_TRUE(track);
    track->AddOrUpdateSink(&received, webrtc::VideoSinkWants());
    for (int i = 0; i < 600 && received.frames().empty(); ++i) {
        PushFrame();
        std::this_thread::sleep_for(50ms);  // a steady frame rate until one arrives
    }
    EXPECT_FALSE(received.frames().empty());
    track->RemoveSink(&received);
}

// The viewer's own request for a reconnect reaches the publisher late, after the publisher's reconnect brought
// the connection back: it names the connection it lost, which is gone, and restarts nothing (else the new
// connection was restarted once more, and media stopped again for a second round of ICE and DTLS).
TEST_F(Reconnecting, ARequestThatArrivesAfterTheConnectionIsBackRestartsNothing)
{
    auto block = ConnectThenBlock();
    ASSERT_TRUE(block);
    // Lost on both ends; after the first delay the publisher offers anew and the viewer asks for it.
    ASSERT_TRUE(AdvanceUntil([&] { return sender_wire_.Count("reconnectOffer") == 1 && viewer_wire_.Count("reconnect") >= 1; }, 60, 1000, 20ms))
        << "sender " << static_cast<int>(Last(sender_wire_)) << ", viewer " << static_cast<int>(Last(viewer_wire_));
    block->Lift();
    ReleaseWhere([](bool from_inbound, const Message&) { return !from_inbound; });
    ASSERT_TRUE(BothConnectedAgain())
        << "sender " << static_cast<int>(Last(sender_wire_)) << ", viewer " << static_cast<int>(Last(viewer_wire_));
    EXPECT_EQ(sender_->reconnect_counter(), 0);
    Release();
    AdvanceUntil([] { return false; }, 10, 250, 20ms);
    EXPECT_EQ(sender_wire_.Count("reconnectOffer"), 1) << "the late request restarted the connection once more";
    EXPECT_EQ(Last(sender_wire_), State::kConnected);
    // A request that names the connection of now is answered with a new offer.
    const uint64_t now = signaling_->BlockingCall([&] { return sender_->peer_connection_for_testing()->local_description()->description().session_version(); });
    sender_->OnStreamSignalingMessage({"reconnect", {{StreamP2P::kReconnectGeneration, now}}}, nullptr);
    EXPECT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("reconnectOffer") == 2; }));
}

// A connection whose path carries nothing once it is up (no frame is ever sent here, so nothing comes after the
// handshake): each ICE restart brings the connection up again, but it is not taken for connected while nothing is
// heard, so the reconnects run out and the failure is reported.
TEST_F(Reconnecting, AConnectionThatHearsNothingIsRetriedUntilTheRetriesAreSpentAndThenFails)
{
    AddSenderTracks();
    Hold([](bool from_inbound, const Message& m) { return from_inbound && m.cmd == "reconnect"; });
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(BothConnected());
    ASSERT_TRUE(AdvanceUntil([&] { return Last(sender_wire_) == State::kFailed; }, 300, 1000, 50ms, false))
        << "sender " << static_cast<int>(Last(sender_wire_)) << " after " << sender_wire_.Count("reconnectOffer") << " reconnects";
    EXPECT_EQ(sender_wire_.Count("reconnectOffer"), StreamP2P::kMaxReconnects);
    EXPECT_EQ(sender_->reconnect_counter(), StreamP2P::kMaxReconnects);
    const auto states = SenderStates();
    EXPECT_EQ(std::count(states.begin(), states.end(), State::kConnected), 1) << "connected again while nothing was heard";
    // And it stays so.
    AdvanceUntil([] { return false; }, 60, 1000, 20ms, false);
    EXPECT_EQ(sender_wire_.Count("reconnectOffer"), StreamP2P::kMaxReconnects);
}

}  // namespace
