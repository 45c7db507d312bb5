// The channel tree under a server's full load: applying a channel list of 10,000 channels and 5,000
// clients (parsed from command text, as the server sends them), and 100,000 client moves. Each figure is
// shown with its heap use and next to a bare baseline measured in the same run: for the list, parsing the
// same text into property sets without building the tree ("vs_parse"); for the moves, moving the same ids
// between plain per-channel ordered maps ("vs_maps"): ours takes the client out of one channel's list and
// into the other's and keeps subscriptions and empty-since times; the reference only erases from one map
// and inserts into another. A third run moves clients 1,000,000 times among 100 channels and prints how much
// the heap grew over the whole run ("growth_MB"; a tree that only keeps what it needs stays near zero, a leak
// per move grows with the moves). Figures are of the optimised build; ctest's brief
// run makes a tenth of the moves.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_main.h"
#include "velmora_common_lib/src/chanclients/chanclients.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

// ---- Heap accounting: every operator new/delete of the process goes through these counters. -------------

namespace {
std::atomic<int64_t> g_liveBytes{0};
std::atomic<int64_t> g_peakBytes{0};

void* countedAlloc(size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    const int64_t live = g_liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                         static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = g_peakBytes.load();
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void countedFree(void* p) {
    if (p == nullptr) return;
    g_liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
}  // namespace

void* operator new(size_t size) { return countedAlloc(size); }
void* operator new[](size_t size) { return countedAlloc(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAlloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAlloc(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, size_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t) noexcept { countedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedFree(p); }

using namespace com::velmora;

namespace {

constexpr uint64_t kChannels = 10000;
constexpr uint16_t kClients = 5000;
constexpr int kMoves = 100000;

// 100 top-level channels, 9 below each, 10 below each of those: 10,000 channels in display order.
ChannelID parentOf(uint64_t cid) {
    if (cid <= 100) return 0;
    if (cid <= 1000) return 1 + (cid - 101) / 9;
    return 101 + (cid - 1001) / 10;
}

ChannelID orderOf(uint64_t cid) {
    if (cid <= 100) return cid - 1;
    if (cid <= 1000) return (cid - 101) % 9 == 0 ? 0 : cid - 1;
    return (cid - 1001) % 10 == 0 ? 0 : cid - 1;
}

ChannelID clientChannel(uint64_t clid) { return 1 + (clid * 7919) % kChannels; }

const std::string& channelListText() {
    static const std::string text = [] {
        CommandBuilder b("channellist");
        for (uint64_t cid = 1; cid <= kChannels; ++cid) {
            b.addParam("cid", cid);
            b.addParam("cpid", static_cast<uint64_t>(parentOf(cid)));
            b.addParam("channel_name", "Channel " + std::to_string(cid), true);
            b.addParam("channel_topic", cid % 3 ? "Talk about anything" : "", true);
            b.addParam("channel_codec", uint32_t{4});
            b.addParam("channel_codec_quality", uint32_t{6});
            b.addParam("channel_maxclients", int32_t{-1});
            b.addParam("channel_maxfamilyclients", int32_t{-1});
            b.addParam("channel_order", static_cast<uint64_t>(orderOf(cid)));
            b.addParam("channel_flag_permanent", true);
            b.addParam("channel_flag_default", cid == 1);
            b.addParam("channel_needed_talk_power", int32_t{0});
            b.addParam("channel_icon_id", uint64_t{0});
            b.addParam("channel_name_phonetic", "", true);
            b.nextGroup();
        }
        return b.toString();
    }();
    return text;
}

const std::string& clientListText() {
    static const std::string text = [] {
        CommandBuilder b("notifycliententerview");
        for (uint64_t clid = 1; clid <= kClients; ++clid) {
            b.addParam("reasonid", uint32_t{0});
            b.addParam("cfid", uint64_t{0});
            b.addParam("ctid", static_cast<uint64_t>(clientChannel(clid)));
            b.addParam("clid", static_cast<uint16_t>(clid));
            b.addParam("client_unique_identifier", "uid" + std::to_string(clid * 2654435761u) + "=", true);
            b.addParam("client_nickname", "User " + std::to_string(clid), true);
            b.addParam("client_input_muted", false);
            b.addParam("client_output_muted", false);
            b.addParam("client_type", uint32_t{0});
            b.addParam("client_away", false);
            b.addParam("client_away_message", "", true);
            b.addParam("client_talk_power", int32_t{75});
            b.addParam("client_servergroups", "8,12", true);
            b.addParam("client_country", "DE", true);
            b.nextGroup();
        }
        return b.toString();
    }();
    return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Live heap bytes when the channel list was applied and before the client list was.
int64_t g_afterChannels = 0;

// Parses both lists and applies them to `tree`; aborts the benchmark on any refusal.
bool applyLists(ChanClients& tree, benchmark::State& state) {
    {
        // Scoped so that the parsed list is gone when the channels' share of the heap is read.
        CommandRecordList channels{std::string_view(channelListText())};
        while (ParameterParser* record = channels.next()) {
            uint64_t hint = 0;
            const uint64_t cid = record->getUInt64("cid", hint);
            const uint64_t cpid = record->getUInt64("cpid", hint);
            Variables properties(channelPrototype());
            if (properties.setFromCommand(*record, 0xffff, toNameValuePair) != 0 ||
                tree.addChannel(cid, cpid, properties, 0).error != 0) {
                state.SkipWithError("channel refused");
                return false;
            }
        }
    }
    g_afterChannels = g_liveBytes.load();
    CommandRecordList clients{std::string_view(clientListText())};
    while (ParameterParser* record = clients.next()) {
        uint64_t hint = 0;
        const uint64_t ctid = record->getUInt64("ctid", hint);
        const uint16_t clid = record->getUInt16("clid", hint);
        Variables properties(clientPrototype());
        if (properties.setFromCommand(*record, 0xffff, toNameValuePair) != 0 ||
            (tree.addClient(uint32_t{clid} | ChanClients::kGivenClientIDFlag, ctid, properties) >> 32) != 0) {
            state.SkipWithError("client refused");
            return false;
        }
    }
    return true;
}

// The same parsing into property sets, kept in plain vectors: what applying costs without the tree.
size_t parseLists() {
    std::vector<Variables> sets;
    sets.reserve(kChannels + kClients);
    CommandRecordList channels{std::string_view(channelListText())};
    while (ParameterParser* record = channels.next()) {
        sets.emplace_back(channelPrototype());
        sets.back().setFromCommand(*record, 0xffff, toNameValuePair);
    }
    CommandRecordList clients{std::string_view(clientListText())};
    while (ParameterParser* record = clients.next()) {
        sets.emplace_back(clientPrototype());
        sets.back().setFromCommand(*record, 0xffff, toNameValuePair);
    }
    return sets.size();
}

void BM_ApplyChannelList(benchmark::State& state) {
    channelListText();
    clientListText();
    double treeSeconds = 0, parseSeconds = 0, peakMB = 0, heldMB = 0, channelBytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(parseLists());
        parseSeconds += secondsSince(start);

        const int64_t before = g_liveBytes.load();
        g_peakBytes.store(before);
        start = std::chrono::steady_clock::now();
        {
            ChanClients tree(1);
            if (!applyLists(tree, state)) return;
            const double seconds = secondsSince(start);
            treeSeconds += seconds;
            state.SetIterationTime(seconds);
            heldMB = static_cast<double>(g_liveBytes.load() - before) / 1e6;
            channelBytes = static_cast<double>(g_afterChannels - before);
            peakMB = static_cast<double>(g_peakBytes.load() - before) / 1e6;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["channels"] = kChannels;
    state.counters["clients"] = kClients;
    state.counters["parse_only_ms"] = parseSeconds / n * 1e3;
    state.counters["vs_parse"] = treeSeconds / parseSeconds;
    state.counters["tree_MB"] = heldMB;
    state.counters["peak_MB"] = peakMB;
    state.counters["bytes_per_channel"] = channelBytes / kChannels;
    state.counters["bytes_per_client"] = (heldMB * 1e6 - channelBytes) / kClients;
}
BENCHMARK(BM_ApplyChannelList)->UseManualTime()->Unit(benchmark::kMillisecond);

// The move plan: client i % 5000 + 1 to a channel that is not its current one.
std::vector<std::pair<uint16_t, ChannelID>> movePlan() {
    std::vector<ChannelID> where(kClients + 1);
    for (uint64_t clid = 1; clid <= kClients; ++clid) where[clid] = clientChannel(clid);
    std::vector<std::pair<uint16_t, ChannelID>> plan;
    plan.reserve(kMoves);
    for (int i = 0; i < kMoves; ++i) {
        const uint16_t clid = static_cast<uint16_t>(1 + i % kClients);
        ChannelID target = 1 + (static_cast<uint64_t>(i) * 104729 + 13) % kChannels;
        if (target == where[clid]) target = target % kChannels + 1;
        where[clid] = target;
        plan.emplace_back(clid, target);
    }
    return plan;
}

void BM_ClientMoves(benchmark::State& state) {
    const auto plan = movePlan();
    double treeSeconds = 0, mapSeconds = 0, peakMB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<ChanClients>(1);
        if (!applyLists(*tree, state)) return;
        // Baseline: the same moves between plain per-channel maps.
        std::unordered_map<ChannelID, std::map<uint16_t, int>> lists;
        std::vector<ChannelID> where(kClients + 1);
        for (uint64_t clid = 1; clid <= kClients; ++clid) {
            where[clid] = clientChannel(clid);
            lists[where[clid]].emplace(static_cast<uint16_t>(clid), 0);
        }
        state.ResumeTiming();

        auto start = std::chrono::steady_clock::now();
        for (const auto& [clid, target] : plan) {
            lists[where[clid]].erase(clid);
            lists[target].emplace(clid, 0);
            where[clid] = target;
        }
        mapSeconds += secondsSince(start);

        const int64_t before = g_liveBytes.load();
        g_peakBytes.store(before);
        start = std::chrono::steady_clock::now();
        for (const auto& [clid, target] : plan) {
            if (tree->moveClient(clid, target) != 0) {
                state.SkipWithError("move refused");
                return;
            }
        }
        const double seconds = secondsSince(start);
        treeSeconds += seconds;
        state.SetIterationTime(seconds);
        peakMB = static_cast<double>(g_peakBytes.load() - before) / 1e6;
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["moves"] = kMoves;
    state.counters["moves_per_s"] = kMoves * n / treeSeconds;
    state.counters["maps_only_ms"] = mapSeconds / n * 1e3;
    state.counters["vs_maps"] = treeSeconds / mapSeconds;
    state.counters["peak_growth_MB"] = peakMB;
}
BENCHMARK(BM_ClientMoves)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr uint64_t kFewChannels = 100;

// ctest's smoke run (VELMORA_BENCH_SMOKE set) only checks that the run still works: a tenth of the moves.
int longMoves() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr ? 100000 : 1000000; }

void BM_SubscriptionGrowth(benchmark::State& state) {
    const int totalMoves = longMoves();
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<ChanClients>(1);
        for (uint64_t cid = 1; cid <= kFewChannels; ++cid) {
            Variables properties(channelPrototype());
            properties.setVariableAsString(CHANNEL_NAME, "Channel " + std::to_string(cid));
            properties.setVariableAsBool(CHANNEL_FLAG_PERMANENT, true);
            properties.setVariableAsUInt64(CHANNEL_ORDER, cid - 1);
            if (tree->addChannel(cid, 0, properties, 0).error != 0) {
                state.SkipWithError("channel refused");
                return;
            }
        }
        std::vector<ChannelID> where(kClients + 1);
        for (uint16_t clid = 1; clid <= kClients; ++clid) {
            Variables properties(clientPrototype());
            properties.setVariableAsString(CLIENT_NICKNAME, "User " + std::to_string(clid));
            where[clid] = 1 + clid % kFewChannels;
            if ((tree->addClient(uint32_t{clid} | ChanClients::kGivenClientIDFlag, where[clid], properties) >> 32) != 0) {
                state.SkipWithError("client refused");
                return;
            }
        }
        state.ResumeTiming();

        const int64_t before = g_liveBytes.load();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < totalMoves; ++i) {
            const uint16_t clid = static_cast<uint16_t>(1 + i % kClients);
            ChannelID target = 1 + (static_cast<uint64_t>(i) * 7919 + 3) % kFewChannels;
            if (target == where[clid]) target = target % kFewChannels + 1;
            where[clid] = target;
            if (tree->moveClient(clid, target) != 0) {
                state.SkipWithError("move refused");
                return;
            }
        }
        state.SetIterationTime(secondsSince(start));
        state.counters["growth_MB"] = static_cast<double>(g_liveBytes.load() - before) / 1e6;
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["moves"] = totalMoves;
    state.counters["channels"] = kFewChannels;
}
BENCHMARK(BM_SubscriptionGrowth)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

VELMORA_BENCHMARK_MAIN();
