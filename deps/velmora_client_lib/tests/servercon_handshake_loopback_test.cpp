// The handshake end to end on loopback: the UDP client and the client packet handler carry the INIT exchange,
// the handshake answers the test voice server in mode 2 and mode 3, clientinit goes out under the agreed keys
// and initserver is accepted; afterwards commands and their "error" answers flow both ways. Also the answer
// split into fragments with one acknowledgement lost on the way.
// First: libtomcrypt's headers define a "byte" macro that the JSON library's headers must not meet.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "test_tools.h"
#include "voice_server_process.h"
#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/net/packethandler.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_client_lib/src/servercon_clientinit.h"
#include "velmora_client_lib/src/servercon_handshake.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/encryption/x25519.h"
#include "velmora_common_lib/src/packet/outgoing_command_packets.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/variables_groups.h"

using namespace com::velmora;
using nlohmann::json;

namespace {

const std::string kRootPrivateHex = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";

void trust_test_root() {
    const std::string scalar = velmora_test::from_hex(kRootPrivateHex);
    com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
    com::velmora3::vl3cert::public_from_private(anchors.root.data, reinterpret_cast<const uint8_t*>(scalar.data()));
    com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
}

// A client made of the real transport and the handshake, with just enough of a server connection handler to
// route the server's commands: handshake answers to the handshake, initserver to its checks and setClientID,
// everything else into a list the test reads.
class Loopback_Client final : public SCBody, public SCBody_Pending_Connection_Limiter, public I_Handshake_Host {
public:
    Loopback_Client() : m_udp(2, nullptr, nullptr), m_self(clientPrototype()), m_handshake(*this) {
        register_crypto_descriptors();
        RandomNumber generator;
        m_identity.create(generator);
        m_self.setVariableAsString(CLIENT_NICKNAME, std::string("tester"));
        m_udp.start();
        m_handler = std::make_unique<PacketHandler>(&m_udp, this, this, 1);
        m_sockets = m_udp.openDefaultSockets(m_handler.get(), 0);
    }
    ~Loopback_Client() override {
        m_udp.remove_receiver(m_handler.get());
        m_handler.reset();
    }

    bool connect(uint16_t port) {
        if (m_sockets.empty()) return false;
        m_server = VL_Endpoint_Both::fromUdpEndpoint(
            boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        m_handler->addServerConnection(m_server, m_sockets[0]);
        const std::string alpha = encryption::random_string(10);
        if (!prepare_connection_alpha(*serverConnection(), alpha)) return false;
        m_status = 1;
        const std::string text = build_clientinitiv(
            velmcrypto::base64_encode_to_string(std::vector<uint8_t>(alpha.begin(), alpha.end())),
            m_identity.public_key_text(), "127.0.0.1");
        m_handler->startINIT(text, 1, {1, 0});
        return true;
    }

    void send(const std::string& text) { sendCommand(text, false); }

    // The next command text the server sent (handshake answers, initserver and the transport's pseudo-commands
    // excluded), or empty on time-out.
    std::string next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(m_lock);
        if (!m_arrived.wait_for(lock, timeout, [&] { return !m_texts.empty() || m_failure != 0; })) return {};
        if (m_texts.empty()) return {};
        std::string text = m_texts.front();
        m_texts.pop_front();
        return text;
    }
    bool waitConnected(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(m_lock);
        return m_arrived.wait_for(lock, timeout, [&] { return m_status == 2 || m_failure != 0; }) && m_status == 2;
    }
    uint32_t failure() {
        std::lock_guard lock(m_lock);
        return m_failure;
    }

    // SCBody
    void receiveCommand(std::unique_ptr<IncomingPacket> packet, PacketHandler_Base*, uint64_t, int32_t) override {
        const std::string text = packet->getPayloadString();
        const std::string word = text.substr(0, text.find(' '));
        ParameterParser command;
        command.parse(text);
        uint32_t rc = 0;
        if (word == "initivexpand2" || word == "initivxalpha") {
            const auto connection = serverConnection();
            const Reply_Position at = reply_position(*packet, *connection);
            rc = word == "initivxalpha" ? m_handshake.onInitivxalpha(command, at)
                                        : m_handshake.onInitivexpand2(command, at);
        } else if (word == "initserver") {
            Server_Acceptance acceptance;
            Variables server(virtualServerPrototype());
            rc = read_initserver(command, *serverConnection(), server, default_version_signing_key(), acceptance);
            if (rc == 0)
                rc = static_cast<uint32_t>(m_handler->setClientID(m_server, acceptance.clientId,
                                                                  acceptance.keepsVoiceTrailer(),
                                                                  acceptance.compressesCommands()));
            if (rc == 0) m_status = 2;
        } else if (!packet->isDummyCommand()) {
            // The transport's own events ("dummy_timerevent" once the server accepted us) are no server text.
            std::lock_guard lock(m_lock);
            m_texts.push_back(text);
        }
        std::lock_guard lock(m_lock);
        if (rc != 0 && m_failure == 0) m_failure = rc;
        m_arrived.notify_all();
    }
    void receiveVoice(std::unique_ptr<IncomingPacket>, PacketHandler_Base*, uint64_t, int32_t) override {}
    void receiveWhisperVoice(std::unique_ptr<IncomingPacket>, PacketHandler_Base*, uint64_t, int32_t) override {}

    // I_Handshake_Host
    uint64_t handshakeLogId() override { return 1; }
    void finishInit() override { m_handler->finishINIT(); }
    std::unique_lock<std::recursive_mutex> lockHandler() override { return std::unique_lock(m_handlerMutex); }
    bool isConnecting() override { return m_status == 1; }
    std::shared_ptr<Connection> serverConnection() override { return m_handler->getConnection(1, m_server); }
    EccKeyPair* identity() override { return &m_identity; }
    uint32_t sendHandshakeCommand(const std::string& text) override {
        sendCommand(text, true);
        return 0;
    }
    bool refusesServerIdentifier(const std::string&) override { return false; }
    uint32_t sendClientInit() override {
        std::string text;
        const uint32_t rc = build_clientinit(m_self, "hw-e2e", nullptr, serverConnection().get(), text);
        if (rc == 0) sendCommand(text, true);
        return rc;
    }

private:
    void sendCommand(const std::string& text, bool handshake) {
        auto packet = std::make_unique<OutgoingCommandPacket>(text, serverConnection()->getClientID());
        if (handshake) packet->setHandshakeCommand();
        m_handler->sendPacket(std::move(packet));
    }

    UDPClient m_udp;
    Variables m_self;
    EccKeyPair m_identity;
    Server_Connection_Handshake m_handshake;
    std::unique_ptr<PacketHandler> m_handler;
    std::vector<std::shared_ptr<UDPSocketData>> m_sockets;
    VL_Endpoint_Both m_server;
    std::recursive_mutex m_handlerMutex;
    std::atomic<int> m_status{0};
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<std::string> m_texts;
    uint32_t m_failure = 0;
};

velmora_test::Voice_Server_Process::Options server_options(int mode, json session = json::object()) {
    velmora_test::Voice_Server_Process::Options options;
    options.config = {{"init", {{"level", 50}}},
                      {"session", session},
                      {"handshake",
                       {{"mode", mode},
                        {"root_private_hex", kRootPrivateHex},
                        {"after_initserver", {"notifyhello n=1"}},
                        {"errors", {{"clientupdate", {{"id", 2568}, {"msg", "insufficient permissions"}}}}}}}};
    return options;
}

}  // namespace

TEST(HandshakeLoopback, ConnectsInBothModesAndCommandsFlowBothWays) {
    trust_test_root();
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        velmora_test::Voice_Server_Process server(server_options(mode));
        Loopback_Client client;
        ASSERT_TRUE(client.connect(server.port()));
        ASSERT_TRUE(client.waitConnected()) << "failure " << client.failure();
        const auto proof = server.wait_for("handshake", std::chrono::seconds(5),
                                           [](const json& e) { return e["step"] != "reply"; });
        ASSERT_TRUE(proof);
        EXPECT_EQ((*proof)["proof_ok"], true);
        const auto init = server.wait_for("clientinit");
        ASSERT_TRUE(init);
        EXPECT_EQ((*init)["keys"], true);
        EXPECT_EQ((*init)["nickname"], "tester");
        // The notification comes under the agreed keys; answers carry the return code back.
        EXPECT_EQ(client.next(), "notifyhello n=1");
        client.send("clientupdate client_away=1 return_code=7");
        EXPECT_EQ(client.next(), "error id=2568 msg=insufficient\\spermissions return_code=7");
        client.send("channelsubscribeall return_code=8");
        EXPECT_EQ(client.next(), "error id=0 msg=ok return_code=8");
        EXPECT_TRUE(server.events("resend_gave_up").empty());
    }
}

TEST(HandshakeLoopback, AnswerInFragmentsWithALostAcknowledgement) {
    trust_test_root();
    // A small MTU splits the answer; the acknowledgement of its second fragment is lost, so the server resends
    // that fragment after the client has switched to the agreed keys.
    velmora_test::Voice_Server_Process server(server_options(3, {{"mtu", 150}, {"lose_acks", {1}}}));
    Loopback_Client client;
    ASSERT_TRUE(client.connect(server.port()));
    const auto reply = server.wait_for("handshake");
    ASSERT_TRUE(reply);
    ASSERT_GE((*reply)["ids"].size(), 3u);
    ASSERT_TRUE(client.waitConnected()) << "failure " << client.failure();
    ASSERT_TRUE(server.wait_for("fault", std::chrono::seconds(5), [](const json& e) { return e["id"] == 1; }));
    // The resent fragment is opened with the pre-handshake pair and acknowledged.
    const auto resend = server.wait_for("resend", std::chrono::seconds(10),
                                        [](const json& e) { return e["type"] == "COMMAND" && e["id"] == 1; });
    ASSERT_TRUE(resend);
    const auto acked = server.wait_for("ack", std::chrono::seconds(10),
                                       [](const json& e) { return e["id"] == 1 && e["known"] == true; });
    EXPECT_TRUE(acked);
    EXPECT_EQ(client.next(), "notifyhello n=1");
    EXPECT_TRUE(server.events("resend_gave_up").empty());
}
