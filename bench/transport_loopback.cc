// The client transport's throughput and cost: commands per second through the packet handler and the UDP
// client to a loopback peer that acknowledges them (next to a bare UDP round trip over the same loopback),
// and CPU time per 1,000 voice packets received and sent, next to opening and sealing the same packets with
// AES-EAX alone (ours, on OpenSSL's AES) and with libtomcrypt's EAX alone (the library the voice path used
// to seal with); "before_us_per_1000" is the path's CPU with libtomcrypt's EAX time in place of ours.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "velmora_client_lib/src/net/packethandler.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/packet/outgoing_command_packets.h"
#include "velmora_common_lib/src/packet/outgoing_voice_packets.h"
#include "velmora_common_lib/src/packet/packet_crypto.h"

namespace {

using namespace com::velmora;
using Clock = std::chrono::steady_clock;

constexpr int kCommands = 1000;
// Both halves of the command benchmark keep to this limit, so their rates differ by the cost of
// the path and not by how much is in flight.
constexpr int kWindow = 64;
constexpr int kVoicePackets = 1000;

// Fixed bytes, reduced modulo 256: s[0] is 3 and s[9] is 264 - 256 = 8. Every connection given to
// completeCrypto starts from the same secret, which lets one connection seal packets that another
// can open.
std::array<uint8_t, 64> secret() {
    std::array<uint8_t, 64> s{};
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 29 + 3);
    return s;
}

// Stands in for the handshake: it installs the shared secret directly, so a connection can carry
// encrypted packets at once.
void completeCrypto(Connection& connection) {
    connection.setCryptoMode(2);
    const auto s = secret();
    connection.initCryptoMode2(s.data(), "bench");
    connection.setCommandKeySwitch(0, 0);
}

// The end of the receive path: packets are counted and freed. The counters are atomic because
// delivery may happen on a different thread from the one reading them.
class Counting_Body : public SCBody {
public:
    void receiveCommand(std::unique_ptr<IncomingPacket>, PacketHandler_Base*, uint64_t, int32_t) override { ++commands; }
    void receiveVoice(std::unique_ptr<IncomingPacket>, PacketHandler_Base*, uint64_t, int32_t) override { ++voice; }
    void receiveWhisperVoice(std::unique_ptr<IncomingPacket>, PacketHandler_Base*, uint64_t, int32_t) override {}
    std::atomic<uint64_t> commands{0};
    std::atomic<uint64_t> voice{0};
};

// Takes the place of the UDP client in the voice benchmarks. The packet is freed on return, so the
// measured send path ends without a system call.
class Counting_Sender : public I_UDP_Packet_Sender {
public:
    void sendPacketTo(std::unique_ptr<OutgoingPacket> packet, const std::shared_ptr<GenericSocketData>&,
                      const VL_Endpoint_Both&) override {
        bytes += packet->getPacketSize();
    }
    uint32_t get_packet_overhead() const override { return 28; }
    uint64_t bytes = 0;
};

// A loopback UDP peer on its own thread. In acknowledging mode it answers every COMMAND datagram with an
// unencrypted ACK carrying `signature`; in echo mode it sends every datagram back unchanged.
class Loopback_Peer {
public:
    Loopback_Peer(bool acknowledge, std::array<uint8_t, 8> signature)
        : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)), m_acknowledge(acknowledge), m_signature(signature) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        // The port was left zero, so the kernel picks a free one at bind; getsockname reads it
        // back for the callers, who need it to address the peer.
        socklen_t length = sizeof at;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &length);
        port = ntohs(at.sin_port);
        // Started last, when the socket is bound and every member that run reads has been
        // initialized.
        m_thread = std::thread([this] { run(); });
    }
    // The socket is closed only after the join, since run uses it until it sees m_stop. An idle
    // thread notices within about 20 ms, the poll timeout.
    ~Loopback_Peer() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    uint16_t port = 0;

private:
    void run() {
        uint8_t buffer[2048];
        uint16_t ackId = 0;
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The timeout is there so that m_stop is looked at even when no datagram arrives.
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got <= 0) continue;
            if (!m_acknowledge) {
                ::sendto(m_fd, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), length);
                continue;
            }
            // The type is in the low four bits of byte 12, with flags above it, hence the mask.
            // Anything shorter than 13 bytes has no complete header and is dropped.
            if (got < 13 || (buffer[12] & 0x0F) != COMMAND) continue;
            // Layout of the answer: bytes 0 to 7 signature, 8 and 9 the ACK's own id, 10 type and
            // flag, 11 and 12 the id of the command being acknowledged, copied as it stands from
            // bytes 8 and 9 of the datagram. The type is at 10 here and at 12 in what the client
            // sends because this direction has no client id in its header.
            uint8_t ack[13];
            std::memcpy(ack, m_signature.data(), 8);
            writeBE16(ack + 8, ackId++);
            ack[10] = ACK | PACKET_FLAG_UNENCRYPTED;
            std::memcpy(ack + 11, buffer + 8, 2);
            ::sendto(m_fd, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    int m_fd;
    bool m_acknowledge;
    std::array<uint8_t, 8> m_signature;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Commands per second through the handler and the UDP client, each acknowledged by the peer, with at most
// kWindow in flight; next to kCommands datagrams of the same size echoed by a peer over bare sockets with the
// same window.
void BM_CommandsThroughLoopback(benchmark::State& state) {
    Counting_Body body;
    SCBody_Pending_Connection_Limiter limiter;
    UDPClient udp(2, nullptr, nullptr);
    udp.start();
    auto handler = std::make_unique<PacketHandler>(&udp, &body, &limiter, 1);
    auto sockets = udp.openDefaultSockets(handler.get(), 0);

    // The peer needs the signature when it is constructed, and the real connection needs the
    // peer's port. The probe breaks that circle: it has the same secret, so its signature serves
    // for the real connection too.
    Connection probe(1, nullptr, VL_Endpoint_Both());
    completeCrypto(probe);
    Loopback_Peer acknowledging(true, probe.getDummySignature());
    Loopback_Peer echo(false, {});
    const VL_Endpoint_Both server = VL_Endpoint_Both::fromUdpEndpoint(
        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), acknowledging.port));
    handler->addServerConnection(server, sockets[0]);
    // The keys and the client id are set on the handler's own connection before the first send;
    // the 5 matches the id given to each command packet below.
    auto connection = handler->findConnection(1);
    completeCrypto(*connection);
    handler->setClientID(server, 5, false, false);
    const std::string text = "clientupdate client_nickname=Bench client_input_muted=0 client_output_muted=0";

    const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in echoAt{};
    echoAt.sin_family = AF_INET;
    echoAt.sin_port = htons(echo.port);
    echoAt.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // As large as a command before any sealing: a 13-byte header and 77 bytes of text make 90.
    std::vector<uint8_t> datagram(13 + text.size(), 0x41);

    double handlerSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The sender spins, yielding, while 64 commands are unacknowledged, so a slot opens as
        // soon as an ACK is processed.
        for (int i = 0; i < kCommands; ++i) {
            while (handler->pendingAckCount() >= kWindow) std::this_thread::yield();
            handler->sendPacket(std::make_unique<OutgoingCommandPacket>(text, 5));
        }
        while (handler->pendingAckCount() != 0) std::this_thread::yield();
        // Read only after the pending count has dropped to zero, so the time includes the last
        // acknowledgement and not just the last send.
        const auto t1 = Clock::now();
        int inFlight = 0, answered = 0;
        uint8_t buffer[2048];
        // Sending comes first whenever the window has room: 64 datagrams go out, then each answer
        // lowers inFlight to 63 and lets one more go. Once all 1,000 are sent, only the receive
        // branch runs until the last answer is in.
        for (int sent = 0; answered < kCommands;) {
            if (sent < kCommands && inFlight < kWindow) {
                ::sendto(raw, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&echoAt), sizeof echoAt);
                ++sent;
                ++inFlight;
                continue;
            }
            if (::recv(raw, buffer, sizeof buffer, 0) > 0) {
                ++answered;
                --inFlight;
            }
        }
        const auto t2 = Clock::now();
        handlerSeconds += std::chrono::duration<double>(t1 - t0).count();
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    ::close(raw);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["commands_per_s"] = kCommands * iterations / handlerSeconds;
    state.counters["bare_udp_round_trips_per_s"] = kCommands * iterations / rawSeconds;
    // Both halves move the same number of datagrams, so the ratio of the rates is the inverse
    // ratio of the times: 0.1 s bare against 0.4 s through the handler gives 0.25, and 1 would
    // mean no added cost.
    state.counters["ratio_to_bare_udp"] = rawSeconds / handlerSeconds;

    // The handler is taken off the UDP client first, so that no datagram is delivered to it while
    // it is being destroyed. The local reference to the connection goes before the handler, and
    // the sockets go last.
    udp.remove_receiver(handler.get());
    connection.reset();
    handler.reset();
    sockets.clear();
}
// Real time, because much of the work happens on the UDP client's and the peers' threads, which
// this thread's CPU time would leave out.
BENCHMARK(BM_CommandsThroughLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// A handler with one accepted connection whose keys are installed, sending into a counter.
struct Voice_Setup {
    Voice_Setup() {
        handler = std::make_unique<PacketHandler>(&sender, &body, &limiter, 1);
        // No socket is needed: Counting_Sender ignores that argument.
        handler->addServerConnection(server, nullptr);
        connection = handler->findConnection(1);
        completeCrypto(*connection);
        handler->setClientID(server, 5, true, false);
    }
    ~Voice_Setup() {
        connection.reset();
        handler.reset();
    }
    // The handler keeps working with the body, sender and limiter it was given by address, so they
    // are declared before it and outlive it.
    Counting_Body body;
    Counting_Sender sender;
    SCBody_Pending_Connection_Limiter limiter;
    VL_Endpoint_Both server = VL_Endpoint_Both::fromUdpEndpoint(
        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("192.0.2.7"), 9987));
    std::unique_ptr<PacketHandler> handler;
    std::shared_ptr<Connection> connection;
};

// CPU per 1,000 voice packets: the whole path, EAX alone (ours and libtomcrypt's), and the path with
// libtomcrypt's EAX in place of ours.
void report(benchmark::State& state, double handlerCpu, double aesCpu, double tomcryptCpu) {
    // One iteration is 1,000 packets, so seconds per iteration times 1e6 is already microseconds
    // per 1,000. With 100 iterations and 0.5 s for the path, 0.2 s for our EAX and 0.6 s for
    // libtomcrypt's, the path costs 5,000, the share is 0.4, and "before" is 0.5 - 0.2 + 0.6 = 0.9
    // s, or 9,000.
    const double iterations = static_cast<double>(state.iterations());
    state.counters["cpu_us_per_1000_voice"] = 1e6 * handlerCpu / iterations;
    state.counters["eax_us_per_1000"] = 1e6 * aesCpu / iterations;
    state.counters["eax_share"] = aesCpu / handlerCpu;
    state.counters["tomcrypt_eax_us_per_1000"] = 1e6 * tomcryptCpu / iterations;
    state.counters["before_us_per_1000"] = 1e6 * (handlerCpu - aesCpu + tomcryptCpu) / iterations;
}

// 60 bytes of codec data per packet, as a 20 ms frame of speech at a modest rate.
const std::string kVoiceData(60, '\x5a');

// CPU time to receive 1,000 sealed voice packets (check, open, account, deliver); next to opening them alone.
void BM_VoiceReceiveCpu(benchmark::State& state) {
    Voice_Setup setup;
    // Plays the sending side: its keys match those of the handler's connection, and the packets
    // can be sealed in advance without using the connection under test.
    Connection twin(1, nullptr, VL_Endpoint_Both());
    completeCrypto(twin);
    std::vector<std::string> wire;
    std::vector<Key_Nonce> keys;
    for (int i = 0; i < kVoicePackets; ++i) {
        // The header of a received packet: 8 bytes for the tag, 2 for the packet id, 1 for the
        // type. With the 5-byte payload head and 60 bytes of data, a packet is 76 bytes.
        std::string bytes(11, '\0');
        auto* p = reinterpret_cast<uint8_t*>(bytes.data());
        writeBE16(p + 8, static_cast<uint16_t>(i));
        p[10] = VOICE;
        std::string payload(5, '\0');
        writeBE16(reinterpret_cast<uint8_t*>(payload.data()), static_cast<uint16_t>(i));
        writeBE16(reinterpret_cast<uint8_t*>(payload.data()) + 2, 7);
        payload[4] = 4;
        bytes += payload + kVoiceData;
        // Fetched again because the append may have moved the string's buffer, leaving the earlier
        // pointer dangling.
        p = reinterpret_cast<uint8_t*>(bytes.data());
        // The key depends on the packet id, so each one is kept for the two loops that open the
        // packets without the handler.
        keys.push_back(twin.getKeyNonce(0, static_cast<uint16_t>(i), VOICE, 0).keyNonce);
        // The three bytes from offset 8 (id and type) are authenticated but stay readable; the 65
        // from offset 11 are encrypted in place, and the tag goes to the front.
        eaxEncryptPacket(keys.back(), AES_128, p + 8, 3, p + 11, bytes.size() - 11, p);
        wire.push_back(bytes);
    }
    register_crypto_descriptors();
    // The lookup finds only ciphers already registered, so it must follow
    // register_crypto_descriptors.
    const int aes = find_cipher("rijndael");
    double handlerCpu = 0, aesCpu = 0, tomcryptCpu = 0;
    for (auto _ : state) {
        // std::clock counts the CPU time of the whole process, not elapsed time. The four readings
        // divide an iteration into the handler's path, our EAX and libtomcrypt's.
        const std::clock_t c0 = std::clock();
        for (const std::string& bytes : wire)
            setup.handler->receivePacket(std::make_unique<IncomingPacket>(
                reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), 1, setup.server));
        const std::clock_t c1 = std::clock();
        for (size_t i = 0; i < wire.size(); ++i) {
            // Opening overwrites the body in place, so it works on a copy; otherwise the next pass
            // would find plain text and fail. Both EAX loops pay for this copy, which keeps them
            // comparable.
            std::string copy = wire[i];
            auto* p = reinterpret_cast<uint8_t*>(copy.data());
            benchmark::DoNotOptimize(eaxDecryptPacket(keys[i], AES_128, p + 8, 3, p + 11, copy.size() - 11, p));
        }
        const std::clock_t c2 = std::clock();
        for (size_t i = 0; i < wire.size(); ++i) {
            std::string copy = wire[i];
            auto* p = reinterpret_cast<uint8_t*>(copy.data());
            // Reset for each packet, so a call that fails before comparing the tag also counts as
            // a refusal.
            int ok = 0;
            eax_decrypt_verify_memory(aes, keys[i].key(), 16, keys[i].nonce(), 16, p + 8, 3, p + 11,
                                      copy.size() - 11, p + 11, p, TAG_LENGTH, &ok);
            if (ok != 1) state.SkipWithError("libtomcrypt refused a packet");
        }
        const std::clock_t c3 = std::clock();
        handlerCpu += double(c1 - c0) / CLOCKS_PER_SEC;
        aesCpu += double(c2 - c1) / CLOCKS_PER_SEC;
        tomcryptCpu += double(c3 - c2) / CLOCKS_PER_SEC;
    }
    // A handler that dropped everything would look very fast; this catches a run in which nothing
    // reached the body.
    if (setup.body.voice == 0) state.SkipWithError("no voice packet was delivered");
    report(state, handlerCpu, aesCpu, tomcryptCpu);
}
BENCHMARK(BM_VoiceReceiveCpu)->Unit(benchmark::kMillisecond);

// CPU time to send 1,000 voice packets (id, key, seal, account); next to sealing them alone.
void BM_VoiceSendCpu(benchmark::State& state) {
    Voice_Setup setup;
    register_crypto_descriptors();
    const int aes = find_cipher("rijndael");
    double handlerCpu = 0, aesCpu = 0, tomcryptCpu = 0;
    // One key, for packet id 0, serves both EAX loops. Finding the key for each packet is
    // therefore charged to the handler's path alone.
    const Key_Nonce key = setup.connection->getKeyNonce(1, 0, VOICE, 0).keyNonce;
    // Carries on across iterations and wraps from 65535 to 0.
    uint16_t voiceId = 0;
    for (auto _ : state) {
        const std::clock_t c0 = std::clock();
        for (int i = 0; i < kVoicePackets; ++i)
            setup.handler->sendPacket(std::make_unique<OutgoingVoicePacket>(
                reinterpret_cast<const uint8_t*>(kVoiceData.data()), static_cast<uint32_t>(kVoiceData.size()), 5,
                voiceId++, 4, 0, 1, false, 255));
        const std::clock_t c1 = std::clock();
        for (int i = 0; i < kVoicePackets; ++i) {
            // A sent packet is 13 bytes of header, 3 of voice head and 60 of data, 76 in all. The
            // five header bytes from offset 8 are authenticated and the 63 from offset 13 are
            // sealed.
            uint8_t packet[13 + 3 + 60];
            std::memset(packet, 0x5a, sizeof packet);
            eaxEncryptPacket(key, AES_128, packet + 8, 5, packet + 13, sizeof packet - 13, packet);
            benchmark::DoNotOptimize(packet);
        }
        const std::clock_t c2 = std::clock();
        for (int i = 0; i < kVoicePackets; ++i) {
            uint8_t packet[13 + 3 + 60];
            std::memset(packet, 0x5a, sizeof packet);
            unsigned char tag[16];
            // Passed in as the room for the tag and overwritten with the length produced, so it is
            // set again for each packet.
            unsigned long taglen = TAG_LENGTH;
            eax_encrypt_authenticate_memory(aes, key.key(), 16, key.nonce(), 16, packet + 8, 5, packet + 13,
                                            sizeof packet - 13, packet + 13, tag, &taglen);
            benchmark::DoNotOptimize(packet);
        }
        const std::clock_t c3 = std::clock();
        handlerCpu += double(c1 - c0) / CLOCKS_PER_SEC;
        aesCpu += double(c2 - c1) / CLOCKS_PER_SEC;
        tomcryptCpu += double(c3 - c2) / CLOCKS_PER_SEC;
    }
    report(state, handlerCpu, aesCpu, tomcryptCpu);
}
BENCHMARK(BM_VoiceSendCpu)->Unit(benchmark::kMillisecond);

}  // namespace

VELMORA_BENCHMARK_MAIN();
