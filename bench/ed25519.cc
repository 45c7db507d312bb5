// Ed25519 signature verification: verifications per second of ours, shown next to libsodium's
// crypto_sign_verify_detached on the same keys and messages measured in the same run ("sodium_verify/s")
// and the fraction of that peer reached ("of_sodium"). Also the fixed-base multiplication behind key
// generation, against libsodium's crypto_scalarmult_ed25519_base_noclamp.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench_main.h"
#include "velmcrypto/src/keychain/ed25519.h"

namespace ed = com::velmora3::ed25519;
namespace vc = com::velmora3::vl3cert;

namespace {

constexpr int kKeys = 64;
constexpr size_t kMessage = 256;

struct Signed {
    uint8_t pk[32];
    uint8_t sig[64];
    std::vector<uint8_t> msg;
};

// Built on first use and kept for the whole run, so later callers share the same 64 signed
// messages and the reference stays valid. The secret keys are dropped, since verifying needs only
// the public key, signature and message.
const std::vector<Signed>& signed_set() {
    static const std::vector<Signed> set = [] {
        if (sodium_init() < 0) std::abort();
        std::vector<Signed> out(kKeys);
        for (auto& s : out) {
            uint8_t sk[64];
            crypto_sign_keypair(s.pk, sk);
            s.msg.resize(kMessage);
            randombytes_buf(s.msg.data(), s.msg.size());
            crypto_sign_detached(s.sig, nullptr, s.msg.data(), s.msg.size(), sk);
        }
        return out;
    }();
    return set;
}

// Operations per second of `op` over the set, measured for about 200 ms.
template <typename Op>
double rate(Op op) {
    using Clock = std::chrono::steady_clock;
    // Taken before the clock starts, so that a first call does not count key generation and
    // signing as part of `op`.
    const auto& set = signed_set();
    const auto start = Clock::now();
    uint64_t n = 0;
    Clock::duration elapsed{};
    // The clock is read once per pass of 64 operations, which keeps its cost small; the run may
    // overshoot 200 ms by part of a pass, and dividing by the real elapsed time makes up for that.
    do {
        for (const auto& s : set) benchmark::DoNotOptimize(op(s));
        n += set.size();
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(200));
    return static_cast<double>(n) / std::chrono::duration<double>(elapsed).count();
}

void BM_Verify(benchmark::State& state) {
    const auto& set = signed_set();
    size_t i = 0;
    for (auto _ : state) {
        const auto& s = set[i++ % set.size()];
        if (ed::verify_signature(s.sig, s.msg.data(), s.msg.size(), s.pk) != 0) state.SkipWithError("bad signature");
    }
    state.counters["verify/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Both sides go through rate() after the loop, so of_sodium compares equal loops and does not
    // use verify/s.
    const double peer = rate([](const Signed& s) {
        return crypto_sign_verify_detached(s.sig, s.msg.data(), s.msg.size(), s.pk);
    });
    const double ours = rate([](const Signed& s) { return ed::verify_signature(s.sig, s.msg.data(), s.msg.size(), s.pk); });
    state.counters["sodium_verify/s"] = peer;
    state.counters["of_sodium"] = ours / peer;
}
BENCHMARK(BM_Verify);

void BM_PublicFromPrivate(benchmark::State& state) {
    uint8_t scalar[32], pub[32];
    randombytes_buf(scalar, sizeof scalar);
    // Clearing the top four bits keeps the little-endian scalar below 2^252, and so below the
    // group order. The loop's increment touches only the lowest byte, which wraps from 255 to 0
    // without a carry, so the bound holds throughout.
    scalar[31] &= 0x0f;
    for (auto _ : state) {
        vc::public_from_private(pub, scalar);
        benchmark::DoNotOptimize(pub);
        scalar[0]++;
    }
    state.counters["keys/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The signed set only paces rate() here; its entries are ignored, and both sides multiply the
    // same scalar the loop left behind.
    const double peer = rate([&](const Signed&) { return crypto_scalarmult_ed25519_base_noclamp(pub, scalar); });
    const double ours = rate([&](const Signed&) {
        vc::public_from_private(pub, scalar);
        return pub[0];
    });
    state.counters["sodium_keys/s"] = peer;
    state.counters["of_sodium"] = ours / peer;
}
BENCHMARK(BM_PublicFromPrivate);

}  // namespace

VELMORA_BENCHMARK_MAIN();
