// Speed of the identity security level search on 1, 2, 4 and 8 threads, each running its own searches.
// Ours: improve_security_level to level 10 over and over, counting the counters it tries (each one a copy of
// the SHA-1 state saved after the key text, the decimal counter, one compression and the level check).
// Reference: OpenSSL's SHA-1 doing the same work per counter: a copy of the state saved after the same key
// text, SHA1_Update of the decimal counter, SHA1_Final (one compression), on the same number of threads.
#include <benchmark/benchmark.h>
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <string>

#include "velmora_common_lib/src/identity_security_level.h"

namespace {

// A public key text of the real shape and length.
const std::string key_text =
    "MEwDAgcAAgEgAiEAzHkz3hMpNN7dLo6zPHbYnX3vbkRuFEwy0ZrRI+WwgHECIDfEM8hSDFNJMbHJM6sEDqfKh1dW4TqiIaaNkLqbAcN2";

// Each iteration runs a fresh search to level 10 (about 1024 counters on average).
void BM_SecurityLevelSearch(benchmark::State& state) {
    uint64_t start = 1 + static_cast<uint64_t>(state.thread_index()) * 1000000000ull;
    uint64_t tried = 0;
    for (auto _ : state) {
        const uint64_t found = com::velmora::improve_security_level(key_text, start, 10);
        tried += found - start + 1;
        start = found + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(tried));
}
BENCHMARK(BM_SecurityLevelSearch)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenSslSha1FromKeyTextState(benchmark::State& state) {
    SHA_CTX prefix;
    SHA1_Init(&prefix);
    SHA1_Update(&prefix, key_text.data(), key_text.size());
    unsigned char digest[20];
    uint64_t counter = 1 + static_cast<uint64_t>(state.thread_index()) * 1000000000ull;
    for (auto _ : state) {
        char digits[20];
        const auto end = std::to_chars(digits, digits + sizeof digits, counter++).ptr;
        SHA_CTX ctx = prefix;
        SHA1_Update(&ctx, digits, static_cast<size_t>(end - digits));
        SHA1_Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSslSha1FromKeyTextState)->ThreadRange(1, 8)->UseRealTime();

// Keeps the console output and notes each run's counters per second by thread count.
class Rate_Reporter : public benchmark::ConsoleReporter {
public:
    std::map<int, double> search, openssl;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (run.error_occurred || it == run.counters.end()) continue;
            const std::string name = run.benchmark_name();
            auto& table = name.find("Search") != std::string::npos ? search : openssl;
            table[static_cast<int>(run.threads)] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Rate_Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [threads, ours] : reporter.search) {
        const auto peer = reporter.openssl.find(threads);
        if (peer == reporter.openssl.end()) continue;
        std::printf("%d thread(s): search %.0f counters/s, OpenSSL SHA-1 from the key-text state %.0f hashes/s "
                    "(ratio %.2f)\n",
                    threads, ours, peer->second, ours / peer->second);
    }
    return 0;
}
