// The interface through which datagrams reach and leave a packet handler: the UDP side delivers received
// packets to it, and senders hand it packets to number, seal and send.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "velmora_common_lib/src/net/vl_endpoint_both.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/local_address.h"
#include "velmora_common_lib/src/packet/outgoingpacket.h"

namespace com::velmora {

// The peer address of a server connection and the local address its datagrams arrive on.
struct Server_Address {
    VL_Endpoint_Both peer;
    std::optional<Local_Address> local;
};

class TransmissionReceiveBase {
public:
    // `value` is a tag of the implementation (the packet handler passes 1).
    explicit TransmissionReceiveBase(int32_t value) : m_Value(value) {}
    virtual ~TransmissionReceiveBase() = default;
    TransmissionReceiveBase(const TransmissionReceiveBase&) = delete;
    TransmissionReceiveBase& operator=(const TransmissionReceiveBase&) = delete;

    // Takes over a received datagram; may run on several receive threads at once.
    virtual void receivePacket(std::unique_ptr<IncomingPacket> packet) = 0;
    // Drops the connection of `clientId`.
    virtual void removeClient(uint16_t clientId) = 0;
    // Takes over a packet and sends it with its own type and a fresh packet id.
    virtual void sendPacket(std::unique_ptr<OutgoingPacket> packet) = 0;
    // The server's address and the local address of its datagrams; both empty without a connection.
    virtual Server_Address getServerAddress(uint64_t serverId) = 0;

    int32_t value() const { return m_Value; }

private:
    int32_t m_Value;
};

}  // namespace com::velmora
