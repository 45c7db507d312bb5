/*
 * Holds one datagram from construction to sealing, with header and payload in a single buffer so
 * that encryption can work in place. The size in use may change but stays within the capacity,
 * which is kept at 13 bytes or more so that header accessors stay inside the buffer. A packet
 * starts READABLE, is filled and addressed, and encrypt then marks it ENCRYPTED.
 */
#include "velmora_common_lib/src/packet/outgoingpacket.h"

#include <algorithm>
#include <cstring>

#include "velmlog/src/lib/log.h"

namespace com::velmora {

OutgoingPacket::OutgoingPacket(uint32_t payloadLength, bool unencrypted)
    : m_Data(std::make_unique<uint8_t[]>(CLIENT_HEADER_SIZE + payloadLength)),
      m_Capacity(CLIENT_HEADER_SIZE + payloadLength),
      m_DataSize(CLIENT_HEADER_SIZE + payloadLength) {
    // make_unique zeroes the array, so ids, type and MAC field already read 0 and only the flag
    // needs writing.
    m_Data[12] = unencrypted ? PACKET_FLAG_UNENCRYPTED : 0;
}

// A 5-byte datagram gets capacity 13 and size 5, so reading its type byte stays in bounds.
OutgoingPacket::OutgoingPacket(const uint8_t* bytes, uint32_t size)
    : m_Data(std::make_unique<uint8_t[]>(std::max(size, CLIENT_HEADER_SIZE))),
      m_Capacity(std::max(size, CLIENT_HEADER_SIZE)),
      m_DataSize(size) {
    if (size != 0) std::memcpy(m_Data.get(), bytes, size);
}

// The buffer is duplicated, so sealing one packet leaves the other's bytes alone. Capacity follows
// the size in use, so a copy of a shortened packet cannot grow back.
OutgoingPacket::OutgoingPacket(const OutgoingPacket& other)
    : m_Data(std::make_unique<uint8_t[]>(std::max(other.m_DataSize, CLIENT_HEADER_SIZE))),
      m_Capacity(std::max(other.m_DataSize, CLIENT_HEADER_SIZE)),
      m_DataSize(other.m_DataSize),
      m_Generation(other.m_Generation),
      m_State(other.m_State),
      m_ControlLength(other.m_ControlLength),
      m_Destination(other.m_Destination),
      m_SocketId(other.m_SocketId) {
    std::memcpy(m_Data.get(), other.m_Data.get(), m_DataSize);
    std::memcpy(m_Control, other.m_Control, sizeof(m_Control));
}

OutgoingPacket::~OutgoingPacket() = default;

void OutgoingPacket::setFlag(uint8_t flag, bool on) {
    if (on) {
        m_Data[12] |= flag;
    } else {
        m_Data[12] &= static_cast<uint8_t>(~flag);
    }
}

void OutgoingPacket::setMac(const uint8_t* mac) { std::memcpy(m_Data.get(), mac, MAC_SIZE); }

void OutgoingPacket::setDataSize(uint32_t size) {
    VL_ASSERT(size <= m_Capacity, "OutPacket");
    m_DataSize = size;
}

void OutgoingPacket::replaceData(std::unique_ptr<uint8_t[]> buffer, uint32_t capacity, uint32_t size) {
    VL_ASSERT(size <= capacity && capacity >= CLIENT_HEADER_SIZE, "OutPacket");
    // The old buffer is freed here, which invalidates pointers obtained earlier from data() or
    // payload().
    m_Data = std::move(buffer);
    m_Capacity = capacity;
    m_DataSize = size;
}

std::string OutgoingPacket::getPayloadString() const {
    // Without this check the unsigned subtraction below would wrap for a raw datagram shorter than
    // the header.
    if (m_DataSize <= CLIENT_HEADER_SIZE) return {};
    return std::string(reinterpret_cast<const char*>(m_Data.get()) + CLIENT_HEADER_SIZE,
                       m_DataSize - CLIENT_HEADER_SIZE);
}

void OutgoingPacket::setLocalAddress(const std::optional<Local_Address>& address) {
    std::memset(m_Control, 0, sizeof(m_Control));
    m_ControlLength = address ? address->toControl(m_Control, sizeof(m_Control)) : 0;
}

void OutgoingPacket::encrypt(const Key_Nonce& keyNonce, bool is_ipv6, int32_t cipher) {
    // Encryption overwrites the payload, so a second pass would encrypt ciphertext.
    VL_ASSERT(m_State == PacketState::READABLE, "OutPacket");
    if (getType() != VOICE_WHISPER && m_DataSize > get_packet_mtu(is_ipv6)) {
        logging::assertionFailed("m_DataSize <= get_packet_mtu(is_ipv6)", __FILE__, __LINE__,
                                 "We tried to make a packet >= MTU, bad idea", "OutPacket");
    }
    uint8_t* p = m_Data.get();
    eaxEncryptPacket(keyNonce, cipher, p + MAC_SIZE, CLIENT_HEADER_SIZE - MAC_SIZE, p + CLIENT_HEADER_SIZE,
                     m_DataSize - CLIENT_HEADER_SIZE, p);
    m_State = PacketState::ENCRYPTED;
}

}  // namespace com::velmora
