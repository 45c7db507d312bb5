// The FFmpeg forwarders of the video layer. This program, like the client, does not link FFmpeg: the
// forwarders open the libraries themselves.
#include "velmora_client_lib/velm_video/codec/ffmpeg_library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "recording_log_sink.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::video::codec::ffmpeg_library {
namespace {

std::vector<std::string> errors(const velmora_test::Recording_Sink& log) { return log.messages(logging::LogLevel_ERROR, ""); }

// Each of the three libraries answers through its forwarders: libavcodec's version is the headers' one, and a
// grey frame of libavutil's scaled by libswscale comes out grey in the other format and size.
TEST(FFmpegForwarders, ReachTheRealLibraries)
{
    velmora_test::Recording_Sink log;
    EXPECT_EQ(avcodec_version(), static_cast<unsigned>(LIBAVCODEC_VERSION_INT));
    ASSERT_NE(avcodec_license(), nullptr);
    EXPECT_STREQ(av_get_pix_fmt_name(AV_PIX_FMT_NV12), "nv12");

    AVFrame* in = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    in->format = AV_PIX_FMT_GRAY8;
    in->width = 64;
    in->height = 48;
    out->format = AV_PIX_FMT_BGR0;
    out->width = 32;
    out->height = 24;
    ASSERT_EQ(av_frame_get_buffer(in, 0), 0);
    ASSERT_EQ(av_frame_get_buffer(out, 0), 0);
    for (int y = 0; y < in->height; ++y)
        for (int x = 0; x < in->width; ++x) in->data[0][y * in->linesize[0] + x] = 128;

    SwsContext* scaler = sws_getContext(in->width, in->height, AV_PIX_FMT_GRAY8, out->width, out->height,
                                        AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    ASSERT_NE(scaler, nullptr);
    EXPECT_EQ(sws_scale(scaler, in->data, in->linesize, 0, in->height, out->data, out->linesize), out->height);
    sws_freeContext(scaler);
    const uint8_t* pixel = out->data[0] + (out->height - 1) * out->linesize[0] + (out->width - 1) * 4;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], 128, 4) << c;

    av_frame_free(&in);
    av_frame_free(&out);
    EXPECT_EQ(in, nullptr);
    EXPECT_TRUE(errors(log).empty());
}

// A library that does not load: one error line names it with the loader's reason, every symbol asked of it
// is null, and the forwarders' calls answer their failure values instead of ending the process.
TEST(FFmpegForwarders, ALibraryThatDoesNotLoadAnswersFailureValuesAndLogsOnce)
{
    velmora_test::Recording_Sink log;
    Library missing("libvelmora-no-such-codec.so.1");
    const auto send = reinterpret_cast<decltype(&avcodec_send_frame)>(missing.symbol("avcodec_send_frame"));
    const auto alloc = reinterpret_cast<decltype(&av_frame_alloc)>(missing.symbol("av_frame_alloc"));
    const auto release = reinterpret_cast<decltype(&av_frame_free)>(missing.symbol("av_frame_free"));
    const auto version = reinterpret_cast<decltype(&avcodec_version)>(missing.symbol("avcodec_version"));
    const auto format = reinterpret_cast<decltype(&av_get_pix_fmt)>(missing.symbol("av_get_pix_fmt"));
    EXPECT_EQ(send, nullptr);
    EXPECT_EQ(alloc, nullptr);

    EXPECT_EQ(call(send, nullptr, nullptr), AVERROR(ENOSYS));
    EXPECT_EQ(call(alloc), nullptr);
    AVFrame* frame = nullptr;
    call(release, &frame);
    EXPECT_EQ(call(version), 0u);
    EXPECT_EQ(call(format, "nv12"), AV_PIX_FMT_NONE);

    const auto lines = errors(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Could not load libvelmora-no-such-codec.so.1, FFmpeg's coders are not available: ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find("cannot open shared object file"), std::string::npos) << lines[0];
}

// A library that loads but lacks a function: that one symbol is null with its own line, the others resolve.
TEST(FFmpegForwarders, AMissingFunctionIsNullAndNamed)
{
    velmora_test::Recording_Sink log;
    Library library(avutil().soname());
    EXPECT_EQ(library.symbol("av_velmora_no_such_function"), nullptr);
    EXPECT_NE(library.symbol("av_frame_alloc"), nullptr);
    const auto lines = errors(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Could not find av_velmora_no_such_function in " + avutil().soname() + ": ", 0), 0u)
        << lines[0];
}

}  // namespace
}  // namespace com::velmora::video::codec::ffmpeg_library
