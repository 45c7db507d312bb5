// Building and parsing a long command (a 200-row channel list): commands per second and MB/s, each shown
// next to memcpy of the same bytes ("memcpy_MB/s", the ceiling, "of_memcpy") and next to the floor the work
// must reach anyway, measured in the same run:
// - parsing against a bare scan of the same bytes for the command text's delimiters (blank, "=", "|" and
//   backslash), sixteen bytes at a time with SSE2, writing down where each one is ("scan_MB/s",
//   "of_scan"); ours finds the same delimiters and records every key, value and group from them;
// - building against appending the same bytes, already escaped and cut into the pieces the builder is
//   given (command word, keys, values, separators), to a reserved string ("append_MB/s", "of_append"); ours
//   also formats the numbers and escapes the texts.
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench_main.h"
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

// Bytes per second of `body` (which handles `size` bytes per call), measured for about 50 ms.
template <typename Body>
double rateOf(size_t size, Body body) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    uint64_t calls = 0;
    Clock::duration elapsed{};
    do {
        for (int i = 0; i < 16; ++i) body();
        calls += 16;
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(50));
    return static_cast<double>(calls * size) / std::chrono::duration<double>(elapsed).count();
}

// The parse floor: the position of every blank, "=", "|" and backslash of the text, found sixteen bytes at a
// time and written to a reserved list, as any parser must at least find them.
size_t findDelimiters(const std::string& text, std::vector<uint32_t>& positions) {
    positions.clear();
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i bar = _mm_set1_epi8('|');
    const __m128i backslash = _mm_set1_epi8('\\');
    const char* begin = text.data();
    const char* p = begin;
    const char* end = p + text.size();
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, equals)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, bar), _mm_cmpeq_epi8(v, backslash)));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(any)); mask != 0; mask &= mask - 1) {
            positions.push_back(static_cast<uint32_t>(p - begin) + static_cast<uint32_t>(std::countr_zero(mask)));
        }
    }
    for (; p != end; ++p) {
        if (*p == ' ' || *p == '=' || *p == '|' || *p == '\\') positions.push_back(static_cast<uint32_t>(p - begin));
    }
    return positions.size();
}

// The build floor's input: the pieces of the channel list as the builder writes them, already escaped.
const std::vector<std::string>& escapedPieces() {
    static const std::vector<std::string> pieces = [] {
        std::vector<std::string> out;
        const std::string& text = channelList();
        size_t start = 0;
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == ' ' || text[i] == '=' || text[i] == '|') {
                if (i > start) out.push_back(text.substr(start, i - start));
                if (i < text.size()) out.push_back(std::string(1, text[i]));
                start = i + 1;
            }
        }
        return out;
    }();
    return pieces;
}

std::string appendPieces() {
    std::string text;
    text.reserve(channelList().size());
    for (const std::string& piece : escapedPieces()) text.append(piece);
    return text;
}

// Runs `body` once per iteration over `bytes` bytes and reports the rates next to memcpy's and, when given,
// next to the floor's (`floorName` is "scan" or "append").
template <typename Body>
void measure(benchmark::State& state, size_t bytes, Body body, const char* floorName = nullptr,
             double floorRate = 0) {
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
    if (floorName != nullptr) {
        state.counters[std::string(floorName) + "_MB/s"] = floorRate / 1e6;
        state.counters[std::string("of_") + floorName] = ours / floorRate;
    }
}

double appendRate() {
    if (appendPieces() != channelList()) return 0;  // the floor must produce the very same text
    return rateOf(channelList().size(), [] {
        std::string text = appendPieces();
        benchmark::DoNotOptimize(text.data());
    });
}

double scanRate() {
    const std::string& text = channelList();
    std::vector<uint32_t> positions;
    positions.reserve(text.size());
    return rateOf(text.size(), [&] { benchmark::DoNotOptimize(findDelimiters(text, positions)); });
}

void BM_BuildChannelList(benchmark::State& state) {
    CommandBuilder b;
    const double floor = appendRate();
    if (floor == 0) state.SkipWithError("the appended pieces differ from the built text");
    measure(
        state, channelList().size(),
        [&] {
            build(b);
            std::string text = b.toString();
            benchmark::DoNotOptimize(text.data());
        },
        "append", floor);
}
BENCHMARK(BM_BuildChannelList);

void BM_ParseChannelList(benchmark::State& state) {
    const std::string& text = channelList();
    measure(
        state, text.size(),
        [&] {
            ParameterParser p;
            p.parse(text);
            benchmark::DoNotOptimize(p.paramCount());
        },
        "scan", scanRate());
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

VELMORA_BENCHMARK_MAIN();
