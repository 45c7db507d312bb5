// The server connection handler's transport over the client's packet handler and the shared UDP client: the
// packet handler is owned here, the sockets it receives on are opened on the UDP client and closed again
// before the packet handler goes.
#pragma once

#include <memory>

#include "velmora_client_lib/src/net/packethandler.h"
#include "velmora_client_lib/src/server_transport.h"

namespace com::velmora {

class UDPClient;

class Packet_Handler_Transport final : public I_Server_Transport {
public:
    // Makes the packet handler for `receiver` and binds its sockets on `localPort` (0: any). `udp` must
    // outlive this object and be running for packets to arrive. sockets() is empty when nothing could be bound.
    Packet_Handler_Transport(UDPClient& udp, SCBody& receiver, SCBody_Pending_Connection_Limiter& limiter,
                             uint64_t id, int32_t localPort, PacketHandler::Options options = {});
    // Detaches the sockets (waiting for deliveries in progress), then destroys the packet handler.
    ~Packet_Handler_Transport() override;

    std::vector<std::shared_ptr<GenericSocketData>> sockets() override { return m_sockets; }
    // Drops a connection left from an earlier attempt before it makes the new one.
    void addServerConnection(const VL_Endpoint_Both& server, std::shared_ptr<GenericSocketData> socket) override;
    std::shared_ptr<Connection> getConnection() override;
    void startINIT(const std::string& command, uint32_t seed, const std::vector<int32_t>& ciphers) override;
    void finishINIT() override;
    int32_t setClientID(const VL_Endpoint_Both& server, uint16_t clientID, bool voiceTrailer,
                        bool commandCompression) override;
    void sendPacket(std::unique_ptr<OutgoingPacket> packet) override;
    void stopConnection() override;

    PacketHandler& packetHandler() { return *m_packetHandler; }

private:
    UDPClient& m_udp;
    std::unique_ptr<PacketHandler> m_packetHandler;
    std::vector<std::shared_ptr<GenericSocketData>> m_sockets;
};

// A transport factory for ServerConnectionHandler that makes Packet_Handler_Transport objects on `udp`.
Server_Transport_Factory packet_handler_transport_factory(UDPClient& udp, PacketHandler::Options options = {});

}  // namespace com::velmora
