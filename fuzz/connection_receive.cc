// Drives a connection's receive side the way the packet handler does, with datagrams a peer chooses: the
// arrival window and generation, receive accounting with address changes, ordered delivery with fragment
// runs and compressed commands, the packet cache, pings and pongs. Delivery must stay in id order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/crypto_registry.h"

using namespace com::velmora;

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

class Fuzz_Clock final : public I_Connection_Clock {
public:
    uint64_t now_ms() override { return ms; }
    int64_t now_seconds() override { return static_cast<int64_t>(ms / 1000); }
    uint64_t ms = 1'000'000;
};

VL_Endpoint_Both endpoint(uint16_t port)
{
    return VL_Endpoint_Both::fromUdpEndpoint(
        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("192.0.2.7"), port));
}

}  // namespace

// Records: type byte (low nibble: type modulo 9, high nibble: flags), two id bytes (with the top bit of the
// first set, the id is the expected one plus the low 6 bits of the second), a length byte (low 5 bits: payload
// bytes that follow; 0x20: from another port; 0x40: advance the clock 1.5 s; 0x80: cache the packet instead).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = (register_crypto_descriptors(), true);
    (void)registered;
    auto clock = std::make_shared<Fuzz_Clock>();
    Connection connection(1, nullptr, endpoint(50000), clock);

    size_t at = 0;
    while (at + 4 <= size) {
        const uint8_t typeByte = data[at];
        const auto type = static_cast<uint8_t>((typeByte & 0x0F) % PACKET_TYPE_COUNT);
        const uint8_t flags = typeByte & 0x70;  // never the unencrypted flag: it is refused before this point
        uint16_t id = static_cast<uint16_t>((data[at + 1] << 8) | data[at + 2]);
        if (data[at + 1] & 0x80)
            id = static_cast<uint16_t>(connection.getLastDeliveredID(type) + 1 + (data[at + 2] & 0x3F));
        const uint8_t control = data[at + 3];
        const size_t length = std::min<size_t>(control & 0x1F, size - at - 4);
        std::vector<uint8_t> bytes(11, 0);
        bytes[8] = static_cast<uint8_t>(id >> 8);
        bytes[9] = static_cast<uint8_t>(id);
        bytes[10] = static_cast<uint8_t>(type | flags);
        bytes.insert(bytes.end(), data + at + 4, data + at + 4 + length);
        at += 4 + length;
        if (control & 0x40) clock->ms += 1500;

        auto packet = std::make_unique<IncomingPacket>(bytes.data(), static_cast<uint32_t>(bytes.size()), 1,
                                                       endpoint(50000));
        if (control & 0x80) {
            connection.cachePacket(packet);
            continue;
        }
        const int64_t generation = connection.getIncomingGeneration(id, type);
        if (generation < 0) continue;
        packet->setGeneration(generation);
        connection.touchReceived();
        const int32_t accepted = connection.receivedPacket(type, id, static_cast<uint32_t>(bytes.size() + 28),
                                                           endpoint(control & 0x20 ? 50001 : 50000), std::nullopt);
        if (accepted == 1 || accepted == 3) continue;
        switch (type) {
        case COMMAND:
        case COMMAND_LOW: {
            if (!connection.insertSortedPacket(std::move(packet), type, id)) break;
            uint16_t last = connection.getLastDeliveredID(type);
            while (auto next = connection.getNextOrderedPacket(type)) {
                const uint16_t now = connection.getLastDeliveredID(type);
                check(static_cast<int16_t>(static_cast<uint16_t>(now - last)) > 0);
                check(next->getPacketId() == static_cast<uint16_t>(last + 1));
                last = now;
                connection.releaseCommandInProcess(type);
            }
            break;
        }
        case PING: connection.pingSent(id); break;
        case PONG: connection.pongReceived(id); break;
        default: break;
        }
        connection.sampleBandwidth(clock->ms);
    }
    for (auto& cached : connection.takeCachedPackets()) check(cached->isCached());
    std::string info;
    check(connection.buildConnectionInfo(info) == 0);
    for (uint32_t category = 0; category <= Connection::CATEGORY_TOTAL; ++category) {
        float loss = -1;
        connection.getPacketLoss(category, loss);
        check(loss >= 0.0f && loss <= 1.0f);
    }
    check(connection.getResendTimeout(static_cast<int32_t>(size % 50)) >= 300);
    return 0;
}
