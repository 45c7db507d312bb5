// Time from a connect call to STATUS_CONNECTED against the test voice server on loopback, in handshake modes 2
// and 3, split by the server's event times into the INIT puzzle (puzzle sent to answer received), the key
// exchange (handshake answer sent to the client's reply received) and the rest. Each share is printed next to
// the whole as a ratio; the figures mean something in the optimised build only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "bench_main.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_client_lib/src/packet_handler_transport.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/randomnumber.h"

#include "voice_server_process.h"

using namespace com::velmora;
using nlohmann::json;

namespace {

// Written as hex because the server takes it in this form through its config, while
// trust_test_root decodes it to derive the public half for the client side.
const char* const kRootPrivateHex = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";

// Installs the public key that belongs to kRootPrivateHex as the client's root anchor, so both
// ends work from one key pair. It has to run before the first connection starts.
void trust_test_root() {
    std::string scalar;
    // Two hex digits become one byte, so 64 digits give 32 bytes; "0a" turns into 10. The explicit
    // length 2 matters: without it std::stoi would read on through the rest of the digits and
    // throw for overflow.
    for (size_t i = 0; i < 64; i += 2) scalar.push_back(static_cast<char>(std::stoi(std::string(kRootPrivateHex + i, 2), nullptr, 16)));
    com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
    com::velmora3::vl3cert::public_from_private(anchors.root.data, reinterpret_cast<const uint8_t*>(scalar.data()));
    com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
}

// The one status callback: wakes the benchmark when a handler reports STATUS_CONNECTED or a failure.
std::mutex g_lock;
std::condition_variable g_changed;
// Holds just the latest status and is guarded by g_lock, as the callback and the benchmark loop
// both touch it.
int32_t g_status = 0;

// Stores whatever status comes and leaves the judgement to the waiter's predicate. The connection
// id is ignored, which works because the loop runs one connection at a time.
void onStatus(uint64_t, int32_t status, uint32_t) {
    std::lock_guard lock(g_lock);
    g_status = status;
    g_changed.notify_all();
}

// Time of the first matching event at index `from` or later, or -1 when there is none; callers
// must check for the negative value before subtracting.
double eventTime(const std::vector<json>& events, size_t from, const std::function<bool(const json&)>& match) {
    for (size_t i = from; i < events.size(); ++i)
        if (match(events[i])) return events[i]["t"].get<double>();
    return -1;
}

void BM_ConnectToConnected(benchmark::State& state) {
    register_crypto_descriptors();
    trust_test_root();
    const int mode = static_cast<int>(state.range(0));
    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 600;
    options.config = {{"handshake", {{"mode", mode}, {"root_private_hex", kRootPrivateHex}}}};
    velmora_test::Voice_Server_Process server(options);

    UDPClient udp(2, nullptr, nullptr);
    udp.start();
    RandomNumberVLPWrapper random;
    ClientUIFunctions ui{};
    ui.onConnectionStatusChangedEvent = onStatus;
    const std::set<std::string> forwarded;
    double puzzle = 0, keyExchange = 0, total = 0;
    uint64_t id = 1;

    for (auto _ : state) {
        uint32_t result = 0;
        Server_Connection_Services services;
        services.transport = packet_handler_transport_factory(udp);
        ServerConnectionHandler handler(id++, &ui, nullptr, nullptr, random, 0, forwarded, services, result);
        auto identity = std::make_unique<EccKeyPair>();
        identity->create(random.get());
        // The server's event list grows across iterations, so its length before the connect marks
        // where this connection's events begin.
        const size_t before = server.events().size();
        {
            std::lock_guard lock(g_lock);
            // Without this reset the STATUS_CONNECTED left by the previous iteration would satisfy
            // the wait at once.
            g_status = 0;
        }
        // Taken after the handler and identity exist, so creating the key pair does not count as
        // connect time.
        const auto start = std::chrono::steady_clock::now();
        handler.startConnection(std::move(identity), 0, "127.0.0.1", server.port(), "bench", "", "", "", "hw",
                                std::nullopt);
        {
            std::unique_lock lock(g_lock);
            // The predicate is tested under the lock before sleeping, so a status that arrives
            // before the wait begins is not lost.
            if (!g_changed.wait_for(lock, std::chrono::seconds(20), [] { return g_status == STATUS_CONNECTED; })) {
                state.SkipWithError("no STATUS_CONNECTED");
                break;
            }
        }
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Manual time is expected in seconds while the counters are in milliseconds: 250 ms is
        // passed as 0.25.
        state.SetIterationTime(elapsed / 1000.0);
        total += elapsed;

        // The server's event times for this connection (its session is the newest).
        server.wait_for("clientinit", std::chrono::seconds(5));
        const auto events = server.events();
        const double puzzleSent = eventTime(events, before, [](const json& e) {
            return e["event"] == "init_out" && e["step"] == 3;
        });
        const double puzzleAnswered = eventTime(events, before, [](const json& e) {
            return e["event"] == "init_in" && e["step"] == 4;
        });
        const double replySent = eventTime(events, before, [](const json& e) {
            return e["event"] == "handshake" && e["step"] == "reply";
        });
        const double replyAnswered = eventTime(events, before, [](const json& e) {
            return e["event"] == "handshake" && e["step"] != "reply";
        });
        // A phase counts only when both of its ends were found; otherwise it adds nothing and its
        // time shows up in the rest.
        if (puzzleSent >= 0 && puzzleAnswered >= 0) puzzle += puzzleAnswered - puzzleSent;
        if (replySent >= 0 && replyAnswered >= 0) keyExchange += replyAnswered - replySent;
        handler.abortConnecting(0);
    }
    const double n = static_cast<double>(state.iterations() ? state.iterations() : 1);
    state.counters["total_ms"] = total / n;
    state.counters["puzzle_ms"] = puzzle / n;
    state.counters["key_exchange_ms"] = keyExchange / n;
    // The rest is what remains of the client's total after the server's two spans: 50 ms with 20
    // for the puzzle and 5 for the keys leaves 25.
    state.counters["rest_ms"] = (total - puzzle - keyExchange) / n;
    state.counters["puzzle_share"] = total > 0 ? puzzle / total : 0;
    state.counters["key_exchange_share"] = total > 0 ? keyExchange / total : 0;
    // Each handler lives inside one iteration, so none that uses this UDP client is left when it
    // stops.
    udp.stop();
}

// The arguments are the handshake modes. A fixed count of 20 connects keeps the library from
// choosing its own number of iterations, and manual time leaves out the setup and the event
// lookups inside the loop.
BENCHMARK(BM_ConnectToConnected)->Arg(2)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

VELMORA_BENCHMARK_MAIN();
