// H.264 between two peer streams whose ends have the client's own coder factories over Debian's OpenH264
// build: the preferred H.264 survives the codec filter (the library is loaded) and the viewer's pictures are
// close to the captured ones, also at a viewer whose codec manager names no H.264 decoder yet (its answer
// chose H.264); aiortc's H.264 offer is answered in H.264. A program of its own, since the library stays
// loaded in the process.
#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/codec/decoder_factory.h"
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"
#include "velmora_client_lib/velm_video/codec/h264/tests/h264_test_media.h"
#include "velmora_client_lib/velm_video/details/stream/stream_codecs.h"
#include "velmora_client_lib/velm_video/details/stream/tests/aiortc_streams.h"
#include "velmora_client_lib/velm_video/details/stream/tests/log_lines.h"
#include "velmora_client_lib/velm_video/details/stream/tests/track_media.h"

namespace {

using namespace stream_test;

std::shared_ptr<codec::CoderInfo> NamedCoder(const std::string& name)
{
    return std::make_shared<codec::CoderInfo>(name, name, false, nullptr, 0, std::vector<int>{}, nlohmann::json::object(),
                                              nlohmann::json::object(), nlohmann::json::object(), std::vector<std::string>{});
}

// `Base`'s streams over the client's coder factories, with OpenH264 loaded.
template <class Base>
class WithOpenH264 : public Base {
protected:
    // The codec manager has not probed here: by default H.264's preferred coder is named OpenH264, whose
    // readiness is then the loader's own answer.
    virtual CodecAvailability Availability()
    {
        return {[](int id, bool) { return id == codec::kCodecIdH264 ? NamedCoder("openh264") : nullptr; }, nullptr};
    }

    void SetUp() override
    {
        ASSERT_TRUE(codec::test::load_debian_openh264());
        set_codec_availability(Availability());
        this->video_encoder_factory_ = codec::create_video_encoder_factory();
        this->video_decoder_factory_ = codec::create_internal_decoder_factory();
        Base::SetUp();
    }
    void TearDown() override
    {
        Base::TearDown();
        set_codec_availability({});
    }
};

using H264TrackMedia = WithOpenH264<TrackMedia>;

TEST_P(H264TrackMedia, CapturedFramesReachTheViewerCloseToTheOriginal)
{
    ExpectCapturedFramesReachTheViewer();
}

INSTANTIATE_TEST_SUITE_P(OpenH264, H264TrackMedia, ::testing::Values(Codec_Case{kSupportedCodecH264, "H264"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A viewer whose codec manager names no H.264 decoder yet (it has not probed) facing an offer that puts H.264
// first: the connection's answer chose H.264 alone, which stays (the description would have no video codec
// otherwise), and the pictures arrive.
class H264ViewerWithoutCoder : public WithOpenH264<TrackMedia> {
protected:
    CodecAvailability Availability() override
    {
        return {[](int id, bool is_encoder) { return id == codec::kCodecIdH264 && is_encoder ? NamedCoder("h264_vaapi") : nullptr; },
                nullptr};
    }
};

TEST_P(H264ViewerWithoutCoder, AnswersWithTheH264ItChoseAndShowsThePictures)
{
    ExpectCapturedFramesReachTheViewer();
    EXPECT_TRUE(g_log.Has(2, "StreamP2P: H.264 has no usable coder but is the description's only video codec; it stays"));
}

INSTANTIATE_TEST_SUITE_P(OpenH264, H264ViewerWithoutCoder, ::testing::Values(Codec_Case{kSupportedCodecH264, "H264"}),
                         [](const auto& info) { return std::string(info.param.name); });

class H264Aiortc : public WithOpenH264<AiortcStreams> {
protected:
    void SetUp() override
    {
        // aiortc encodes and decodes H.264 through PyAV's libavcodec, which may be built without libx264.
        if (velmora_test::run_python("import av\nav.codec.Codec('libx264', 'w')\nav.codec.Codec('h264', 'r')\n").exit_code != 0)
            GTEST_SKIP() << "PyAV has no libx264 encoder or no H.264 decoder";
        WithOpenH264<AiortcStreams>::SetUp();
    }
};

// With a coder for it, the viewer keeps the H.264 that aiortc offers alone and shows its picture.
TEST_F(H264Aiortc, TheViewerAnswersAPublishersH264Offer)
{
    webrtc::test::AiortcPeer peer("publisher", "offerer", "h264", StunUrl());
    const auto names = AnswerPublisher(peer);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "H264");
    ExpectPublishedMediaAt(*end_);
}

// A sending stream to aiortc that prefers VP8, whose offers aiortc answers (after the first, with H.264 alone).
class H264Renegotiation : public H264Aiortc {
protected:
    void SetUp() override
    {
        preferred_codec_ = [] { return int32_t{kSupportedCodecVP8}; };
        H264Aiortc::SetUp();
    }

    // The stream's `n`-th offer, aiortc's answer (its first video codec `first`) applied; the answer's video
    // codec names (none when aiortc did not answer).
    std::vector<std::string> Negotiate(webrtc::test::AiortcPeer& peer, int n, const std::string& first)
    {
        end_->StartOfferAnswer(false);
        EXPECT_TRUE(wire_.WaitFor([n](Wire& w) { return w.Count("offer") == n; }));
        std::string offer;
        {
            std::lock_guard lock(wire_.mutex);
            for (const auto& m : wire_.sent)
                if (m.cmd == "offer") offer = m.args["offer"];
        }
        if (candidates_.empty()) candidates_ = GatheredCandidates();
        const std::string answer = AiortcAnswer(peer, offer, candidates_, first);
        if (answer.empty()) return {};
        auto applied = std::make_shared<std::promise<std::optional<Message>>>();
        end_->OnStreamSignalingMessage({"answer", {{"answer", WithOfferVersion(answer, offer)}}},
                                       [applied](std::optional<Message> r) { applied->set_value(r); });
        const auto reply = Get(*applied);
        EXPECT_TRUE(reply && !*reply) << "the answer was not applied";
        return VideoCodecNames(webrtc::SdpType::kAnswer, answer);
    }

    // The frames the stream's video encoder has encoded.
    uint64_t FramesEncoded()
    {
        std::promise<webrtc::scoped_refptr<const webrtc::RTCStatsReport>> got;
        end_->GetStats([&](auto report) { got.set_value(report); });
        const auto report = Get(got);
        uint64_t encoded = 0;
        if (report && *report)
            for (const auto* s : (*report)->GetStatsOfType("outbound-rtp")) encoded = std::max(encoded, s->members().value("framesEncoded", uint64_t{0}));
        return encoded;
    }

    static int Packets(const nlohmann::json& report, const char* mime_type) { return report["video_packets"].value(mime_type, 0); }
    static int Frames(const nlohmann::json& report) { return report["frames"].get<int>(); }

    std::vector<std::string> candidates_;
};

// Each answer decides what the sender encodes: a later one that names another codec switches it, one that keeps
// the codec keeps its encoder going.
TEST_F(H264Renegotiation, ALaterAnswerWithAnotherCodecSwitchesTheSenderAndOneKeepingItChangesNothing)
{
    webrtc::test::AiortcPeer peer("viewer", "answerer", "vp8-then-h264", StunUrl());
    MakeEnd(false);
    AddTracks(*end_);
    // aiortc keeps the payload types of its first answer for what it receives: that one names H.264 too.
    const auto first = Negotiate(peer, 1, "VP8");
    ASSERT_NE(std::find(first.begin(), first.end(), "H264"), first.end());
    ASSERT_TRUE(Connected());
    webrtc::test::ColourFeeder feeder(*source_);
    const auto vp8 = peer.ReportWhen([](const nlohmann::json& r) { return Frames(r) >= 30; });
    webrtc::test::ExpectColourReport(vp8, 30);
    ASSERT_TRUE(vp8);
    EXPECT_GT(Packets(*vp8, "video/VP8"), 0);
    EXPECT_EQ(Packets(*vp8, "video/H264"), 0);

    // The second answer names H.264 alone: from then on the viewer gets H.264 and no more VP8.
    ASSERT_FALSE(Negotiate(peer, 2, "H264").empty());
    const auto switched = peer.ReportWhen([](const nlohmann::json& r) { return Packets(r, "video/H264") > 0; });
    ASSERT_TRUE(switched && Packets(*switched, "video/H264") > 0) << "no H.264 came: " << (switched ? switched->dump() : "no report");
    const int vp8_packets = Packets(*switched, "video/VP8");
    const int frames = Frames(*switched);
    const auto h264 = peer.ReportWhen([&](const nlohmann::json& r) { return Frames(r) >= frames + 30; });
    webrtc::test::ExpectColourReport(h264, frames + 30);
    ASSERT_TRUE(h264);
    EXPECT_EQ(Packets(*h264, "video/VP8"), vp8_packets) << "VP8 after the answer that named H.264 alone";

    // The third keeps H.264: the same encoder goes on, its count of frames not started over.
    const uint64_t encoded = FramesEncoded();
    ASSERT_FALSE(Negotiate(peer, 3, "H264").empty());
    const auto kept = peer.ReportWhen([&](const nlohmann::json& r) { return Frames(r) >= Frames(*h264) + 30; });
    webrtc::test::ExpectColourReport(kept, Frames(*h264) + 30);
    ASSERT_TRUE(kept);
    // The viewer's 30 frames are counted from a report taken before `encoded`, so a few of them were encoded
    // before it; an encoder started over would count only the frames since the answer, far below.
    EXPECT_GE(FramesEncoded(), encoded + 20);
    EXPECT_EQ(Packets(*kept, "video/VP8"), vp8_packets);
}

}  // namespace
