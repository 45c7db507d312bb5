// Reconnection of two connected peer streams whose network goes dead: the layer's transport block drops every packet
// of the sending end's connection, and the signalling thread's clock is moved by hand past the 5 s delay.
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


    // Waits until the sending end's connection is `s` and the stream has seen that change.
    bool WaitForSenderState(State s)
    {
        auto pc = sender_->peer_connection_for_testing();
        // Frames keep going meanwhile, as in a real stream: the lost keepalives show on a connection in use.
        for (int i = 0; i < 3600 && pc->peer_connection_state() != s; ++i) {
            source_->PushFrame(webrtc::VideoFrame::Builder().set_video_frame_buffer(webrtc::test::MakePatternFrame(320, 180, i)).build());
            std::this_thread::sleep_for(50ms);
        }
        Flush();
        return pc->peer_connection_state() == s;
    }
    std::vector<State> SenderStates()
    {
        std::lock_guard lock(sender_wire_.mutex);
        return sender_wire_.states;
    }
};

TEST_F(Reconnecting, ALostConnectionIsRetriedAfterFiveSecondsAndMediaComesBack)
{
    AddSenderTracks();
    // The viewer's own request is held: the sender's reconnect alone is counted here.
    Hold([](bool from_inbound, const Message& m) { return from_inbound && m.cmd == "reconnect"; });
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(BothConnected());
    auto block = std::make_unique<webrtc::test::TransportBlock>(sender_->peer_connection_for_testing());
    ASSERT_TRUE(block->active());
    ASSERT_TRUE(WaitForSenderState(State::kFailed));
    // The failure is reported as connecting: a reconnect is on its way.
    EXPECT_EQ(SenderStates(), (std::vector<State>{State::kConnecting, State::kConnected, State::kConnecting}));
    EXPECT_EQ(sender_wire_.Count("reconnectOffer"), 0);
    block->Lift();
    manual_->advance(4999);
    Flush();
    EXPECT_EQ(sender_wire_.Count("reconnectOffer"), 0) << "not before 5 s";
    manual_->advance(1);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.Count("reconnectOffer") == 1; }));
    EXPECT_EQ(sender_->reconnect_counter(), 1);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return !w.states.empty() && w.states.back() == State::kConnected; }));
    EXPECT_EQ(sender_->reconnect_counter(), 0);
    // Media flows again.
    ASSERT_TRUE(viewer_wire_.WaitFor([](Wire& w) { return w.video_tracks > 0; }));
    webrtc::test::RecordingDecodedCallback received;
    auto track = viewer_->GetRemoteVideoTrack();
    ASSERT_TRUE(track);
    track->AddOrUpdateSink(&received, webrtc::VideoSinkWants());
    for (int i = 0; i < 600 && received.frames().empty(); ++i) {
        source_->PushFrame(webrtc::VideoFrame::Builder().set_video_frame_buffer(webrtc::test::MakePatternFrame(320, 180, i)).build());
        std::this_thread::sleep_for(50ms);  // a steady frame rate until one arrives
    }
    EXPECT_FALSE(received.frames().empty());
    track->RemoveSink(&received);
}

}  // namespace
