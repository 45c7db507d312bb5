// QuickLZ level-1 compression and decompression of command text and of binary records, in MB/s of
// uncompressed data. Each is shown next to memcpy of the same bytes ("memcpy_MB/s", the ceiling,
// "of_memcpy") and next to LZ4 doing the same work on the same bytes in the same run ("lz4_MB/s",
// "of_lz4", and LZ4's block size per input byte): ours compresses one QuickLZ level-1 block into a buffer
// and decompresses it with every read and write checked; LZ4 compresses one block with its default fast
// level and decompresses it with LZ4_decompress_safe, which checks the same.
// Decompression also prints a floor ("floor_MB/s", "of_floor", "floor_of_lz4"): a level-1 block names its match
// sources by slot, so a decoder must enter the slot of every token start it passes (a hash of three output
// bytes and a table store each) besides writing the output. The floor does only that over the same output:
// one memcpy of all bytes, then the slot stores of the block's token starts, with six hashes taken from each
// 8-byte load. Every decoder of this format does at least this, so floor_of_lz4 bounds what of_lz4 can reach.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "velmora_common_lib/src/packet/quicklz.h"

namespace qlz = com::velmora::quicklz;

namespace {

// A channel list as a server sends it: long, repetitive, but with varying names and numbers.
std::vector<uint8_t> commandText(size_t size) {
    std::mt19937 rng(1);
    std::string text = "channellist";
    while (text.size() < size) {
        text += " cid=" + std::to_string(rng() % 5000) + " cpid=" + std::to_string(rng() % 50) +
                " channel_name=Channel\\s" + std::to_string(rng() % 100000) +
                " channel_topic=Talk\\sabout\\sanything channel_order=" + std::to_string(rng() % 900) +
                " total_clients=" + std::to_string(rng() % 20) + " channel_codec=4|";
    }
    text.resize(size);
    return {text.begin(), text.end()};
}

// Fixed-size binary records, half of each zero padding.
std::vector<uint8_t> binaryRecords(size_t size) {
    std::mt19937 rng(2);
    std::vector<uint8_t> out(size, 0);
    for (size_t i = 0; i < size; ++i) {
        if (i % 64 < 32) out[i] = static_cast<uint8_t>(rng());
    }
    return out;
}

std::vector<uint8_t> input(int kind, size_t size) { return kind == 0 ? commandText(size) : binaryRecords(size); }

// memcpy of the same bytes, in MB/s, for the ceiling column.
double memcpyMBps(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(data.size());
    const auto start = std::chrono::steady_clock::now();
    size_t copied = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(50)) {
        for (int k = 0; k < 64; ++k) {
            std::memcpy(out.data(), data.data(), data.size());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
            copied += data.size();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return copied / seconds / 1e6;
}

using Clock = std::chrono::steady_clock;

// MB/s of `body` (which handles `size` input bytes per call), measured for about 50 ms.
template <typename Body>
double mbps(size_t size, Body body) {
    const auto start = Clock::now();
    size_t done = 0;
    while (Clock::now() - start < std::chrono::milliseconds(50)) {
        for (int k = 0; k < 16; ++k) body();
        done += 16 * size;
    }
    return done / std::chrono::duration<double>(Clock::now() - start).count() / 1e6;
}

struct Lz4Figures {
    double mbps = 0;
    double ratio = 0;
};

Lz4Figures lz4Compression(const std::vector<uint8_t>& data) {
    std::vector<char> block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    int blockSize = 0;
    const double rate = mbps(data.size(), [&] {
        blockSize = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), block.data(),
                                         static_cast<int>(data.size()), static_cast<int>(block.size()));
        benchmark::DoNotOptimize(block.data());
    });
    return {rate, static_cast<double>(blockSize) / data.size()};
}

Lz4Figures lz4Decompression(const std::vector<uint8_t>& data) {
    std::vector<char> block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    block.resize(static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char*>(data.data()), block.data(),
                                                          static_cast<int>(data.size()),
                                                          static_cast<int>(block.size()))));
    std::vector<char> out(data.size());
    const double rate = mbps(data.size(), [&] {
        const int n = LZ4_decompress_safe(block.data(), out.data(), static_cast<int>(block.size()),
                                          static_cast<int>(out.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    });
    if (std::memcmp(out.data(), data.data(), data.size()) != 0) return {};
    return {rate, static_cast<double>(block.size()) / data.size()};
}

// Runs of consecutive token starts [first, last) of a block our compressor wrote, up to its last match: each
// literal and each match start is one, a match's interior is not. Later ones no match can look up.
std::vector<std::pair<uint32_t, uint32_t>> tokenStartRuns(const std::vector<uint8_t>& block, size_t size) {
    const auto header = qlz::readHeader(block.data(), block.size());
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    if (!header || !header->compressed) return runs;
    size_t ip = header->headerSize;
    size_t p = 0;
    uint32_t control = 1;
    size_t lastMatch = 0;
    auto add = [&](size_t q) {
        if (!runs.empty() && runs.back().second == q) {
            ++runs.back().second;
        } else {
            runs.emplace_back(static_cast<uint32_t>(q), static_cast<uint32_t>(q + 1));
        }
    };
    while (p < size) {
        if (control == 1) {
            std::memcpy(&control, block.data() + ip, 4);
            ip += 4;
        }
        add(p);
        if (control & 1) {
            lastMatch = p;
            const uint32_t v = block[ip] | (block[ip + 1] << 8);
            size_t length = (v & 0xF) ? (v & 0xF) + 2 : block[ip + 2];
            ip += (v & 0xF) ? 2 : 3;
            p += length;
        } else {
            ++ip;
            ++p;
        }
        control >>= 1;
    }
    while (!runs.empty() && runs.back().first >= lastMatch) runs.pop_back();
    if (!runs.empty() && runs.back().second > lastMatch) runs.back().second = static_cast<uint32_t>(lastMatch);
    return runs;
}

// The floor: the output written once, and the slot of every token start entered.
double floorMBps(const std::vector<uint8_t>& data, const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    std::vector<uint8_t> out(data.size() + 8);
    static uint32_t slots[4096];
    uint32_t base = 0;
    return mbps(data.size(), [&] {
        std::memcpy(out.data(), data.data(), data.size());
        const uint8_t* o = out.data();
        for (const auto& [first, last] : runs) {
            uint32_t q = first;
            // Six slots per 8-byte load: the hash of the three bytes at q + k is bits 8k .. 8k + 11 of w ^ (w >> 12).
            for (; q + 6 <= last; q += 6) {
                uint64_t w;
                std::memcpy(&w, o + q, 8);
                const uint64_t x = w ^ (w >> 12);
                const uint32_t e = base + q + 1;
                slots[x & 0xFFF] = e;
                slots[(x >> 8) & 0xFFF] = e + 1;
                slots[(x >> 16) & 0xFFF] = e + 2;
                slots[(x >> 24) & 0xFFF] = e + 3;
                slots[(x >> 32) & 0xFFF] = e + 4;
                slots[(x >> 40) & 0xFFF] = e + 5;
            }
            for (; q < last; ++q) {
                const uint32_t v = o[q] | (o[q + 1] << 8) | (o[q + 2] << 16);
                slots[(v ^ (v >> 12)) & 0xFFF] = base + q + 1;
            }
        }
        base += static_cast<uint32_t>(data.size()) + 1;
        benchmark::DoNotOptimize(slots);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
}

void report(benchmark::State& state, const std::vector<uint8_t>& data, Clock::duration elapsed, double ratio,
            const Lz4Figures& lz4) {
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    const double ours = bytes / std::chrono::duration<double>(elapsed).count() / 1e6;
    const double ceiling = memcpyMBps(data);
    if (lz4.mbps == 0) state.SkipWithError("LZ4 round trip differs");
    state.counters["MB/s"] = ours;
    state.counters["memcpy_MB/s"] = ceiling;
    state.counters["of_memcpy"] = ours / ceiling;
    state.counters["block/input"] = ratio;
    state.counters["lz4_MB/s"] = lz4.mbps;
    state.counters["of_lz4"] = ours / lz4.mbps;
    state.counters["lz4_block/input"] = lz4.ratio;
}

void BM_Compress(benchmark::State& state) {
    const auto data = input(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    std::vector<uint8_t> block(qlz::compressBound(data.size()));
    size_t blockSize = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        blockSize = qlz::compress(data.data(), data.size(), block.data(), block.size());
        benchmark::DoNotOptimize(block.data());
    }
    const auto elapsed = Clock::now() - start;
    report(state, data, elapsed, static_cast<double>(blockSize) / data.size(), lz4Compression(data));
}

void BM_Decompress(benchmark::State& state) {
    const auto data = input(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    std::vector<uint8_t> block(qlz::compressBound(data.size()));
    block.resize(qlz::compress(data.data(), data.size(), block.data(), block.size()));
    std::vector<uint8_t> out(data.size());
    const auto start = Clock::now();
    for (auto _ : state) {
        const size_t n = qlz::decompress(block.data(), block.size(), out.data(), out.size());
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    const auto elapsed = Clock::now() - start;
    if (out != data) state.SkipWithError("round trip differs");
    const Lz4Figures lz4 = lz4Decompression(data);
    report(state, data, elapsed, static_cast<double>(block.size()) / data.size(), lz4);
    const double floor = floorMBps(data, tokenStartRuns(block, data.size()));
    state.counters["floor_MB/s"] = floor;
    state.counters["of_floor"] = state.counters["MB/s"] / floor;
    state.counters["floor_of_lz4"] = floor / lz4.mbps;
}

// kind 0 = command text, 1 = binary records; sizes of one long command and of a large list.
BENCHMARK(BM_Compress)->ArgNames({"kind", "bytes"})->ArgsProduct({{0, 1}, {2000, 65536}});
BENCHMARK(BM_Decompress)->ArgNames({"kind", "bytes"})->ArgsProduct({{0, 1}, {2000, 65536}});

}  // namespace

VELMORA_BENCHMARK_MAIN();
