// The per-block conversions of the sound path, each beside its ceiling measured in the same run:
// sample-format and channel conversion of one 10 ms block (480 frames) beside memcpy of the same number of
// bytes ("of_memcpy": memcpy time / ours, 1.0 = as fast as copying); the capture resampler's real-time
// factor (processing time / audio time, lower is better); and constant and gliding gains beside a plain
// float loop doing the same multiplications and saturation ("of_loop": loop time / ours).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "bench_main.h"
#include "bench_timing.h"
#include "velm_audio/velm_audio/private/channel_converter.h"
#include "velm_audio/velm_audio/private/sound_buffer_converter.h"
#include "velm_audio/velm_audio/private/volume.h"
#include "velm_audio/velm_audio_common/audio_buffer.h"
#include "velm_audio/velm_audio_common/sample_rate_converter.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"

using namespace com::velmora::audio;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kBlock = 480;

double memcpy_ns(size_t bytes)
{
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    return nanoseconds_per_call([&] {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    });
}

void ratio_to(benchmark::State& state, Clock::duration elapsed, double ceiling_ns, const char* name)
{
    const double ours = std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(state.iterations());
    state.counters["ns/block"] = ours;
    state.counters[std::string(name) + "_ns"] = ceiling_ns;
    state.counters[std::string("of_") + name] = ceiling_ns / ours;
}

// Sample format: in bits, in channels, out bits, out channels. memcpy copies the larger of the two buffers.
void BM_SampleFormat(benchmark::State& state)
{
    const auto in_bits = static_cast<int32_t>(state.range(0)), in_ch = static_cast<int32_t>(state.range(1));
    const auto out_bits = static_cast<int32_t>(state.range(2)), out_ch = static_cast<int32_t>(state.range(3));
    auto converter = createSoundBufferConverter(in_bits, in_ch, out_bits, out_ch);
    std::vector<uint8_t> in(static_cast<size_t>(kBlock * in_ch * in_bits / 8), 0x11);
    std::vector<uint8_t> out(static_cast<size_t>(kBlock * out_ch * out_bits / 8));
    if (in_bits == 32) {
        auto* f = reinterpret_cast<float*>(in.data());
        for (int i = 0; i < kBlock * in_ch; ++i) f[i] = 0.25f;
    }
    const auto start = Clock::now();
    for (auto _ : state) {
        converter->convert(in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ratio_to(state, Clock::now() - start, memcpy_ns(std::max(in.size(), out.size())), "memcpy");
}

// Channel layouts: source mask, target mask (16-bit samples).
void BM_ChannelConversion(benchmark::State& state)
{
    const auto source = static_cast<uint32_t>(state.range(0)), target = static_cast<uint32_t>(state.range(1));
    auto converter = create_channel_converter(source, target, MONO_DESTINATION_NONE);
    std::vector<int16_t> in(static_cast<size_t>(kBlock * count_channel_mask_bits(source)), 1234);
    std::vector<int16_t> out(static_cast<size_t>(kBlock * count_channel_mask_bits(target)));
    uint32_t written = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        converter->convert(in.size(), in.data(), out.size(), out.data(), &written);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ratio_to(state, Clock::now() - start, memcpy_ns(std::max(in.size(), out.size()) * 2), "memcpy");
}

// The capture resampler: one 10 ms block of `channels` channels from the device rate to 480 frames.
void BM_Resampler(benchmark::State& state)
{
    const auto rate = static_cast<int32_t>(state.range(0));
    const auto channels = static_cast<uint16_t>(state.range(1));
    const auto frames = static_cast<size_t>(rate / 100);
    auto converter = create_sample_rate_converter();
    converter->configure(frames, 480, channels);
    Audio_Buffer buffer(false);
    std::vector<int16_t> in(frames * channels, 300);
    const auto start = Clock::now();
    for (auto _ : state) {
        buffer.set_from_int16(in.size(), in.data(), channels, true, ~0ull);
        benchmark::DoNotOptimize(converter->process(buffer));
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                      static_cast<double>(state.iterations());
    state.counters["ns/block"] = ns;
    state.counters["realtime_factor"] = ns / 10e6;
}

// Gains on a stereo block with both channels written: constant (gain 0.5) or gliding over the block.
void BM_ApplyGain(benchmark::State& state)
{
    const bool glide = state.range(0) != 0;
    playback::Channel_Record record;
    record.channel_count = 2;
    record.selected_count = 2;
    record.channels[0] = 0;
    record.channels[1] = 1;
    std::vector<int16_t> block(kBlock * 2, 1000);
    const int32_t n = kBlock * 2;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (glide) playback::apply_glide_gain(record, n, block.data(), 0.5f, 0.0001f, true);
        else playback::apply_constant_gain(record, n, block.data(), 0.5f, true);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
        std::fill(block.begin(), block.end(), 1000);
    }
    const auto elapsed = Clock::now() - start;
    // A plain loop doing the same: multiply each sample by the (gliding) gain in float and saturate.
    std::vector<int16_t> plain(block.size(), 1000);
    const double loop_ns = nanoseconds_per_call([&] {
        float g = 0.5f;
        for (int32_t f = 0; f < kBlock; ++f) {
            for (int32_t c = 0; c < 2; ++c) {
                const float v = plain[static_cast<size_t>(2 * f + c)] * g;
                plain[static_cast<size_t>(2 * f + c)] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
            }
            if (glide) g += 0.0001f;
        }
        benchmark::DoNotOptimize(plain.data());
        benchmark::ClobberMemory();
        std::fill(plain.begin(), plain.end(), 1000);
    });
    ratio_to(state, elapsed, loop_ns, "loop");
}

BENCHMARK(BM_SampleFormat)
    ->ArgNames({"in_bits", "in_ch", "out_bits", "out_ch"})
    ->Args({16, 2, 32, 2})
    ->Args({32, 2, 16, 2})
    ->Args({16, 2, 24, 2})
    ->Args({24, 2, 16, 2})
    ->Args({8, 1, 16, 1})
    ->Args({16, 6, 32, 6})
    ->Args({16, 2, 16, 1})
    ->Args({32, 12, 16, 12});
BENCHMARK(BM_ChannelConversion)
    ->ArgNames({"source", "target"})
    ->Args({LAYOUT_MONO, LAYOUT_SPEAKER_STEREO})
    ->Args({LAYOUT_SPEAKER_STEREO, 0x3F})
    ->Args({0x3F, LAYOUT_SPEAKER_STEREO})
    ->Args({0x63F, 0x3F})
    ->Args({LAYOUT_SPEAKER_STEREO, LAYOUT_HEADPHONE_STEREO});
BENCHMARK(BM_Resampler)->ArgNames({"rate", "channels"})->Args({44100, 1})->Args({44100, 2})->Args({16000, 1})->Args({96000, 2});
BENCHMARK(BM_ApplyGain)->ArgName("glide")->Arg(0)->Arg(1);

}  // namespace

VELMORA_BENCHMARK_MAIN();
