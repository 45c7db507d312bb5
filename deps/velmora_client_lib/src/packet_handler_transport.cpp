/*
 * Joins one packet handler to the shared UDP client and passes the server connection handler's
 * calls on to it. The constructor makes the packet handler first, since the sockets are opened
 * with it as their receiver, and the destructor undoes this in reverse. Between attempts the
 * object stays usable: the old connection is dropped under the fixed key and a new one takes its
 * place.
 */
#include "velmora_client_lib/src/packet_handler_transport.h"

#include "velmora_client_lib/src/net/udpclient.h"

namespace com::velmora {

namespace {
// The client keeps its one server connection under this key.
constexpr uint16_t kServerConnectionKey = 1;
}  // namespace

Packet_Handler_Transport::Packet_Handler_Transport(UDPClient& udp, SCBody& receiver,
                                                   SCBody_Pending_Connection_Limiter& limiter, uint64_t id,
                                                   int32_t localPort, PacketHandler::Options options)
    : m_udp(udp),
      m_packetHandler(std::make_unique<PacketHandler>(&udp, &receiver, &limiter, id, std::move(options)))
{
    // Checked before the cast, which would turn 65536 into 0 and so bind any free port. A port out
    // of range leaves the socket list empty, just like a failed bind.
    if (localPort < 0 || localPort > 65535) return;
    for (auto& socket : m_udp.openDefaultSockets(m_packetHandler.get(), static_cast<uint16_t>(localPort))) {
        m_sockets.push_back(socket);
    }
}

Packet_Handler_Transport::~Packet_Handler_Transport()
{
    // The sockets hold a plain pointer to the packet handler, so it must be detached before the
    // reset below.
    m_udp.remove_receiver(m_packetHandler.get());
    m_packetHandler.reset();
}

void Packet_Handler_Transport::addServerConnection(const VL_Endpoint_Both& server,
                                                   std::shared_ptr<GenericSocketData> socket)
{
    // The packet handler asserts that it holds no connection when a new one is added.
    if (getConnection()) m_packetHandler->dropConnection(kServerConnectionKey);
    m_packetHandler->addServerConnection(server, std::move(socket));
}

std::shared_ptr<Connection> Packet_Handler_Transport::getConnection()
{
    return m_packetHandler->getConnection(kServerConnectionKey, VL_Endpoint_Both());
}

void Packet_Handler_Transport::startINIT(const std::string& command, uint32_t seed, const std::vector<int32_t>& ciphers)
{
    m_packetHandler->startINIT(command, seed, ciphers);
}

void Packet_Handler_Transport::finishINIT() { m_packetHandler->finishINIT(); }

int32_t Packet_Handler_Transport::setClientID(const VL_Endpoint_Both& server, uint16_t clientID, bool voiceTrailer,
                                              bool commandCompression)
{
    return m_packetHandler->setClientID(server, clientID, voiceTrailer, commandCompression);
}

void Packet_Handler_Transport::sendPacket(std::unique_ptr<OutgoingPacket> packet)
{
    m_packetHandler->sendPacket(std::move(packet));
}

void Packet_Handler_Transport::stopConnection()
{
    // Ending the exchange first keeps a timer tick from reporting a time-out for a connection that
    // is being closed on purpose.
    m_packetHandler->finishINIT();
    if (getConnection()) m_packetHandler->dropConnection(kServerConnectionKey);
}

Server_Transport_Factory packet_handler_transport_factory(UDPClient& udp, PacketHandler::Options options)
{
    // `options` is copied into the factory, but `udp` is held by reference and so must outlive the
    // factory as well as the transports it makes.
    return [&udp, options](SCBody& receiver, SCBody_Pending_Connection_Limiter& limiter, uint64_t id,
                           int32_t localPort) -> std::unique_ptr<I_Server_Transport> {
        return std::make_unique<Packet_Handler_Transport>(udp, receiver, limiter, id, localPort, options);
    };
}

}  // namespace com::velmora
