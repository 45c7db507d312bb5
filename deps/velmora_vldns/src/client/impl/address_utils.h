// The address record every lookup step passes around, the usable-family probe and the host/port splitter.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace com::velmora::vldns {

// One voice-server (or lookup-server) address: a numeric address or a host name, and a port (0: not known yet).
struct VLDNSHostTuple {
    std::string host;  // IPv6 addresses without brackets, except where a caller says otherwise
    uint16_t port = 0;

    bool operator==(const VLDNSHostTuple&) const = default;
};

// (IPv4 usable, IPv6 usable). Also the accept flags of split_host_port: (unbracketed IPv4, bracketed IPv6).
using Ip_Families = std::tuple<bool, bool>;

struct Split_Host_Port_Result {
    bool is_ipv6 = false;
    // host: canonical numeric text, or empty. With a host, port is the port to use. Without one, port is a code:
    // 0 = not a numeric address (or no usable port), may be taken as a name; 1 = unusable in this form.
    VLDNSHostTuple address;

    bool operator==(const Split_Host_Port_Result&) const = default;
};

// Whether the machine has a usable IPv4 and a usable IPv6 address on an interface that is up. Never throws;
// (false, false) when the interface list cannot be read.
Ip_Families usable_ip_families();

// The rule behind usable_ip_families over a list of addresses: IPv4 counts outside 127/8, 169.254/16 and
// 224/4; IPv6 counts outside ::1, ff00::/8, fe80::/10, fec0::/10, fc00::/7 and 2001:0::/32.
Ip_Families usable_ip_families(const std::vector<boost::asio::ip::address>& addresses);

// Splits "host", "host:port", "[IPv6]" or "[IPv6]:port" and recognises numeric addresses. A missing port is
// `default_port`, or 9987 when that is 0; a port of "$PORT" is `default_port` when it is not 0. `text` is never
// empty (the callers check).
Split_Host_Port_Result split_host_port(const std::string& text, Ip_Families accept, uint16_t default_port);

// True when `host` is the numeric unspecified address of either family ("0.0.0.0", "::" and its other spellings):
// an answer that names it would dial this machine, so no lookup hands it out.
bool is_unspecified_address(const std::string& host);

// "(h: <host> p:<port>)" per address, joined by ", "; empty for an empty list. The form of every log line
// that shows addresses.
std::string format_host_list(const std::vector<VLDNSHostTuple>& list);

}  // namespace com::velmora::vldns
