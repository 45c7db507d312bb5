// The built-in coders on a 640x360 test pattern: every frame comes back at PSNR > 35 dB with its RTP
// timestamp, a key-frame request gives a key frame, and bad settings and bad data get their codes.
#include <filesystem>

#include <gtest/gtest.h>
#include <libyuv/convert_from.h>
#include <malloc.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "webrtc/codecs/builtin_coders.h"
#include "webrtc/mock/fake_coders.h"
#include "webrtc/mock/frame_tools.h"
#include "vp9_frames.h"

namespace {

using namespace webrtc;

struct CoderCase {
    const char* name;
    VideoCodecType type;
    std::unique_ptr<VideoEncoder> (*encoder)();
    std::unique_ptr<VideoDecoder> (*decoder)();
};

const CoderCase kCases[] = {
    {"VP8", kVideoCodecVP8, [] { return CreateVp8Encoder(CreateEnvironment()); }, [] { return CreateVp8Decoder(CreateEnvironment()); }},
    {"VP9", kVideoCodecVP9, [] { return CreateVp9Encoder(CreateEnvironment()); },
     []() -> std::unique_ptr<VideoDecoder> { return VP9Decoder::Create(); }},
    {"AV1", kVideoCodecAV1, [] { return CreateLibaomAv1Encoder(CreateEnvironment()); }, [] { return CreateDav1dDecoder(); }},
};

VideoCodec Settings640(VideoCodecType type) {
    VideoCodec c;
    c.codecType = type;
    c.width = 640;
    c.height = 360;
    c.maxFramerate = 30;
    c.startBitrate = 2000;
    c.maxBitrate = 2500;
    return c;
}

const VideoEncoder::Settings kEncoderSettings(VideoEncoder::Capabilities(false), 2, 1200);

class BuiltinCoders : public ::testing::TestWithParam<CoderCase> {};

TEST_P(BuiltinCoders, RoundTripKeepsPictureAndTimestamps) {
    const auto& c = GetParam();
    auto enc = c.encoder();
    auto dec = c.decoder();
    test::RecordingEncodedCallback encoded;
    test::RecordingDecodedCallback decoded;
    VideoCodec settings = Settings640(c.type);
    ASSERT_EQ(enc->InitEncode(&settings, kEncoderSettings), 0);
    enc->RegisterEncodeCompleteCallback(&encoded);
    VideoBitrateAllocation alloc;
    alloc.SetBitrate(0, 0, 2'000'000);
    enc->SetRates(VideoEncoder::RateControlParameters(alloc, 30));
    VideoDecoder::Settings ds;
    ds.set_codec_type(c.type);
    ASSERT_TRUE(dec->Configure(ds));
    dec->RegisterDecodeCompleteCallback(&decoded);

    constexpr int kFrames = 20;
    std::vector<scoped_refptr<I420Buffer>> sent;
    for (int i = 0; i < kFrames; ++i) {
        sent.push_back(test::MakePatternFrame(640, 360, i));
        VideoFrame f = VideoFrame::Builder().set_video_frame_buffer(sent.back()).set_rtp_timestamp(90000 + i * 3000).build();
        std::vector<VideoFrameType> types{i == 10 ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta};
        ASSERT_EQ(enc->Encode(f, &types), 0);
    }
    auto images = encoded.images();
    ASSERT_EQ(images.size(), static_cast<size_t>(kFrames)) << "an encoder dropped a frame at 2 Mbit/s";
    EXPECT_EQ(images[0]._frameType, VideoFrameType::kVideoFrameKey);
    EXPECT_EQ(images[1]._frameType, VideoFrameType::kVideoFrameDelta);
    EXPECT_EQ(images[10]._frameType, VideoFrameType::kVideoFrameKey) << "the key-frame request was not honoured";
    for (const auto& im : images) ASSERT_EQ(dec->Decode(im, false, 0), 0);
    auto frames = decoded.frames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(frames[i].rtp_timestamp(), static_cast<uint32_t>(90000 + i * 3000));
        auto got = frames[i].video_frame_buffer()->ToI420();
        EXPECT_GT(test::I420Psnr(*sent[i], *got), 35.0) << c.name << " frame " << i;
    }
}

TEST_P(BuiltinCoders, RefusesBadSettingsAndUninitialisedUse) {
    const auto& c = GetParam();
    auto enc = c.encoder();
    test::RecordingEncodedCallback encoded;
    enc->RegisterEncodeCompleteCallback(&encoded);
    VideoFrame f = VideoFrame::Builder().set_video_frame_buffer(test::MakePatternFrame(64, 64, 0)).build();
    EXPECT_EQ(enc->Encode(f, nullptr), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
    EXPECT_EQ(enc->InitEncode(nullptr, kEncoderSettings), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
    VideoCodec wrong = Settings640(c.type == kVideoCodecVP8 ? kVideoCodecVP9 : kVideoCodecVP8);
    EXPECT_EQ(enc->InitEncode(&wrong, kEncoderSettings), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
    VideoCodec no_size = Settings640(c.type);
    no_size.width = 0;
    EXPECT_EQ(enc->InitEncode(&no_size, kEncoderSettings), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
    VideoCodec simulcast = Settings640(c.type);
    simulcast.numberOfSimulcastStreams = 2;
    EXPECT_EQ(enc->InitEncode(&simulcast, kEncoderSettings), WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED);
}

TEST_P(BuiltinCoders, GarbageDataIsADecodeErrorNotACrash) {
    const auto& c = GetParam();
    auto dec = c.decoder();
    test::RecordingDecodedCallback decoded;
    VideoDecoder::Settings ds;
    ASSERT_TRUE(dec->Configure(ds));
    dec->RegisterDecodeCompleteCallback(&decoded);
    EncodedImage empty;
    EXPECT_EQ(dec->Decode(empty, false, 0), WEBRTC_VIDEO_CODEC_ERROR);
    uint8_t junk[300];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
    EncodedImage bad;
    bad.SetEncodedData(EncodedImageBuffer::Create(junk, sizeof junk));
    EXPECT_EQ(dec->Decode(bad, false, 0), WEBRTC_VIDEO_CODEC_ERROR);
    EXPECT_TRUE(decoded.frames().empty());
}

INSTANTIATE_TEST_SUITE_P(Libs, BuiltinCoders, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes in use by the process's heap, mapped blocks included (libvpx's frame buffers are such blocks).
size_t HeapBytes() {
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A key frame whose header declares a picture far beyond the decoders' bound (the rest of its data is the
// real frame's) is refused before libvpx sizes its buffers for it; the real frame still decodes after it.
struct OversizeCase {
    const char* name;
    VideoCodecType type;
    size_t coder;                             // index in kCases
    void (*declare)(std::vector<uint8_t>&);  // writes the large size into the key frame's header
    bool real_frame_decodes = false;          // the real frame stays in front and its picture comes out
    int32_t answer = WEBRTC_VIDEO_CODEC_REFUSED_BUDGET;  // what Decode answers otherwise
};

// A 79-byte VP9 key frame of 16384x16384 whose header ends in a compressed-header size of 0: libvpx sizes
// itself for the picture before it finds the size wrong.
std::vector<uint8_t> HugeKeyFrameWithoutCompressedHeader() { return test::HeaderOnlyVp9Frame({.width = 16384, .height = 16384}); }

// `frame` as a superframe of one frame with a two-byte size; the size says `declared`.
std::vector<uint8_t> SuperframeOf(std::vector<uint8_t> frame, size_t declared) {
    constexpr uint8_t kMarker = 0xc0 | (1 << 3);  // one frame, two bytes for its size
    frame.insert(frame.end(), {kMarker, static_cast<uint8_t>(declared), static_cast<uint8_t>(declared >> 8), kMarker});
    return frame;
}

const OversizeCase kOversize[] = {
    // VP8: 14-bit width and height after the start code, 16383x16383.
    {"VP8", kVideoCodecVP8, 0, [](std::vector<uint8_t>& f) { f[6] = f[8] = 0xff, f[7] = f[9] = 0x3f; }},
    // VP9 profile 0: 16-bit frame_width_minus_1 and frame_height_minus_1 from bit 36 on, 16384x16384.
    {"VP9", kVideoCodecVP9, 1,
     [](std::vector<uint8_t>& f) {
         for (int bit = 36; bit < 68; ++bit) {
             const bool one = (bit - 36) % 16 >= 2;  // 0x3fff
             const auto mask = static_cast<uint8_t>(0x80 >> (bit % 8));
             f[bit / 8] = one ? f[bit / 8] | mask : f[bit / 8] & ~mask;
         }
     }},
    // VP9 frames whose header the full parser gives up on, read by the size alone.
    {"VP9CompressedHeaderSize0", kVideoCodecVP9, 1, [](std::vector<uint8_t>& f) { f = HugeKeyFrameWithoutCompressedHeader(); }},
    {"VP9Superframe", kVideoCodecVP9, 1, [](std::vector<uint8_t>& f) { f = SuperframeOf(HugeKeyFrameWithoutCompressedHeader(), 79); }},
    // The frame's size runs into the index: libvpx decodes it to the end of the data.
    {"VP9SuperframeSizeIntoTheIndex", kVideoCodecVP9, 1,
     [](std::vector<uint8_t>& f) { f = SuperframeOf(HugeKeyFrameWithoutCompressedHeader(), 83); }, false,
     WEBRTC_VIDEO_CODEC_ERROR},  // an index that does not add up: a broken frame, not a refused stream
    // Without an index, libvpx decodes what follows the end of a frame's data as another frame.
    {"VP9AfterARealFrame", kVideoCodecVP9, 1,
     [](std::vector<uint8_t>& f) {
         const auto huge = HugeKeyFrameWithoutCompressedHeader();
         f.insert(f.end(), huge.begin(), huge.end());
     },
     true},
};

void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.name; }

class OversizeFrames : public ::testing::TestWithParam<OversizeCase> {};

TEST_P(OversizeFrames, AreRefusedBeforeTheDecoderSizesItselfForThem) {
    const auto& c = GetParam();
    auto enc = kCases[c.coder].encoder();
    test::RecordingEncodedCallback encoded;
    VideoCodec settings = Settings640(c.type);
    ASSERT_EQ(enc->InitEncode(&settings, kEncoderSettings), 0);
    enc->RegisterEncodeCompleteCallback(&encoded);
    const std::vector<VideoFrameType> key{VideoFrameType::kVideoFrameKey};
    ASSERT_EQ(enc->Encode(VideoFrame::Builder().set_video_frame_buffer(test::MakePatternFrame(640, 360, 0)).set_rtp_timestamp(90).build(), &key), 0);
    ASSERT_EQ(encoded.images().size(), 1u);
    const EncodedImage real = encoded.images()[0];
    std::vector<uint8_t> bytes(real.data(), real.data() + real.size());
    c.declare(bytes);

    auto dec = kCases[c.coder].decoder();
    test::RecordingDecodedCallback decoded;
    ASSERT_TRUE(dec->Configure(VideoDecoder::Settings()));
    dec->RegisterDecodeCompleteCallback(&decoded);
    EncodedImage large;
    large.SetEncodedData(EncodedImageBuffer::Create(bytes.data(), bytes.size()));
    const size_t before = HeapBytes();
    EXPECT_EQ(dec->Decode(large, false, 0), c.real_frame_decodes ? 0 : c.answer);
    EXPECT_LT(HeapBytes(), before + (64u << 20)) << "the decoder took " << (HeapBytes() - before) / (1 << 20) << " MiB";
    EXPECT_EQ(dec->Decode(real, false, 0), 0);
    ASSERT_EQ(decoded.frames().size(), c.real_frame_decodes ? 2u : 1u);
    for (const auto& picture : decoded.frames()) EXPECT_EQ(picture.width(), 640);
}

// One key frame of `picture` as libvpx encodes it in VP9 `profile`: 1 with 4:4:4 planes, 2 with 4:2:0 planes
// of `depth` bits (10 or 12). Empty when libvpx cannot.
std::vector<uint8_t> Vp9KeyFrameOfProfile(int profile, const I420BufferInterface& picture, int depth = 10) {
    const int w = picture.width(), h = picture.height();
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) return {};
    cfg.g_w = static_cast<unsigned>(w);
    cfg.g_h = static_cast<unsigned>(h);
    cfg.g_profile = static_cast<unsigned>(profile);
    cfg.g_lag_in_frames = 0;
    cfg.rc_target_bitrate = 4000;
    vpx_codec_flags_t flags = 0;
    if (profile == 2) {
        cfg.g_bit_depth = depth == 12 ? VPX_BITS_12 : VPX_BITS_10;
        cfg.g_input_bit_depth = static_cast<unsigned>(depth);
        flags = VPX_CODEC_USE_HIGHBITDEPTH;
    }
    vpx_codec_ctx_t ctx;
    if (vpx_codec_enc_init(&ctx, vpx_codec_vp9_cx(), &cfg, flags) != VPX_CODEC_OK) return {};
    vpx_image_t* img = vpx_img_alloc(nullptr, profile == 1 ? VPX_IMG_FMT_I444 : VPX_IMG_FMT_I42016, cfg.g_w, cfg.g_h, 16);
    if (profile == 1) {
        libyuv::I420ToI444(picture.DataY(), picture.StrideY(), picture.DataU(), picture.StrideU(), picture.DataV(), picture.StrideV(),
                           img->planes[0], img->stride[0], img->planes[1], img->stride[1], img->planes[2], img->stride[2], w, h);
    } else {
        img->bit_depth = static_cast<unsigned>(depth);
        const uint8_t* src[] = {picture.DataY(), picture.DataU(), picture.DataV()};
        const int stride[] = {picture.StrideY(), picture.StrideU(), picture.StrideV()};
        for (int plane = 0; plane < 3; ++plane)
            for (int row = 0; row < (plane ? (h + 1) / 2 : h); ++row)
                for (int col = 0; col < (plane ? (w + 1) / 2 : w); ++col)
                    reinterpret_cast<uint16_t*>(img->planes[plane] + row * img->stride[plane])[col] =
                        static_cast<uint16_t>(src[plane][row * stride[plane] + col] << (depth - 8));
    }
    std::vector<uint8_t> out;
    if (vpx_codec_encode(&ctx, img, 0, 1, VPX_EFLAG_FORCE_KF, VPX_DL_REALTIME) == VPX_CODEC_OK) {
        vpx_codec_iter_t iter = nullptr;
        while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&ctx, &iter))
            if (pkt->kind == VPX_CODEC_CX_FRAME_PKT)
                out.insert(out.end(), static_cast<const uint8_t*>(pkt->data.frame.buf),
                           static_cast<const uint8_t*>(pkt->data.frame.buf) + pkt->data.frame.sz);
    }
    vpx_img_free(img);
    vpx_codec_destroy(&ctx);
    return out;
}

// Every VP9 profile the decoder factories list gives pictures: those of profiles 1 and 2 (in both its depths)
// are converted to 4:2:0 in 8 bits.
TEST(Vp9Profiles, OneAndTwoDecodeToTheirPicture) {
    const auto picture = test::MakePatternFrame(320, 180, 3);
    for (const auto& [profile, depth] : {std::pair{1, 8}, std::pair{2, 10}, std::pair{2, 12}}) {
        SCOPED_TRACE("profile " + std::to_string(profile) + ", " + std::to_string(depth) + " bits");
        const auto bytes = Vp9KeyFrameOfProfile(profile, *picture, depth);
        ASSERT_FALSE(bytes.empty());
        auto dec = VP9Decoder::Create();
        test::RecordingDecodedCallback decoded;
        ASSERT_TRUE(dec->Configure(VideoDecoder::Settings()));
        dec->RegisterDecodeCompleteCallback(&decoded);
        EncodedImage image;
        image.SetEncodedData(EncodedImageBuffer::Create(bytes.data(), bytes.size()));
        EXPECT_EQ(dec->Decode(image, false, 0), 0);
        ASSERT_EQ(decoded.frames().size(), 1u);
        EXPECT_GT(test::I420Psnr(*picture, *decoded.frames()[0].video_frame_buffer()->ToI420()), 30.0);
    }
}

// The threads this process runs now.
size_t ThreadsOfProcess() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A VP8 encoder told of many cores starts the threads its picture needs, not one per core: on a small picture
// extra threads only hand work back and forth (and spin while they wait).
TEST(Vp8Threads, FollowThePictureNotTheCores) {
    const VideoEncoder::Settings many_cores(VideoEncoder::Capabilities(false), 16, 1200);
    struct Case {
        int width, height;
        size_t at_most;  // threads libvpx may start: its workers and its loop-filter thread
    } const cases[] = {{640, 480, 0}, {1280, 720, 2}, {1920, 1080, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const size_t before = ThreadsOfProcess();
        auto enc = CreateVp8Encoder(CreateEnvironment());
        test::RecordingEncodedCallback encoded;
        VideoCodec settings = Settings640(kVideoCodecVP8);
        settings.width = static_cast<uint16_t>(c.width);
        settings.height = static_cast<uint16_t>(c.height);
        ASSERT_EQ(enc->InitEncode(&settings, many_cores), 0);
        enc->RegisterEncodeCompleteCallback(&encoded);
        const std::vector<VideoFrameType> key{VideoFrameType::kVideoFrameKey};
        const auto frame = VideoFrame::Builder().set_video_frame_buffer(test::MakePatternFrame(c.width, c.height, 0)).set_rtp_timestamp(0).build();
        ASSERT_EQ(enc->Encode(frame, &key), 0);
        ASSERT_EQ(encoded.images().size(), 1u);
        EXPECT_LE(ThreadsOfProcess() - before, c.at_most);
    }
}

INSTANTIATE_TEST_SUITE_P(Libvpx, OversizeFrames, ::testing::ValuesIn(kOversize), [](const auto& info) { return std::string(info.param.name); });

TEST(BuiltinFactories, ServeVp8Vp9Av1AndNothingElse) {
    auto ef = CreateBuiltinVideoEncoderFactory();
    auto df = CreateBuiltinVideoDecoderFactory();
    ASSERT_EQ(ef->GetSupportedFormats().size(), 3u);
    for (const auto& f : ef->GetSupportedFormats()) {
        EXPECT_NE(ef->Create(CreateEnvironment(), f), nullptr) << f.ToString();
        EXPECT_NE(df->Create(CreateEnvironment(), f), nullptr) << f.ToString();
    }
    EXPECT_EQ(ef->Create(CreateEnvironment(), SdpVideoFormat("H264")), nullptr);
    EXPECT_EQ(ef->Create(CreateEnvironment(), SdpVideoFormat("VP9", {{"profile-id", "2"}})), nullptr);
    EXPECT_EQ(df->Create(CreateEnvironment(), SdpVideoFormat(test::kPassThroughCodecName)), nullptr);
}

}  // namespace
