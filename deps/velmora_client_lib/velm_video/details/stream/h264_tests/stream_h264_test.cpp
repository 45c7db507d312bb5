// H.264 between two peer streams whose ends have the client's own coder factories over Debian's OpenH264
// build: the preferred H.264 survives the codec filter (the library is loaded) and the viewer's pictures are
// close to the captured ones; aiortc's H.264 offer is answered in H.264. A program of its own, since the library
// stays loaded in the process.
#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/codec/decoder_factory.h"
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"
#include "velmora_client_lib/velm_video/codec/h264/tests/h264_test_media.h"
#include "velmora_client_lib/velm_video/details/stream/stream_codecs.h"
#include "velmora_client_lib/velm_video/details/stream/tests/aiortc_streams.h"
#include "velmora_client_lib/velm_video/details/stream/tests/track_media.h"

namespace {

using namespace stream_test;

// `Base`'s streams over the client's coder factories, with OpenH264 loaded.
template <class Base>
class WithOpenH264 : public Base {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(codec::test::load_debian_openh264());
        // The codec manager has not probed here: H.264's preferred coder is named OpenH264, whose readiness is
        // then the loader's own answer.
        set_codec_availability({[](int id, bool) -> std::shared_ptr<codec::CoderInfo> {
                                    if (id != codec::kCodecIdH264) return nullptr;
                                    return std::make_shared<codec::CoderInfo>("openh264", "OpenH264", false, nullptr, 0,
                                                                              std::vector<int>{}, nlohmann::json::object(),
                                                                              nlohmann::json::object(), nlohmann::json::object(),
                                                                              std::vector<std::string>{});
                                },
                                nullptr});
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

}  // namespace
