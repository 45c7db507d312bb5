/*
 * Exercises the trial that decides whether an FFmpeg coder is usable, together with its helpers,
 * largely on the built-in sample packets. The tests go from the bottom up: splitting AV1 data into
 * OBUs, taking decoder extradata from a packet, running the whole trial on software coders, and
 * choosing a pixel format. Expected extradata is worked out from the sample's own bytes or with
 * WebRTC's VP9 header parser, so it does not depend on the code under test. The tests share no
 * state; each makes the log sink or codec context it needs.
 */
#include "velmora_client_lib/velm_video/codec/hw_codec_test.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/av1_reader.h"
#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/codec/tests/log_lines.h"
#include "webrtc/codecs/vp9_uncompressed_header_parser.h"

namespace com::velmora::video::codec {
namespace {

// Copies the packet so that tests can cut and alter it. It is meant for ids that have a sample:
// for an id without one, such as 12 below, the data pointer is null.
std::vector<uint8_t> sample(int codec_id)
{
    const auto [data, size] = sample_packet_for_codec(codec_id);
    return {data, data + size};
}

TEST(Av1ObuSplit, WalksTheSampleAndNamesEachMalformedHeader)
{
    const auto unit = sample(kCodecIdAv1);
    std::vector<int> types;
    for (size_t at = 0; at < unit.size();) {
        // The ids start at -1 so that the check for 0 proves they are written even for an OBU
        // without an extension header.
        int type = 0, temporal = -1, spatial = -1;
        size_t offset = 0, size = 0;
        ASSERT_EQ(av1_get_next_obu(unit.data() + at, unit.size() - at, &type, &offset, &size, &temporal, &spatial,
                                   nullptr),
                  0);
        EXPECT_EQ(temporal, 0);
        types.push_back(type);
        // offset covers the header bytes and the size field, and size covers the payload, so their
        // sum leads to the next OBU.
        at += offset + size;
    }
    EXPECT_EQ(types, (std::vector<int>{2, 1, 6}));  // temporal delimiter, sequence header, frame

    // In the header byte, bits 3 to 6 hold the type, 0x04 announces an extension byte and 0x02 a
    // size field. So 0x48 is type 9, and 0x0e promises an extension byte that is not there. 0x0a
    // has a size field: 0x80 0x80 both say that another size byte follows, but none does, and 0x05
    // asks for five payload bytes where one is left.
    struct Case {
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {{}, "Buffer is too small to contain an OBU."},
        {{0x00}, "OBU header contains invalid OBU type: 0"},
        {{0x48}, "OBU header contains invalid OBU type: 9"},
        {{0x0e}, "Buffer is too small to contain an OBU extension header."},
        {{0x0a, 0x80, 0x80}, "Failed to read OBU size: Buffer too short to read leb128 value."},
        {{0x0a, 0x05, 0x00}, "Invalid OBU size: larger than remaining buffer."},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that a failure which writes no message shows up in the comparison.
        char text[128] = "unchanged";
        Av1Error error{text, sizeof text};
        int type = 0, temporal = 0, spatial = 0;
        size_t offset = 0, size = 0;
        EXPECT_EQ(av1_get_next_obu(c.bytes.data(), c.bytes.size(), &type, &offset, &size, &temporal, &spatial, &error),
                  -1);
        EXPECT_STREQ(text, c.error);
    }

    // An extension header gives the ids; without a size field the payload is the rest of the buffer.
    const uint8_t extended[] = {0x34, 0xa8, 0x01, 0x02, 0x03};
    int type = 0, temporal = 0, spatial = 0;
    size_t offset = 0, size = 0;
    // 0x34 is type 6 with the extension bit set and the size bit clear. In 0xa8 (binary 101 01
    // 000) the top three bits give temporal id 5 and the next two spatial id 1. Two header bytes
    // leave a payload of three.
    ASSERT_EQ(av1_get_next_obu(extended, sizeof extended, &type, &offset, &size, &temporal, &spatial, nullptr), 0);
    EXPECT_EQ(type, 6);
    EXPECT_EQ(temporal, 5);
    EXPECT_EQ(spatial, 1);
    EXPECT_EQ(offset, 2u);
    EXPECT_EQ(size, 3u);

    char small[8];
    Av1Error cut{small, sizeof small};
    EXPECT_EQ(av1_get_next_obu(nullptr, 0, &type, &offset, &size, &temporal, &spatial, &cut), -1);
    // The message is cut to fit: seven characters, the last one a space, and the terminator fill
    // the eight bytes.
    EXPECT_STREQ(small, "Buffer ");
}

TEST(DecoderExtradata, Av1KeepsSequenceHeadersVp9OnlyKeyFramesVp8Everything)
{
    velmora_test::Recording_Sink log;
    std::vector<uint8_t> out;
    const auto av1 = sample(kCodecIdAv1);
    ASSERT_EQ(decoder_extradata(kCodecIdAv1, av1.data(), av1.size(), out), ExtradataResult::kTaken);
    // The sequence header OBU alone: the temporal delimiter (2 bytes) and the frame OBU are dropped.
    const size_t sequence_size = 2 + av1[3];
    // Bytes 0 and 1 are the temporal delimiter, byte 2 is the header of the sequence header OBU
    // and byte 3 its payload size. Reading the size from one byte works only while it is below
    // 128.
    EXPECT_EQ(out, std::vector<uint8_t>(av1.begin() + 2, av1.begin() + 2 + sequence_size));

    // An OBU that cannot be delimited ends the walk; what came before it stays.
    std::vector<uint8_t> broken(av1.begin(), av1.begin() + 2 + sequence_size);
    // 0x32 is a frame OBU with a size field, and 0x7f claims 127 payload bytes where none follow.
    broken.insert(broken.end(), {0x32, 0x7f});
    ASSERT_EQ(decoder_extradata(kCodecIdAv1, broken.data(), broken.size(), out), ExtradataResult::kTaken);
    // out already held this many bytes from the call before, so an unchanged size also shows that
    // a call replaces the contents and does not append to them.
    EXPECT_EQ(out.size(), sequence_size);
    EXPECT_EQ(test::count_lines(log, "[av1] Error parsing OBU: Invalid OBU size", logging::LogLevel_DEBUG), 1);

    // Only a temporal delimiter and the frame: nothing to keep.
    std::vector<uint8_t> frame_only(av1.begin(), av1.begin() + 2);
    frame_only.insert(frame_only.end(), av1.begin() + 2 + sequence_size, av1.end());
    EXPECT_EQ(decoder_extradata(kCodecIdAv1, frame_only.data(), frame_only.size(), out), ExtradataResult::kFailed);
    EXPECT_EQ(test::count_lines(log, "[av1] No extradata found in packet", logging::LogLevel_DEBUG), 1);

    auto vp9 = sample(kCodecIdVp9);
    ASSERT_EQ(decoder_extradata(kCodecIdVp9, vp9.data(), vp9.size(), out), ExtradataResult::kTaken);
    const auto header = webrtc::ParseUncompressedVp9Header(vp9.data(), vp9.size());
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(out, std::vector<uint8_t>(vp9.begin(), vp9.begin() + header->uncompressed_header_size));
    // Two marker bits, two profile bits and show_existing_frame come first, which puts frame_type
    // at bit 2 for profiles 0 to 2. Setting it makes an inter frame, which is skipped and not
    // reported as a failure.
    vp9[0] |= 0x04;  // frame_type: not a key frame
    EXPECT_EQ(decoder_extradata(kCodecIdVp9, vp9.data(), vp9.size(), out), ExtradataResult::kSkipped);

    const auto vp8 = sample(kCodecIdVp8);
    ASSERT_EQ(decoder_extradata(kCodecIdVp8, vp8.data(), vp8.size(), out), ExtradataResult::kTaken);
    EXPECT_EQ(out, vp8);
    EXPECT_EQ(sample_packet_for_codec(12).first, nullptr);
}

TEST(HwCodecTrial, SoftwareCodersPassExceptFFmpegsAcceleratorOnlyDecoders)
{
    struct Case {
        const char* name;
        bool encoder;
        bool passes;
    } cases[] = {
        {"libx264", true, true},     {"libvpx", true, true},   {"h264", false, false},
        {"av1", false, false},       {"libdav1d", false, true}, {"libvpx-vp9", false, true},
        {"vp8", false, true},        {"vp9", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AVCodec* codec = c.encoder ? avcodec_find_encoder_by_name(c.name) : avcodec_find_decoder_by_name(c.name);
        // Separates an FFmpeg build that lacks the coder from a coder that fails its trial.
        ASSERT_NE(codec, nullptr);
        const auto info = test_hw_config(codec, nullptr, nullptr, 1920, 1080);
        ASSERT_EQ(info != nullptr, c.passes);
        // Coders expected to fail have no info to look at; the assertion above has already
        // confirmed that this was expected.
        if (!info) continue;
        EXPECT_EQ(info->name, c.name);
        EXPECT_EQ(info->display_name, codec->long_name);
        EXPECT_TRUE(info->probed);
        EXPECT_EQ(info->hw_config, nullptr);
    }
}

TEST(HwCodecTrial, DescribesTheOpenedEncodersOptions)
{
    const auto info = test_hw_config(avcodec_find_encoder_by_name("libx264"), nullptr, nullptr, 1920, 1080);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->sw_pixel_format, AV_PIX_FMT_YUV420P);
    ASSERT_FALSE(info->pixel_formats.empty());
    EXPECT_EQ(info->pixel_formats.front(), AV_PIX_FMT_YUV420P);
    // crf is a private option of libx264, so finding it shows that the description goes beyond the
    // options common to all encoders.
    EXPECT_EQ(info->probed_options["crf"]["type"], "float");
    EXPECT_EQ(info->merged_options, info->probed_options);  // the registry adds nothing for libx264
    EXPECT_EQ(info->visible_options, info->merged_options);
}

TEST(HwCodecTrial, GetFormatWithoutAHardwareFormatOrDeviceGivesNone)
{
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    ASSERT_NE(context, nullptr);
    const int software_only[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_NONE};
    const int with_hardware[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_VAAPI, AV_PIX_FMT_NONE};
    EXPECT_EQ(get_hw_format(context, software_only), AV_PIX_FMT_NONE);  // no trial context at all
    AVBufferRef* device = av_buffer_alloc(1);  // stands in for a device: never looked into here
    AVCodecHWConfig config{};
    config.pix_fmt = AV_PIX_FMT_VAAPI;
    config.methods = AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX;
    // opaque is an untyped pointer, so the order and types of these members must match what
    // get_hw_format reads through it.
    struct {
        AVBufferRef* device;
        const AVCodecHWConfig* hw_config;
        int width, height;
    } trial{device, &config, 16, 16};
    context->opaque = &trial;
    EXPECT_EQ(get_hw_format(context, software_only), AV_PIX_FMT_NONE);
    // The hardware format is chosen only if the list offers config.pix_fmt and the trial has a
    // device. The checks before and after this one each take away one of the two.
    EXPECT_EQ(get_hw_format(context, with_hardware), AV_PIX_FMT_VAAPI);
    trial.device = nullptr;
    EXPECT_EQ(get_hw_format(context, with_hardware), AV_PIX_FMT_NONE);
    context->opaque = nullptr;
    // The trial only borrowed the device pointer, so the test's own reference is released here.
    av_buffer_unref(&device);
    avcodec_free_context(&context);
}

}  // namespace
}  // namespace com::velmora::video::codec
