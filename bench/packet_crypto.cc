// Packet encryption per core: AES-EAX sealing of a 100-byte voice payload and of a 500-byte command packet
// (487 payload bytes), and opening of the voice payload, each under its own per-packet key as the connection
// hands them out, for AES-128 and AES-256.
// Ours: eaxEncryptPacket / eaxDecryptPacket (one key schedule per packet, on AES-NI where the CPU has it; OMAC
// over nonce, header and payload, CTR over the payload). Reference: OpenSSL AES-CTR of the same payload bytes
// with the same cipher, its key scheduled per packet on a reused context; and a tight AES-NI CTR doing the same
// (the key expanded per packet, then CTR over the same bytes, no EVP set-up per packet), the least any mode that
// encrypts these bytes must do, which the ratio of the summary's first reference is taken against.
// Second reference: libtomcrypt's EAX (eax_encrypt_authenticate_memory / eax_decrypt_verify_memory) on the same
// key, nonce, header and payload, the library the packets were sealed with before.
// Opening copies the sealed payload back first in every row, since a verified payload is decrypted in place.
// Floors of the voice and command rows: a bare chain of dependent AES-NI block encryptions, round keys in
// registers and nothing else. Sealing cannot go faster than the chain of its MAC over the ciphertext (one block
// per 16 bytes: 7 for the voice payload, 31 for the command), and in fact waits for a longer one: E(0) (the MAC
// subkey), the nonce's MAC (one block for AES-128's 16-byte nonce, two for AES-256's), the first keystream
// block, then those 7 or 31. Opening waits at least for the MAC over the ciphertext it is given. Bare chains of
// successive packets overlap in the CPU, since nothing else wants the AES unit. The second floor is all the
// block work of an EAX packet: the key expansion, the dependent chain, and the independent blocks no EAX can do
// without (E(0), E([1]), E([2]), the header's MAC, the rest of the keystream, and for opening the nonce's MAC),
// side by side with the chain. This CPU's AES unit takes a new round only about every half of a round's
// latency, so those blocks leave little room for the next packet: where this floor is below 0.5 of the
// reference, it is the bar.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <openssl/evp.h>
#include <tomcrypt.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_main.h"
#include "bench_fixtures.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/packet/packet_crypto.h"
#include "velmora_common_lib/src/packet/packet_types.h"

using namespace com::velmora;

namespace {

enum Kind { SEAL_VOICE, SEAL_COMMAND, OPEN_VOICE, KINDS };
enum Impl { OURS, OPENSSL_CTR, TOMCRYPT_EAX, AESNI_CTR, IMPLS };
const char* const kKindNames[KINDS] = {"seal 100-byte voice", "seal 500-byte command", "open 100-byte voice"};
constexpr size_t kPayload[KINDS] = {100, 487, 100};
constexpr size_t kHeader = 5;  // packet id, client id and type of a client's packet

// Packets (or chains) and seconds summed over a row's runs: with --benchmark_repetitions and
// --benchmark_enable_random_interleaving the rows' runs alternate, so a load that comes and goes on the machine
// falls on ours and on the references alike.
struct Rate {
    double iterations = 0, seconds = 0;
    void add(const benchmark::State& state, double elapsed) {
        iterations += static_cast<double>(state.iterations());
        seconds += elapsed;
    }
    double perSecond() const { return seconds > 0 ? iterations / seconds : 0; }
};
Rate g_packets[IMPLS][2][KINDS];

// Dependent blocks of the floor chains, for the voice payload and the command: the MAC over the ciphertext,
// and all a seal waits for.
enum Payload { VOICE_PAYLOAD, COMMAND_PAYLOAD };
constexpr int kMacChain[2] = {static_cast<int>((kPayload[SEAL_VOICE] + 15) / 16),
                              static_cast<int>((kPayload[SEAL_COMMAND] + 15) / 16)};
constexpr int sealChain(int cipher, int payload) { return kMacChain[payload] + (cipher == AES_128 ? 3 : 4); }
Rate g_floor[2][2][2];  // [cipher][voice, command][MAC chain, seal chain]

using velmora_bench::packetKey;

struct Packet_Bytes {
    uint8_t header[kHeader] = {0x12, 0x34, 0x00, 0x07, 0x00};
    std::vector<uint8_t> payload;
    std::vector<uint8_t> sealed;  // the payload sealed under packetKey(cipher, 9), for opening
    uint8_t tag[TAG_LENGTH] = {};
};

Packet_Bytes packetBytes(int32_t cipher, Kind kind) {
    Packet_Bytes p;
    p.payload.assign(kPayload[kind], 0x42);
    p.sealed = p.payload;
    eaxEncryptPacket(packetKey(cipher, 9), cipher, p.header, kHeader, p.sealed.data(), p.sealed.size(), p.tag);
    return p;
}

using Clock = std::chrono::steady_clock;

void finish(benchmark::State& state, Impl impl, int32_t cipher, Kind kind, Clock::time_point began) {
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload[kind]));
    g_packets[impl][cipher][kind].add(state, seconds);
}

void BM_Eax(benchmark::State& state) {
    const auto cipher = static_cast<int32_t>(state.range(0));
    const auto kind = static_cast<Kind>(state.range(1));
    Packet_Bytes p = packetBytes(cipher, kind);
    uint16_t id = 0;
    const auto began = Clock::now();
    for (auto _ : state) {
        if (kind == OPEN_VOICE) {
            std::memcpy(p.payload.data(), p.sealed.data(), p.sealed.size());
            if (!eaxDecryptPacket(packetKey(cipher, 9), cipher, p.header, kHeader, p.payload.data(), p.payload.size(),
                                  p.tag)) {
                state.SkipWithError("refused");
            }
        } else {
            eaxEncryptPacket(packetKey(cipher, id++), cipher, p.header, kHeader, p.payload.data(), p.payload.size(),
                             p.tag);
        }
        benchmark::DoNotOptimize(p.payload.data());
    }
    finish(state, OURS, cipher, kind, began);
}

void BM_OpenSslCtr(benchmark::State& state) {
    const auto cipher = static_cast<int32_t>(state.range(0));
    const auto kind = static_cast<Kind>(state.range(1));
    Packet_Bytes p = packetBytes(cipher, kind);
    EVP_CIPHER* ctr = EVP_CIPHER_fetch(nullptr, cipher == AES_128 ? "AES-128-CTR" : "AES-256-CTR", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, ctr, nullptr, nullptr, nullptr);
    uint16_t id = 0;
    int written = 0;
    const auto began = Clock::now();
    for (auto _ : state) {
        const Key_Nonce kn = packetKey(cipher, kind == OPEN_VOICE ? 9 : id++);
        if (kind == OPEN_VOICE) std::memcpy(p.payload.data(), p.sealed.data(), p.sealed.size());
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, kn.key(), kn.nonce());
        EVP_EncryptUpdate(ctx, p.payload.data(), &written, p.payload.data(), static_cast<int>(p.payload.size()));
        benchmark::DoNotOptimize(p.payload.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(ctr);
    finish(state, OPENSSL_CTR, cipher, kind, began);
}

void BM_TomcryptEax(benchmark::State& state) {
    const auto cipher = static_cast<int32_t>(state.range(0));
    const auto kind = static_cast<Kind>(state.range(1));
    Packet_Bytes p = packetBytes(cipher, kind);
    const int aes = find_cipher("rijndael");
    uint16_t id = 0;
    unsigned char tag[16];
    const auto began = Clock::now();
    for (auto _ : state) {
        const Key_Nonce kn = packetKey(cipher, kind == OPEN_VOICE ? 9 : id++);
        unsigned long taglen = TAG_LENGTH;
        if (kind == OPEN_VOICE) {
            std::memcpy(tag, p.tag, TAG_LENGTH);
            int ok = 0;
            eax_decrypt_verify_memory(aes, kn.key(), kn.key_length(), kn.nonce(), kn.nonce_length(), p.header,
                                      kHeader, p.sealed.data(), p.sealed.size(), p.payload.data(), tag, taglen, &ok);
            if (!ok) state.SkipWithError("refused");
        } else {
            eax_encrypt_authenticate_memory(aes, kn.key(), kn.key_length(), kn.nonce(), kn.nonce_length(), p.header,
                                            kHeader, p.payload.data(), p.payload.size(), p.payload.data(), tag,
                                            &taglen);
        }
        benchmark::DoNotOptimize(p.payload.data());
    }
    finish(state, TOMCRYPT_EAX, cipher, kind, began);
}

// The round keys of AES-128 (11) or AES-256 (15) with AES-NI.
[[gnu::target("aes")]] inline __m128i mixKey(__m128i key, __m128i generated) {
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, generated);
}

[[gnu::target("aes")]] inline void expandKey128(const uint8_t* key, __m128i* rk) {
    rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
#define VELMORA_K128(i, rcon) rk[i] = mixKey(rk[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i - 1], rcon), 0xff))
    VELMORA_K128(1, 0x01); VELMORA_K128(2, 0x02); VELMORA_K128(3, 0x04); VELMORA_K128(4, 0x08);
    VELMORA_K128(5, 0x10); VELMORA_K128(6, 0x20); VELMORA_K128(7, 0x40); VELMORA_K128(8, 0x80);
    VELMORA_K128(9, 0x1b); VELMORA_K128(10, 0x36);
#undef VELMORA_K128
}

[[gnu::target("aes")]] inline void expandKey256(const uint8_t* key, __m128i* rk) {
    rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
#define VELMORA_K256A(i, rcon) rk[i] = mixKey(rk[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i - 1], rcon), 0xff))
#define VELMORA_K256B(i) rk[i] = mixKey(rk[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i - 1], 0), 0xaa))
    VELMORA_K256A(2, 0x01); VELMORA_K256B(3); VELMORA_K256A(4, 0x02); VELMORA_K256B(5);
    VELMORA_K256A(6, 0x04); VELMORA_K256B(7); VELMORA_K256A(8, 0x08); VELMORA_K256B(9);
    VELMORA_K256A(10, 0x10); VELMORA_K256B(11); VELMORA_K256A(12, 0x20); VELMORA_K256B(13);
    VELMORA_K256A(14, 0x40);
#undef VELMORA_K256A
#undef VELMORA_K256B
}

// CTR over `length` bytes in place: the 16-byte counter block starts at `iv` and counts up big-endian.
template <int ROUNDS>
[[gnu::target("aes")]] void aesniCtr(const __m128i* rk, const uint8_t* iv, uint8_t* data, size_t length) {
    uint64_t hi = __builtin_bswap64(*reinterpret_cast<const uint64_t*>(iv));
    uint64_t lo = __builtin_bswap64(*reinterpret_cast<const uint64_t*>(iv + 8));
    for (size_t at = 0; at < length; at += 16) {
        __m128i v = _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)),
                                   static_cast<long long>(__builtin_bswap64(hi)));
        if (++lo == 0) ++hi;
        v = _mm_xor_si128(v, rk[0]);
        for (int r = 1; r < ROUNDS; ++r) v = _mm_aesenc_si128(v, rk[r]);
        v = _mm_aesenclast_si128(v, rk[ROUNDS]);
        if (length - at >= 16) {
            __m128i* block = reinterpret_cast<__m128i*>(data + at);
            _mm_storeu_si128(block, _mm_xor_si128(_mm_loadu_si128(block), v));
        } else {
            alignas(16) uint8_t stream[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(stream), v);
            for (size_t i = 0; at + i < length; ++i) data[at + i] ^= stream[i];
        }
    }
}

[[gnu::target("aes")]] void aesniCtrPacket(int32_t cipher, const Key_Nonce& kn, uint8_t* data, size_t length) {
    __m128i rk[15];
    if (cipher == AES_128) {
        expandKey128(kn.key(), rk);
        aesniCtr<10>(rk, kn.nonce(), data, length);
    } else {
        expandKey256(kn.key(), rk);
        aesniCtr<14>(rk, kn.nonce(), data, length);
    }
}

void BM_AesNiCtr(benchmark::State& state) {
    if (!__builtin_cpu_supports("aes")) {
        state.SkipWithError("no AES-NI");
        return;
    }
    const auto cipher = static_cast<int32_t>(state.range(0));
    const auto kind = static_cast<Kind>(state.range(1));
    Packet_Bytes p = packetBytes(cipher, kind);
    {
        // The same bytes as OpenSSL's AES-CTR, or the row measures nothing.
        const Key_Nonce kn = packetKey(cipher, 3);
        std::vector<uint8_t> ours = p.payload, theirs = p.payload;
        aesniCtrPacket(cipher, kn, ours.data(), ours.size());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int written = 0;
        EVP_EncryptInit_ex(ctx, cipher == AES_128 ? EVP_aes_128_ctr() : EVP_aes_256_ctr(), nullptr, kn.key(),
                           kn.nonce());
        EVP_EncryptUpdate(ctx, theirs.data(), &written, theirs.data(), static_cast<int>(theirs.size()));
        EVP_CIPHER_CTX_free(ctx);
        if (ours != theirs) {
            state.SkipWithError("AES-NI CTR differs from OpenSSL's");
            return;
        }
    }
    uint16_t id = 0;
    const auto began = Clock::now();
    for (auto _ : state) {
        const Key_Nonce kn = packetKey(cipher, kind == OPEN_VOICE ? 9 : id++);
        if (kind == OPEN_VOICE) std::memcpy(p.payload.data(), p.sealed.data(), p.sealed.size());
        aesniCtrPacket(cipher, kn, p.payload.data(), p.payload.size());
        benchmark::DoNotOptimize(p.payload.data());
    }
    finish(state, AESNI_CTR, cipher, kind, began);
}

// `blocks` AES encryptions, each of the previous one's result, with ROUNDS rounds (the keys' values do not
// matter to the time). Each iteration starts afresh, as packets do. The packet key's expansion is left out: its
// rounds overlap the first block's, so adding it in series would no longer be a floor.
template <int ROUNDS>
[[gnu::target("aes")]] void chainFloor(benchmark::State& state, int blocks, Rate& rate) {
    __m128i keys[ROUNDS + 1];
    for (int r = 0; r <= ROUNDS; ++r) keys[r] = _mm_set1_epi32(0x01010101 * (r + 1));
    const auto began = Clock::now();
    for (auto _ : state) {
        __m128i v = keys[1];
        benchmark::DoNotOptimize(v);
        for (int b = 0; b < blocks; ++b) {
            v = _mm_xor_si128(v, keys[0]);
            for (int r = 1; r < ROUNDS; ++r) v = _mm_aesenc_si128(v, keys[r]);
            v = _mm_aesenclast_si128(v, keys[ROUNDS]);
        }
        benchmark::DoNotOptimize(v);
    }
    rate.add(state, std::chrono::duration<double>(Clock::now() - began).count());
}

void BM_ChainFloor(benchmark::State& state) {
    if (!__builtin_cpu_supports("aes")) {
        state.SkipWithError("no AES-NI");
        return;
    }
    const auto cipher = static_cast<int32_t>(state.range(0));
    const auto payload = static_cast<int>(state.range(1));
    const bool whole_seal = state.range(2) != 0;
    const int blocks = whole_seal ? sealChain(cipher, payload) : kMacChain[payload];
    Rate& rate = g_floor[cipher][payload][whole_seal ? 1 : 0];
    if (cipher == AES_128) {
        chainFloor<10>(state, blocks, rate);
    } else {
        chainFloor<14>(state, blocks, rate);
    }
    state.SetItemsProcessed(state.iterations());
}

// The blocks an EAX packet cannot do without, for the voice and command rows: the dependent chain (sealing:
// E(0), the nonce's MAC, the first keystream block and the payload's MAC; opening: E([2]) and the payload's
// MAC) and the independent blocks (the other two of E(0), E([1]), E([2]), the header's MAC of one block,
// sealing's other keystream blocks, opening's nonce MAC and whole keystream).
constexpr int nonceBlocks(int cipher) { return cipher == AES_128 ? 1 : 2; }
int eaxChain(int cipher, Kind kind) {
    const int payload = kMacChain[kind == SEAL_COMMAND ? COMMAND_PAYLOAD : VOICE_PAYLOAD];
    return kind == OPEN_VOICE ? 1 + payload : 1 + nonceBlocks(cipher) + 1 + payload;
}
int eaxSide(int cipher, Kind kind) {
    const int payload = kMacChain[kind == SEAL_COMMAND ? COMMAND_PAYLOAD : VOICE_PAYLOAD];
    return kind == OPEN_VOICE ? 2 + nonceBlocks(cipher) + 1 + payload : 2 + 1 + payload - 1;
}
Rate g_eaxFloor[2][KINDS];

// One block of the chain with BESIDE independent blocks going through the rounds beside it; the chain's next
// input comes out of the last round directly, as a MAC step's does in our EAX.
template <int ROUNDS, int BESIDE>
[[gnu::target("aes"), gnu::always_inline]] inline __m128i chainBlock(__m128i v, const __m128i* rk, __m128i lastKey,
                                                                     int b, __m128i& sink) {
    __m128i w[BESIDE > 0 ? BESIDE : 1];
    for (int i = 0; i < BESIDE; ++i) w[i] = _mm_xor_si128(_mm_set1_epi32(2 * b + i), rk[0]);
    for (int r = 1; r < ROUNDS; ++r) {
        v = _mm_aesenc_si128(v, rk[r]);
        for (int i = 0; i < BESIDE; ++i) w[i] = _mm_aesenc_si128(w[i], rk[r]);
    }
    for (int i = 0; i < BESIDE; ++i) sink = _mm_xor_si128(sink, _mm_aesenclast_si128(w[i], rk[ROUNDS]));
    return _mm_aesenclast_si128(v, lastKey);
}

// All of an EAX packet's block work and nothing else: the key expanded per packet (its key changes with each
// packet, as the reference's does), then the dependent chain with two independent blocks beside each of its
// first blocks until those are done, all in registers, no bytes loaded or stored. Unlike the bare chains above,
// the packets of this loop overlap in the CPU only as far as the AES unit has room beside their own blocks,
// which is what an EAX packet leaves.
template <int ROUNDS>
[[gnu::target("aes")]] void eaxWorkFloor(benchmark::State& state, int chain, int side, Rate& rate) {
    __m128i rk[15];
    alignas(16) uint8_t key[32] = {};
    __m128i sink = _mm_setzero_si128();
    uint32_t packet = 0;
    const auto began = Clock::now();
    for (auto _ : state) {
        std::memcpy(key, &++packet, sizeof packet);
        if constexpr (ROUNDS == 10) {
            expandKey128(key, rk);
        } else {
            expandKey256(key, rk);
        }
        const __m128i lastKey = _mm_xor_si128(rk[ROUNDS], rk[0]);
        __m128i v = rk[0];
        int b = 0;
        for (; b < side / 2; ++b) v = chainBlock<ROUNDS, 2>(v, rk, lastKey, b, sink);
        if (side % 2 != 0) v = chainBlock<ROUNDS, 1>(v, rk, lastKey, b++, sink);
        for (; b < chain; ++b) v = chainBlock<ROUNDS, 0>(v, rk, lastKey, b, sink);
        benchmark::DoNotOptimize(v);
    }
    benchmark::DoNotOptimize(sink);
    rate.add(state, std::chrono::duration<double>(Clock::now() - began).count());
}

void BM_EaxWorkFloor(benchmark::State& state) {
    if (!__builtin_cpu_supports("aes")) {
        state.SkipWithError("no AES-NI");
        return;
    }
    const auto cipher = static_cast<int32_t>(state.range(0));
    const auto kind = static_cast<Kind>(state.range(1));
    Rate& rate = g_eaxFloor[cipher][kind];
    if (cipher == AES_128) {
        eaxWorkFloor<10>(state, eaxChain(cipher, kind), eaxSide(cipher, kind), rate);
    } else {
        eaxWorkFloor<14>(state, eaxChain(cipher, kind), eaxSide(cipher, kind), rate);
    }
    state.SetItemsProcessed(state.iterations());
}

void rows(benchmark::internal::Benchmark* b) {
    b->ArgNames({"aes256", "kind"});
    for (int cipher : {0, 1}) {
        for (int kind = 0; kind < KINDS; ++kind) b->Args({cipher, kind});
    }
}
BENCHMARK(BM_Eax)->Apply(rows);
BENCHMARK(BM_OpenSslCtr)->Apply(rows);
BENCHMARK(BM_TomcryptEax)->Apply(rows);
BENCHMARK(BM_AesNiCtr)->Apply(rows);
BENCHMARK(BM_EaxWorkFloor)->Apply(rows);
BENCHMARK(BM_ChainFloor)->ArgNames({"aes256", "command", "whole_seal"})->ArgsProduct({{0, 1}, {0, 1}, {0, 1}});

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_crypto_descriptors();
    const int status = velmora_bench::run_specified_benchmarks();
    benchmark::Shutdown();
    for (int cipher = 0; cipher < 2; ++cipher) {
        for (int kind = 0; kind < KINDS; ++kind) {
            const double ours = g_packets[OURS][cipher][kind].perSecond();
            const double ctr = g_packets[OPENSSL_CTR][cipher][kind].perSecond();
            const double tom = g_packets[TOMCRYPT_EAX][cipher][kind].perSecond();
            const double tight = g_packets[AESNI_CTR][cipher][kind].perSecond();
            if (ours <= 0 || ctr <= 0 || tom <= 0 || tight <= 0) continue;
            std::printf("%s %s: EAX %.0f packets/s per core; AES-NI CTR, key expanded per packet: %.0f (ratio "
                        "%.2f); OpenSSL EVP AES-CTR, key per packet: %.0f (ratio %.2f); libtomcrypt EAX: %.0f "
                        "(ratio %.2f)\n",
                        cipher == 0 ? "AES_128" : "AES_256", kKindNames[kind], ours, tight, ours / tight, ctr,
                        ours / ctr, tom, ours / tom);
        }
    }
    // Each row beside its floor: the chain's rate over the AES-NI CTR reference is the best ratio reachable, and
    // ours over the chain says how near the floor we are.
    for (int cipher = 0; cipher < 2; ++cipher) {
        for (int kind = 0; kind < KINDS; ++kind) {
            const int payload = kind == SEAL_COMMAND ? COMMAND_PAYLOAD : VOICE_PAYLOAD;
            const double ours = g_packets[OURS][cipher][kind].perSecond();
            const double ctr = g_packets[AESNI_CTR][cipher][kind].perSecond();
            const double mac = g_floor[cipher][payload][0].perSecond();
            const double seal = g_floor[cipher][payload][1].perSecond();
            if (ours <= 0 || ctr <= 0 || mac <= 0 || seal <= 0) continue;
            std::printf("%s %s, floor: chain of %d dependent AES blocks (the MAC over the ciphertext) %.0f per "
                        "second (ratio to AES-NI CTR %.2f, ours of it %.2f)",
                        cipher == 0 ? "AES_128" : "AES_256", kKindNames[kind], kMacChain[payload], mac, mac / ctr,
                        ours / mac);
            if (kind != OPEN_VOICE)
                std::printf("; of %d (all a seal waits for) %.0f (ratio to AES-NI CTR %.2f, ours of it %.2f)",
                            sealChain(cipher, payload), seal, seal / ctr, ours / seal);
            std::printf("\n");
        }
    }
    for (int cipher = 0; cipher < 2; ++cipher) {
        for (int kind = 0; kind < KINDS; ++kind) {
            const auto k = static_cast<Kind>(kind);
            const double ours = g_packets[OURS][cipher][kind].perSecond();
            const double ctr = g_packets[AESNI_CTR][cipher][kind].perSecond();
            const double work = g_eaxFloor[cipher][kind].perSecond();
            if (ours <= 0 || ctr <= 0 || work <= 0) continue;
            std::printf("%s %s, floor: EAX block work (key expansion, chain of %d, %d blocks beside it) %.0f per "
                        "second (ratio to AES-NI CTR %.2f, ours of it %.2f)\n",
                        cipher == 0 ? "AES_128" : "AES_256", kKindNames[kind], eaxChain(cipher, k), eaxSide(cipher, k),
                        work, work / ctr, ours / work);
        }
    }
    return status;
}
