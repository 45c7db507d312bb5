// Timing of a reference measured beside a benchmark in the same run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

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
