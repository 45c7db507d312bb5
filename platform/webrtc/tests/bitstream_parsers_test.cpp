// The bitstream readers against real streams: H.264 made by Debian's ffmpeg with libx264 in many profiles and
// tools, and VP9 made by ffmpeg with libvpx, each checked frame by frame against ffmpeg's own syntax trace
// (the trace_headers filter); VP8 and VP9 made by our encoders, checked against the quantiser libvpx reports;
// short or malformed data refused, and damaged frames read within their bounds.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "test_tools.h"
#include "webrtc/codecs/builtin_coders.h"
#include "webrtc/codecs/h264_bitstream_parser.h"
#include "webrtc/codecs/vp8_header_parser.h"
#include "webrtc/codecs/vp9_uncompressed_header_parser.h"
#include "webrtc/mock/fake_coders.h"
#include "webrtc/mock/frame_tools.h"

namespace {

using namespace webrtc;
using namespace std::chrono_literals;

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Runs ffmpeg with `args` after the common ones; the test fails when it does not succeed.
velmora_test::Process_Result Ffmpeg(std::vector<std::string> args) {
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-nostdin", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = velmora_test::run_process(argv, {}, 300s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r;
}

// A clip of ffmpeg's moving test picture encoded with `codec_args` into `out`.
void MakeClip(const std::filesystem::path& out, const std::string& size, int frames, std::vector<std::string> codec_args) {
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30", "-frames:v", std::to_string(frames)};
    args.insert(args.end(), codec_args.begin(), codec_args.end());
    args.push_back(out.string());
    Ffmpeg(args);
}

// One syntax element of ffmpeg's trace: its bit position in the unit, name and value.
struct Traced {
    size_t bit;
    std::string name;
    long value;
};

// Every element that the trace_headers filter prints for `file`, in stream order; "Frame"/"Packet" markers come
// as elements named so (value 0).
std::vector<Traced> Trace(const std::filesystem::path& file) {
    auto r = Ffmpeg({"-i", file.string(), "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
    std::vector<Traced> out;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("] ");
        if (line.rfind("[trace_headers", 0) != 0 || at == std::string::npos) continue;
        std::istringstream fields(line.substr(at + 2));
        std::string first, name, bits, eq;
        long value = 0;
        fields >> first;
        if (first == "Frame" || first == "Packet:") {
            out.push_back({0, first, 0});
            continue;
        }
        if (first.empty() || !std::all_of(first.begin(), first.end(), ::isdigit)) continue;
        if (!(fields >> name >> bits >> eq >> value) || eq != "=") continue;
        name = name.substr(0, name.find('['));  // array elements by their name
        out.push_back({std::stoul(first), name, value});
    }
    return out;
}

// ---- H.264 -------------------------------------------------------------------------------------------------

struct H264Case {
    const char* name;
    const char* size;
    std::vector<std::string> args;
};

const H264Case kH264Cases[] = {
    // No B frames: picture order count type 2, CAVLC.
    {"BaselineCavlc", "320x240", {"-profile:v", "baseline", "-x264-params", "qp=30"}},
    // CABAC, B frames with implicit bi-prediction, weighted P prediction, several references.
    {"MainBFramesWeighted", "352x288", {"-profile:v", "main", "-x264-params", "qp=24:bframes=3:b-pyramid=normal:weightp=2:weightb=1:ref=4"}},
    // 8x8 transforms, scaling matrices in the sequence parameter set, four slices a frame, rate control.
    {"HighScalingListsSlices", "640x360", {"-profile:v", "high", "-x264-params", "crf=28:cqm=jvt:slices=4:bframes=2"}},
    // Field coding: frame_mbs_only off, picture order counts of both fields.
    {"Interlaced", "320x240", {"-x264-params", "qp=28:interlaced=1:tff=1:bframes=1"}},
    // 4:4:4 with chroma weights in the prediction weight table.
    {"High444Weighted", "320x240", {"-pix_fmt", "yuv444p", "-x264-params", "qp=20:weightp=2:bframes=0"}},
    // Odd block-sized picture, frequent IDR pictures, intra refresh off.
    {"OddSizeShortGop", "198x118", {"-x264-params", "qp=38:keyint=5:min-keyint=1:scenecut=0"}},
};

class H264Parser : public ::testing::TestWithParam<H264Case> {};

// Each slice NAL unit, fed alone after the parameter sets before it, gives the QP that ffmpeg's trace computes
// from that slice's pic_init_qp_minus26 and slice_qp_delta.
TEST_P(H264Parser, EverySliceQpMatchesFfmpegsTrace) {
    const auto& c = GetParam();
    velmora_test::Temp_Dir dir;
    const auto file = dir.path() / "clip.h264";
    std::vector<std::string> args{"-c:v", "libx264", "-preset", "medium"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-f", "h264"});
    MakeClip(file, c.size, 24, args);
    const auto bytes = ReadFile(file);
    ASSERT_FALSE(bytes.empty());

    std::map<long, long> init_qp_of_pps;
    long pps_id = 0, slice_pps = 0;
    std::vector<int> expected;
    for (const auto& t : Trace(file)) {
        if (t.name == "pic_parameter_set_id") pps_id = slice_pps = t.value;
        if (t.name == "pic_init_qp_minus26") init_qp_of_pps[pps_id] = t.value;
        if (t.name == "slice_qp_delta") expected.push_back(static_cast<int>(26 + init_qp_of_pps[slice_pps] + t.value));
    }
    ASSERT_GE(expected.size(), 24u);

    H264BitstreamParser parser;
    std::vector<int> got;
    for (const auto& n : H264::FindNaluIndices(bytes.data(), bytes.size())) {
        const uint8_t type = bytes[n.payload_start_offset] & 0x1f;
        parser.ParseBitstream(bytes.data() + n.start_offset, n.payload_start_offset - n.start_offset + n.payload_size);
        if (type == H264::kSlice || type == H264::kIdr) {
            auto qp = parser.GetLastSliceQp();
            ASSERT_TRUE(qp) << "slice " << got.size() << " did not parse";
            got.push_back(*qp);
        }
    }
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Libx264, H264Parser, ::testing::ValuesIn(kH264Cases), [](const auto& info) { return std::string(info.param.name); });

TEST(H264ParserInput, SlicesWithoutTheirParameterSetsOrCutShortGiveNoQp) {
    velmora_test::Temp_Dir dir;
    const auto file = dir.path() / "clip.h264";
    MakeClip(file, "160x96", 3, {"-c:v", "libx264", "-x264-params", "qp=33", "-f", "h264"});
    const auto bytes = ReadFile(file);
    const auto nalus = H264::FindNaluIndices(bytes.data(), bytes.size());
    auto unit = [&](uint8_t type) {
        for (const auto& n : nalus)
            if ((bytes[n.payload_start_offset] & 0x1f) == type) return n;
        ADD_FAILURE() << "no unit of type " << int(type);
        return H264::NaluIndex{};
    };
    const auto sps = unit(H264::kSps), pps = unit(H264::kPps), idr = unit(H264::kIdr);
    auto feed = [&](H264BitstreamParser& p, const H264::NaluIndex& n, size_t cut = 0) {
        p.ParseBitstream(bytes.data() + n.start_offset, n.payload_start_offset - n.start_offset + n.payload_size - cut);
    };

    H264BitstreamParser p;
    feed(p, idr);
    EXPECT_FALSE(p.GetLastSliceQp()) << "a slice before any parameter set";
    feed(p, sps);
    feed(p, idr);
    EXPECT_FALSE(p.GetLastSliceQp()) << "a slice without its picture parameter set";
    feed(p, pps);
    feed(p, idr);
    ASSERT_TRUE(p.GetLastSliceQp());
    EXPECT_EQ(*p.GetLastSliceQp(), 30) << "x264 codes IDR pictures three steps below qp=33";
    // The slice header cut to its first two bytes: no QP, and the earlier one is not reported for it.
    feed(p, idr, idr.payload_size - 2);
    EXPECT_FALSE(p.GetLastSliceQp());
    feed(p, idr);
    EXPECT_TRUE(p.GetLastSliceQp());

    H264BitstreamParser empty;
    empty.ParseBitstream(nullptr, 0);
    const uint8_t no_start_code[] = {0x65, 0x88, 0x84, 0x00};
    empty.ParseBitstream(no_start_code, sizeof no_start_code);
    const uint8_t only_start_code[] = {0, 0, 0, 1};
    empty.ParseBitstream(only_start_code, sizeof only_start_code);
    EXPECT_FALSE(empty.GetLastSliceQp());
}

TEST(H264ParserInput, FindsUnitsBehindThreeAndFourByteStartCodesAndRemovesEmulationPrevention) {
    const uint8_t data[] = {0xaa, 0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65};
    const auto n = H264::FindNaluIndices(data, sizeof data);
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0].start_offset, 1u);
    EXPECT_EQ(n[0].payload_start_offset, 5u);
    EXPECT_EQ(n[0].payload_size, 3u);
    EXPECT_EQ(n[1].start_offset, 8u);
    EXPECT_EQ(n[1].payload_size, 2u);
    EXPECT_EQ(n[2].start_offset, 13u);
    EXPECT_EQ(n[2].payload_size, 1u);
    const uint8_t escaped[] = {1, 0, 0, 3, 0, 0, 0, 3, 1, 0, 0, 3};
    EXPECT_EQ(H264::ParseRbsp(escaped, sizeof escaped), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 1, 0, 0}));
}

// ---- VP9 ---------------------------------------------------------------------------------------------------

// The frames of an IVF file, superframes split into their frames.
std::vector<std::vector<uint8_t>> IvfFrames(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> out;
    if (file.size() < 32) return out;
    const size_t header = file[6] | (file[7] << 8);
    for (size_t at = header; at + 12 <= file.size();) {
        const size_t size = file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (size_t(file[at + 3]) << 24);
        at += 12;
        if (size > file.size() - at) break;
        const uint8_t* f = file.data() + at;
        const uint8_t last = f[size - 1];
        const size_t frames = (last & 7) + 1, mag = ((last >> 3) & 3) + 1, index = 2 + mag * frames;
        if ((last & 0xe0) == 0xc0 && size >= index && f[size - index] == last) {
            const uint8_t* p = f + size - index + 1;
            size_t offset = 0;
            for (size_t i = 0; i < frames; ++i) {
                size_t len = 0;
                for (size_t b = 0; b < mag; ++b) len |= size_t(*p++) << (8 * b);
                out.emplace_back(f + offset, f + offset + len);
                offset += len;
            }
        } else {
            out.emplace_back(f, f + size);
        }
        at += size;
    }
    return out;
}

// What ffmpeg's trace says of one VP9 frame.
struct TracedVp9 {
    std::map<std::string, long> values;
    size_t header_size_bit = 0;  // where header_size_in_bytes starts
};

std::vector<TracedVp9> TraceVp9(const std::filesystem::path& file) {
    std::vector<TracedVp9> frames;
    for (const auto& t : Trace(file)) {
        if (t.name == "Frame") frames.emplace_back();
        if (frames.empty() || t.name == "Frame" || t.name == "Packet:") continue;
        frames.back().values[t.name] = t.value;
        if (t.name == "header_size_in_bytes") frames.back().header_size_bit = t.bit;
    }
    return frames;
}

struct Vp9Case {
    const char* name;
    const char* size;
    std::vector<std::string> args;
    int profile;
    int bit_depth;
    int width, height;  // of the coded frames
};

const Vp9Case kVp9Cases[] = {
    {"Profile0", "320x240", {"-b:v", "300k"}, 0, 8, 320, 240},
    // An odd size in 4:4:4 (the test picture itself comes in even sizes).
    {"Profile1OddSize444", "320x240", {"-vf", "scale=321:243", "-pix_fmt", "yuv444p", "-b:v", "300k"}, 1, 8, 321, 243},
    {"Profile2TenBit", "320x240", {"-pix_fmt", "yuv420p10le", "-b:v", "300k"}, 2, 10, 320, 240},
    // Four tile columns need the tile-size bits; hidden alternate references make superframes.
    {"TilesAndAltRef", "1280x720", {"-tile-columns", "2", "-auto-alt-ref", "1", "-lag-in-frames", "8", "-b:v", "800k", "-cpu-used", "8"}, 0, 8, 1280, 720},
    {"Lossless", "160x120", {"-lossless", "1"}, 0, 8, 160, 120},
    // Realtime with cyclic refresh (segmentation) and error resilience.
    {"RealtimeSegmented", "352x288",
     {"-deadline", "realtime", "-cpu-used", "8", "-aq-mode", "3", "-error-resilient", "1", "-b:v", "150k"}, 0, 8, 352, 288},
};

class Vp9Parser : public ::testing::TestWithParam<Vp9Case> {};

TEST_P(Vp9Parser, EveryFrameHeaderMatchesFfmpegsTrace) {
    const auto& c = GetParam();
    velmora_test::Temp_Dir dir;
    const auto file = dir.path() / "clip.ivf";
    std::vector<std::string> args{"-c:v", "libvpx-vp9"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    MakeClip(file, c.size, 20, args);
    const auto frames = IvfFrames(ReadFile(file));
    const auto traced = TraceVp9(file);
    ASSERT_GE(frames.size(), 20u);
    ASSERT_EQ(frames.size(), traced.size());
    bool saw_segmentation = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const auto& t = traced[i].values;
        const auto header = ParseUncompressedVp9Header(frames[i].data(), frames[i].size());
        ASSERT_TRUE(header);
        EXPECT_EQ(header->profile, c.profile);
        if (t.at("show_existing_frame")) {
            EXPECT_EQ(header->show_existing_frame, t.at("frame_to_show_map_idx"));
            int qp = -1;
            EXPECT_FALSE(vp9::GetQp(frames[i].data(), frames[i].size(), &qp));
            continue;
        }
        EXPECT_FALSE(header->show_existing_frame);
        EXPECT_EQ(header->is_keyframe, t.at("frame_type") == 0);
        EXPECT_EQ(header->show_frame, t.at("show_frame") == 1);
        EXPECT_EQ(header->error_resilient, t.at("error_resilient_mode") == 1);
        EXPECT_EQ(header->base_qp, t.at("base_q_idx"));
        EXPECT_EQ(header->lossless, std::string(c.name) == "Lossless");
        if (header->is_keyframe || header->intra_only) {
            EXPECT_EQ(header->bit_depth, c.bit_depth);
        }
        if (t.count("segmentation_enabled") && t.at("segmentation_enabled")) saw_segmentation = true;
        int qp = -1;
        EXPECT_TRUE(vp9::GetQp(frames[i].data(), frames[i].size(), &qp));
        EXPECT_EQ(qp, t.at("base_q_idx"));
        if (header->size_from_reference) {
            EXPECT_EQ(header->frame_width, 0);
            EXPECT_EQ(header->uncompressed_header_size, 0u);
            continue;
        }
        EXPECT_EQ(header->frame_width, c.width);
        EXPECT_EQ(header->frame_height, c.height);
        EXPECT_EQ(header->frame_width - 1, t.at("frame_width_minus_1"));
        EXPECT_EQ(header->frame_height - 1, t.at("frame_height_minus_1"));
        EXPECT_EQ(header->refresh_frame_flags, header->is_keyframe ? 0xff : t.at("refresh_frame_flags"));
        EXPECT_EQ(header->compressed_header_size, static_cast<size_t>(t.at("header_size_in_bytes")));
        EXPECT_EQ(header->uncompressed_header_size, (traced[i].header_size_bit + 16 + 7) / 8);
        EXPECT_LT(header->uncompressed_header_size + header->compressed_header_size, frames[i].size());
    }
    if (std::string(c.name) == "RealtimeSegmented") {
        EXPECT_TRUE(saw_segmentation) << "the clip did not exercise segmentation";
    }
}

INSTANTIATE_TEST_SUITE_P(Libvpx, Vp9Parser, ::testing::ValuesIn(kVp9Cases), [](const auto& info) { return std::string(info.param.name); });

// ---- Our encoders ------------------------------------------------------------------------------------------

// Both readers give, for every image of our VP8 and VP9 encoders (key and delta frames, a low rate so that the
// quantiser moves), the quantiser that libvpx itself reports for it.
TEST(VpxQpReaders, AgreeWithLibvpxOnOurEncodersImages) {
    for (auto type : {kVideoCodecVP8, kVideoCodecVP9}) {
        SCOPED_TRACE(type == kVideoCodecVP8 ? "VP8" : "VP9");
        auto enc = type == kVideoCodecVP8 ? CreateVp8Encoder(CreateEnvironment()) : CreateVp9Encoder(CreateEnvironment());
        test::RecordingEncodedCallback encoded;
        VideoCodec codec;
        codec.codecType = type;
        codec.width = 320;
        codec.height = 180;
        codec.maxFramerate = 30;
        codec.startBitrate = 150;
        codec.maxBitrate = 300;
        ASSERT_EQ(enc->InitEncode(&codec, VideoEncoder::Settings(VideoEncoder::Capabilities(false), 1, 1200)), 0);
        enc->RegisterEncodeCompleteCallback(&encoded);
        for (int i = 0; i < 40; ++i) {
            std::vector<VideoFrameType> types{i % 15 == 0 ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta};
            ASSERT_EQ(enc->Encode(VideoFrame::Builder().set_video_frame_buffer(test::MakePatternFrame(320, 180, i * 7)).set_rtp_timestamp(i * 3000).build(),
                                  &types),
                      0);
        }
        std::set<int> seen;
        for (const auto& im : encoded.images()) {
            int qp = -1;
            const bool ok = type == kVideoCodecVP8 ? vp8::GetQp(im.data(), im.size(), &qp) : vp9::GetQp(im.data(), im.size(), &qp);
            ASSERT_TRUE(ok);
            EXPECT_EQ(qp, im.qp_);
            seen.insert(qp);
        }
        EXPECT_GE(encoded.images().size(), 30u);
        EXPECT_GT(seen.size(), 2u) << "the quantiser never moved: the check saw too little";
    }
}

// ffmpeg's libvpx at a fixed quantiser: the ends of VP8's 0..63 scale are the indices 0 and 127.
TEST(VpxQpReaders, Vp8QuantiserEndsFromFfmpeg) {
    for (auto [q, index] : {std::pair{0, 0}, std::pair{63, 127}}) {
        velmora_test::Temp_Dir dir;
        const auto file = dir.path() / "clip.ivf";
        MakeClip(file, "176x144", 6, {"-c:v", "libvpx", "-qmin", std::to_string(q), "-qmax", std::to_string(q), "-b:v", "1M"});
        const auto frames = IvfFrames(ReadFile(file));
        ASSERT_EQ(frames.size(), 6u);
        for (const auto& f : frames) {
            int qp = -1;
            ASSERT_TRUE(vp8::GetQp(f.data(), f.size(), &qp));
            EXPECT_EQ(qp, index) << "q " << q;
        }
    }
}

TEST(VpxQpReaders, RefuseDataThatIsNoFrameOrCutShort) {
    velmora_test::Temp_Dir dir;
    MakeClip(dir.path() / "vp8.ivf", "176x144", 2, {"-c:v", "libvpx"});
    MakeClip(dir.path() / "vp9.ivf", "176x144", 2, {"-c:v", "libvpx-vp9"});
    const auto vp8 = IvfFrames(ReadFile(dir.path() / "vp8.ivf"));
    const auto vp9 = IvfFrames(ReadFile(dir.path() / "vp9.ivf"));
    ASSERT_EQ(vp8.size(), 2u);
    ASSERT_EQ(vp9.size(), 2u);
    int qp = 77;
    EXPECT_FALSE(vp8::GetQp(nullptr, 0, &qp));
    EXPECT_FALSE(vp9::GetQp(nullptr, 0, &qp));
    for (size_t cut : {1, 3, 9, 12}) {
        EXPECT_FALSE(vp8::GetQp(vp8[0].data(), cut, &qp)) << cut;
        EXPECT_FALSE(vp9::GetQp(vp9[0].data(), cut, &qp)) << cut;
    }
    auto bad_start = vp8[0];
    bad_start[3] = 0x9e;
    EXPECT_FALSE(vp8::GetQp(bad_start.data(), bad_start.size(), &qp));
    auto bad_marker = vp9[0];
    bad_marker[0] ^= 0x80;
    EXPECT_FALSE(vp9::GetQp(bad_marker.data(), bad_marker.size(), &qp));
    auto bad_sync = vp9[0];
    bad_sync[1] ^= 0x01;
    EXPECT_FALSE(ParseUncompressedVp9Header(bad_sync.data(), bad_sync.size()));
    EXPECT_EQ(qp, 77) << "a refused frame changed the result";
    // The other codec's frames are not taken for this one's.
    EXPECT_FALSE(vp9::GetQp(vp8[0].data(), vp8[0].size(), &qp));
}

// Streams from a peer can be anything: real frames with bytes changed, cut anywhere or cut and changed are read
// within their bounds (the sanitizers see every read), and a value given is in its range.
TEST(BitstreamReaders, DamagedFramesAreReadWithinTheirBounds) {
    velmora_test::Temp_Dir dir;
    MakeClip(dir.path() / "clip.h264", "176x144", 4, {"-c:v", "libx264", "-x264-params", "bframes=2:weightp=2", "-f", "h264"});
    MakeClip(dir.path() / "vp8.ivf", "176x144", 4, {"-c:v", "libvpx"});
    MakeClip(dir.path() / "vp9.ivf", "176x144", 4, {"-c:v", "libvpx-vp9"});
    const auto h264 = ReadFile(dir.path() / "clip.h264");
    const auto vp8 = IvfFrames(ReadFile(dir.path() / "vp8.ivf"));
    const auto vp9 = IvfFrames(ReadFile(dir.path() / "vp9.ivf"));
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(vp8.empty());
    ASSERT_FALSE(vp9.empty());
    std::mt19937 gen(77);
    // A copy of `data` cut to a random length with a few random bytes changed, in a buffer of exactly that size.
    auto damage = [&](const std::vector<uint8_t>& data) {
        std::vector<uint8_t> out(data.begin(), data.begin() + std::uniform_int_distribution<size_t>(0, data.size())(gen));
        if (!out.empty())
            for (int i = std::uniform_int_distribution<int>(0, 4)(gen); i > 0; --i)
                out[std::uniform_int_distribution<size_t>(0, out.size() - 1)(gen)] = static_cast<uint8_t>(gen());
        return out;
    };
    H264BitstreamParser parser;
    for (int round = 0; round < 3000; ++round) {
        const auto h = damage(h264);
        parser.ParseBitstream(h.data(), h.size());
        if (auto qp = parser.GetLastSliceQp()) {
            EXPECT_GE(*qp, 0);
            EXPECT_LE(*qp, 51);
        }
        int qp = -1;
        const auto f8 = damage(vp8[round % vp8.size()]);
        if (vp8::GetQp(f8.data(), f8.size(), &qp)) {
            EXPECT_GE(qp, 0);
            EXPECT_LE(qp, 127);
        }
        const auto f9 = damage(vp9[round % vp9.size()]);
        if (vp9::GetQp(f9.data(), f9.size(), &qp)) {
            EXPECT_GE(qp, 0);
            EXPECT_LE(qp, 255);
        }
        if (auto header = ParseUncompressedVp9Header(f9.data(), f9.size())) {
            EXPECT_LE(header->uncompressed_header_size, f9.size());
        }
    }
}

}  // namespace
