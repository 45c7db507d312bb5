// The first whole voice loop: a known signal is captured in 10 ms blocks, processed, encoded, sent as a real
// voice datagram, read back as the server relays it, decoded, mixed and pulled by a device thread in
// 480-frame buffers; numpy measures what comes out against what went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/capture_manager.h"
#include "velm_audio/velm_audio/private/playback_manager.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "voice_loop.h"

namespace fixtures = velmora_test::audio;
using namespace com::velmora;
using namespace com::velmora::audio;
using namespace velmora_test::voice_loop;

namespace {

// Encodes a signal into datagrams with one helper and turns datagrams back into samples with
// another; the two share nothing but the returned datagrams, so one capture can be replayed alone
// or together with a second talker's. Each helper builds its own manager and connection per call
// and moves in lockstep, one 10 ms block at a time, so the arrival of a packet is tied to a block
// number and not to the clock. The tests compare the output with the input by delay and
// correlation, by frequency and level, or with other outputs sample by sample.
struct Capture_Setup {
    int32_t codec = CODEC_OPUS_VOICE;
    int32_t quality = 10;
    bool processing = false;
};

// Encodes `signal` (mono 48 kHz) through the capture manager in 10 ms blocks, one block at a time, and returns
// the relayed datagrams, one per 20 ms frame.
Datagrams capture(const fixtures::Samples& signal, const Capture_Setup& setup, uint16_t talker)
{
    // Declared before the manager, so it is destroyed after it and the pointer given to the
    // manager stays valid.
    Loop_Connection connection;
    connection.talker = talker;
    Capture_Manager manager({}, {});
    PreProcessSpeex* pre = nullptr;
    Encode_Base* encoder = nullptr;
    EXPECT_EQ(manager.add_connection(pre, encoder, &connection, setup.codec, setup.quality, "pulse", "mic", 48000, 1,
                                     false),
              0u);
    const char* on = setup.processing ? "true" : "false";
    for (const char* key : {"denoise", "agc"}) pre->set_config_value(key, on);
    // Voice detection stays off because the count at the end expects a datagram for silent frames
    // too, and the speech input has half a second of silence at both ends.
    for (const char* key : {"vad", "aec", "echo_canceling", "typing_suppression"}) pre->set_config_value(key, "false");
    Datagrams all;
    for (size_t at = 0; at + 480 <= signal.size(); at += 480) {
        // Read before the block is queued: read later, it could already include this block's
        // question, and the wait below would run to its limit of 5000 sleeps, at least a second.
        const size_t before = connection.questions;
        auto block = std::make_unique<Captured_Block>();
        block->mode_id = "pulse";
        block->device_id = "mic";
        block->frames = 480;
        block->samples.assign(signal.begin() + static_cast<std::ptrdiff_t>(at),
                              signal.begin() + static_cast<std::ptrdiff_t>(at + 480));
        manager.enqueue_block(std::move(block));
        for (int wait = 0; wait < 5000 && connection.questions == before; ++wait)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (auto& d : connection.take()) all.push_back(std::move(d));
    }
    // A frame takes two blocks (960 samples), so 48000 samples give 50 datagrams and an odd last
    // block gives none. The last datagram can come after its block's question was seen, hence the
    // further wait.
    const size_t frames = signal.size() / 960;
    for (int wait = 0; wait < 5000 && all.size() < frames; ++wait) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        for (auto& d : connection.take()) all.push_back(std::move(d));
    }
    manager.remove_connection(&connection);
    EXPECT_EQ(all.size(), frames);
    return all;
}

// Plays the datagrams of one or more talkers in step with a device: frame k arrives when the capture side made
// it (after 10 ms block 2k + 1), then a device thread pulls one 480-frame buffer in `layout`. Returns the
// interleaved output.
fixtures::Samples play(const std::vector<Datagrams>& talkers, uint32_t layout_mask, bool playback_agc = false)
{
    Playback_Manager manager;
    Loop_Connection connection;
    Playback* playback = nullptr;
    DecodeManager* decode = nullptr;
    EXPECT_EQ(manager.add_connection(playback, decode, &connection, "pulse", "speakers", false), 0u);
    // Gain control would change each talker's level over time, and the comparison of a mix with
    // the sum of its parts needs fixed levels.
    playback->set_connection_value(kConnection, "agc", playback_agc ? "1" : "0");
    const SpeakerChannelInfo layout(layout_mask);
    const size_t channels = static_cast<size_t>(layout.channel_count());
    size_t blocks = 0;
    // The longest talker sets the length, with two blocks to drain: 50 datagrams give 102 blocks,
    // the last one arrives in block 99, and blocks 100 and 101 follow without a packet.
    for (const auto& t : talkers) blocks = std::max(blocks, t.size() * 2 + 2);
    fixtures::Samples out(blocks * 480 * channels);
    std::vector<int16_t> buffer(480 * channels);
    for (size_t b = 0; b < blocks; ++b) {
        for (const auto& t : talkers)
            if (b % 2 == 1 && b / 2 < t.size()) {
                auto packet = parse(t[b / 2]);
                EXPECT_TRUE(packet->isValidVoice());
                VoicePlaybackParams params;
                decode->process_incoming_voice(kConnection, std::move(packet), params);
            }
        // Joined before the next packet is handed over, so decoding and pulling never overlap and
        // the buffer needs no lock.
        std::thread device([&] {
            uint32_t mask = 0;
            // Cleared so that a pull which writes nothing counts as silence and not as the
            // previous buffer repeated.
            std::fill(buffer.begin(), buffer.end(), 0);
            manager.acquire_playback_data("pulse", "speakers", layout, buffer.data(), 480, &mask);
        });
        device.join();
        std::copy(buffer.begin(), buffer.end(), out.begin() + static_cast<std::ptrdiff_t>(b * 480 * channels));
    }
    // The connection is destroyed before the manager here, so the manager has to let go of it
    // first.
    manager.remove_connection(&connection);
    return out;
}

// Rounds to the nearest step: 1001 at 0.3 becomes 300. The factor must keep the result within 16
// bits, as nothing is clamped.
fixtures::Samples scaled(fixtures::Samples s, double factor)
{
    for (auto& v : s) v = static_cast<int16_t>(std::lround(v * factor));
    return s;
}

class PlaybackLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string missing;
        if (!fixtures::tools_available(&missing)) GTEST_SKIP() << missing << " is not installed";
    }
    fixtures::Samples speech()
    {
        fixtures::Samples s = fixtures::read_wave(fixtures::make_speech(dir.path(), 48000, 1)).samples;
        const fixtures::Samples pad(24000, 0);
        s.insert(s.begin(), pad.begin(), pad.end());
        s.insert(s.end(), pad.begin(), pad.end());
        // Cut to whole blocks, since capture() sends no partial one: 148300 samples become 308
        // blocks, 147840 samples.
        s.resize(s.size() / 480 * 480);
        return s;
    }
    velmora_test::Temp_Dir dir;
};

TEST_F(PlaybackLoop, SpeechComesBackCorrelatedAfterAShortStableDelay)
{
    const fixtures::Samples input = speech();
    struct Case {
        const char* name;
        Capture_Setup setup;
        // The lowest correlation accepted; it is lower for the processed case, where noise removal
        // and gain control change the waveform itself.
        double minimum;
    };
    const Case cases[] = {
        {"opus voice q10", {CODEC_OPUS_VOICE, 10, false}, 0.8},
        {"speex wideband", {CODEC_SPEEX_WIDEBAND, 10, false}, 0.7},
        {"speex wideband, processed", {CODEC_SPEEX_WIDEBAND, 10, true}, 0.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> delays;
        // Both runs start with new managers, so their delays may differ only by what thread timing
        // adds; one block, 480 samples, is allowed.
        for (int run = 0; run < 2; ++run) {
            const auto datagrams = capture(input, c.setup, 5);
            const fixtures::Samples out = play({datagrams}, LAYOUT_SPEAKER_STEREO);
            const fixtures::Samples left = channel(out, 2, 0);
            const int64_t lag = fixtures::delay(input, left, 48000);
            const auto r = fixtures::correlation(input, left, 48000, 0, 4800, &lag);
            // At 48 samples per millisecond, a lag of 960 prints as 20.0 ms.
            std::printf("%s run %d: delay %.1f ms, correlation %.3f\n", c.name, run, lag / 48.0, r.value);
            EXPECT_GE(lag, 0);
            EXPECT_LT(lag, 200 * 48);
            EXPECT_GE(r.value, c.minimum);
            delays.push_back(lag);
        }
        EXPECT_LE(std::abs(delays[0] - delays[1]), 10 * 48);
    }
}

TEST_F(PlaybackLoop, ASweepKeepsItsFrequencyAndLevelAndTheLowFrequencyChannelStaysSilent)
{
    const fixtures::Samples input = make_sweep(dir.path(), 48000);
    const auto datagrams = capture(input, {CODEC_OPUS_VOICE, 10, false}, 5);
    constexpr uint32_t k51 = 0x3F;  // front pair, centre, LFE, back pair
    const fixtures::Samples out = play({datagrams}, k51);
    // Compared with exact zeros, so even one stray step in the fourth channel fails.
    EXPECT_EQ(channel(out, 6, 3), fixtures::Samples(out.size() / 6, 0));
    expect_sweep_kept(input, channel(out, 6, 0), 48000);
}

TEST_F(PlaybackLoop, TwoSendersAtOnceAreTheSumOfEachAlone)
{
    // Scaled down to leave headroom for the tone: the speech then peaks at 9830 at most.
    const fixtures::Samples a = scaled(speech(), 0.3);
    fixtures::Samples b = fixtures::make_tone(dir.path(), 48000, 440.0, static_cast<double>(a.size()) / 48000, 0.2);
    // Equal lengths give both talkers the same number of datagrams, and so all three outputs the
    // same size.
    b.resize(a.size());
    // Each signal is encoded once and its datagrams are reused, so the outputs differ by the
    // mixing and not by a second encoding. The talker ids differ to keep the two streams apart.
    const auto first = capture(a, {}, 5);
    const auto second = capture(b, {}, 6);
    const fixtures::Samples alone_a = play({first}, LAYOUT_SPEAKER_STEREO);
    const fixtures::Samples alone_b = play({second}, LAYOUT_SPEAKER_STEREO);
    const fixtures::Samples both = play({first, second}, LAYOUT_SPEAKER_STEREO);
    ASSERT_EQ(both.size(), alone_a.size());
    int worst = 0;
    size_t compared = 0;
    for (size_t i = 0; i < both.size(); ++i) {
        const int sum = alone_a[i] + alone_b[i];
        // Sums near the 16-bit limit of 32767 are left out, as a mix cannot follow them beyond it.
        if (std::abs(sum) >= 30000) continue;
        worst = std::max(worst, std::abs(both[i] - sum));
        ++compared;
    }
    // Keeps the test from passing on a handful of samples when most were left out.
    EXPECT_GT(compared, both.size() * 9 / 10);
    // Leaves room for rounding in three separate 16-bit outputs: with 100 and 50 alone, a mix of
    // 152 passes and 153 fails.
    EXPECT_LE(worst, 2);
}

}  // namespace
