// The base of every datagram the client sends (client-to-server layout, 13-byte header): owned bytes, packet id
// and generation, destination, socket and local source address, and the encryption that seals it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velmora_common_lib/src/net/vl_endpoint_both.h"
#include "velmora_common_lib/src/packet/local_address.h"
#include "velmora_common_lib/src/packet/packet_crypto.h"
#include "velmora_common_lib/src/packet/packet_types.h"

namespace com::velmora {

class OutgoingPacket {
public:
    // A READABLE packet of 13 + payloadLength bytes (never less than 13), packet id 0, type 0, bit 7 of the type
    // byte set when `unencrypted`; the payload is left to the subclass.
    OutgoingPacket(uint32_t payloadLength, bool unencrypted);
    virtual ~OutgoingPacket();
    OutgoingPacket& operator=(const OutgoingPacket&) = delete;

    static constexpr uint32_t getHeaderSize() { return CLIENT_HEADER_SIZE; }

    uint16_t getPacketId() const { return readBE16(m_Data.get() + 8); }
    void setPacketId(uint16_t id) { writeBE16(m_Data.get() + 8, id); }
    // The client id is written to bytes 10-11; its reader answers 1 like every packet of the client's side.
    void setClientId(uint16_t clientId) { writeBE16(m_Data.get() + 10, clientId); }
    uint16_t getClientId() const { return 1; }
    uint8_t getType() const { return m_Data[12] & PACKET_TYPE_MASK; }
    uint8_t getTypeByte() const { return m_Data[12]; }
    // Replaces bits 0-3 of the type byte, keeping the flags.
    void setType(uint8_t type) { m_Data[12] = static_cast<uint8_t>((m_Data[12] & 0xF0) | (type & PACKET_TYPE_MASK)); }
    bool isUnencrypted() const { return (m_Data[12] & PACKET_FLAG_UNENCRYPTED) != 0; }
    bool hasFragmentFlag() const { return (m_Data[12] & PACKET_FLAG_FRAGMENTED) != 0; }
    void setFragmentFlag(bool on) { setFlag(PACKET_FLAG_FRAGMENTED, on); }
    bool hasFlag(uint8_t flag) const { return (m_Data[12] & flag) != 0; }
    void setFlag(uint8_t flag, bool on);
    // Writes the 8 bytes of the MAC field (a dummy signature for unencrypted packets).
    void setMac(const uint8_t* mac);

    uint64_t getGeneration() const { return m_Generation; }
    void setGeneration(uint64_t generation) { m_Generation = generation; }
    PacketState getState() const { return m_State; }
    uint32_t getPacketSize() const { return m_DataSize; }
    uint8_t* data() { return m_Data.get(); }
    const uint8_t* data() const { return m_Data.get(); }
    uint32_t capacity() const { return m_Capacity; }
    // Shortens or regrows the packet within its capacity.
    void setDataSize(uint32_t size);
    // Replaces the buffer (capacity bytes, `size` of them in use), as the command compression does.
    void replaceData(std::unique_ptr<uint8_t[]> buffer, uint32_t capacity, uint32_t size);
    std::string getPayloadString() const;

    const VL_Endpoint_Both& getDestination() const { return m_Destination; }
    void setDestination(const VL_Endpoint_Both& destination) { m_Destination = destination; }
    uint32_t getSocketId() const { return m_SocketId; }
    void setSocketId(uint32_t socketId) { m_SocketId = socketId; }

    // The local address the datagram leaves from: the control message of the send (empty when none is set).
    void setLocalAddress(const std::optional<Local_Address>& address);
    const uint8_t* controlData() const { return m_Control; }
    size_t controlLength() const { return m_ControlLength; }

    // Seals a READABLE packet: AES-EAX over the payload (bytes 13..), bytes 8-12 as associated data, the 8-byte
    // tag into bytes 0-7; the state becomes ENCRYPTED and the size stays. Unless the type is VOICE_WHISPER the
    // packet must fit get_packet_mtu(is_ipv6); a larger one is the sender's broken invariant.
    void encrypt(const Key_Nonce& keyNonce, bool is_ipv6, int32_t cipher);

protected:
    // A copy of the bytes, size, socket id, destination, state, generation and local address.
    OutgoingPacket(const OutgoingPacket& other);
    // A packet whose datagram is `size` bytes as given, no header added (capacity at least 13).
    OutgoingPacket(const uint8_t* bytes, uint32_t size);

    uint8_t* payload() { return m_Data.get() + CLIENT_HEADER_SIZE; }

private:
    std::unique_ptr<uint8_t[]> m_Data;
    uint32_t m_Capacity = 0;
    uint32_t m_DataSize = 0;
    uint64_t m_Generation = 0;
    PacketState m_State = PacketState::READABLE;
    alignas(8) uint8_t m_Control[40] = {};
    size_t m_ControlLength = 0;
    VL_Endpoint_Both m_Destination;
    uint32_t m_SocketId = 0;
};

}  // namespace com::velmora
