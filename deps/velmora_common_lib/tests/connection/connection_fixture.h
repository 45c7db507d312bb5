// Shared pieces of the connection tests: a connection on a manual clock, peer addresses, and received packets
// made from a type, id, flags and payload bytes.
#pragma once

#include <arpa/inet.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/tests/mock/manual_connection_clock.h"

namespace velmora_test {

inline com::velmora::VL_Endpoint_Both udp_endpoint(const std::string& address, uint16_t port)
{
    return com::velmora::VL_Endpoint_Both::fromUdpEndpoint(
        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(address), port));
}

// A server-to-client datagram: 8 zero MAC bytes, the id, the type byte (type | flags), the payload.
inline std::unique_ptr<com::velmora::IncomingPacket> make_packet(uint8_t type, uint16_t id, const std::string& payload,
                                                                  uint8_t flags = 0)
{
    std::vector<uint8_t> bytes(11, 0);
    bytes[8] = static_cast<uint8_t>(id >> 8);
    bytes[9] = static_cast<uint8_t>(id);
    bytes[10] = static_cast<uint8_t>(type | flags);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return std::make_unique<com::velmora::IncomingPacket>(bytes.data(), static_cast<uint32_t>(bytes.size()), 1,
                                                          udp_endpoint("192.0.2.7", 50000));
}

struct Connection_Setup {
    Connection_Setup()
    {
        com::velmora::register_crypto_descriptors();
        clock = std::make_shared<Manual_Connection_Clock>();
        connection = std::make_unique<com::velmora::Connection>(1, nullptr, udp_endpoint("192.0.2.7", 50000), clock);
    }

    std::shared_ptr<Manual_Connection_Clock> clock;
    std::unique_ptr<com::velmora::Connection> connection;
};

}  // namespace velmora_test
