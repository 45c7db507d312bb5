// Receive side of a connection on one core: received packets per second through the receive accounting
// (counters, address check, loss window) and through ordered command delivery (in order, shuffled with
// duplicates, with fragment runs). The delivery rows are shown next to the bare bookkeeping any ordered delivery
// needs (making the packet record and putting it in and out of an ordered map), printed as a ratio; the voice
// accounting row makes no record and maps nothing, so it has no such ratio and prints its rate alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "bench_main.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/crypto_registry.h"

using namespace com::velmora;

namespace {

double g_ceiling = 0;  // packets per second of the bare bookkeeping

const VL_Endpoint_Both& peer()
{
    static const VL_Endpoint_Both endpoint = VL_Endpoint_Both::fromUdpEndpoint(
        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("192.0.2.7"), 50000));
    return endpoint;
}

// A 60-byte server-to-client command datagram.
std::unique_ptr<IncomingPacket> makePacket(uint8_t type, uint16_t id, uint8_t flags = 0)
{
    uint8_t bytes[60] = {};
    bytes[8] = static_cast<uint8_t>(id >> 8);
    bytes[9] = static_cast<uint8_t>(id);
    bytes[10] = static_cast<uint8_t>(type | flags);
    return std::make_unique<IncomingPacket>(bytes, sizeof bytes, 1, peer());
}

std::unique_ptr<Connection> makeConnection()
{
    register_crypto_descriptors();
    return std::make_unique<Connection>(1, nullptr, peer());
}

enum class Row { ceiling, compared, alone };

void record(benchmark::State& state, uint64_t packets, std::chrono::steady_clock::time_point began, Row row)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    const double rate = packets / seconds;
    if (row == Row::ceiling) g_ceiling = rate;
    else if (row == Row::compared && g_ceiling > 0) state.counters["vs_bookkeeping"] = rate / g_ceiling;
}

void BM_BareBookkeeping(benchmark::State& state)
{
    std::map<uint16_t, std::unique_ptr<IncomingPacket>> list;
    uint16_t id = 0;
    uint64_t packets = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        list.emplace(id, makePacket(COMMAND, id));
        auto packet = std::move(list.begin()->second);
        list.erase(list.begin());
        benchmark::DoNotOptimize(packet.get());
        ++id;
        ++packets;
    }
    record(state, packets, began, Row::ceiling);
}
BENCHMARK(BM_BareBookkeeping);

// Voice packets in order with one in 50 missing, through receivedPacket (the loss window moves every time).
void BM_ReceiveAccountingVoice(benchmark::State& state)
{
    auto connection = makeConnection();
    uint16_t id = 0;
    uint64_t packets = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (++id % 50 == 0) ++id;
        benchmark::DoNotOptimize(connection->getIncomingGeneration(id, VOICE));
        benchmark::DoNotOptimize(connection->receivedPacket(VOICE, id, 128, peer(), std::nullopt));
        ++packets;
    }
    record(state, packets, began, Row::alone);
}
BENCHMARK(BM_ReceiveAccountingVoice);

// One command packet: generation, accounting, insertion and delivery, as the receive path does after
// decryption. `arrivals` is the id order (with duplicates) and `flags` marks fragment runs.
void deliver(benchmark::State& state, const std::vector<uint16_t>& arrivals, const std::vector<uint8_t>& flags)
{
    auto connection = makeConnection();
    uint64_t packets = 0;
    uint64_t commands = 0;
    size_t at = 0;
    uint16_t offset = 0;  // ids move on by one lap of the pattern each time it repeats
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto id = static_cast<uint16_t>(arrivals[at] + offset);
        const int64_t generation = connection->getIncomingGeneration(id, COMMAND);
        if (generation >= 0 && connection->receivedPacket(COMMAND, id, 60, peer(), std::nullopt) == 0 &&
            connection->insertSortedPacket(makePacket(COMMAND, id, flags[arrivals[at]]), COMMAND, id)) {
            while (auto packet = connection->getNextOrderedPacket(COMMAND)) {
                benchmark::DoNotOptimize(packet.get());
                connection->releaseCommandInProcess(COMMAND);
                ++commands;
            }
        }
        ++packets;
        if (++at == arrivals.size()) {
            at = 0;
            offset = static_cast<uint16_t>(offset + flags.size());
        }
    }
    record(state, packets, began, Row::compared);
    state.counters["commands"] = static_cast<double>(commands);
}

void BM_OrderedDeliveryInOrder(benchmark::State& state)
{
    std::vector<uint16_t> arrivals(4096);
    for (size_t i = 0; i < arrivals.size(); ++i) arrivals[i] = static_cast<uint16_t>(i);
    deliver(state, arrivals, std::vector<uint8_t>(arrivals.size(), 0));
}
BENCHMARK(BM_OrderedDeliveryInOrder);

// Windows of 32 ids shuffled, a third of them arriving twice, every tenth command a run of three fragments.
void BM_OrderedDeliveryShuffledWithRuns(benchmark::State& state)
{
    const size_t ids = 4096;
    std::vector<uint8_t> flags(ids, 0);
    for (size_t i = 0; i + 2 < ids; i += 10) flags[i] = flags[i + 2] = PACKET_FLAG_FRAGMENTED;
    std::mt19937 random(7);
    std::vector<uint16_t> arrivals;
    for (size_t window = 0; window < ids; window += 32) {
        std::vector<uint16_t> part;
        for (size_t i = window; i < window + 32; ++i) {
            part.push_back(static_cast<uint16_t>(i));
            if (random() % 3 == 0) part.push_back(static_cast<uint16_t>(i));
        }
        std::shuffle(part.begin(), part.end(), random);
        arrivals.insert(arrivals.end(), part.begin(), part.end());
    }
    deliver(state, arrivals, flags);
}
BENCHMARK(BM_OrderedDeliveryShuffledWithRuns);

}  // namespace

VELMORA_BENCHMARK_MAIN();
