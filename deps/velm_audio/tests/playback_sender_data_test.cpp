// A sender's fill: the start-up wait, resampling, mixed mono and stereo pieces, oversized requests, the host's
// decoded-voice callback, and when a sender counts as finished.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "mock/playback_connection.h"
#include "mock/scripted_decoder.h"
#include "recording_log_sink.h"
#include "velm_audio/velm_audio/private/playback.h"
#include "velm_audio/velm_audio_common/decode_manager.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "voice_packets.h"

using namespace com::velmora::audio;
using velmora_test::Playback_Connection;
using velmora_test::Scripted_Decoder;
using Step = Scripted_Decoder::Step;

namespace {

// Fills one connection's mix directly through fill_connection, on the test's own thread, so each
// pull is one exact step of the sender's life. start() registers a scripted decoder as a sender
// and hands it back, and the test queues blocks on it before pulling. Decoded samples pass through
// voice_hook on their way to the mix; the hook is a plain function, so it shares its two values
// with the tests through globals.
std::atomic<int32_t> g_voice_channels{0};
std::atomic<int16_t> g_rewrite{0};
// Notes the channel count of the latest call and, unless the rewrite value is 0, overwrites the
// interleaved samples in place.
void voice_hook(uint64_t, uint16_t, int16_t* samples, int32_t frames, int32_t channels)
{
    g_voice_channels = channels;
    if (g_rewrite != 0)
        for (int32_t i = 0; i < frames * channels; ++i) samples[i] = g_rewrite;
}

// One connection registered with a playback engine, a decode manager that knows the connection, and helpers
// to start a scripted sender and pull the connection's mix.
struct Sender_Fixture : ::testing::Test {
    // The engine and the decode manager point at each other, so the engine is built first and told
    // of the manager afterwards. The connection must be registered before the packet and the
    // option that name it. The rewrite value is reset because a global outlives the test that set
    // it.
    Sender_Fixture()
    {
        Playback_Hooks hooks;
        hooks.sender_voice = voice_hook;
        playback = std::make_unique<Playback>(hooks, nullptr);
        decode_manager = std::make_unique<DecodeManager>(playback.get(), false, true);
        playback->set_decode_manager(decode_manager.get());
        EXPECT_EQ(playback->registerDevice(&connection), 0u);
        // A packet of an id that names no codec makes the manager know the connection without a sender.
        VoicePlaybackParams params;
        decode_manager->process_incoming_voice(1, velmora_test::voice_packet({.client = 99, .codec = 6}), params);
        EXPECT_EQ(playback->set_connection_value(1, "agc", "0"), 0u);
        g_rewrite = 0;
    }
    // The decode manager is declared last and so destroyed first; clearing the engine's pointer
    // here keeps it from outliving what it points at.
    ~Sender_Fixture() override
    {
        playback->unregister_device(1);
        playback->set_decode_manager(nullptr);
    }

    std::shared_ptr<Scripted_Decoder> start(int32_t key = 7, int32_t prebuffer_ms = 0)
    {
        auto decoder = std::make_shared<Scripted_Decoder>();
        EXPECT_TRUE(playback->add_sender(1, key, false, decoder, 0.0f, prebuffer_ms));
        return decoder;
    }
    // The buffer starts at -1, so samples the fill did not write differ from silence.
    std::vector<int16_t> pull(int32_t frames, const SpeakerChannelInfo& layout, uint32_t* mask_out = nullptr)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames * layout.channel_count()), -1);
        uint32_t mask = 0;
        EXPECT_EQ(playback->fill_connection(1, out.data(), frames, layout.channel_count(), nullptr, &mask, layout), 0u);
        if (mask_out) *mask_out = mask;
        return out;
    }
    size_t talking()
    {
        size_t n = 0;
        playback->with_connection(1, [&](playback::Server_Connection_Data& d) { n = d.talking_senders(); });
        return n;
    }

    const SpeakerChannelInfo mono{LAYOUT_MONO};
    const SpeakerChannelInfo stereo{LAYOUT_SPEAKER_STEREO};
    Playback_Connection connection{1};
    std::unique_ptr<Playback> playback;
    std::unique_ptr<DecodeManager> decode_manager;
};

TEST_F(Sender_Fixture, WaitsAtLeastThirtyMillisecondsOfSilenceBeforeTheFirstDecode)
{
    auto decoder = start(7, 20);
    decoder->buffered_span = 0;
    decoder->add(Step{.value = 500}, 4);
    // The 20 ms asked for are 960 frames at 48 kHz, or two fills. The third fill is silent as
    // well, which shows the floor of 30 ms, 1440 frames; the fourth decodes.
    for (int i = 0; i < 3; ++i) {
        const auto out = pull(480, mono);
        EXPECT_EQ(out, std::vector<int16_t>(480, 0)) << "fill " << i;
    }
    EXPECT_EQ(decoder->decodes, 0);
    EXPECT_EQ(pull(480, mono), std::vector<int16_t>(480, 500));

    // Enough queued ends the wait at once: (buffered - one packet) / max span x rate frames.
    auto queued = start(8, 20);
    queued->buffered_span = 60 + 90;  // 1440 frames beyond the first packet
    queued->add(Step{.value = 400}, 2);
    pull(480, mono);
    EXPECT_EQ(queued->decodes, 1);
}

TEST_F(Sender_Fixture, ResamplesOtherRatesAndCopiesTheOutputRate)
{
    auto decoder = start();
    decoder->add(Step{.rate = 8000, .frames = 160, .value = 1000}, 12);
    decoder->add(Step{.rate = 48000, .frames = 960, .value = 777}, 10);
    std::vector<int16_t> all;
    for (int i = 0; i < 6; ++i) {
        const auto out = pull(960, mono);
        all.insert(all.end(), out.begin(), out.end());
    }
    // Well after the filter's start the 8 kHz block plays at its level.
    for (size_t i = 2000; i < 4000; ++i) ASSERT_NEAR(all[i], 1000, 20) << i;
    // The 48 kHz blocks pass untouched once the resampler's last output is used up.
    std::vector<int16_t> out;
    // Twelve blocks of 160 frames at 8 kHz become about 11520 frames at 48 kHz. The six pulls
    // above took 5760, and these eight reach 13440, so the last one lies wholly within the 48 kHz
    // blocks.
    for (int i = 0; i < 8; ++i) out = pull(960, mono);
    EXPECT_EQ(out, std::vector<int16_t>(960, 777));
}

TEST_F(Sender_Fixture, MixedMonoAndStereoPiecesComeOutAsStereo)
{
    auto decoder = start();
    // One fill of 480 frames takes all 240 stereo frames and the first 240 of the mono block. The
    // mono part is widened before the callback sees it, so the callback gets two channels.
    decoder->add(Step{.frames = 240, .channels = 2, .value = 500});
    decoder->add(Step{.frames = 960, .channels = 1, .value = 300});
    uint32_t mask = 0;
    const auto out = pull(480, stereo, &mask);
    EXPECT_EQ(g_voice_channels, 2);
    EXPECT_EQ(mask, 0x3u);
    for (int f = 0; f < 240; ++f) ASSERT_EQ(out[2 * f], 500);
    for (int f = 240; f < 480; ++f) {
        ASSERT_EQ(out[2 * f], 300) << f;
        ASSERT_EQ(out[2 * f + 1], 300) << f;
    }
}

TEST_F(Sender_Fixture, OversizedRequestsStartWithSilenceAndAreLogged)
{
    velmora_test::Recording_Sink sink;
    auto decoder = start();
    decoder->add(Step{.value = 10}, 100);
    // One frame over the limit of 81920: the excess frame becomes silence at the front and the
    // voice follows from the second frame on.
    const auto out = pull(81921, mono);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 10);
    const auto warnings = sink.messages(2, "");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "fillbuffer asked for more frames than is reasonable (81921 vs 81920)");
}

TEST_F(Sender_Fixture, TheHostsDecodedVoiceCallbackMayRewriteWhatPlays)
{
    auto decoder = start();
    decoder->add(Step{.value = 10}, 2);
    g_rewrite = 1234;
    EXPECT_EQ(pull(960, mono), std::vector<int16_t>(960, 1234));
}

TEST_F(Sender_Fixture, FinishesOnTheFirstDryStepAfterAnEndMarkerElseOnTheSixth)
{
    struct Case {
        bool end_marker;
        int dry_fills;
    };
    // The first pull plays the only block and is not counted, so fills counts dry ones alone. The
    // limit of 20 makes a sender that never finishes fail the comparison instead of looping
    // forever. Its key of -7 is reported as client 7 with the flag set, and the second case can
    // use the key again because the first sender has finished.
    for (const Case c : {Case{true, 1}, Case{false, 6}}) {
        SCOPED_TRACE(c.end_marker);
        auto decoder = start(-7);
        decoder->ended_when_dry = c.end_marker;
        decoder->add(Step{.value = 10});
        pull(960, mono);
        int fills = 0;
        while (talking() != 0 && fills < 20) {
            pull(960, mono);
            ++fills;
        }
        EXPECT_EQ(fills, c.dry_fills);
        ASSERT_FALSE(connection.stopped_talkers().empty());
        EXPECT_EQ(connection.stopped_talkers().back(), std::make_pair(uint16_t{7}, true));
    }
}

}  // namespace
