// Two peers of the layer on 127.0.0.1: negotiation, connection, video through each built-in coder and the
// pass-through coder (every frame, in order, with its RTP timestamp; the picture within 35 dB), key-frame
// requests, inactive transceivers, statistics and Close.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
    for (const auto& c : pair.a.observer.candidates()) EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;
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

namespace {

using namespace webrtc;
using namespace std::chrono_literals;
using test::PeerPair;
using State = PeerConnectionInterface::PeerConnectionState;

// A pair streaming the pass-through codec from a to b.
class Streaming : public ::testing::Test {
protected:
    void SetUp() override {
        sender_ = AddVideoSender(pair_, pair_.a, test::kPassThroughCodecName, &source_);
        ASSERT_TRUE(pair_.Negotiate(pair_.a, pair_.b));
        ASSERT_TRUE(pair_.a.observer.WaitForState(State::kConnected));
        ASSERT_TRUE(pair_.b.observer.WaitForState(State::kConnected));
        ASSERT_TRUE(pair_.b.observer.WaitForTracks(1));
        track_ = scoped_refptr<VideoTrackInterface>(static_cast<VideoTrackInterface*>(pair_.b.observer.tracks()[0]->receiver()->track().get()));
        track_->AddOrUpdateSink(&received_, VideoSinkWants());
    }
    void TearDown() override {
        if (track_) track_->RemoveSink(&received_);
    }
    void Push(int first_id, int count) {
        for (int i = 0; i < count; ++i) {
            const int id = first_id + i;
            source_->PushFrame(VideoFrame::Builder()
                                   .set_video_frame_buffer(test::MakePatternFrame(64, 36, id))
                                   .set_rtp_timestamp(static_cast<uint32_t>(id * 3000))
                                   .set_id(static_cast<uint16_t>(id))
                                   .build());
            std::this_thread::sleep_for(5ms);  // a steady frame rate
        }
    }
    bool Received(int id) {
        for (const auto& f : received_.frames())
            if (f.id() == id) return true;
        return false;
    }
    template <class F>
    bool WaitUntil(F f, std::chrono::seconds bound = 60s) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!f()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    PeerPair pair_;
    scoped_refptr<PushVideoSource> source_;
    scoped_refptr<RtpTransceiverInterface> sender_;
    scoped_refptr<VideoTrackInterface> track_;
    test::RecordingDecodedCallback received_;
};

TEST_F(Streaming, KeyFrameRequestOfTheReceiverReachesTheSendersEncode) {
    Push(1, 5);
    ASSERT_TRUE(received_.WaitFor(5, 60));
    auto* encoder = pair_.encoders()->last();
    ASSERT_NE(encoder, nullptr);
    const int before = encoder->key_requests();
    EXPECT_GE(before, 1) << "the first frame is a key frame";
    pair_.b.observer.tracks()[0]->receiver()->RequestKeyFrame();
    // Frames go on until one of them is encoded as a key frame.
    int id = 100;
    EXPECT_TRUE(WaitUntil([&] {
        Push(id++, 1);
        return encoder->key_requests() > before;
    })) << "no PLI reached the encoder";
}

TEST_F(Streaming, InactiveTransceiverStopsMediaAndItsStateRoundTripsThroughANewOffer) {
    Push(1, 5);
    ASSERT_TRUE(received_.WaitFor(5, 60));
    ASSERT_TRUE(sender_->SetDirectionWithError(RtpTransceiverDirection::kInactive).ok());
    std::string offer, answer;
    ASSERT_TRUE(pair_.Negotiate(pair_.a, pair_.b, &offer, &answer));
    EXPECT_NE(offer.find("a=inactive"), std::string::npos) << offer;
    EXPECT_EQ(sender_->current_direction(), RtpTransceiverDirection::kInactive);
    EXPECT_EQ(pair_.b.observer.tracks()[0]->current_direction(), RtpTransceiverDirection::kInactive);
    Push(10, 10);  // must not arrive
    ASSERT_TRUE(sender_->SetDirectionWithError(RtpTransceiverDirection::kSendOnly).ok());
    ASSERT_TRUE(pair_.Negotiate(pair_.a, pair_.b, &offer, &answer));
    EXPECT_NE(offer.find("a=sendonly"), std::string::npos);
    EXPECT_EQ(pair_.b.observer.tracks().back()->current_direction(), RtpTransceiverDirection::kRecvOnly);
    // Frames 20 on go out again; once one of them arrived, any of 10-19 would have come before it.
    int id = 20;
    ASSERT_TRUE(WaitUntil([&] {
        Push(id++, 1);
        return received_.frames().size() > 5;
    }));
    for (int i = 10; i < 20; ++i) EXPECT_FALSE(Received(i)) << "frame " << i << " was sent while inactive";
}

TEST_F(Streaming, StatsCarryTheW3cTypesAndOurCounts) {
    Push(1, 10);
    ASSERT_TRUE(received_.WaitFor(10, 60));
    scoped_refptr<const RTCStatsReport> out, in;
    ASSERT_TRUE(WaitUntil([&] {
        out = pair_.Stats(pair_.a);
        in = pair_.Stats(pair_.b);
        auto o = out->GetStatsOfType("outbound-rtp");
        auto i = in->GetStatsOfType("inbound-rtp");
        return !o.empty() && !i.empty() && i[0]->members().value("packetsReceived", 0) >= 10;
    }));
    const auto* o = out->GetStatsOfType("outbound-rtp")[0];
    EXPECT_GE(o->members().value("framesEncoded", 0u), 10u);
    EXPECT_GE(o->members().value("packetsSent", 0u), 10u);
    EXPECT_GE(in->GetStatsOfType("inbound-rtp")[0]->members().value("framesDecoded", 0u), 10u);
    EXPECT_FALSE(out->GetStatsOfType("transport").empty());
    EXPECT_FALSE(out->GetStatsOfType("codec").empty());
    auto json = nlohmann::json::parse(in->ToJson());
    ASSERT_TRUE(json.is_array());
    for (const auto& s : json) {
        EXPECT_TRUE(s.contains("id") && s.contains("type") && s.contains("timestamp"));
        EXPECT_EQ(s["type"].get<std::string>().find('_'), std::string::npos);
    }
}

TEST_F(Streaming, CloseGivesClosedAndNoFurtherObserverCall) {
    Push(1, 3);
    pair_.signaling()->BlockingCall([&] { pair_.a.pc->Close(); });
    EXPECT_EQ(pair_.a.pc->peer_connection_state(), State::kClosed);
    EXPECT_EQ(pair_.a.pc->signaling_state(), PeerConnectionInterface::SignalingState::kClosed);
    const int calls = pair_.a.observer.calls();
    Push(10, 3);
    // Whatever was queued on the signalling thread has run once a blocking call returns.
    for (int i = 0; i < 3; ++i) pair_.signaling()->BlockingCall([] {});
    EXPECT_EQ(pair_.a.observer.calls(), calls);
    // Operations on a closed connection answer with errors instead of acting.
    auto r = pair_.a.pc->AddTransceiver(MediaType::VIDEO, RtpTransceiverInit());
    EXPECT_FALSE(r.ok());
    test::Waitable<std::string> failed;
    pair_.a.pc->CreateOffer(make_ref_counted<test::DescriptionObserver>([&](SessionDescriptionInterface* d) { delete d; failed.Set("made"); },
                                                                        [&](RTCError e) { failed.Set(ToString(e.type())); })
                                .get(),
                            {});
    ASSERT_TRUE(failed.Wait());
    EXPECT_EQ(failed.value(), "INVALID_STATE");
}

TEST(PeerConnectionErrors, CandidatesAndDescriptionsThatDoNotFitAreRefused) {
    PeerPair pair;
    // No remote description yet.
    test::Waitable<std::string> r;
    pair.a.pc->AddIceCandidate(CreateIceCandidate("0", 0, "candidate:1 1 udp 2130706431 127.0.0.1 9 typ host"),
                               [&](RTCError e) { r.Set(ToString(e.type())); });
    ASSERT_TRUE(r.Wait());
    EXPECT_EQ(r.value(), "INVALID_STATE");
    // An answer without an offer, and a description webrtcbin cannot take.
    test::Waitable<std::string> s;
    const char answer[] = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\na=rtpmap:96 VP8/90000\r\n";
    pair.a.pc->SetRemoteDescription(CreateSessionDescription(SdpType::kAnswer, answer),
                                    make_ref_counted<test::SetRemoteObserver>([&](RTCError e) { s.Set(e.ok() ? "ok" : "error"); }));
    ASSERT_TRUE(s.Wait());
    EXPECT_EQ(s.value(), "error");
    test::Waitable<std::string> n;
    pair.a.pc->SetRemoteDescription(nullptr, make_ref_counted<test::SetRemoteObserver>([&](RTCError e) { n.Set(ToString(e.type())); }));
    ASSERT_TRUE(n.Wait());
    EXPECT_EQ(n.value(), "INVALID_PARAMETER");
    // An answer asked for with no offer to answer.
    test::Waitable<std::string> a;
    pair.a.pc->CreateAnswer(make_ref_counted<test::DescriptionObserver>([&](SessionDescriptionInterface* d) { delete d; a.Set("made"); },
                                                                        [&](RTCError e) { a.Set(ToString(e.type())); })
                                .get(),
                            {});
    ASSERT_TRUE(a.Wait());
    EXPECT_EQ(a.value(), "INVALID_STATE");
}

}  // namespace

namespace {

TEST(PeerConnectionFactory, NoneOfItsThreadsOutlivesIt) {
    auto count = [] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream f(e.path() / "comm");
            std::string name;
            std::getline(f, name);
            if (name == "VideoGstLoop" || name == "VideoSignaling") ++n;
        }
        return n;
    };
    const int before = count();
    {
        // No signalling thread given: the factory starts its own.
        auto factory = webrtc::CreatePeerConnectionFactory(nullptr, nullptr, nullptr, webrtc::CreateDummyAudioDeviceModule(), nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr);
        webrtc::test::RecordingPeerObserver observer;
        auto pc = factory->CreatePeerConnectionOrError({}, webrtc::PeerConnectionDependencies(&observer));
        ASSERT_TRUE(pc.ok());
        EXPECT_EQ(count(), before + 2);
        pc.value()->Close();
    }
    EXPECT_EQ(count(), before);
}

}  // namespace
