// Client property reads through the plain interface (vl3client_getClientVariableAsString of client_nickname,
// cycling over every client of a connection whose tree holds 10,000 channels and 5,000 clients) next to the
// property set's own getter ("set_getter/s") reading the same property of the same clients' sets in the tree,
// found beforehand, in the same order; and the fraction of that rate the interface reaches ("of_set_getter"; the
// target is at least 0.25). Both copy the same nickname bytes out of the same memory; the interface adds the
// library check, the connection look-up, the connection's lock, the client's look-up in the tree, the heap copy
// handed to the caller and its release.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "bench_main.h"
#include "connected_library.h"
#include "velmora_client_lib/src/servercon_handshake.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/tests/mock/recording_transport.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/chanclients/chanclients.h"
#include "velmora_common_lib/src/variables_groups.h"

using namespace com::velmora;

namespace {

// ctest's smoke run only checks that the benchmark still works: a small tree.
bool smoke() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }
const int kChannels = smoke() ? 200 : 10000;
const int kClients = smoke() ? 100 : 5000;

// kChannels top-level channels, then clients 1 .. kClients, client n in channel 1 + n % kChannels, a hundred
// entering per command.
void deliverTree(const std::function<void(const std::string&)>& deliver) {
    CommandBuilder list("channellist");
    for (int cid = 1; cid <= kChannels; ++cid) {
        list.addParam("cid", static_cast<uint64_t>(cid));
        list.addParam("cpid", uint64_t{0});
        list.addParam("channel_name", "Channel " + std::to_string(cid), true);
        list.addParam("channel_flag_permanent", true);
        list.addParam("channel_flag_default", cid == 1);
        list.nextGroup();
    }
    deliver(list.toString());
    for (int first = 1; first <= kClients; first += 100) {
        CommandBuilder entering("notifycliententerview");
        for (int clid = first; clid < first + 100 && clid <= kClients; ++clid) {
            entering.addParam("cfid", uint64_t{0});
            entering.addParam("ctid", static_cast<uint64_t>(1 + clid % kChannels));
            entering.addParam("reasonid", uint32_t{0});
            entering.addParam("clid", static_cast<uint16_t>(clid));
            entering.addParam("client_nickname", "Client " + std::to_string(clid), true);
            entering.addParam("client_unique_identifier", "uid" + std::to_string(clid) + "=", true);
            entering.nextGroup();
        }
        deliver(entering.toString());
    }
    deliver("channellistfinished");
}

struct Library_With_Tree : velmora_bench::Connected_Library {
    std::vector<uint16_t> clients;

    Library_With_Tree() : Connected_Library(ClientUIFunctions{}, ClientUIFunctionsRare{}) {
        deliverTree([this](const std::string& text) { deliver(text); });
        handler->getClientList(clients);
    }
};

// The tree's own sets of those clients, found once.
std::vector<const Client*> clientSets(const Library_With_Tree& library) {
    uint32_t error = 0;
    const auto handler = clientlib::library_instance()->get_server_connection_handler(library.id, error);
    std::vector<const Client*> sets;
    for (const uint16_t client : library.clients) {
        sets.push_back(handler->model().chanClients()->find_client(client).get());  // the tree keeps them
    }
    return sets;
}

// Reads per second through the sets' own getter, measured for about 50 ms.
double setGetterRate(const std::vector<const Client*>& sets) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    uint64_t reads = 0;
    Clock::duration elapsed{};
    size_t next = 0;
    do {
        for (int i = 0; i < 256; ++i) {
            std::string text = sets[next]->getVariableAsString(CLIENT_NICKNAME);
            benchmark::DoNotOptimize(text.data());
            if (++next == sets.size()) next = 0;
        }
        reads += 256;
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(50));
    return static_cast<double>(reads) / std::chrono::duration<double>(elapsed).count();
}

void BM_GetClientVariableAsString(benchmark::State& state) {
    Library_With_Tree library;
    if (library.clients.size() < static_cast<size_t>(kClients)) {
        state.SkipWithError("the tree did not arrive");
        return;
    }
    const auto sets = clientSets(library);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    size_t next = 0;
    for (auto _ : state) {
        char* text = nullptr;
        if (vl3client_getClientVariableAsString(library.id, library.clients[next], CLIENT_NICKNAME, &text) != 0) {
            state.SkipWithError("a client did not answer");
            break;
        }
        benchmark::DoNotOptimize(text);
        freeMemory(text);
        if (++next == library.clients.size()) next = 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    const double reference = setGetterRate(sets);
    state.counters["set_getter/s"] = reference;
    state.counters["of_set_getter"] = static_cast<double>(state.iterations()) / seconds / reference;
}
BENCHMARK(BM_GetClientVariableAsString)->Unit(benchmark::kNanosecond);

}  // namespace
VELMORA_BENCHMARK_MAIN();
