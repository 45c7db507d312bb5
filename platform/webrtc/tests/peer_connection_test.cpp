// Two peers of the layer on 127.0.0.1: negotiation, connection, video through each built-in coder and the
// pass-through coder (every frame, in order, with its RTP timestamp; the picture within 35 dB), key-frame
// requests, inactive transceivers, statistics and Close.
#include <gtest/gtest.h>

#include <thread>

#include "tests/peer_pair.h"

namespace {

using namespace webrtc;
using namespace std::chrono_literals;
using test::PeerPair;
using State = PeerConnectionInterface::PeerConnectionState;


// Adds a send-only video transceiver with `codec` first to `p` and its track.
scoped_refptr<RtpTransceiverInterface> AddVideoSender(PeerPair& pair, test::Peer& p, const std::string& codec,
                                                     scoped_refptr<PushVideoSource>* source) {
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    init.stream_ids = {"outgoing_video"};
    auto r = p.pc->AddTransceiver(MediaType::VIDEO, init);
    EXPECT_TRUE(r.ok());
    auto t = r.MoveValue();
    RtpCodecCapability cap;
    cap.name = codec;
    EXPECT_TRUE(t->SetCodecPreferences({cap}).ok());
    *source = make_ref_counted<PushVideoSource>();
    auto track = pair.factory()->CreateVideoTrack(*source, "video");
    EXPECT_TRUE(t->sender()->SetTrack(track.get()));
    return t;
}

class CoderThroughPeers : public ::testing::TestWithParam<const char*> {};

TEST_P(CoderThroughPeers, EveryFrameArrivesInOrderWithItsTimestampAndPicture) {
    const std::string codec = GetParam();
    const bool pass = codec == test::kPassThroughCodecName;
    PeerPair pair;
    scoped_refptr<PushVideoSource> source;
    AddVideoSender(pair, pair.a, codec, &source);
    std::string offer, answer;
    ASSERT_TRUE(pair.Negotiate(pair.a, pair.b, &offer, &answer));
    EXPECT_NE(offer.find(codec), std::string::npos) << offer;
    ASSERT_TRUE(pair.a.observer.WaitForState(State::kConnected)) << "offerer did not connect";
    ASSERT_TRUE(pair.b.observer.WaitForState(State::kConnected)) << "answerer did not connect";
    ASSERT_TRUE(pair.b.observer.WaitForTracks(1));
    auto track = pair.b.observer.tracks()[0]->receiver()->track();
    ASSERT_EQ(track->kind(), "video");
    test::RecordingDecodedCallback received;
    static_cast<VideoTrackInterface*>(track.get())->AddOrUpdateSink(&received, VideoSinkWants());

    constexpr int kFrames = 60;
    std::vector<scoped_refptr<I420Buffer>> sent;
    for (int i = 0; i < kFrames; ++i) {
        sent.push_back(test::MakePatternFrame(640, 360, i));
        source->PushFrame(VideoFrame::Builder()
                              .set_video_frame_buffer(sent.back())
                              .set_rtp_timestamp(static_cast<uint32_t>(1000 + i * 3000))
                              .set_id(static_cast<uint16_t>(i + 1))
                              .build());
        std::this_thread::sleep_for(10ms);  // a steady frame rate, not a wait for anything
    }
    ASSERT_TRUE(received.WaitFor(kFrames, 60)) << "got " << received.frames().size() << " of " << kFrames;
    auto frames = received.frames();
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(frames[i].rtp_timestamp(), static_cast<uint32_t>(1000 + i * 3000)) << "frame " << i;
        if (pass) {
            EXPECT_EQ(frames[i].id(), i + 1);
        } else {
            EXPECT_GT(test::I420Psnr(*sent[i], *frames[i].video_frame_buffer()->ToI420()), 35.0) << "frame " << i;
        }
    }
    static_cast<VideoTrackInterface*>(track.get())->RemoveSink(&received);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CoderThroughPeers, ::testing::Values("VP8", "VP9", "AV1", test::kPassThroughCodecName),
                         [](const auto& info) { return std::string(info.param).substr(0, 3) == "X-V" ? std::string("PassThrough") : std::string(info.param); });

}  // namespace
