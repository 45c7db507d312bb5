// A client packet handler wired to recording stand-ins and a manual clock, with one server connection at
// 192.0.2.7:9987, and helpers that move it through the handshake phases.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "velmora_client_lib/src/net/packethandler.h"
#include "velmora_common_lib/src/packet/outgoing_command_packets.h"
#include "velmora_common_lib/src/packet/outgoing_control_packets.h"
#include "velmora_client_lib/tests/net/mock/transport_test_doubles.h"

namespace com::velmora::transport_test {

inline VL_Endpoint_Both udpEndpoint(const std::string& address, uint16_t port) {
    return VL_Endpoint_Both::fromUdpEndpoint(
        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(address), port));
}

// The 64-byte value that completes the test's crypto set-up (mode 2).
inline std::array<uint8_t, 64> testSecret() {
    std::array<uint8_t, 64> secret{};
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(i * 13 + 1);
    return secret;
}

// A connection whose crypto set-up matches completeCrypto(), to derive the server's packet keys.
inline std::unique_ptr<Connection> keyTwin() {
    auto twin = std::make_unique<Connection>(1, nullptr, VL_Endpoint_Both());
    twin->setCryptoMode(2);
    const auto secret = testSecret();
    twin->initCryptoMode2(secret.data(), "twin");
    return twin;
}

class Handler_Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        PacketHandler::Options options;
        options.clocks.clock = clock;
        options.clocks.timerClock = clock;
        options.buildNumber = 1700000000;
        handler = std::make_unique<PacketHandler>(&sender, &body, &limiter, 1, options);
        handler->addServerConnection(server, nullptr);
    }
    void TearDown() override { handler.reset(); }

    std::shared_ptr<Connection> connection() { return handler->findConnection(1); }
    // Completes the connection's crypto set-up; received COMMAND packets from `switchId` on use derived keys.
    void completeCrypto(uint16_t switchId = 0) {
        auto c = connection();
        c->setCryptoMode(2);
        const auto secret = testSecret();
        ASSERT_EQ(c->initCryptoMode2(secret.data(), "server"), 0);
        c->setCommandKeySwitch(switchId, 0);
    }
    void accept(uint16_t clientId = 5) { ASSERT_EQ(handler->setClientID(server, clientId, false, false), 0); }
    // The derived key of a packet the server sends.
    Key_Nonce serverKey(uint8_t type, uint16_t id, uint64_t generation = 0) {
        return connection()->getKeyNonce(0, id, type, generation).keyNonce;
    }
    void receive(std::unique_ptr<IncomingPacket> packet) { handler->receivePacket(std::move(packet)); }
    // A server COMMAND under the pre-handshake pair, or under the derived key when `derived`.
    void receiveCommand(uint16_t id, const std::string& text, bool derived = false, uint8_t type = COMMAND) {
        receive(serverDatagram(type, id, text, server, PACKET_FLAG_NEWPROTOCOL,
                               derived ? serverKey(type, id) : Key_Nonce()));
    }
    void tick(uint64_t now) {
        clock->set_ms(now);
        handler->onTimer(now);
    }
    // Sends a command from the client side.
    void sendCommand(const std::string& text, bool handshake = false, bool disconnect = false) {
        auto packet = std::make_unique<OutgoingCommandPacket>(text, connection()->getClientID());
        if (handshake) packet->setHandshakeCommand();
        if (disconnect) packet->setDisconnectCommand();
        handler->sendPacket(std::move(packet));
    }

    std::shared_ptr<Manual_Clock> clock = std::make_shared<Manual_Clock>();
    Log_Capture log;
    Recording_Sender sender{clock};
    Recording_SCBody body;
    SCBody_Pending_Connection_Limiter limiter;
    VL_Endpoint_Both server = udpEndpoint("192.0.2.7", 9987);
    std::unique_ptr<PacketHandler> handler;
};

}  // namespace com::velmora::transport_test
