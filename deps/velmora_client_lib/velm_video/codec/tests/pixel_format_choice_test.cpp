/*
 * Checks how a pixel format is chosen for an encoder and how formats, buffer layouts and colour
 * descriptions map between FFmpeg, WebRTC and the layer's own indexes, along with size rounding
 * and the release of scaling contexts. A choice is made either from a plain list or from the
 * formats a codec supports. The tests share no state, but the choice test needs libx264 built into
 * libavcodec.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "velmora_client_lib/velm_video/codec/pixel_formats.h"

namespace com::velmora::video::codec {
namespace {

TEST(PixelFormatChoice, ListsAndLayoutsMapToIndexes)
{
    // NV21 has no index and is dropped, while the rest keep their order: BGRA gives 3 and YUV420P
    // gives 0.
    EXPECT_EQ(av_list_to_pixel_formats({AV_PIX_FMT_BGRA, AV_PIX_FMT_NV21, AV_PIX_FMT_YUV420P}),
              (std::vector<int>{3, 0}));
    EXPECT_EQ(pixel_format_plane_layout(webrtc::VideoFrameBuffer::Type::kI420), 0);
    EXPECT_EQ(pixel_format_plane_layout(webrtc::VideoFrameBuffer::Type::kNV12), 1);
    EXPECT_EQ(pixel_format_plane_layout(webrtc::VideoFrameBuffer::Type::kI444), std::nullopt);
}

TEST(PixelFormatChoice, ThePreferredOrderWinsOverTheCodecsOrder)
{
    // AV_PIX_FMT_NONE ends each list; no length is passed, so a list without it would be read past
    // its end.
    const int nv12_first[] = {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    const int rgb_only[] = {AV_PIX_FMT_RGB24, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_NONE};
    const int rgb_or_i420[] = {AV_PIX_FMT_RGB24, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    struct Case {
        const int* list;
        std::vector<int> preferred;
        int chosen;
    } cases[] = {
        {nv12_first, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12}, AV_PIX_FMT_YUV420P},
        {nv12_first, {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P}, AV_PIX_FMT_NV12},
        {rgb_or_i420, {AV_PIX_FMT_NV12}, AV_PIX_FMT_YUV420P},  // none preferred listed: FFmpeg's best match
        {rgb_only, {}, AV_PIX_FMT_YUVA420P},  // the best match for yuv420p, alpha or not
        {nullptr, {AV_PIX_FMT_YUV420P}, AV_PIX_FMT_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        EXPECT_EQ(choose_preferred_pixel_format(c.list, c.preferred), c.chosen);
    }
    EXPECT_EQ(choose_pixel_format(nv12_first, AV_PIX_FMT_NV12), AV_PIX_FMT_NV12);
    // YUV422P isn't listed, so the closest listed format is taken, here YUV420P over RGB24.
    EXPECT_EQ(choose_pixel_format(rgb_or_i420, AV_PIX_FMT_YUV422P), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(choose_pixel_format(static_cast<const int*>(nullptr), AV_PIX_FMT_NV12), AV_PIX_FMT_NONE);

    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(x264, nullptr);
    const auto formats = supported_pixel_formats(x264);
    // Guards the next line, as front() on an empty vector is undefined.
    ASSERT_FALSE(formats.empty());
    EXPECT_EQ(formats.front(), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(choose_preferred_pixel_format(x264, {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P}), AV_PIX_FMT_NV12);
    EXPECT_EQ(find_frames_hw_config(x264), nullptr);  // a software coder has no hardware configuration
}

TEST(PixelFormatChoice, AlignsToPowersOfTwo)
{
    // An alignment of 0 or 1 leaves the value alone. Otherwise 1281 lies between 80 * 16 = 1280
    // and 81 * 16 = 1296, and 720 = 45 * 16 stays put even when rounding up.
    struct Case {
        int value, alignment;
        bool up;
        int aligned;
    } cases[] = {{7, 2, true, 8}, {7, 2, false, 6}, {7, 1, true, 7}, {7, 0, false, 7}, {1281, 16, false, 1280},
                 {1281, 16, true, 1296}, {720, 16, true, 720}};
    for (const auto& c : cases) EXPECT_EQ(align_to(c.value, c.alignment, c.up), c.aligned) << c.value << "/" << c.alignment;
}

TEST(PixelFormatChoice, ColourSpacesKeepTheCodePointsWebrtcNames)
{
    using webrtc::ColorSpace;
    // p, t and m are the numeric code points expected in the WebRTC colour space. 2 means
    // unspecified: the reserved values and ICTCP end there, and an unspecified range becomes
    // kInvalid.
    struct Case {
        AVColorPrimaries primaries;
        AVColorTransferCharacteristic transfer;
        AVColorSpace matrix;
        AVColorRange range;
        int p, t, m;
        ColorSpace::RangeID r;
    } cases[] = {
        {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 1, 1, 1, ColorSpace::RangeID::kLimited},
        {AVCOL_PRI_EBU3213, AVCOL_TRC_ARIB_STD_B67, AVCOL_SPC_RGB, AVCOL_RANGE_JPEG, 22, 18, 0, ColorSpace::RangeID::kFull},
        {AVCOL_PRI_RESERVED, AVCOL_TRC_RESERVED, AVCOL_SPC_ICTCP, AVCOL_RANGE_UNSPECIFIED, 2, 2, 2,
         ColorSpace::RangeID::kInvalid},
        {AVCOL_PRI_SMPTE428, AVCOL_TRC_SMPTE428, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, 10, 17, 9,
         ColorSpace::RangeID::kLimited},
    };
    // No codec is needed, since the context only carries the four colour fields; every row sets
    // all four, so nothing is left over from the row before.
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    ASSERT_NE(context, nullptr);
    for (const auto& c : cases) {
        context->color_primaries = c.primaries;
        context->color_trc = c.transfer;
        context->colorspace = c.matrix;
        context->color_range = c.range;
        const ColorSpace space = color_space_from_ffmpeg(context);
        EXPECT_EQ(static_cast<int>(space.primaries), c.p);
        EXPECT_EQ(static_cast<int>(space.transfer), c.t);
        EXPECT_EQ(static_cast<int>(space.matrix), c.m);
        EXPECT_EQ(space.range, c.r);
    }
    // The loop checks with EXPECT and not ASSERT, so a failing row still gets here and the context
    // is freed.
    avcodec_free_context(&context);
}

TEST(PixelFormatChoice, FreeingAScalingContextClearsTheHolder)
{
    SwsContext* context = sws_getContext(16, 16, AV_PIX_FMT_BGRA, 8, 8, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                         nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    // Takes the pointer by reference, which is how the caller's own variable becomes null.
    free_sws_context(context);
    EXPECT_EQ(context, nullptr);
    free_sws_context(context);  // an empty holder stays empty
}

}  // namespace
}  // namespace com::velmora::video::codec
