// Requests per second through the plain interface (vl3client_sendTextMessageToChannel on an accepted
// connection whose transport only records the packets), on 1 and 8 threads with a connection each, next to
// building the same command text alone. Both sides do the same command text: "sendtextmessage", the target mode
// and the escaped message; the request adds the library check, the connection look-up, the return-code rule,
// the packet and the hand-over to the transport.
//
// The reference runs on as many threads at once as the requests did, on the same threads, right after them in
// the same run: per-thread rate against per-thread rate ("build_alone/s" is the mean rate of one building
// thread, "of_build_alone" the mean request rate of one thread as a fraction of it). A sending thread's rate
// is its own iterations over its own time, up to its last request, not up to the slowest thread's; each
// building thread builds for the same 50 ms, so neither side waits for another thread. With one thread that is
// one thread building alone. On 8 threads the row also shows the earlier reference, one thread building alone
// while the others rest ("build_alone_1t/s", "of_build_alone_1t"), so that the two can be told apart: 8 busy
// threads share what the machine shares (caches, memory, the host's cores), and one thread alone does not.
#include <benchmark/benchmark.h>

#include <barrier>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "bench_main.h"
#include "velmora_client_lib/src/servercon_handshake.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/tests/mock/recording_transport.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"

using namespace com::velmora;

namespace {

const char* const kInitserver =
    "initserver aclid=5 pv=8 acn=accepted client_talk_power=50 virtualserver_name=Bench "
    "virtualserver_version=3.13.0\\s[Build:\\s1573118010] virtualserver_platform=Linux";
const char* const kMessage = "hello world | from the benchmark";

constexpr int kConnections = 8;

// The library with one accepted connection per benchmark thread, each with a transport of its own that only
// records what it is given.
struct Connected_Library {
    std::vector<std::shared_ptr<client_test::Transport_Record>> records;
    std::vector<uint64_t> ids;

    Connected_Library() {
        for (int i = 0; i <= kConnections; ++i) records.push_back(std::make_shared<client_test::Transport_Record>());
        const ClientUIFunctions functions{};
        const ClientUIFunctionsRare rare{};
        clientlib::Client_Lib_Neighbours neighbours;
        neighbours.transport = [this](SCBody&, SCBody_Pending_Connection_Limiter&, uint64_t id, int32_t) {
            return std::make_unique<client_test::Recording_Transport>(records.at(id));
        };
        clientlib::init_client_lib(&functions, &rare, 0, nullptr, nullptr, neighbours);
        char* identity = nullptr;
        vl3client_createIdentity(&identity);
        const auto server = VL_Endpoint_Both::fromUdpEndpoint(
            boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9987));
        for (int i = 0; i < kConnections; ++i) {
            uint64_t id = 0;
            vl3client_createServerConnectionHandler(0, &id);
            vl3client_startConnection(id, identity, "127.0.0.1", 9987, "bench", nullptr, 0, "", "", "");
            uint32_t error = 0;
            auto handler = clientlib::library_instance()->get_server_connection_handler(id, error);
            static_cast<I_Handshake_Host&>(*handler).sendClientInit();
            handler->receiveCommand(IncomingPacket::makeLocalCommand(kInitserver, 1, server), nullptr, 0, 0);
            ids.push_back(id);
        }
        freeMemory(identity);
    }
    ~Connected_Library() { vl3client_destroyClientLib(); }
};

Connected_Library& library() {
    static Connected_Library connected;
    return connected;
}

std::string buildAlone() {
    CommandBuilder command("sendtextmessage");
    command.addParam("targetmode", uint16_t{2});
    command.addParam("msg", kMessage, true);
    return command.toString();
}

using Clock = std::chrono::steady_clock;

// Commands per second of building the text alone on the calling thread, measured for about 50 ms.
double buildAloneRate() {
    const auto start = Clock::now();
    uint64_t built = 0;
    Clock::duration elapsed{};
    do {
        for (int i = 0; i < 256; ++i) {
            std::string text = buildAlone();
            benchmark::DoNotOptimize(text.data());
        }
        built += 256;
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(50));
    return static_cast<double>(built) / std::chrono::duration<double>(elapsed).count();
}

// What the threads of one run measured, and a barrier for them.
struct Run_Rates {
    explicit Run_Rates(int threads) : sync(threads), requests(threads), builds(threads) {}
    std::barrier<> sync;
    std::vector<double> requests;  // per thread: requests per second
    std::vector<double> builds;    // per thread: commands built per second, all threads building at once
};

Run_Rates& runRates(int threads) {
    static std::mutex lock;
    static std::map<int, std::unique_ptr<Run_Rates>> runs;
    std::lock_guard guard(lock);
    auto& run = runs[threads];
    if (!run) run = std::make_unique<Run_Rates>(threads);
    return *run;
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values) sum += value;
    return sum / static_cast<double>(values.size());
}

void BM_SendTextMessageToChannel(benchmark::State& state) {
    Connected_Library& connected = library();
    const auto thread = static_cast<size_t>(state.thread_index());
    const uint64_t id = connected.ids[thread % connected.ids.size()];
    client_test::Transport_Record& record = *connected.records[id];
    Run_Rates& rates = runRates(state.threads());
    // A skipped thread still passes through the loop (no iteration) and the meeting points below, so that the
    // other threads are not left waiting for it.
    const bool sends = vl3client_sendTextMessageToChannel(id, kMessage, 0, nullptr) == 0;
    if (!sends) state.SkipWithError("the connection does not send");
    const auto start = Clock::now();
    auto end = start;
    uint64_t sent = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vl3client_sendTextMessageToChannel(id, kMessage, 0, nullptr));
        // The record keeps every packet: keep it small.
        if ((++sent & 1023) == 0) record.clearSent();
        // This thread's own end, before the loop waits for the others.
        if (sent == static_cast<uint64_t>(state.max_iterations)) end = Clock::now();
    }
    if (!sends) {
        rates.sync.arrive_and_wait();
        rates.sync.arrive_and_wait();
        return;
    }
    state.SetItemsProcessed(state.iterations());
    rates.requests[thread] = static_cast<double>(state.iterations()) / std::chrono::duration<double>(end - start).count();
    // Every thread builds alone at the same time, as every thread sent at the same time.
    rates.sync.arrive_and_wait();
    rates.builds[thread] = buildAloneRate();
    rates.sync.arrive_and_wait();
    if (thread != 0) return;
    const double request = mean(rates.requests);
    const double build = mean(rates.builds);
    state.counters["build_alone/s"] = build;
    state.counters["of_build_alone"] = request / build;
    if (state.threads() > 1) {
        // The earlier reference: one thread building alone, the others done.
        const double alone = buildAloneRate();
        state.counters["build_alone_1t/s"] = alone;
        state.counters["of_build_alone_1t"] = request / alone;
    }
}
BENCHMARK(BM_SendTextMessageToChannel)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
VELMORA_BENCHMARK_MAIN();
