/*
 * Checks how a device's channel map turns into a speaker mask and an in-place reorder of samples,
 * and how captured and echo frames are buffered and released together. The layout tests build a
 * channel map, take mask and reorder list from speakerLayoutOf, then run reorderFrames on samples
 * that name their speaker. The ring tests feed one Capture_Rings through a fixture that collects
 * what it delivers. Frames there carry running numbers, so a lost, repeated or misplaced frame
 * shows as a wrong value, and each expected count rests on what the earlier calls left in the
 * rings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <numeric>
#include <random>
#include <vector>

#include "velm_audio/velm_audio/private/pulseaudio/pulse_capture_rings.h"
#include "velm_audio/velm_audio/private/pulseaudio/pulse_speaker_layout.h"

using namespace com::velmora::audio::pulse;

namespace {

pa_channel_map map_of(std::initializer_list<pa_channel_position_t> positions)
{
    pa_channel_map map{};
    for (const auto p : positions)
        map.map[map.channels++] = p;
    return map;
}

// Fills one frame the way the pipeline does (ascending speaker bits, each sample naming its bit), reorders it,
// and checks that every device channel got the sample of its own speaker.
void expect_each_channel_gets_its_speaker(const pa_channel_map& map)
{
    const Speaker_Layout layout = speakerLayoutOf(map);
    // A failed assertion returns from this helper only; a caller that loops goes on with its next
    // map.
    ASSERT_TRUE(layout.ok) << layout.error;
    std::vector<uint32_t> bits;
    for (int i = 0; i < map.channels; ++i)
        bits.push_back(speakerBitOf(map.map[i]));
    std::vector<uint32_t> sorted = bits;
    std::sort(sorted.begin(), sorted.end());
    const int channels = map.channels;
    std::vector<int16_t> frames;
    // Bit numbers stay below 32, so steps of 100 per frame keep the samples of one run distinct:
    // front center (0x4) is 2 in frame 0 and 202 in frame 2.
    for (int f = 0; f < 3; ++f)
        for (int j = 0; j < channels; ++j)
            frames.push_back(static_cast<int16_t>(100 * f + std::countr_zero(sorted[j])));
    reorderFrames(layout.reorder, frames.data(), 3, channels);
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < channels; ++i)
            EXPECT_EQ(frames[f * channels + i], 100 * f + std::countr_zero(bits[i])) << "frame " << f << " channel " << i;
}

TEST(PulseSpeakerLayoutTest, MaskAndCyclesOfDeviceMaps)
{
    struct Case {
        const char* name;
        pa_channel_map map;
        uint32_t mask;
        std::vector<uint8_t> reorder;
    };
    using P = pa_channel_position_t;
    // In the reorder lists 255 closes a cycle. Each member's sample moves to the next member's
    // slot, and the last one's to the first. For a device ordered center, left, right the frame
    // arrives as left, right, center, so slot 0 goes to 1, 1 to 2 and 2 to 0: {0, 1, 2, 255}.
    // Channels already in place are not listed, which leaves mono and stereo with an empty list.
    const Case cases[] = {
        {"mono", map_of({PA_CHANNEL_POSITION_MONO}), 0x40000000, {}},
        {"stereo", map_of({PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT}), 0x3, {}},
        {"5.1 rear before center",
         map_of({PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_REAR_LEFT,
                 PA_CHANNEL_POSITION_REAR_RIGHT, PA_CHANNEL_POSITION_FRONT_CENTER, PA_CHANNEL_POSITION_LFE}),
         0x3F, {2, 4, 255, 3, 5, 255}},
        {"three-member cycle",
         map_of({PA_CHANNEL_POSITION_FRONT_CENTER, PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT}),
         0x7, {0, 1, 2, 255}},
        {"top speakers", map_of({P(46), P(45), P(44)}), 0x5800, {0, 2, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Speaker_Layout layout = speakerLayoutOf(c.map);
        ASSERT_TRUE(layout.ok) << layout.error;
        EXPECT_EQ(layout.mask, c.mask);
        EXPECT_EQ(layout.reorder, c.reorder);
        expect_each_channel_gets_its_speaker(c.map);
    }
}

TEST(PulseSpeakerLayoutTest, AnyOrderOfEightSpeakersReachesItsChannels)
{
    std::vector<pa_channel_position_t> positions{
        PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_FRONT_CENTER,
        PA_CHANNEL_POSITION_LFE,        PA_CHANNEL_POSITION_REAR_LEFT,   PA_CHANNEL_POSITION_REAR_RIGHT,
        PA_CHANNEL_POSITION_SIDE_LEFT,  PA_CHANNEL_POSITION_SIDE_RIGHT};
    // The fixed seed brings the same orders up again on the next run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::shuffle(positions.begin(), positions.end(), random);
        pa_channel_map map{};
        for (const auto p : positions)
            map.map[map.channels++] = p;
        expect_each_channel_gets_its_speaker(map);
    }
}

TEST(PulseSpeakerLayoutTest, UnknownOrRepeatedSpeakersFallBackToStereo)
{
    const Speaker_Layout aux = speakerLayoutOf(map_of({PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_AUX0}));
    EXPECT_FALSE(aux.ok);
    EXPECT_EQ(aux.error, "This device has unknown speaker. Defaulting to stereo");
    // Two channels of one speaker would share a single mask bit, so the mask could no longer
    // account for both.
    const Speaker_Layout twice =
        speakerLayoutOf(map_of({PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_LEFT}));
    EXPECT_FALSE(twice.ok);
    EXPECT_EQ(twice.error, "Speaker listed twice. Defaulting to stereo");
}

// ---- Capture rings -------------------------------------------------------------------------------------------

struct Delivery {
    std::vector<int16_t> capture;
    std::vector<int16_t> echo;
};

// Mono frames numbered from `first`.
std::vector<int16_t> numbered(int first, int frames)
{
    std::vector<int16_t> v(static_cast<size_t>(frames));
    std::iota(v.begin(), v.end(), static_cast<int16_t>(first));
    return v;
}

class CaptureRingsTest : public ::testing::Test {
protected:
    // The callback's n and en count frames but are used here as sample counts, which holds only
    // because the rings are mono. A null echo pointer is stored as an empty vector.
    void capture(const std::vector<int16_t>& frames)
    {
        rings.captured(reinterpret_cast<const uint8_t*>(frames.data()), frames.size() * 2,
                       [this](const int16_t* c, int32_t n, const int16_t* e, int32_t en) {
                           deliveries.push_back({std::vector<int16_t>(c, c + n),
                                                 e ? std::vector<int16_t>(e, e + en) : std::vector<int16_t>{}});
                       });
    }
    void echo(const std::vector<int16_t>& frames)
    {
        rings.echoArrived();
        rings.storeEcho(reinterpret_cast<const uint8_t*>(frames.data()), frames.size() * 2);
    }

    Capture_Rings rings{1};
    std::vector<Delivery> deliveries;
};

TEST_F(CaptureRingsTest, DeliversAllButTenMilliseconds)
{
    // The newest 480 frames are held back, so the first call delivers nothing. The second brings
    // the ring to 700, and 700 - 480 = 220 go out.
    capture(numbered(0, 480));
    EXPECT_TRUE(deliveries.empty());
    capture(numbered(480, 220));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].capture, numbered(0, 220));
    EXPECT_TRUE(deliveries[0].echo.empty());
    EXPECT_EQ(rings.captureFill(), 480);
}

TEST_F(CaptureRingsTest, EchoPacesCaptureUntilItStopsComing)
{
    rings.echoAttached(1);
    rings.echoReady();
    echo(numbered(1000, 100));
    // Without an echo, 220 of these frames would go out. The 100 echo frames waiting cap the
    // delivery, which leaves 600 in the capture ring.
    capture(numbered(0, 700));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].capture, numbered(0, 100));
    EXPECT_EQ(deliveries[0].echo, numbered(1000, 100));

    // Ten more attempts without echo deliver nothing; the eleventh ends the pacing.
    for (int i = 0; i < 9; ++i)
        capture({});
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_FALSE(rings.echoPacingOff());
    // The nine empty captures above left the pacing on; this call switches it off. The ring then
    // holds 600 + 10 frames, and all but 480 go out: 130, starting at frame 100.
    capture(numbered(700, 10));
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_TRUE(rings.echoPacingOff());
    EXPECT_EQ(deliveries[1].capture, numbered(100, 130));
    EXPECT_TRUE(deliveries[1].echo.empty());

    // A ready echo stream starts the pacing again.
    rings.echoReady();
    echo(numbered(2000, 5));
    capture(numbered(710, 20));
    ASSERT_EQ(deliveries.size(), 3u);
    EXPECT_EQ(deliveries[2].capture, numbered(230, 5));
    EXPECT_EQ(deliveries[2].echo, numbered(2000, 5));
}

TEST_F(CaptureRingsTest, DetachingTheEchoEmptiesBothRings)
{
    rings.echoAttached(1);
    echo(numbered(0, 50));
    // 300 frames are fewer than the 480 held back, so nothing goes out here. The single delivery
    // expected below comes from after the detach: 500 - 480 = 20.
    capture(numbered(0, 300));
    rings.echoDetached();
    EXPECT_EQ(rings.captureFill(), 0);
    EXPECT_EQ(rings.echoFill(), 0);
    capture(numbered(0, 500));  // no pacing any more
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].capture, numbered(0, 20));
}

TEST_F(CaptureRingsTest, OverflowLosesTheOldestFramesAndDeliveriesWrapInOrder)
{
    rings.echoAttached(1);
    rings.echoReady();
    echo(numbered(0, 4000));
    echo(numbered(4000, 1800));  // 5800 into 4800: frames 0..999 are lost
    EXPECT_EQ(rings.echoFill(), 4800);
    // 4800 - 480 = 4320 frames go out, paired with echo frames 1000 to 5319. The echo ring has
    // more than enough, so it does not limit this delivery.
    capture(numbered(0, 4800 + 480));  // more than the ring: only its first 4800 are kept
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].capture, numbered(0, 4320));
    EXPECT_EQ(deliveries[0].echo, numbered(1000, 4320));  // wraps around the echo ring's end
}

TEST_F(CaptureRingsTest, StandingBacklogIsTrimmedToTenMillisecondsAfterTwoHundredRequests)
{
    // With pacing, capture piles up beyond 10 ms.
    rings.echoAttached(1);
    rings.echoReady();
    // The first round captures 1010 frames against 10 of echo and leaves 1000 standing. Each later
    // round adds 10 and delivers 10, so the level stays at 1000.
    for (int i = 0; i < 200; ++i) {
        echo(numbered(0, 10));
        capture(numbered(0, 10 + (i == 0 ? 1000 : 0)));
    }
    EXPECT_EQ(rings.captureFill(), 1000);
    echo(numbered(0, 10));
    capture(numbered(0, 10));  // the 201st request trims what stood in the ring all along, down to 480
    EXPECT_EQ(rings.captureFill(), 480);
}

}  // namespace
