/*
 * Fills small datagrams in a fresh OutgoingPacket: the base constructor supplies a zeroed buffer
 * with the unencrypted bit settled, and the body then writes type, client id and any payload. The
 * acks and the pong share one confirmation constructor and differ only in the type they hand to
 * it. The query packet goes another way, copying its bytes as given and setting only members kept
 * beside the buffer.
 */
#include "velmora_common_lib/src/packet/outgoing_control_packets.h"

namespace com::velmora {

OutgoingPingPacket::OutgoingPingPacket(uint16_t clientId, bool unencrypted) : OutgoingPacket(0, unencrypted) {
    setType(PING);
    setClientId(clientId);
}

OutgoingConfirmationPacket::OutgoingConfirmationPacket(uint8_t type, uint16_t answeredPacketId, uint16_t clientId,
                                                       bool unencrypted)
    : OutgoingPacket(2, unencrypted) {
    setType(type);
    setClientId(clientId);
    // The base was asked for exactly two payload bytes: id 0x1234 fills bytes 13 and 14 as 12 34.
    writeBE16(payload(), answeredPacketId);
}

OutgoingConfirmationPacket::OutgoingConfirmationPacket(uint8_t type, uint16_t answeredPacketId,
                                                       const VL_Endpoint_Both& destination)
    : OutgoingConfirmationPacket(type, answeredPacketId, 0, false) {
    setDestination(destination);
}

OutgoingAckPacket::OutgoingAckPacket(uint16_t answeredPacketId, uint16_t clientId, bool unencrypted)
    : OutgoingConfirmationPacket(ACK, answeredPacketId, clientId, unencrypted) {}

OutgoingAckPacket::OutgoingAckPacket(uint16_t answeredPacketId, const VL_Endpoint_Both& destination)
    : OutgoingConfirmationPacket(ACK, answeredPacketId, destination) {}

OutgoingAckLowPacket::OutgoingAckLowPacket(uint16_t answeredPacketId, uint16_t clientId, bool unencrypted)
    : OutgoingConfirmationPacket(ACK_LOW, answeredPacketId, clientId, unencrypted) {}

OutgoingPongPacket::OutgoingPongPacket(uint16_t pingPacketId, uint16_t clientId, bool unencrypted)
    : OutgoingConfirmationPacket(PONG, pingPacketId, clientId, unencrypted) {}

OutgoingQueryPacket::OutgoingQueryPacket(const uint8_t* bytes, uint32_t size, uint32_t socketId,
                                         const VL_Endpoint_Both& destination)
    : OutgoingPacket(bytes, size) {
    // Header setters such as setType must not be used here, since they would overwrite bytes of
    // the query itself.
    setSocketId(socketId);
    setDestination(destination);
}

}  // namespace com::velmora
