// The client's small control datagrams: ping, the confirmations (ack, ack-low, pong) that answer a packet id,
// and the raw query datagram.
#pragma once

#include <cstdint>

#include "velmora_common_lib/src/packet/outgoingpacket.h"

namespace com::velmora {

// PING: 13 bytes, no payload.
class OutgoingPingPacket : public OutgoingPacket {
public:
    OutgoingPingPacket(uint16_t clientId, bool unencrypted);
};

// A packet of `type` whose 2-byte payload is the packet id it answers; 15 bytes.
class OutgoingConfirmationPacket : public OutgoingPacket {
public:
    OutgoingConfirmationPacket(uint8_t type, uint16_t answeredPacketId, uint16_t clientId, bool unencrypted);
    // Encrypted, client id 0, sent to `destination` (before the server has given a client id).
    OutgoingConfirmationPacket(uint8_t type, uint16_t answeredPacketId, const VL_Endpoint_Both& destination);
};

// ACK: answers a COMMAND.
class OutgoingAckPacket : public OutgoingConfirmationPacket {
public:
    OutgoingAckPacket(uint16_t answeredPacketId, uint16_t clientId, bool unencrypted);
    OutgoingAckPacket(uint16_t answeredPacketId, const VL_Endpoint_Both& destination);
};

// ACK_LOW: answers a COMMAND_LOW.
class OutgoingAckLowPacket : public OutgoingConfirmationPacket {
public:
    OutgoingAckLowPacket(uint16_t answeredPacketId, uint16_t clientId, bool unencrypted);
};

// PONG: answers a PING.
class OutgoingPongPacket : public OutgoingConfirmationPacket {
public:
    OutgoingPongPacket(uint16_t pingPacketId, uint16_t clientId, bool unencrypted);
};

// A datagram of exactly the given bytes (no header is added), for the socket `socketId` and `destination`.
class OutgoingQueryPacket : public OutgoingPacket {
public:
    OutgoingQueryPacket(const uint8_t* bytes, uint32_t size, uint32_t socketId, const VL_Endpoint_Both& destination);
};

}  // namespace com::velmora
