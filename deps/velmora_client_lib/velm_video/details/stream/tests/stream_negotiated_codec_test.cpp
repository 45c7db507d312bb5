// The video codec two streams end up sending with: the sending end's preference when its coders and the
// viewer have it, else the highest-valued codec both ends have.
#include "two_streams.h"

namespace {

using namespace stream_test;

struct CodecCase {
    const char* name;
    int32_t preferred;  // what the sending end's callable returns
    const char* sent;   // the codec the connection then carries
    friend void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }
};

class NegotiatedCodec : public TwoStreams, public ::testing::WithParamInterface<CodecCase> {
protected:
    void SetUp() override
    {
        preferred_codec_ = [v = GetParam().preferred] { return v; };
        TwoStreams::SetUp();
    }
};

TEST_P(NegotiatedCodec, IsTheSendingEndsPreferenceWhenBothEndsHaveIt)
{
    AddSenderTracks();
    sender_->StartOfferAnswer(false);
    ASSERT_TRUE(BothConnected());
    ASSERT_TRUE(viewer_wire_.WaitFor([](Wire& w) { return w.video_tracks > 0; }));
    ASSERT_TRUE(sender_wire_.WaitFor([](Wire& w) { return w.replies.size() == 1; }));
    std::string offer, answer;
    {
        std::lock_guard lock(sender_wire_.mutex);
        for (const auto& m : sender_wire_.sent)
            if (m.cmd == "offer") offer = m.args["offer"];
        answer = sender_wire_.replies[0].args["answer"];
    }
    const auto offered = VideoCodecNames(webrtc::SdpType::kOffer, offer);
    const auto answered = VideoCodecNames(webrtc::SdpType::kAnswer, answer);
    ASSERT_FALSE(offered.empty()) << offer;
    ASSERT_FALSE(answered.empty()) << answer;
    EXPECT_EQ(offered[0], GetParam().sent) << offer;
    EXPECT_EQ(answered[0], GetParam().sent) << answer;
    EXPECT_EQ(supported_codec_name(sender_->GetLocalPreferredCodec()), std::string(GetParam().sent));
    EXPECT_EQ(supported_codec_name(sender_->GetRemotePreferredCodec()), std::string(GetParam().sent));
}

// The layer's own coders have VP8, VP9 and AV1; H.264 has no coder in these tests.
INSTANTIATE_TEST_SUITE_P(Cases, NegotiatedCodec,
                         ::testing::Values(CodecCase{"Vp9", kSupportedCodecVP9, "VP9"}, CodecCase{"Av1", kSupportedCodecAV1, "AV1"},
                                           CodecCase{"Vp8", kSupportedCodecVP8, "VP8"},
                                           CodecCase{"H264WithoutCoderGivesTheHighestOther", kSupportedCodecH264, "VP9"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
