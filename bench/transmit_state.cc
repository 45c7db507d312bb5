// The capture side's question before every 10 ms frame of every connection, getTransmitState, on a connection
// whose tree holds 5,000 clients in 100 channels, next to a bare lock and unlock of the handler's mutex measured
// in the same run ("vs_lock"; the target is below 20). Both run 1,000 times per iteration on one thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "bench_fixtures.h"
#include "bench_main.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_client_lib/tests/mock/recording_transport.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/variables_groups.h"

using namespace com::velmora;
using namespace com::velmora::client_test;

namespace {

constexpr int kChannels = 100;
constexpr int kClients = 5000;
constexpr int kCallsPerIteration = 1000;

// Brings a handler to the established state without a server: the transport is a recording one and
// the server's side is played by commands passed to deliver. The order matters: the connection is
// started, then accepted by initserver, then filled with the tree.
struct Established_Connection {
    Established_Connection() {
        register_crypto_descriptors();
        record = std::make_shared<Transport_Record>();
        Server_Connection_Services services;
        services.transport = recording_transport_factory(record);
        uint32_t result = 0;
        handler = std::make_unique<ServerConnectionHandler>(1, nullptr, nullptr, nullptr, random, 0, forwarded,
                                                            services, result);
        auto identity = std::make_unique<EccKeyPair>();
        identity->create(random.get());
        handler->startConnection(std::move(identity), 0, "127.0.0.1", 9987, "me", "", "", "", "hw", std::nullopt);
        static_cast<I_Handshake_Host&>(*handler).sendClientInit();
        // The doubled backslashes put the two characters \s into the command text, which is how
        // the protocol writes a space inside a value.
        deliver("initserver aclid=1 pv=8 acn=me client_talk_power=50 "
                "virtualserver_version=3.13.0\\s[Build:\\s1573118010]");

        velmora_bench::deliverTree([this](const std::string& text) { deliver(text); }, kChannels, kClients, 25);
        // Done last, on the filled connection. BM_TransmitState refuses to run unless mayTransmit
        // then comes out true.
        handler->setClientSelfVariableAsInt(CLIENT_INPUT_HARDWARE, 1);
    }

    // Hands the text straight to receiveCommand with a null packet handler, so no socket or
    // decryption takes part. The endpoint repeats the address and port given to startConnection.
    void deliver(const std::string& text) {
        const VL_Endpoint_Both server = VL_Endpoint_Both::fromUdpEndpoint(
            boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9987));
        handler->receiveCommand(IncomingPacket::makeLocalCommand(text, 1, server), nullptr, 0, 0);
    }

    // The handler is built from the three members above it. Members are destroyed in reverse
    // order, so it must stay declared last to go first.
    RandomNumberVLPWrapper random;
    std::set<std::string> forwarded;
    std::shared_ptr<Transport_Record> record;
    std::unique_ptr<ServerConnectionHandler> handler;
};

void BM_TransmitState(benchmark::State& state) {
    Established_Connection connection;
    ServerConnectionHandler& handler = *connection.handler;
    // Without this check the loop could time a refusal, and the figures would not describe a
    // client that is ready to speak.
    if (handler.getConnectStatus() != STATUS_CONNECTION_ESTABLISHED || !handler.getTransmitState(false).mayTransmit) {
        state.SkipWithError("the connection is not established or may not transmit");
        return;
    }
    std::vector<uint16_t> clients;
    handler.getClientList(clients);

    using Clock = std::chrono::steady_clock;
    // The braces matter: a default-initialized duration holds an indeterminate value, and both are
    // only added to.
    Clock::duration transmit{}, lock{};
    for (auto _ : state) {
        // Three clock readings split each iteration into its two loops. A reading costs about as
        // much as the calls being measured, so it is spread over 1,000 of them.
        const auto start = Clock::now();
        for (int i = 0; i < kCallsPerIteration; ++i) benchmark::DoNotOptimize(handler.getTransmitState(false));
        const auto middle = Clock::now();
        for (int i = 0; i < kCallsPerIteration; ++i) {
            // The lock is released when held leaves scope at the end of each pass, so one pass is
            // a full lock and unlock.
            auto held = handler.lockModel();
            benchmark::DoNotOptimize(held);
        }
        const auto end = Clock::now();
        transmit += middle - start;
        lock += end - middle;
    }
    // For example, 500 iterations make 500,000 calls; 10 ms in the first loop is 20 ns a call, 5
    // ms in the second is 10 ns, and vs_lock is 2.
    const double calls = static_cast<double>(state.iterations()) * kCallsPerIteration;
    const double transmitNs = std::chrono::duration<double, std::nano>(transmit).count() / calls;
    const double lockNs = std::chrono::duration<double, std::nano>(lock).count() / calls;
    state.counters["clients"] = static_cast<double>(clients.size());
    state.counters["transmit_ns"] = transmitNs;
    state.counters["lock_ns"] = lockNs;
    state.counters["vs_lock"] = transmitNs / lockNs;
}
// The time the library prints covers both loops together; the per-call figures are in the
// counters.
BENCHMARK(BM_TransmitState)->Unit(benchmark::kMicrosecond);

}  // namespace

VELMORA_BENCHMARK_MAIN();
