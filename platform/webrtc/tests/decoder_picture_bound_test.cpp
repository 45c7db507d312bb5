// The decoders' bound on a peer's frames counts the bytes of the picture the decoder would size itself for, in
// the format the stream declares: no profile, depth or sampling costs a viewer more than the 8-bit 4:2:0 picture
// the bound allows. VP9 frames are read frame by frame (an inter frame is decoded in the format of the last key
// or intra-only frame, and may take a reference picture's size); AV1 streams of a format that is never shown
// are refused at their sequence header, before dav1d decodes them.
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "vp9_frames.h"
#include "webrtc/codecs/av1_sequence_check.h"
#include "webrtc/codecs/builtin_coders.h"
#include "webrtc/codecs/picture_bytes.h"
#include "webrtc/codecs/picture_pool.h"
#include "webrtc/codecs/vpx_frame_bound.h"
#include "webrtc/mock/fake_coders.h"

namespace {

using namespace webrtc;
using codecs::PictureBytes;
using codecs::PictureFormat;
using test::Vp9Declaration;

constexpr int64_t kBound = codecs::kMaxDecodedBytes;
constexpr int kSide = static_cast<int>(codecs::kMaxPictureSide);
constexpr PictureFormat k10Bit420{10, true, true};
constexpr PictureFormat k8Bit444{8, false, false};
constexpr PictureFormat k12Bit444{12, false, false};

constexpr Vp9Declaration Key(int profile, int depth, bool subsampled, int width, int height) {
    return {.kind = Vp9Declaration::kKey, .profile = profile, .bit_depth = depth, .subsampled = subsampled, .width = width, .height = height};
}
constexpr Vp9Declaration kProfile0 = Key(0, 8, true, kSide, kSide);
constexpr Vp9Declaration kProfile1 = Key(1, 8, false, kSide, kSide);
constexpr Vp9Declaration kProfile2 = Key(2, 10, true, kSide, kSide);
constexpr Vp9Declaration kProfile3 = Key(3, 12, false, kSide, kSide);
constexpr Vp9Declaration kSmallProfile3 = Key(3, 12, false, 64, 64);

struct Vp9BytesCase {
    const char* name;
    std::vector<Vp9Declaration> frames;  // decoded in turn; the last one is judged
    int64_t bytes;                       // what the last one makes the decoder allocate
};

void PrintTo(const Vp9BytesCase& c, std::ostream* os) { *os << c.name; }

const Vp9BytesCase kVp9Bytes[] = {
    {"Profile0KeyFrameAtTheBound", {kProfile0}, kBound},
    {"Profile1KeyFrameOf444", {kProfile1}, PictureBytes(kSide, kSide, k8Bit444)},
    {"Profile2KeyFrameOf10Bits", {kProfile2}, PictureBytes(kSide, kSide, k10Bit420)},
    {"Profile3KeyFrameOf12Bit444", {kProfile3}, PictureBytes(kSide, kSide, k12Bit444)},
    {"Profile3KeyFrameAtAQuarterOfTheSide", {Key(3, 12, false, kSide / 2, kSide / 2)}, kBound},
    {"Profile2KeyFrameAtHalfTheHeight", {Key(2, 10, true, kSide, kSide / 2)}, kBound},
    // An inter frame is decoded in the last key frame's format, whatever profile its own header names.
    {"InterFrameInTheKeyFramesFormat",
     {kSmallProfile3, {.kind = Vp9Declaration::kInter, .width = kSide, .height = kSide}},
     PictureBytes(kSide, kSide, k12Bit444)},
    {"InterFrameAfterAProfile0KeyFrame",
     {Key(0, 8, true, 64, 64), {.kind = Vp9Declaration::kInter, .width = kSide, .height = kSide}},
     kBound},
    // An intra-only frame of profile 0 is 8-bit 4:2:0, whatever came before.
    {"IntraOnlyFrameOfProfile0",
     {kSmallProfile3, {.kind = Vp9Declaration::kIntraOnly, .width = kSide, .height = kSide, .refresh = 0x01}},
     kBound},
    // A reference keeps its size when a later intra-only frame changes the format: an inter frame that takes
    // that size is decoded at it in the new format.
    {"InterFrameTakingAReferencesSizeAfterAFormatChange",
     {kProfile0,
      {.kind = Vp9Declaration::kIntraOnly, .profile = 3, .bit_depth = 12, .subsampled = false, .width = 64, .height = 64, .refresh = 0x01},
      {.kind = Vp9Declaration::kInter, .profile = 3, .from_reference = 1}},
     PictureBytes(kSide, kSide, k12Bit444)},
    // Before any key frame, an inter frame counts at its profile's costliest format.
    {"InterFrameBeforeAnyKeyFrame", {{.kind = Vp9Declaration::kInter, .profile = 3, .width = kSide, .height = kSide}},
     PictureBytes(kSide, kSide, k12Bit444)},
};

class Vp9PictureBytes : public ::testing::TestWithParam<Vp9BytesCase> {};

TEST_P(Vp9PictureBytes, FollowTheFormatAndTheReferencesFrameByFrame) {
    const auto& c = GetParam();
    vp9::References refs;
    std::optional<int64_t> bytes;
    for (const auto& frame : c.frames) {
        const auto data = test::HeaderOnlyVp9Frame(frame);
        bytes = vp9::LargestPictureBytes(data.data(), data.size(), refs);
        ASSERT_TRUE(bytes);
    }
    EXPECT_EQ(*bytes, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, Vp9PictureBytes, ::testing::ValuesIn(kVp9Bytes), [](const auto& info) { return std::string(info.param.name); });

// `frames` as one superframe, each size in four bytes.
std::vector<uint8_t> Superframe(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> out;
    const auto marker = static_cast<uint8_t>(0xc0 | (3 << 3) | (frames.size() - 1));
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    out.push_back(marker);
    for (const auto& f : frames)
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(f.size() >> (8 * b)));
    out.push_back(marker);
    return out;
}

TEST(Vp9PictureBytesOfSuperframes, CountTheCostliestFrameInTheFormatTheFramesBeforeItSet) {
    const auto key = test::HeaderOnlyVp9Frame(kSmallProfile3);
    const auto inter = test::HeaderOnlyVp9Frame({.kind = Vp9Declaration::kInter, .width = kSide, .height = kSide});
    vp9::References refs;
    const auto both = Superframe({key, inter});
    EXPECT_EQ(vp9::LargestPictureBytes(both.data(), both.size(), refs), PictureBytes(kSide, kSide, k12Bit444));
    EXPECT_EQ(refs.format, k12Bit444);

    // A superframe whose index does not add up is refused whole, and leaves nothing of its frames behind.
    vp9::References fresh;
    auto broken = both;
    broken[broken.size() - 2] ^= 0x01;
    EXPECT_EQ(vp9::LargestPictureBytes(broken.data(), broken.size(), fresh), std::nullopt);
    EXPECT_EQ(fresh.format, std::nullopt);
}

TEST(Vp9PictureBytesAfterAFailedFrame, KeepTheCostlierOfWhatCameBeforeAndAfter) {
    vp9::References before;
    before.format = codecs::k8Bit420;
    before.sizes.fill({kSide, kSide});
    vp9::References after;
    after.format = k12Bit444;
    after.sizes.fill({64, 64});
    const auto either = vp9::EitherOf(before, after);
    EXPECT_EQ(either.format, k12Bit444);
    EXPECT_EQ(either.sizes[3], std::pair(kSide, kSide));
}

// Bytes in use by the process's heap, mapped blocks included (the decoders' picture buffers are such blocks).
int64_t HeapBytes() {
    const auto m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

int32_t DecodeUnit(VideoDecoder& decoder, const std::vector<uint8_t>& unit) {
    EncodedImage image;
    image.SetEncodedData(EncodedImageBuffer::Create(unit.data(), unit.size()));
    return decoder.Decode(image, false, 0);
}

// Counts the pictures a decoder hands out, and keeps none.
struct PictureCount : DecodedImageCallback {
    int32_t Decoded(VideoFrame&) override {
        ++pictures;
        return 0;
    }
    int pictures = 0;
};

// What the heap holds after `decoder` (alive) took each unit in turn; `results`, when given, gets what Decode
// answered to each. The decoder hands its pictures to `count` (which must outlive its use).
int64_t HeldAfter(VideoDecoder& decoder, const std::vector<std::vector<uint8_t>>& units, std::vector<int32_t>* results = nullptr,
                  PictureCount* count = nullptr) {
    static PictureCount uncounted;
    EXPECT_TRUE(decoder.Configure(VideoDecoder::Settings()));
    decoder.RegisterDecodeCompleteCallback(count ? count : &uncounted);
    const int64_t before = HeapBytes();
    for (const auto& unit : units) {
        const int32_t r = DecodeUnit(decoder, unit);
        if (results) results->push_back(r);
    }
    return HeapBytes() - before;
}

constexpr int64_t kMiB = 1 << 20;

// libvpx sizes itself for each of these key frames and only then finds the frame wrong (its compressed header
// is missing): the memory a viewer holds after one of them is at most what the 8-bit 4:2:0 picture of the bound
// costs (the sanitizer build's heap is not glibc's and measures nothing).
TEST(LibvpxDecoderMemory, NoProfileCostsMoreThanTheBoundsPicture) {
    const auto reference = VP9Decoder::Create();
    const int64_t allowed = HeldAfter(*reference, {test::HeaderOnlyVp9Frame(kProfile0)});
    std::cout << "8-bit 4:2:0 at " << kSide << "x" << kSide << ": " << allowed / kMiB << " MiB\n";
    for (const auto& c : kVp9Bytes) {
        if (c.frames.size() != 1 || c.frames[0].kind != Vp9Declaration::kKey) continue;
        SCOPED_TRACE(c.name);
        const auto decoder = VP9Decoder::Create();
        const int64_t held = HeldAfter(*decoder, {test::HeaderOnlyVp9Frame(c.frames[0])});
        std::cout << c.name << ": " << held / kMiB << " MiB\n";
        EXPECT_LE(held, allowed + allowed / 8 + 16 * kMiB) << held / kMiB << " MiB";
    }
}

// A publisher's stream that fills the decoder's reference slots: a flat key frame at the bound's size, then
// frames that each refresh the next slot with a picture of their own (unchanged from the last one). The bound
// on one picture lets every frame through, and the decoder would keep a picture for each slot: the pictures it
// holds together are bounded instead, so the frames that need more than that are refused, while the first ones
// (as many pictures as a realtime stream keeps) decode. A key frame frees the slots, and the stream goes on.
void ExpectTheSlotsHeldWithinTheBudget(VideoDecoder& decoder, const std::vector<std::vector<uint8_t>>& stream, const char* codec) {
    constexpr int kSlots = 8;
    ASSERT_EQ(stream.size(), static_cast<size_t>(kSlots));
    PictureCount count;
    std::vector<int32_t> results;
    const int64_t key_alone = HeldAfter(decoder, {stream[0]}, &results, &count);
    decoder.Release();
    results.clear();
    const int64_t all = HeldAfter(decoder, stream, &results, &count);
    std::cout << codec << ": the key frame alone " << key_alone / kMiB << " MiB, all " << kSlots << " frames " << all / kMiB << " MiB\n";
    // What the other frames add stays within the viewer's budget (the key frame's picture counts in it too).
    EXPECT_LE(all - key_alone, codecs::kViewerBudgetBytes) << all / kMiB << " MiB held";
    // As many pictures as a realtime stream keeps decode; the first frame past the budget is refused as such, the
    // decoder starts afresh, and the frames after it find no reference until the next key frame.
    const auto first_refused = static_cast<int>(std::find_if(results.begin(), results.end(), [](int32_t r) { return r != 0; }) - results.begin());
    EXPECT_GE(first_refused, codecs::kMaxHeldPictures);
    ASSERT_LT(first_refused, kSlots) << "no frame refused";
    EXPECT_EQ(results[static_cast<size_t>(first_refused)], WEBRTC_VIDEO_CODEC_REFUSED_BUDGET);
    for (int i = first_refused + 1; i < kSlots; ++i) EXPECT_NE(results[static_cast<size_t>(i)], WEBRTC_VIDEO_CODEC_OK) << "frame " << i;
    const int before = count.pictures;
    EXPECT_EQ(DecodeUnit(decoder, stream[0]), WEBRTC_VIDEO_CODEC_OK) << "a key frame after the refused frames";
    EXPECT_EQ(DecodeUnit(decoder, stream[1]), WEBRTC_VIDEO_CODEC_OK) << "an inter frame after it";
    EXPECT_EQ(count.pictures, before + 2);
    decoder.Release();
}

// A flat VP9 key frame at the bound's size, then seven frames that each refresh the next reference slot.
std::vector<std::vector<uint8_t>> SlotFillingVp9Stream() {
    std::vector<std::vector<uint8_t>> stream{test::HeaderOnlyVp9Frame({.width = kSide, .height = kSide, .flat = true})};
    for (int slot = 1; slot < 8; ++slot)
        stream.push_back(test::HeaderOnlyVp9Frame(
            {.kind = Vp9Declaration::kInter, .width = kSide, .height = kSide, .refresh = static_cast<uint8_t>(1u << slot), .flat = true}));
    return stream;
}

TEST(LibvpxDecoderMemory, AStreamThatGivesEachReferenceSlotAPictureOfItsOwnIsHeldWithinTheBudget) {
    const auto stream = SlotFillingVp9Stream();
    const auto decoder = VP9Decoder::Create();
    ExpectTheSlotsHeldWithinTheBudget(*decoder, stream, "VP9");
}

// The pools of one budget share it: what one holds another cannot take. A kept buffer much larger than the
// picture asked for is freed rather than handed to it (a large stream's buffers held the budget for small ones),
// and Trim gives back whatever was given back.
TEST(PicturePool, PoolsOfOneBudgetShareItAndAKeptLargeBufferIsNotTakenForASmallPicture) {
    constexpr size_t kMiB = 1 << 20;
    auto budget = std::make_shared<codecs::PictureBudget>(10 * kMiB);
    codecs::PicturePool a(budget), b(budget);
    uint8_t* large = a.Take(8 * kMiB);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(b.Take(4 * kMiB), nullptr) << "past the budget both pools share";
    EXPECT_TRUE(b.TakeRefused());
    a.Give(large);
    uint8_t* small = a.Take(256 << 10);
    ASSERT_NE(small, nullptr);
    EXPECT_LT(a.held(), static_cast<int64_t>(kMiB)) << "the kept 8 MiB buffer was taken for 256 KiB";
    uint8_t* other = b.Take(4 * kMiB);
    EXPECT_NE(other, nullptr);
    a.Give(small);
    a.Trim();
    EXPECT_EQ(a.held(), 0);
    b.Give(other);
    EXPECT_EQ(budget->held(), b.held());
}

// Three streams that each fill their decoder's reference slots, decoded side by side as one viewer watches them:
// the pictures all three decoders hold come from the viewer's one budget, so together they decode no more frames
// than one stream may (before, each decoder had a budget of its own, and three streams held three times as much).
// A decoder refused gives its pictures back at once, and one released holds nothing.
TEST(LibvpxDecoderMemory, TheDecodersOfOneViewerHoldTheirPicturesWithinOneBudget) {
    const auto stream = SlotFillingVp9Stream();
    const auto budget = codecs::ViewerPictureBudget();
    ASSERT_EQ(budget->held(), 0);
    PictureCount count;
    std::vector<std::unique_ptr<VideoDecoder>> decoders;
    for (int i = 0; i < 3; ++i) {
        decoders.push_back(VP9Decoder::Create());
        ASSERT_TRUE(decoders.back()->Configure(VideoDecoder::Settings()));
        decoders.back()->RegisterDecodeCompleteCallback(&count);
    }
    int refused = 0;
    const int64_t start = HeapBytes();
    int64_t peak = 0;
    for (const auto& unit : stream)
        for (auto& decoder : decoders) {
            if (DecodeUnit(*decoder, unit) == WEBRTC_VIDEO_CODEC_REFUSED_BUDGET) {
                ++refused;
                const int64_t after = budget->held();
                decoder->Release();
                EXPECT_EQ(budget->held(), after) << "the refused decoder kept pictures";
                ASSERT_TRUE(decoder->Configure(VideoDecoder::Settings()));
            }
            EXPECT_LE(budget->held(), budget->bytes());
            peak = std::max(peak, HeapBytes() - start);
        }
    // libvpx's own state beside the pictures (its per-block maps) is taken from the budget as estimated: what
    // the estimate misses is each decoder's (the sanitizer build's heap measures nothing).
    constexpr int64_t kStateMissed = 32 * kMiB;
    std::cout << refused << " frames refused as past the budget; the heap held at most " << peak / kMiB << " MiB (the budget "
              << budget->bytes() / kMiB << " MiB)\n";
    EXPECT_GE(refused, 1);
    EXPECT_LE(peak, budget->bytes() + 3 * kStateMissed) << peak / kMiB << " MiB";
    for (auto& decoder : decoders) decoder->Release();
    EXPECT_EQ(budget->held(), 0) << "released decoders keep pictures";
}

// A VP8 key frame of 320x180 as libvpx encodes it, its header then saying `side` x `side`: libvpx sizes its four
// pictures for that before it finds the rest of the frame wrong.
std::vector<uint8_t> Vp8KeyFrameDeclaring(int side) {
    auto encoder = CreateVp8Encoder(CreateEnvironment());
    VideoCodec codec;
    codec.codecType = kVideoCodecVP8;
    codec.width = 320;
    codec.height = 180;
    codec.maxFramerate = 30;
    codec.startBitrate = codec.maxBitrate = 500;
    test::RecordingEncodedCallback encoded;
    if (encoder->InitEncode(&codec, VideoEncoder::Settings(VideoEncoder::Capabilities(false), 1, 1200)) != 0) return {};
    encoder->RegisterEncodeCompleteCallback(&encoded);
    const std::vector<VideoFrameType> key{VideoFrameType::kVideoFrameKey};
    encoder->Encode(VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(320, 180)).set_rtp_timestamp(90).build(), &key);
    if (encoded.images().size() != 1) return {};
    std::vector<uint8_t> frame(encoded.images()[0].data(), encoded.images()[0].data() + encoded.images()[0].size());
    frame[6] = frame[8] = static_cast<uint8_t>(side & 0xff);  // 14 bits of width and height, no scaling
    frame[7] = frame[9] = static_cast<uint8_t>((side >> 8) & 0x3f);
    return frame;
}

// VP8 keeps its four pictures itself (it takes no pool), and libvpx its state per block for either codec: both
// come from the viewer's budget too, as the largest picture a stream declares sizes them. A second VP8 stream at
// the bound's size is refused as past the budget before libvpx sizes itself for it (before, each decoder held
// its pictures outside any budget), and what the first held goes back with its decoder.
TEST(LibvpxDecoderMemory, WhatLibvpxHoldsOfItsOwnComesFromTheViewersBudget) {
    const auto frame = Vp8KeyFrameDeclaring(kSide);
    ASSERT_FALSE(frame.empty());
    const auto budget = codecs::ViewerPictureBudget();
    ASSERT_EQ(budget->held(), 0);
    PictureCount count;
    auto first = CreateVp8Decoder(CreateEnvironment()), second = CreateVp8Decoder(CreateEnvironment());
    for (auto* d : {first.get(), second.get()}) {
        ASSERT_TRUE(d->Configure(VideoDecoder::Settings()));
        d->RegisterDecodeCompleteCallback(&count);
    }
    EXPECT_NE(DecodeUnit(*first, frame), WEBRTC_VIDEO_CODEC_REFUSED_BUDGET);
    EXPECT_GE(budget->held(), 4 * kBound) << "VP8's four pictures are not counted";
    EXPECT_EQ(DecodeUnit(*second, frame), WEBRTC_VIDEO_CODEC_REFUSED_BUDGET);
    first->Release();
    EXPECT_EQ(budget->held(), 0);
    EXPECT_NE(DecodeUnit(*second, frame), WEBRTC_VIDEO_CODEC_REFUSED_BUDGET) << "the budget the first gave back";
    second->Release();
}

// AV1 temporal units as libaom encodes a flat picture in `format` (8 bits per sample or more, 4:2:0, 4:4:4 or
// monochrome), a key frame first.
struct Av1Format {
    const char* name;
    unsigned profile;
    unsigned bit_depth;
    aom_img_fmt_t image;
    bool monochrome = false;
};

std::vector<std::vector<uint8_t>> Av1Units(const Av1Format& f, unsigned width, unsigned height, int frames) {
    aom_codec_enc_cfg_t cfg;
    if (aom_codec_enc_config_default(aom_codec_av1_cx(), &cfg, AOM_USAGE_REALTIME) != AOM_CODEC_OK) return {};
    cfg.g_w = width;
    cfg.g_h = height;
    cfg.g_profile = f.profile;
    cfg.g_bit_depth = static_cast<aom_bit_depth_t>(f.bit_depth);
    cfg.g_input_bit_depth = f.bit_depth;
    cfg.g_lag_in_frames = 0;
    cfg.monochrome = f.monochrome;
    aom_codec_ctx_t ctx;
    if (aom_codec_enc_init(&ctx, aom_codec_av1_cx(), &cfg, f.bit_depth > 8 ? AOM_CODEC_USE_HIGHBITDEPTH : 0) != AOM_CODEC_OK) return {};
    aom_codec_control(&ctx, AOME_SET_CPUUSED, 10);
    aom_image_t* img = aom_img_alloc(nullptr, f.image, width, height, 16);
    const unsigned sample = (f.image & AOM_IMG_FMT_HIGHBITDEPTH) ? 2 : 1;
    for (int plane = 0; plane < 3; ++plane) {
        const unsigned rows = plane ? (height + img->y_chroma_shift) >> img->y_chroma_shift : height;
        for (unsigned row = 0; row < rows; ++row)
            for (unsigned byte = 0; byte < static_cast<unsigned>(img->stride[plane]); byte += sample)
                if (sample == 2)
                    reinterpret_cast<uint16_t*>(img->planes[plane] + row * img->stride[plane])[byte / 2] =
                        static_cast<uint16_t>((plane ? 128 : 60 + row % 64) << (f.bit_depth - 8));
                else
                    img->planes[plane][row * img->stride[plane] + byte] = static_cast<uint8_t>(plane ? 128 : 60 + row % 64);
    }
    std::vector<std::vector<uint8_t>> units;
    for (int n = 0; n < frames; ++n) {
        if (aom_codec_encode(&ctx, img, n, 1, n == 0 ? AOM_EFLAG_FORCE_KF : 0) != AOM_CODEC_OK) break;
        aom_codec_iter_t iter = nullptr;
        while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&ctx, &iter))
            if (pkt->kind == AOM_CODEC_CX_FRAME_PKT)
                units.emplace_back(static_cast<const uint8_t*>(pkt->data.frame.buf),
                                   static_cast<const uint8_t*>(pkt->data.frame.buf) + pkt->data.frame.sz);
    }
    aom_img_free(img);
    aom_codec_destroy(&ctx);
    return units;
}

const Av1Format k8Bit420Av1{"8-bit 4:2:0", 0, 8, AOM_IMG_FMT_I420};
const Av1Format k12Bit444Av1{"12-bit 4:4:4", 2, 12, AOM_IMG_FMT_I44416};
const Av1Format kNotShownAv1[] = {
    {"10-bit 4:2:0", 0, 10, AOM_IMG_FMT_I42016},
    {"8-bit 4:4:4", 1, 8, AOM_IMG_FMT_I444},
    k12Bit444Av1,
    {"8-bit 4:0:0", 0, 8, AOM_IMG_FMT_I420, true},
};

using av1::CheckSequenceHeaders;
using av1::SequenceCheck;

TEST(Av1SequenceHeaders, OnlyEightBit420IsShown) {
    const auto shown = Av1Units(k8Bit420Av1, 64, 64, 2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(CheckSequenceHeaders(shown[0].data(), shown[0].size()), SequenceCheck::kShown);
    EXPECT_EQ(CheckSequenceHeaders(shown[1].data(), shown[1].size()), SequenceCheck::kNone);
    for (const auto& f : kNotShownAv1) {
        SCOPED_TRACE(f.name);
        const auto units = Av1Units(f, 64, 64, 1);
        ASSERT_EQ(units.size(), 1u);
        std::string why;
        EXPECT_EQ(CheckSequenceHeaders(units[0].data(), units[0].size(), &why), SequenceCheck::kNotShown);
        EXPECT_EQ(why, f.name);
        // Behind a sequence header that is shown, in the same unit, it is still found.
        auto behind = shown[0];
        behind.insert(behind.end(), units[0].begin(), units[0].end());
        EXPECT_EQ(CheckSequenceHeaders(behind.data(), behind.size()), SequenceCheck::kNotShown);
    }
}

TEST(Av1SequenceHeaders, AUnitWhoseObusRunPastItsEndIsMalformed) {
    auto unit = Av1Units(k8Bit420Av1, 64, 64, 1).at(0);
    ASSERT_FALSE(unit.empty());
    unit.pop_back();  // the last OBU's size field now says one byte more than there is
    std::string why;
    EXPECT_EQ(CheckSequenceHeaders(unit.data(), unit.size(), &why), SequenceCheck::kMalformed);
    EXPECT_FALSE(why.empty());
    const uint8_t extension_cut[] = {0x0c};  // an OBU header that announces an extension byte, then nothing
    EXPECT_EQ(CheckSequenceHeaders(extension_cut, sizeof extension_cut), SequenceCheck::kMalformed);
}

// dav1d decodes a unit in full before the decoder sees the picture's format: a stream of a format that is not
// shown is refused at its sequence header (its later units too), so it costs a viewer no more than the 8-bit
// 4:2:0 stream of the same size; a new stream that is shown decodes after it.
TEST(Dav1dDecoderMemory, AStreamOfAFormatThatIsNotShownIsRefusedBeforeItIsDecoded) {
    constexpr unsigned kWidth = 1280, kHeight = 720;
    const auto shown = Av1Units(k8Bit420Av1, kWidth, kHeight, 2);
    const auto refused = Av1Units(k12Bit444Av1, kWidth, kHeight, 2);
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_EQ(refused.size(), 2u);
    const auto reference = CreateDav1dDecoder();
    const int64_t allowed = HeldAfter(*reference, shown);
    const auto decoder = CreateDav1dDecoder();
    const int64_t held = HeldAfter(*decoder, refused);
    std::cout << "8-bit 4:2:0: " << allowed / 1024 << " KiB, 12-bit 4:4:4: " << held / 1024 << " KiB\n";
    EXPECT_LE(held, allowed + allowed / 8 + kMiB);

    test::RecordingDecodedCallback decoded;
    decoder->RegisterDecodeCompleteCallback(&decoded);
    for (const auto* stream : {&refused, &shown}) {
        for (const auto& unit : *stream) {
            EncodedImage image;
            image.SetEncodedData(EncodedImageBuffer::Create(unit.data(), unit.size()));
            EXPECT_EQ(decoder->Decode(image, false, 0), stream == &shown ? WEBRTC_VIDEO_CODEC_OK : WEBRTC_VIDEO_CODEC_REFUSED_FORMAT);
        }
    }
    EXPECT_EQ(decoded.frames().size(), shown.size());
}

// The units of a fixture of AV1 temporal units, each after its size in four bytes (least significant first).
std::vector<std::vector<uint8_t>> Av1Fixture(const std::string& name) {
    std::ifstream in(std::string(VELMORA_TEST_DIR) + "/fixtures/" + name, std::ios::binary);
    std::vector<std::vector<uint8_t>> units;
    uint8_t size[4];
    while (in.read(reinterpret_cast<char*>(size), 4)) {
        std::vector<uint8_t> unit(size[0] | size[1] << 8 | size[2] << 16 | static_cast<size_t>(size[3]) << 24);
        if (!in.read(reinterpret_cast<char*>(unit.data()), static_cast<std::streamsize>(unit.size()))) break;
        units.push_back(std::move(unit));
    }
    return units;
}

// The same stream in AV1 (libaom's, see the fixtures' README): dav1d keeps eight reference pictures too.
TEST(Dav1dDecoderMemory, AStreamThatGivesEachReferenceSlotAPictureOfItsOwnIsHeldWithinTheBudget) {
    const auto decoder = CreateDav1dDecoder();
    ExpectTheSlotsHeldWithinTheBudget(*decoder, Av1Fixture("av1_eight_slots.obu"), "AV1");
}

}  // namespace
