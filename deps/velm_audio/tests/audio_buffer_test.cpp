/*
 * Sends samples through Audio_Buffer and checks what comes back. Input is 16-bit or float,
 * interleaved or planar, with a channel count and a mask of the channels to keep; inside, the
 * samples are planar floats on the 16-bit scale. The constructor flag chooses between keeping the
 * selected channels and mixing them to mono. The export helpers then read the result either as the
 * stored channels or expanded to the input's channel count, which exposes rounding, limiting and
 * channel placement.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "velm_audio/velm_audio_common/audio_buffer.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"

using namespace com::velmora::audio;

namespace {

// Sets all 64 bits of the mask, which is not the same as LAYOUT_MONO: that selects every channel,
// even those past the 64th.
constexpr uint64_t kAll = ~0ull;

std::vector<int16_t> export16(const Audio_Buffer& b, bool interleaved, bool expand)
{
    const size_t channels = expand ? b.input_channel_count() : b.channel_count();
    // Prefilled with a value the tests do not expect, so a sample the export leaves unwritten
    // shows up instead of passing for silence.
    std::vector<int16_t> out(b.frame_count() * channels, 0x5555);
    b.get_as_int16(out.size(), out.data(), interleaved, expand);
    return out;
}

std::vector<float> export_float(const Audio_Buffer& b, bool interleaved, bool expand)
{
    const size_t channels = expand ? b.input_channel_count() : b.channel_count();
    // The filler lies outside the -1 to 1 range of exported floats, so an unwritten sample is
    // noticed.
    std::vector<float> out(b.frame_count() * channels, 99.0f);
    b.get_as_float(out.size(), out.data(), interleaved, expand);
    return out;
}

TEST(AudioBufferTest, KeepModeGivesInterleavedStereoBack)
{
    std::vector<int16_t> in(960);
    // Runs from -16000 to 959 * 37 - 16000 = 19483, which fits 16 bits, and no two samples are
    // equal, so any swap is seen.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 37 - 16000);
    Audio_Buffer b(false);
    b.set_from_int16(in.size(), in.data(), 2, true, LAYOUT_SPEAKER_STEREO);
    EXPECT_EQ(b.frame_count(), 480u);
    EXPECT_EQ(b.channel_count(), 2);
    EXPECT_EQ(b.input_channel_count(), 2);
    EXPECT_EQ(export16(b, true, true), in);
    // Planar inside: left channel first.
    EXPECT_FLOAT_EQ(b.samples()[1], static_cast<float>(in[2]));
    // 960 samples make 480 frames, so the right channel starts at index 480 with the second input
    // sample.
    EXPECT_FLOAT_EQ(b.samples()[480], static_cast<float>(in[1]));
}

TEST(AudioBufferTest, MonoMixAveragesAndSpreadsAtPointSeven)
{
    const std::vector<int16_t> in = {100, 300, -1000, -2001, 7, 8};
    Audio_Buffer b(true);
    b.set_from_int16(in.size(), in.data(), 2, true, LAYOUT_SPEAKER_STEREO);
    EXPECT_EQ(b.channel_count(), 1);
    // The averages are 200, -1500.5 and 7.5.
    EXPECT_EQ(export16(b, true, false), (std::vector<int16_t>{200, -1501, 8}));  // -1500.5 and 7.5 away from zero
    // Expanded: 0.7 x the rounded average, truncated.
    EXPECT_EQ(export16(b, true, true), (std::vector<int16_t>{140, 140, -1050, -1050, 5, 5}));

    const std::vector<int16_t> one = {1000, -3};
    b.set_from_int16(one.size(), one.data(), 1, true, 1);
    EXPECT_EQ(export16(b, true, true), one);  // a one-channel input spreads at 1.0
}

TEST(AudioBufferTest, FloatInputIsLimitedAndExportsBothWays)
{
    const std::vector<float> in = {1.5f, -3.0f, 0.5f, -0.25f};
    Audio_Buffer b(false);
    b.set_from_float(in.size(), in.data(), 1, true, 1);
    EXPECT_EQ(b.samples(), (std::vector<float>{32768.0f, -32768.0f, 16384.0f, -8192.0f}));
    // Full scale is stored as 32768, one more than int16_t can hold, so the 16-bit export caps it
    // at 32767 while the float export gives exactly 1.0.
    EXPECT_EQ(export16(b, true, false), (std::vector<int16_t>{32767, -32768, 16384, -8192}));
    EXPECT_EQ(export_float(b, true, false), (std::vector<float>{1.0f, -1.0f, 0.5f, -0.25f}));

    // Mono mix of floats: the raw average first, then the limit.
    const std::vector<float> pair = {1.5f, 0.9f};
    Audio_Buffer m(true);
    m.set_from_float(pair.size(), pair.data(), 2, true, LAYOUT_SPEAKER_STEREO);
    // (1.5 + 0.9) / 2 = 1.2 is limited to 1.0. Limiting each input first would give 0.95, or about
    // 31130.
    EXPECT_FLOAT_EQ(m.samples()[0], 32768.0f);
}

TEST(AudioBufferTest, ExportRoundsHalfAwayFromZero)
{
    // Two-channel input averaged to halves in a mono mix.
    const std::vector<int16_t> in = {0, -1, 2, 3, -2, -3};
    Audio_Buffer b(true);
    b.set_from_int16(in.size(), in.data(), 2, true, LAYOUT_SPEAKER_STEREO);
    // The averages are -0.5, 2.5 and -2.5. Truncation or rounding to even would give 0, 2 and -2.
    EXPECT_EQ(export16(b, true, false), (std::vector<int16_t>{-1, 3, -3}));
}

TEST(AudioBufferTest, ExpandPutsSelectedChannelsBackInTheirPlaces)
{
    // Five channels, planar input, channels 0 and 1 kept.
    std::vector<int16_t> planar(10);
    // Each value names its place: 301 is channel 2, frame 1.
    for (int c = 0; c < 5; ++c)
        for (int f = 0; f < 2; ++f) planar[c * 2 + f] = static_cast<int16_t>(100 * (c + 1) + f);
    Audio_Buffer b(false);
    b.set_from_int16(planar.size(), planar.data(), 5, false, LAYOUT_SPEAKER_STEREO);
    EXPECT_EQ(b.channel_count(), 2);
    EXPECT_EQ(export16(b, true, false), (std::vector<int16_t>{100, 200, 101, 201}));
    // Five values per frame, as in the input; channels that were not selected come out as zeros.
    EXPECT_EQ(export16(b, true, true), (std::vector<int16_t>{100, 200, 0, 0, 0, 101, 201, 0, 0, 0}));
    EXPECT_EQ(export16(b, false, true), (std::vector<int16_t>{100, 101, 200, 201, 0, 0, 0, 0, 0, 0}));

    // A gap in the selection: channel 1 silent, channel 2 in place.
    b.set_from_int16(planar.size(), planar.data(), 5, false, 0b101);
    EXPECT_EQ(export16(b, true, true), (std::vector<int16_t>{100, 0, 300, 0, 0, 101, 0, 301, 0, 0}));
    // LAYOUT_MONO selects every channel.
    b.set_from_int16(planar.size(), planar.data(), 5, false, LAYOUT_MONO);
    EXPECT_EQ(b.channel_count(), 5);
    EXPECT_EQ(export16(b, false, true), planar);
}

TEST(AudioBufferTest, PartialFramesAndModeChanges)
{
    std::vector<int16_t> in(1001, 4);
    Audio_Buffer b(false);
    b.set_from_int16(in.size(), in.data(), 2, true, kAll);
    // 1001 samples in two channels: the odd last one is dropped.
    EXPECT_EQ(b.frame_count(), 500u);

    b.set_mono_mix(false);  // the current mode keeps the content
    EXPECT_EQ(b.frame_count(), 500u);
    // A real change of mode discards the content, which was stored for the other channel layout.
    b.set_mono_mix(true);
    EXPECT_EQ(b.frame_count(), 0u);
    EXPECT_EQ(b.channel_count(), 1);
    EXPECT_TRUE(export16(b, true, false).empty());

    // Fewer samples than channels: no frame, but the channels are counted.
    Audio_Buffer k(false);
    k.set_from_int16(1, in.data(), 3, true, kAll);
    EXPECT_EQ(k.frame_count(), 0u);
    EXPECT_EQ(k.channel_count(), 3);
}

TEST(AudioBufferTest, ChannelBeyondSixtyFourThrowsUnlessAllAreSelected)
{
    std::vector<int16_t> in(65 * 2, 1);
    Audio_Buffer b(false);
    // Channel index 64 has no bit in a 64-bit mask, so asking the mask about it throws.
    EXPECT_THROW(b.set_from_int16(in.size(), in.data(), 65, true, kAll), std::out_of_range);
    EXPECT_NO_THROW(b.set_from_int16(in.size(), in.data(), 65, true, LAYOUT_MONO));
    EXPECT_EQ(b.channel_count(), 65);
}

TEST(AudioBufferDeathTest, ExportBeyondCapacityIsABrokenInvariant)
{
    std::vector<int16_t> in(4, 1);
    Audio_Buffer b(false);
    b.set_from_int16(in.size(), in.data(), 2, true, kAll);
    std::vector<int16_t> out(3);
    // Two frames of two channels need 4 samples and the capacity is 3; the process exits rather
    // than writing a shortened result.
    EXPECT_EXIT(b.get_as_int16(out.size(), out.data(), true, false), ::testing::ExitedWithCode(1), "");
}

}  // namespace
