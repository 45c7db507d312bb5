// What the server connection handler uses of its connection's transport: the client packet handler with the
// UDP sockets bound for it. The handler owns one; tests give it a recording one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmora_common_lib/src/net/scbody.h"
#include "velmora_common_lib/src/net/vl_endpoint_both.h"
#include "velmora_common_lib/src/packet/outgoingpacket.h"

namespace com::velmora {

class Connection;
class GenericSocketData;

class I_Server_Transport {
public:
    virtual ~I_Server_Transport() = default;
    // The sockets bound for this connection, one per address family; empty when none could be bound.
    virtual std::vector<std::shared_ptr<GenericSocketData>> sockets() = 0;
    // Creates the server's connection (key 1) talking to `server` through `socket`, replacing an earlier one.
    virtual void addServerConnection(const VL_Endpoint_Both& server, std::shared_ptr<GenericSocketData> socket) = 0;
    // The server's connection, or null when there is none.
    virtual std::shared_ptr<Connection> getConnection() = 0;
    // Starts the INIT exchange that carries `command` (clientinitiv) with the 32-bit seed and the acceptable
    // cipher numbers.
    virtual void startINIT(const std::string& command, uint32_t seed, const std::vector<int32_t>& ciphers) = 0;
    // The server answered: the INIT packet is no longer resent.
    virtual void finishINIT() = 0;
    // Stores the client id the server gave us. 0, or an error code that ends the connection.
    virtual int32_t setClientID(const VL_Endpoint_Both& server, uint16_t clientID, bool voiceTrailer,
                                bool commandCompression) = 0;
    // Takes the packet over, numbers, encrypts and sends it (keeping resending packets until acknowledged).
    virtual void sendPacket(std::unique_ptr<OutgoingPacket> packet) = 0;
    // Ends the packet handling of the server connection (its INIT exchange and the connection itself).
    virtual void stopConnection() = 0;
};

// Makes the transport of one server connection handler: `receiver` gets its command and voice packets,
// `limiter` is handed to the packet handler, `id` names it in log lines, `localPort` is the UDP port to bind
// (0: any). Returns null only when the transport cannot exist at all.
using Server_Transport_Factory = std::function<std::unique_ptr<I_Server_Transport>(
    SCBody& receiver, SCBody_Pending_Connection_Limiter& limiter, uint64_t id, int32_t localPort)>;

}  // namespace com::velmora
