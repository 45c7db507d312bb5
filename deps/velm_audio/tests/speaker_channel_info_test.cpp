/*
 * Builds speaker descriptions from channel masks and compares channel order, positions, panning
 * exponent and index lookup with fixed values. The cases treat a mask as an ordered set of bits:
 * the lowest set bit is channel 0, and positions run parallel to the channels. A bit without a
 * known place still counts as a channel, while an index lookup with several bits ends the process.
 */
#include <gtest/gtest.h>

#include "recording_log_sink.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmlog/src/lib/log.h"
#include "velmlog/src/lib/logconsole.h"

using namespace com::velmora::audio;

namespace {

struct Layout_Case {
    uint32_t mask;
    std::vector<uint32_t> channels;
    float exponent;
};

TEST(SpeakerChannelInfoTest, ChannelsFollowTheMaskInBitOrderWithTheirExponent)
{
    // In the rows with 4, 6 and 8 channels the exponent is the channel count divided by 1.5, so
    // 0x3F gives 6 / 1.5 = 4. The rows with three channels or fewer expect 1.
    const Layout_Case cases[] = {
        {0x3F, {0x1, 0x2, 0x4, 0x8, 0x10, 0x20}, 4.0f},
        {0x63F, {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x200, 0x400}, 8.0f / 1.5f},
        {LAYOUT_HEADPHONE_STEREO, {SPEAKER_HEADPHONE_LEFT, SPEAKER_HEADPHONE_RIGHT}, 1.0f},
        {LAYOUT_MONO, {SPEAKER_MONO}, 1.0f},
        {0x33, {0x1, 0x2, 0x10, 0x20}, 4.0f / 1.5f},
        {0x7, {0x1, 0x2, 0x4}, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        const SpeakerChannelInfo info(c.mask);
        EXPECT_EQ(info.channels(), c.channels);
        EXPECT_EQ(info.positions().size(), c.channels.size());
        EXPECT_FLOAT_EQ(info.panning_exponent(), c.exponent);
        EXPECT_EQ(info.mask(), c.mask);
    }
}

TEST(SpeakerChannelInfoTest, PositionsOfNamedSpeakers)
{
    const SpeakerChannelInfo headphones(LAYOUT_HEADPHONE_STEREO);
    EXPECT_FLOAT_EQ(headphones.positions()[0].x, -0.1f);
    EXPECT_FLOAT_EQ(headphones.positions()[1].x, 0.1f);
    EXPECT_FLOAT_EQ(headphones.positions()[1].z, 0.0f);

    const SpeakerChannelInfo mono(LAYOUT_MONO);
    EXPECT_FLOAT_EQ(mono.positions()[0].z, 1.0f);
    EXPECT_EQ(mono_speaker_channel_info.channels(), mono.channels());

    // The pair is checked as a mirror image, so the test does not depend on the exact x distance.
    const SpeakerChannelInfo top_back(SPEAKER_TOP_BACK_LEFT | SPEAKER_TOP_BACK_RIGHT);
    const auto& p = top_back.positions();
    EXPECT_FLOAT_EQ(p[0].x, -p[1].x);
    EXPECT_FLOAT_EQ(p[0].y, p[1].y);
    EXPECT_FLOAT_EQ(p[0].z, p[1].z);
    EXPECT_FLOAT_EQ(p[0].y, 1.0f);
    EXPECT_FLOAT_EQ(p[0].z, -1.0f);
}

TEST(SpeakerChannelInfoTest, UnknownBitSitsAtTheOriginWithOneWarning)
{
    // The sink is declared before the info so that it is in place when the constructor runs.
    velmora_test::Recording_Sink sink;
    // Bits 0, 1 and 31 are set, so the unknown bit is the third channel, at index 2.
    const uint32_t mask = 0x80000003u;
    const SpeakerChannelInfo info(mask);
    ASSERT_EQ(info.channel_count(), 3);
    EXPECT_FLOAT_EQ(info.positions()[2].x, 0.0f);
    EXPECT_FLOAT_EQ(info.positions()[2].y, 0.0f);
    EXPECT_FLOAT_EQ(info.positions()[2].z, 0.0f);
    EXPECT_EQ(sink.messages(2, ""),
              std::vector<std::string>{"Unknown speaker location 31 in mask 2147483651"});
}

TEST(SpeakerChannelInfoTest, CountsAndIndices)
{
    EXPECT_EQ(count_channel_mask_bits(0), 0);
    EXPECT_EQ(count_channel_mask_bits(0xFFFFFFFFu), 32);
    EXPECT_EQ(count_channel_mask_bits(LAYOUT_HEADPHONE_STEREO), 2);
    EXPECT_EQ(speaker_channel_index(SPEAKER_FRONT_CENTER, 0x3), -1);
    EXPECT_EQ(speaker_channel_index(SPEAKER_LOW_FREQUENCY, 0x3F), 3);
    EXPECT_EQ(speaker_channel_index(SPEAKER_BACK_LEFT, 0x3F), 4);
    EXPECT_EQ(speaker_channel_index(SPEAKER_SIDE_RIGHT, 0x63F), 7);
    EXPECT_EQ(speaker_channel_index(SPEAKER_FRONT_LEFT, 0x3F), 0);
    // The index is the number of mask bits set below the speaker's own. 0x30000003 has bits 0, 1,
    // 28 and 29, so the highest one gets 3.
    EXPECT_EQ(speaker_channel_index(SPEAKER_HEADPHONE_RIGHT, 0x30000003), 3);
}

TEST(SpeakerChannelInfoDeathTest, IndexOfSeveralBitsIsABrokenInvariant)
{
    // The console is made inside the statement because the pattern is matched against the child's
    // standard error.
    EXPECT_EXIT(
        {
            com::velmora::logging::LogConsole console;
            speaker_channel_index(0x6, 0x7);
        },
        ::testing::ExitedWithCode(1), "Assertion \"i < 32\" failed at .*deps/velm_audio/velm_audio_common/speaker_channel_info");
}

}  // namespace
