/*
 * Checks the table between the layer's format indexes and FFmpeg's numbers, and convert_frame,
 * which writes one AVFrame into another of a different format or size. The tests that convert
 * pictures fill frames with a pattern, build a reference by calling libyuv or libswscale directly,
 * and compare the visible bytes. The match is exact, so the reference has to use the converter's
 * own order of steps, filter and flags, and a change to those must be made here as well.
 */
#include "velmora_client_lib/velm_video/codec/pixel_formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <libyuv.h>

namespace com::velmora::video::codec {
namespace {

// av_frame_free wants the address of a pointer and nulls it; here that is the local copy f, which
// unique_ptr no longer needs.
struct Frame_Free {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, Frame_Free>;

// Gives a frame with its own buffer, filled with a pattern that depends on seed, column, row and
// plane, so swapped planes or shifted rows show up. Destinations are filled too, so a part the
// converter leaves unwritten holds pattern bytes and not the picture.
Frame make_frame(AVPixelFormat format, int width, int height, unsigned seed = 0)
{
    Frame f(av_frame_alloc());
    f->format = format;
    f->width = width;
    f->height = height;
    // Format and size must be set first, because the buffer is laid out from them. The alignment
    // of 64 can make a stored row longer than the visible one.
    EXPECT_EQ(av_frame_get_buffer(f.get(), 64), 0);
    for (int plane = 0; plane < 4 && f->data[plane]; ++plane) {
        const bool packed = format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_BGR0 || format == AV_PIX_FMT_RGBA;
        // Chroma planes of the 4:2:0 formats have half the rows, rounded up, so that an odd height
        // keeps its last row.
        const int rows = plane == 0 || packed ? height : (height + 1) / 2;
        // Fills the padding as well. The sum wraps at 256: seed 9, x 50, y 10 on plane 1 gives 9 +
        // 250 + 30 + 40 = 329, stored as 73.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < f->linesize[plane]; ++x)
                f->data[plane][y * f->linesize[plane] + x] = static_cast<uint8_t>(seed + (x * 5) + (y * 3) + plane * 40);
    }
    return f;
}

// The visible bytes of every plane of two frames of one format and size are equal.
void expect_same_pixels(const AVFrame* a, const AVFrame* b)
{
    ASSERT_EQ(a->format, b->format);
    const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(a->format));
    for (int plane = 0; plane < planes; ++plane) {
        // Counts only visible bytes, since padding may differ between equal pictures. For a width
        // of 42, plane 1 has 42 bytes in NV12 (21 pairs) but 21 in YUV420P.
        const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(a->format), a->width, plane);
        const int rows = plane == 0 || planes == 1 ? a->height : (a->height + 1) / 2;
        for (int y = 0; y < rows; ++y)
            ASSERT_EQ(std::memcmp(a->data[plane] + y * a->linesize[plane], b->data[plane] + y * b->linesize[plane], bytes), 0)
                << "plane " << plane << " row " << y;
    }
}

TEST(PixelFormatTables, IndexesMapToTheirFfmpegFormatsAndNothingElseDoes)
{
    const struct {
        int index, av;
    } rows[] = {{0, 0}, {1, 23}, {2, 27}, {3, 28}, {4, -1}, {-1, -1}};
    for (const auto& r : rows) {
        EXPECT_EQ(pixel_format_to_av(r.index), r.av) << r.index;
        // The way back is checked only for real formats, as -1 stands for more than one index.
        if (r.av >= 0) {
            EXPECT_EQ(av_to_pixel_format(r.av), r.index);
        }
    }
    EXPECT_FALSE(av_to_pixel_format(24));  // NV21
    // Luma takes 1280 * 720 bytes and the two chroma planes a quarter of that each. Rows of 1280
    // and 640 are already multiples of 64, so the alignment adds nothing.
    EXPECT_EQ(pixel_format_buffer_size(0, 1280, 720, 64), 1280 * 720 * 3 / 2);
    EXPECT_LT(pixel_format_buffer_size(4, 16, 16, 1), 0);
}

// Each libyuv pair, same size and scaled, equals libyuv called directly (through an intermediate picture of
// the source size when the formats differ).
TEST(ConvertFrame, LibyuvPairsEqualLibyuvCalledDirectly)
{
    const struct {
        AVPixelFormat from, to;
        int dw, dh;
    } rows[] = {{AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, 64, 48}, {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, 42, 30},
                {AV_PIX_FMT_BGRA, AV_PIX_FMT_NV12, 42, 30},    {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, 42, 30},
                {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, 64, 48}, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, 42, 30},
                // A grabbed screen's padding byte: read as BGRA, never looked at.
                {AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV420P, 42, 30}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to << " " << r.dw << "x" << r.dh);
        Frame source = make_frame(r.from, 64, 48, 9);
        Frame ours = make_frame(r.to, r.dw, r.dh);
        // A scratch frame has the target format but the source size: it holds the picture between
        // conversion and scaling. The result must be the same with and without one.
        Frame scratch = make_frame(r.to, 64, 48);
        ASSERT_EQ(convert_frame(ours.get(), source.get()), 0);
        Frame with_scratch = make_frame(r.to, r.dw, r.dh);
        ASSERT_EQ(convert_frame(with_scratch.get(), source.get(), nullptr, scratch.get()), 0);

        // The reference converts at full size first and scales afterwards; the other order would
        // round differently and fail the comparison.
        Frame middle = make_frame(r.to, 64, 48);
        const AVFrame* s = source.get();
        AVFrame* m = middle.get();
        // libyuv names ARGB after the little-endian word, so its bytes in memory are B, G, R, A,
        // which is FFmpeg's BGRA.
        if ((r.from == AV_PIX_FMT_BGRA || r.from == AV_PIX_FMT_BGR0) && r.to == AV_PIX_FMT_YUV420P)
            libyuv::ARGBToI420(s->data[0], s->linesize[0], m->data[0], m->linesize[0], m->data[1], m->linesize[1],
                               m->data[2], m->linesize[2], 64, 48);
        else if (r.from == AV_PIX_FMT_BGRA)
            libyuv::ARGBToNV12(s->data[0], s->linesize[0], m->data[0], m->linesize[0], m->data[1], m->linesize[1], 64, 48);
        else if (r.from == AV_PIX_FMT_NV12)
            libyuv::NV12ToI420(s->data[0], s->linesize[0], s->data[1], s->linesize[1], m->data[0], m->linesize[0],
                               m->data[1], m->linesize[1], m->data[2], m->linesize[2], 64, 48);
        else if (r.to == AV_PIX_FMT_NV12)
            libyuv::I420ToNV12(s->data[0], s->linesize[0], s->data[1], s->linesize[1], s->data[2], s->linesize[2],
                               m->data[0], m->linesize[0], m->data[1], m->linesize[1], 64, 48);
        else
            av_frame_copy(m, s);
        Frame direct = make_frame(r.to, r.dw, r.dh);
        AVFrame* d = direct.get();
        // Width alone tells the unscaled rows apart, as each row that is 64 wide is also 48 high
        // like the source.
        if (r.dw == 64)
            av_frame_copy(d, m);
        else if (r.to == AV_PIX_FMT_NV12)
            libyuv::NV12Scale(m->data[0], m->linesize[0], m->data[1], m->linesize[1], 64, 48, d->data[0],
                              d->linesize[0], d->data[1], d->linesize[1], r.dw, r.dh, libyuv::kFilterLinear);
        else
            libyuv::I420Scale(m->data[0], m->linesize[0], m->data[1], m->linesize[1], m->data[2], m->linesize[2],
                              64, 48, d->data[0], d->linesize[0], d->data[1], d->linesize[1], d->data[2],
                              d->linesize[2], r.dw, r.dh, libyuv::kFilterLinear);
        expect_same_pixels(ours.get(), d);
        expect_same_pixels(with_scratch.get(), d);
    }
}

// Other pairs go through libswscale; a context made for other frames is not used for these.
TEST(ConvertFrame, OtherPairsGoThroughSwscaleWithAFittingContext)
{
    Frame source = make_frame(AV_PIX_FMT_RGBA, 64, 48, 3);
    Frame direct = make_frame(AV_PIX_FMT_YUV420P, 32, 24);
    SwsContext* reference = sws_getContext(64, 48, AV_PIX_FMT_RGBA, 32, 24, AV_PIX_FMT_YUV420P,
                                           SWS_FAST_BILINEAR | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    ASSERT_TRUE(reference);
    sws_scale(reference, source->data, source->linesize, 0, 48, direct->data, direct->linesize);

    Frame ours = make_frame(AV_PIX_FMT_YUV420P, 32, 24);
    // No context is passed here, so convert_frame has to provide one itself.
    ASSERT_EQ(convert_frame(ours.get(), source.get()), 0);
    expect_same_pixels(ours.get(), direct.get());

    EXPECT_TRUE(sws_context_fits(reference, source.get(), ours.get()));
    SwsContext* other = sws_getContext(16, 16, AV_PIX_FMT_RGBA, 8, 8, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr,
                                       nullptr, nullptr);
    // The formats agree, but this context was made for 16x16 to 8x8 and so can't serve 64x48 to
    // 32x24.
    EXPECT_FALSE(sws_context_fits(other, source.get(), ours.get()));
    // swscale keeps a context for a source with a padding byte as the alpha form: it still fits that source,
    // so it is not made again for every frame.
    Frame padded = make_frame(AV_PIX_FMT_BGR0, 64, 48, 3);
    SwsContext* padded_context = sws_getContext(64, 48, AV_PIX_FMT_BGR0, 32, 24, AV_PIX_FMT_YUV420P,
                                                SWS_FAST_BILINEAR | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    ASSERT_TRUE(padded_context);
    EXPECT_TRUE(sws_context_fits(padded_context, padded.get(), ours.get()));
    sws_freeContext(padded_context);
    Frame with_other = make_frame(AV_PIX_FMT_YUV420P, 32, 24);
    // The unfitting context must be passed over, not used and not reported as an error, so the
    // picture still equals the reference.
    ASSERT_EQ(convert_frame(with_other.get(), source.get(), other), 0);
    expect_same_pixels(with_other.get(), direct.get());
    // The context still belongs to the caller after convert_frame, so it is freed here, once.
    sws_freeContext(other);
    sws_freeContext(reference);
}

TEST(ConvertFrame, MissingOrEmptyFramesFail)
{
    Frame source = make_frame(AV_PIX_FMT_YUV420P, 16, 16);
    // Allocated without a buffer: the frame exists, but it has no size, format or planes to write
    // to.
    Frame empty(av_frame_alloc());
    EXPECT_EQ(convert_frame(nullptr, source.get()), -1);
    EXPECT_EQ(convert_frame(source.get(), nullptr), -1);
    EXPECT_EQ(convert_frame(empty.get(), source.get()), -1);
}

}  // namespace
}  // namespace com::velmora::video::codec
