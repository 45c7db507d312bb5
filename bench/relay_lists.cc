// Long relayed lists dispatched by a connected server connection handler into counting host callbacks: a
// 500-permission "notifypermissionlist" and a 2,000-row "notifybanlist". Each is shown beside ParameterParser
// alone parsing the same text in the same run ("parse_MB/s"), and the ratio of the two times ("x_parse"; the
// target is below 2). Both do the same parse; the dispatch adds the handing over, the lookup of the word, the
// reading of every value and the callbacks. The dispatch is timed from the received packet on (the packet is
// made just before, untimed, as the parse is handed its text). Two floors, in the same units, do the least a
// dispatch must do: the parse, a walk over every group that hands each value out as a NUL-terminated text, and
// as many calls of a counting host function as the dispatch makes. "x_floor" unescapes each value as the
// handlers do (unescapePaddedCommandValueInto, side by side into one buffer); "x_copy" only copies it, which
// no unescaping can beat.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "bench_fixtures.h"
#include "bench_main.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_client_lib/tests/mock/recording_transport.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/randomnumber.h"

using namespace com::velmora;

namespace {

// The host's callbacks only count, with plain increments: every dispatch runs on the bench's own thread, and
// a locked increment (about 5 ns more per call here) would weigh the host's work, not the library's, against
// the parse.
uint64_t g_calls = 0;

// A handler past "initserver", on a transport that sends nothing, whose host only counts its calls.
struct Connected_Handler {
    Connected_Handler() {
        register_crypto_descriptors();
        rare.onPermissionListGroupEndIDEvent = [](uint64_t, uint32_t) { ++g_calls; };
        rare.onPermissionListEvent = [](uint64_t, uint32_t, const char*, const char*) { ++g_calls; };
        rare.onPermissionListFinishedEvent = [](uint64_t) { ++g_calls; };
        rare.onBanListEvent = [](uint64_t, uint64_t, const char*, const char*, const char*, const char*, uint64_t,
                                 uint64_t, const char*, uint64_t, const char*, const char*, int32_t,
                                 const char*) { ++g_calls; };
        rare.onBanListCountEvent = [](uint64_t, uint64_t, const char*) { ++g_calls; };
        Server_Connection_Services services;
        services.transport = client_test::recording_transport_factory(std::make_shared<client_test::Transport_Record>());
        uint32_t result = 0;
        handler = std::make_unique<ServerConnectionHandler>(1, &ui, &rare, nullptr, random, 0, forwarded, services,
                                                            result);
        server = VL_Endpoint_Both::fromUdpEndpoint(
            boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9987));
        auto identity = std::make_unique<EccKeyPair>();
        identity->create(random.get());
        handler->startConnection(std::move(identity), 0, "127.0.0.1", 9987, "bench", "", "", "", "hw", std::nullopt);
        static_cast<I_Handshake_Host&>(*handler).sendClientInit();
        dispatch("initserver aclid=5 pv=7 acn=bench client_talk_power=50 virtualserver_version=3\\s[Build:\\s1573118010]");
    }
    std::unique_ptr<IncomingPacket> packet(const std::string& text) const {
        return IncomingPacket::makeLocalCommand(text, 1, server);
    }
    void dispatch(std::unique_ptr<IncomingPacket> packet) { handler->receiveCommand(std::move(packet), nullptr, 0, 0); }
    void dispatch(const std::string& text) { dispatch(packet(text)); }

    RandomNumberVLPWrapper random;
    ClientUIFunctions ui{};
    ClientUIFunctionsRare rare{};
    std::set<std::string> forwarded;
    VL_Endpoint_Both server;
    std::unique_ptr<ServerConnectionHandler> handler;
};

double secondsPerParse(const std::string& text) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    uint64_t runs = 0;
    Clock::duration elapsed{};
    do {
        ParameterParser p;
        p.parse(text);
        benchmark::DoNotOptimize(p.paramCount());
        ++runs;
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(200));
    return std::chrono::duration<double>(elapsed).count() / static_cast<double>(runs);
}

uint64_t g_floorCalls = 0;
void (*volatile g_floorHost)(uint64_t, uint32_t, const char*, const char*) = [](uint64_t, uint32_t, const char*,
                                                                                const char*) { ++g_floorCalls; };

double secondsPerFloor(const std::string& text, uint64_t calls, bool unescape) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    uint64_t runs = 0;
    Clock::duration elapsed{};
    // Room for every value side by side, with the room the unescaping may write past the last.
    std::string copy(text.size() + 17, '\0');
    do {
        ParameterParser p;
        p.parse(text);
        CommandGroupCursor groups(p);
        char* out = copy.data();
        while (ParameterParser* group = groups.next()) {
            for (uint32_t i = 0; i < group->paramCount(); ++i) {
                const std::string_view value = group->valueViewAt(i);
                char* end = out + value.size();
                if (unescape) {
                    end = unescapePaddedCommandValueInto(value, out);
                } else if (!value.empty()) {  // an empty value's view may carry no pointer at all
                    std::memcpy(out, value.data(), value.size());
                }
                *end = '\0';
                benchmark::DoNotOptimize(out);
                out = end + 1;
            }
        }
        benchmark::DoNotOptimize(copy.data());
        for (uint64_t call = 0; call < calls; ++call) g_floorHost(1, static_cast<uint32_t>(call), copy.data(), "");
        ++runs;
        elapsed = Clock::now() - start;
    } while (elapsed < std::chrono::milliseconds(200));
    return std::chrono::duration<double>(elapsed).count() / static_cast<double>(runs);
}

void measure(benchmark::State& state, const std::string& text, uint64_t callsPerDispatch) {
    static Connected_Handler connected;
    if (connected.handler->getConnectStatus() != STATUS_CONNECTED) {
        state.SkipWithError("the handler did not connect");
        return;
    }
    using Clock = std::chrono::steady_clock;
    g_calls = 0;
    // Each packet is made just before its dispatch, as the transport hands a command over right after putting
    // it together, and only the dispatch is timed: the parse beside it is handed its text ready-made too.
    Clock::duration dispatching{};
    for (auto _ : state) {
        std::unique_ptr<IncomingPacket> packet = connected.packet(text);
        const auto start = Clock::now();
        connected.dispatch(std::move(packet));
        dispatching += Clock::now() - start;
    }
    const double perDispatch =
        std::chrono::duration<double>(dispatching).count() / static_cast<double>(state.iterations());
    if (g_calls != callsPerDispatch * state.iterations()) state.SkipWithError("callbacks missing");
    const double perParse = secondsPerParse(text);
    const double perFloor = secondsPerFloor(text, callsPerDispatch, true);
    const double perCopy = secondsPerFloor(text, callsPerDispatch, false);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["parse_MB/s"] = static_cast<double>(text.size()) / perParse / 1e6;
    state.counters["x_parse"] = perDispatch / perParse;
    state.counters["x_floor"] = perFloor / perParse;
    state.counters["x_copy"] = perCopy / perParse;
}

void BM_DispatchPermissionList(benchmark::State& state) {
    static const std::string text = velmora_bench::relayPermissionList();
    // 26 boundaries, two rows per permission, one finishing call.
    measure(state, text, 26 + 2 * 500 + 1);
}
BENCHMARK(BM_DispatchPermissionList);

void BM_DispatchBanList(benchmark::State& state) {
    static const std::string text = velmora_bench::relayBanList();
    measure(state, text, 2000 + 1);
}
BENCHMARK(BM_DispatchBanList);

}  // namespace

VELMORA_BENCHMARK_MAIN();
