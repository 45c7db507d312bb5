// Speed of the identity security level search on 1, 2, 4 and 8 threads, each running its own searches.
// Ours: improve_security_level to level 10 over and over, counting the counters it tries (each one a copy of
// the SHA-1 state saved after the key text, the decimal counter, one compression and the level check).
// Reference: OpenSSL's SHA-1 doing the same work per counter: a copy of the state saved after the same key
// text, SHA1_Update of the decimal counter, SHA1_Final (one compression), on the same number of threads.
// Floor: the least a search step needs, one SHA1_Transform of the final block (the key text's tail, the
// counter, the padding) from the saved state. The ratios use the median of repetitions when there are any.
#include <benchmark/benchmark.h>
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_main.h"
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

void BM_Sha1FinalBlockFromSavedState(benchmark::State& state) {
    const size_t whole_blocks = key_text.size() / 64 * 64;
    SHA_CTX prefix;
    SHA1_Init(&prefix);
    SHA1_Update(&prefix, key_text.data(), whole_blocks);
    const size_t tail = key_text.size() - whole_blocks;
    unsigned char block[64];
    std::memcpy(block, key_text.data() + whole_blocks, tail);
    uint64_t counter = 1 + static_cast<uint64_t>(state.thread_index()) * 1000000000ull;
    for (auto _ : state) {
        char* digits = reinterpret_cast<char*>(block + tail);
        const size_t n = static_cast<size_t>(std::to_chars(digits, digits + 20, counter++).ptr - digits);
        block[tail + n] = 0x80;
        std::memset(block + tail + n + 1, 0, 56 - (tail + n + 1));
        const uint64_t bits = (key_text.size() + n) * 8;
        for (int i = 0; i < 8; ++i) block[63 - i] = static_cast<unsigned char>(bits >> (8 * i));
        SHA_CTX ctx = prefix;
        SHA1_Transform(&ctx, block);
        benchmark::DoNotOptimize(ctx.h0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sha1FinalBlockFromSavedState)->ThreadRange(1, 8)->UseRealTime();

// Keeps the console output and notes each run's counters per second by thread count.
class Rate_Reporter : public benchmark::ConsoleReporter {
public:
    // Counters per second of each run (one per repetition) by benchmark and thread count.
    std::map<std::string, std::map<int, std::vector<double>>> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (run.error_occurred || run.run_type != Run::RT_Iteration || it == run.counters.end()) continue;
            const std::string name = run.run_name.function_name;
            rates[name][static_cast<int>(run.threads)].push_back(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median rate of a benchmark on a thread count, or 0 when it did not run.
    double median(const std::string& name, int threads) const {
        const auto table = rates.find(name);
        if (table == rates.end()) return 0;
        const auto found = table->second.find(threads);
        if (found == table->second.end() || found->second.empty()) return 0;
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        const size_t mid = values.size() / 2;
        return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Rate_Reporter reporter;
    const int status = velmora_bench::run_specified_benchmarks(&reporter);
    benchmark::Shutdown();
    for (int threads = 1; threads <= 8; threads *= 2) {
        const double ours = reporter.median("BM_SecurityLevelSearch", threads);
        const double peer = reporter.median("BM_OpenSslSha1FromKeyTextState", threads);
        const double floor = reporter.median("BM_Sha1FinalBlockFromSavedState", threads);
        if (ours == 0 || peer == 0) continue;
        std::printf("%d thread(s): search %.0f counters/s, OpenSSL SHA-1 from the key-text state %.0f hashes/s "
                    "(ratio %.2f)",
                    threads, ours, peer, ours / peer);
        if (floor > 0) std::printf(", final block alone %.0f/s (ratio %.2f)", floor, ours / floor);
        std::printf("\n");
    }
    return status;
}
