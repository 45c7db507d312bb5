// The client's work on the server's handshake answer, per connection attempt: checking initivexpand2 (mode 2)
// or initivxalpha (mode 3), agreeing the keys, signing and building clientek or clientivxalpha and clientinit.
// Shown next to libsodium doing the answer's Curve25519 operations in the same run ("vs_sodium_curve"): for
// mode 2 one Ed25519 point multiplication and one base multiplication, for mode 3 one Ed25519 verification and
// two X25519 multiplications. The rest is the P-256 signature of the identity (and, in mode 2, the P-256
// verification of the chain proof), which libsodium has no counterpart for.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/servercon_clientinit.h"
#include "velmora_client_lib/src/servercon_handshake.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/variables_groups.h"

using namespace com::velmora;

namespace {

// Answers of the test voice server (tests/tools/voice_server, seed 11) at this time, under this root scalar.
constexpr int64_t kServerTime = 1800000000;
const char* const kRootScalarHex = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";
const char* const kMode2Answer =
    "initivexpand2 "
    "ot=1 "
    "l=AQC3f\\/E1QFUHTK1fZOiUpnDpxuLF+rj5buRcBPH7VAh5VwAaZlmAHEjegAAAAAJ0ZXN0IHNlcnZlcnMAACKlKCYqPNgk"
    "qRvHlWIwoEg8zfT2SWfNbQ5QAIMmS\\/qDARpnnPAajzgAMTI3LjAuMC4xAA== "
    "beta=PtDTHnRAuA3ZM0v7bOnV7ofDHZ6v4oLdGZ5aay4KCxEpE0aP8Tc6dCR9LeqdcTzq0H4J6AUT "
    "omega=MEsDAgcAAgEgAiBMIsNzrMBYOvwqrvRmlXynRXC\\/HrcgwSkHgRWVprk7sgIgTX6K6MQpMJFIKuRb+cjHBnqQ7aKv"
    "5Wvx5ul\\/\\/EvAgcw= "
    "proof=MEUCIQCYCBQt2lowuCTKNqY7rAwcnAsjuQ6vzdcLcX9kuqBSTQIgNYioKJ8oRvdz1J1I9SYYuMqrZSmsK3bqfUqk5C"
    "FO9h0= "
    "time=1800000000";
const char* const kMode3Answer =
    "initivxalpha "
    "ot=1 "
    "l=AQC3f\\/E1QFUHTK1fZOiUpnDpxuLF+rj5buRcBPH7VAh5VwAaZlmAHEjegAAAAAJ0ZXN0IHNlcnZlcnMAACKlKCYqPNgk"
    "qRvHlWIwoEg8zfT2SWfNbQ5QAIMmS\\/qDARpnnPAajzgAMTI3LjAuMC4xAA== "
    "beta=PtDTHnRAuA3ZM0v7bOnV7ofDHZ6v4oLdGZ5aay4KCxE= "
    "omega=MEsDAgcAAgEgAiBMIsNzrMBYOvwqrvRmlXynRXC\\/HrcgwSkHgRWVprk7sgIgTX6K6MQpMJFIKuRb+cjHBnqQ7aKv"
    "5Wvx5ul\\/\\/EvAgcw= "
    "proof=IF+mokh1C5tSME\\/2adohSAUNyMdUzaL20q+g6tN9BtYaSf1Qcn+QkTvCB0M1PJUU2gHaPQ3H9EzBFYvl789YBA=="
    " "
    "epsilon=vxjRVRpb9jc1UCvI8R32WXqQqn8voGz0VuiTMp+UbEY= "
    "time=1800000000";

class Bench_Host final : public I_Handshake_Host {
public:
    Bench_Host() : ownClient(clientPrototype()) { ownClient.setVariableAsString(CLIENT_NICKNAME, std::string("b")); }
    uint64_t handshakeLogId() override { return 1; }
    void finishInit() override {}
    std::unique_lock<std::recursive_mutex> lockHandler() override { return std::unique_lock(mutex); }
    bool isConnecting() override { return true; }
    std::shared_ptr<Connection> serverConnection() override { return connection; }
    EccKeyPair* identity() override { return key; }
    uint32_t sendHandshakeCommand(const std::string& text) override {
        sent += text.size();
        return 0;
    }
    bool refusesServerIdentifier(const std::string&) override { return false; }
    uint32_t sendClientInit() override {
        std::string text;
        const uint32_t rc = build_clientinit(ownClient, "hw", nullptr, connection.get(), text);
        sent += text.size();
        return rc;
    }

    std::recursive_mutex mutex;
    std::shared_ptr<Connection> connection;
    EccKeyPair* key = nullptr;
    Variables ownClient;
    size_t sent = 0;
};

uint8_t hex_digit(char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); }

void setUp(EccKeyPair& identity) {
    static std::once_flag once;
    std::call_once(once, [] {
        register_crypto_descriptors();
        logging::setLogLevel(logging::LogLevel_ERROR);
        if (sodium_init() < 0) std::abort();
        uint8_t scalar[32];
        for (int i = 0; i < 32; ++i)
            scalar[i] = static_cast<uint8_t>(hex_digit(kRootScalarHex[2 * i]) * 16 + hex_digit(kRootScalarHex[2 * i + 1]));
        com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
        com::velmora3::vl3cert::public_from_private(anchors.root.data, scalar);
        com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
    });
    RandomNumber generator;
    identity.create(generator);
}

// Seconds per iteration of libsodium doing the answer's Curve25519 work.
double sodium_curve_seconds(int mode) {
    uint8_t scalar[32], point[32], out[32], sig[64], pk[32], sk[64];
    randombytes_buf(scalar, sizeof scalar);
    crypto_scalarmult_ed25519_base(point, scalar);
    crypto_sign_keypair(pk, sk);
    const uint8_t message[40] = {1};
    crypto_sign_detached(sig, nullptr, message, sizeof message, sk);
    constexpr int kRounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        if (mode == 2) {
            benchmark::DoNotOptimize(crypto_scalarmult_ed25519(out, scalar, point));
            benchmark::DoNotOptimize(crypto_scalarmult_ed25519_base(out, scalar));
        } else {
            benchmark::DoNotOptimize(crypto_sign_verify_detached(sig, message, sizeof message, pk));
            benchmark::DoNotOptimize(crypto_scalarmult_curve25519_base(out, scalar));
            benchmark::DoNotOptimize(crypto_scalarmult_curve25519(out, scalar, pk));
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void BM_HandshakeAnswer(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    EccKeyPair identity;
    setUp(identity);
    Bench_Host host;
    host.key = &identity;
    Server_Connection_Handshake handshake(host, [] { return kServerTime; });
    const std::string answer = mode == 2 ? kMode2Answer : kMode3Answer;
    double handled = 0;  // seconds inside the handler, summed
    for (auto _ : state) {
        state.PauseTiming();
        host.connection = std::make_shared<Connection>(1, nullptr, VL_Endpoint_Both());
        host.connection->selectCipher(AES_128);
        prepare_connection_alpha(*host.connection, std::string(10, 'a'));
        ParameterParser command;
        command.parse(answer);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const uint32_t rc = mode == 2 ? handshake.onInitivexpand2(command, Reply_Position{})
                                      : handshake.onInitivxalpha(command, Reply_Position{});
        handled += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (rc != 0) {
            state.SkipWithError("the handshake refused the answer");
            break;
        }
    }
    const double ceiling = sodium_curve_seconds(mode);
    state.counters["sodium_curve_us"] = ceiling * 1e6;
    if (state.iterations() > 0)
        state.counters["vs_sodium_curve"] = handled / static_cast<double>(state.iterations()) / ceiling;
}
BENCHMARK(BM_HandshakeAnswer)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
