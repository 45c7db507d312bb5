// Timing of a reference measured beside a benchmark in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Seconds from `start` until now, on the steady clock.
inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Nanoseconds per call of `work`, run in batches of 64 for about 100 ms.
inline double nanoseconds_per_call(const std::function<void()>& work)
{
    using Clock = std::chrono::steady_clock;
    int64_t calls = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(100)) {
        for (int i = 0; i < 64; ++i) work();
        calls += 64;
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(calls);
}

// A benchmark's time and the time it is compared with, summed round by round; written as the counters
// "ours_ms" and "<other>_ms" (means per round) and "<ratio>" (ours over the other).
struct Paired_Seconds {
  double ours = 0, other = 0;
  int rounds = 0;
  void add(double a, double b) {
    ours += a;
    other += b;
    ++rounds;
  }
  void write(benchmark::State& state, const std::string& otherName, const std::string& ratio) const {
    if (rounds == 0) return;
    state.counters["ours_ms"] = 1e3 * ours / rounds;
    state.counters[otherName + "_ms"] = 1e3 * other / rounds;
    state.counters[ratio] = ours / other;
  }
};

// A benchmark's seconds beside a reference doing the same work and a floor, summed over `rounds`: written as the
// counters "ours_ms", "reference_ms", "floor_ms" (means per round), "of_reference" and "of_floor".
inline void write_against_reference_and_floor(benchmark::State& state, double ours, double reference, double floor,
                                              int64_t rounds)
{
    if (rounds == 0) return;
    const double per_round_ms = 1e3 / static_cast<double>(rounds);
    state.counters["ours_ms"] = ours * per_round_ms;
    state.counters["reference_ms"] = reference * per_round_ms;
    state.counters["floor_ms"] = floor * per_round_ms;
    state.counters["of_reference"] = ours / reference;
    state.counters["of_floor"] = ours / floor;
}
