/*
 * Keeps a UDP or TCP endpoint as a type tag plus one sockaddr_in6 that holds either address
 * family, with sin6_family telling which. The factories copy the raw socket address in, and the
 * text, port and comparison methods read it back according to the family. Most of them ask
 * hasAddress() first, because the address bytes mean nothing without it.
 */
#include "velmora_common_lib/src/net/vl_endpoint_both.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>

namespace com::velmora {

VL_Endpoint_Both::VL_Endpoint_Both(const VL_Endpoint_Both& other) : m_type(other.m_type) {
    if (hasAddress()) m_addr = other.m_addr;
}

VL_Endpoint_Both& VL_Endpoint_Both::operator=(const VL_Endpoint_Both& other) {
    if (this == &other) return *this;
    // The tag is copied before hasAddress() is asked. If there is no address, the old bytes stay
    // in m_addr, which does no harm because comparison and text ignore them.
    m_type = other.m_type;
    if (hasAddress()) m_addr = other.m_addr;
    return *this;
}

void VL_Endpoint_Both::setFromSockAddr(const sockaddr* address, size_t length) {
    // Zeroed first because an IPv4 address fills only 16 of the 28 bytes. Longer input is cut to
    // the size of m_addr.
    m_addr = sockaddr_in6{};
    std::memcpy(&m_addr, address, std::min(length, sizeof(m_addr)));
}

VL_Endpoint_Both VL_Endpoint_Both::fromUdpEndpoint(const boost::asio::ip::udp::endpoint& endpoint) {
    VL_Endpoint_Both result;
    result.m_type = Val_Type::VT_UDP;
    result.setFromSockAddr(endpoint.data(), endpoint.size());
    return result;
}

VL_Endpoint_Both VL_Endpoint_Both::fromTcpEndpoint(const boost::asio::ip::tcp::endpoint& endpoint) {
    VL_Endpoint_Both result;
    result.m_type = Val_Type::VT_TCP;
    result.setFromSockAddr(endpoint.data(), endpoint.size());
    return result;
}

void VL_Endpoint_Both::setType(Val_Type type) {
    if (type == m_type) return;
    m_type = type;
    if (hasAddress()) {
        m_addr = sockaddr_in6{};
        auto* v4 = reinterpret_cast<sockaddr_in*>(&m_addr);
        v4->sin_family = AF_INET;
        v4->sin_port = 0;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
    }
}

std::string VL_Endpoint_Both::getAddressString() const {
    if (!hasAddress()) return {};
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 16] = {};
    if (m_addr.sin6_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&m_addr);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text)) == nullptr) return {};
        return text;
    }
    if (inet_ntop(AF_INET6, &m_addr.sin6_addr, text, sizeof(text)) == nullptr) return {};
    std::string result = text;
    if (m_addr.sin6_scope_id != 0) {
        // Unlike address_to_text, this also shows the zone of link-local unicast addresses:
        // fe80::1 with scope 2 gives "fe80::1%eth0" or, if no name is found, "fe80::1%2".
        const bool linkLocal =
            IN6_IS_ADDR_LINKLOCAL(&m_addr.sin6_addr) || IN6_IS_ADDR_MC_LINKLOCAL(&m_addr.sin6_addr);
        char name[IF_NAMESIZE + 1] = {};
        if (linkLocal && if_indextoname(m_addr.sin6_scope_id, name) != nullptr) {
            result += '%';
            result += name;
        } else {
            result += '%';
            result += std::to_string(m_addr.sin6_scope_id);
        }
    }
    return result;
}

std::string VL_Endpoint_Both::toString() const {
    if (!hasAddress()) return ":0";
    const std::string port = std::to_string(getPort());
    if (m_addr.sin6_family == AF_INET) return getAddressString() + ":" + port;
    // The brackets separate the address's own colons from the port, as in "[::1]:80".
    return "[" + getAddressString() + "]:" + port;
}

uint16_t VL_Endpoint_Both::getPort() const {
    if (!hasAddress()) return 0;
    // sin_port and sin6_port share their offset.
    return ntohs(m_addr.sin6_port);
}

bool VL_Endpoint_Both::isV4() const { return hasAddress() && m_addr.sin6_family == AF_INET; }

// Any family other than AF_INET counts as IPv6, an unset one included.
bool VL_Endpoint_Both::isV6() const { return hasAddress() && m_addr.sin6_family != AF_INET; }

// Goes by the family alone and does not ask hasAddress(), so it gives a length even for an
// endpoint without an address.
socklen_t VL_Endpoint_Both::sockAddrLength() const {
    return m_addr.sin6_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

bool VL_Endpoint_Both::operator==(const VL_Endpoint_Both& other) const {
    if (m_type != other.m_type) return false;
    if (!hasAddress()) return true;
    if (m_addr.sin6_family != other.m_addr.sin6_family || m_addr.sin6_port != other.m_addr.sin6_port) return false;
    if (m_addr.sin6_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&m_addr);
        const auto* b = reinterpret_cast<const sockaddr_in*>(&other.m_addr);
        return a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    return std::memcmp(&m_addr.sin6_addr, &other.m_addr.sin6_addr, sizeof(in6_addr)) == 0 &&
           m_addr.sin6_scope_id == other.m_addr.sin6_scope_id;
}

}  // namespace com::velmora
