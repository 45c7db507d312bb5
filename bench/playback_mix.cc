// The playback mix. Leaves: N active stereo leaves summed by one mixer for a 480-frame block, beside a plain
// loop doing the same work (copy each leaf's block out, sum in floats, round and clamp to 16 bits); the figure
// `vs_plain` is the plain loop's time over ours (target >= 0.5). Device: one acquire_playback_data of a device
// with 10 talking Opus senders (decoding, jitter buffers, conversion, mixing), as the share of a core that
// keeps the device fed in real time (`rtf`, target <= 0.05).
#include <benchmark/benchmark.h>

#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_main.h"
#include "quiet_connection_audio.h"
#include "velm_audio/velm_audio/private/playback_manager.h"
#include "velm_audio/velm_audio/private/sound_channel_mixer.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmora_common_lib/src/net/vl_endpoint_both.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/packet_types.h"

using namespace com::velmora;
using namespace com::velmora::audio;
using Clock = std::chrono::steady_clock;

namespace {

// At 48000 Hz this is 10 ms. A stereo block holds 960 interleaved samples, and a 20 ms Opus frame
// covers two such blocks.
constexpr int32_t kFrames = 480;
const SpeakerChannelInfo kStereo(LAYOUT_SPEAKER_STEREO);

double nanos(Clock::duration d) { return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }

// The sine runs over the interleaved index, so left and right are neighbouring points of one wave.
// The seed sets the step: with seed 1, sample 50 is 6000 * sin(1.0), stored as 5048.
std::vector<int16_t> voice_block(int seed)
{
    std::vector<int16_t> block(kFrames * 2);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<int16_t>(6000 * std::sin(0.01 * static_cast<double>(i) * (seed + 1)));
    return block;
}

// Both mixes run back to back in every iteration on the same sources, so their ratio compares like
// with like. Two leaves reach at most 12000 and never clip; the bound for sixteen is 96000, beyond
// 16 bits.
void BM_MixLeaves(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<std::vector<int16_t>> sources;
    for (int i = 0; i < n; ++i) sources.push_back(voice_block(i));
    std::vector<std::unique_ptr<Sound_Channel_Content>> leaves;
    Sound_Channel_Mixer mixer(48000, 500, false, MIXER_VOICE);
    for (int i = 0; i < n; ++i) {
        // Each callback keeps a bare pointer into `sources`, which is declared before the leaves
        // and therefore outlives them.
        const int16_t* source = sources[static_cast<size_t>(i)].data();
        leaves.push_back(std::make_unique<Sound_Channel_Content>(
            [source](int16_t* out, int32_t frames, int32_t channels, const uint32_t*, uint32_t* mask,
                     const SoundRender3DInfo*, const SpeakerChannelInfo*, Held_Lock*) {
                // A source holds 960 samples, so this relies on pulls of at most 480 stereo
                // frames.
                std::memcpy(out, source, sizeof(int16_t) * static_cast<size_t>(frames * channels));
                *mask = 0x3;
            },
            48000, 500));
        leaves.back()->set_channel_active(true);
        mixer.add_channel(leaves.back().get());
    }
    std::vector<int16_t> out(kFrames * 2), scratch(kFrames * 2);
    std::vector<float> sum(kFrames * 2);
    Clock::duration ours{}, plain{};
    for (auto _ : state) {
        auto start = Clock::now();
        uint32_t mask = 0;
        mixer.fill_sound_channel(out.data(), kFrames, nullptr, kStereo, &mask, true, nullptr);
        benchmark::DoNotOptimize(out.data());
        // One reading ends the mixer's time and starts the plain loop's, leaving no gap between
        // the two.
        auto middle = Clock::now();
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (const auto& source : sources) {
            std::memcpy(scratch.data(), source.data(), sizeof(int16_t) * scratch.size());
            // Summing in floats keeps loud sums from wrapping; the limit to 16 bits comes only
            // after every leaf is in.
            for (size_t i = 0; i < scratch.size(); ++i) sum[i] += scratch[i];
        }
        for (size_t i = 0; i < sum.size(); ++i) {
            const float v = std::clamp(sum[i], -32768.0f, 32767.0f);
            // The cast truncates toward zero, so half a step is added away from zero first: 2.6
            // becomes 3.1 and then 3, -2.6 becomes -3. At the upper limit 32767.5 still truncates
            // to 32767.
            out[i] = static_cast<int16_t>(v + std::copysign(0.5f, v));
        }
        benchmark::DoNotOptimize(out.data());
        ours += middle - start;
        plain += Clock::now() - middle;
    }
    // The mixer was given raw pointers, so the leaves are taken out while they still exist.
    for (auto& leaf : leaves) mixer.remove_channel(leaf.get());
    state.counters["ours_ns"] = nanos(ours) / static_cast<double>(state.iterations());
    state.counters["plain_ns"] = nanos(plain) / static_cast<double>(state.iterations());
    // Above 1 the mixer is the faster one: 400 ns plain against 800 ns ours gives 0.5.
    state.counters["vs_plain"] = nanos(ours) > 0 ? nanos(plain) / nanos(ours) : 0;
}
BENCHMARK(BM_MixLeaves)->Arg(2)->Arg(8)->Arg(16);


// Opus voice frames of a tone, 20 ms each.
std::vector<std::vector<uint8_t>> opus_frames(int count, double frequency)
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int16_t> pcm(960);
    uint8_t out[1500];
    for (int f = 0; f < count; ++f) {
        // The phase runs on across frames through f * 960 + i, so the tone has no jump at frame
        // borders.
        for (int i = 0; i < 960; ++i) pcm[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * frequency * (f * 960 + i) / 48000));
        const int n = opus_encode(encoder, pcm.data(), 960, out, sizeof out);
        // A negative result from the encoder is an error code; max turns it into an empty frame
        // instead of a reversed range.
        frames.emplace_back(out, out + std::max(n, 0));
    }
    opus_encoder_destroy(encoder);
    return frames;
}

// Eleven header bytes, zero but for the type in the last, are followed by the id and the client,
// high byte first, then the byte 4 and the Opus data. Id 258 from client 10 gives 1, 2, 0, 10, 4.
std::unique_ptr<IncomingPacket> voice_packet(uint16_t id, uint16_t client, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> bytes(11, 0);
    bytes[10] = VOICE;
    bytes.insert(bytes.end(), {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), static_cast<uint8_t>(client >> 8),
                               static_cast<uint8_t>(client), 4});
    bytes.insert(bytes.end(), data.begin(), data.end());
    auto packet = std::make_unique<IncomingPacket>(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, VL_Endpoint_Both());
    packet->setState(PacketState::READABLE);
    return packet;
}

// Only the pulls are timed by hand into `acquire`; the time the benchmark library reports itself
// also includes feeding the packets.
void BM_AcquireTenOpusSenders(benchmark::State& state)
{
    constexpr int kSenders = 10;
    // Fifty frames are one second, 440 whole cycles, so starting again at frame 0 continues the
    // tone in phase.
    const auto frames = opus_frames(50, 440.0);
    Playback_Manager manager;
    velmora_test::Quiet_Connection_Audio connection;
    Playback* playback = nullptr;
    DecodeManager* decode = nullptr;
    // Both pointers start null and are filled in here, so this must come before the setting below
    // and before any feed.
    manager.add_connection(playback, decode, &connection, "pulse", "out", false);
    playback->set_connection_value(1, "agc", state.range(0) ? "1" : "0");
    uint16_t id = 0;
    // One call gives each sender, clients 10 to 19, its next 20 ms. All share the packet id and
    // the same encoded data, and the id moves on once per round.
    auto feed = [&] {
        for (int s = 0; s < kSenders; ++s) {
            VoicePlaybackParams params;
            decode->process_incoming_voice(1, voice_packet(id, static_cast<uint16_t>(10 + s), frames[id % frames.size()]), params);
        }
        ++id;
    };
    for (int i = 0; i < 5; ++i) feed();  // past every sender's start-up wait
    std::vector<int16_t> out(kFrames * 2);
    Clock::duration acquire{};
    int64_t pulls = 0;
    for (auto _ : state) {
        feed();
        // Two pulls of 10 ms use up the 20 ms just fed, so the senders' buffers neither drain nor
        // grow over the run.
        for (int half = 0; half < 2; ++half) {
            uint32_t mask = 0;
            const auto start = Clock::now();
            manager.acquire_playback_data("pulse", "out", kStereo, out.data(), kFrames, &mask);
            acquire += Clock::now() - start;
            ++pulls;
            benchmark::DoNotOptimize(out.data());
        }
    }
    // `connection` is declared after the manager and so destroyed first; it has to be unregistered
    // before that.
    manager.remove_connection(&connection);
    const double per_pull = nanos(acquire) / static_cast<double>(pulls);
    state.counters["acquire_ns"] = per_pull;
    // 10e6 is 10 ms in nanoseconds: a pull of 250000 ns gives 0.025, a fortieth of a core.
    state.counters["rtf"] = per_pull / 10e6;  // a pull renders 10 ms
}
BENCHMARK(BM_AcquireTenOpusSenders)->ArgName("agc")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

VELMORA_BENCHMARK_MAIN();
