// The OpenH264 encoder over Debian's OpenH264 build: its streams decoded by ffmpeg, the size-limited slices of
// single-NAL-unit packetization, key frames, and the settings and calls it refuses.
#include "velmora_client_lib/velm_video/codec/h264/h264_encoder_impl.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_tools.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/coder_info.h"
#include "velmora_client_lib/velm_video/codec/decoder_factory.h"
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"
#include "velmora_client_lib/velm_video/codec/h264/tests/h264_test_media.h"
#include "velmora_client_lib/velm_video/codec/tests/log_lines.h"
#include "webrtc/codecs/h264_bitstream_parser.h"

namespace com::velmora::video::codec {
namespace {

using test::Encoded_Images;
using webrtc::VideoFrameType;

// One stream per entry of `sizes` (smallest first, as the layer lists them) at 30 fps; each stream's target
// lies well above what the test pattern needs.
webrtc::VideoCodec h264_codec(const std::vector<std::pair<int, int>>& sizes)
{
    webrtc::VideoCodec codec;
    codec.codecType = webrtc::kVideoCodecH264;
    codec.width = static_cast<uint16_t>(sizes.back().first);
    codec.height = static_cast<uint16_t>(sizes.back().second);
    codec.maxFramerate = 30;
    codec.startBitrate = 0;
    codec.numberOfSimulcastStreams = static_cast<unsigned char>(sizes.size() > 1 ? sizes.size() : 0);
    for (size_t i = 0; i < sizes.size(); ++i) {
        auto& s = codec.simulcastStream[i];
        s.width = sizes[i].first;
        s.height = sizes[i].second;
        s.maxFramerate = 30;
        const unsigned kbps = static_cast<unsigned>(sizes[i].first * sizes[i].second / 300);
        s.minBitrate = kbps / 4;
        s.targetBitrate = kbps;
        s.maxBitrate = kbps;
        codec.startBitrate += kbps;
    }
    codec.maxBitrate = codec.startBitrate;
    return codec;
}

webrtc::VideoEncoder::Settings encoder_settings(size_t max_payload = 1200)
{
    return webrtc::VideoEncoder::Settings(webrtc::VideoEncoder::Capabilities(false), 4, max_payload);
}

webrtc::VideoEncoder::RateControlParameters rates(uint32_t bps, double fps)
{
    webrtc::VideoBitrateAllocation allocation;
    allocation.SetBitrate(0, 0, bps);
    return webrtc::VideoEncoder::RateControlParameters(allocation, fps);
}

std::vector<size_t> key_frame_positions(const std::vector<Encoded_Images::Entry>& images)
{
    std::vector<size_t> keys;
    for (size_t i = 0; i < images.size(); ++i)
        if (images[i].image._frameType == VideoFrameType::kVideoFrameKey) keys.push_back(i);
    return keys;
}

// The index of the input frame an image was made from (its RTP stamp counts frames at 30 fps).
uint32_t frame_index(const Encoded_Images::Entry& e) { return (e.image.RtpTimestamp() - 90000) / 3000; }

class OpenH264Encoder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::load_debian_openh264()); }

    velmora_test::Temp_Dir dir;
    Encoded_Images images;
    webrtc::H264EncoderSettings settings;
    H264EncoderImpl encoder{webrtc::CreateEnvironment(), settings};
};

class OpenH264Simulcast : public OpenH264Encoder, public ::testing::WithParamInterface<int> {};

TEST_P(OpenH264Simulcast, EveryStreamDecodesWithFfmpegCloseToItsScaledSource)
{
    const std::vector<std::pair<int, int>> all = {{320, 180}, {640, 360}, {1280, 720}};
    const std::vector<std::pair<int, int>> sizes(all.end() - GetParam(), all.end());
    const auto codec = h264_codec(sizes);
    ASSERT_EQ(encoder.InitEncode(&codec, encoder_settings()), 0);
    ASSERT_EQ(encoder.RegisterEncodeCompleteCallback(&images), 0);
    constexpr int kFrames = 20;
    const auto source = test::test_pattern(dir.path(), 1280, 720, kFrames);
    ASSERT_EQ(source.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(encoder.Encode(test::frame_of(source[i], i), nullptr), 0);

    // The reference of each lower stream is scaled from the one above it, as the encoder does.
    auto reference = source;
    for (int stream = GetParam() - 1; stream >= 0; --stream) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        const auto [width, height] = sizes[stream];
        if (reference[0]->width() != width) {
            for (auto& picture : reference) {
                auto scaled = webrtc::I420Buffer::Create(width, height);
                scaled->ScaleFrom(*picture);
                picture = scaled;
            }
        }
        const auto stream_images = images.of_stream(stream);
        ASSERT_EQ(stream_images.size(), size_t(kFrames));
        EXPECT_EQ(key_frame_positions(stream_images), std::vector<size_t>{0});
        EXPECT_TRUE(stream_images[0].info.codecSpecific.H264.idr_frame);
        for (const auto& e : stream_images) {
            EXPECT_EQ(e.image._encodedWidth, uint32_t(width));
            EXPECT_EQ(e.info.codecType, webrtc::kVideoCodecH264);
            EXPECT_GE(e.image.qp_, 22);
            EXPECT_LE(e.image.qp_, 45);
        }
        const auto decoded = test::ffmpeg_decode(dir.path(), images.stream_bytes(stream), width, height);
        ASSERT_EQ(decoded.size(), size_t(kFrames));
        for (int i = 0; i < kFrames; ++i) EXPECT_GT(test::psnr(*decoded[i], *reference[i]), 32.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, OpenH264Simulcast, ::testing::Values(1, 2, 3));

TEST_F(OpenH264Encoder, SingleNalUnitModeKeepsEveryUnitWithinThePayloadSize)
{
    velmora_test::Recording_Sink log;
    H264EncoderImpl single{webrtc::CreateEnvironment(), {webrtc::H264PacketizationMode::SingleNalUnit}};
    const auto codec = h264_codec({{1280, 720}});
    ASSERT_EQ(single.InitEncode(&codec, encoder_settings(1200)), 0);
    EXPECT_EQ(test::count_lines(log, "Encoder is configured with NALU constraint: 1200 bytes", logging::LogLevel_INFO), 1);
    ASSERT_EQ(single.RegisterEncodeCompleteCallback(&images), 0);
    const auto source = test::test_pattern(dir.path(), 1280, 720, 5);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(single.Encode(test::frame_of(source[i], i), nullptr), 0);
    ASSERT_EQ(images.entries.size(), 5u);
    size_t slices = 0;
    for (const auto& e : images.entries) {
        EXPECT_EQ(e.info.codecSpecific.H264.packetization_mode, webrtc::H264PacketizationMode::SingleNalUnit);
        for (const auto& nal : webrtc::H264::FindNaluIndices(e.image.data(), e.image.size())) {
            EXPECT_LE(nal.payload_size, 1200u);
            const uint8_t type = e.image.data()[nal.payload_start_offset] & 0x1f;
            if (type == webrtc::H264::kIdr || type == webrtc::H264::kSlice) ++slices;
        }
    }
    EXPECT_GT(slices, 10u);  // a 720p key frame needs many slices of 1200 bytes
    EXPECT_EQ(test::ffmpeg_decode(dir.path(), images.stream_bytes(0), 1280, 720).size(), 5u);
}

// Key frames at the start, after a pause and on request, and otherwise at the long interval alone: ten seconds
// of frames (a cut to a flat picture among them, and a change of frame rate) bring no other. Each key frame costs
// the stream many frames' bytes, and one every two seconds, as OpenH264 was set before, was 5-6 in every
// 13-second run that nobody asked for.
TEST_F(OpenH264Encoder, KeyFramesComeAtTheStartAfterAPauseAndOnRequestOnly)
{
    const auto codec = h264_codec({{320, 180}});
    ASSERT_EQ(encoder.InitEncode(&codec, encoder_settings()), 0);
    ASSERT_EQ(encoder.RegisterEncodeCompleteCallback(&images), 0);
    const auto source = test::test_pattern(dir.path(), 320, 180, 30);
    auto flat = webrtc::I420Buffer::Create(320, 180);
    webrtc::I420Buffer::SetBlack(flat.get());
    // Stamps follow the frame rate: 30 fps up to frame 30, 15 fps after it.
    auto encode = [&](int index, const std::vector<VideoFrameType>* types = nullptr) {
        const int stamp = index < 30 ? index : 30 + 2 * (index - 30);
        const bool cut = index >= 150 && index < 165;
        auto frame = test::frame_of(cut ? flat : source[size_t(index) % source.size()], stamp);
        frame.set_rtp_timestamp(static_cast<uint32_t>(90000 + 3000 * index));
        return encoder.Encode(frame, types);
    };
    constexpr int kFrames = 300;
    for (int i = 0; i < kFrames; ++i) {
        if (i == 30) encoder.SetRates(rates(600000, 15));
        ASSERT_EQ(encode(i), 0);
    }
    // Rate control may skip a frame after a key frame.
    ASSERT_GT(images.entries.size(), size_t(kFrames - 10));
    EXPECT_EQ(key_frame_positions(images.entries), (std::vector<size_t>{0}));

    // A pause stops the stream; the first frame after it is a key frame.
    images.entries.clear();
    encoder.SetRates(rates(0, 15));
    ASSERT_EQ(encode(kFrames), 0);
    EXPECT_TRUE(images.entries.empty());
    encoder.SetRates(rates(600000, 15));
    for (int i = kFrames + 1; i < kFrames + 4; ++i) ASSERT_EQ(encode(i), 0);
    // A request for the stream, and a list that does not reach it (it stays a delta frame).
    const std::vector<VideoFrameType> key{VideoFrameType::kVideoFrameKey};
    const std::vector<VideoFrameType> none;
    ASSERT_EQ(encode(kFrames + 4, &key), 0);
    ASSERT_EQ(encode(kFrames + 5, &none), 0);
    const std::vector<VideoFrameType> empty{VideoFrameType::kEmptyFrame};
    ASSERT_EQ(encode(kFrames + 6, &empty), 0);  // nothing for a stream asked to send nothing
    std::vector<uint32_t> delivered, key_frames;
    for (const auto& e : images.entries) {
        delivered.push_back(frame_index(e));
        if (e.image._frameType == VideoFrameType::kVideoFrameKey) key_frames.push_back(frame_index(e));
        EXPECT_EQ(e.info.codecSpecific.H264.idr_frame, e.image._frameType == VideoFrameType::kVideoFrameKey);
    }
    EXPECT_EQ(key_frames, (std::vector<uint32_t>{kFrames + 1, kFrames + 4}));
    EXPECT_EQ(delivered.back(), uint32_t(kFrames + 5));  // the last was not encoded
    EXPECT_EQ(std::count(delivered.begin(), delivered.end(), uint32_t(kFrames)), 0);
}

TEST_F(OpenH264Encoder, RefusesBadSettingsAndCallsOutOfOrder)
{
    velmora_test::Recording_Sink log;
    const auto good = h264_codec({{320, 180}});
    auto vp8 = good, no_rate = good, no_width = good, skewed = h264_codec({{320, 180}, {640, 480}});
    vp8.codecType = webrtc::kVideoCodecVP8;
    no_rate.maxFramerate = 0;
    no_width.width = 0;
    struct Case {
        const webrtc::VideoCodec* codec;
        int result;
    } cases[] = {{nullptr, -4}, {&vp8, -4}, {&no_rate, -4}, {&no_width, -4}, {&skewed, -15}};
    for (const auto& c : cases) EXPECT_EQ(encoder.InitEncode(c.codec, encoder_settings()), c.result);

    const auto source = test::test_pattern(dir.path(), 320, 180, 2);
    EXPECT_EQ(encoder.Encode(test::frame_of(source[0], 0), nullptr), -7);
    encoder.SetRates(rates(300000, 30));
    EXPECT_EQ(test::count_lines(log, "SetRates() while uninitialized.", logging::LogLevel_WARNING), 1);

    ASSERT_EQ(encoder.InitEncode(&good, encoder_settings()), 0);
    EXPECT_EQ(encoder.Encode(test::frame_of(source[0], 0), nullptr), -7);  // no callback yet
    EXPECT_EQ(test::count_lines(log, "InitEncode() has been called, but a callback function has not been set",
                                logging::LogLevel_WARNING),
              1);
    encoder.SetRates(rates(300000, 0.5));
    EXPECT_EQ(test::count_lines(log, "Invalid frame rate: 0.5", logging::LogLevel_WARNING), 1);
    ASSERT_EQ(encoder.RegisterEncodeCompleteCallback(&images), 0);
    EXPECT_EQ(encoder.Encode(test::frame_of(source[1], 1), nullptr), 0);
    EXPECT_EQ(images.entries.size(), 1u);

    EXPECT_EQ(encoder.Release(), 0);
    EXPECT_EQ(encoder.Encode(test::frame_of(source[1], 2), nullptr), -7);
}

TEST(OpenH264Threads, ThreadsFollowThePictureSizeAndTheCores)
{
    struct Case {
        std::optional<int> limit;
        int width, height, cores, threads;
    } cases[] = {
        {std::nullopt, 1920, 1080, 16, 1}, {8, 1920, 1080, 12, 8}, {8, 1920, 1080, 6, 4}, {2, 1920, 1080, 12, 2},
        {8, 1920, 1080, 2, 1},             {8, 1280, 720, 4, 4},   {8, 640, 480, 4, 1},   {8, 641, 480, 3, 4},
        {8, 1280, 961, 6, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openh264_thread_count(c.limit, c.width, c.height, c.cores), c.threads)
            << c.width << "x" << c.height << " on " << c.cores << " cores, limit " << c.limit.value_or(-1);
}

TEST_F(OpenH264Encoder, TheFactoriesHandOutTheOpenH264CodersOnceTheLibraryIsLoaded)
{
    const auto env = webrtc::CreateEnvironment();
    InternalVelmoraEncoderFactory encoders;
    auto made = encoders.Create(env, webrtc::SdpVideoFormat("H264", {{"profile-level-id", "640c1f"},
                                                                     {"packetization-mode", "1"}}));
    ASSERT_TRUE(made);
    const auto info = made->GetEncoderInfo();
    EXPECT_EQ(info.implementation_name, "OpenH264");
    EXPECT_TRUE(info.supports_simulcast);
    EXPECT_EQ(info.preferred_pixel_formats, std::vector<webrtc::VideoFrameBuffer::Type>{webrtc::VideoFrameBuffer::Type::kI420});
    InternalDecoderFactory decoders;
    auto decoder = decoders.Create(env, H264EncoderTemplateAdapter::SupportedFormats()[0]);
    ASSERT_TRUE(decoder);
    EXPECT_STREQ(decoder->ImplementationName(), "OpenH264");
}

}  // namespace
}  // namespace com::velmora::video::codec
