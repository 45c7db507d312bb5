/*
 * Checks that the sample rate converter turns 10 ms blocks into blocks of 480 frames and that
 * reconfiguring it keeps or replaces its resamplers as expected. Samples go into an Audio_Buffer
 * as 16-bit integers, process rewrites that buffer in place, and the result is read back out of
 * the same buffer. The tests configure a converter before they process with it, because the block
 * sizes and channel count are fixed there. The last test streams generated tones through one
 * converter per rate and measures the result, so it needs external tools and is skipped without
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "audio_fixtures.h"
#include "test_tools.h"
#include "velm_audio/velm_audio_common/audio_buffer.h"
#include "velm_audio/velm_audio_common/sample_rate_converter.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"

using namespace com::velmora::audio;
namespace fixtures = velmora_test::audio;

namespace {

// Runs mono samples through the converter in blocks of rate/100 frames and collects the output.
fixtures::Samples resample_stream(const fixtures::Samples& in, int32_t rate)
{
    // 10 ms of input: 441 frames at 44100 Hz, 80 at 8000 Hz. Since 480 frames are 10 ms at 48 kHz,
    // the output rate is 48 kHz whatever the input rate.
    const size_t block = static_cast<size_t>(rate / 100);
    // One converter serves the whole stream, because the resampler's state has to carry over from
    // block to block; a new one per block would repeat the start-up delay.
    auto converter = create_sample_rate_converter();
    EXPECT_EQ(converter->configure(block, 480, 1), 0);
    Audio_Buffer buffer(false);
    fixtures::Samples out;
    std::vector<int16_t> chunk(480);
    // Only whole blocks are converted; a remainder shorter than a block at the end of the input is
    // dropped.
    for (size_t at = 0; at + block <= in.size(); at += block) {
        buffer.set_from_int16(block, in.data() + at, 1, true, 1);
        EXPECT_EQ(converter->process(buffer), 480u);
        buffer.get_as_int16(chunk.size(), chunk.data(), true, false);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

TEST(SampleRateConverterTest, FourFortyOneFramesBecomeFourEightyPerChannel)
{
    auto converter = create_sample_rate_converter();
    ASSERT_EQ(converter->configure(441, 480, 2), 0);
    Audio_Buffer buffer(false);
    // 882 interleaved samples are 441 frames of two channels.
    std::vector<int16_t> in(882, 1000);
    for (int block = 0; block < 200; ++block) {
        // The buffer is refilled on each pass because process has replaced its contents with the
        // 480-frame result. The return value counts samples over both channels: 480 x 2 = 960.
        buffer.set_from_int16(in.size(), in.data(), 2, true, LAYOUT_SPEAKER_STEREO);
        ASSERT_EQ(converter->process(buffer), 960u);
        ASSERT_EQ(buffer.frame_count(), 480u);
        ASSERT_EQ(buffer.channel_count(), 2);
    }
    // After the start-up delay a constant input comes out constant on both channels.
    std::vector<int16_t> out(960);
    // Reads what the last of the 200 blocks left behind, long after the start-up.
    buffer.get_as_int16(out.size(), out.data(), true, true);
    for (int16_t s : out) EXPECT_NEAR(s, 1000, 2);
}

TEST(SampleRateConverterTest, EqualFrameCountsLeaveTheBufferAlone)
{
    auto converter = create_sample_rate_converter();
    ASSERT_EQ(converter->configure(480, 480, 2), 0);
    Audio_Buffer buffer(false);
    std::vector<int16_t> in(960);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i);
    buffer.set_from_int16(in.size(), in.data(), 2, true, LAYOUT_SPEAKER_STEREO);
    // A copy, since process works in place and a reference would compare the buffer with itself.
    const std::vector<float> before = buffer.samples();
    EXPECT_EQ(converter->process(buffer), 960u);
    EXPECT_EQ(buffer.samples(), before);
}

TEST(SampleRateConverterTest, ConfigureKeepsOrReplacesResamplers)
{
    Sample_Rate_Converter<float> converter;  // the float instance behaves the same
    ASSERT_EQ(converter.configure(441, 480, 1), 0);
    // The pointer identifies the resampler object, so comparing it later shows whether configure
    // kept the object and with it the filter state.
    const Push_Resampler* first = converter.resampler(0);
    EXPECT_EQ(converter.configure(441, 480, 1), 0);
    EXPECT_EQ(converter.resampler(0), first);

    // A zero in any of the three positions is refused, and the refusal must leave the earlier
    // setup of one channel and its resampler intact.
    for (auto zero : {std::array<size_t, 3>{0, 480, 1}, {441, 0, 1}, {441, 480, 0}}) {
        EXPECT_EQ(converter.configure(zero[0], zero[1], zero[2]), -1);
        EXPECT_EQ(converter.channels(), 1u);
        EXPECT_EQ(converter.resampler(0), first);
    }

    // Adding a channel keeps the resampler of channel 0 and only creates the one for channel 1.
    ASSERT_EQ(converter.configure(441, 480, 2), 0);
    EXPECT_EQ(converter.resampler(0), first);
    ASSERT_NE(converter.resampler(1), nullptr);

    // A new source block size applies to both channels, so neither may stay at 441 frames.
    ASSERT_EQ(converter.configure(160, 480, 2), 0);
    EXPECT_EQ(converter.resampler(0)->source_frames(), 160u);
    EXPECT_EQ(converter.resampler(1)->source_frames(), 160u);

    // Dropping to one channel removes the second resampler, and asking for it then yields null.
    ASSERT_EQ(converter.configure(160, 480, 1), 0);
    EXPECT_EQ(converter.resampler(1), nullptr);
}

TEST(SampleRateConverterTest, MoreChannelsThanConfiguredThrow)
{
    auto converter = create_sample_rate_converter();
    ASSERT_EQ(converter->configure(441, 480, 1), 0);
    Audio_Buffer buffer(false);
    // Two channels of 441 frames match the configured block size, so the channel count is the only
    // mismatch.
    std::vector<int16_t> in(882, 0);
    buffer.set_from_int16(in.size(), in.data(), 2, true, LAYOUT_SPEAKER_STEREO);
    EXPECT_THROW(converter->process(buffer), std::out_of_range);
}

// A 1 kHz tone made by sox at each capture rate keeps its frequency within 1 Hz, its level within 0.5 dB and
// its THD+N below -50 dB after conversion to 48 kHz, with no gap in the stream.
TEST(SampleRateConverterTest, ToneSurvivesConversionAtEveryCaptureRate)
{
    std::string missing;
    if (!fixtures::tools_available(&missing)) GTEST_SKIP() << missing << " not installed";
    velmora_test::Temp_Dir dir;
    for (int32_t rate : {8000, 16000, 24000, 32000, 44100, 96000}) {
        SCOPED_TRACE(rate);
        const auto in = fixtures::make_tone(dir.path(), rate, 1000.0, 1.2, 0.5);
        const auto input = fixtures::analyse_tone(in, rate);
        const auto out = resample_stream(in, rate);
        // Divides before multiplying, as resample_stream does: the number of whole input blocks
        // times 480. An equal size proves that no block was lost.
        ASSERT_EQ(out.size(), in.size() / static_cast<size_t>(rate / 100) * 480);
        // Skip the resampler's start-up, measure one second.
        const fixtures::Samples steady(out.begin() + 4800, out.begin() + 4800 + 48000);
        const auto tone = fixtures::analyse_tone(steady, 48000);
        std::printf("rate %6d: %.3f Hz, %+.3f dB, THD+N %.1f dB\n", rate, tone.frequency,
                    tone.level_db - input.level_db, tone.thdn_db);
        EXPECT_NEAR(tone.frequency, 1000.0, 1.0);
        EXPECT_NEAR(tone.level_db, input.level_db, 0.5);
        EXPECT_LT(tone.thdn_db, -50.0);
    }
}

}  // namespace
