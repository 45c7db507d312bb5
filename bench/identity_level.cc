// Speed of the identity security level search: counters tried per second on one core, next to OpenSSL's
// SHA-1 over input of the same size (public key text plus counter digits), printed as a ratio.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "velmora_common_lib/src/identity_security_level.h"

namespace {

// A public key text of the real shape and length.
const std::string key_text =
    "MEwDAgcAAgEgAiEAzHkz3hMpNN7dLo6zPHbYnX3vbkRuFEwy0ZrRI+WwgHECIDfEM8hSDFNJMbHJM6sEDqfKh1dW4TqiIaaNkLqbAcN2";

double g_search_rate = 0;
double g_openssl_rate[2] = {0, 0};   // whole text, from the key-text state

// OpenSSL's SHA-1 block functions, loaded at run time so the benchmark needs no extra link line.
struct OpenSsl_Sha1 {
    int (*init)(SHA_CTX*) = nullptr;
    int (*update)(SHA_CTX*, const void*, size_t) = nullptr;
    int (*final)(unsigned char*, SHA_CTX*) = nullptr;
    bool ok() const { return init && update && final; }
};

const OpenSsl_Sha1& openssl_sha1() {
    static OpenSsl_Sha1 fns = [] {
        OpenSsl_Sha1 f;
        if (void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL)) {
            f.init = reinterpret_cast<int (*)(SHA_CTX*)>(dlsym(lib, "SHA1_Init"));
            f.update = reinterpret_cast<int (*)(SHA_CTX*, const void*, size_t)>(dlsym(lib, "SHA1_Update"));
            f.final = reinterpret_cast<int (*)(unsigned char*, SHA_CTX*)>(dlsym(lib, "SHA1_Final"));
        }
        return f;
    }();
    return fns;
}

// Each iteration runs a fresh search to level 10 (about 1024 counters on average).
void BM_SecurityLevelSearch(benchmark::State& state) {
    uint64_t start = 1;
    uint64_t tried = 0;
    auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        uint64_t found = com::velmora::improve_security_level(key_text, start, 10);
        tried += found - start + 1;
        start = found + 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetItemsProcessed(static_cast<int64_t>(tried));
    g_search_rate = tried / seconds;
}
BENCHMARK(BM_SecurityLevelSearch)->Unit(benchmark::kMillisecond);

// OpenSSL SHA-1 per counter over the same text. Arg 0: the whole text each time; arg 1: from a copy of the
// state after the key text, the shortcut the search itself takes.
void BM_OpenSslSha1SameInput(benchmark::State& state) {
    const OpenSsl_Sha1& sha1 = openssl_sha1();
    if (!sha1.ok()) {
        state.SkipWithError("libcrypto.so.3 not found");
        return;
    }
    const bool from_prefix = state.range(0) == 1;
    SHA_CTX prefix;
    sha1.init(&prefix);
    sha1.update(&prefix, key_text.data(), key_text.size());
    unsigned char digest[20];
    uint64_t counter = 1000000;
    uint64_t hashed = 0;
    auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::string digits = std::to_string(counter++);
        SHA_CTX ctx;
        if (from_prefix) {
            ctx = prefix;
        } else {
            sha1.init(&ctx);
            sha1.update(&ctx, key_text.data(), key_text.size());
        }
        sha1.update(&ctx, digits.data(), digits.size());
        sha1.final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
        ++hashed;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetItemsProcessed(static_cast<int64_t>(hashed));
    g_openssl_rate[from_prefix ? 1 : 0] = hashed / seconds;
    if (g_search_rate > 0) {
        state.counters["search_vs_openssl"] = g_search_rate / (hashed / seconds);
    }
}
BENCHMARK(BM_OpenSslSha1SameInput)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_search_rate > 0 && g_openssl_rate[0] > 0 && g_openssl_rate[1] > 0) {
        std::printf("security level search: %.0f counters/s per core; OpenSSL SHA-1 on the same %zu-byte input: "
                    "%.0f hashes/s whole (ratio %.2f), %.0f hashes/s from the key-text state (ratio %.2f)\n",
                    g_search_rate, key_text.size() + 7, g_openssl_rate[0], g_search_rate / g_openssl_rate[0],
                    g_openssl_rate[1], g_search_rate / g_openssl_rate[1]);
    }
    return 0;
}
