// The OpenH264 decoder over Debian's OpenH264 build: streams made by ffmpeg with libx264 decode to what ffmpeg
// decodes from them, parameter sets alone give no picture, and damaged or out-of-order input gives codes.
#include "velmora_client_lib/velm_video/codec/h264/h264_decoder_impl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "test_tools.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/h264/tests/h264_test_media.h"
#include "velmora_client_lib/velm_video/codec/tests/log_lines.h"
#include "webrtc/codecs/h264_bitstream_parser.h"

namespace com::velmora::video::codec {
namespace {

// Keeps the pictures in the order they are delivered, so that a test can match picture i with
// access unit i and reference i.
class Decoded_Frames : public webrtc::DecodedImageCallback {
public:
    int32_t Decoded(webrtc::VideoFrame& frame) override
    {
        frames.push_back(frame);
        return 0;
    }
    std::vector<webrtc::VideoFrame> frames;
};

// A clip of ffmpeg's test pattern encoded by libx264 with an access unit delimiter before every picture.
std::vector<uint8_t> libx264_clip(const std::filesystem::path& dir, const std::string& size, int frames,
                                  const std::vector<std::string>& codec_args)
{
    // The name is the same for every call, but the bytes are read back before returning, so one
    // directory serves several clips in turn.
    const auto out = dir / "x264.h264";
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30", "-frames:v",
                                  std::to_string(frames), "-pix_fmt", "yuv420p", "-c:v", "libx264"};
    // ffmpeg applies options to the next file named, so these must stand after the input and
    // before the output path.
    args.insert(args.end(), codec_args.begin(), codec_args.end());
    // access_units() splits on the delimiters that aud=1 asks for. With -g 10 a key frame comes at
    // picture 10 at the latest, so a 12-picture clip has more than one.
    args.insert(args.end(), {"-x264-params", "aud=1", "-g", "10", out.string()});
    EXPECT_EQ(test::run_ffmpeg(args), "");
    std::ifstream in(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The access units of a stream whose pictures each start with a delimiter.
std::vector<std::vector<uint8_t>> access_units(const std::vector<uint8_t>& stream)
{
    std::vector<std::vector<uint8_t>> units;
    for (const auto& nal : webrtc::H264::FindNaluIndices(stream.data(), stream.size())) {
        // The low five bits of the first payload byte are the NAL unit type: 0x67 & 0x1f = 7, a
        // sequence parameter set. The empty check opens a unit even if the stream doesn't begin
        // with a delimiter.
        if ((stream[nal.payload_start_offset] & 0x1f) == webrtc::H264::kAud || units.empty()) units.emplace_back();
        // Copying from start_offset, not from the payload, keeps the start code, so each unit is a
        // valid Annex B stream by itself.
        const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(nal.start_offset);
        units.back().insert(units.back().end(), begin,
                            stream.begin() + static_cast<std::ptrdiff_t>(nal.payload_start_offset + nal.payload_size));
    }
    return units;
}

webrtc::EncodedImage image_of(const std::vector<uint8_t>& bytes, uint32_t rtp_timestamp = 0)
{
    webrtc::EncodedImage image;
    image.SetEncodedData(webrtc::EncodedImageBuffer::Create(bytes.data(), bytes.size()));
    image.SetRtpTimestamp(rtp_timestamp);
    // The video RTP clock runs at 90 kHz, so dividing by 90 gives milliseconds, rounded down: 3000
    // becomes 33, 9000 becomes 100.
    image.ntp_time_ms_ = rtp_timestamp / 90;
    return image;
}

// The type can be changed so that a test can offer the decoder a codec it must refuse.
webrtc::VideoDecoder::Settings h264_settings(webrtc::VideoCodecType type = webrtc::kVideoCodecH264)
{
    webrtc::VideoDecoder::Settings settings;
    settings.set_codec_type(type);
    return settings;
}

class OpenH264Decoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::load_debian_openh264());
        ASSERT_TRUE(decoder.Configure(h264_settings()));
        // Decode needs both the configuration and this callback; with either missing it returns
        // -7, as the last test checks.
        ASSERT_EQ(decoder.RegisterDecodeCompleteCallback(&decoded), 0);
    }

    velmora_test::Temp_Dir dir;
    H264DecoderImpl decoder;
    Decoded_Frames decoded;
};

TEST_F(OpenH264Decoder, DecodesLibx264StreamsAsFfmpegDoes)
{
    struct Case {
        std::string name;
        int width, height;
        std::vector<std::string> args;
        // How many pictures may still be inside the decoder when the input ends; the test never
        // flushes them out.
        size_t held_back;
    } cases[] = {
        {"baseline", 640, 360, {"-profile:v", "baseline"}, 0},
        {"main, CABAC", 1280, 720, {"-profile:v", "main", "-bf", "0"}, 1},
        // Not whole macroblocks: the stream crops, the pictures keep their exact size.
        {"cropped", 322, 242, {"-profile:v", "baseline"}, 0},
    };
    constexpr int kFrames = 12;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decoded.frames.clear();
        const auto stream = libx264_clip(dir.path(), std::to_string(c.width) + "x" + std::to_string(c.height), kFrames, c.args);
        const auto reference = test::ffmpeg_decode(dir.path(), stream, c.width, c.height);
        ASSERT_EQ(reference.size(), size_t(kFrames));
        const auto units = access_units(stream);
        ASSERT_EQ(units.size(), size_t(kFrames));
        for (size_t i = 0; i < units.size(); ++i)
            ASSERT_EQ(decoder.Decode(image_of(units[i], uint32_t(3000 * (i + 1))), false, 0), 0) << "unit " << i;
        // OpenH264 holds back one picture of streams that may reorder; a picture leaves with its own stamps.
        ASSERT_GE(decoded.frames.size(), size_t(kFrames - c.held_back));
        // Only delivered pictures are compared. None of the streams has B-frames, so decoding
        // order is display order and index i names the same picture in the input, the output and
        // the reference. Stamps step by 3000, one picture at 30 fps, and start at 3000 so that
        // none equals the default 0.
        for (size_t i = 0; i < decoded.frames.size(); ++i) {
            const auto& frame = decoded.frames[i];
            EXPECT_EQ(frame.rtp_timestamp(), uint32_t(3000 * (i + 1)));
            EXPECT_EQ(frame.ntp_time_ms(), int64_t(3000 * (i + 1) / 90));
            ASSERT_EQ(frame.width(), c.width);
            ASSERT_EQ(frame.height(), c.height);
            // H.264 defines its decoding exactly, so two decoders should agree. 45 dB on 8-bit
            // samples is a mean squared error of about 2, which a shifted crop or a neighbouring
            // picture of the moving pattern would exceed.
            EXPECT_GT(test::psnr(*frame.video_frame_buffer()->ToI420(), *reference[i]), 45.0) << "frame " << i;
        }
    }
}

TEST_F(OpenH264Decoder, ParameterSetsAloneGiveNoPicture)
{
    velmora_test::Recording_Sink log;
    const auto stream = libx264_clip(dir.path(), "320x180", 1, {"-profile:v", "baseline"});
    std::vector<uint8_t> parameter_sets;
    for (const auto& nal : webrtc::H264::FindNaluIndices(stream.data(), stream.size())) {
        const uint8_t type = stream[nal.payload_start_offset] & 0x1f;
        // Leaves out the delimiter and the slices, so the decoder learns the picture format but
        // gets nothing to show.
        if (type == webrtc::H264::kSps || type == webrtc::H264::kPps)
            parameter_sets.insert(parameter_sets.end(), stream.begin() + static_cast<std::ptrdiff_t>(nal.start_offset),
                                  stream.begin() + static_cast<std::ptrdiff_t>(nal.payload_start_offset + nal.payload_size));
    }
    ASSERT_FALSE(parameter_sets.empty());
    // Input without a picture is not an error: the result is 0, and only the warning tells that
    // nothing came out.
    EXPECT_EQ(decoder.Decode(image_of(parameter_sets), false, 0), 0);
    EXPECT_TRUE(decoded.frames.empty());
    EXPECT_EQ(test::count_lines(log, "Decode incomplete.", logging::LogLevel_WARNING), 1);
}

TEST_F(OpenH264Decoder, DamagedInputGivesAnErrorAndTheNextKeyFrameStillDecodes)
{
    const auto stream = libx264_clip(dir.path(), "320x180", 2, {"-profile:v", "baseline"});
    const auto units = access_units(stream);
    ASSERT_EQ(units.size(), 2u);
    // Bytes with no start code, a picture cut short, and random changes all through a picture: each gives a
    // code, and the process goes on.
    std::mt19937 random(78);
    // 300 bytes of 0x5a can't contain the 00 00 01 of a start code.
    std::vector<std::vector<uint8_t>> damaged{std::vector<uint8_t>(300, 0x5a),
                                              std::vector<uint8_t>(units[0].begin(), units[0].begin() + 40)};
    for (int round = 0; round < 200; ++round) {
        // Even rounds damage the key picture, odd rounds the one after it. The seed is fixed, so
        // the same clip gets the same damage in each run.
        auto changed = units[round % 2];
        for (int n = 0; n < 8; ++n) changed[random() % changed.size()] = static_cast<uint8_t>(random());
        damaged.push_back(changed);
    }
    int errors = 0;
    for (const auto& bytes : damaged) {
        const int result = decoder.Decode(image_of(bytes), false, 0);
        EXPECT_TRUE(result == 0 || result == -1) << result;
        // Not every change must be noticed, since altered slice data may still decode to a wrong
        // picture; the check below asks for one error at least.
        errors += result == -1;
    }
    EXPECT_GT(errors, 0);
    // A fresh decoder (a peer's next session) and the same decoder after a new key frame both decode.
    ASSERT_TRUE(decoder.Configure(h264_settings()));
    // Damaged units may have delivered pictures too, so the count starts afresh. The callback set
    // in SetUp is still in use after the second Configure.
    decoded.frames.clear();
    EXPECT_EQ(decoder.Decode(image_of(units[0]), false, 0), 0);
    ASSERT_EQ(decoded.frames.size(), 1u);
    EXPECT_EQ(decoded.frames[0].width(), 320);
}

TEST_F(OpenH264Decoder, RefusesOtherCodecsEmptyImagesAndCallsOutOfOrder)
{
    velmora_test::Recording_Sink log;
    const auto image = image_of(access_units(libx264_clip(dir.path(), "320x180", 1, {"-profile:v", "baseline"}))[0]);

    H264DecoderImpl fresh;
    EXPECT_FALSE(fresh.Configure(h264_settings(webrtc::kVideoCodecVP8)));
    // -7 is WebRTC's code for an uninitialized codec: a refused Configure leaves the decoder as if
    // it had never been called.
    EXPECT_EQ(fresh.Decode(image, false, 0), -7);
    EXPECT_EQ(test::count_lines(log, "H264DecoderImpl::Decode not initialized.", logging::LogLevel_WARNING), 1);
    ASSERT_TRUE(fresh.Configure(h264_settings()));
    EXPECT_EQ(fresh.Decode(image, false, 0), -7);  // no callback
    // The missing callback gives the same -7 as the missing configuration, so only the warning's
    // text tells the two apart.
    EXPECT_EQ(test::count_lines(log, "Configure() has been called, but no callback function was set",
                                logging::LogLevel_WARNING),
              1);

    // An image that never had a buffer and one whose buffer has zero bytes are treated alike: -4,
    // WebRTC's parameter error, and one warning each.
    EXPECT_EQ(decoder.Decode(webrtc::EncodedImage(), false, 0), -4);
    EXPECT_EQ(decoder.Decode(image_of({}), false, 0), -4);
    EXPECT_EQ(test::count_lines(log, "H264DecoderImpl::Decode no image data.", logging::LogLevel_WARNING), 2);
    EXPECT_EQ(decoder.Release(), 0);
    // Release undoes the configuration, so the same valid image is now refused although the
    // callback was registered.
    EXPECT_EQ(decoder.Decode(image, false, 0), -7);
    EXPECT_TRUE(decoded.frames.empty());
    EXPECT_STREQ(decoder.ImplementationName(), "OpenH264");
}

}  // namespace
}  // namespace com::velmora::video::codec
