// Building and parsing a long command (a 200-row channel list): commands per second and MB/s, each shown
// next to memcpy of the same bytes measured in the same run ("memcpy_MB/s") and the fraction of that ceiling
// reached ("of_memcpy").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/parameterparser.h"

using namespace com::velmora;

namespace {

constexpr int kRows = 200;

struct Row {
    uint64_t cid;
    uint64_t cpid;
    std::string name;
    std::string topic;
    uint32_t order;
    int32_t totalClients;
    uint32_t codec;
    bool isDefault;
    float quality;
};

const std::vector<Row>& rows() {
    static const std::vector<Row> r = [] {
        std::vector<Row> out;
        for (int i = 0; i < kRows; ++i) {
            out.push_back({static_cast<uint64_t>(i + 1), static_cast<uint64_t>(i / 10),
                           "Channel " + std::to_string(i) + " | Room/" + std::to_string(i % 7),
                           i % 3 ? "Talk about anything" : "", static_cast<uint32_t>(i * 3), i % 9, 4,
                           i == 0, 6.5f});
        }
        return out;
    }();
    return r;
}

void build(CommandBuilder& b) {
    b.reset("channellist");
    for (const Row& r : rows()) {
        b.addParam("cid", r.cid);
        b.addParam("cpid", r.cpid);
        b.addParam("channel_name", r.name, true);
        b.addParam("channel_topic", r.topic, true);
        b.addParam("channel_order", r.order);
        b.addParam("total_clients", r.totalClients);
        b.addParam("channel_codec", r.codec);
        b.addParam("channel_flag_default", r.isDefault);
        b.addParam("channel_codec_quality", r.quality);
        b.nextGroup();
    }
}

const std::string& channelList() {
    static const std::string text = [] {
        CommandBuilder b;
        build(b);
        return b.toString();
    }();
    return text;
}

// Bytes per second of memcpy over a buffer of `size` bytes, measured for about 50 ms.
double memcpyRate(size_t size) {
    std::vector<char> from(size, 'x');
    std::vector<char> to(size);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    uint64_t copies = 0;
    Clock::duration elapsed{};
    do {
        for (int i = 0; i < 64; ++i) {
            std::memcpy(to.data(), from.data(), size);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        copies += 64;
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(50));
    return static_cast<double>(copies * size) / std::chrono::duration<double>(elapsed).count();
}

// Runs `body` once per iteration over `bytes` bytes and reports the rates next to memcpy's.
template <typename Body>
void measure(benchmark::State& state, size_t bytes, Body body) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (auto _ : state) body();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double ours = static_cast<double>(state.iterations() * bytes) / seconds;
    const double ceiling = memcpyRate(bytes);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["memcpy_MB/s"] = ceiling / 1e6;
    state.counters["of_memcpy"] = ours / ceiling;
}

void BM_BuildChannelList(benchmark::State& state) {
    CommandBuilder b;
    measure(state, channelList().size(), [&] {
        build(b);
        std::string text = b.toString();
        benchmark::DoNotOptimize(text.data());
    });
}
BENCHMARK(BM_BuildChannelList);

void BM_ParseChannelList(benchmark::State& state) {
    const std::string& text = channelList();
    measure(state, text.size(), [&] {
        ParameterParser p;
        p.parse(text);
        benchmark::DoNotOptimize(p.paramCount());
    });
}
BENCHMARK(BM_ParseChannelList);

// Parsing plus what a handler does: walk the records and read every field with the in-order hint.
void BM_ParseAndReadChannelList(benchmark::State& state) {
    const std::string& text = channelList();
    measure(state, text.size(), [&] {
        ParameterParser p;
        p.parse(text);
        CommandRecordList records(p);
        uint64_t sum = 0;
        while (ParameterParser* r = records.next()) {
            uint64_t hint = 0;
            sum += r->getUInt64("cid", hint);
            sum += r->getUInt64("cpid", hint);
            sum += r->getString("channel_name", hint).size();
            sum += r->getString("channel_topic", hint).size();
            sum += r->getUInt32("channel_order", hint);
            sum += static_cast<uint64_t>(r->getInt32("total_clients", hint));
            sum += r->getUInt32("channel_codec", hint);
            sum += r->getBool("channel_flag_default", hint);
            sum += static_cast<uint64_t>(r->getFloat("channel_codec_quality", hint));
        }
        benchmark::DoNotOptimize(sum);
    });
}
BENCHMARK(BM_ParseAndReadChannelList);

void BM_MemcpyChannelList(benchmark::State& state) {
    const std::string& text = channelList();
    std::vector<char> to(text.size());
    measure(state, text.size(), [&] {
        std::memcpy(to.data(), text.data(), text.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_MemcpyChannelList);

}  // namespace

BENCHMARK_MAIN();
