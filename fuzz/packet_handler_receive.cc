// The client packet handler's receive path on arbitrary server datagrams: a run of datagrams, each either
// raw bytes or a type, packet id, flags and payload that the harness seals with the key the client expects,
// so that ordering, fragment joining, decompression, the handshake filter and the INIT steps are reached.
// INIT datagrams are built in the size their step needs (the RSA and proof-of-work steps included), so the
// INIT exchange runs through all its steps and the error form can stand in for any of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "velmcrypto/src/base64.h"
#include "velmora_client_lib/src/net/packethandler.h"
#include "velmora_common_lib/src/packet/init_packets.h"
#include "velmora_common_lib/src/packet/packet_crypto.h"

namespace {

using namespace com::velmora;

class Null_Body : public SCBody {
public:
    void receiveCommand(std::unique_ptr<IncomingPacket> p, PacketHandler_Base*, uint64_t, int32_t) override {
        sink += p->getPacketSize();
    }
    void receiveVoice(std::unique_ptr<IncomingPacket> p, PacketHandler_Base*, uint64_t, int32_t) override {
        sink += p->getPacketSize();
    }
    void receiveWhisperVoice(std::unique_ptr<IncomingPacket> p, PacketHandler_Base*, uint64_t, int32_t) override {
        sink += p->getPacketSize();
    }
    uint64_t sink = 0;
};

class Null_Sender : public I_UDP_Packet_Sender {
public:
    void sendPacketTo(std::unique_ptr<OutgoingPacket>, const std::shared_ptr<GenericSocketData>&,
                      const VL_Endpoint_Both&) override {}
    uint32_t get_packet_overhead() const override { return 28; }
};

// `count` bytes of `payload` from `at` on, zero bytes past its end.
std::string bytesFrom(const uint8_t* payload, size_t length, size_t at, size_t count) {
    std::string out(count, '\0');
    for (size_t i = 0; i < count && at + i < length; ++i) out[i] = static_cast<char>(payload[at + i]);
    return out;
}

// A server INIT1 datagram: the first payload byte picks the step (1, 3, 5, 7 or 127), the rest fills the step's
// fields in the size the step needs. `error` gives the 16-byte error form, `longForm` the 35-byte step 1 with a
// cipher set, or a well-formed proof-of-work challenge in step 7. The RSA level stays small and so does the
// challenge's security, so each input runs quickly.
std::string initDatagram(const uint8_t* payload, size_t length, bool error, bool longForm) {
    static const uint8_t kSteps[] = {1, 3, 5, 7, INIT1_STEP_RESTART};
    const uint8_t pick = length != 0 ? payload[0] : 0;
    const uint8_t step = kSteps[pick % 5];
    std::string bytes = std::string(INIT1_MAGIC, 8) + std::string("\x00\x65", 2);
    bytes += static_cast<char>(0x88 | (error ? 0x40 : 0));
    bytes += static_cast<char>(step);
    if (error) return bytes + bytesFrom(payload, length, 1, 4);
    switch (step) {
    case 1:
        bytes += bytesFrom(payload, length, 1, 20);
        if (longForm) bytes += std::string("\x01", 1) + bytesFrom(payload, length, 21, 2);
        return bytes;
    case 3:
    case 5: {
        std::string block = bytesFrom(payload, length, 1, 232);
        block[63 + 64] |= 1;  // an odd n
        const uint32_t level = (static_cast<uint8_t>(block[131]) << 8 | static_cast<uint8_t>(block[130])) % 2000;
        writeBE32(reinterpret_cast<uint8_t*>(block.data()) + 128, level);
        return bytes + block;
    }
    case 7: {
        if (!longForm) return bytes + bytesFrom(payload, length, 1, length > 1 ? length - 1 : 0);
        const std::string puzzle = "{\"header\":\"" + velmcrypto::base64_encode_to_string(std::vector<uint8_t>(
                                                         payload + std::min<size_t>(length, 2), payload + length)) +
                                   "\",\"id\":\"fuzz\",\"security\":" + std::to_string(length > 1 ? payload[1] % 10 : 0) +
                                   ",\"ts\":1700000000}";
        return bytes + velmcrypto::base64_encode_to_string(std::vector<uint8_t>(puzzle.begin(), puzzle.end())) +
               std::string(1, '\0');
    }
    default:
        return bytes + bytesFrom(payload, length, 1, 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static Null_Body body;
    static Null_Sender sender;
    static SCBody_Pending_Connection_Limiter limiter;
    const VL_Endpoint_Both server = VL_Endpoint_Both::fromUdpEndpoint(
        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("192.0.2.7"), 9987));

    PacketHandler handler(&sender, &body, &limiter, 1);
    handler.addServerConnection(server, nullptr);
    std::shared_ptr<Connection> connection = handler.findConnection(1);
    // Phase: bit 0 an INIT exchange runs, bit 1 the keys are installed, bit 2 the server gave a client id.
    const uint8_t phase = data[0];
    if (phase & 1) handler.startINIT("clientinitiv alpha=AA omega=BB ot=1 a=1 ip", 1, {0, 1});
    if (phase & 2) {
        uint8_t secret[64];
        for (int i = 0; i < 64; ++i) secret[i] = static_cast<uint8_t>(i);
        connection->setCryptoMode(2);
        connection->initCryptoMode2(secret, "fuzz");
        connection->setCommandKeySwitch(4, 0);
    }
    if (phase & 4) handler.setClientID(server, 3, true, true);

    size_t at = 1;
    while (at + 4 <= size) {
        // Control byte: bits 0-3 type, bits 4-5 seal (0 raw bytes, 1 pre-handshake pair, 2 derived key,
        // 3 unencrypted with the dummy signature), bits 6-7 flags 0x10/0x40 of the type byte. A sealed INIT1
        // type is built by initDatagram instead, bit 7 giving the error form and bit 6 the long form.
        const uint8_t control = data[at];
        const uint16_t id = static_cast<uint16_t>((data[at + 1] << 8) | data[at + 2]);
        const size_t length = std::min<size_t>(data[at + 3] * 8u + (data[at + 3] & 7u), size - at - 4);
        const uint8_t* payload = data + at + 4;
        at += 4 + length;

        const int seal = (control >> 4) & 3;
        std::string bytes;
        if (seal == 0) {
            bytes.assign(reinterpret_cast<const char*>(payload), length);
        } else if ((control & 0x0F) == INIT1) {
            bytes = initDatagram(payload, length, (control & 0x80) != 0, (control & 0x40) != 0);
        } else {
            const uint8_t type = control & 0x0F;
            bytes.assign(11, '\0');
            bytes[8] = static_cast<char>(id >> 8);
            bytes[9] = static_cast<char>(id);
            uint8_t flags = static_cast<uint8_t>(((control & 0x40) ? 0x10 : 0) | ((control & 0x80) ? 0x40 : 0));
            if (seal == 3) flags |= PACKET_FLAG_UNENCRYPTED;
            bytes[10] = static_cast<char>(type | flags);
            bytes.append(reinterpret_cast<const char*>(payload), length);
            auto* p = reinterpret_cast<uint8_t*>(bytes.data());
            if (seal == 3) {
                const auto signature = connection->getDummySignature();
                std::memcpy(p, signature.data(), 8);
            } else if (type <= INIT1) {
                const Key_Nonce key = seal == 2 ? connection->getKeyNonce(0, id, type, 0).keyNonce : Key_Nonce();
                eaxEncryptPacket(key, connection->getEncryptionCipher(), p + 8, 3, p + 11, bytes.size() - 11, p);
            }
        }
        handler.receivePacket(std::make_unique<IncomingPacket>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                               static_cast<uint32_t>(bytes.size()), 1, server));
    }
    connection.reset();
    return 0;
}
