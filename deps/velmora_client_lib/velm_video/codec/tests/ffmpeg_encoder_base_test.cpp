/*
 * Tests the FFmpeg encoders end to end: synthetic pictures go through software coders, a Recorder
 * keeps the images handed to the callback, and libavcodec or the ffmpeg program decodes them for a
 * PSNR comparison with the input. RTP timestamps link the stages, as inputs and decoded pictures
 * are both kept in maps under them. Further tests look at the encoder's layers and contexts
 * directly, to check simulcast sizes, key frames, rate changes, input formats and error codes. In
 * all of them a callback and a successful InitEncode have to come before Encode delivers anything.
 */
#include "velmora_client_lib/velm_video/codec/ffmpeg_encoder_base.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "velmora_client_lib/velm_video/codec/codec_registry.h"
#include "velmora_client_lib/velm_video/codec/ffmpeg_coders.h"
#include "velmora_client_lib/velm_video/codec/tests/av1_streams.h"
#include "velmora_client_lib/velm_video/memory/vl_av_buffer.h"

namespace com::velmora::video::codec {
namespace {

// A smooth moving picture: luma waves, chroma gently varying, so that PSNR measures the codec, not aliasing.
uint8_t luma_at(int x, int y, int t, int width)
{
    // Scaling by the width keeps the pattern alike at all sizes: at width 1280 the scale is 2, so
    // x = 80 there gives what x = 40 gives at 640. The values stay within 68 to 188, so the cast
    // cannot overflow.
    const double scale = width / 640.0;
    return static_cast<uint8_t>(128 + 60 * std::sin((x / scale + 4 * t) / 20.0) * std::cos(y / scale / 15.0));
}

// U runs from 110 to 125 and moves with t, V runs from 125 to 140 and stands still. Rows are
// addressed through the strides because they may be longer than the picture is wide.
webrtc::scoped_refptr<webrtc::I420Buffer> picture(int width, int height, int t)
{
    auto buffer = webrtc::I420Buffer::Create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) buffer->MutableDataY()[y * buffer->StrideY() + x] = luma_at(x, y, t, width);
    for (int y = 0; y < buffer->ChromaHeight(); ++y)
        for (int x = 0; x < buffer->ChromaWidth(); ++x) {
            buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(110 + (x + t) % 16);
            buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(140 - y % 16);
        }
    return buffer;
}

webrtc::VideoFrame frame_of(webrtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer, uint32_t rtp)
{
    return webrtc::VideoFrame::Builder().set_video_frame_buffer(std::move(buffer)).set_rtp_timestamp(rtp).build();
}

// accepted lists the input formats the coder takes unconverted, while sw_format is the one that
// other input is converted to. The options are in the shape the encoder expects, each name holding
// an object with a value.
std::shared_ptr<CoderInfo> software_coder(const char* name, nlohmann::json options = nlohmann::json::object(),
                                          std::vector<int> accepted = {AV_PIX_FMT_YUV420P},
                                          int sw_format = AV_PIX_FMT_YUV420P)
{
    return std::make_shared<CoderInfo>(name, name, true, nullptr, sw_format, std::move(accepted),
                                       nlohmann::json::object(), std::move(options), nlohmann::json::object(),
                                       std::vector<std::string>{});
}

// Options that make each software encoder give every frame's packet at once.
nlohmann::json realtime_options(const std::string& name)
{
    // zerolatency switches off B-frames and look-ahead in libx264, so each frame's packet is there
    // when Encode returns. Tests that count images straight after encoding depend on it.
    if (name == "libx264") return {{"preset", {{"value", "ultrafast"}}}, {"tune", {{"value", "zerolatency"}}}};
    // usage 1 is "realtime".
    if (name == "libaom-av1") return {{"usage", {{"value", 1}}}, {"cpu-used", {{"value", 8}}}, {"lag-in-frames", {{"value", 0}}}};
    // Option documents hold a named constant by its value: deadline 1 is "realtime".
    return {{"deadline", {{"value", 1}}}, {"cpu-used", {{"value", 8}}}, {"lag-in-frames", {{"value", 0}}}};
}

// Rates are in kbit/s, as in WebRTC's own struct. With streams at 0 no simulcast is set up and
// start_kbps alone decides the starting rate.
webrtc::VideoCodec codec_settings(webrtc::VideoCodecType type, int width, int height, int streams = 0,
                                  unsigned start_kbps = 2000)
{
    webrtc::VideoCodec codec;
    codec.codecType = type;
    codec.width = static_cast<uint16_t>(width);
    codec.height = static_cast<uint16_t>(height);
    codec.maxFramerate = 30;
    codec.startBitrate = start_kbps;
    codec.maxBitrate = 20000;
    codec.numberOfSimulcastStreams = static_cast<unsigned char>(streams);
    for (int i = 0; i < streams; ++i) {
        auto& s = codec.simulcastStream[i];
        // Streams are ordered from small to large, each twice as wide as the one before. With
        // three streams at 1280x720 the divisors are 4, 2 and 1, giving 320x180, 640x360 and
        // 1280x720.
        const int divisor = 1 << (streams - 1 - i);
        s.width = width / divisor;
        s.height = height / divisor;
        s.maxFramerate = 30;
        s.minBitrate = 30;
        s.targetBitrate = 300 * (i + 1);
        s.maxBitrate = 600 * (i + 1);
    }
    return codec;
}

// No loss notification, one core, and payloads of at most 1200 bytes.
const webrtc::VideoEncoder::Settings kSettings(webrtc::VideoEncoder::Capabilities(false), 1, 1200);

// What the callback got, copied so that it can be examined after encoding. simulcast is -1 when an
// image carries no index, so a missing index is not taken for stream 0.
struct Image {
    std::vector<uint8_t> bytes;
    uint32_t rtp;
    int simulcast;
    bool key;
    uint32_t width, height;
    int qp;
    std::optional<webrtc::ScalabilityMode> mode;
    // Has a meaning for H.264 alone and is false for the other codecs.
    bool idr;
};

class Recorder : public webrtc::EncodedImageCallback {
public:
    Result OnEncodedImage(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info) override
    {
        // The bytes are copied, as the encoder's buffer need not last beyond this call. The codec
        // type is tested before the H.264 part is read because codecSpecific is a union, whose
        // other members would be misread.
        images.push_back({{image.data(), image.data() + image.size()}, image.RtpTimestamp(),
                          image.SimulcastIndex().value_or(-1), image._frameType == webrtc::VideoFrameType::kVideoFrameKey,
                          image._encodedWidth, image._encodedHeight, image.qp_, info->scalability_mode,
                          info->codecType == webrtc::kVideoCodecH264 && info->codecSpecific.H264.idr_frame});
        return Result(Result::OK);
    }
    // Keeps the order of arrival, so the result can be fed to a decoder as one stream.
    std::vector<Image> of_stream(int simulcast) const
    {
        std::vector<Image> result;
        for (const auto& image : images)
            if (image.simulcast == simulcast) result.push_back(image);
        return result;
    }
    std::vector<Image> images;
};

struct Decoded {
    int width, height;
    std::vector<uint8_t> luma;  // rows without padding
};

// libavcodec's decoder over one stream's images, each picture keyed by the RTP timestamp of its image.
std::map<uint32_t, Decoded> decode(const char* decoder_name, const std::vector<Image>& images)
{
    // Two images with the same timestamp would share one entry, so callers that compare the map's
    // size with the number of images notice duplicates as well as losses.
    std::map<uint32_t, Decoded> pictures;
    const AVCodec* codec = avcodec_find_decoder_by_name(decoder_name);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // An empty map tells the caller about the failure, which then shows in the check of its size.
    if (!context || avcodec_open2(context, codec, nullptr) < 0) return pictures;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Runs one round more than there are images. The extra round sends a null packet, which makes
    // the decoder give out the pictures it still holds.
    for (size_t i = 0; i <= images.size(); ++i) {
        if (i < images.size()) {
            // av_new_packet allocates the padding that libavcodec's parsers may read past the end
            // of the data. Pointing the packet at the vector would not provide it.
            av_new_packet(packet, static_cast<int>(images[i].bytes.size()));
            std::memcpy(packet->data, images[i].bytes.data(), images[i].bytes.size());
            // The timestamp travels as the packet's pts and returns on the decoded frame, even
            // when pictures are reordered. An unsigned 32-bit value fits into the 64-bit field, so
            // nothing is lost on the way back.
            packet->pts = images[i].rtp;
        }
        avcodec_send_packet(context, i < images.size() ? packet : nullptr);
        av_packet_unref(packet);
        // One packet may yield no picture or several, so this reads until the decoder has nothing
        // more to give.
        while (avcodec_receive_frame(context, frame) == 0) {
            Decoded d{frame->width, frame->height, {}};
            // Copied row by row, because linesize is usually larger than the width and the padding
            // must stay out of the comparison.
            for (int y = 0; y < frame->height; ++y)
                d.luma.insert(d.luma.end(), frame->data[0] + y * frame->linesize[0],
                              frame->data[0] + y * frame->linesize[0] + frame->width);
            pictures[static_cast<uint32_t>(frame->pts)] = std::move(d);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

// The input's luma at the decoded size (cut to it, then scaled the way the encoder scales layers).
std::vector<uint8_t> reference_luma(const webrtc::I420BufferInterface& input, int cut_width, int cut_height, int width,
                                    int height)
{
    // The scaler is told the cut size but gets the full picture's stride, so the columns and rows
    // beyond the cut are skipped. For a 1281x721 input cut to 1280x720, the last column and the
    // last row drop out.
    std::vector<uint8_t> out(static_cast<size_t>(width) * height);
    SwsContext* scaler = sws_getContext(cut_width, cut_height, AV_PIX_FMT_GRAY8, width, height, AV_PIX_FMT_GRAY8,
                                        SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* source[1] = {input.DataY()};
    const int source_stride[1] = {input.StrideY()};
    uint8_t* target[1] = {out.data()};
    const int target_stride[1] = {width};
    sws_scale(scaler, source, source_stride, 0, cut_height, target, target_stride);
    sws_freeContext(scaler);
    return out;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Pictures of different sizes score 0, so that a wrong size fails the threshold instead of
    // reading out of bounds.
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    const double mse = sum / static_cast<double>(a.size());
    // Equal pictures would divide by zero and get 99 instead. The threshold of 32 used in the
    // tests stands for a mean squared error of about 41: 10 * log10(65025 / 41) is close to 32.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The hooks and state tests look at.
template <typename Encoder>
class Inspectable : public Encoder {
public:
    using Encoder::Encoder;
    using Encoder::contexts;
    using Encoder::layers;
};

// An encoder over a software coder in its realtime mode, initialised, its images recorded.
template <typename Encoder>
struct Rig {
    // The encoder keeps the address of the recorder, so a Rig has to stay where it was
    // constructed. The result of InitEncode is stored because gtest's ASSERT macros cannot be used
    // in a constructor; tests check it before anything else.
    Rig(const char* name, const webrtc::VideoCodec& settings, std::vector<int> accepted = {AV_PIX_FMT_YUV420P})
        : encoder(software_coder(name, realtime_options(name), std::move(accepted)), webrtc::CreateEnvironment(), {})
    {
        encoder.RegisterEncodeCompleteCallback(&recorder);
        initialised = encoder.InitEncode(&settings, kSettings);
    }
    Inspectable<Encoder> encoder;
    Recorder recorder;
    int initialised;
};

// Types other than H.264, VP8 and AV1 fall through to the VP9 encoder.
std::unique_ptr<webrtc::VideoEncoder> make_encoder(webrtc::VideoCodecType type, std::shared_ptr<CoderInfo> coder)
{
    const auto env = webrtc::CreateEnvironment();
    switch (type) {
    case webrtc::kVideoCodecH264: return std::make_unique<FFmpegEncoderH264>(coder, env, webrtc::H264EncoderSettings{});
    case webrtc::kVideoCodecVP8: return std::make_unique<FFmpegEncoderVP8>(coder, env, webrtc::Vp8EncoderSettings{});
    case webrtc::kVideoCodecAV1: return std::make_unique<FFmpegEncoderAV1>(coder, env);
    default: return std::make_unique<FFmpegEncoderVP9>(coder, env);
    }
}

// Names of libavcodec coders that belong together: what the first writes, the second can read.
struct CodecCase {
    const char* encoder;
    const char* decoder;
    webrtc::VideoCodecType type;
};
const CodecCase kCodecs[] = {
    {"libx264", "h264", webrtc::kVideoCodecH264},
    {"libvpx", "vp8", webrtc::kVideoCodecVP8},
    {"libvpx-vp9", "vp9", webrtc::kVideoCodecVP9},
    {"libaom-av1", "libdav1d", webrtc::kVideoCodecAV1},
};

// libx264 with a look-ahead and B-frames: packets leave the encoder frames later and out of presentation order.
std::shared_ptr<CoderInfo> lagging_x264()
{
    // There is no zerolatency here, and up to ten frames of look-ahead. The encoder therefore
    // still holds frames when a test stops feeding it.
    return software_coder("libx264", {{"preset", {{"value", "veryfast"}}},
                                      {"x264-params", {{"value", "bframes=2:rc-lookahead=10"}}}});
}

// `frames` moving 320x180 pictures through an H.264 encoder, frame t at RTP timestamp first + 3000 t; the inputs
// by their timestamps.
std::map<uint32_t, webrtc::scoped_refptr<webrtc::I420Buffer>> encode_moving_pictures(webrtc::VideoEncoder& encoder,
                                                                                     Recorder& recorder, int frames,
                                                                                     uint32_t first)
{
    // Nothing is flushed at the end, so with a lagging encoder there are fewer images than inputs.
    std::map<uint32_t, webrtc::scoped_refptr<webrtc::I420Buffer>> inputs;
    encoder.RegisterEncodeCompleteCallback(&recorder);
    const auto settings = codec_settings(webrtc::kVideoCodecH264, 320, 180);
    if (encoder.InitEncode(&settings, kSettings) != 0) {
        // A function that returns a value cannot use ASSERT, so the failure is recorded and an
        // empty map returned.
        ADD_FAILURE() << "InitEncode failed";
        return inputs;
    }
    for (int t = 0; t < frames; ++t) {
        // Unsigned on purpose: first may lie close to 2^32, and the sum then wraps as RTP
        // timestamps do.
        const uint32_t rtp = first + 3000u * static_cast<uint32_t>(t);
        inputs[rtp] = picture(320, 180, t);
        EXPECT_EQ(encoder.Encode(frame_of(inputs[rtp], rtp), nullptr), 0) << t;
    }
    return inputs;
}

TEST(FFmpegEncoderBase, FramesOfEachCodecDecodeCloseToTheInputWithTheirOwnTimestamps)
{
    constexpr int kWidth = 640, kHeight = 360, kFrames = 10;
    for (const auto& c : kCodecs) {
        SCOPED_TRACE(c.encoder);
        auto encoder = make_encoder(c.type, software_coder(c.encoder, realtime_options(c.encoder)));
        Recorder recorder;
        encoder->RegisterEncodeCompleteCallback(&recorder);
        const auto settings = codec_settings(c.type, kWidth, kHeight);
        ASSERT_EQ(encoder->InitEncode(&settings, kSettings), 0);
        EXPECT_EQ(encoder->GetEncoderInfo().implementation_name, std::string("FFmpeg (") + c.encoder + ")");
        std::map<uint32_t, webrtc::scoped_refptr<webrtc::I420Buffer>> inputs;
        for (int t = 0; t < kFrames; ++t) {
            const uint32_t rtp = 1000 + 3000 * t;
            inputs[rtp] = picture(kWidth, kHeight, t);
            ASSERT_EQ(encoder->Encode(frame_of(inputs[rtp], rtp), nullptr), 0);
        }
        // Holds because the realtime options make each Encode call deliver its image before it
        // returns.
        ASSERT_EQ(recorder.images.size(), static_cast<size_t>(kFrames));
        EXPECT_TRUE(recorder.images[0].key);
        for (const auto& image : recorder.images) {
            // A single stream is reported as simulcast index 0, not as having none.
            EXPECT_EQ(image.simulcast, 0);
            EXPECT_EQ(image.width, static_cast<uint32_t>(kWidth));
            EXPECT_EQ(image.height, static_cast<uint32_t>(kHeight));
            EXPECT_EQ(image.mode, webrtc::ScalabilityMode::kL1T1);
        }
        // Read for H.264 alone, where a key frame also has to be marked as IDR for the packetizer.
        if (c.type == webrtc::kVideoCodecH264) {
            EXPECT_TRUE(recorder.images[0].idr);
            EXPECT_FALSE(recorder.images[1].idr);
        }
        // The VP9 encoder reports no QP, and -1 is the value EncodedImage uses for an unknown one.
        // The other three codecs have to fill it in.
        if (c.type == webrtc::kVideoCodecVP9)
            EXPECT_EQ(recorder.images[0].qp, -1);
        else
            EXPECT_GT(recorder.images[0].qp, 0);
        const auto decoded = decode(c.decoder, recorder.images);
        ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames));
        for (const auto& [rtp, d] : decoded) {
            ASSERT_TRUE(inputs.count(rtp)) << rtp;
            ASSERT_EQ(d.width, kWidth);
            // The reference is looked up by the decoded timestamp, so content and timestamp are
            // tested together. Cut and target size are equal here, so the input is compared
            // unscaled.
            EXPECT_GT(psnr(d.luma, reference_luma(*inputs[rtp], kWidth, kHeight, kWidth, kHeight)), 32) << rtp;
        }
    }
}

TEST(FFmpegEncoderBase, PacketsThatComeOutLateOrReorderedKeepTheTimestampOfTheirFrame)
{
    constexpr int kFrames = 40;
    FFmpegEncoderH264 encoder(lagging_x264(), webrtc::CreateEnvironment(), {});
    Recorder recorder;
    // The start is 65536 below 2^32. Frame 21 lies at offset 63000, still before the wrap, and
    // frame 22 at offset 66000 comes out as timestamp 464.
    const auto inputs = encode_moving_pictures(encoder, recorder, kFrames, 0xFFFF0000u);  // wraps past 2^32 on the way
    ASSERT_GE(recorder.images.size(), static_cast<size_t>(kFrames / 2));
    // Without this bound the test could pass with an encoder that does not lag, and late packets
    // would go untested.
    ASSERT_LT(recorder.images.size(), static_cast<size_t>(kFrames));  // some are still in the encoder
    bool reordered = false;
    for (size_t i = 1; i < recorder.images.size(); ++i)
        reordered |= recorder.images[i].rtp - recorder.images[i - 1].rtp != 3000u;
    EXPECT_TRUE(reordered);
    const auto decoded = decode("h264", recorder.images);
    ASSERT_GE(decoded.size(), recorder.images.size() - 3);
    for (const auto& [rtp, d] : decoded) {
        // A timestamp that fits none of the inputs would mean that the encoder made one up or
        // mixed up the wrap.
        ASSERT_TRUE(inputs.count(rtp)) << rtp;
        EXPECT_GT(psnr(d.luma, reference_luma(*inputs.at(rtp), 320, 180, 320, 180)), 32) << rtp;
    }
}

TEST(FFmpegEncoderBase, ThreeLayersAreEachScaledFromTheFullPicture)
{
    constexpr int kWidth = 1280, kHeight = 720, kFrames = 4;
    const auto settings = codec_settings(webrtc::kVideoCodecH264, kWidth, kHeight, 3, 3000);
    Rig<FFmpegEncoderH264> rig("libx264", settings);
    ASSERT_EQ(rig.initialised, 0);
    auto& encoder = rig.encoder;
    auto& recorder = rig.recorder;
    ASSERT_EQ(encoder.layers().size(), 3u);
    // Layers run from large to small and streams from small to large, so layer 0 is stream 2 and
    // layer 2 is stream 0. Mixing up the two orders is easy in code that touches both.
    EXPECT_EQ(encoder.layers()[0].simulcast_index, 2);  // layer 0 is the largest
    EXPECT_EQ(encoder.layers()[2].width, 320);
    std::map<uint32_t, webrtc::scoped_refptr<webrtc::I420Buffer>> inputs;
    for (int t = 0; t < kFrames; ++t) {
        const uint32_t rtp = 90000 * t;
        inputs[rtp] = picture(kWidth, kHeight, t);
        ASSERT_EQ(encoder.Encode(frame_of(inputs[rtp], rtp), nullptr), 0);
    }
    for (int stream = 0; stream < 3; ++stream) {
        SCOPED_TRACE(stream);
        // The shifts repeat the divisors of codec_settings: stream 0 is 1280 >> 2 = 320 wide and
        // 180 high, and stream 2 has the full size.
        const int width = kWidth >> (2 - stream), height = kHeight >> (2 - stream);
        const auto images = recorder.of_stream(stream);
        ASSERT_EQ(images.size(), static_cast<size_t>(kFrames));
        EXPECT_EQ(images[0].width, static_cast<uint32_t>(width));
        // Each stream is decoded on its own, since the simulcast streams are independent
        // bitstreams.
        const auto decoded = decode("h264", images);
        ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames));
        for (const auto& [rtp, d] : decoded) {
            ASSERT_EQ(d.width, width);
            ASSERT_EQ(d.height, height);
            // The reference is scaled in one step from the full picture, for the small streams
            // too.
            EXPECT_GT(psnr(d.luma, reference_luma(*inputs[rtp], kWidth, kHeight, width, height)), 32) << rtp;
        }
    }
}

TEST(FFmpegEncoderBase, OddSizesAreEncodedCutToWholeChromaSamples)
{
    const auto settings = codec_settings(webrtc::kVideoCodecVP8, 1281, 721);
    Rig<FFmpegEncoderVP8> rig("libvpx", settings);
    ASSERT_EQ(rig.initialised, 0);
    auto& encoder = rig.encoder;
    auto& recorder = rig.recorder;
    // Chroma has half the resolution, so a layer needs even sizes: 1281x721 is rounded down to
    // 1280x720. The layer's nominal size stays odd next to the aligned one.
    EXPECT_EQ(encoder.layers()[0].aligned_width, 1280);
    EXPECT_EQ(encoder.layers()[0].aligned_height, 720);
    const auto input = picture(1281, 721, 0);
    ASSERT_EQ(encoder.Encode(frame_of(input, 7), nullptr), 0);
    ASSERT_EQ(recorder.images.size(), 1u);
    EXPECT_EQ(recorder.images[0].width, 1281u);  // the image reports the stream's size
    const auto decoded = decode("vp8", recorder.images);
    ASSERT_EQ(decoded.size(), 1u);
    const Decoded& d = decoded.begin()->second;
    // The bitstream holds the aligned size, in contrast to the 1281 that the image reports.
    ASSERT_EQ(d.width, 1280);
    ASSERT_EQ(d.height, 720);
    // The right column and bottom row are cut off, not squeezed in.
    EXPECT_GT(psnr(d.luma, reference_luma(*input, 1280, 720, 1280, 720)), 32);
}

TEST(FFmpegEncoderBase, KeyFramesComeWhereAsked)
{
    const auto settings = codec_settings(webrtc::kVideoCodecH264, 640, 360, 3, 2000);
    Rig<FFmpegEncoderH264> rig("libx264", settings);
    ASSERT_EQ(rig.initialised, 0);
    auto& encoder = rig.encoder;
    auto& recorder = rig.recorder;
    // Encodes one frame and returns, per simulcast stream, whether its image is a key frame. The
    // recorder is emptied first, so a stream that is missing from the map sent nothing for this
    // frame.
    const auto keys_of_frame = [&](int t, const std::vector<webrtc::VideoFrameType>* types) {
        recorder.images.clear();
        EXPECT_EQ(encoder.Encode(frame_of(picture(640, 360, t), 3000 * t), types), 0);
        std::map<int, bool> keys;
        for (const auto& image : recorder.images) keys[image.simulcast] = image.key;
        return keys;
    };
    using Keys = std::map<int, bool>;
    EXPECT_EQ(keys_of_frame(0, nullptr), (Keys{{0, true}, {1, true}, {2, true}}));  // every layer starts with one
    EXPECT_EQ(keys_of_frame(1, nullptr), (Keys{{0, false}, {1, false}, {2, false}}));
    // The entries are indexed by stream, so a key frame is asked of stream 1 and the other two
    // must go on with delta frames.
    const std::vector<webrtc::VideoFrameType> middle = {webrtc::VideoFrameType::kVideoFrameDelta,
                                                        webrtc::VideoFrameType::kVideoFrameKey,
                                                        webrtc::VideoFrameType::kVideoFrameDelta};
    EXPECT_EQ(keys_of_frame(2, &middle), (Keys{{0, false}, {1, true}, {2, false}}));
    // A layer's own request (it was switched on again) makes every sending layer a key frame.
    encoder.layers()[2].SetSending(false);
    // Going from off to on is what raises the request. layers()[2] is the smallest stream, yet the
    // key frames are expected on all three.
    encoder.layers()[2].SetSending(true);
    EXPECT_EQ(keys_of_frame(3, nullptr), (Keys{{0, true}, {1, true}, {2, true}}));
    // A layer marked empty is not encoded.
    const std::vector<webrtc::VideoFrameType> skip_top = {webrtc::VideoFrameType::kEmptyFrame,
                                                          webrtc::VideoFrameType::kVideoFrameDelta,
                                                          webrtc::VideoFrameType::kVideoFrameDelta};
    // The empty entry is at index 0, so it is stream 0, the smallest, that is absent. The other
    // two carry on without a key frame.
    EXPECT_EQ(keys_of_frame(4, &skip_top), (Keys{{1, false}, {2, false}}));
}

TEST(FFmpegEncoderAV1, KeyFramesOnRequestAndEachImagesQpAsTheHeaderTraceShowsIt)
{
    FFmpegEncoderAV1 encoder(software_coder("libaom-av1", realtime_options("libaom-av1")), webrtc::CreateEnvironment());
    Recorder recorder;
    encoder.RegisterEncodeCompleteCallback(&recorder);
    const auto settings = codec_settings(webrtc::kVideoCodecAV1, 320, 180);
    ASSERT_EQ(encoder.InitEncode(&settings, kSettings), 0);
    const std::vector<webrtc::VideoFrameType> key = {webrtc::VideoFrameType::kVideoFrameKey};
    // Frame 3 is the one with a request. Together with the first frame of the stream, this gives
    // the pattern in keys below.
    for (int t = 0; t < 5; ++t) ASSERT_EQ(encoder.Encode(frame_of(picture(320, 180, t), 3000 * t), t == 3 ? &key : nullptr), 0);
    ASSERT_EQ(recorder.images.size(), 5u);
    const bool keys[] = {true, false, false, true, false};
    char dir[] = "/tmp/av1_encoder_XXXXXX";
    // mkdtemp fills in the X characters of dir itself, which is why the path is built after this
    // line.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/images.ivf";
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& image : recorder.images) frames.push_back(image.bytes);
    test::write_ivf(path, frames, 320, 180);
    const auto traced = test::traced_frame_headers(path);
    std::filesystem::remove_all(dir);
    // Images and traced headers are compared by index, which needs one frame header for each
    // image.
    ASSERT_EQ(traced.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorder.images[i].key, keys[i]);
        // In AV1 a frame_type of 0 is a key frame. The flag given to the callback and the
        // bitstream have to agree.
        EXPECT_EQ(traced[i].at("frame_type") == 0, keys[i]);
        // A header without delta_q_present adds nothing; the key is looked up before at(), which
        // would throw if it were missing.
        const long delta = traced[i].count("delta_q_present") && traced[i].at("delta_q_present")
                               ? traced[i].at("delta_q_res")
                               : 0;
        EXPECT_EQ(recorder.images[i].qp, traced[i].at("base_q_idx") + delta);
    }
}

TEST(FFmpegEncoderBase, LayerTargetsKeepHeadroomWithinBounds)
{
    // A tenth is held back, but at least 10,000 and at most 1,000,000 bit/s, and the target does
    // not fall below 30,000. So 500,000 gives 450,000, 50,000 gives 40,000 instead of 45,000,
    // 20,000,000 gives 19,000,000 instead of 18,000,000, and 35,000 would give 25,000 but is
    // raised to 30,000.
    const std::pair<uint32_t, uint32_t> rows[] = {
        {500000, 450000},     {5000000, 4500000}, {20000000, 19000000}, {1000000, 900000},
        {200000, 180000},     {50000, 40000},     {35000, 30000},       {15000, 30000},
        {0, 30000},
    };
    for (const auto& [allocated, target] : rows) EXPECT_EQ(layer_target_bitrate(allocated), target) << allocated;
}

webrtc::VideoEncoder::RateControlParameters rates(uint32_t bps, double fps)
{
    webrtc::VideoBitrateAllocation allocation;
    // Puts the whole rate on spatial layer 0 and temporal layer 0, which is the one stream of an
    // encoder without simulcast.
    allocation.SetBitrate(0, 0, bps);
    return {allocation, fps};
}

TEST(FFmpegEncoderBase, RateChangesReopenTheContextOnlyPastTheThresholds)
{
    const auto settings = codec_settings(webrtc::kVideoCodecVP8, 320, 180, 0, 1000);
    Rig<FFmpegEncoderVP8> rig("libvpx", settings);
    ASSERT_EQ(rig.initialised, 0);
    auto& encoder = rig.encoder;
    auto& recorder = rig.recorder;
    // Looks the context up at each call, since a pointer kept from before a reopening would
    // dangle.
    const auto context = [&] { return encoder.contexts()[0].get(); };
    // The start rate of 1000 kbit/s less the tenth kept as headroom.
    ASSERT_EQ(context()->bit_rate, 900000);

    // bps is what is allocated and context_rate what the open context has afterwards. In the first
    // step 1,160,000 becomes a target of 1,044,000, which is 144,000 above 900,000 and too little
    // to reopen. In the third, 2,450,000 becomes 2,205,000, a drop of 315,000 from 2,520,000, and
    // that is enough.
    struct Step {
        uint32_t bps;
        double fps;
        bool reopened;
        int64_t context_rate;
    } steps[] = {
        {1160000, 30, false, 900000},   // +144,000: the context keeps its rate
        {2800000, 30, true, 2520000},   // far above
        {2450000, 30, true, 2205000},   // -315,000, 12.5 %
        {2450000, 15, true, 2205000},   // the frame rate halves
        {2450000, 15, false, 2205000},  // the same parameters again
        {2450000, 0.5, false, 2205000},  // refused
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.bps) + " at " + std::to_string(s.fps));
        const AVCodecContext* before = context();
        // The steps build on one another: each starts from the rate and the context that the
        // previous one left, so their order matters.
        encoder.SetRates(rates(s.bps, s.fps));
        EXPECT_EQ(context() != before, s.reopened);
        EXPECT_EQ(context()->bit_rate, s.context_rate);
    }
    EXPECT_EQ(encoder.layers()[0].target_bitrate, 2205000u);
    // The maximum is a tenth above the target: 2,205,000 * 1.1 = 2,425,500.
    EXPECT_EQ(encoder.layers()[0].max_bitrate, 2425500u);
    // The refused step at 0.5 frames per second has left the frame rate at 15.
    EXPECT_EQ(context()->framerate.num, 15);
    // The reopened context still encodes, and a later initialisation keeps the changed rates.
    ASSERT_EQ(encoder.Encode(frame_of(picture(320, 180, 0), 0), nullptr), 0);
    EXPECT_EQ(recorder.images.size(), 1u);
    ASSERT_EQ(encoder.InitEncode(&settings, kSettings), 0);
    // The settings still ask for 1000 kbit/s, which would give 900,000. The rates set later take
    // precedence over them.
    EXPECT_EQ(context()->bit_rate, 2205000);
}

TEST(FFmpegEncoderBase, ALayerWithoutShareStaysSendingAtTheFloor)
{
    const auto settings = codec_settings(webrtc::kVideoCodecVP8, 640, 360, 2, 1000);
    Rig<FFmpegEncoderVP8> rig("libvpx", settings);
    ASSERT_EQ(rig.initialised, 0);
    auto& encoder = rig.encoder;
    webrtc::VideoBitrateAllocation allocation;
    // Spatial index 0 is the smallest stream and therefore layers()[1]. The large stream at
    // layers()[0] gets no share at all.
    allocation.SetBitrate(0, 0, 400000);  // the small stream only
    encoder.SetRates({allocation, 30});
    // An allocation of 0 is raised to the floor of 30,000, and the maximum follows a tenth above
    // it. The layer is not switched off.
    EXPECT_EQ(encoder.layers()[0].target_bitrate, 30000u);
    EXPECT_EQ(encoder.layers()[0].max_bitrate, 33000u);
    EXPECT_TRUE(encoder.layers()[0].sending);
    EXPECT_EQ(encoder.layers()[1].target_bitrate, 360000u);
}

TEST(FFmpegEncoderBase, BadConfigurationsGiveTheirCodes)
{
    const auto env = webrtc::CreateEnvironment();
    const auto good = codec_settings(webrtc::kVideoCodecH264, 320, 180);
    // Each bad variant is a copy of the good settings with one field changed, so the code returned
    // can be put down to that field.
    auto wrong_type = good;
    wrong_type.codecType = webrtc::kVideoCodecVP8;
    auto no_rate = good;
    no_rate.maxFramerate = 0;
    auto no_width = good;
    no_width.width = 0;
    auto mismatched = codec_settings(webrtc::kVideoCodecH264, 640, 360, 2);
    // Stream 0 would be 320x180. At 300x180 it no longer has the 16:9 shape of the 640x360 stream
    // above it.
    mismatched.simulcastStream[0].width = 300;  // not the shape of the top stream
    // The codes are WebRTC's: -4 for a bad parameter, -15 for simulcast parameters that are not
    // supported, and -1 for a general error, used here when the coder itself cannot be set up.
    struct Case {
        const char* what;
        std::shared_ptr<CoderInfo> coder;
        const webrtc::VideoCodec* settings;
        int result;
    } cases[] = {
        {"no settings", software_coder("libx264"), nullptr, -4},
        {"another codec", software_coder("libx264"), &wrong_type, -4},
        {"no frame rate", software_coder("libx264"), &no_rate, -4},
        {"no width", software_coder("libx264"), &no_width, -4},
        {"streams of other shapes", software_coder("libx264"), &mismatched, -15},
        {"unknown encoder", software_coder("no-such-encoder"), &good, -1},
        {"no pixel format", software_coder("libx264", {}, {}, AV_PIX_FMT_NONE), &good, -1},
        {"a format it refuses", software_coder("libx264", {}, {AV_PIX_FMT_PAL8}, AV_PIX_FMT_PAL8), &good, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FFmpegEncoderH264 encoder(c.coder, env, {});
        Recorder recorder;
        encoder.RegisterEncodeCompleteCallback(&recorder);
        EXPECT_EQ(encoder.InitEncode(c.settings, kSettings), c.result);
        // After a failed InitEncode the encoder counts as uninitialised, whatever the reason was.
        // The callback is registered, so it cannot be the cause of the -7.
        EXPECT_EQ(encoder.Encode(frame_of(picture(320, 180, 0), 0), nullptr), -7);
        encoder.SetRates(rates(500000, 30));  // logged, nothing else
        EXPECT_TRUE(recorder.images.empty());
    }
}

TEST(FFmpegEncoderBase, EncodeRefusesWithoutCallbackAfterReleaseAndForFramesOfAnotherSize)
{
    FFmpegEncoderH264 encoder(software_coder("libx264", realtime_options("libx264")), webrtc::CreateEnvironment(), {});
    const auto settings = codec_settings(webrtc::kVideoCodecH264, 320, 180);
    ASSERT_EQ(encoder.InitEncode(&settings, kSettings), 0);
    // InitEncode has succeeded at this point, so the -7 comes from the missing callback.
    EXPECT_EQ(encoder.Encode(frame_of(picture(320, 180, 0), 0), nullptr), -7);
    Recorder recorder;
    encoder.RegisterEncodeCompleteCallback(&recorder);
    // A frame that is not of the configured size is refused with -4. The encoder stays usable, as
    // the next call shows.
    EXPECT_EQ(encoder.Encode(frame_of(picture(640, 360, 0), 0), nullptr), -4);
    EXPECT_EQ(encoder.Encode(frame_of(picture(320, 180, 0), 0), nullptr), 0);
    EXPECT_EQ(recorder.images.size(), 1u);
    encoder.Release();
    // Release undoes the initialisation, and the callback registered earlier does not help:
    // InitEncode has to run again first.
    EXPECT_EQ(encoder.Encode(frame_of(picture(320, 180, 1), 3000), nullptr), -7);
}

// A frame buffer over an FFmpeg frame of `format`, filled from the I420 picture.
webrtc::scoped_refptr<VLAVBuffer> av_buffer(const webrtc::I420BufferInterface& source, int format,
                                            std::vector<uint8_t>& memory)
{
    const int width = source.width(), height = source.height();
    // Four bytes per pixel are enough for BGRA and more than NV12 needs. The buffer points into
    // this vector, so the caller has to keep it alive and unchanged for as long as the frame is in
    // use.
    memory.assign(static_cast<size_t>(width) * height * 4, 0);
    // The empty function is the release hook: there is nothing to free, because the vector owns
    // the bytes.
    auto buffer = VLAVBuffer::Create(nullptr, memory.data(), memory.size(), format, width, height, [] {});
    AVFrame* frame = buffer->GetFrame();
    SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height,
                                        static_cast<AVPixelFormat>(format), SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* planes[3] = {source.DataY(), source.DataU(), source.DataV()};
    const int strides[3] = {source.StrideY(), source.StrideU(), source.StrideV()};
    // Writes through the frame's own plane pointers and strides, so the layout of the format is
    // taken from the frame and not worked out here.
    sws_scale(scaler, planes, strides, 0, height, frame->data, frame->linesize);
    sws_freeContext(scaler);
    return buffer;
}

TEST(FFmpegEncoderBase, InputFormatChangesRebuildOrConvert)
{
    // The coder takes I420 and NV12 as they are; BGRA has to be converted to its own format.
    const auto settings = codec_settings(webrtc::kVideoCodecH264, 320, 180);
    // The coder's own format is still I420, the default of software_coder. NV12 is merely accepted
    // as well.
    Rig<FFmpegEncoderH264> rig("libx264", settings, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12});
    ASSERT_EQ(rig.initialised, 0);
    auto& encoder = rig.encoder;
    auto& recorder = rig.recorder;
    std::map<uint32_t, webrtc::scoped_refptr<webrtc::I420Buffer>> inputs;
    std::vector<uint8_t> memory;
    struct Step {
        int format;  // -1: a plain I420 frame
        // The expected sequence: I420 fits the first context, NV12 rebuilds it, a second NV12
        // frame keeps it, and BGRA, which is not accepted, goes back to the coder's own I420,
        // where the last plain frame fits too.
        int context_format;
    } steps[] = {{-1, AV_PIX_FMT_YUV420P}, {AV_PIX_FMT_NV12, AV_PIX_FMT_NV12}, {AV_PIX_FMT_NV12, AV_PIX_FMT_NV12},
                 {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P}, {-1, AV_PIX_FMT_YUV420P}};
    uint32_t rtp = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(rtp);
        inputs[rtp] = picture(320, 180, static_cast<int>(rtp / 3000));
        webrtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = inputs[rtp];
        // The vector is refilled for each step, so the content of the previous step's buffer is
        // gone from here on.
        if (s.format >= 0) buffer = av_buffer(*inputs[rtp], s.format, memory);
        ASSERT_EQ(encoder.Encode(frame_of(buffer, rtp), nullptr), 0);
        // Fetched after Encode, since that call may have replaced the context.
        const AVCodecContext* context = encoder.contexts()[0].get();
        EXPECT_EQ(context->pix_fmt, s.context_format);
        // A context's count of pictures tells a rebuilt one (which may reuse the old one's address) from a kept one.
        if (rtp == 3000) {
            // A new context has counted just this one frame. Had the old one been kept, the frame
            // from the first step would be counted too.
            EXPECT_EQ(context->frame_number, 1);  // NV12: rebuilt for it
        }
        if (rtp == 6000) {
            EXPECT_EQ(context->frame_number, 2);  // NV12 again: kept
        }
        rtp += 3000;
    }
    // All images go through one decoder although several contexts made them. This works because a
    // new context starts with a key frame and its own parameter sets.
    const auto decoded = decode("h264", recorder.images);
    ASSERT_EQ(decoded.size(), std::size(steps));
    for (const auto& [stamp, d] : decoded)
        EXPECT_GT(psnr(d.luma, reference_luma(*inputs[stamp], 320, 180, 320, 180)), 30) << stamp;
}

// A flat picture whose grey level tells its frame number, so that a decoded picture names the frame it came from.
webrtc::scoped_refptr<webrtc::I420Buffer> numbered_picture(int width, int height, int t)
{
    auto buffer = webrtc::I420Buffer::Create(width, height);
    webrtc::I420Buffer::SetBlack(buffer.get());
    // The grey lies between 16 and 235. 37 and 220 have no common divisor, so 220 frames in a row
    // all differ, and neighbours lie far apart: frame 5 has 16 + 185 = 201 and frame 6 has 16 +
    // 222 % 220 = 18. The whole stride is filled, padding included.
    std::memset(buffer->MutableDataY(), 16 + (t * 37) % 220, static_cast<size_t>(buffer->StrideY()) * height);
    return buffer;
}

TEST(FFmpegEncoderBase, FramesPastTheFrameNumbersWrapStillGetTheTimestampOfTheirOwnFrame)
{
    // B-frames and a look-ahead keep packets in the encoder for several frames, so that packets made before the
    // frame numbers wrap come out after it.
    constexpr int kSize = 64, kFrames = 65536 + 300;
    FFmpegEncoderH264 encoder(lagging_x264(), webrtc::CreateEnvironment(), {});
    Recorder recorder;
    encoder.RegisterEncodeCompleteCallback(&recorder);
    const auto settings = codec_settings(webrtc::kVideoCodecH264, kSize, kSize);
    ASSERT_EQ(encoder.InitEncode(&settings, kSettings), 0);
    // The last value is about 197.5 million, far below 2^32, so the timestamp does not wrap here
    // and can be turned back into the frame number by division.
    const auto rtp_of = [](int t) { return 5u + 3000u * static_cast<uint32_t>(t); };
    for (int t = 0; t < kFrames; ++t)
        ASSERT_EQ(encoder.Encode(frame_of(numbered_picture(kSize, kSize, t), rtp_of(t)), nullptr), 0);

    // The encoder is not flushed, so a handful of frames may still be inside it.
    ASSERT_GT(recorder.images.size(), static_cast<size_t>(kFrames - 20));
    std::map<uint32_t, int> seen;
    for (const auto& image : recorder.images) ++seen[image.rtp];
    EXPECT_EQ(seen.size(), recorder.images.size());  // no timestamp given twice
    // With an offset of 5 and a step of 3000, a timestamp that was made up or left at zero does
    // not pass this check.
    for (const auto& [rtp, count] : seen) ASSERT_EQ((rtp - 5) % 3000, 0u) << rtp;  // nor one that no frame had

    // Each picture shows the frame its image's timestamp names, on both sides of the wrap: decoded from the last
    // key frame well before it.
    const auto frame_number = [](uint32_t rtp) { return static_cast<int>((rtp - 5) / 3000); };
    size_t start = 0;
    for (size_t i = 0; i < recorder.images.size(); ++i)
        if (recorder.images[i].key && frame_number(recorder.images[i].rtp) <= 65536 - 200) start = i;
    // A start of 0 would mean that no key frame after the first was found, and the decoding below
    // would cover the whole stream.
    ASSERT_GT(start, 0u);
    const auto decoded =
        decode("h264", {recorder.images.begin() + static_cast<std::ptrdiff_t>(start), recorder.images.end()});
    int checked = 0;
    for (const auto& [rtp, d] : decoded) {
        const int t = frame_number(rtp);
        long sum = 0;
        for (const uint8_t v : d.luma) sum += v;
        // The input is flat, so the average cancels coding noise and can be compared with the one
        // grey level. A picture under its neighbour's timestamp would be off by at least 37.
        const double mean = static_cast<double>(sum) / static_cast<double>(d.luma.size());
        ASSERT_NEAR(mean, 16 + (t * 37) % 220, 3) << "frame " << t;
        ++checked;
    }
    // Decoding starts at frame 65336 or earlier and more than 65816 images exist, so about 480
    // pictures or more are expected. The check keeps the loop above from passing with little or
    // nothing in it.
    EXPECT_GT(checked, 450);
}

// libx264 standing in for an encoder that hands each frame's packet out in several pieces with the same
// presentation timestamp (as some hardware encoders do per slice).
class PiecewiseEncoder : public FFmpegEncoderH264 {
public:
    PiecewiseEncoder()
        : FFmpegEncoderH264(software_coder("libx264", realtime_options("libx264")), webrtc::CreateEnvironment(), {})
    {
    }
    ~PiecewiseEncoder() override
    {
        // Frees the pieces that were queued but not collected.
        for (AVPacket* piece : pieces_) av_packet_free(&piece);
    }
    // The packets as libx264 gave them, kept so that a test can compare the joined images byte for
    // byte.
    std::vector<std::vector<uint8_t>> whole_packets;

protected:
    // Hands out one piece per call. When the queue is empty it fetches a whole packet from the
    // base class, cuts it in three and queues the parts, so the caller sees three successful calls
    // before the encoder is asked again.
    int ReceivePacket(AVCodecContext* context, AVPacket* packet) override
    {
        if (pieces_.empty()) {
            AVPacket* whole = av_packet_alloc();
            const int received = FFmpegEncoderBase::ReceivePacket(context, whole);
            // Passed on unchanged, so the caller still sees the usual code for having no packet
            // yet. The queue stays empty and the next call asks the encoder again.
            if (received != 0) {
                av_packet_free(&whole);
                return received;
            }
            whole_packets.emplace_back(whole->data, whole->data + whole->size);
            // The cuts are uneven and ignore the NAL unit borders: a packet of 1000 bytes becomes
            // pieces of 200, 300 and 500.
            const int cuts[] = {0, whole->size / 5, whole->size / 2, whole->size};
            for (int i = 0; i < 3; ++i) {
                AVPacket* piece = av_packet_alloc();
                av_new_packet(piece, cuts[i + 1] - cuts[i]);
                std::memcpy(piece->data, whole->data + cuts[i], static_cast<size_t>(cuts[i + 1] - cuts[i]));
                // The common presentation timestamp is what marks the pieces as parts of one
                // frame. The key flag is copied to all of them below.
                piece->pts = whole->pts;
                piece->dts = whole->dts;
                piece->flags = whole->flags;
                pieces_.push_back(piece);
            }
            av_packet_free(&whole);
        }
        // Moves the data reference to the caller and leaves an empty packet in the queue. That
        // shell still has to be freed and its slot erased, in this order.
        av_packet_move_ref(packet, pieces_.front());
        av_packet_free(&pieces_.front());
        pieces_.erase(pieces_.begin());
        return 0;
    }

private:
    // Owned by this object until handed over, in the order in which they have to leave.
    std::vector<AVPacket*> pieces_;
};

TEST(FFmpegEncoderBase, PacketsOfOneFrameInPiecesMakeOneImageWithTheFramesTimestamp)
{
    constexpr int kFrames = 6;
    PiecewiseEncoder encoder;
    Recorder recorder;
    const auto inputs = encode_moving_pictures(encoder, recorder, kFrames, 700);
    // Confirms that one whole packet was made per frame, so that index t means the same frame in
    // both lists.
    ASSERT_EQ(encoder.whole_packets.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(recorder.images.size(), static_cast<size_t>(kFrames));
    for (int t = 0; t < kFrames; ++t) {
        SCOPED_TRACE(t);
        const Image& image = recorder.images[t];
        EXPECT_EQ(image.rtp, 700u + 3000u * t);
        EXPECT_EQ(image.bytes, encoder.whole_packets[t]);  // every piece, in order
        // Three pieces all carry the key flag of the first packet, yet one key image has to come
        // out of them.
        EXPECT_EQ(image.key, t == 0);
        // The QP has to be found although the image arrived in parts.
        EXPECT_GT(image.qp, 0);
    }
    const auto decoded = decode("h264", recorder.images);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames));
    for (const auto& [rtp, d] : decoded)
        EXPECT_GT(psnr(d.luma, reference_luma(*inputs.at(rtp), 320, 180, 320, 180)), 32) << rtp;
}

// The luma planes of every picture the `ffmpeg` program decodes from `path`, in order.
std::vector<std::vector<uint8_t>> decoded_by_ffmpeg(const std::string& path, int width, int height)
{
    // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the frame rate,
    // which would upset the count. The gray format leaves the luma alone, at one byte per pixel.
    const std::string out =
        test::run("ffmpeg -v error -nostdin -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt gray -");
    const size_t size = static_cast<size_t>(width) * height;
    std::vector<std::vector<uint8_t>> pictures;
    // Bytes at the end that do not fill a whole picture are dropped. If ffmpeg fails, the list is
    // short or empty, and the caller sees this in the count.
    for (size_t at = 0; at + size <= out.size(); at += size)
        pictures.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(at),
                              out.begin() + static_cast<std::ptrdiff_t>(at + size));
    return pictures;
}

TEST(FFmpegEncoderBase, EachLayerAtFullHdAndHdDecodesInTheFFmpegProgram)
{
    constexpr int kFrames = 5;
    // streams is 0 for an encoder without simulcast, which still sends one stream.
    struct Case {
        const char* encoder;
        webrtc::VideoCodecType type;
        int width, height, streams;
    } cases[] = {
        {"libx264", webrtc::kVideoCodecH264, 1920, 1080, 0}, {"libx264", webrtc::kVideoCodecH264, 1920, 1080, 3},
        {"libx264", webrtc::kVideoCodecH264, 1280, 720, 0},  {"libx264", webrtc::kVideoCodecH264, 1280, 720, 3},
        {"libvpx", webrtc::kVideoCodecVP8, 1920, 1080, 0},   {"libvpx", webrtc::kVideoCodecVP8, 1920, 1080, 3},
        {"libvpx", webrtc::kVideoCodecVP8, 1280, 720, 0},    {"libvpx", webrtc::kVideoCodecVP8, 1280, 720, 3},
    };
    char dir[] = "/tmp/encoder_layers_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encoder) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                     std::to_string(std::max(c.streams, 1)));
        auto encoder = make_encoder(c.type, software_coder(c.encoder, realtime_options(c.encoder)));
        Recorder recorder;
        encoder->RegisterEncodeCompleteCallback(&recorder);
        auto settings = codec_settings(c.type, c.width, c.height, c.streams, 12000);
        // Rates that suit each stream's size, so that what is measured is the layer's picture, not starvation.
        for (int i = 0; i < c.streams; ++i) {
            auto& s = settings.simulcastStream[i];
            // In kbit/s, a hundredth of the number of pixels: 20736 for 1920x1080 and 1296 for
            // 480x270. The changes must be made before InitEncode, which reads these settings.
            s.targetBitrate = s.maxBitrate = static_cast<unsigned>(s.width * s.height / 100);
        }
        ASSERT_EQ(encoder->InitEncode(&settings, kSettings), 0);
        std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> inputs;
        for (int t = 0; t < kFrames; ++t) {
            inputs.push_back(picture(c.width, c.height, t));
            ASSERT_EQ(encoder->Encode(frame_of(inputs.back(), 3000 * t), nullptr), 0);
        }
        // Turns the 0 of the plain case into the one stream that is recorded, with index 0.
        const int streams = std::max(c.streams, 1);
        for (int stream = 0; stream < streams; ++stream) {
            SCOPED_TRACE("stream " + std::to_string(stream));
            // At 1920x1080 with three streams, stream 0 is 480x270, stream 1 is 960x540 and stream
            // 2 has the full size. With one stream the shift is 0.
            const int width = c.width >> (streams - 1 - stream), height = c.height >> (streams - 1 - stream);
            const auto images = recorder.of_stream(stream);
            ASSERT_EQ(images.size(), static_cast<size_t>(kFrames));
            for (int t = 0; t < kFrames; ++t) EXPECT_EQ(images[t].rtp, 3000u * t);
            std::vector<std::vector<uint8_t>> frames;
            for (const auto& image : images) frames.push_back(image.bytes);
            std::string path = std::string(dir) + "/stream";
            // H.264 images carry start codes, so they can simply be written one after the other.
            // VP8 has none and needs the IVF container to mark where a frame ends.
            if (c.type == webrtc::kVideoCodecH264) {
                path += ".h264";
                // The stream object ends with this block, which closes the file and writes out its
                // buffer before ffmpeg opens it.
                std::ofstream file(path, std::ios::binary);
                for (const auto& f : frames)
                    file.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
            } else {
                path += ".ivf";
                test::write_ivf(path, frames, width, height, "VP80");
            }
            // The file name is the same for all streams of a codec and is overwritten, so decoding
            // has to happen before the next stream is written.
            const auto decoded = decoded_by_ffmpeg(path, width, height);
            ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames));
            for (int t = 0; t < kFrames; ++t)
                EXPECT_GT(psnr(decoded[t], reference_luma(*inputs[t], c.width, c.height, width, height)), 32) << t;
        }
    }
    std::filesystem::remove_all(dir);
}

// The settings libx264 says it encodes with: the options text it writes into its first key frame (a user-data
// SEI, "x264 - core ... options: cabac=1 ref=1 ... threads=2 ... vbv_maxrate=3600 vbv_bufsize=3600 ..."), as
// option -> value. Empty when the image has none.
std::map<std::string, std::string> x264_settings_of(const std::vector<uint8_t>& image)
{
    // Searched as raw text, which works because the options stand as plain characters in the
    // user-data message.
    const std::string bytes(image.begin(), image.end());
    const auto at = bytes.find("options: ");
    std::map<std::string, std::string> settings;
    if (at == std::string::npos) return settings;
    const auto end = bytes.find('\0', at);
    // 9 is the length of "options: ", so the text starts with the first option. It ends at the
    // zero byte behind the message, or at the end of the image when there is none.
    std::istringstream words(bytes.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9));
    for (std::string word; words >> word;)
        if (const auto eq = word.find('='); eq != std::string::npos) settings[word.substr(0, eq)] = word.substr(eq + 1);
    return settings;
}

TEST(FFmpegEncoderBase, Libx264TakesThreadsByThePictureAndAppliesTheRateCap)
{
    // A machine of many cores: the picture alone chooses.
    const webrtc::VideoEncoder::Settings many_cores(webrtc::VideoEncoder::Capabilities(false), 16, 1200);
    struct Case {
        int width, height;
        const char* threads;
    };
    // The expected threads rise with the number of pixels: one at 640x480, two at 1280x720 and
    // four at 1920x1080.
    for (const Case c : {Case{640, 480, "1"}, Case{1280, 720, "2"}, Case{1920, 1080, "4"}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        FFmpegEncoderH264 encoder(software_coder("libx264", realtime_options("libx264")), webrtc::CreateEnvironment(), {});
        Recorder recorder;
        encoder.RegisterEncodeCompleteCallback(&recorder);
        const auto settings = codec_settings(webrtc::kVideoCodecH264, c.width, c.height, 0, 2000);
        ASSERT_EQ(encoder.InitEncode(&settings, many_cores), 0);
        ASSERT_EQ(encoder.Encode(frame_of(picture(c.width, c.height, 0), 0), nullptr), 0);
        // Each frame leaves at once: the threads split a frame between them, none holds one back.
        ASSERT_EQ(recorder.images.size(), 1u);
        const auto x264 = x264_settings_of(recorder.images[0].bytes);
        ASSERT_FALSE(x264.empty()) << "libx264 wrote no settings";
        // An option that is missing is compared as an empty string, which fails the expectation
        // with a readable message instead of throwing from at().
        EXPECT_EQ(x264.count("threads") ? x264.at("threads") : "", c.threads);
        // The cap is the layer's target (2 Mbit/s less the base's headroom), over one second's buffer.
        EXPECT_EQ(x264.count("vbv_maxrate") ? x264.at("vbv_maxrate") : "", "1800");
        EXPECT_EQ(x264.count("vbv_bufsize") ? x264.at("vbv_bufsize") : "", "1800");
    }
}

TEST(FFmpegEncoderRegistry, EncoderNamesWithoutAFactoryGetThePlainFFmpegEncoder)
{
    const auto env = webrtc::CreateEnvironment();
    // Accepts a null encoder and calls it none, so that a factory which returns nothing shows up
    // as a wrong name and not as a crash.
    const auto name_of = [](const std::unique_ptr<webrtc::VideoEncoder>& encoder) {
        return encoder ? encoder->GetEncoderInfo().implementation_name : std::string("none");
    };
    EXPECT_EQ(name_of(create_h264_encoder(software_coder("libx264"), env, {})), "FFmpeg (libx264)");
    // No VA-API device is needed for this: the encoder is constructed and asked for its name, but
    // InitEncode is not called.
    EXPECT_EQ(name_of(create_h264_encoder(software_coder("h264_vaapi"), env, {})), "FFmpeg (h264_vaapi)");
    EXPECT_EQ(name_of(create_vp8_encoder(software_coder("libvpx"), env, {})), "FFmpeg (libvpx)");
    EXPECT_EQ(name_of(create_vp9_encoder(software_coder("libvpx-vp9"), env, {})), "FFmpeg (libvpx-vp9)");
    EXPECT_EQ(name_of(create_av1_encoder(software_coder("libaom-av1"), env)), "FFmpeg (libaom-av1)");
    // Without a coder there is nothing to build on, and the result is a null pointer.
    EXPECT_FALSE(create_vp8_encoder(nullptr, env, {}));
}

}  // namespace
}  // namespace com::velmora::video::codec
