/*
 * Checks how a positioned mono source is spread over the speakers of a layout: direction,
 * distance, listener orientation and the glide between gains. Most tests set a position, render
 * through a shared helper and look at the gains the source remembers from its last block, not at
 * the samples. Those remembered gains are state that carries over between render calls, so a test
 * that needs a fresh start creates a new source. The fade test renders directly and checks the
 * samples themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "velm_audio/velm_audio/private/sound_channel_3d.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"

using namespace com::velmora::audio;

namespace {

// Renders a constant mono block twice (the first fades in) and returns the speaker gains.
std::vector<float> gains_for(Sound_Channel_3D& source, const SoundRender3DInfo& listener, uint32_t mask)
{
    const SpeakerChannelInfo layout(mask);
    std::vector<int16_t> mono(480, 10000);
    // The output is interleaved, so it needs one sample per frame and speaker of the mask.
    std::vector<int16_t> out(480 * layout.channels().size());
    source.render(mono.data(), out.data(), 480, listener, layout);
    source.render(mono.data(), out.data(), 480, listener, layout);
    return source.previous_gains();
}

TEST(SoundChannel3DTest, SourceAtTheListenerIsSpreadEvenlyButNotOnLfe)
{
    Sound_Channel_3D source;
    // The mask 0x3F selects six speakers, with the LFE at index 3. The gains add up to 2, shared
    // by the other five, so 0.4 each.
    const auto gains = gains_for(source, SoundRender3DInfo{}, 0x3F);
    ASSERT_EQ(gains.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(gains[i], i == 3 ? 0.0f : 2.0f / 5.0f) << i;
}

TEST(SoundChannel3DTest, StraightAheadIsCentredAndAllGainsAddUpToTwiceTheDistanceGain)
{
    Sound_Channel_3D source;
    source.set_position(0, 0, 5);
    // For two speakers the total of 2 means a gain of 1 on each side when the source is centred,
    // before distance lowers it.
    const auto stereo = gains_for(source, SoundRender3DInfo{}, LAYOUT_SPEAKER_STEREO);
    EXPECT_FLOAT_EQ(stereo[0], stereo[1]);

    Sound_Channel_3D other;
    other.set_position(3, 1, -2);
    const auto surround = gains_for(other, SoundRender3DInfo{}, 0x63F);
    // The distance from the origin: 3² + 1² + (-2)² = 14.
    const float d = std::sqrt(14.0f);
    // The level falls by 1 dB per unit of distance, and the constant divisor scales the result. At
    // distance 20 the same formula gives 0.1 / 0.98969185 = 0.1010415, the value used in the
    // distance test.
    const float g = std::sqrt(std::pow(10.0f, -0.1f * d)) / 0.98969185f;
    EXPECT_NEAR(std::accumulate(surround.begin(), surround.end(), 0.0f), 2.0f * g, 1e-5f);
    EXPECT_FLOAT_EQ(surround[3], 0.0f);
    // To the right and behind: back right and side right outweigh the left speakers.
    EXPECT_GT(surround[5], surround[4]);
    EXPECT_GT(surround[7], surround[6]);
}

TEST(SoundChannel3DTest, DistanceAttenuationAndTheCallback)
{
    // The factor multiplies the distance: 10 x 2 attenuates like 20 x 1, and a factor of 0 turns
    // attenuation off even at 1000. Very close sources stay at 1, and a distance of 21 is already
    // silent.
    const struct {
        float z, factor, gain;
    } cases[] = {{0.05f, 1.0f, 1.0f}, {20.0f, 1.0f, 0.1010415f}, {21.0f, 1.0f, 0.0f}, {10.0f, 2.0f, 0.1010415f},
                 {1000.0f, 0.0f, 1.0f}};
    for (const auto& c : cases) {
        Sound_Channel_3D source;
        source.set_position(0, 0, c.z);
        SoundRender3DInfo listener;
        listener.distance_factor = c.factor;
        const auto g = gains_for(source, listener, LAYOUT_SPEAKER_STEREO);
        EXPECT_NEAR(g[0], c.gain, 1e-5f) << c.z << " x " << c.factor;
    }

    Sound_Channel_3D source;
    source.set_position(0, 0, 4);
    float seen = 0;
    // The callback receives the gain by reference and its value replaces the built-in curve. On
    // the centre line it appears unchanged on both speakers.
    source.set_attenuation_callback([&](float& gain, float distance) {
        seen = distance;
        gain = 0.25f;
    });
    const auto g = gains_for(source, SoundRender3DInfo{}, LAYOUT_SPEAKER_STEREO);
    EXPECT_FLOAT_EQ(seen, 4.0f);
    EXPECT_FLOAT_EQ(g[0], 0.25f);
}

TEST(SoundChannel3DTest, ListenerTurnedRightHearsTheFormerFrontOnTheLeft)
{
    SoundRender3DInfo listener;
    // Facing +x puts the +z axis on the listener's left, so the source at (0, 0, 5) moves from
    // straight ahead to the left speaker.
    listener.forward_vector = {1, 0, 0};
    Sound_Channel_3D ahead, left;
    ahead.set_position(5, 0, 0);
    left.set_position(0, 0, 5);
    const auto a = gains_for(ahead, listener, LAYOUT_SPEAKER_STEREO);
    EXPECT_NEAR(a[0], a[1], 1e-5f);
    const auto l = gains_for(left, listener, LAYOUT_SPEAKER_STEREO);
    EXPECT_GT(l[0], 1.5f * l[1]);

    listener.position = {5, 0, 5};  // the listener moved: the source is now behind-right of it...
    Sound_Channel_3D moved;
    moved.set_position(5, 0, 0);  // ...straight to its right (it faces +x, so -z is right)
    // The offset from listener to source is now (0, 0, -5), so the result depends on the relative
    // position; the source's own coordinates would not place it there.
    const auto m = gains_for(moved, listener, LAYOUT_SPEAKER_STEREO);
    EXPECT_GT(m[1], 1.5f * m[0]);
}

TEST(SoundChannel3DTest, FirstBlockFadesInAndLaterBlocksGlide)
{
    const SpeakerChannelInfo layout(LAYOUT_SPEAKER_STEREO);
    Sound_Channel_3D source;
    std::vector<int16_t> mono(100, 10000);
    std::vector<int16_t> out(200);
    source.render(mono.data(), out.data(), 100, SoundRender3DInfo{}, layout);
    // The glide starts at the previous gain, which is 0 for a new source, so the first frame is
    // silent on both channels.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    // Gain 1 on both at the end of the glide: 99/100 of the way there in the last frame.
    EXPECT_EQ(out[198], 9900);
    source.render(mono.data(), out.data(), 100, SoundRender3DInfo{}, layout);
    // The previous gain now equals the target, so the glide is flat and the input passes through
    // at full level from the first frame.
    EXPECT_EQ(out[0], 10000);
    EXPECT_EQ(out[199], 10000);

    // A new layout restarts from silence.
    const SpeakerChannelInfo quad(0x33);
    std::vector<int16_t> out4(400);
    source.render(mono.data(), out4.data(), 100, SoundRender3DInfo{}, quad);
    // The stereo block before ended at full gain. A silent first sample shows that those gains are
    // not reused for a layout with four speakers.
    EXPECT_EQ(out4[0], 0);
    EXPECT_EQ(source.previous_gains().size(), 4u);
}

TEST(SoundChannel3DTest, PositionIsStoredUnlessUnchanged)
{
    Sound_Channel_3D source;
    source.set_position(1, 2, 3);
    EXPECT_FLOAT_EQ(source.position().y, 2.0f);
    // Setting the same coordinates again must leave the stored position as it was.
    source.set_position(1, 2, 3);
    EXPECT_FLOAT_EQ(source.position().z, 3.0f);
}

}  // namespace
