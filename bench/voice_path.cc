// The voice path of one connection, each side next to the AES-EAX work of the same packet measured in the same run:
//  - sending: sendVoice of a 60-byte frame through the real packet handler and UDP client to the test voice server
//    on loopback, beside building and sealing that voice packet alone ("vs_seal", a rate ratio; the target is at
//    least 0.5). The same run also times the floor no sender can go below: a bare sendto() of sealed voice
//    datagrams of the same size on the connection's own socket to the same server ("floor_ns"; "vs_floor" is
//    send_ns / floor_ns, and "seal_at_floor" is the vs_seal that a send costing only the floor would reach).
//    The floor uses the connection's socket rather than a second one: a datagram from a new address makes
//    the test server move the session to that address;
//  - receiving: the decision whether a received 60-byte voice packet is heard (with a 5,000-client tree) up to the
//    decoders, beside opening (verifying and decrypting) that packet ("vs_open", a cost ratio; the target is at
//    most 0.25, which lies below the floor's "floor_vs_open" on machines where freeing a packet and two mutexes
//    cost more than a quarter of an opening). The packets come as the transport hands them on: opened and
//    marked as checked. The decoder here drops each packet it takes over, so decide_ns includes freeing it.
//    The same run times the floor under the decision: taking and releasing the two recursive mutexes it
//    takes (the handler's, then the audio side's around the decoders) and freeing a packet made the same way
//    ("floor_ns"; "floor_vs_open" is the least vs_open a decision could reach, "free_ns" the freeing alone).
// Both sides run in batches of 1,000 packets prepared outside the timed part.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <boost/asio/ip/udp.hpp>

#include "bench_main.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_client_lib/src/packet_handler_transport.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_client_lib/tests/mock/recording_audio.h"
#include "velmora_client_lib/tests/mock/recording_transport.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/net/udpsockets.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/outgoing_voice_packets.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/variables_groups.h"

#include "bench_fixtures.h"
#include "test_tools.h"
#include "voice_server_process.h"

using namespace com::velmora;
using namespace com::velmora::client_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBatch = 1000;
constexpr size_t kFrame = 60;

double nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// ---- Sending ----------------------------------------------------------------------------------------------------

void trust_test_root(const std::string& rootPrivateHex) {
    const std::string scalar = velmora_test::from_hex(rootPrivateHex);
    com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
    com::velmora3::vl3cert::public_from_private(anchors.root.data, reinterpret_cast<const uint8_t*>(scalar.data()));
    com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
}

void BM_SendVoice60(benchmark::State& state) {
    register_crypto_descriptors();
    const std::string rootPrivateHex = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";
    trust_test_root(rootPrivateHex);
    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 600;
    options.config = {{"handshake", {{"mode", 3}, {"root_private_hex", rootPrivateHex}}}};
    velmora_test::Voice_Server_Process server(options);

    UDPClient udp(2, nullptr, nullptr);
    udp.start();
    RandomNumberVLPWrapper random;
    const std::set<std::string> forwarded;
    Packet_Handler_Transport* transport = nullptr;
    Server_Connection_Services services;
    services.transport = [&udp, &transport](SCBody& receiver, SCBody_Pending_Connection_Limiter& limiter,
                                            uint64_t id, int32_t port) -> std::unique_ptr<I_Server_Transport> {
        auto made = std::make_unique<Packet_Handler_Transport>(udp, receiver, limiter, id, port);
        transport = made.get();
        return made;
    };
    uint32_t result = 0;
    auto handler = std::make_unique<ServerConnectionHandler>(1, nullptr, nullptr, nullptr, random, 0, forwarded,
                                                             services, result);
    auto identity = std::make_unique<EccKeyPair>();
    identity->create(random.get());
    handler->startConnection(std::move(identity), 0, "127.0.0.1", server.port(), "bench", "", "", "", "hw",
                             std::nullopt);
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (handler->getConnectStatus() < STATUS_CONNECTED && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::shared_ptr<Connection> connection = transport ? transport->getConnection() : nullptr;
    if (handler->getConnectStatus() < STATUS_CONNECTED || !connection) {
        state.SkipWithError("not connected to the test voice server");
        handler.reset();
        udp.stop();
        return;
    }
    const auto cipher = static_cast<int32_t>(connection->getEncryptionCipher());
    const int socketHandle = connection->getSocket()->socket()->native_handle();
    const VL_Endpoint_Both serverAddress = connection->getRemoteAddress();

    const std::vector<uint8_t> frame(kFrame, 0x42);
    // The floor's datagrams, sealed as the seal side seals them. The server drops them (they do not verify).
    std::vector<std::vector<uint8_t>> sealed;
    for (uint16_t i = 0; i < kBatch; ++i) {
        OutgoingVoicePacket packet(frame.data(), kFrame, 1, i, 4, 1, 1, false, VOICE_TRAILER_ABSENT);
        packet.setPacketId(i);
        packet.encrypt(velmora_bench::packetKey(cipher, i), false, cipher);
        sealed.emplace_back(packet.data(), packet.data() + packet.getPacketSize());
    }
    Clock::duration send{}, seal{}, floor{};
    uint16_t id = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (handler->sendVoice(kFrame, frame.data(), 4) != 0) state.SkipWithError("sendVoice refused");
        }
        const auto middle = Clock::now();
        for (int i = 0; i < kBatch; ++i, ++id) {
            OutgoingVoicePacket packet(frame.data(), kFrame, 1, id, 4, 1, 1, false, VOICE_TRAILER_ABSENT);
            packet.setPacketId(id);
            packet.encrypt(velmora_bench::packetKey(cipher, id), false, cipher);
            benchmark::DoNotOptimize(packet.data());
        }
        const auto sealed_at = Clock::now();
        for (const auto& datagram : sealed) {
            if (::sendto(socketHandle, datagram.data(), datagram.size(), MSG_NOSIGNAL, serverAddress.sockAddr(),
                         serverAddress.sockAddrLength()) < 0) {
                state.SkipWithError("sendto failed");
            }
        }
        floor += Clock::now() - sealed_at;
        seal += sealed_at - middle;
        send += middle - start;
    }
    const double packets = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    state.counters["send_ns"] = nanos(send) / packets;
    state.counters["seal_ns"] = nanos(seal) / packets;
    state.counters["vs_seal"] = nanos(send) > 0 ? nanos(seal) / nanos(send) : 0;  // send rate / seal rate
    state.counters["floor_ns"] = nanos(floor) / packets;
    state.counters["vs_floor"] = nanos(floor) > 0 ? nanos(send) / nanos(floor) : 0;
    state.counters["seal_at_floor"] = nanos(floor) > 0 ? nanos(seal) / nanos(floor) : 0;
    handler.reset();
    udp.stop();
}
// Bounded: every packet becomes an event of the test server.
BENCHMARK(BM_SendVoice60)->Iterations(20)->Unit(benchmark::kMicrosecond);

// ---- Receiving --------------------------------------------------------------------------------------------------

constexpr int kChannels = 100;
constexpr int kClients = 5000;
constexpr uint16_t kOwnId = 1;  // in channel 2, with every 100th client

// Takes each packet over and drops it, as a decoder with nothing to play would.
class Discarding_Decode_Manager final : public audio::I_Decode_Manager {
public:
    bool process_incoming_voice(uint64_t, audio::I_Connection_Audio&, std::unique_ptr<IncomingPacket> packet,
                                audio::VoicePlaybackParams& params) override {
        heard += params.accept;
        benchmark::DoNotOptimize(packet.get());
        return false;
    }
    void stop_connection_playback(uint64_t) override {}
    void reset_client_decoder(uint64_t, uint16_t, int32_t) override {}
    bool is_client_talking(uint64_t, uint16_t) override { return false; }
    uint64_t heard = 0;
};

class Bench_Audio final : public audio::I_Audio {
public:
    audio::I_Sound_Device_Manager* soundDeviceManager() override { return &devices; }
    audio::I_Playback_Side* playbackSide() override { return &playbackSideFake; }
    audio::I_Capture_Side* captureSide() override { return &captureSideFake; }

    Audio_Journal journal;
    Recording_PreProcessor preProcessor{journal};
    Recording_Encoder encoder{journal};
    Recording_Playback playback{journal};
    Discarding_Decode_Manager decoder;
    Recording_Capture_Side captureSideFake{journal};
    Recording_Playback_Side playbackSideFake{journal};
    Recording_Sound_Device_Manager devices{journal, preProcessor, encoder, playback, decoder};
};

const VL_Endpoint_Both& serverEndpoint() {
    static const VL_Endpoint_Both endpoint = VL_Endpoint_Both::fromUdpEndpoint(
        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 9987));
    return endpoint;
}

// Server-to-client voice datagram: MAC, packet id, type, then voice id, sender, codec and the frame.
std::vector<uint8_t> voiceDatagram(uint16_t packetId, uint16_t sender) {
    std::vector<uint8_t> datagram(11 + 5 + kFrame, 0x42);
    writeBE16(datagram.data() + 8, packetId);
    datagram[10] = VOICE;
    writeBE16(datagram.data() + 11, packetId);
    writeBE16(datagram.data() + 13, sender);
    datagram[15] = 4;
    return datagram;
}

void BM_ReceiveDecision5000(benchmark::State& state) {
    register_crypto_descriptors();
    Bench_Audio audioLayer;
    RandomNumberVLPWrapper random;
    const std::set<std::string> forwarded;
    auto record = std::make_shared<Transport_Record>();
    Server_Connection_Services services;
    services.transport = recording_transport_factory(record);
    services.audio = &audioLayer;
    uint32_t result = 0;
    ServerConnectionHandler handler(1, nullptr, nullptr, nullptr, random, 0, forwarded, services, result);
    auto identity = std::make_unique<EccKeyPair>();
    identity->create(random.get());
    handler.startConnection(std::move(identity), 0, "127.0.0.1", 9987, "me", "", "", "", "hw", std::nullopt);
    static_cast<I_Handshake_Host&>(handler).sendClientInit();
    const auto deliver = [&](const std::string& text) {
        handler.receiveCommand(IncomingPacket::makeLocalCommand(text, 1, serverEndpoint()), nullptr, 0, 0);
    };
    deliver("initserver aclid=" + std::to_string(kOwnId) +
            " pv=8 acn=me client_talk_power=50 virtualserver_version=3.13.0\\s[Build:\\s1573118010]");
    velmora_bench::deliverTree(deliver, kChannels, kClients, 0, true);
    if (handler.getConnectStatus() != STATUS_CONNECTION_ESTABLISHED ||
        handler.openPlaybackDevice("bench", "") != 0) {
        state.SkipWithError("the connection is not established or has no playback");
        return;
    }

    // Senders in the own channel (heard) and elsewhere (silenced), taking turns.
    std::vector<uint16_t> senders;
    for (int clid = 101; clid <= kClients; clid += 100) senders.push_back(static_cast<uint16_t>(clid));
    for (int clid = 102; clid <= kClients; clid += 100) senders.push_back(static_cast<uint16_t>(clid));

    constexpr int32_t cipher = 0;
    std::vector<std::vector<uint8_t>> sealed;
    for (int i = 0; i < kBatch; ++i) {
        auto datagram = voiceDatagram(static_cast<uint16_t>(i), senders[i % senders.size()]);
        eaxEncryptPacket(velmora_bench::packetKey(cipher, static_cast<uint16_t>(i)), cipher, datagram.data() + 8, 3,
                         datagram.data() + 11, datagram.size() - 11, datagram.data());
        sealed.push_back(std::move(datagram));
    }

    Clock::duration decide{}, open{}, freeing{}, floor{};
    std::recursive_mutex handlerMutex, audioMutex;
    std::vector<std::unique_ptr<IncomingPacket>> batch(kBatch);
    // Received packets as the transport hands them on (opened, and marked as checked).
    const auto makeReadableBatch = [&] {
        for (int i = 0; i < kBatch; ++i) {
            const auto datagram = voiceDatagram(static_cast<uint16_t>(i), senders[i % senders.size()]);
            batch[i] = std::make_unique<IncomingPacket>(datagram.data(), static_cast<uint32_t>(datagram.size()), 1,
                                                        serverEndpoint());
            batch[i]->setState(PacketState::READABLE);
            batch[i]->markCheckedVoice();
        }
    };
    for (auto _ : state) {
        makeReadableBatch();
        auto start = Clock::now();
        for (auto& packet : batch) handler.receiveVoice(std::move(packet), nullptr, 0, 0);
        decide += Clock::now() - start;

        for (int i = 0; i < kBatch; ++i) {
            batch[i] = std::make_unique<IncomingPacket>(sealed[i].data(), static_cast<uint32_t>(sealed[i].size()), 1,
                                                        serverEndpoint());
        }
        start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (!batch[i]->decrypt(velmora_bench::packetKey(cipher, static_cast<uint16_t>(i)), cipher)) {
                state.SkipWithError("refused");
            }
        }
        open += Clock::now() - start;

        makeReadableBatch();
        start = Clock::now();
        for (auto& packet : batch) packet.reset();
        freeing += Clock::now() - start;

        makeReadableBatch();
        start = Clock::now();
        for (auto& packet : batch) {
            { std::lock_guard lock(handlerMutex); }
            std::lock_guard lock(audioMutex);
            packet.reset();
        }
        floor += Clock::now() - start;
    }
    const double packets = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(packets));
    state.counters["heard_share"] = audioLayer.decoder.heard / packets;
    state.counters["decide_ns"] = nanos(decide) / packets;
    state.counters["open_ns"] = nanos(open) / packets;
    state.counters["vs_open"] = nanos(open) > 0 ? nanos(decide) / nanos(open) : 0;
    state.counters["free_ns"] = nanos(freeing) / packets;
    state.counters["floor_ns"] = nanos(floor) / packets;
    state.counters["floor_vs_open"] = nanos(open) > 0 ? nanos(floor) / nanos(open) : 0;
}
BENCHMARK(BM_ReceiveDecision5000)->Unit(benchmark::kMicrosecond);

}  // namespace

VELMORA_BENCHMARK_MAIN();
