/*
 * Checks the owner types by watching what the FFmpeg libraries do when an object is released. The
 * first test routes libav logging into a callback that adds up the encoder's frame totals, feeds
 * five frames, releases the owner and expects a total of five. The total is a file-level counter
 * that nothing resets, so it relies on a single encoder closing while the callback is installed.
 * The second test covers empty, unopened, moved-from and taken pointers.
 */
#include "velmora_client_lib/velm_video/codec/ffmpeg_owners.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace com::velmora::video::codec {
namespace {

// libx264 reports at close how many frames of each type it encoded ("frame I:1 ..."): the frames it still
// held only count when the release drained them.
std::mutex summary_lock;
int frames_reported = 0;

void count_x264_summary(void*, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_INFO) return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    int count = 0;
    char type = 0;
    // The callback gets the bare message, without the "[libx264 @ ...]" prefix that the default
    // callback adds, so the text starts at "frame". A line "frame P:3 ..." converts both fields
    // and adds 3; other lines convert fewer and leave the total alone.
    if (std::sscanf(text, "frame %c:%d", &type, &count) == 2) {
        std::lock_guard guard(summary_lock);
        frames_reported += count;
    }
}

AVCodecContext* open_x264(int width, int height)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = {1, 30};
    context->framerate = {30, 1};
    // Freeing also nulls the pointer, so a failed open returns null just as a missing encoder
    // does.
    if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
    return context;
}

TEST(CodecContextOwner, ReleasingAnEncoderDrainsTheFramesItStillHolds)
{
    av_log_set_callback(count_x264_summary);
    CodecContextOwner owner(open_x264(64, 64));
    ASSERT_TRUE(owner);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = frame->height = 64;
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    AVPacket* packet = av_packet_alloc();
    int packets = 0;
    for (int i = 0; i < 5; ++i) {
        // An encoder may still refer to the buffer of a frame it was sent, so the frame needs a
        // buffer of its own before it is overwritten.
        av_frame_make_writable(frame);
        std::memset(frame->data[0], i * 40, frame->linesize[0] * 64);
        frame->pts = i;
        ASSERT_EQ(avcodec_send_frame(owner.get(), frame), 0);
        while (avcodec_receive_packet(owner.get(), packet) == 0) {
            ++packets;
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    // Had all five packets come out by now, the final count would be five even without a drain,
    // and the test would prove nothing.
    ASSERT_LT(packets, 5);  // the look-ahead keeps frames back
    owner.reset();
    EXPECT_FALSE(owner);
    owner.reset();  // a second release does nothing
    av_log_set_callback(av_log_default_callback);
    std::lock_guard guard(summary_lock);
    EXPECT_EQ(frames_reported, 5);
}

TEST(CodecContextOwner, FreesContextsThatWereNeverOpenedOrAreGivenUp)
{
    {
        CodecContextOwner owner(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)));
        ASSERT_TRUE(owner);
    }  // never opened: freed without draining (a leak or a crash would show under the sanitizers)
    CodecContextOwner first(avcodec_alloc_context3(nullptr));
    CodecContextOwner second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    AVCodecContext* raw = second.take();
    EXPECT_FALSE(second);
    // take() left the owner empty, so this raw pointer is the only one left and has to be freed by
    // hand.
    drain_and_free_codec_context(raw);
    drain_and_free_codec_context(nullptr);

    BufferRefOwner buffer(av_buffer_alloc(8));
    BufferRefOwner other;
    other = std::move(buffer);
    EXPECT_FALSE(buffer);
    EXPECT_EQ(other->size, 8u);
    PacketOwner packet(av_packet_alloc());
    ParserOwner parser(av_parser_init(AV_CODEC_ID_H264));
    EXPECT_TRUE(packet && parser);
}

}  // namespace
}  // namespace com::velmora::video::codec
