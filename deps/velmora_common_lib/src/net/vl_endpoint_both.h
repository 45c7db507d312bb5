// A socket address tagged with the transport it belongs to (UDP, TCP or none): how the transport names the
// peer a packet came from or goes to, and the text that names it in log lines.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace com::velmora {

class VL_Endpoint_Both {
public:
    enum class Val_Type : int32_t {
        VT_NONE = 0,  // no address; the socket address means nothing
        VT_UDP = 1,
        VT_TCP = 2,
    };

    // A VT_NONE endpoint.
    VL_Endpoint_Both() = default;
    // Copies the kind; the socket address only when the kind is VT_UDP or VT_TCP.
    VL_Endpoint_Both(const VL_Endpoint_Both& other);
    VL_Endpoint_Both& operator=(const VL_Endpoint_Both& other);

    // VT_UDP / VT_TCP endpoints with the address and port of the networking library's endpoint.
    static VL_Endpoint_Both fromUdpEndpoint(const boost::asio::ip::udp::endpoint& endpoint);
    static VL_Endpoint_Both fromTcpEndpoint(const boost::asio::ip::tcp::endpoint& endpoint);

    // Nothing when `type` is the current kind; otherwise takes the kind, and for VT_UDP and VT_TCP resets the
    // address to IPv4 0.0.0.0 port 0.
    void setType(Val_Type type);

    // The address as text: dotted IPv4, standard IPv6 (with "%" and the interface name or the decimal scope id
    // where the address has a scope id); empty for VT_NONE or when the conversion fails.
    std::string getAddressString() const;
    // "a.b.c.d:port", "[v6]:port", or ":0" for VT_NONE.
    std::string toString() const;
    // Port in host order for VT_UDP and VT_TCP, else 0.
    uint16_t getPort() const;
    bool isV4() const;
    bool isV6() const;

    // The socket address for a send call, and its length (16 for IPv4, 28 for IPv6). Meaningless for VT_NONE.
    const sockaddr* sockAddr() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
    socklen_t sockAddrLength() const;

    // Same kind, and for UDP/TCP the same family, address, port (and IPv6 scope id).
    bool operator==(const VL_Endpoint_Both& other) const;

    Val_Type m_type = Val_Type::VT_NONE;

private:
    bool hasAddress() const { return m_type == Val_Type::VT_UDP || m_type == Val_Type::VT_TCP; }
    void setFromSockAddr(const sockaddr* address, size_t length);

    sockaddr_in6 m_addr{};  // room for either family; sin6_family says which one it holds
};

}  // namespace com::velmora
