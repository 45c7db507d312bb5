#include "velmora_client_lib/velm_video/codec/ffmpeg_coders.h"

#include <gtest/gtest.h>

#include "velmora_client_lib/velm_video/codec/tests/ffmpeg_streams.h"
#include "webrtc/codecs/vp8_header_parser.h"
#include "webrtc/codecs/vp9_uncompressed_header_parser.h"

namespace com::velmora::video::codec {
namespace {

using test::image_of;
using test::RecordingCallback;

std::shared_ptr<CoderInfo> software(const char* name)
{
    return std::make_shared<CoderInfo>(name, name, true, nullptr, 0, std::vector<int>{0}, nlohmann::json::object(),
                                       nlohmann::json::object(), nlohmann::json::object(), std::vector<std::string>{});
}

TEST(FFmpegDecoderVariants, ReportTheQpOfEachImagesHeader)
{
    struct Case {
        const char* encoder;
        std::vector<std::pair<const char*, const char*>> options;
        std::function<std::unique_ptr<FFmpegDecoderBase>()> make;
        int qp;
    } cases[] = {
        {"libx264", {{"preset", "ultrafast"}, {"x264-params", "bframes=0:qp=30:ipratio=1"}},
         [] { return std::make_unique<FFmpegDecoderH264>(software("h264")); }, 30},
        {"libvpx", {{"deadline", "realtime"}},
         [] { return std::make_unique<FFmpegDecoderVP8>(software("libvpx")); }, -1},
        {"libvpx-vp9", {{"deadline", "realtime"}},
         [] { return std::make_unique<FFmpegDecoderVP9>(software("libvpx-vp9")); }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoder);
        const auto units = test::encode(c.encoder, 320, 240, 3, c.options);
        ASSERT_GE(units.size(), 3u);
        auto decoder = c.make();
        RecordingCallback callback;
        decoder->RegisterDecodeCompleteCallback(&callback);
        for (size_t i = 0; i < units.size(); ++i)
            ASSERT_EQ(decoder->Decode(image_of(units[i], static_cast<uint32_t>(i), 320, 240), false, 0), 0);
        ASSERT_FALSE(callback.pictures.empty());
        for (size_t i = 0; i < callback.pictures.size(); ++i) {
            ASSERT_TRUE(callback.pictures[i].qp.has_value()) << "picture " << i;
            if (c.qp >= 0) {
                EXPECT_EQ(*callback.pictures[i].qp, c.qp);
                continue;
            }
            // The VP8 and VP9 readers against the layer's own.
            int qp = -1;
            const auto& bytes = units[callback.pictures[i].rtp].bytes;
            const bool read = std::string(c.encoder) == "libvpx" ? webrtc::vp8::GetQp(bytes.data(), bytes.size(), &qp)
                                                                 : webrtc::vp9::GetQp(bytes.data(), bytes.size(), &qp);
            ASSERT_TRUE(read);
            EXPECT_EQ(*callback.pictures[i].qp, qp);
        }
    }
}

TEST(FFmpegDecoderVariants, Vp9OpensOnlyWithAKeyFramesHeaderAndUnreadableHeadersReport255)
{
    const auto units = test::encode("libvpx-vp9", 320, 240, 3, {{"deadline", "realtime"}});
    ASSERT_GE(units.size(), 2u);
    ASSERT_TRUE(units[0].key);
    ASSERT_FALSE(units[1].key);
    FFmpegDecoderVP9 decoder(software("libvpx-vp9"));
    RecordingCallback callback;
    decoder.RegisterDecodeCompleteCallback(&callback);
    EXPECT_EQ(decoder.Decode(image_of(units[1], 1, 320, 240), false, 0), -7);  // no key frame yet
    ASSERT_EQ(decoder.Decode(image_of(units[0], 2, 320, 240), false, 0), 0);
    ASSERT_EQ(callback.pictures.size(), 1u);
    EXPECT_EQ(callback.pictures[0].rtp, 2u);

    // A VP8 decoder whose first header cannot be read still reports a QP: 255.
    const auto vp8 = test::encode("libvpx", 320, 240, 1, {{"deadline", "realtime"}});
    ASSERT_FALSE(vp8.empty());
    FFmpegDecoderVP8 vp8_decoder(software("libvpx"));
    RecordingCallback vp8_callback;
    vp8_decoder.RegisterDecodeCompleteCallback(&vp8_callback);
    auto unreadable = vp8[0];
    unreadable.bytes.resize(3);  // a frame tag and nothing behind it
    EXPECT_EQ(vp8_decoder.Decode(image_of(unreadable, 1, 320, 240), false, 0), -1);
    ASSERT_EQ(vp8_decoder.Decode(image_of(vp8[0], 2, 320, 240), false, 0), 0);
    ASSERT_EQ(vp8_callback.pictures.size(), 1u);
    int qp = -1;
    ASSERT_TRUE(webrtc::vp8::GetQp(vp8[0].bytes.data(), vp8[0].bytes.size(), &qp));
    EXPECT_EQ(vp8_callback.pictures[0].qp, static_cast<uint8_t>(qp));
}

}  // namespace
}  // namespace com::velmora::video::codec
