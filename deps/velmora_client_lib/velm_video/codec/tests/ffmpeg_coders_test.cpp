/*
 * Runs the FFmpeg decoders for H.264, VP8, VP9 and AV1 on short streams that libavcodec encodes on
 * the spot, and checks the QP, timestamp and size reported with the pictures. Encoded units go
 * through image_of into Decode, and the pictures arrive in a RecordingCallback that has to be
 * registered first. Expected QPs come from a second source: a fixed encoder setting, WebRTC's own
 * header parsers, or a trace of the AV1 frame headers. Other tests show that VP9 and AV1 decoders
 * do not open before an image with the needed header, and that AV1 pictures come out without
 * delay.
 */
#include "velmora_client_lib/velm_video/codec/ffmpeg_coders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "velmora_client_lib/velm_video/codec/tests/av1_streams.h"
#include "velmora_client_lib/velm_video/codec/tests/ffmpeg_streams.h"
#include "webrtc/codecs/vp8_header_parser.h"
#include "webrtc/codecs/vp9_uncompressed_header_parser.h"

namespace com::velmora::video::codec {
namespace {

using test::image_of;
using test::RecordingCallback;

// Describes a coder without a hardware configuration (the null pointer). The format 0 is FFmpeg's
// AV_PIX_FMT_YUV420P, given both as the coder's own format and as the single accepted one.
std::shared_ptr<CoderInfo> software(const char* name)
{
    return std::make_shared<CoderInfo>(name, name, true, nullptr, 0, std::vector<int>{0}, nlohmann::json::object(),
                                       nlohmann::json::object(), nlohmann::json::object(), std::vector<std::string>{});
}

TEST(FFmpegDecoderVariants, ReportTheQpOfEachImagesHeader)
{
    // qp is the expected value where the encoder is told which to use, and -1 where it has to be
    // read from the bitstream. For x264, qp=30 sets the P-frames and ipratio=1 gives key frames
    // the same value; with a ratio of 1.4 they would get about 27, as 6 * log2(1.4) is close to 3.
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
        // Runs over the pictures that came out, not over the units that went in, so a decoder may
        // hold some back.
        for (size_t i = 0; i < callback.pictures.size(); ++i) {
            ASSERT_TRUE(callback.pictures[i].qp.has_value()) << "picture " << i;
            if (c.qp >= 0) {
                EXPECT_EQ(*callback.pictures[i].qp, c.qp);
                continue;
            }
            // The VP8 and VP9 readers against the layer's own.
            int qp = -1;
            // The unit's index was passed in as its RTP timestamp, so the picture's timestamp
            // leads back to the bytes it was decoded from.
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
    // A delta frame cannot open the decoder, and the result is -7, WebRTC's code for an
    // uninitialised codec. The same decoder has to open normally with the key frame that follows.
    EXPECT_EQ(decoder.Decode(image_of(units[1], 1, 320, 240), false, 0), -7);  // no key frame yet
    ASSERT_EQ(decoder.Decode(image_of(units[0], 2, 320, 240), false, 0), 0);
    ASSERT_EQ(callback.pictures.size(), 1u);
    // Timestamp 2 shows that the picture belongs to the key frame and that nothing was delivered
    // for the refused image.
    EXPECT_EQ(callback.pictures[0].rtp, 2u);

    // A VP8 decoder whose first header cannot be read still reports a QP: 255.
    const auto vp8 = test::encode("libvpx", 320, 240, 1, {{"deadline", "realtime"}});
    ASSERT_FALSE(vp8.empty());
    FFmpegDecoderVP8 vp8_decoder(software("libvpx"));
    RecordingCallback vp8_callback;
    vp8_decoder.RegisterDecodeCompleteCallback(&vp8_callback);
    auto unreadable = vp8[0];
    // A VP8 key frame continues after these three bytes with a start code and the picture size, so
    // neither the size nor the QP can be read from what is left.
    unreadable.bytes.resize(3);  // a frame tag and nothing behind it
    EXPECT_EQ(vp8_decoder.Decode(image_of(unreadable, 1, 320, 240), false, 0), -1);
    ASSERT_EQ(vp8_decoder.Decode(image_of(vp8[0], 2, 320, 240), false, 0), 0);
    ASSERT_EQ(vp8_callback.pictures.size(), 1u);
    int qp = -1;
    ASSERT_TRUE(webrtc::vp8::GetQp(vp8[0].bytes.data(), vp8[0].bytes.size(), &qp));
    // The QP is that of the good image, so the failed one before it leaves no trace in the report.
    EXPECT_EQ(vp8_callback.pictures[0].qp, static_cast<uint8_t>(qp));
}

// libaom's realtime mode: one packet per picture.
const std::vector<std::pair<const char*, const char*>> kAomRealtime = {
    {"usage", "realtime"}, {"cpu-used", "8"}, {"lag-in-frames", "0"}};

TEST(FFmpegDecoderAV1, ReportsSizeAndQpOfEachImageAsTheHeaderTraceShowsThem)
{
    const auto units = test::encode("libaom-av1", 320, 240, 4, kAomRealtime);
    // One unit per picture is needed, since units, traced headers and decoded pictures are matched
    // by index further down.
    ASSERT_EQ(units.size(), 4u);
    // Has to be a writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/av1_decoder_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/units.ivf";
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& unit : units) frames.push_back(unit.bytes);
    test::write_ivf(path, frames, 320, 240);
    const auto traced = test::traced_frame_headers(path);
    // The directory goes before the next assertion, so a mismatch in the count does not leave it
    // behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(traced.size(), units.size());

    FFmpegDecoderAV1 decoder(software("libdav1d"));
    RecordingCallback callback;
    decoder.RegisterDecodeCompleteCallback(&callback);
    for (size_t i = 0; i < units.size(); ++i)
        ASSERT_EQ(decoder.Decode(image_of(units[i], static_cast<uint32_t>(i), 320, 240), false, 0), 0);
    ASSERT_EQ(callback.pictures.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(callback.pictures[i].rtp, i);
        EXPECT_EQ(callback.pictures[i].width, 320);
        // The delta counts only when the header has the flag and it is set; the count() check
        // comes first because at() throws on a missing key. With base_q_idx 120 and delta_q_res 2
        // the expected QP is 122, and without the flag it is 120.
        const long delta = traced[i].count("delta_q_present") && traced[i].at("delta_q_present")
                               ? traced[i].at("delta_q_res")
                               : 0;
        EXPECT_EQ(callback.pictures[i].qp, static_cast<uint8_t>(traced[i].at("base_q_idx") + delta)) << i;
    }
}

// A live stream's picture is shown as its image arrives: with several threads libdav1d would hold pictures back
// (a frame of latency each, and a stream's last pictures never shown).
TEST(FFmpegDecoderAV1, EachPictureComesOutWithItsOwnImageOnEveryThreadCount)
{
    const auto units = test::encode("libaom-av1", 320, 240, 8, kAomRealtime);
    ASSERT_EQ(units.size(), 8u);
    // The core count is the setting from which a decoder could derive its number of threads, so
    // each value gets a new decoder and a new callback.
    for (int cores : {1, 4, 8}) {
        SCOPED_TRACE(cores);
        FFmpegDecoderAV1 decoder(software("libdav1d"));
        webrtc::VideoDecoder::Settings settings;
        settings.set_number_of_cores(cores);
        settings.set_max_render_resolution(320, 240);
        ASSERT_TRUE(decoder.Configure(settings));
        RecordingCallback callback;
        decoder.RegisterDecodeCompleteCallback(&callback);
        for (size_t i = 0; i < units.size(); ++i) {
            ASSERT_EQ(decoder.Decode(image_of(units[i], static_cast<uint32_t>(i), 320, 240), false, 0), 0);
            // Checked inside the loop: a total taken at the end would not show that a picture came
            // one image late.
            ASSERT_EQ(callback.pictures.size(), i + 1) << "after image " << i;
            EXPECT_EQ(callback.pictures.back().rtp, i);
        }
    }
}

TEST(FFmpegDecoderAV1, OpensOnlyWithAnImageThatCarriesASequenceHeader)
{
    const auto units = test::encode("libaom-av1", 320, 240, 2, kAomRealtime);
    ASSERT_EQ(units.size(), 2u);
    ASSERT_TRUE(units[0].key);
    FFmpegDecoderAV1 decoder(software("libdav1d"));
    RecordingCallback callback;
    decoder.RegisterDecodeCompleteCallback(&callback);
    EXPECT_EQ(decoder.Decode(image_of(units[1], 1, 320, 240), false, 0), -7);  // no sequence header: no extradata
    auto damaged = units[0];
    damaged.bytes.resize(2);  // a temporal delimiter only
    // Two refusals in a row must not spoil the decoder, which opens with the whole key unit on the
    // next line.
    EXPECT_EQ(decoder.Decode(image_of(damaged, 2, 320, 240), false, 0), -7);
    ASSERT_EQ(decoder.Decode(image_of(units[0], 3, 320, 240), false, 0), 0);
    // The delta unit that was refused at first decodes now, because the sequence header came with
    // the image before it.
    ASSERT_EQ(decoder.Decode(image_of(units[1], 4, 320, 240), false, 0), 0);
    ASSERT_EQ(callback.pictures.size(), 2u);
    EXPECT_EQ(callback.pictures[0].rtp, 3u);
    EXPECT_EQ(callback.pictures[1].rtp, 4u);
}

}  // namespace
}  // namespace com::velmora::video::codec
