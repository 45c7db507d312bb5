// The sending end's transceivers and tracks: the quality's limits on the video encoding and the audio
// encoding's settings (kept through a viewer's answer), transceivers added once, a missing track setting its
// transceiver inactive, and a pause carried to the viewer by the next offer.
#include "two_streams.h"

namespace {

using namespace stream_test;

class Tracks : public TwoStreams {
protected:
    // A quality of 2,000,000 bit/s at 30 fps gives the video encoding three times that rate and the frame
    // rate; the audio encoding has its fixed priority and rates.
    void ExpectEncodings(const std::vector<webrtc::scoped_refptr<webrtc::RtpTransceiverInterface>>& list)
    {
        ASSERT_EQ(list.size(), 2u);
        signaling_->BlockingCall([&] {
            auto video = list[0]->sender()->GetParameters();
            ASSERT_EQ(video.encodings.size(), 1u);
            EXPECT_EQ(video.encodings[0].max_bitrate_bps, 6'000'000);
            EXPECT_EQ(video.encodings[0].max_framerate, 30.0);
            auto audio = list[1]->sender()->GetParameters();
            ASSERT_EQ(audio.encodings.size(), 1u);
            EXPECT_EQ(audio.encodings[0].bitrate_priority, 4.0);
            EXPECT_EQ(audio.encodings[0].max_bitrate_bps, 65536);
            EXPECT_EQ(audio.encodings[0].min_bitrate_bps, 32768);
        });
    }
};

TEST_F(Tracks, TransceiversCarryTheQualityLimitsAndAreAddedOnce)
{
    StreamP2PParams p;
    p.signaling_thread = signaling_;
    p.quality = StreamQuality{.bitrate = 2'000'000, .fps = 30};
    auto stream = std::make_shared<StreamP2P>(factory_, 9, std::move(p));
    stream->SetupTransceivers();
    stream->SetupTransceivers();
    auto list = Transceivers(*stream);
    ASSERT_EQ(list.size(), 2u);
    signaling_->BlockingCall([&] {
        EXPECT_EQ(list[0]->media_type(), webrtc::MediaType::VIDEO);
        EXPECT_EQ(list[0]->direction(), webrtc::RtpTransceiverDirection::kSendOnly);
        EXPECT_EQ(list[0]->sender()->stream_ids(), std::vector<std::string>{"outgoing_video"});
    });
    ExpectEncodings(list);
    // Without a quality the limits stay unset, and an empty video track makes its transceiver inactive.
    EXPECT_TRUE(sender_->SetTracks(nullptr, nullptr, std::nullopt)) << "no transceivers yet: nothing to refuse";
    sender_->SetupTransceivers();
    EXPECT_TRUE(sender_->SetTracks(nullptr, factory_->CreateAudioTrack("audio", factory_->CreateAudioSource({}).get()), std::nullopt));
    auto sender_list = Transceivers(*sender_);
    ASSERT_EQ(sender_list.size(), 2u);
    signaling_->BlockingCall([&] {
        auto video = sender_list[0]->sender()->GetParameters();
        EXPECT_FALSE(video.encodings[0].max_bitrate_bps);
        EXPECT_FALSE(video.encodings[0].active);
        EXPECT_EQ(sender_list[0]->direction(), webrtc::RtpTransceiverDirection::kInactive);
        EXPECT_EQ(sender_list[1]->direction(), webrtc::RtpTransceiverDirection::kSendOnly);
    });
    // A stream released before the posted form runs still answers.
    std::promise<bool> done;
    signaling_->BlockingCall([&] {
        stream->SetTracks(nullptr, nullptr, std::nullopt, [&](bool ok) { done.set_value(ok); });
        stream = nullptr;
    });
    EXPECT_EQ(Get(done), true);
}

// The limits are the sender's own: a viewer's answer (the layer's, as captured) leaves them as they were.
TEST_F(Tracks, TheLimitsOutlastTheViewersAnswer)
{
    Wire wire;
    StreamP2PParams p;
    p.signaling_thread = signaling_;
    p.quality = StreamQuality{.bitrate = 2'000'000, .fps = 30};
    p.send_signaling = [&wire](const PeerIdentifier&, const Message& m) {
        {
            std::lock_guard lock(wire.mutex);
            wire.sent.push_back(m);
        }
        wire.cv.notify_all();
    };
    auto stream = std::make_shared<StreamP2P>(factory_, 9, std::move(p));
    AddTracks(*stream);
    stream->StartOfferAnswer(false);
    ASSERT_TRUE(wire.WaitFor([](Wire& w) { return w.Count("offer") == 1; }));
    const std::string answer = WithOfferVersion(Fixture("layer_answer.sdp"), wire.LastSent("offer", "offer"));
    ASSERT_FALSE(answer.empty());
    std::promise<std::optional<Message>> applied;
    stream->OnStreamSignalingMessage({"answer", {{"answer", answer}}}, [&](std::optional<Message> r) { applied.set_value(r); });
    const auto reply = Get(applied);
    ASSERT_TRUE(reply && !*reply) << "the answer was not applied";
    ExpectEncodings(Transceivers(*stream));
    signaling_->BlockingCall([&] { stream = nullptr; });
}

TEST_F(Tracks, APauseReachesTheViewerWithTheNextOffer)
{
    AddSenderTracks();
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(BothConnected());
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.replies.size() == 1; }));
    sender_->SetPaused(true, false);
    auto list = Transceivers(*sender_);
    signaling_->BlockingCall([&] {
        EXPECT_FALSE(list[0]->sender()->track()->enabled());
        EXPECT_FALSE(list[0]->sender()->GetParameters().encodings[0].active);
        EXPECT_EQ(list[0]->direction(), webrtc::RtpTransceiverDirection::kInactive);
        EXPECT_TRUE(list[1]->sender()->track()->enabled());
        EXPECT_TRUE(list[1]->sender()->GetParameters().encodings[0].active);
        EXPECT_EQ(list[1]->direction(), webrtc::RtpTransceiverDirection::kSendOnly);
    });
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.replies.size() == 2; }));
    std::string offer;
    {
        std::lock_guard lock(sender_wire_.mutex);
        for (const auto& m : sender_wire_.sent)
            if (m.cmd == "offer") offer = m.args["offer"];
    }
    auto d = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, offer);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->description().FirstOf("video")->direction(), webrtc::sdp::Direction::kInactive);
    EXPECT_EQ(d->description().FirstOf("audio")->direction(), webrtc::sdp::Direction::kSendOnly);
    // The viewer's video stops; its audio keeps receiving.
    auto viewer_list = Transceivers(*viewer_);
    signaling_->BlockingCall([&] {
        for (const auto& t : viewer_list) {
            const auto expected = t->media_type() == webrtc::MediaType::VIDEO ? webrtc::RtpTransceiverDirection::kInactive
                                                                               : webrtc::RtpTransceiverDirection::kRecvOnly;
            EXPECT_EQ(t->current_direction(), expected) << static_cast<int>(t->media_type());
        }
    });
}

}  // namespace
