// The local address a peer's datagrams arrive on (the packet-information control message of a receive), kept
// so that replies leave from that same address.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace com::velmora {

struct Local_Address {
    bool is_v4 = true;
    in_pktinfo v4{};    // meaningful when is_v4
    in6_pktinfo v6{};   // meaningful otherwise

    // The address carried by the first control message of `control` (as filled by a receive with packet
    // information enabled): IPv4 (level IPPROTO_IP, type IP_PKTINFO) or IPv6 (IPPROTO_IPV6, IPV6_PKTINFO).
    // Empty when the block is shorter than 16 bytes, malformed, or of another kind.
    static std::optional<Local_Address> fromControl(const uint8_t* control, size_t length);

    // Writes the control message for a send from this address into `buffer` (at least 40 bytes, aligned for
    // cmsghdr) and returns its length: 32 for IPv4, 40 for IPv6.
    size_t toControl(uint8_t* buffer, size_t capacity) const;
};

}  // namespace com::velmora
