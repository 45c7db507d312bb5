// The capture path per 10 ms chunk: a capture device's block through the capture (chunking), the
// preprocessor (noise suppression, digital gain control, voice activation mode 2 with its detector and band
// meter) and the Opus voice encoder, every second chunk giving a packet. Reported as the real-time factor
// ("rtf": processing time / audio time; 0.05 = 5 % of one core) and beside the bare processing library's
// ProcessStream plus opus_encode on the same data ("raw_us", "of_raw" = ours / raw), chunk by chunk in turn, in
// the thread's CPU time. Target: of_raw at most 1.15.
#include <benchmark/benchmark.h>

#include <opus.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include "bench_main.h"
#include "quiet_connection_audio.h"
#include "velm_audio/velm_audio/private/capture.h"
#include "velm_audio/velm_audio/private/encode_opus.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"

using namespace com::velmora::audio;

namespace {

// The calling thread's CPU time in microseconds.
double thread_cpu_us()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}
constexpr size_t kChunk = 480;       // 10 ms at 48 kHz
constexpr size_t kChunks = 300;      // three seconds of input, cycled

// A gliding vowel-like tone with a little hiss, 48 kHz mono.
std::vector<int16_t> voice_like()
{
    std::vector<int16_t> pcm(kChunk * kChunks);
    uint32_t hiss = 7;
    double phase = 0.0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        phase += 2 * M_PI * (140.0 + 60.0 * std::sin(2.0 * t)) / 48000.0;
        hiss = hiss * 22695477u + 1u;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 1.5 * t);
        pcm[i] = static_cast<int16_t>(envelope * (5000.0 * std::sin(phase) + 1500.0 * std::sin(7.0 * phase)) +
                                      static_cast<double>(static_cast<int32_t>(hiss >> 24) - 128));
    }
    return pcm;
}

// The connection: lets every frame out and drops the packets.
class Sink_Connection final : public velmora_test::Quiet_Connection_Audio {
public:
    Transmit_State getTransmitState(bool) override { return {true, false, false, 0}; }
    uint32_t sendVoice(uint32_t length, const uint8_t* data, int32_t) override
    {
        benchmark::DoNotOptimize(data);
        bytes += length;
        return 0;
    }
    bool completePlaybackShutdown() override { return true; }

    uint64_t bytes = 0;
};

void BM_CapturePath(benchmark::State& state)
{
    const auto pcm = voice_like();
    Sink_Connection connection;
    int32_t error = 0;
    EncodeOPUS encoder(1, CODEC_OPUS_VOICE, 10, error);
    PreProcessSpeex pre(&encoder, &connection, {}, 48000, 1);
    pre.set_config_value("agc", "true");
    pre.set_config_value("vad", "true");
    pre.set_config_value("vad_mode", "2");
    pre.set_config_value("voiceactivation_level", "-60");
    auto resampler = create_sample_rate_converter();
    Capture capture({}, resampler.get(), &pre, &connection, 48000, 1, error);
    Captured_Block block;
    block.frames = static_cast<int32_t>(kChunk);

    // The bare library: the same stages (noise suppression moderate, adaptive digital gain control with the
    // same target, compression and limiter), float ProcessStream in place, opus_encode every 20 ms.
    webrtc::Config options;
    options.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(options));
    apm->high_pass_filter()->Enable(false);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    apm->noise_suppression()->Enable(true);
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    apm->gain_control()->set_target_level_dbfs(9);
    apm->gain_control()->set_compression_gain_db(20);
    apm->gain_control()->enable_limiter(true);
    apm->gain_control()->Enable(true);
    apm->Initialize();
    int e = 0;
    OpusEncoder* opus = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &e);
    opus_encoder_ctl(opus, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(opus, OPUS_SET_BITRATE(encoder.library_bitrate()));
    std::vector<float> samples(kChunk);
    std::vector<int16_t> frame(2 * kChunk);
    std::vector<uint8_t> packet(1500);
    const webrtc::StreamConfig stream(48000, 1);
    const auto raw_chunk = [&](size_t index) {
        const int16_t* in = pcm.data() + kChunk * (index % kChunks);
        for (size_t i = 0; i < kChunk; ++i) samples[i] = static_cast<float>(in[i]) / 32768.0f;
        float* channel = samples.data();
        apm->ProcessStream(&channel, stream, stream, &channel);
        int16_t* out = frame.data() + kChunk * (index % 2);
        for (size_t i = 0; i < kChunk; ++i)
            out[i] = static_cast<int16_t>(std::lrint(std::fmax(-32768.0f, std::fmin(32767.0f, samples[i] * 32768.0f))));
        if (index % 2 == 1)
            benchmark::DoNotOptimize(opus_encode(opus, frame.data(), 960, packet.data(), static_cast<opus_int32>(packet.size())));
    };

    // Chunk by chunk in turn, in the thread's CPU time: the machine's other load falls on both sides alike.
    size_t chunk = 0;
    double ours_total = 0, raw_total = 0;
    for (auto _ : state) {
        const auto first = pcm.begin() + static_cast<std::ptrdiff_t>(kChunk * (chunk % kChunks));
        block.samples.assign(first, first + static_cast<std::ptrdiff_t>(kChunk));
        const double t0 = thread_cpu_us();
        capture.process_block(block);
        const double t1 = thread_cpu_us();
        raw_chunk(chunk++);
        raw_total += thread_cpu_us() - t1;
        ours_total += t1 - t0;
    }
    opus_encoder_destroy(opus);
    const double ours_us = ours_total / static_cast<double>(state.iterations());
    const double raw_us = raw_total / static_cast<double>(state.iterations());

    state.counters["us/chunk"] = ours_us;
    state.counters["rtf"] = ours_us / 10000.0;
    state.counters["raw_us"] = raw_us;
    state.counters["of_raw"] = ours_us / raw_us;
}

}  // namespace

BENCHMARK(BM_CapturePath)->Unit(benchmark::kMicrosecond);
VELMORA_BENCHMARK_MAIN();
