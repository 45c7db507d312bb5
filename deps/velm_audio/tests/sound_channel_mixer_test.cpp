// The mixer tree: sums and saturation, partial writers, activity propagation, hooks with the connection's lock
// released, the limiter of the normal-sender mixer, and comfort noise as a device mixer's output stage.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "velm_audio/velm_audio/private/mixer_limiter.h"
#include "velm_audio/velm_audio/private/sound_channel_mixer.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"

using namespace com::velmora::audio;

namespace {

// Small mixer trees are built from leaves that write known constants, one block is pulled from a
// node, and the samples, the mask of written channels and the active flag are compared with values
// worked out by hand. Data flows up from the leaves' callbacks through the mixers into the
// caller's interleaved buffer, and activity changes travel the same way. Samples start at a marker
// value in the shared fill helper, so a channel nobody wrote can be told from silence. Every child
// added to a mixer is removed again before its test ends.
const SpeakerChannelInfo kStereo(LAYOUT_SPEAKER_STEREO);
const SpeakerChannelInfo kThree(SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER);

using Values = std::map<int, int16_t>;

// A leaf writing a constant per channel: channel -> value; the mask is the written channels plus `extra_bits`.
struct Constant_Leaf {
    // The callback captures this, so a leaf must stay at the address where it was built; a copied
    // or moved leaf would run a callback that still reads the old object.
    explicit Constant_Leaf(std::map<int, int16_t> values, uint32_t extra_bits = 0)
        : values(std::move(values)),
          extra(extra_bits),
          node([this](int16_t* out, int32_t frames, int32_t channels, const uint32_t*, uint32_t* mask,
                      const SoundRender3DInfo*, const SpeakerChannelInfo*, Held_Lock*) {
              ++fills;
              // A channel outside the requested layout is neither written nor marked, because its
              // index would fall into the next frame.
              for (auto [c, v] : this->values)
                  if (c < channels) {
                      // Samples are interleaved: with two channels, frame 3 of channel 1 is index
                      // 3 * 2 + 1 = 7.
                      for (int32_t f = 0; f < frames; ++f) out[f * channels + c] = v;
                      *mask |= 1u << c;
                  }
              *mask |= extra;
          }, 48000, 500)
    {
        node.set_channel_active(true);
    }
    std::map<int, int16_t> values;
    uint32_t extra;
    int fills = 0;
    // Declared last, so the values, extra bits and counter its callback uses are initialised
    // before it and destroyed after it.
    Sound_Channel_Content node;
};

struct Mix_Result {
    std::vector<int16_t> samples;
    // Has to start at zero, since the leaves only or their bits into it.
    uint32_t mask = 0;
    bool active = false;
};

// Runs without a lock, and with clearing off unless asked. Zero frames give an empty buffer.
Mix_Result fill(Sound_Channel_Base& node, const SpeakerChannelInfo& layout, int32_t frames = 4, bool clear = false,
                int16_t prefill = 1234)
{
    Mix_Result r;
    r.samples.assign(static_cast<size_t>(frames * layout.channel_count()), prefill);
    r.active = node.fill_sound_channel(r.samples.data(), frames, nullptr, layout, &r.mask, clear, nullptr);
    return r;
}

int16_t at(const Mix_Result& r, int channels, int channel, int frame = 0) { return r.samples[frame * channels + channel]; }

TEST(SoundChannelMixer, SumsPartialWritersChannelByChannel)
{
    struct Case {
        const char* name;
        std::vector<std::map<int, int16_t>> children;
        // The marker rules out -1 as a real expected sum.
        std::vector<int16_t> expected;  // per channel, -1: no writer (unchecked)
        uint32_t mask;
    };
    const std::vector<Case> cases = {
        {"saturates upwards", {{{0, 30000}}, {{0, 30000}}}, {32767, -1, -1}, 0x1},
        {"saturates downwards", {{{0, -30000}}, {{0, -30000}}}, {-32768, -1, -1}, 0x1},
        {"three partial writers", {{{0, 100}}, {{0, 50}, {1, 7}}, {{1, 3}}}, {150, 10, -1}, 0x3},
        {"a fourth writer of its own channel", {{{0, 100}}, {{0, 50}, {1, 7}}, {{1, 3}}, {{2, 1}}}, {150, 10, 1}, 0x7},
        {"whole writers", {{{0, 1}, {1, 2}, {2, 3}}, {{0, 10}, {1, 20}, {2, 30}}, {{0, 100}, {1, 200}, {2, 300}}},
         {111, 222, 333}, 0x7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Children are visited in address order: make them in one array so that order is the list's.
        std::vector<std::unique_ptr<Constant_Leaf>> leaves;
        leaves.reserve(c.children.size());
        std::vector<Constant_Leaf*> ordered;
        for (const auto& values : c.children) ordered.push_back(leaves.emplace_back(std::make_unique<Constant_Leaf>(values)).get());
        std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return &a->node < &b->node; });
        // Leaves are separate allocations whose address order is not their creation order, so the
        // values given at construction are dealt out again: after the sort, the leaf at the i-th
        // lowest address holds the i-th entry of the case.
        for (size_t i = 0; i < ordered.size(); ++i) ordered[i]->values = c.children[i];
        Sound_Channel_Mixer mixer(48000, 500, false, MIXER_VOICE);
        for (auto* leaf : ordered) mixer.add_channel(&leaf->node);
        const Mix_Result r = fill(mixer, kThree);
        EXPECT_EQ(r.mask, c.mask);
        for (int ch = 0; ch < 3; ++ch) {
            if (c.expected[ch] == -1) continue;
            for (int f = 0; f < 4; ++f) EXPECT_EQ(at(r, 3, ch, f), c.expected[ch]) << "channel " << ch;
        }
        for (auto* leaf : ordered) mixer.remove_channel(&leaf->node);
    }
}

TEST(SoundChannelMixer, BitsBeyondTheLayoutStayInTheMaskButNotInTheSum)
{
    // The first leaf reports 0x1 | 0x100 and the second 0x1, so the union is 0x101. Bit 8 has no
    // samples behind it in a stereo block, and channel 0 is 5 + 6 = 11.
    Constant_Leaf a(Values{{0, 5}}, 0x100), b(Values{{0, 6}});
    Sound_Channel_Mixer mixer(48000, 500, false, MIXER_VOICE);
    mixer.add_channel(&a.node);
    mixer.add_channel(&b.node);
    const Mix_Result r = fill(mixer, kStereo);
    EXPECT_EQ(r.mask, 0x101u);
    EXPECT_EQ(at(r, 2, 0), 11);
    mixer.remove_channel(&a.node);
    mixer.remove_channel(&b.node);
}

TEST(SoundChannelMixer, OneChildIsPassedStraightThroughAndSilentChildrenLeaveTheMaskEmpty)
{
    Constant_Leaf only(Values{{1, -7}});
    Sound_Channel_Mixer mixer(48000, 500, false, MIXER_VOICE);
    mixer.add_channel(&only.node);
    Mix_Result r = fill(mixer, kStereo);
    EXPECT_EQ(r.mask, 0x2u);
    EXPECT_EQ(at(r, 2, 1), -7);
    EXPECT_EQ(at(r, 2, 0), 1234);  // not written, not cleared
    mixer.remove_channel(&only.node);

    // Both leaves are active and their callbacks run, but they write no sample and set no bit.
    Constant_Leaf mute1(Values{}), mute2(Values{});
    mixer.add_channel(&mute1.node);
    mixer.add_channel(&mute2.node);
    r = fill(mixer, kStereo, 4, true);
    EXPECT_EQ(r.mask, 0u);
    EXPECT_EQ(r.samples, std::vector<int16_t>(8, 0));  // the device root clears what nobody wrote
    mixer.remove_channel(&mute1.node);
    mixer.remove_channel(&mute2.node);
}

TEST(SoundChannelMixer, InactiveNodesAndEmptyRequestsTouchNothing)
{
    Constant_Leaf leaf(Values{{0, 9}});
    // The leaf's constructor switched it on, so it has to be switched off here.
    leaf.node.set_channel_active(false);
    Mix_Result r = fill(leaf.node, kStereo);
    EXPECT_FALSE(r.active);
    EXPECT_EQ(r.samples, std::vector<int16_t>(8, 1234));
    EXPECT_EQ(leaf.fills, 0);

    leaf.node.set_channel_active(true);
    r = fill(leaf.node, kStereo, 0);
    // An active node reports itself active even for zero frames, yet its callback is not run.
    EXPECT_TRUE(r.active);
    EXPECT_EQ(leaf.fills, 0);
}

TEST(SoundChannelMixer, ActivityPropagatesUpAndDown)
{
    // The third argument decides whether a mixer follows its children: the root, built with false,
    // is active from the start, while the two built with true wait for an active child.
    Sound_Channel_Mixer root(48000, 500, false, MIXER_CONNECTION_TOP);
    Sound_Channel_Mixer middle(48000, 500, true, MIXER_VOICE);
    Sound_Channel_Mixer lower(48000, 500, true, MIXER_NORMAL_SENDERS);
    root.add_channel(&middle);
    middle.add_channel(&lower);
    EXPECT_TRUE(root.is_active());
    EXPECT_FALSE(middle.is_active());

    Constant_Leaf a(Values{{0, 1}}), b(Values{{0, 2}});
    EXPECT_TRUE(lower.add_channel(&a.node));
    EXPECT_FALSE(lower.add_channel(&a.node));  // already a child: nothing else happens
    EXPECT_TRUE(lower.is_active());
    EXPECT_TRUE(middle.is_active());
    lower.add_channel(&b.node);

    // A request takes effect only at the commit, so the leaf still delivers the fill it asked in.
    a.node.request_deactivation();
    EXPECT_TRUE(a.node.is_active());
    // Committing at the root reaches a leaf two mixers further down.
    root.commit_deactivation();
    EXPECT_FALSE(a.node.is_active());
    EXPECT_TRUE(lower.is_active());

    // The first leaf is already off, so this was the last active child; unlike a request, the
    // direct call takes effect at once and empties both mixers above.
    b.node.set_channel_active(false);
    EXPECT_FALSE(lower.is_active());
    EXPECT_FALSE(middle.is_active());
    EXPECT_TRUE(root.is_active());  // does not follow its children

    root.request_deactivation();
    root.commit_deactivation();
    EXPECT_TRUE(root.is_active());

    b.node.set_channel_active(true);
    EXPECT_TRUE(middle.is_active());
    // Removing the only active child deactivates the mixers above just as switching it off does.
    EXPECT_TRUE(lower.remove_channel(&b.node));
    EXPECT_FALSE(middle.is_active());
    EXPECT_FALSE(lower.remove_channel(&b.node));
    EXPECT_EQ(b.node.parent(), nullptr);
    lower.remove_channel(&a.node);
    middle.remove_channel(&lower);
    root.remove_channel(&middle);
}

TEST(SoundChannelMixer, HooksRunWithTheLockReleasedAndMayBeReplacedMeanwhile)
{
    // The mutex is recursive, so a try_lock on the filling thread would succeed even while it is
    // held; only another thread can show that it was released.
    std::recursive_mutex connection_mutex;
    Constant_Leaf leaf(Values{{0, 100}});
    std::atomic<int> calls{0};
    std::atomic<bool> lock_was_free{false};
    leaf.node.set_post_position_hook([&](int16_t* block, int32_t, int32_t, const uint32_t*, int32_t rate, uint32_t*) {
        // Another thread can take the lock while the hook runs; the hook replaces itself meanwhile, which must
        // not destroy the function that is running.
        std::thread other([&] {
            if (connection_mutex.try_lock()) {
                lock_was_free = true;
                connection_mutex.unlock();
            }
        });
        // Joining here settles the flag and lets the thread unlock before the fill takes the mutex
        // back.
        other.join();
        leaf.node.set_post_position_hook({});
        // 48000 / 1000 = 48 replaces the leaf's 100, which shows that the hook works on the block
        // the caller receives.
        block[0] = static_cast<int16_t>(rate / 1000);
        ++calls;
    });
    std::vector<int16_t> out(8);
    uint32_t mask = 0;
    Held_Lock lock(connection_mutex);
    leaf.node.fill_sound_channel(out.data(), 4, nullptr, kStereo, &mask, false, &lock);
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_TRUE(lock_was_free);
    EXPECT_EQ(out[0], 48);
    leaf.node.fill_sound_channel(out.data(), 4, nullptr, kStereo, &mask, false, &lock);
    EXPECT_EQ(calls, 1);  // the emptied hook is skipped
    EXPECT_EQ(out[0], 100);
}

TEST(SoundChannelMixer, PositionedNodesRenderInThreeDOnlyOnMultichannelLayouts)
{
    Constant_Leaf leaf(Values{{0, 1000}});
    EXPECT_EQ(leaf.node.set_3d_position({1.0f, 0.0f, 0.0f}), 0u);
    Sound_Channel_Mixer mixer(48000, 500, true, MIXER_VOICE);
    // A mixer refuses a position with 2, where the leaf above accepts it with 0.
    EXPECT_EQ(mixer.set_3d_position({1.0f, 0.0f, 0.0f}), 2u);
    SoundRender3DInfo listener;

    std::vector<int16_t> out(8, 0);
    uint32_t mask = 0;
    leaf.node.fill_sound_channel(out.data(), 4, &listener, kStereo, &mask, false, nullptr);
    EXPECT_EQ(mask, 0x3u);  // both channels written by the rendering
    // Index 6 is 3 * 2, the start of the last of the four frames.
    EXPECT_GT(std::abs(out[6 + 1]), std::abs(out[6 + 0]));  // a source on the right is louder on the right

    const SpeakerChannelInfo mono(LAYOUT_MONO);
    std::vector<int16_t> single(4, 0);
    // Position and listener are unchanged and only the layout differs. The mask still holds the
    // bits of the stereo fill, so it is not checked here.
    leaf.node.fill_sound_channel(single.data(), 4, &listener, mono, &mask, false, nullptr);
    EXPECT_EQ(single, std::vector<int16_t>(4, 1000));  // filled directly
}

// ---- limiter ------------------------------------------------------------------------------------------------------

TEST(MixerLimiter, KeepsPeaksWithinRangeAndPassesQuietChunksUnchanged)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> loud(-90000.0f, 90000.0f);
    std::uniform_real_distribution<float> quiet(-30000.0f, 30000.0f);
    // One limiter serves all fifty rounds, so the limit must also hold with the state left by
    // earlier chunks.
    Mixer_Limiter limiter;
    std::vector<float> chunk(2 * 480);
    for (int round = 0; round < 50; ++round) {
        for (float& s : chunk) s = loud(random);
        limiter.Process(Deinterleaved_View<float>(chunk.data(), 480, 2));
        for (float s : chunk) ASSERT_LE(std::fabs(s), Mixer_Limiter::kThreshold);
    }
    EXPECT_LT(limiter.last_gain(), 1.0f);

    // A new limiter is needed because the used one may still be lowering its gain, which would
    // alter even a quiet chunk.
    Mixer_Limiter fresh;
    for (float& s : chunk) s = quiet(random);
    const std::vector<float> before = chunk;
    fresh.Process(Deinterleaved_View<float>(chunk.data(), 480, 2));
    EXPECT_EQ(chunk, before);
}

// Two loud voices: the normal-sender mixer limits their sum (no flat clipping), the voice mixer only clamps.
TEST(MixerLimiter, TheNormalSenderMixerLimitsSumsOfTwoOrMoreVoices)
{
    auto peak_of = [](Mixer_Position position, int32_t frames) {
        struct Sine {
            double phase;
            Sound_Channel_Content node;
            explicit Sine(double start)
                : phase(start),
                  node([this](int16_t* out, int32_t frames, int32_t channels, const uint32_t*, uint32_t* mask,
                              const SoundRender3DInfo*, const SpeakerChannelInfo*, Held_Lock*) {
                      // The phase lives in the object and runs on across blocks; one period is
                      // 48000 / 300 = 160 frames.
                      for (int32_t f = 0; f < frames; ++f, phase += 2 * M_PI * 300 / 48000)
                          for (int32_t c = 0; c < channels; ++c) out[f * channels + c] = static_cast<int16_t>(25000 * std::sin(phase));
                      *mask = (1u << channels) - 1;
                  }, 48000, 500)
            {
                node.set_channel_active(true);
            }
        } a(0.0), b(0.1);
        Sound_Channel_Mixer mixer(48000, 500, true, position);
        mixer.add_channel(&a.node);
        mixer.add_channel(&b.node);
        // Kept as int, because the magnitude of -32768 does not fit in 16 bits.
        int peak = 0;
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        for (int i = 0; i < 20; ++i) {
            uint32_t mask = 0;
            mixer.fill_sound_channel(out.data(), frames, nullptr, kStereo, &mask, false, nullptr);
            for (int16_t s : out) peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        mixer.remove_channel(&a.node);
        mixer.remove_channel(&b.node);
        return peak;
    };
    // The extra 1 leaves room for the conversion to 16 bits.
    EXPECT_LE(peak_of(MIXER_NORMAL_SENDERS, 480), static_cast<int>(Mixer_Limiter::kThreshold) + 1);
    EXPECT_LE(peak_of(MIXER_NORMAL_SENDERS, 960), static_cast<int>(Mixer_Limiter::kThreshold) + 1);
    EXPECT_GE(peak_of(MIXER_VOICE, 480), 32767);  // clamped flat
}

}  // namespace
