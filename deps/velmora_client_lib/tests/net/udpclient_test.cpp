// The client's UDP endpoint: opening the default sockets, socket ids, bind failures, delivery to the
// receiver and sending through a socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_tools.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_client_lib/tests/net/handler_fixture.h"
#include "velmora_common_lib/src/packet/outgoing_control_packets.h"

namespace com::velmora::transport_test {
namespace {

// Keeps a copy of each datagram and the id of the socket it came through. Both lists grow under
// one lock, so once count() returns 1 the matching entry in sockets is there too, and a polling
// thread can then read both.
class Counting_Receiver : public IUDPReceiver {
public:
    void receive_datagram(ReceivedDatagram datagram) override {
        std::lock_guard lock(m_lock);
        // Copied by length, so zero bytes survive and the text outlives the datagram's own buffer.
        got.emplace_back(reinterpret_cast<const char*>(datagram.data.get()), datagram.size);
        sockets.push_back(datagram.socketId);
    }
    size_t count() {
        std::lock_guard lock(m_lock);
        return got.size();
    }
    std::mutex m_lock;
    std::vector<std::string> got;
    std::vector<int32_t> sockets;
};

// Polls every 10 ms for about 3 s, returns as soon as the condition holds, and looks once more
// after the last sleep.
bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 300; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(UDP_Client, OpensOneSocketPerFamilyWithIdsOneAndTwo) {
    UDPClient client(2, nullptr, nullptr);
    client.start();
    Counting_Receiver receiver;
    // Port 0 lets the system pick a free port, so the number has to be read back from the socket
    // below.
    const auto sockets = client.openDefaultSockets(&receiver, 0);
    const bool v6 = UDPClient::ipv6Available();
    ASSERT_EQ(sockets.size(), v6 ? 2u : 1u);
    EXPECT_EQ(sockets[0]->get_protocol(), AF_INET);
    EXPECT_TRUE(sockets[0]->isWildcard());
    if (v6) {
        EXPECT_EQ(sockets[1]->get_protocol(), AF_INET6);
    }

    // A datagram to the IPv4 socket reaches the receiver, with the socket's id.
    const uint16_t port = sockets[0]->socket()->local_endpoint().port();
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // The socket is bound to the wildcard address, so loopback reaches it.
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, "hello", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ASSERT_TRUE(waitFor([&] { return receiver.count() == 1; }));
    EXPECT_EQ(receiver.got[0], "hello");
    EXPECT_EQ(receiver.sockets[0], 1);

    // Sending goes through the given socket to the destination.
    sockaddr_in self{};
    // getsockname reads this as the room in self, so it must be set before the call.
    socklen_t length = sizeof self;
    to.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
    // A packet that never comes makes recv return -1 after 2 s instead of blocking for good.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    client.sendPacketTo(std::make_unique<OutgoingPingPacket>(4, true), sockets[0],
                        udpEndpoint("127.0.0.1", ntohs(self.sin_port)));
    char buffer[64];
    // A whole ping is 13 bytes; the larger buffer lets a longer packet show up as a wrong length.
    EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 13);
    ::close(fd);
    // The receiver is declared after the client and so is destroyed first; it must be taken out
    // while it still exists.
    client.remove_receiver(&receiver);
}

TEST(UDP_Client, PortTakenOnIPv4FailsWithTheBindMessageAndNoSockets) {
    Log_Capture log;
    UDPClient client(1, nullptr, nullptr);
    const uint16_t port = velmora_test::free_port(true);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    Counting_Receiver receiver;
    // Only the IPv4 port is held here, yet no IPv6 socket may come back alone.
    EXPECT_TRUE(client.openDefaultSockets(&receiver, port).empty());
    EXPECT_EQ(log.count("could not bind 0.0.0.0 port " + std::to_string(port) + " error code", "UDPClient"), 1u);
    ::close(fd);
    // The same port is free again: both families bind it together.
    const auto sockets = client.openDefaultSockets(&receiver, port);
    // An empty result would let the loop below pass without checking anything.
    ASSERT_FALSE(sockets.empty());
    for (const auto& s : sockets) EXPECT_EQ(s->socket()->local_endpoint().port(), port);
}

}  // namespace
}  // namespace com::velmora::transport_test
