// Applying a received client update to a client's property set (parse, convert into a fresh set, merge into
// the live one), next to parsing the same text alone in the same run ("parse_only_per_s"); "of_parse" is the
// fraction of the parse-only rate that the whole path reaches.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_main.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/variables.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

using namespace com::velmora;

namespace {

// One command line: a word, then key=value pairs split by spaces, with "\s" standing for a space
// inside a value. The client_badges value holds further '=' signs, so the key ends at the first
// one.
const std::string kUpdate =
    "notifyclientupdated clid=5 client_nickname=Someone\\swith\\sa\\slonger\\sname client_input_muted=1 "
    "client_output_muted=0 client_away=1 client_away_message=back\\sin\\sfive\\sminutes client_talk_power=75 "
    "client_idle_time=123456 client_badges=overwolf=0:badges=1cd8b2d1-6bd2-4d5d-8f47-4b0f6e44e26b "
    "client_volume_modificator=-3.5 client_description=A\\sdescription\\sthat\\stakes\\ssome\\sspace";

// The lambda initialises a function-local static, so the 200,000 rounds run once per process and
// each later call returns the stored rate. The library may call the benchmark several times with
// growing iteration counts, and this keeps those calls cheap and compared with one figure.
double parseOnlyRate() {
    static const double rate = [] {
        constexpr int kRounds = 200000;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds; ++i) {
            bool ok = false;
            ParameterParser parser(kUpdate, ok);
            CommandRecordList records(parser);
            ParameterParser* record = records.next();
            for (uint32_t p = 0; p < record->paramCount(); ++p) {
                benchmark::DoNotOptimize(record->keyAt(p));
                benchmark::DoNotOptimize(record->valueAt(p));
            }
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return kRounds / took.count();
    }();
    return rate;
}

void BM_ApplyClientUpdate(benchmark::State& state) {
    // Lives across all iterations, so from the second one on the merge meets values that the set
    // already holds.
    Variables live(clientPrototype());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Built inside the timed loop, so the cost of making a fresh set from the prototype counts
        // towards each update.
        Variables update(clientPrototype());
        benchmark::DoNotOptimize(update.setFromCommand(kUpdate, 0xffff, toNameValuePair));
        live.applyUpdate(update, 0xffff);
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double updates = static_cast<double>(state.iterations()) / took.count();
    // Read after `took` is fixed, so the parsing rounds don't enter the update time. With 100,000
    // updates/s against 400,000 parses/s, of_parse is 0.25.
    const double rate = parseOnlyRate();
    state.counters["updates_per_s"] = updates;
    state.counters["parse_only_per_s"] = rate;
    state.counters["of_parse"] = updates / rate;
}
BENCHMARK(BM_ApplyClientUpdate);

}  // namespace

VELMORA_BENCHMARK_MAIN();
