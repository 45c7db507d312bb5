/*
 * Checks the conversion of interleaved 16-bit blocks between speaker layouts, and the sample and
 * decibel helpers beside it. A factory picks a converter from source mask, target mask and mono
 * destination; the tests look at its choice, its gains and its output. Outputs are filled with
 * marker values beforehand, which makes untouched channels and refused conversions visible.
 * Samples in a frame follow the ascending bits of the layout mask, and the reported set of written
 * channels counts positions in that frame, not speaker bits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <typeinfo>

#include "recording_log_sink.h"
#include "velm_audio/velm_audio/private/audio_helpers.h"
#include "velm_audio/velm_audio/private/channel_converter.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmora_common_lib/src/error_codes.h"

using namespace com::velmora::audio;
using com::velmora::ERROR_parameter_convert;
using com::velmora::ERROR_parameter_invalid_size;

namespace {

// Differs from the expected samples in the tables below, so a channel holding it was left alone by
// the converter.
constexpr int16_t kUntouched = 0x7777;
constexpr uint32_t k51 = 0x3F;    // FL FR FC LFE BL BR
// The side speakers are mask bits 9 and 10 but come right after the first six, so their samples
// have index 6 and 7 in a frame.
constexpr uint32_t k71 = 0x63F;   // 5.1 + SL SR
constexpr uint32_t kQuad = 0x33;  // FL FR BL BR

// `written` has bit n set for the n-th channel of the output frame. Mono to the centre of 0x34 (FC
// BL BR) therefore gives 0b1, although the centre's speaker bit is 0x4.
struct Result {
    bool ok;
    uint32_t written;
    std::vector<int16_t> out;
};

// Converts one block into an output pre-filled with kUntouched, so channels a converter leaves alone show.
Result run(uint32_t source, uint32_t target, Mono_Speaker_Destination destination, const std::vector<int16_t>& in,
           size_t capacity = 0)
{
    auto converter = create_channel_converter(source, target, destination);
    EXPECT_NE(converter, nullptr);
    // Rounds down, so a trailing partial frame adds nothing to the capacity, while the converter
    // is still given the full sample count. Three stereo samples count as one frame.
    const size_t frames = in.size() / count_channel_mask_bits(source);
    // A capacity of 0 stands for exactly the size needed, so this helper can't be used to test an
    // output of no samples.
    if (capacity == 0) capacity = frames * count_channel_mask_bits(target);
    // 0xDEAD marks a `written` that the converter did not set, which is different from one set to
    // 0.
    Result r{false, 0xDEADu, std::vector<int16_t>(capacity, kUntouched)};
    r.ok = converter->convert(in.size(), in.data(), capacity, r.out.data(), &r.written);
    return r;
}

struct Conversion_Case {
    const char* name;
    uint32_t source;
    uint32_t target;
    Mono_Speaker_Destination destination;
    std::vector<int16_t> in;
    std::vector<int16_t> out;
    uint32_t written;
};

TEST(ChannelConverterTest, ConvertsBetweenLayouts)
{
    // Mono spread over N speakers other than LFE has gain 2/N. For 0x34 that is 2/3, so 300
    // becomes 200; for a single speaker it is 2, so 20000 becomes 40000 and saturates at 32767.
    const int16_t U = kUntouched;
    // Folding down averages without LFE: 5.1 to stereo gives left (300 + 900 + 1200) / 3 = 800,
    // with the centre counted on both sides. For 5.1 to quad, own channels get 0.8 and the centre
    // 0.4 on each front speaker: 0.8 * 1000 + 0.4 * 500 = 1000 on the left, 0.4 * 500 = 200 on the
    // right. Stereo to mono truncates toward zero, so (-3 + 0) / 2 is -1, and 32767 + 32767 needs
    // a sum wider than 16 bits.
    const Conversion_Case cases[] = {
        {"stereo kinds copy", LAYOUT_SPEAKER_STEREO, LAYOUT_HEADPHONE_STEREO, MONO_DESTINATION_NONE,
         {1, -2, 3, -4}, {1, -2, 3, -4}, 0b11},
        {"same layout copies", k51, k51, MONO_DESTINATION_NONE, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 0x3F},
        {"mono to stereo", LAYOUT_MONO, LAYOUT_SPEAKER_STEREO, MONO_DESTINATION_NONE, {7, -9}, {7, 7, -9, -9}, 0b11},
        {"mono to 5.1 centre", LAYOUT_MONO, k51, MONO_DESTINATION_CENTER, {1000}, {U, U, 1000, U, U, U}, 0b100},
        {"mono to 5.1 front", LAYOUT_MONO, k51, MONO_DESTINATION_FRONT, {1000}, {1000, 1000, U, U, U, U}, 0b11},
        {"mono to 5.1 no preference", LAYOUT_MONO, k51, MONO_DESTINATION_NONE, {1000}, {1000, 1000, U, U, U, U}, 0b11},
        // Gain 2/5 on every channel; LFE is written but not reported.
        {"mono to 5.1 all", LAYOUT_MONO, k51, MONO_DESTINATION_ALL, {1000}, {400, 400, 400, 400, 400, 400}, 0x37},
        {"mono to centre-only layout", LAYOUT_MONO, 0x34, MONO_DESTINATION_CENTER, {500}, {500, U, U}, 0b1},
        {"mono to layout without front pair", LAYOUT_MONO, 0x34, MONO_DESTINATION_FRONT, {300}, {200, 200, 200}, 0b111},
        {"mono to one non-mono speaker saturates", LAYOUT_MONO, SPEAKER_FRONT_CENTER, MONO_DESTINATION_NONE,
         {20000, -20000}, {32767, -32768}, 0b1},
        {"stereo to mono", LAYOUT_SPEAKER_STEREO, LAYOUT_MONO, MONO_DESTINATION_NONE, {-3, 0, 32767, 32767}, {-1, 32767}, 0b1},
        {"stereo to 5.1 front", LAYOUT_HEADPHONE_STEREO, k51, MONO_DESTINATION_NONE, {10, 20}, {10, 20, U, U, U, U}, 0b11},
        {"stereo to 5.1 all", LAYOUT_SPEAKER_STEREO, k51, MONO_DESTINATION_ALL, {1000, -2000},
         {500, -1000, U, U, 500, -1000}, 0x33},
        {"5.1 to stereo", k51, LAYOUT_SPEAKER_STEREO, MONO_DESTINATION_NONE, {300, 600, 900, 5000, 1200, 1500},
         {800, 1000}, 0b11},
        {"5.1 to mono skips LFE", k51, LAYOUT_MONO, MONO_DESTINATION_NONE, {300, 600, 900, 5000, 1200, 1500}, {900}, 0b1},
        {"low-frequency speaker alone to mono is silence", SPEAKER_LOW_FREQUENCY, LAYOUT_MONO,
         MONO_DESTINATION_NONE, {12000, -500}, {0, 0}, 0b1},
        {"quad to mono", kQuad, LAYOUT_MONO, MONO_DESTINATION_NONE, {100, 200, 300, 400}, {250}, 0b1},
        {"5.1 to quad folds centre", k51, kQuad, MONO_DESTINATION_NONE, {1000, 0, 500, 7000, 1000, 0},
         {1000, 200, 800, 0}, 0b1111},
        {"5.1 to 7.1 passes common speakers", k51, k71, MONO_DESTINATION_NONE, {1, 2, 3, 4, 5, 6},
         {1, 2, 3, 4, 5, 6, U, U}, 0x3F},
        // Eight to six: sides fold half onto the back and half onto the front, all gains scaled by 6/8.
        {"7.1 to 5.1", k71, k51, MONO_DESTINATION_NONE, {800, 0, 1000, 2000, 400, -400, 1600, -1600},
         {1200, -600, 750, 1500, 900, -900}, 0x3F},
        {"trailing partial frame ignored", LAYOUT_SPEAKER_STEREO, LAYOUT_MONO, MONO_DESTINATION_NONE, {4, 6, 99}, {5}, 0b1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.source, c.target, c.destination, c.in);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.written, c.written);
    }
}

// The program lists source index and gain for one target channel after another. Code 0x81
// separates the targets and doesn't follow the last, so ten sources and five separators make 15
// entries. The sides have 0.75 * 0.5 = 0.375 because each is split between a front and a back
// speaker.
TEST(ChannelConverterTest, EightToSixProgramMatchesTheFoldingExample)
{
    auto converter = create_channel_converter(k71, k51, MONO_DESTINATION_NONE);
    // Gives null if the factory chose another class. The pointer is borrowed from `converter`,
    // which must stay alive while the program is read.
    auto* surround = dynamic_cast<ChannelConverter_SurroundConvert*>(converter.get());
    ASSERT_NE(surround, nullptr);
    // FL: 0.75 FL + 0.375 SL; FR likewise; FC, LFE: 0.75; BL: 0.75 BL + 0.375 SL; BR likewise.
    const std::vector<std::pair<int, float>> expected = {
        {0, 0.75f}, {6, 0.375f}, {0x81, 0}, {1, 0.75f}, {7, 0.375f}, {0x81, 0}, {2, 0.75f}, {0x81, 0},
        {3, 0.75f}, {0x81, 0}, {4, 0.75f}, {6, 0.375f}, {0x81, 0}, {5, 0.75f}, {7, 0.375f}};
    // Stops the test on a size mismatch, because the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(surround->program().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(surround->program()[i].code, expected[i].first) << i;
        EXPECT_FLOAT_EQ(surround->program()[i].gain, expected[i].second) << i;
    }
}

TEST(ChannelConverterTest, ChoosesTheConverterByLayoutsAndDestination)
{
    struct Choice {
        uint32_t source, target;
        Mono_Speaker_Destination destination;
        // A reference is enough here, as type_info objects live until the program ends.
        const std::type_info& type;
    };
    // 0x34 has a centre but no front pair, so a wish for the front falls back to the surround
    // spread. With stereo input the centre wish has no effect on 5.1: the front pair is used.
    // Surround to mono has separate classes depending on whether the source contains LFE.
    const Choice choices[] = {
        {LAYOUT_SPEAKER_STEREO, LAYOUT_HEADPHONE_STEREO, MONO_DESTINATION_NONE, typeid(ChannelConverter_NoConverting)},
        {LAYOUT_MONO, 0x34, MONO_DESTINATION_CENTER, typeid(ChannelConverter_MonoToCenter)},
        {LAYOUT_MONO, 0x34, MONO_DESTINATION_FRONT, typeid(ChannelConverter_MonoToSurround)},
        {LAYOUT_MONO, k51, MONO_DESTINATION_ALL, typeid(ChannelConverter_MonoToSurround)},
        {LAYOUT_MONO, k51, MONO_DESTINATION_NONE, typeid(ChannelConverter_MonoToFrontLeftRight)},
        {LAYOUT_SPEAKER_STEREO, k51, MONO_DESTINATION_CENTER, typeid(ChannelConverter_StereoToFrontLeftRight)},
        {LAYOUT_SPEAKER_STEREO, 0x34, MONO_DESTINATION_NONE, typeid(ChannelConverter_StereoToSurround)},
        {k51, LAYOUT_HEADPHONE_STEREO, MONO_DESTINATION_NONE, typeid(ChannelConverter_SurroundToStereo)},
        {k51, LAYOUT_MONO, MONO_DESTINATION_NONE, typeid(ChannelConverter_SurroundWithLFEToMono)},
        {kQuad, LAYOUT_MONO, MONO_DESTINATION_NONE, typeid(ChannelConverter_SurroundWithoutLFEToMono)},
        {k51, kQuad, MONO_DESTINATION_NONE, typeid(ChannelConverter_SurroundConvert)},
    };
    for (const auto& c : choices) {
        auto converter = create_channel_converter(c.source, c.target, c.destination);
        ASSERT_NE(converter, nullptr);
        // typeid needs the object itself, through a reference to the polymorphic base, to report
        // the class the factory created.
        const Channel_Converter& ref = *converter;
        EXPECT_EQ(typeid(ref), c.type) << std::hex << c.source << " -> " << c.target;
        EXPECT_EQ(converter->source_mask(), c.source);
        EXPECT_EQ(converter->target_mask(), c.target);
        EXPECT_EQ(converter->mono_destination(), c.destination);
    }
    // An empty mask on either side gives no converter, so a caller has to check for null.
    EXPECT_EQ(create_channel_converter(0, LAYOUT_MONO, MONO_DESTINATION_NONE), nullptr);
    EXPECT_EQ(create_channel_converter(LAYOUT_MONO, 0, MONO_DESTINATION_NONE), nullptr);
}

// 0x15 is FL, FC and BL, which leaves the right input channel without a speaker. This failure sets
// `written` to 0, unlike a too small output, which leaves it as it was.
TEST(ChannelConverterTest, StereoOntoOneSidedLayoutFailsWithEmptySet)
{
    const Result r = run(LAYOUT_SPEAKER_STEREO, 0x15, MONO_DESTINATION_ALL, {100, 200});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.written, 0u);
    EXPECT_EQ(r.out, std::vector<int16_t>(3, kUntouched));
}

TEST(ChannelConverterTest, TooSmallOutputWritesNothing)
{
    // Each case holds two frames, so the needed size is at least 2 and `needed - 1` is never the 0
    // that `run` replaces with the full size.
    const struct {
        uint32_t source, target;
        Mono_Speaker_Destination destination;
        std::vector<int16_t> in;
    } cases[] = {
        {LAYOUT_MONO, LAYOUT_SPEAKER_STEREO, MONO_DESTINATION_NONE, {1, 2}},
        {LAYOUT_MONO, k51, MONO_DESTINATION_ALL, {1, 2}},
        {LAYOUT_SPEAKER_STEREO, LAYOUT_MONO, MONO_DESTINATION_NONE, {1, 2, 3, 4}},
        {k51, LAYOUT_SPEAKER_STEREO, MONO_DESTINATION_NONE, std::vector<int16_t>(12, 5)},
        {k51, kQuad, MONO_DESTINATION_NONE, std::vector<int16_t>(12, 5)},
        {LAYOUT_SPEAKER_STEREO, LAYOUT_SPEAKER_STEREO, MONO_DESTINATION_NONE, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        const size_t needed = c.in.size() / count_channel_mask_bits(c.source) * count_channel_mask_bits(c.target);
        // One sample short refuses the whole block, including the first frame, which would have
        // fitted. For 5.1 to quad that is 7 of 2 * 4 = 8 samples.
        const Result r = run(c.source, c.target, c.destination, c.in, needed - 1);
        EXPECT_FALSE(r.ok) << std::hex << c.source << " -> " << c.target;
        EXPECT_EQ(r.written, 0xDEADu);
        EXPECT_EQ(r.out, std::vector<int16_t>(needed - 1, kUntouched));
    }
}

TEST(AudioHelpersTest, ClampSampleSaturatesToSixteenBits)
{
    EXPECT_EQ(clamp_sample(40000), 32767);
    EXPECT_EQ(clamp_sample(32767), 32767);
    EXPECT_EQ(clamp_sample(-40000), -32768);
    EXPECT_EQ(clamp_sample(-32768), -32768);
    EXPECT_EQ(clamp_sample(-32767), -32767);
    EXPECT_EQ(clamp_sample(12), 12);
}

TEST(AudioHelpersTest, DecibelConversions)
{
    // The volume is 10^(dB / 20), so 20 dB is 10 and -6 dB about 0.501. From -200 dB down it
    // counts as silence, and 30 dB is still accepted.
    const struct {
        float db;
        float volume;
    } cases[] = {{0.0f, 1.0f}, {-6.0f, 0.501187f}, {-200.0f, 0.0f}, {-250.0f, 0.0f}, {30.0f, 31.622776f}, {20.0f, 10.0f}};
    for (const auto& c : cases) {
        float v = -1.0f;
        EXPECT_EQ(decibel_to_volume(&v, c.db), 0u) << c.db;
        EXPECT_NEAR(v, c.volume, 1e-4f) << c.db;
    }
    // Silence maps to the -200 dB floor instead of minus infinity. The sign of a volume is
    // ignored, so -2 reads as 20 * log10(2) = 6.02 dB.
    EXPECT_FLOAT_EQ(volume_to_decibel(0.0f), -200.0f);
    EXPECT_NEAR(volume_to_decibel(0.5f), -6.0206f, 1e-3f);
    EXPECT_NEAR(volume_to_decibel(-2.0f), 6.0206f, 1e-3f);
}

TEST(AudioHelpersTest, RefusedLevelsLeaveTheOutputAlone)
{
    velmora_test::Recording_Sink sink;
    float v = -1.0f;
    EXPECT_EQ(decibel_to_volume(&v, 30.5f), static_cast<uint32_t>(ERROR_parameter_invalid_size));
    // NaN compares false with any limit, so a plain "greater than 30" check would let it through.
    EXPECT_EQ(decibel_to_volume(&v, std::numeric_limits<float>::quiet_NaN()),
              static_cast<uint32_t>(ERROR_parameter_invalid_size));
    EXPECT_FLOAT_EQ(v, -1.0f);
    // Takes the first message, which belongs to the 30.5 call; the NaN call came after it.
    EXPECT_EQ(sink.messages(2, "AudioHelpers").front(),
              "decibel_to_volume invalid value 30.5000");

    // Text that isn't a number and a number out of range have different codes: "loud" fails to
    // convert, while "31" converts and is then refused as above 30 dB. Both leave the preset -1 in
    // place.
    const struct {
        const char* text;
        uint32_t code;
        float volume;
    } texts[] = {{"-6", 0, 0.501187f}, {"0", 0, 1.0f}, {"31", ERROR_parameter_invalid_size, -1.0f},
                 {"loud", ERROR_parameter_convert, -1.0f}, {"", ERROR_parameter_convert, -1.0f}};
    for (const auto& t : texts) {
        float out = -1.0f;
        EXPECT_EQ(decibel_text_to_volume(t.text, std::strlen(t.text), &out), t.code) << t.text;
        EXPECT_NEAR(out, t.volume, 1e-4f) << t.text;
    }
}

}  // namespace
