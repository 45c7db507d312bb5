// Sealing speed of sent packets: packets built, encrypted and authenticated (AES-EAX, per-packet key) per second
// on one core for a 100-byte voice payload and a 500-byte command, and opening speed of received ones, each
// next to raw AES-128 block encryption of the same library (libtomcrypt), printed as a byte-rate ratio.
#include <benchmark/benchmark.h>
#include <tomcrypt.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/outgoing_command_packets.h"
#include "velmora_common_lib/src/packet/outgoing_voice_packets.h"

using namespace com::velmora;

namespace {

// Figures of the last run of each benchmark, for the summary: payload bytes per second.
double g_raw_aes128 = 0;
double g_rate[2][3] = {};  // [cipher][voice seal, command seal, voice open]
double g_packets[2][3] = {};

// A per-packet key as the connection hands it out: a kept digest with the packet id in its first two bytes.
Key_Nonce packetKey(int32_t cipher, uint16_t packetId) {
    uint8_t digest[64];
    for (int i = 0; i < 64; ++i) digest[i] = static_cast<uint8_t>(i * 29 + 3);
    digest[0] ^= static_cast<uint8_t>(packetId >> 8);
    digest[1] ^= static_cast<uint8_t>(packetId);
    const size_t k = cipherKeyLength(cipher);
    return Key_Nonce(digest, k, k);
}

void record(benchmark::State& state, int32_t cipher, int kind, uint64_t packets, size_t payload,
            std::chrono::steady_clock::time_point began) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    state.SetBytesProcessed(static_cast<int64_t>(packets * payload));
    g_packets[cipher][kind] = packets / seconds;
    g_rate[cipher][kind] = packets * payload / seconds;
    if (g_raw_aes128 > 0) state.counters["vs_raw_aes128"] = g_rate[cipher][kind] / g_raw_aes128;
}

// Raw AES-128: one key schedule, then ECB blocks over a 4 KiB buffer (the ceiling of any AES mode).
void BM_RawAes128(benchmark::State& state) {
    register_crypto_descriptors();
    const int index = find_cipher("rijndael");
    uint8_t key[16] = {1, 2, 3};
    symmetric_key schedule;
    rijndael_setup(key, 16, 0, &schedule);
    std::vector<uint8_t> buffer(4096, 0x5A);
    uint64_t bytes = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (size_t at = 0; at < buffer.size(); at += 16) {
            cipher_descriptor[index].ecb_encrypt(buffer.data() + at, buffer.data() + at, &schedule);
        }
        benchmark::DoNotOptimize(buffer.data());
        bytes += buffer.size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    g_raw_aes128 = bytes / seconds;
}
BENCHMARK(BM_RawAes128);

void BM_SealVoice100(benchmark::State& state) {
    const auto cipher = static_cast<int32_t>(state.range(0));
    const std::vector<uint8_t> voice(100, 0x42);
    uint16_t id = 0;
    uint64_t packets = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        OutgoingVoicePacket packet(voice.data(), 100, 7, id, 4, 0, 1, false, 255);
        packet.setPacketId(id);
        packet.encrypt(packetKey(cipher, id), false, cipher);
        benchmark::DoNotOptimize(packet.data());
        ++id;
        ++packets;
    }
    record(state, cipher, 0, packets, 100, began);
}
BENCHMARK(BM_SealVoice100)->ArgName("aes256")->Arg(0)->Arg(1);

void BM_SealCommand500(benchmark::State& state) {
    const auto cipher = static_cast<int32_t>(state.range(0));
    const std::string text(500 - 13, 'c');
    uint16_t id = 0;
    uint64_t packets = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        OutgoingCommandPacket packet(text, 7);
        packet.setPacketId(id);
        packet.encrypt(packetKey(cipher, id), false, cipher);
        benchmark::DoNotOptimize(packet.data());
        ++id;
        ++packets;
    }
    record(state, cipher, 1, packets, 500, began);
}
BENCHMARK(BM_SealCommand500)->ArgName("aes256")->Arg(0)->Arg(1);

// Opening: a received 100-byte voice payload verified and decrypted (a fresh copy of the datagram each time).
void BM_OpenVoice100(benchmark::State& state) {
    const auto cipher = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> datagram(11 + 5 + 95, 0x42);
    writeBE16(datagram.data() + 8, 9);
    datagram[10] = VOICE;
    const Key_Nonce key = packetKey(cipher, 9);
    eaxEncryptPacket(key, cipher, datagram.data() + 8, 3, datagram.data() + 11, datagram.size() - 11, datagram.data());
    uint64_t packets = 0;
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        IncomingPacket packet(datagram.data(), static_cast<uint32_t>(datagram.size()), 1, VL_Endpoint_Both());
        if (!packet.decrypt(packetKey(cipher, 9), cipher)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(packet.data());
        ++packets;
    }
    record(state, cipher, 2, packets, 100, began);
}
BENCHMARK(BM_OpenVoice100)->ArgName("aes256")->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_crypto_descriptors();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_raw_aes128 > 0) {
        std::printf("raw AES-128 (libtomcrypt ECB): %.1f MB/s per core\n", g_raw_aes128 / 1e6);
        const char* names[3] = {"seal 100-byte voice", "seal 500-byte command", "open 100-byte voice"};
        for (int cipher = 0; cipher < 2; ++cipher) {
            for (int kind = 0; kind < 3; ++kind) {
                if (g_rate[cipher][kind] <= 0) continue;
                std::printf("%s %s: %.0f packets/s per core, %.1f MB/s of payload, %.3f of raw AES-128\n",
                            cipher == 0 ? "AES_128" : "AES_256", names[kind], g_packets[cipher][kind],
                            g_rate[cipher][kind] / 1e6, g_rate[cipher][kind] / g_raw_aes128);
            }
        }
    }
    return 0;
}
