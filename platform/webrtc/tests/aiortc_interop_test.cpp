// Interop with an independent WebRTC peer: aiortc (Debian's python3-aiortc) through
// tests/tools/webrtc_peer/aiortc_peer.py, signalled by JSON lines. Our layer receives its VP8 picture and
// Opus tone and sends it VP8 and an Opus tone, as answerer and as offerer.
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "test_tools.h"
#include "webrtc/api/video_codecs/key_frame_answer_pacer.h"
#include "webrtc/mock/aiortc_peer.h"
#include "webrtc/mock/glib_complaints.h"
#include "webrtc/mock/loss_run.h"
#include "webrtc/mock/lossy_relay.h"

namespace {

using namespace webrtc;
using namespace webrtc::test;
using namespace std::chrono_literals;
using State = PeerConnectionInterface::PeerConnectionState;

class Aiortc : public ::testing::Test {
protected:
    void SetUp() override {
        if (!velmora_test::python_has_modules({"aiortc", "av", "numpy"})) GTEST_SKIP() << "python3-aiortc is not installed";
    }
};

TEST_F(Aiortc, TheirOfferOurAnswerReceivesTheirVp8AndOpus) {
    test::AiortcPeer peer("publisher", "offerer");
    OurSide side;
    ASSERT_NO_FATAL_FAILURE(Negotiate(peer, side, "offerer", [] {}));
    ExpectTheirMedia(side);
}

TEST_F(Aiortc, OurOfferTheirAnswerReceivesTheirVp8AndOpus) {
    test::AiortcPeer peer("publisher", "answerer");
    OurSide side;
    ASSERT_NO_FATAL_FAILURE(Negotiate(peer, side, "answerer", [&] {
        RtpTransceiverInit init;
        init.direction = RtpTransceiverDirection::kRecvOnly;
        ASSERT_TRUE(side.us.pc->AddTransceiver(MediaType::VIDEO, init).ok());
        ASSERT_TRUE(side.us.pc->AddTransceiver(MediaType::AUDIO, init).ok());
    }));
    ExpectTheirMedia(side);
}

// VP8 alone, and VP8 after a codec aiortc lacks: its answer accepts VP8 only, which we then send.
TEST_F(Aiortc, OurOfferSendsVp8TheyView) {
    for (const auto& preferences : {std::vector<RtpCodecCapability>{test::Codec("VP8")},
                                    std::vector<RtpCodecCapability>{test::Codec(test::kPassThroughCodecName), test::Codec("VP8")}}) {
        SCOPED_TRACE(preferences[0].name + " first");
        test::AiortcPeer peer("viewer", "answerer");
        OurSide side;
        RtpTransceiverInit init;
        init.direction = RtpTransceiverDirection::kSendOnly;
        auto t = side.us.pc->AddTransceiver(MediaType::VIDEO, init);
        ASSERT_TRUE(t.ok());
        ASSERT_TRUE(t.value()->SetCodecPreferences(preferences).ok());
        auto source = make_ref_counted<PushVideoSource>();
        auto track = side.pair.factory()->CreateVideoTrack(source, "video");
        t.value()->sender()->SetTrack(track.get());
        ASSERT_NO_FATAL_FAILURE(Negotiate(peer, side, "answerer", [] {}));
        ASSERT_TRUE(side.us.observer.WaitForState(State::kConnected));
        SendUntilViewed(*source, peer);
    }
}

TEST_F(Aiortc, TheirOfferOurAnswerSendsVp8TheyView) {
    test::AiortcPeer peer("viewer", "offerer");
    OurSide side;
    auto source = make_ref_counted<PushVideoSource>();
    auto track = side.pair.factory()->CreateVideoTrack(source, "video");
    ASSERT_NO_FATAL_FAILURE(Negotiate(peer, side, "offerer", [&] { SendOnOffered(side, MediaType::VIDEO, track.get()); }));
    ASSERT_TRUE(side.us.observer.WaitForState(State::kConnected));
    SendUntilViewed(*source, peer);
}

size_t ThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A publisher that takes a new video SSRC every 200 ms: each new stream replaces the one before on our receiving
// transceiver (its decoder, and the jitter buffer and thread webrtcbin keeps for it, go), so our threads stay as
// they were while its picture goes on. The connection closes while replaced paths still wait to be taken out,
// and those go without touching the elements the closed pipeline took with it.
TEST_F(Aiortc, AVideoSsrcThatKeepsChangingLeavesOurThreadsAsTheyWere) {
    GLibComplaints complaints("GLib-GObject");
    {
    test::AiortcPeer peer("publisher", "offerer", "vp8", "", {"--ssrc-every", "0.2"});
    OurSide side;
    ASSERT_NO_FATAL_FAILURE(Negotiate(peer, side, "offerer", [] {}));
    ASSERT_TRUE(side.us.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(side.us.observer.WaitForTracks(2));
    Received got;
    AttachReceivers(side.us, got);
    ASSERT_TRUE(WaitUntil([&] { return got.frames() >= 10; })) << "frames " << got.frames();
    const size_t connected = ThreadCount();
    std::this_thread::sleep_for(8s);  // 40 new SSRCs
    const int frames = got.frames();
    EXPECT_TRUE(WaitUntil([&] { return got.frames() > frames + 10; }, 10s)) << "the picture stopped at " << frames;
    // The replaced streams' threads end on their own a moment after their stream goes (later on a loaded
    // machine): a leak keeps them, so the count is waited for rather than read once.
    size_t threads = 0;
    EXPECT_TRUE(WaitUntil([&] { return (threads = ThreadCount()) < connected + 12; }, 10s))
        << threads << " threads, from " << connected;
    DetachReceivers(side.us, got);
    }
    EXPECT_EQ(complaints.seen(), std::vector<std::string>{});
}

// The layer has no data channels: the data channel section of their offer is rejected in our answer, and
// their media beside it plays.
TEST_F(Aiortc, TheirDataChannelIsRejectedAndTheirMediaPlays) {
    test::AiortcPeer peer("publisher", "offerer", "vp8", "", {"--data-channel"});
    OurSide side;
    std::string answer;
    ASSERT_NO_FATAL_FAILURE(Negotiate(peer, side, "offerer", [] {}));
    side.us.pc->local_description()->ToString(&answer);
    auto d = sdp::SessionDescription::Parse(answer);
    ASSERT_TRUE(d);
    const auto* data = d->FirstOf("application");
    ASSERT_NE(data, nullptr) << answer;
    EXPECT_EQ(data->port(), 0) << answer;
    EXPECT_EQ(d->Attribute("group").value_or("").find(" " + data->mid()), std::string::npos) << answer;
    ExpectTheirMedia(side);
    auto report = peer.ReportWhen([](const nlohmann::json& r) { return r.contains("data_channel"); }, 10);
    ASSERT_TRUE(report);
    EXPECT_NE((*report)["data_channel"], "open");
}

// Our Opus, as offerer and as answerer: the viewer decodes a second of it and hears the tone we send. Their
// offer names the codec "opus", in small letters.
TEST_F(Aiortc, OurOpusToneIsHeardByThem) {
    for (const char* their_role : {"answerer", "offerer"}) {
        SCOPED_TRACE(std::string("they are the ") + their_role);
        test::AiortcPeer peer("viewer", their_role);
        OurSide side;
        auto source = make_ref_counted<PushAudioSource>();
        auto track = side.pair.factory()->CreateAudioTrack("audio", source.get());
        ASSERT_NO_FATAL_FAILURE(Negotiate(peer, side, their_role, [&] {
            if (std::string(their_role) == "offerer") return SendOnOffered(side, MediaType::AUDIO, track.get());
            RtpTransceiverInit init;
            init.direction = RtpTransceiverDirection::kSendOnly;
            auto t = side.us.pc->AddTransceiver(MediaType::AUDIO, init);
            ASSERT_TRUE(t.ok());
            t.value()->sender()->SetTrack(track.get());
        }));
        ASSERT_TRUE(side.us.observer.WaitForState(State::kConnected));
        ToneFeeder feeder(*source);
        auto report = peer.ReportWhen([](const nlohmann::json& r) { return r["audio_samples"].get<int>() >= 48000; }, 90);
        ASSERT_TRUE(report);
        EXPECT_GE((*report)["audio_samples"].get<int>(), 48000);
        EXPECT_NEAR((*report)["tone_hz"].get<double>(), 440, 5);
    }
}

// A transceiver of ours that sends `track` in VP8 alone, for our offer.
void SendVp8(OurSide& side, VideoTrackInterface* track) {
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    auto t = side.us.pc->AddTransceiver(MediaType::VIDEO, init);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.value()->SetCodecPreferences({test::Codec("VP8")}).ok());
    t.value()->sender()->SetTrack(track);
}

// Their viewer, through a relay that delays each packet 20 ms and loses one of our video packets each half
// second, as answerer and as offerer: the answer pairs our VP8 with a retransmission format, their NACKs get the
// lost packets again on it, and their picture goes on with no more key frames than the first.
TEST_F(Aiortc, TheirViewerGetsOurLostPacketsAgain) {
    for (const std::string their_role : {"answerer", "offerer"}) {
        SCOPED_TRACE("they are the " + their_role);
        test::AiortcPeer peer("viewer", their_role);
        OurSide side;
        VideoLossRule loss(1, BurstLoss(1, 500ms));
        LossyRelay relay(20ms, loss.Rule());
        auto source = make_ref_counted<PushVideoSource>();
        auto track = side.pair.factory()->CreateVideoTrack(source, "video");
        std::string answer;
        ASSERT_NO_FATAL_FAILURE(Negotiate(
            peer, side, their_role,
            [&] {
                if (their_role == "offerer") return SendOnOffered(side, MediaType::VIDEO, track.get());
                SendVp8(side, track.get());
            },
            &relay, &answer));
        ASSERT_TRUE(loss.SetPayloadTypes(answer)) << "the answer pairs VP8 with no retransmission format:\n" << answer;
        ASSERT_TRUE(side.us.observer.WaitForState(State::kConnected));
        ColourFeeder feeder(*source);
        const auto before = peer.ReportWhen([](const nlohmann::json& r) { return r["frames"].get<int>() >= 30; }, 90);
        ASSERT_TRUE(before && (*before)["frames"].get<int>() >= 30);
        const auto key_frames = [&] { return CounterOf(*side.pair.Stats(side.us), "outbound-rtp", "keyFramesEncoded"); };
        const int keys_before = key_frames();
        loss.Start();
        const int until = (*before)["frames"].get<int>() + 150;
        const auto after = peer.ReportWhen([&](const nlohmann::json& r) { return r["frames"].get<int>() >= until; }, 60);
        loss.Stop();
        ASSERT_TRUE(after);
        EXPECT_GE((*after)["frames"].get<int>(), until) << "their picture stopped";
        ASSERT_GE(relay.lost(), 5u);
        EXPECT_GT((*after)["video_packets"].value("video/rtx", 0), 0) << (*after).dump();
        EXPECT_EQ((*after)["rtx_unsignalled"].get<int>(), 0) << "retransmissions on an SSRC our description did not name";
        EXPECT_LE(key_frames() - keys_before, static_cast<int>(relay.lost()) / 4) << relay.lost() << " lost";
    }
}

// A hostile viewer's feedback, answered at a bounded rate: its NACKs, each naming the last hundred packets it
// got, ten times a second, or fifty PLIs a second, against our VP8 of a moving 640x360 picture. What we send it
// (counted on the relay) stays within twice what we sent before the flood, and the PLIs get at most one key frame
// each 300 ms. Before, the NACKs made us send six times the stream's rate, and nearly every frame was a key frame.
struct Flood {
    const char* name;
    std::vector<std::string> arguments;  // of the viewer
};

void PrintTo(const Flood& f, std::ostream* os) { *os << f.name; }

class HostileViewer : public Aiortc, public ::testing::WithParamInterface<Flood> {};

TEST_P(HostileViewer, GetsNoMoreThanTwiceTheStreamsRateAndAKeyFrameEach300Ms) {
    test::AiortcPeer peer("viewer", "answerer", "vp8", "", GetParam().arguments);
    OurSide side;
    auto sent = std::make_shared<std::atomic<uint64_t>>(0);
    LossyRelay relay(5ms, [sent](const LossyRelay::Packet& p) {
        if (p.to == 1) *sent += p.size;
        return false;
    });
    auto source = make_ref_counted<PushVideoSource>();
    auto track = side.pair.factory()->CreateVideoTrack(source, "video");
    ASSERT_NO_FATAL_FAILURE(Negotiate(
        peer, side, "answerer",
        [&] { SendVp8(side, track.get()); },
        &relay));
    ASSERT_TRUE(side.us.observer.WaitForState(State::kConnected));
    ColourFeeder feeder(*source, true);
    ASSERT_TRUE(peer.ReportWhen([](const nlohmann::json& r) { return r["frames"].get<int>() >= 60; }, 90));
    const auto key_frames = [&] { return CounterOf(*side.pair.Stats(side.us), "outbound-rtp", "keyFramesEncoded"); };
    // kB/s sent over `seconds`, and the key frames made meanwhile.
    const auto measure = [&](int seconds) {
        const uint64_t bytes = *sent;
        const int keys = key_frames();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return std::pair{static_cast<double>(*sent - bytes) / 1000 / s, key_frames() - keys};
    };
    const auto [before, keys_before] = measure(4);
    peer.Send({{"type", "flood"}});
    std::this_thread::sleep_for(1s);
    constexpr int kFloodSeconds = 5;
    const auto [during, keys_during] = measure(kFloodSeconds);
    const auto report = peer.ReportWhen([](const nlohmann::json&) { return true; }, 10);
    ASSERT_TRUE(report);
    std::cout << GetParam().name << ": " << before << " kB/s before, " << during << " kB/s in the flood; key frames " << keys_before
              << " in 4 s before, " << keys_during << " in " << kFloodSeconds << " s of it; " << (*report)["flood_nacks"] << " NACKs and "
              << (*report)["flood_plis"] << " PLIs sent\n";
    ASSERT_GT((*report)["flood_nacks"].get<int>() + (*report)["flood_plis"].get<int>(), 40) << "the viewer sent no flood";
    EXPECT_LE(during, 2 * before) << "kB/s";
    EXPECT_LE(keys_during, kFloodSeconds * 1'000'000 / kMinKeyFrameAnswerIntervalUs + 1);
    EXPECT_GT((*report)["frames"].get<int>(), 60) << "their picture stopped";
}

INSTANTIATE_TEST_SUITE_P(Floods, HostileViewer,
                         ::testing::Values(Flood{"Nacks", {"--nack-flood", "10"}}, Flood{"Plis", {"--pli-flood", "50"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Their video, through a relay that delays each packet 20 ms and loses one of their video packets each half
// second: our answer accepts their retransmission format, our NACKs get the lost packets again on it, and we
// ask for few key frames.
TEST_F(Aiortc, TheirRetransmissionsMendWhatWeLost) {
    test::AiortcPeer peer("publisher", "offerer", "vp8", "", {"--picture", "clock"});
    OurSide side;
    VideoLossRule loss(0, BurstLoss(1, 500ms));
    LossyRelay relay(20ms, loss.Rule());
    std::string answer;
    ASSERT_NO_FATAL_FAILURE(Negotiate(peer, side, "offerer", [] {}, &relay, &answer));
    ASSERT_TRUE(loss.SetPayloadTypes(answer)) << "our answer accepts no retransmission format:\n" << answer;
    ASSERT_TRUE(side.us.observer.WaitForState(State::kConnected));
    ASSERT_TRUE(side.us.observer.WaitForTracks(2));
    Received got;
    AttachReceivers(side.us, got);
    ASSERT_TRUE(WaitUntil([&] { return got.frames() >= 30; })) << "frames " << got.frames();
    const auto requests = [&] { return CounterOf(*side.pair.Stats(side.us), "inbound-rtp", "keyFramesRequested"); };
    const int requests_before = requests();
    loss.Start();
    const int until = got.frames() + 150;
    EXPECT_TRUE(WaitUntil([&] { return got.frames() >= until; })) << "our picture stopped at " << got.frames();
    loss.Stop();
    DetachReceivers(side.us, got);
    ASSERT_GE(relay.lost(), 5u);
    EXPECT_GT(loss.retransmitted(), 0u) << "they sent nothing again";
    EXPECT_LE(requests() - requests_before, static_cast<int>(relay.lost()) / 4) << relay.lost() << " lost";
}

}  // namespace
