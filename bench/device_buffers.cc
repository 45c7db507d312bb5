// The per-period work of a sound device's buffers, each beside its ceiling measured in the same run:
// - playback of 441 frames to a 44.1 kHz stereo device (pull 48 kHz frames from the pipeline, resample,
//   keep the rest) beside speex_resampler_process_interleaved_int turning the same 48 kHz frames into 441
//   output frames with the same resampler settings ("of_speex": speex time / ours, target >= 1 / 1.3);
// - delivery of one 10 ms capture period from a 6-channel 32-bit float device (convert to 16 bits, downmix to
//   stereo, queue a chunk) beside memcpy of the same bytes ("of_memcpy": memcpy time / ours).
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "bench_main.h"
#include "bench_timing.h"
#include "velm_audio/velm_audio/private/sound_device_manager_info.h"
#include "velm_audio/velm_audio/private/sound_device_pipeline.h"

using namespace com::velmora::audio;

namespace {

using Clock = std::chrono::steady_clock;

// Call it once the timing loop has ended: `elapsed` covers all iterations and state.iterations()
// is the divisor. With 2 ms over 1000 iterations, ours is 2000 ns; a ceiling of 1500 ns then gives
// an of_ counter of 0.75. Higher is better, and above 1 our code beat the ceiling.
void ratio_to(benchmark::State& state, Clock::duration elapsed, double ceiling_ns, const char* name)
{
    const double ours = std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(state.iterations());
    state.counters["ns/period"] = ours;
    state.counters[std::string(name) + "_ns"] = ceiling_ns;
    state.counters[std::string("of_") + name] = ceiling_ns / ours;
}

// A 48 kHz stereo tone, long enough to read from in a loop.
std::vector<int16_t> tone(int channels, int frames)
{
    std::vector<int16_t> samples(static_cast<size_t>(channels) * frames);
    // Channel c carries a sine of 440 * (c + 1) Hz, so stereo gets 440 Hz and 880 Hz. Over 48000
    // frames each channel completes a whole number of cycles, so a reader that goes from the last
    // frame back to frame 0 meets no step. The peak of 8000 fits 16 bits.
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<size_t>(f) * channels + c] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (c + 1) * f / 48000.0));
    return samples;
}

// The pipeline reduced to what the device buffers call: playback frames copied from the tone.
class Tone_Playback final : public I_Playback_Devices {
public:
    explicit Tone_Playback(int channels) : m_channels(channels), m_tone(tone(channels, 48000)) {}

    // Fills the whole request and reports in `written` one set bit per channel, 3 for stereo.
    // m_position carries over between calls, so successive periods continue the tone.
    uint32_t acquire_playback_data(const std::string&, const std::string&, const SpeakerChannelInfo&, int16_t* samples,
                                   int32_t frames, uint32_t* written) override
    {
        // Copies in runs because the tone may end in the middle of a request: at position 47800 a
        // request for 480 frames takes 200, wraps to 0 and takes the other 280. The position stays
        // below 48000, so n is at least 1 and the loop ends. Zero frames copy nothing.
        for (int32_t done = 0; done < frames;) {
            const int32_t n = std::min(frames - done, 48000 - m_position);
            std::memcpy(samples + static_cast<size_t>(done) * m_channels,
                        m_tone.data() + static_cast<size_t>(m_position) * m_channels,
                        static_cast<size_t>(n) * m_channels * sizeof(int16_t));
            done += n;
            m_position = (m_position + n) % 48000;
        }
        *written = (1u << m_channels) - 1u;
        return 0;
    }
    // The overrides from here on do nothing or return empty values; add_connection returns 0 but
    // leaves both interface pointers untouched.
    bool is_device_used(const Device_Ident&) override { return false; }
    Device_Ident remove_connection(I_Connection_Audio*) override { return {}; }
    Device_Users get_device_users(const Device_Ident&) override { return {}; }
    Connection_Device get_connection_device(I_Connection_Audio*) override { return {}; }
    uint32_t add_connection(I_Playback*&, I_Decode_Manager*&, I_Connection_Audio*, const std::string&,
                            const std::string&, bool) override { return 0; }
    std::vector<I_Connection_Audio*> suspend_device(const std::string&, const std::string&, bool) override { return {}; }
    void switch_default_device(const std::string&, const std::string&) override {}
    std::set<I_Connection_Audio*> connections_of_device(const std::string&, const std::string&) override { return {}; }

private:
    int m_channels;
    std::vector<int16_t> m_tone;
    int32_t m_position = 0;
};

// Captured chunks are taken and dropped.
class Dropping_Capture final : public I_Capture_Devices {
public:
    // The block is owned by this parameter, so it is destroyed as the call finishes and its
    // release is part of the measured delivery.
    void enqueue_block(std::unique_ptr<Captured_Block> block) override { benchmark::DoNotOptimize(block->samples.data()); }
    I_Audio_Lock& capture_lock() override { return m_lock; }
    bool is_device_used(const Device_Ident&) override { return false; }
    Device_Ident remove_connection(I_Connection_Audio*) override { return {}; }
    Device_Users get_device_users(const Device_Ident&) override { return {}; }
    Connection_Device get_connection_device(I_Connection_Audio*) override { return {}; }
    uint32_t add_connection(I_PreProcessor*&, I_Encoder*&, I_Connection_Audio*, int32_t, int32_t, const std::string&,
                            const std::string&, int32_t, int32_t, bool) override { return 0; }
    I_Connection_Audio* suspend_device(const std::string&, const std::string&, bool) override { return nullptr; }
    void switch_default_device(const std::string&, const std::string&, const std::string&, I_Connection_Audio*&,
                               int32_t, int32_t) override {}
    void update_device_format(const std::string&, const std::string&, int32_t, int32_t) override {}
    bool capture_device_is_open(I_Connection_Audio*) override { return false; }
    std::set<I_Connection_Audio*> connections_capturing() override { return {}; }
    I_Connection_Audio* connection_of_device(const std::string&, const std::string&) override { return nullptr; }
    bool uses_echo_canceling(I_Connection_Audio*) override { return false; }

private:
    // Satisfies capture_lock() without locking, so the figure holds no mutex cost. That is enough
    // because this benchmark's loop delivers from one thread.
    struct No_Lock final : I_Audio_Lock {
        void lock() override {}
        void unlock() override {}
    } m_lock;
};

// Resamples the same 48 kHz data the way a device's playback state does (stereo, quality 3), 441 frames out.
double speex_441_ns()
{
    const auto input = tone(2, 48000);
    int error = 0;
    SpeexResamplerState* resampler = speex_resampler_init(2, 48000, 44100, 3, &error);
    std::vector<int16_t> out(2 * 441);
    size_t position = 0;
    const double ns = nanoseconds_per_call([&] {
        // Speex reads both lengths as limits and overwrites them with the frames consumed and
        // produced, so they are set afresh for each call. 480 frames at 48 kHz and 441 at 44.1 kHz
        // both last 10 ms.
        spx_uint32_t in_len = 480, out_len = 441;
        // Restarts the tone when fewer than 480 frames are left; `position` counts frames, hence
        // the factor of 2 when it indexes the interleaved samples.
        if (position + 480 > 48000) position = 0;
        speex_resampler_process_interleaved_int(resampler, input.data() + position * 2, &in_len, out.data(), &out_len);
        position += in_len;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
    speex_resampler_destroy(resampler);
    return ns;
}

void BM_PlaybackResample441(benchmark::State& state)
{
    Tone_Playback pipeline(2);
    SoundDeviceManagerInfo device("dev", "Device", 1, 0, 0, 44100, 0x3);
    // Fetched once, so that the loop times the per-period call and not this lookup.
    const Playback_States states = device.getPlaybackStates();
    std::vector<int16_t> out(2 * 441);
    BackendAudioBuffer buffer{};
    buffer.stream_id = 1;
    buffer.samples = out.data();
    buffer.frames = 441;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (SoundDeviceManagerInfo::acquirePlaybackData(pipeline, "custom", "dev", buffer, states) != 0)
            state.SkipWithError("no data");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const auto elapsed = Clock::now() - start;
    // The speex measurement runs here, after `elapsed` is fixed, so its time stays out of our
    // figure.
    ratio_to(state, elapsed, speex_441_ns(), "speex");
}
// Wall-clock time governs the iteration count, in line with the steady_clock used for the
// counters.
BENCHMARK(BM_PlaybackResample441)->UseRealTime();

void BM_CaptureSurroundFloat(benchmark::State& state)
{
    constexpr int32_t kFrames = 480, kChannels = 6;
    Dropping_Capture pipeline;
    SoundDeviceManagerInfo device("dev", "Device", MODE_CAPTURE, false, false);
    // The format must agree with the buffer built below: 0x3F has six bits set for kChannels, and
    // 32 bits is the width of a float. 480 frames at 48000 Hz make the 10 ms period.
    device.setModeInfo(MODE_CAPTURE, 1, 48000, 0x3F, 32);
    const Capture_States states = device.getCaptureStates();
    std::vector<float> period(kFrames * kChannels);
    for (size_t i = 0; i < period.size(); ++i) period[i] = 0.25f * std::sin(static_cast<float>(i) * 0.01f);
    BackendAudioBuffer buffer{};
    buffer.stream_id = 1;
    buffer.samples = period.data();
    buffer.frames = kFrames;
    const auto start = Clock::now();
    for (auto _ : state) {
        SoundDeviceManagerInfo::deliverCaptureData(pipeline, "mode", "dev", buffer, nullptr, states);
        benchmark::ClobberMemory();
    }
    const auto elapsed = Clock::now() - start;
    // 480 frames * 6 channels * 4 bytes = 11520 bytes, the input side of one delivery; the smaller
    // 16-bit stereo output is not counted.
    const size_t bytes = period.size() * sizeof(float);
    std::vector<uint8_t> copy(bytes);
    const double memcpy_ns = nanoseconds_per_call([&] {
        std::memcpy(copy.data(), period.data(), bytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    });
    ratio_to(state, elapsed, memcpy_ns, "memcpy");
}
BENCHMARK(BM_CaptureSurroundFloat)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
