// STUN through coturn's turnserver on 127.0.0.1 (STUN only, a free port, stopped by pid): the layer asks the
// first "stun:" server of its configuration, and the server's log shows the binding requests.
#include <gtest/gtest.h>

#include "webrtc/mock/peer_pair.h"
#include "webrtc/mock/stun_server.h"

namespace {

using namespace std::chrono_literals;
using webrtc::test::StunServer;

TEST(Stun, TheConfiguredServerGetsTheBindingRequests) {
    StunServer server;
    ASSERT_TRUE(server.WaitForLog("UDP listener opened on")) << server.Log();
    webrtc::test::PeerPair pair("stun:127.0.0.1:" + std::to_string(server.port()));
    webrtc::scoped_refptr<webrtc::PushVideoSource> source;
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    ASSERT_TRUE(pair.a.pc->AddTransceiver(webrtc::MediaType::VIDEO, init).ok());
    ASSERT_TRUE(pair.Negotiate(pair.a, pair.b));
    ASSERT_TRUE(pair.a.observer.WaitForState(webrtc::PeerConnectionInterface::PeerConnectionState::kConnected));
    EXPECT_TRUE(server.WaitForLog("handle_turn_binding")) << server.Log();
}

}  // namespace
