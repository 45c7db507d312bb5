/*
 * Tests the common FFmpeg decoder: when it refuses images, how it ties pictures to timestamps,
 * when it opens or reopens its context, and how it fails with a coder it cannot set up. The input
 * is H.264 made on the spot by libx264, and a RecordingCallback collects the pictures. What
 * happens inside the decoder, such as an opening or a failed setup, is observed through log lines
 * that a Recording_Sink catches, so the wording of those messages is part of what is tested. A
 * last test covers changed_options, which reduces option documents to the entries worth passing
 * on.
 */
#include "velmora_client_lib/velm_video/codec/ffmpeg_decoder_base.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/tests/ffmpeg_streams.h"
#include "velmora_client_lib/velm_video/codec/tests/log_lines.h"

namespace com::velmora::video::codec {
namespace {

using test::image_of;
using test::RecordingCallback;

// With b_frames, b-adapt=0 makes x264 place B-frames in a fixed pattern instead of deciding by
// content, so that decoding order surely differs from display order.
std::vector<test::Unit> encode_h264(int width, int height, int count, bool b_frames = false)
{
    return test::encode("libx264", width, height, count,
                        {{"preset", "ultrafast"}, {"x264-params", b_frames ? "bframes=2:b-adapt=0:rc-lookahead=0" : "bframes=0"}});
}

// sw_format goes in twice, as the coder's own format and as the one accepted format. A non-null hw
// turns the description into one of a hardware decoder.
std::shared_ptr<CoderInfo> software_h264(int sw_format = AV_PIX_FMT_YUV420P, const AVCodecHWConfig* hw = nullptr)
{
    return std::make_shared<CoderInfo>("h264", "H.264", true, hw, sw_format, std::vector<int>{sw_format},
                                       nlohmann::json::object(), nlohmann::json::object(), nlohmann::json::object(),
                                       std::vector<std::string>{});
}

TEST(FFmpegDecoderBase, RefusesImagesBeforeACallbackAndEmptyImages)
{
    FFmpegDecoderBase decoder(software_h264());
    const auto units = encode_h264(64, 64, 1);
    ASSERT_FALSE(units.empty());
    // The image itself is good; the missing callback alone causes the -7.
    EXPECT_EQ(decoder.Decode(image_of(units[0], 0, 64, 64), false, 0), -7);
    RecordingCallback callback;
    decoder.RegisterDecodeCompleteCallback(&callback);
    EXPECT_EQ(decoder.Decode(webrtc::EncodedImage(), false, 0), -4);
    auto empty = image_of(units[0], 0, 64, 64);
    // Keeps the buffer but sets its length to zero, which has to be refused like an image that
    // never had a buffer.
    empty.set_size(0);
    EXPECT_EQ(decoder.Decode(empty, false, 0), -4);
    EXPECT_STREQ(decoder.ImplementationName(), "FFmpeg (h264)");
}

TEST(FFmpegDecoderBase, EveryPictureCarriesTheTimestampOfItsOwnImage)
{
    constexpr int kCount = 8;
    const auto units = encode_h264(64, 48, kCount, true);
    ASSERT_EQ(units.size(), static_cast<size_t>(kCount));
    FFmpegDecoderBase decoder(software_h264());
    RecordingCallback callback;
    decoder.RegisterDecodeCompleteCallback(&callback);
    ASSERT_TRUE(decoder.Configure({}));
    // The units come in decoding order, which differs from the pictures' order; each image carries the
    // timestamp of the picture it holds (90000 + 3000 i for picture i, grey 20 + 20 i), as a sender stamps it.
    bool reordered = false;
    for (size_t i = 0; i < units.size(); ++i) {
        reordered |= units[i].picture != static_cast<int64_t>(i);
        // The unit of picture 3, for example, gets 90000 + 9000 = 99000 wherever it stands in
        // decoding order, and its grey is 20 + 60 = 80.
        const uint32_t rtp = 90000 + 3000 * static_cast<uint32_t>(units[i].picture);
        ASSERT_EQ(decoder.Decode(image_of(units[i], rtp, 64, 48), false, 0), 0);
    }
    // Guards the test itself: without reordering, timestamps handed out in arrival order would
    // pass as well.
    ASSERT_TRUE(reordered);
    ASSERT_GE(callback.pictures.size(), static_cast<size_t>(kCount - 3));  // the decoder holds a few back
    for (size_t i = 0; i < callback.pictures.size(); ++i) {
        const auto& p = callback.pictures[i];
        SCOPED_TRACE(p.rtp);
        EXPECT_EQ(p.width, 64);
        EXPECT_EQ(p.height, 48);
        // Position i is also the picture's number, since output starts at picture 0 and follows
        // display order. The grey level below then confirms that the content fits the timestamp.
        EXPECT_EQ(p.rtp, 90000 + 3000 * i);  // display order, each with its own image's timestamp
        EXPECT_NEAR(p.luma, 20 + 20 * static_cast<int>(i), 3);
    }
}

TEST(FFmpegDecoderBase, OpensAtTheEvenSizeAndReopensWhenTheSizeChanges)
{
    velmora_test::Recording_Sink log;
    FFmpegDecoderBase decoder(software_h264());
    RecordingCallback callback;
    decoder.RegisterDecodeCompleteCallback(&callback);
    const auto large = encode_h264(1280, 720, 1);
    const auto small = encode_h264(320, 180, 1);
    ASSERT_FALSE(large.empty());
    ASSERT_FALSE(small.empty());
    // The image claims 1279x719 and the log line must say 1280x720: odd sizes are rounded up to
    // even ones.
    ASSERT_EQ(decoder.Decode(image_of(large[0], 1, 1279, 719), false, 0), 0);
    EXPECT_EQ(test::count_lines(log, "Dimensions: 1280x720", logging::LogLevel_DEBUG), 1);
    ASSERT_EQ(decoder.Decode(image_of(large[0], 2, 0, 0), false, 0), 0);  // no size: the open context serves
    ASSERT_EQ(decoder.Decode(image_of(small[0], 3, 320, 180), false, 0), 0);
    // The shorter prefix matches an opening at any size. Two lines in all means that the first and
    // the third image opened a context and the one without a size did not.
    EXPECT_EQ(test::count_lines(log, "Dimensions: ", logging::LogLevel_DEBUG), 2);
    ASSERT_EQ(callback.pictures.size(), 3u);
    EXPECT_EQ(callback.pictures[0].width, 1280);
    EXPECT_EQ(callback.pictures[2].width, 320);
    EXPECT_EQ(callback.pictures[2].rtp, 3u);
    EXPECT_FALSE(decoder.GetDecoderInfo().is_hardware_accelerated);
}

TEST(FFmpegDecoderBase, ACoderItCannotSetUpNeverDecodes)
{
    // Filled by hand like an entry from libavcodec's own list. It is declared ahead of the decoder
    // that gets its address, so it outlives it.
    AVCodecHWConfig vaapi{};
    vaapi.pix_fmt = AV_PIX_FMT_VAAPI;
    vaapi.methods = AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX;
    vaapi.device_type = AV_HWDEVICE_TYPE_VAAPI;
    struct Case {
        std::shared_ptr<CoderInfo> coder;
        const char* reason;
    } cases[] = {
        {software_h264(AV_PIX_FMT_NONE), "Software pixel format is not set for decoder h264"},
        {std::make_shared<CoderInfo>("no_such_decoder", "", true, nullptr, 0, std::vector<int>{0},
                                     nlohmann::json::object(), nlohmann::json::object(), nlohmann::json::object(),
                                     std::vector<std::string>{}),
         "Failed to find decoder with name:no_such_decoder"},
    };
    const auto units = encode_h264(64, 64, 1);
    ASSERT_FALSE(units.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        velmora_test::Recording_Sink log;
        FFmpegDecoderBase decoder(c.coder);
        RecordingCallback callback;
        decoder.RegisterDecodeCompleteCallback(&callback);
        // Two attempts, because a failed setup is tried again with the next image; that is why
        // both warnings are expected twice.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(decoder.Decode(image_of(units[0], 0, 64, 64), false, 0), -7);
        EXPECT_EQ(test::count_lines(log, c.reason, logging::LogLevel_WARNING), 2);
        EXPECT_EQ(test::count_lines(log, "Failed to configure decoder " + c.coder->name, logging::LogLevel_WARNING), 2);
        EXPECT_TRUE(callback.pictures.empty());
    }

    // A hardware description on a machine whose device does not open: the device path is taken and fails.
    if (AVBufferRef* device = nullptr;
        av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) >= 0) {
        // The device was opened just to see whether it can be. Its reference is dropped before the
        // skip, which ends the test after the cases above have run.
        av_buffer_unref(&device);
        GTEST_SKIP() << "a VA-API device opens here";
    }
    velmora_test::Recording_Sink log;
    FFmpegDecoderBase decoder(software_h264(AV_PIX_FMT_NV12, &vaapi));
    RecordingCallback callback;
    decoder.RegisterDecodeCompleteCallback(&callback);
    EXPECT_EQ(decoder.Decode(image_of(units[0], 0, 64, 64), false, 0), -7);
    // The -7 alone would not tell why decoding failed. This line shows that the hardware path was
    // tried.
    EXPECT_EQ(test::count_lines(log, "Failed to create hardware device context", logging::LogLevel_WARNING), 1);
    EXPECT_FALSE(decoder.GetDecoderInfo().is_hardware_accelerated);
}

TEST(FFmpegDecoderOptions, KeepOnlyValuesThatDifferFromTheCodecsOwn)
{
    // One entry for each rule: a equals its default and is dropped, b differs and stays, c is a
    // bare number instead of an object with a value and stays although it is equal, and d has no
    // default and stays.
    const nlohmann::json defaults = {{"a", {{"value", 1}}}, {"b", {{"value", true}}}, {"c", 3}};
    const nlohmann::json configured = {
        {"a", {{"value", 1}}}, {"b", {{"value", false}}}, {"c", 3}, {"d", {{"value", 4}}}};
    EXPECT_EQ(changed_options(configured, defaults),
              (nlohmann::json{{"b", {{"value", false}}}, {"c", 3}, {"d", {{"value", 4}}}}));
}

}  // namespace
}  // namespace com::velmora::video::codec
