/*
 * Opens the client's UDP sockets, one per address family, and hands them to the shared socket set,
 * which delivers their datagrams to the given receiver. Both public open calls only choose
 * addresses and port, then leave the work to openSockets, which either registers a complete set or
 * closes what it opened and returns an empty list. Sending goes the other way: the address is
 * converted to Boost's form and the packet's bytes go out through the chosen socket.
 */
#include "velmora_client_lib/src/net/udpclient.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/ip/v6_only.hpp>

#include "velmlog/src/lib/log.h"

namespace com::velmora {

namespace {

constexpr const char* kChannel = "UDPClient";

void logError(const std::string& text) { logging::logMessage(text, logging::LogLevel_ERROR, kChannel, 0); }

std::string errorText(const boost::system::error_code& error) {
    return std::string(" error code") + error.category().name() + ":" + std::to_string(error.value()) + " " +
           error.message();
}

// Copies the raw socket address, family field included, into the endpoint's own storage, so IPv4
// and IPv6 need no separate branches.
boost::asio::ip::udp::endpoint toBoost(const VL_Endpoint_Both& endpoint) {
    boost::asio::ip::udp::endpoint result;
    const socklen_t length = endpoint.sockAddrLength();
    std::memcpy(result.data(), endpoint.sockAddr(), length);
    result.resize(length);
    return result;
}

}  // namespace

// `socket` is passed to the base without std::move because the body still reads it.
UDPSocketData::UDPSocketData(std::shared_ptr<boost::asio::ip::udp::socket> socket, IUDPReceiver* receiver)
    : GenericSocketData(socket, receiver) {
    // Throws system_error when the socket has no local endpoint.
    const boost::asio::ip::udp::endpoint local = socket->local_endpoint();
    m_Family = local.address().is_v4() ? AF_INET : AF_INET6;
    m_Wildcard = local.address().is_unspecified();
}

UDPClient::UDPClient(int32_t threads, DatagramHook receivedHook, DatagramHook outgoingHook)
    : UDPSocket(threads, receivedHook, outgoingHook) {}

UDPClient::~UDPClient() { stop(); }

// Only a probe: it creates a socket and closes it again without binding. openSockets still copes
// with the family turning out to be unusable.
bool UDPClient::ipv6Available() {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::vector<std::shared_ptr<UDPSocketData>> UDPClient::openDefaultSockets(IUDPReceiver* receiver, uint16_t port) {
    std::vector<std::string> addresses{"0.0.0.0"};
    if (ipv6Available()) addresses.push_back("::");
    return openSockets(receiver, addresses, port, false);
}

std::vector<std::shared_ptr<UDPSocketData>> UDPClient::openAnySockets(IUDPReceiver* receiver) {
    std::vector<std::string> addresses{"0.0.0.0"};
    if (ipv6Available()) addresses.push_back("::");
    // Port 0 is bound separately for each family, so the two sockets usually get different port
    // numbers.
    return openSockets(receiver, addresses, 0, true);
}

std::vector<std::shared_ptr<UDPSocketData>> UDPClient::openSockets(IUDPReceiver* receiver,
                                                                   const std::vector<std::string>& addresses,
                                                                   uint16_t port, bool anyForm) {
    namespace ip = boost::asio::ip;
    std::vector<std::shared_ptr<ip::udp::socket>> sockets;
    for (const std::string& text : addresses) {
        const ip::address address = ip::make_address(text);
        const ip::udp::endpoint local(address, port);
        auto socket = std::make_shared<ip::udp::socket>(io_context());
        boost::system::error_code error;
        socket->open(local.protocol(), error);
        // Both families share the port: the IPv6 socket must not claim the IPv4 side as well.
        if (!error && address.is_v6()) socket->set_option(ip::v6_only(true), error);
        // Each call runs only if the previous ones succeeded, so `error` still holds the first
        // failure. The IPv6-only option has to be set before the bind, since it decides which
        // addresses the bind claims.
        if (!error) socket->bind(local, error);
        // Only a missing family or option is skipped. A port already in use is a real failure: if
        // IPv4 binds but the IPv6 port is taken, the IPv4 socket is closed too and the result is
        // empty.
        if (error == boost::system::errc::no_protocol_option || error.value() == ENOPROTOOPT ||
            error == boost::asio::error::address_family_not_supported) {
            continue;  // this family is not available here
        }
        if (error) {
            if (anyForm)
                logError(std::string("could not bind proto udp ") + (address.is_v4() ? "ipv4" : "ipv6") +
                         errorText(error));
            else
                logError("could not bind " + text + " port " + std::to_string(port) + errorText(error));
            // close() overwrites `error`, so the message has to be logged before this.
            for (auto& opened : sockets) opened->close(error);
            return {};
        }
        sockets.push_back(std::move(socket));
    }
    // Reached with no socket when each address was skipped as unavailable.
    if (sockets.empty()) {
        logError("could not bind any default ip");
        return {};
    }
    // Two lists of the same objects: the socket set takes base-class pointers, the caller gets the
    // derived type.
    std::vector<std::shared_ptr<GenericSocketData>> data;
    std::vector<std::shared_ptr<UDPSocketData>> result;
    for (auto& socket : sockets) {
        auto entry = std::make_shared<UDPSocketData>(socket, receiver);
        data.push_back(entry);
        result.push_back(std::move(entry));
    }
    // Registered only after the whole set is open, so the receiver gets nothing from a set that is
    // then given up.
    register_sockets(data);
    return result;
}

void UDPClient::sendPacketTo(std::unique_ptr<OutgoingPacket> packet,
                             const std::shared_ptr<GenericSocketData>& socketData,
                             const VL_Endpoint_Both& destination) {
    VL_ASSERT(socketData != nullptr, kChannel);
    send_datagram(packet->data(), packet->getPacketSize(), *socketData, toBoost(destination));
}

}  // namespace com::velmora
