// How a packet handler hands a finished datagram to the UDP side, and what a datagram costs in the traffic
// statistics beyond its bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "velmora_common_lib/src/net/vl_endpoint_both.h"
#include "velmora_common_lib/src/packet/outgoingpacket.h"

namespace com::velmora {

class GenericSocketData;

class I_UDP_Packet_Sender {
public:
    virtual ~I_UDP_Packet_Sender() = default;
    // Sends the packet's bytes through `socketData` to `destination` on the calling thread and destroys the
    // packet. `socketData` must not be null. A datagram that cannot be sent is lost without a report.
    virtual void sendPacketTo(std::unique_ptr<OutgoingPacket> packet, const std::shared_ptr<GenericSocketData>& socketData,
                              const VL_Endpoint_Both& destination) = 0;
    // Bytes counted per datagram on top of its size (IP and UDP headers): 28.
    virtual uint32_t get_packet_overhead() const = 0;
};

}  // namespace com::velmora
