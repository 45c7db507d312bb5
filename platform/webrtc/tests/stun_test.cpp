// STUN through coturn's turnserver on 127.0.0.1 (STUN only, a free port, stopped by pid): the layer asks the
// first "stun:" server of its configuration, and the server's log shows the binding requests.
#include <gtest/gtest.h>
#include <algorithm>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "webrtc/mock/held_names.h"
#include "webrtc/mock/peer_pair.h"
#include "webrtc/mock/stun_server.h"

namespace {

using namespace std::chrono_literals;
using webrtc::test::StunServer;

// `a` sends video to `b` until both are connected; the server has answered their binding requests by then.
void ConnectSendingVideo(webrtc::test::PeerPair& pair, const StunServer& server) {
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    ASSERT_TRUE(pair.a.pc->AddTransceiver(webrtc::MediaType::VIDEO, init).ok());
    ASSERT_TRUE(pair.Negotiate(pair.a, pair.b));
    ASSERT_TRUE(pair.a.observer.WaitForState(webrtc::PeerConnectionInterface::PeerConnectionState::kConnected));
    EXPECT_TRUE(server.WaitForLog("handle_turn_binding")) << server.Log();
}

TEST(Stun, TheConfiguredServerGetsTheBindingRequests) {
    StunServer server;
    ASSERT_TRUE(server.WaitForLog("UDP listener opened on")) << server.Log();
    webrtc::test::PeerPair pair("stun:127.0.0.1:" + std::to_string(server.port()));
    ConnectSendingVideo(pair, server);
}

// Another test's TCP listener on the STUN server's port (ports are picked free for UDP alone) leaves the server
// answering binding requests.
TEST(Stun, TheServerAnswersWhileItsPortIsHeldForTcpElsewhere) {
    int tcp = -1;
    uint16_t port = 0;
    // A TCP listener on a port whose UDP side is free.
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        if (tcp >= 0) close(tcp);
        tcp = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(tcp, 1) != 0 ||
            getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            continue;
        const int udp = socket(AF_INET, SOCK_DGRAM, 0);
        if (bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port = ntohs(address.sin_port);
        close(udp);
    }
    ASSERT_NE(port, 0);
    StunServer server(port);
    ASSERT_TRUE(server.WaitForLog("UDP listener opened on")) << server.Log();
    webrtc::test::PeerPair pair("stun:127.0.0.1:" + std::to_string(server.port()));
    ConnectSendingVideo(pair, server);
    close(tcp);
}

// A UDP socket on 127.0.0.1 that only keeps what reaches it: any datagram waits in its buffer until read.
class Silent_Udp_Peer {
public:
    Silent_Udp_Peer() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Silent_Udp_Peer() { close(fd_); }
    uint16_t port() const { return port_; }
    // Datagrams received so far (read, so each is counted once).
    int Received() {
        char buffer[2048];
        int count = 0;
        while (recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++count;
        return count;
    }

private:
    int fd_;
    uint16_t port_ = 0;
};

// A user behind a chosen STUN server must not have the connection's addresses told to any other: only the
// first "stun:" entry of the configuration is asked, a later one and a TURN entry never hear from either peer.
TEST(Stun, OnlyTheFirstConfiguredStunServerIsContacted) {
    StunServer server;
    ASSERT_TRUE(server.WaitForLog("UDP listener opened on")) << server.Log();
    Silent_Udp_Peer turn;
    Silent_Udp_Peer second_stun;
    const std::string loopback = "127.0.0.1:";
    webrtc::test::PeerPair pair(std::vector<std::string>{"turn:" + loopback + std::to_string(turn.port()),
                                                         "stun:" + loopback + std::to_string(server.port()),
                                                         "stun:" + loopback + std::to_string(second_stun.port())});
    ConnectSendingVideo(pair, server);
    // Gathering is over once connected; a moment more catches a late request to another server.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(turn.Received(), 0);
    EXPECT_EQ(second_stun.Received(), 0);
}

// On loopback addresses alone (the demo's streams, whose peers all run on this machine) a STUN server
// elsewhere cannot be reached and could name no other address: its name is not looked up (an offline
// machine's lookup fails, and the failure reads like an error on the terminal), and the connection comes up.
TEST(Stun, FromLoopbackAloneAStunServerByNameIsNeitherLookedUpNorAsked) {
    webrtc::test::Held_Names names;
    webrtc::test::PeerPair pair("stun:stun.example.invalid:3478");
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    ASSERT_TRUE(pair.a.pc->AddTransceiver(webrtc::MediaType::VIDEO, init).ok());
    ASSERT_TRUE(pair.Negotiate(pair.a, pair.b));
    EXPECT_TRUE(pair.a.observer.WaitForState(webrtc::PeerConnectionInterface::PeerConnectionState::kConnected));
    EXPECT_TRUE(pair.b.observer.WaitForState(webrtc::PeerConnectionInterface::PeerConnectionState::kConnected));
    EXPECT_TRUE(pair.a.observer.WaitForGatheringComplete());
    const auto asked = names.asked();
    EXPECT_EQ(std::find(asked.begin(), asked.end(), "stun.example.invalid"), asked.end()) << "the name was looked up";
}

}  // namespace
