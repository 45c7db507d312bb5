// H.264 between two peer streams whose ends have the client's own coder factories over Debian's OpenH264
// build: the preferred H.264 survives the codec filter (the library is loaded) and the viewer's pictures are
// close to the captured ones. A program of its own, since the library stays loaded in the process.
#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/codec/decoder_factory.h"
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"
#include "velmora_client_lib/velm_video/codec/h264/tests/h264_test_media.h"
#include "velmora_client_lib/velm_video/details/stream/stream_codecs.h"
#include "velmora_client_lib/velm_video/details/stream/tests/track_media.h"

namespace {

using namespace stream_test;

class H264TrackMedia : public TrackMedia {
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
        video_encoder_factory_ = codec::create_video_encoder_factory();
        video_decoder_factory_ = codec::create_internal_decoder_factory();
        TrackMedia::SetUp();
    }
    void TearDown() override
    {
        TrackMedia::TearDown();
        set_codec_availability({});
    }
};

TEST_P(H264TrackMedia, CapturedFramesReachTheViewerCloseToTheOriginal)
{
    ExpectCapturedFramesReachTheViewer();
}

INSTANTIATE_TEST_SUITE_P(OpenH264, H264TrackMedia, ::testing::Values(Codec_Case{kSupportedCodecH264, "H264"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
