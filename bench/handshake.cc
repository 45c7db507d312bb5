// The client's work on the server's handshake answer, per connection attempt: checking initivexpand2 (mode 2)
// or initivxalpha (mode 3), agreeing the keys, signing and building clientek or clientivxalpha and clientinit.
// Shown next to a reference doing the same cryptography in the same run: OpenSSL's P-256 signing a digest with
// the identity, and in mode 2 also taking the server's point and verifying its proof; libsodium's Curve25519
// operations of the answer (both modes: the derivation of the chain's last key from the root, one Ed25519 point
// multiplication and one addition; then mode 2: one base multiplication and one point multiplication; mode 3: one
// Ed25519 verification and two X25519 multiplications). "of_reference" is the reference's time over ours
// (target >= 0.7); "sodium_curve_us" is the Curve25519 part of the reference alone.
// The floor is the reference plus the key-chain random source the answer must call (a draw from the thread's
// generator, seeded once), counted on one answer ("random_calls"): "of_floor" is the floor's time over ours, and
// "best_of_reference" the reference over the floor, the highest "of_reference" reachable on this machine.
// Also the identity rows: creating an identity key pair with its two key texts, beside OpenSSL generating a
// P-256 key and writing its public and private DER forms in Base64 (OpenSSL's encoders are slow, so its key
// generation alone is printed too, "of_keygen_alone"; floor: the fixed-base multiplication alone); and signing
// 200 bytes, beside OpenSSL's SHA-256 ECDSA signature of the same bytes (floor: the
// signature of the digest on a context made once).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_main.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmlog/src/lib/log.h"
#include "bench_timing.h"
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

// One P-256 key made by OpenSSL.
EVP_PKEY* openssl_p256_key() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_group_name(ctx, "prime256v1") != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
        std::abort();
    EVP_PKEY_CTX_free(ctx);
    return key;
}

std::vector<uint8_t> openssl_sign(EVP_PKEY* key, const uint8_t* digest) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    std::vector<uint8_t> sig(80);
    size_t length = sig.size();
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_sign(ctx, sig.data(), &length, digest, 32) != 1)
        std::abort();
    EVP_PKEY_CTX_free(ctx);
    sig.resize(length);
    return sig;
}

// OpenSSL's P-256 work of one answer: the identity's signature, and in mode 2 the server's key taken from its
// point and its proof verified.
struct Openssl_Answer_Work {
    Openssl_Answer_Work() : identity(openssl_p256_key()), server(openssl_p256_key()) {
        digest[0] = 7;
        size_t length = 0;
        EVP_PKEY_get_octet_string_param(server, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length);
        proof = openssl_sign(server, digest);
    }
    ~Openssl_Answer_Work() {
        EVP_PKEY_free(identity);
        EVP_PKEY_free(server);
    }
    void run(int mode) {
        benchmark::DoNotOptimize(openssl_sign(identity, digest));
        if (mode != 2) return;
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"), 0),
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
            OSSL_PARAM_construct_end()};
        EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        EVP_PKEY* key = nullptr;
        if (EVP_PKEY_fromdata_init(from) != 1 || EVP_PKEY_fromdata(from, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
            std::abort();
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        if (EVP_PKEY_verify_init(ctx) != 1 || EVP_PKEY_verify(ctx, proof.data(), proof.size(), digest, 32) != 1)
            std::abort();
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(from);
    }
    EVP_PKEY* identity;
    EVP_PKEY* server;
    uint8_t digest[32] = {};
    uint8_t point[65] = {};
    std::vector<uint8_t> proof;
};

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
    uint8_t h[32], parent[32], derived[32];
    randombytes_buf(h, sizeof h);
    h[31] &= 0x0f;  // a 252-bit scalar, as a block hash reduced below the group order
    crypto_scalarmult_ed25519_base_noclamp(parent, h);
    for (int i = 0; i < kRounds; ++i) {
        // The chain's last key: the block key times the block's hash, plus the parent key.
        if (crypto_scalarmult_ed25519_noclamp(derived, h, point) != 0 || crypto_core_ed25519_add(derived, derived, parent) != 0)
            std::abort();
        benchmark::DoNotOptimize(derived);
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

std::atomic<int> g_random_calls{0};
int counting_random_source(uint8_t* out32) {
    g_random_calls.fetch_add(1, std::memory_order_relaxed);
    return com::velmora3::vl3cert::default_random_source(out32);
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
    int random_calls = -1;   // the key-chain random source's calls in the first answer
    for (auto _ : state) {
        state.PauseTiming();
        host.connection = std::make_shared<Connection>(1, nullptr, VL_Endpoint_Both());
        host.connection->selectCipher(AES_128);
        prepare_connection_alpha(*host.connection, std::string(10, 'a'));
        ParameterParser command;
        command.parse(answer);
        const bool counting = random_calls < 0;
        if (counting) {
            g_random_calls = 0;
            com::velmora3::vl3cert::init(&counting_random_source);
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const uint32_t rc = mode == 2 ? handshake.onInitivexpand2(command, Reply_Position{})
                                      : handshake.onInitivxalpha(command, Reply_Position{});
        handled += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (counting) {
            state.PauseTiming();
            random_calls = g_random_calls.load();
            com::velmora3::vl3cert::init(nullptr);
            state.ResumeTiming();
        }
        if (rc != 0) {
            state.SkipWithError("the handshake refused the answer");
            break;
        }
    }
    const double curve = sodium_curve_seconds(mode);
    Openssl_Answer_Work p256;
    const double reference = curve + nanoseconds_per_call([&] { p256.run(mode); }) * 1e-9;
    const double random_call = nanoseconds_per_call([] {
        uint8_t out[32];
        if (com::velmora3::vl3cert::default_random_source(out) != 0) std::abort();
    }) * 1e-9;
    const double floor = reference + std::max(random_calls, 0) * random_call;
    state.counters["sodium_curve_us"] = curve * 1e6;
    state.counters["reference_us"] = reference * 1e6;
    state.counters["random_calls"] = random_calls;
    state.counters["random_call_us"] = random_call * 1e6;
    state.counters["floor_us"] = floor * 1e6;
    state.counters["best_of_reference"] = reference / floor;
    if (state.iterations() > 0 && handled > 0) {
        const double ours = handled / static_cast<double>(state.iterations());
        state.counters["of_reference"] = reference / ours;
        state.counters["of_floor"] = floor / ours;
    }
}
BENCHMARK(BM_HandshakeAnswer)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// Base64 of a DER form written by OpenSSL.
template <typename Writer>
std::string der_base64(EVP_PKEY* key, Writer write) {
    unsigned char* der = nullptr;
    const int length = write(key, &der);
    if (length <= 0) std::abort();
    std::string text(4 * ((static_cast<size_t>(length) + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der, length);
    OPENSSL_free(der);
    text.resize(static_cast<size_t>(written));
    return text;
}

void BM_IdentityCreate(benchmark::State& state) {
    EccKeyPair warm;
    setUp(warm);
    RandomNumber generator;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        EccKeyPair pair;
        pair.create(generator);
        benchmark::DoNotOptimize(pair.public_key_text().size());
    }
    const double ours_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count() /
                           static_cast<double>(state.iterations());
    const double reference_ns = nanoseconds_per_call([] {
        EVP_PKEY* key = openssl_p256_key();
        benchmark::DoNotOptimize(der_base64(key, [](EVP_PKEY* k, unsigned char** out) { return i2d_PUBKEY(k, out); }));
        benchmark::DoNotOptimize(
            der_base64(key, [](EVP_PKEY* k, unsigned char** out) { return i2d_PrivateKey(k, out); }));
        EVP_PKEY_free(key);
    });
    const double keygen_ns = nanoseconds_per_call([] { EVP_PKEY_free(openssl_p256_key()); });
    const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    EC_POINT* point = EC_POINT_new(group);
    BIGNUM* scalar = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    const double floor_ns = nanoseconds_per_call([&] {
        BN_rand_range(scalar, EC_GROUP_get0_order(group));
        BN_set_flags(scalar, BN_FLG_CONSTTIME);
        EC_POINT_mul(group, point, scalar, nullptr, nullptr, ctx);
    });
    BN_CTX_free(ctx);
    BN_free(scalar);
    EC_POINT_free(point);
    EC_GROUP_free(const_cast<EC_GROUP*>(group));
    state.counters["openssl_us"] = reference_ns * 1e-3;
    state.counters["of_openssl"] = reference_ns / ours_ns;
    state.counters["keygen_alone_us"] = keygen_ns * 1e-3;
    state.counters["of_keygen_alone"] = keygen_ns / ours_ns;
    state.counters["floor_us"] = floor_ns * 1e-3;
}
BENCHMARK(BM_IdentityCreate)->Unit(benchmark::kMicrosecond);

void BM_IdentitySign(benchmark::State& state) {
    EccKeyPair pair;
    setUp(pair);
    const std::vector<uint8_t> data(200, 0x5a);
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pair.sign(data.data(), data.size()));
    }
    const double ours_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count() /
                           static_cast<double>(state.iterations());
    EVP_PKEY* key = openssl_p256_key();
    const double reference_ns = nanoseconds_per_call([&] {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        unsigned char sig[80];
        size_t length = sizeof sig;
        if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) != 1 ||
            EVP_DigestSign(md, sig, &length, data.data(), data.size()) != 1)
            std::abort();
        EVP_MD_CTX_free(md);
    });
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EVP_PKEY_sign_init(ctx);
    const uint8_t digest[32] = {1};
    const double floor_ns = nanoseconds_per_call([&] {
        unsigned char sig[80];
        size_t length = sizeof sig;
        EVP_PKEY_sign(ctx, sig, &length, digest, sizeof digest);
    });
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    state.counters["openssl_us"] = reference_ns * 1e-3;
    state.counters["of_openssl"] = reference_ns / ours_ns;
    state.counters["floor_us"] = floor_ns * 1e-3;
}
BENCHMARK(BM_IdentitySign)->Unit(benchmark::kMicrosecond);

}  // namespace

VELMORA_BENCHMARK_MAIN();
