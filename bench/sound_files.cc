// The per-block work of playing sound files and feeding sound-server streams, each beside memcpy of the same
// bytes measured in the same run ("of_memcpy": memcpy time / ours, 1.0 = as fast as copying):
// - delivering a second of a 24-bit stereo file as 16 bits (memcpy copies the file's 24-bit bytes once);
// - a 10 ms stereo block through the file ring: written in, then consumed and copied out across the ring's
//   end (memcpy copies the block twice, the same two copies);
// - moving the pipeline's speaker order into a 5.1 device's (front left, front right, rear left, rear right,
//   center, LFE) for a 10 ms block in place (memcpy copies the block once).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_main.h"
#include "velm_audio/velm_audio/private/generic_ringbuffer.h"
#include "velm_audio/velm_audio/private/pulseaudio/pulse_speaker_layout.h"
#include "velm_audio/velm_audio/private/wave_reader.h"

using namespace com::velmora::audio;

namespace {

using Clock = std::chrono::steady_clock;

double nanoseconds_per_call(const std::function<void()>& work)
{
    int64_t calls = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(100)) {
        for (int i = 0; i < 16; ++i)
            work();
        calls += 16;
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(calls);
}

double memcpy_ns(size_t bytes, int copies)
{
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    return nanoseconds_per_call([&] {
        for (int c = 0; c < copies; ++c) {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
    });
}

void report(benchmark::State& state, Clock::duration elapsed, double memcpy)
{
    const double ours = std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(state.iterations());
    state.counters["ns/call"] = ours;
    state.counters["memcpy_ns"] = memcpy;
    state.counters["of_memcpy"] = memcpy / ours;
}

void BM_Deliver24BitAs16(benchmark::State& state)
{
    const size_t samples = 48000 * 2;
    std::vector<uint8_t> file(samples * 3);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i * 37);
    std::vector<int16_t> out(samples);
    Clock::duration elapsed{};
    for (auto _ : state) {
        const auto start = Clock::now();
        WaveReader::convertSamples(file.data(), 3, false, samples, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        elapsed += Clock::now() - start;
    }
    report(state, elapsed, memcpy_ns(file.size(), 1));
}
BENCHMARK(BM_Deliver24BitAs16);

void BM_RingWriteConsume(benchmark::State& state)
{
    const int32_t block = 480 * 2 * 2;
    std::vector<uint8_t> in(static_cast<size_t>(block), 3), out(static_cast<size_t>(block));
    // A capacity that is no multiple of the block, so blocks keep wrapping around the end.
    GenericRingBuffer ring(block * 3 + 100);
    Clock::duration elapsed{};
    for (auto _ : state) {
        const auto start = Clock::now();
        ring.write(in.data(), block);
        const auto regions = ring.consume(block);
        std::memcpy(out.data(), regions.first, static_cast<size_t>(regions.first_size));
        std::memcpy(out.data() + regions.first_size, regions.second, static_cast<size_t>(regions.second_size));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        elapsed += Clock::now() - start;
    }
    report(state, elapsed, memcpy_ns(static_cast<size_t>(block), 2));
}
BENCHMARK(BM_RingWriteConsume);

void BM_Reorder51(benchmark::State& state)
{
    pa_channel_map map{};
    for (const auto p : {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT, PA_CHANNEL_POSITION_REAR_LEFT,
                         PA_CHANNEL_POSITION_REAR_RIGHT, PA_CHANNEL_POSITION_FRONT_CENTER, PA_CHANNEL_POSITION_LFE})
        map.map[map.channels++] = p;
    const auto layout = pulse::speakerLayoutOf(map);
    std::vector<int16_t> frames(480 * 6);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<int16_t>(i);
    Clock::duration elapsed{};
    for (auto _ : state) {
        const auto start = Clock::now();
        pulse::reorderFrames(layout.reorder, frames.data(), 480, 6);
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
        elapsed += Clock::now() - start;
    }
    report(state, elapsed, memcpy_ns(frames.size() * 2, 1));
}
BENCHMARK(BM_Reorder51);

}  // namespace

VELMORA_BENCHMARK_MAIN();
