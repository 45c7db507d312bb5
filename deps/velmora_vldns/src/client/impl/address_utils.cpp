/*
 * Finds out which IP families this machine can use, splits host and port text, and tests and
 * prints addresses. The usable_ip_families without arguments collects the addresses of the
 * interfaces that are up and passes them to the list overload, which holds the rule and needs no
 * system call. split_host_port reports failure through an empty host with a code in the port
 * field, so a caller must look at the host before using the port. No state is kept between calls.
 */
#include "velmora_vldns/src/client/impl/address_utils.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>

namespace com::velmora::vldns {

namespace {

constexpr uint16_t kBuiltInPort = 9987;

// Judges by the leading bytes alone. Private ranges such as 10/8 and 192.168/16 count as usable.
bool usable_ipv4(const boost::asio::ip::address_v4& a)
{
    const auto b = a.to_bytes();
    if (b[0] == 127)
        return false;
    if (b[0] == 169 && b[1] == 254)
        return false;
    if (b[0] >= 224 && b[0] <= 239)
        return false;
    return true;
}

bool usable_ipv6(const boost::asio::ip::address_v6& a)
{
    const auto b = a.to_bytes();
    if (a.is_loopback())
        return false;
    if (b[0] == 0xFF)                                     // ff00::/8 multicast
        return false;
    // A /10 prefix covers the first byte and the top two bits of the second, hence the mask 0xC0:
    // fe9a:: matches because 0x9A & 0xC0 is 0x80.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)            // fe80::/10 link-local
        return false;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0)            // fec0::/10 site-local
        return false;
    // Masking off the lowest bit matches both 0xFC and 0xFD.
    if ((b[0] & 0xFE) == 0xFC)                            // fc00::/7 unique local
        return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0)  // 2001:0::/32 Teredo
        return false;
    return true;
}

// The port part of split_host_port: optional '+' or '-', then digits only, at most 65535; '-' negates modulo
// 65536. Empty for anything else and for 0.
std::optional<uint16_t> read_port(const std::string& text)
{
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i >= text.size())
        return std::nullopt;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        // value is at most 65535 before this step, so the result is at most 655359 and cannot
        // overflow.
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        if (value > 65535)
            return std::nullopt;
    }
    // "-1" gives 65535 and "-65535" gives 1. For "-0" the remainder brings 65536 back to 0, which
    // is refused below.
    const auto port = static_cast<uint16_t>(negative ? (65536 - value) % 65536 : value);
    if (port == 0)
        return std::nullopt;
    return port;
}

}  // namespace

Ip_Families usable_ip_families(const std::vector<boost::asio::ip::address>& addresses)
{
    bool v4 = false;
    bool v6 = false;
    for (const auto& a : addresses) {
        // Once a family is found its later addresses are not tested, so a loopback address further
        // down the list cannot turn true back into false.
        if (a.is_v4() && !v4)
            v4 = usable_ipv4(a.to_v4());
        else if (a.is_v6() && !v6)
            v6 = usable_ipv6(a.to_v6());
    }
    return {v4, v6};
}

Ip_Families usable_ip_families()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {false, false};
    std::vector<boost::asio::ip::address> addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may list an interface without an address, so the pointer is tested before its
        // family is read.
        if (!(entry->ifa_flags & IFF_UP) || entry->ifa_addr == nullptr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            boost::asio::ip::address_v4::bytes_type bytes;
            // sin_addr is in network byte order, the order bytes_type expects, so the bytes are
            // copied without swapping.
            std::memcpy(bytes.data(), &sin->sin_addr, bytes.size());
            addresses.emplace_back(boost::asio::ip::address_v4(bytes));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            boost::asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &sin6->sin6_addr, bytes.size());
            addresses.emplace_back(boost::asio::ip::address_v6(bytes));
        }
    }
    // The addresses were copied into the vector, so nothing points into the list any more.
    freeifaddrs(list);
    return usable_ip_families(addresses);
}

Split_Host_Port_Result split_host_port(const std::string& text, Ip_Families accept, uint16_t default_port)
{
    const Split_Host_Port_Result not_numeric{false, {"", 0}};
    const Split_Host_Port_Result unusable{false, {"", 1}};

    std::string address_part;
    std::string port_part;
    bool bracketed = false;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            return not_numeric;
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return not_numeric;
            // For "[::1]:" the start equals the text's length, which substr allows; the port part
            // stays empty and the default applies.
            port_part = text.substr(close + 2);
        }
        address_part = text.substr(1, close - 1);
        bracketed = true;
    } else {
        // Splits at the first colon, so IPv6 without brackets falls apart: "2001:db8::1" leaves
        // "2001", which does not parse and is reported as unusable.
        const size_t colon = text.find(':');
        address_part = text.substr(0, colon);
        if (colon != std::string::npos)
            port_part = text.substr(colon + 1);
    }

    boost::system::error_code ec;
    boost::asio::ip::address address;
    // The parser reads a C string: a NUL byte would hide whatever follows it.
    if (address_part.find('\0') == std::string::npos)
        address = boost::asio::ip::make_address(address_part.c_str(), ec);
    else
        ec = boost::asio::error::invalid_argument;
    // Tells a plain name from a name with extras: "example.com" is the whole text and gives code
    // 0, while "example.com:80" had a part split off and gives code 1.
    if (ec)
        return address_part.size() < text.size() ? unusable : not_numeric;

    const bool is_ipv6 = address.is_v6();
    if (is_ipv6 ? !(bracketed && std::get<1>(accept)) : (bracketed || !std::get<0>(accept)))
        return unusable;

    uint16_t port = 0;
    if (port_part.empty()) {
        port = default_port != 0 ? default_port : kBuiltInPort;
    } else if (port_part == "$PORT" && default_port != 0) {
        port = default_port;
    } else {
        const auto read = read_port(port_part);
        if (!read)
            return not_numeric;
        port = *read;
    }
    // to_string gives one spelling per address, so "[2001:DB8:0:0::1]" comes back as
    // "2001:db8::1".
    return {is_ipv6, {address.to_string(), port}};
}

std::string format_host_list(const std::vector<VLDNSHostTuple>& list)
{
    std::string out;
    for (const auto& entry : list) {
        if (!out.empty())
            out += ", ";
        out += "(h: " + entry.host + " p:" + std::to_string(entry.port) + ")";
    }
    return out;
}

bool is_unspecified_address(const std::string& host)
{
    boost::system::error_code error;
    const boost::asio::ip::address address = boost::asio::ip::make_address(host, error);
    return !error && address.is_unspecified();
}

}  // namespace com::velmora::vldns
