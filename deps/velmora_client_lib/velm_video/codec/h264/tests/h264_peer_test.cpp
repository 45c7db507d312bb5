// H.264 between two peer connections of the layer, each with the client's own coder factories over Debian's
// OpenH264 build: the packetization mode one peer prefers is what both descriptions carry, and both peers send
// and receive every picture with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/decoder_factory.h"
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"
#include "velmora_client_lib/velm_video/codec/h264/tests/h264_test_media.h"
#include "velmora_client_lib/velm_video/codec/tests/log_lines.h"
#include "webrtc/mock/aiortc_peer.h"
#include "webrtc/mock/peer_pair.h"
#include "webrtc/sdp/sdp_model.h"

namespace com::velmora::video::codec {
namespace {

using State = webrtc::PeerConnectionInterface::PeerConnectionState;
using webrtc::RtpTransceiverDirection;

// The codecs of the one video section of `sdp_text`, retransmission formats left out.
std::vector<webrtc::sdp::Codec> video_codecs(const std::string& sdp_text)
{
    // Parse's result is tested as a boolean and reported with EXPECT, because the ASSERT macros
    // need a void function. Text that doesn't parse gives an empty list, so callers check for
    // emptiness before they index.
    auto d = webrtc::sdp::SessionDescription::Parse(sdp_text);
    EXPECT_TRUE(d) << sdp_text;
    if (!d) return {};
    // The function returns from inside the loop at the first video section, so any later one would
    // go unseen.
    for (const auto& s : d->sections())
        if (s.type() == "video") {
            auto codecs = s.codecs();
            // With the retransmission formats gone, index 0 is the preferred real codec and size()
            // counts real codecs only. An answer with VP8 and its retransmission format counts as
            // one.
            std::erase_if(codecs, [](const webrtc::sdp::Codec& c) { return c.IsRtx(); });
            return codecs;
        }
    ADD_FAILURE() << "no video section: " << sdp_text;
    return {};
}

// The parameter is the packetization mode as text. The TEST_F cases on this fixture have no
// parameter, so they must not call GetParam().
class H264ThroughPeers : public ::testing::TestWithParam<const char*> {
protected:
    // A failed ASSERT here makes gtest skip the test body, so no peer is built without the
    // library.
    void SetUp() override { ASSERT_TRUE(test::load_debian_openh264()); }
};

TEST_P(H264ThroughPeers, BothPeersSendAndReceiveInTheModeOfTheOffer)
{
    const std::string mode = GetParam();
    // The sink is created before the pair, so that lines logged while the peers are being set up
    // are counted too.
    velmora_test::Recording_Sink log;
    webrtc::test::PeerPair pair(create_video_encoder_factory(), create_internal_decoder_factory());
    webrtc::scoped_refptr<webrtc::PushVideoSource> source_a, source_b;
    // The offer has to be send-and-receive: an answer can't add a direction that the offer left
    // out, and B is to send on this same section.
    ASSERT_TRUE(webrtc::test::AddVideoSender(pair, pair.a, {webrtc::test::Codec("H264", {{"packetization-mode", mode}})}, &source_a,
                                             RtpTransceiverDirection::kSendRecv));
    std::string offer, answer;
    ASSERT_TRUE(pair.CreateAndSet(pair.a, true, &offer));
    // Applying the offer is what gives B a transceiver. B added none itself, hence exactly one
    // below.
    ASSERT_TRUE(pair.SetRemote(pair.b, webrtc::SdpType::kOffer, offer));
    // The answerer sends back on the offered section.
    const auto b_transceivers = pair.b.pc->GetTransceivers();
    ASSERT_EQ(b_transceivers.size(), 1u);
    auto back = b_transceivers[0];
    // A transceiver made by a remote offer starts as receive-only. The direction and the track are
    // set before the answer is created, so that the answer announces B as a sender.
    ASSERT_TRUE(back->SetDirectionWithError(RtpTransceiverDirection::kSendRecv).ok());
    source_b = webrtc::make_ref_counted<webrtc::PushVideoSource>();
    ASSERT_TRUE(back->sender()->SetTrack(pair.factory()->CreateVideoTrack(source_b, "video_b").get()));
    ASSERT_TRUE(pair.CreateAndSet(pair.b, false, &answer));
    ASSERT_TRUE(pair.SetRemote(pair.a, webrtc::SdpType::kAnswer, answer));

    // The same three checks run on both descriptions. Entry 0 is the one that counts, since the
    // order of formats in a description is the order of preference.
    for (const auto* text : {&offer, &answer}) {
        const auto codecs = video_codecs(*text);
        ASSERT_FALSE(codecs.empty());
        EXPECT_EQ(codecs[0].name, "H264") << *text;
        EXPECT_EQ(codecs[0].Param("packetization-mode"), mode) << *text;
        EXPECT_EQ(codecs[0].Param("profile-level-id"), "640c1f") << *text;
    }
    // Both directions are tested, so both ends must be connected and have their remote track
    // before any picture is pushed.
    ASSERT_TRUE(pair.a.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(pair.b.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(pair.a.observer.WaitForTracks(1));
    ASSERT_TRUE(pair.b.observer.WaitForTracks(1));

    // Each callback is named for the peer where pictures arrive, not for the one that sent them:
    // at_a collects B's pictures and at_b collects A's.
    webrtc::test::RecordingDecodedCallback at_a, at_b;
    auto track_at_a = static_cast<webrtc::VideoTrackInterface*>(pair.a.observer.tracks()[0]->receiver()->track().get());
    auto track_at_b = static_cast<webrtc::VideoTrackInterface*>(back->receiver()->track().get());
    // The sinks are attached before the first push, because a picture that arrives without a sink
    // would be missing from the comparison.
    track_at_a->AddOrUpdateSink(&at_a, webrtc::VideoSinkWants());
    track_at_b->AddOrUpdateSink(&at_b, webrtc::VideoSinkWants());
    std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> sent_by_b;
    // B pushes from a second thread so that both directions carry video at the same time. The
    // thread writes sent_by_b, which may be read only after the join.
    std::thread b_sends([&] { sent_by_b = webrtc::test::PushPattern(*source_b, 60); });
    const auto sent_by_a = webrtc::test::PushPattern(*source_a, 60);
    b_sends.join();
    {
        SCOPED_TRACE("a to b");
        webrtc::test::ExpectPatternArrived(sent_by_a, at_b);
    }
    {
        SCOPED_TRACE("b to a");
        webrtc::test::ExpectPatternArrived(sent_by_b, at_a);
    }
    // The callbacks are locals declared after the pair and are destroyed before it, so the tracks
    // must let go of them while they still exist.
    track_at_a->RemoveSink(&at_a);
    track_at_b->RemoveSink(&at_b);
    // Rates reach an encoder only once it is set up.
    EXPECT_EQ(test::count_lines(log, "SetRates() while uninitialized.", logging::LogLevel_WARNING), 0);
}

// An offer whose only video is an H.264 profile we lack (Main): our answer neither takes it, which would connect
// and drop every frame, nor gives its payload types another profile. It rejects the section, says so in the
// log, and the answer stands.
TEST_F(H264ThroughPeers, AnOfferedProfileWeLackIsRejected)
{
    velmora_test::Recording_Sink log;
    webrtc::test::PeerPair pair(create_video_encoder_factory(), create_internal_decoder_factory());
    webrtc::scoped_refptr<webrtc::PushVideoSource> source;
    ASSERT_TRUE(webrtc::test::AddVideoSender(pair, pair.a, {webrtc::test::Codec("H264")}, &source));
    std::string offer, answer;
    ASSERT_TRUE(pair.CreateAndSet(pair.a, true, &offer));
    // A has already applied its own offer as created. Only the text handed to B is changed from
    // here on.
    auto d = webrtc::sdp::SessionDescription::Parse(offer);
    ASSERT_TRUE(d);
    std::vector<webrtc::sdp::Codec> main;
    // The loop takes each codec by value, so SetParam changes a copy. Payload types and the other
    // parameters stay as offered, and entries with another name are dropped, which leaves B
    // nothing else to choose.
    for (auto c : d->FirstOf("video")->codecs())
        if (c.name == "H264") {
            c.SetParam("profile-level-id", "4d001f");
            main.push_back(c);
        }
    // Without this check an offer that had no H.264 at all would be sent on with an empty codec
    // list, and the test would prove nothing about profiles.
    ASSERT_FALSE(main.empty());
    d->FirstOf("video")->SetCodecs(main);
    ASSERT_TRUE(pair.SetRemote(pair.b, webrtc::SdpType::kOffer, d->ToString()));
    ASSERT_TRUE(pair.CreateAndSet(pair.b, false, &answer));
    const auto answered = webrtc::sdp::SessionDescription::Parse(answer);
    ASSERT_TRUE(answered);
    const auto* video = answered->FirstOf("video");
    ASSERT_NE(video, nullptr);
    // Port 0 is how an SDP answer rejects a media section.
    EXPECT_EQ(video->port(), 0) << answer;
    // A rejected section may still list formats. If H.264 is among them it must repeat the offered
    // profile; a list without H.264 passes as well.
    for (const auto& c : video->codecs()) {
        if (c.name == "H264") {
            EXPECT_EQ(c.Param("profile-level-id"), "4d001f") << answer;
        }
    }
    // The count must be exactly 1: the warning may be neither missing nor repeated.
    EXPECT_EQ(test::count_lines(log, "The offered video (section video0) is only in H264 4d001f", logging::LogLevel_WARNING), 1) << answer;
    // The offerer has to accept an answer whose only video section is rejected.
    ASSERT_TRUE(pair.SetRemote(pair.a, webrtc::SdpType::kAnswer, answer));
}

// Our offer's first H.264 is Constrained High; a peer that answers with its Constrained Baseline has the sender
// switch while frames keep coming, which the pipeline takes without an error.
TEST_F(H264ThroughPeers, ASwitchToTheAnsweredProfileWhileFramesComeIsNoStreamError)
{
    velmora_test::Recording_Sink log;
    webrtc::test::PeerPair pair(create_video_encoder_factory(), create_internal_decoder_factory());
    webrtc::scoped_refptr<webrtc::PushVideoSource> source;
    ASSERT_TRUE(webrtc::test::AddVideoSender(pair, pair.a, {webrtc::test::Codec("H264")}, &source));
    // Declared outside the block, so the received frames outlive the feeder and the receivers can
    // be detached after it is gone.
    webrtc::test::Received got;
    {
        // The feeder exists before the offer is created, so the source is already in use
        // throughout the negotiation.
        webrtc::test::ColourFeeder pictures(*source);
        std::string offer, answer;
        ASSERT_TRUE(pair.CreateAndSet(pair.a, true, &offer));
        auto d = webrtc::sdp::SessionDescription::Parse(offer);
        ASSERT_TRUE(d);
        std::vector<webrtc::sdp::Codec> baseline;
        // Keeping only the 42e01f entries leaves B no other profile to answer with, which forces A
        // away from the first one it offered.
        for (const auto& c : d->FirstOf("video")->codecs())
            if (c.name == "H264" && c.Param("profile-level-id") == "42e01f") baseline.push_back(c);
        ASSERT_FALSE(baseline.empty()) << offer;
        d->FirstOf("video")->SetCodecs(baseline);
        ASSERT_TRUE(pair.SetRemote(pair.b, webrtc::SdpType::kOffer, d->ToString()));
        ASSERT_TRUE(pair.CreateAndSet(pair.b, false, &answer));
        // The pause holds A between its own offer and the answer while the feeder runs, so that
        // the switch meets a source in use.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(pair.SetRemote(pair.a, webrtc::SdpType::kAnswer, answer));
        ASSERT_TRUE(pair.b.observer.WaitForState(State::kConnected));
        ASSERT_TRUE(pair.b.observer.WaitForTracks(1));
        webrtc::test::AttachReceivers(pair.b, got);
        // The wait ends as soon as 30 frames have arrived; the 30 seconds are only the upper
        // limit.
        EXPECT_TRUE(webrtc::test::WaitUntil([&] { return got.frames() >= 30; }, std::chrono::seconds(30))) << "frames " << got.frames();
    }
    webrtc::test::DetachReceivers(pair.b, got);
    // rfind with position 0 is a prefix test: it gives 0 for a message that starts with the text
    // and npos for any other, even one that contains the text further on.
    for (const auto& e : log.snapshot())
        EXPECT_EQ(e.message.rfind("WebRTC engine: ", 0), std::string::npos) << e.message;
}

// The generator yields the names Mode1 and Mode0, which keep to the letters and digits gtest
// accepts. Only the TEST_P case is run per value; the TEST_F cases run once.
INSTANTIATE_TEST_SUITE_P(PacketizationModes, H264ThroughPeers, ::testing::Values("1", "0"),
                         [](const auto& info) { return std::string("Mode") + info.param; });

}  // namespace
}  // namespace com::velmora::video::codec

namespace com::velmora::video::codec {
namespace {

// With the library loaded, a sender that prefers H.264 and answers an offer without H.264 sends VP8, and every
// picture arrives.
TEST(H264ThroughPeersFallback, ASenderPreferringH264AnswersAnOfferWithoutItWithVp8)
{
    // A plain TEST has no fixture, so each of these tests loads the library itself.
    ASSERT_TRUE(test::load_debian_openh264());
    webrtc::test::PeerPair pair(create_video_encoder_factory(), create_internal_decoder_factory());
    webrtc::RtpTransceiverInit init;
    // A only receives, so the video under test flows from the answerer B to the offerer.
    init.direction = RtpTransceiverDirection::kRecvOnly;
    ASSERT_TRUE(pair.a.pc->AddTransceiver(webrtc::MediaType::VIDEO, init).ok());
    std::string offer, answer;
    ASSERT_TRUE(pair.CreateAndSet(pair.a, true, &offer));
    const auto offered = video_codecs(offer);
    // This shows that A does offer H.264, so its absence at B comes from the removal below.
    ASSERT_TRUE(std::any_of(offered.begin(), offered.end(), [](const auto& c) { return c.name == "H264"; })) << offer;
    ASSERT_TRUE(pair.SetRemote(pair.b, webrtc::SdpType::kOffer, webrtc::test::WithoutCodec(offer, "H264")));

    const auto b_transceivers = pair.b.pc->GetTransceivers();
    ASSERT_EQ(b_transceivers.size(), 1u);
    auto sender = b_transceivers[0];
    ASSERT_TRUE(sender->SetDirectionWithError(RtpTransceiverDirection::kSendOnly).ok());
    // H.264 stays first in B's preferences although the offer B has seen lacks it, so VP8 is the
    // first entry both sides share. The preferences must be set before the answer is created.
    ASSERT_TRUE(sender->SetCodecPreferences({webrtc::test::Codec("H264", {{"packetization-mode", "1"}}), webrtc::test::Codec("VP8")}).ok());
    auto source = webrtc::make_ref_counted<webrtc::PushVideoSource>();
    ASSERT_TRUE(sender->sender()->SetTrack(pair.factory()->CreateVideoTrack(source, "video_b").get()));
    ASSERT_TRUE(pair.CreateAndSet(pair.b, false, &answer));
    ASSERT_TRUE(pair.SetRemote(pair.a, webrtc::SdpType::kAnswer, answer));
    const auto answered = video_codecs(answer);
    ASSERT_FALSE(answered.empty()) << answer;
    EXPECT_EQ(answered[0].name, "VP8") << answer;
    EXPECT_TRUE(std::none_of(answered.begin(), answered.end(), [](const auto& c) { return c.name == "H264"; })) << answer;

    ASSERT_TRUE(pair.a.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(pair.a.observer.WaitForTracks(1));
    auto track = static_cast<webrtc::VideoTrackInterface*>(pair.a.observer.tracks()[0]->receiver()->track().get());
    webrtc::test::RecordingDecodedCallback received;
    track->AddOrUpdateSink(&received, webrtc::VideoSinkWants());
    // PushPattern is an argument, so all 30 pictures have been pushed before the comparison
    // starts.
    webrtc::test::ExpectPatternArrived(webrtc::test::PushPattern(*source, 30), received);
    track->RemoveSink(&received);
}

TEST(H264ThroughPeersFallback, AnOfferPreferringH264AlsoNamesVp8WhichAPeerWithoutH264GetsSent)
{
    ASSERT_TRUE(test::load_debian_openh264());
    webrtc::test::PeerPair pair(create_video_encoder_factory(), create_internal_decoder_factory());
    webrtc::scoped_refptr<webrtc::PushVideoSource> source;
    ASSERT_TRUE(webrtc::test::AddVideoSender(pair, pair.a, {webrtc::test::Codec("H264", {{"packetization-mode", "1"}}), webrtc::test::Codec("VP8")},
                                             &source));
    std::string offer, answer;
    ASSERT_TRUE(pair.CreateAndSet(pair.a, true, &offer));
    const auto offered = video_codecs(offer);
    // At least two entries are needed, or front and back would be the same codec. VP8 is looked
    // for at the back, not at index 1, because H.264 may take up several entries.
    ASSERT_GE(offered.size(), 2u) << offer;
    EXPECT_EQ(offered[0].name, "H264") << offer;
    EXPECT_EQ(offered[0].Param("packetization-mode"), "1") << offer;
    EXPECT_EQ(offered.back().name, "VP8") << offer;

    ASSERT_TRUE(pair.SetRemote(pair.b, webrtc::SdpType::kOffer, webrtc::test::WithoutCodec(offer, "H264")));
    ASSERT_TRUE(pair.CreateAndSet(pair.b, false, &answer));
    const auto answered = video_codecs(answer);
    // Exactly one codec may remain. The ASSERT also guards the index on the next line.
    ASSERT_EQ(answered.size(), 1u) << answer;
    EXPECT_EQ(answered[0].name, "VP8") << answer;
    ASSERT_TRUE(pair.SetRemote(pair.a, webrtc::SdpType::kAnswer, answer));

    ASSERT_TRUE(pair.b.observer.WaitForState(State::kConnected));
    // A listed H.264 first, so pictures reach B only if A's sender follows the answer and encodes
    // VP8.
    webrtc::test::ExpectPatternReaches(pair.b, *source, 30);
}

}  // namespace
}  // namespace com::velmora::video::codec
