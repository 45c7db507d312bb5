// The client's UDP endpoint: opens the client's sockets on the shared socket set with a packet handler as
// their receiver, and sends finished packets through them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora_common_lib/src/net/udp_packet_sender.h"
#include "velmora_common_lib/src/net/udpsockets.h"

namespace com::velmora {

// One bound UDP socket of the client, shared by the socket set, the server connection handler's list and
// the connection that sends through it.
class UDPSocketData : public GenericSocketData {
public:
    // Reads the socket's local endpoint; throws boost::system::system_error ("local_endpoint") when it cannot.
    UDPSocketData(std::shared_ptr<boost::asio::ip::udp::socket> socket, IUDPReceiver* receiver);

    // 2 (IPv4) or 10 (IPv6).
    int32_t get_protocol() const override { return m_Family; }
    // The local address is 0.0.0.0 or ::.
    bool isWildcard() const { return m_Wildcard; }

private:
    int32_t m_Family;
    bool m_Wildcard;
};

class UDPClient : public UDPSocket, public I_UDP_Packet_Sender {
public:
    // `threads` workers (1 to 30) deliver datagrams once start() ran; either hook may be null.
    UDPClient(int32_t threads, DatagramHook receivedHook, DatagramHook outgoingHook);
    ~UDPClient() override;

    // Binds one socket on 0.0.0.0 and, where IPv6 exists, one on :: (IPv6 only), both on `port` (0: an
    // ephemeral port each), and registers them with `receiver`. Empty on failure ("could not bind ..."
    // logged; sockets opened so far are closed). A family the system lacks is skipped without a log line.
    std::vector<std::shared_ptr<UDPSocketData>> openDefaultSockets(IUDPReceiver* receiver, uint16_t port);
    // The same at an ephemeral port per family.
    std::vector<std::shared_ptr<UDPSocketData>> openAnySockets(IUDPReceiver* receiver);

    void sendPacketTo(std::unique_ptr<OutgoingPacket> packet, const std::shared_ptr<GenericSocketData>& socketData,
                      const VL_Endpoint_Both& destination) override;
    uint32_t get_packet_overhead() const override { return UDPSocket::get_packet_overhead(); }

    // True when a UDP socket of the IPv6 family can be created here.
    static bool ipv6Available();

private:
    std::vector<std::shared_ptr<UDPSocketData>> openSockets(IUDPReceiver* receiver,
                                                            const std::vector<std::string>& addresses, uint16_t port,
                                                            bool anyForm);
};

}  // namespace com::velmora
