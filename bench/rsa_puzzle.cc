// RSA time-lock puzzle solving: modular squarings per second on a 512-bit modulus.
// Ours: rsa_puzzle_solve(x, n, level), level Montgomery squarings on 64-bit limbs plus the conversions in and out.
// Reference: GMP's mpz_powm(x, 2^level, n) on the same x and modulus (the same level squarings, GMP's own
// Montgomery reduction), measured in the same run ("gmp_sq/s"); "of_gmp" is the fraction of GMP's rate.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench_main.h"
#include "velmora_common_lib/src/encryption/rsa_puzzle.h"
#include "velmora_common_lib/src/encryption/montgomery_512.h"

using namespace com::velmora::encryption;

namespace {

constexpr int32_t kLevel = 4096;

// A fixed odd 512-bit modulus (top byte non-zero) and a value below it.
const std::vector<uint8_t>& modulus()
{
    static const std::vector<uint8_t> n = [] {
        std::vector<uint8_t> v(64);
        uint64_t s = 0x9E3779B97F4A7C15ull;
        for (auto& b : v) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            b = static_cast<uint8_t>(s);
        }
        v[0] |= 0xC0;
        v[63] |= 1;
        return v;
    }();
    return n;
}

const std::vector<uint8_t>& base_value()
{
    static const std::vector<uint8_t> x = [] {
        std::vector<uint8_t> v(modulus());
        v[0] = 0x12;
        v[63] ^= 0x5A;
        return v;
    }();
    return x;
}

// Squarings per second of GMP's mpz_powm(x, 2^level, n), measured for about 200 ms.
double gmp_rate()
{
    mpz_t x, n, e, y;
    mpz_inits(x, n, e, y, nullptr);
    mpz_import(x, base_value().size(), 1, 1, 1, 0, base_value().data());
    mpz_import(n, modulus().size(), 1, 1, 1, 0, modulus().data());
    mpz_setbit(e, kLevel);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    uint64_t runs = 0;
    Clock::duration elapsed{};
    do {
        mpz_powm(y, x, e, n);
        benchmark::DoNotOptimize(y->_mp_d);
        ++runs;
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(200));
    mpz_clears(x, n, e, y, nullptr);
    return static_cast<double>(runs * kLevel) / std::chrono::duration<double>(elapsed).count();
}

void BM_RsaPuzzleSolve(benchmark::State& state)
{
    uint8_t y[64];
    unsigned long y_len = 0;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (auto _ : state) {
        rsa_puzzle_solve(base_value().data(), 64, modulus().data(), 64, kLevel, y, &y_len);
        benchmark::DoNotOptimize(y);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double ours = static_cast<double>(state.iterations() * kLevel) / seconds;
    const double peer = gmp_rate();
    state.SetItemsProcessed(state.iterations() * kLevel);
    state.counters["sq/s"] = ours;
    state.counters["gmp_sq/s"] = peer;
    state.counters["of_gmp"] = ours / peer;
}
BENCHMARK(BM_RsaPuzzleSolve)->Unit(benchmark::kMillisecond);

// One Montgomery squaring alone, without the solver's set-up.
void BM_MontgomerySquare(benchmark::State& state)
{
    Montgomery_512 mont;
    mont.set_modulus(modulus().data());
    Montgomery_512::Value x;
    mont.to_montgomery(base_value().data(), x);
    for (auto _ : state) {
        mont.square(x);
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MontgomerySquare);

void BM_GmpPowm(benchmark::State& state)
{
    mpz_t x, n, e, y;
    mpz_inits(x, n, e, y, nullptr);
    mpz_import(x, base_value().size(), 1, 1, 1, 0, base_value().data());
    mpz_import(n, modulus().size(), 1, 1, 1, 0, modulus().data());
    mpz_setbit(e, kLevel);
    for (auto _ : state) {
        mpz_powm(y, x, e, n);
        benchmark::DoNotOptimize(y->_mp_d);
    }
    state.SetItemsProcessed(state.iterations() * kLevel);
    mpz_clears(x, n, e, y, nullptr);
}
BENCHMARK(BM_GmpPowm)->Unit(benchmark::kMillisecond);

}  // namespace

VELMORA_BENCHMARK_MAIN();
