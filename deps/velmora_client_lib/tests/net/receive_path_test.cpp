// The packet handler's receive path, from crafted server datagrams: validity and stage checks, decryption
// and the cache of packets that arrive before their keys, acknowledgements, ordering and duplicates, the
// pseudo-command words, address changes and the handshake filter.
#include <gtest/gtest.h>

#include <cstring>

#include "velmora_client_lib/tests/net/handler_fixture.h"
#include "velmora_common_lib/src/net/udpsockets.h"

namespace com::velmora::transport_test {
namespace {

using Receive_Path = Handler_Fixture;

// The packet ids the handler acknowledged; encrypted acknowledgements (before the client id) are opened
// with the pre-handshake pair.
std::vector<uint16_t> ackedIds(const Recording_Sender& sender, uint8_t type = ACK, Connection* keys = nullptr) {
    std::vector<uint16_t> ids;
    for (const auto& s : sender.sent(type)) {
        std::string bytes = s.bytes;
        auto* p = reinterpret_cast<uint8_t*>(bytes.data());
        if (!(p[12] & PACKET_FLAG_UNENCRYPTED)) {
            bool opened = eaxDecryptPacket(Key_Nonce(), AES_128, p + 8, 5, p + 13, bytes.size() - 13, p);
            if (!opened && keys) {
                const Key_Nonce key = keys->getKeyNonce(1, s.packetId, type, s.generation).keyNonce;
                opened = eaxDecryptPacket(key, AES_128, p + 8, 5, p + 13, bytes.size() - 13, p);
            }
            EXPECT_TRUE(opened);
        }
        ids.push_back(readBE16(p + 13));
    }
    return ids;
}

TEST_F(Receive_Path, DuplicateCommandIsAcknowledgedTwiceAndDeliveredOnce) {
    completeCrypto();
    accept();
    receiveCommand(0, "notifyone a=1", true);
    receiveCommand(0, "notifyone a=1", true);
    EXPECT_EQ(ackedIds(sender), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(body.commands(), (std::vector<std::string>{"notifyone a=1"}));
}

TEST_F(Receive_Path, OutOfOrderCommandsAreAcknowledgedAtOnceAndDeliveredInIdOrder) {
    completeCrypto();
    accept();
    receiveCommand(2, "third", true);
    receiveCommand(1, "second", true);
    EXPECT_TRUE(body.commands().empty());
    EXPECT_EQ(ackedIds(sender), (std::vector<uint16_t>{2, 1}));
    receiveCommand(0, "first", true);
    EXPECT_EQ(body.commands(), (std::vector<std::string>{"first", "second", "third"}));
    // COMMAND_LOW is a sequence of its own, answered with ACK_LOW.
    receiveCommand(0, "low", true, COMMAND_LOW);
    EXPECT_EQ(ackedIds(sender, ACK_LOW), (std::vector<uint16_t>{0}));
    EXPECT_EQ(body.commands().back(), "low");
}

TEST_F(Receive_Path, CommandWaitingForAnEarlierOneKeepsOnlyItsOwnBytes) {
    // Datagrams arrive in receive buffers of 2048 bytes; one that waits for earlier ids (up to the whole
    // arrival window of them) must not keep its buffer, or small datagrams would make us hold 64 times what
    // was sent.
    completeCrypto();
    accept();
    auto arrive = [&](uint16_t id, const std::string& text) {
        const std::unique_ptr<IncomingPacket> sealed =
            serverDatagram(COMMAND, id, text, server, PACKET_FLAG_NEWPROTOCOL, serverKey(COMMAND, id));
        ReceivedDatagram datagram;
        datagram.capacity = UDPSocket::RECEIVE_BUFFER_SIZE;
        datagram.data = std::make_unique<uint8_t[]>(datagram.capacity);
        std::memcpy(datagram.data.get(), sealed->data(), sealed->getPacketSize());
        datagram.size = sealed->getPacketSize();
        datagram.socketId = 1;
        datagram.sender = boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("192.0.2.7"), 9987);
        handler->receive_datagram(std::move(datagram));
    };
    for (uint16_t id = 1; id <= 40; ++id) arrive(id, "notifywait n=" + std::to_string(id) + std::string(30, 'x'));
    arrive(0, "notifyfirst" + std::string(30, 'x'));
    const auto delivered = body.all();
    ASSERT_EQ(delivered.size(), 41u);
    for (size_t i = 1; i < delivered.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(delivered[i].packetId, i);
        // The buffer is the datagram's own size, its payload and the 11-byte header.
        EXPECT_EQ(delivered[i].capacity, delivered[i].text.size() + 11);
    }
}

TEST_F(Receive_Path, CommandsPastTheWaitingBoundAreLeftUnacknowledgedAndTakenWhenSentAgain) {
    completeCrypto();
    accept();
    // Id 0 is missing: every later command waits for it, until they hold as much as a connection may.
    const char* const refusal = "drop packet because too many bytes wait for missing packets";
    uint16_t id = 1;
    for (; log.count(refusal) == 0; ++id) {
        ASSERT_LT(id, 20000) << "nothing bounds the waiting commands";
        receiveCommand(id, "notifytiny n=" + std::to_string(id), true);
    }
    const auto refused = static_cast<uint16_t>(id - 1);
    const std::vector<uint16_t> acked = ackedIds(sender);
    ASSERT_EQ(acked.size(), refused - 1u);  // every one but the refused one
    EXPECT_EQ(acked.back(), refused - 1);
    EXPECT_TRUE(body.commands().empty());

    receiveCommand(0, "notifytiny n=0", true);
    EXPECT_EQ(body.commands().size(), refused);
    EXPECT_EQ(connection()->getWaitingBytes(), 0u);
    // The server sends the refused one again, as it does with whatever we do not acknowledge: now it is taken.
    receiveCommand(refused, "notifytiny n=" + std::to_string(refused), true);
    EXPECT_EQ(ackedIds(sender).back(), refused);
    EXPECT_EQ(body.commands().back(), "notifytiny n=" + std::to_string(refused));
}

TEST_F(Receive_Path, OnlyAPacketSealedWithTheHandshakeKeysMovesTheConnection) {
    const VL_Endpoint_Both stranger = udpEndpoint("198.51.100.9", 4444);
    clock->advance_seconds(11);
    // Before the keys, anyone can seal a packet with the public pre-handshake pair.
    receive(serverDatagram(COMMAND, 0, "initivexpand2 l=AA", stranger, PACKET_FLAG_NEWPROTOCOL));
    EXPECT_EQ(log.count("drop packet because of rpr"), 1u);
    EXPECT_EQ(connection()->getRemoteAddress(), server);
    // Once the keys are installed, a command before the switch point still opens with that pair: from
    // elsewhere it proves nothing either.
    completeCrypto(5);
    accept();
    receive(serverDatagram(COMMAND, 3, "notifyx a=1", stranger, PACKET_FLAG_NEWPROTOCOL));
    EXPECT_EQ(log.count("drop packet because of rpr"), 2u);
    EXPECT_EQ(connection()->getRemoteAddress(), server);
    for (const auto& s : sender.sent()) EXPECT_EQ(s.destination, server);
    // A packet sealed with the agreed keys moves the connection.
    receive(serverDatagram(COMMAND, 5, "notifymoved a=1", stranger, PACKET_FLAG_NEWPROTOCOL, serverKey(COMMAND, 5)));
    EXPECT_EQ(connection()->getRemoteAddress(), stranger);
    EXPECT_EQ(body.count("command", "dummy_newip"), 1u);
}

TEST_F(Receive_Path, PseudoCommandWordsFromTheNetworkAreAcknowledgedNotDelivered) {
    completeCrypto();
    accept();
    receiveCommand(0, "dummy_connectionlost immediate=1", true);
    receiveCommand(1, "dummy_connectfailed status=1797", true);
    receiveCommand(2, "dummy", true);  // not the reserved prefix
    EXPECT_EQ(ackedIds(sender), (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(body.commands(), (std::vector<std::string>{"dummy"}));
}

TEST_F(Receive_Path, StageChecksLetOnlyCommandsAndAcksThroughBeforeTheClientId) {
    struct Case {
        const char* phase;
        uint8_t type;
        std::string payload;
        const char* drop;  // expected warning, or null when the packet passes the stage check
    };
    const std::string voice = be16(1) + be16(9) + std::string("\x04") + "abcd";  // voice id, sender, codec 4
    const Case cases[] = {
        {"before crypto", VOICE, voice, "inPacket() received invalid packet at this stage: "},
        {"before crypto", PING, "", "inPacket() received invalid packet at this stage: "},
        {"before crypto", COMMAND, "initserver aclid=5", nullptr},
        {"before crypto", ACK, be16(7), nullptr},
        {"before client id", VOICE_WHISPER, voice, "inPacket() received invalid packet at the stage: "},
        {"before client id", PONG, be16(3), "inPacket() received invalid packet at the stage: "},
        {"before client id", COMMAND, "initserver aclid=5", nullptr},
        {"before client id", ACK, be16(8), nullptr},
        {"accepted", VOICE, voice, nullptr},
        {"accepted", PING, "", nullptr},
    };
    uint16_t ids[PACKET_TYPE_COUNT] = {};
    std::string phase = "before crypto";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phase) + " " + packetTypeName(c.type));
        if (phase != c.phase) {
            if (phase == "before crypto") completeCrypto(100);
            else accept();
            phase = c.phase;
        }
        log.clear();
        const bool derived = connection()->isCryptoInitComplete() && c.type != COMMAND;
        const uint16_t id = ids[c.type]++;
        receive(serverDatagram(c.type, id, c.payload, server, c.type == COMMAND ? PACKET_FLAG_NEWPROTOCOL : 0,
                               derived ? serverKey(c.type, id) : Key_Nonce()));
        if (c.drop) {
            EXPECT_EQ(log.count(c.drop), 1u);
        } else {
            EXPECT_EQ(log.count("inPacket()"), 0u);
            EXPECT_EQ(log.count("drop"), 0u);
        }
    }
    // Before the client id the command went through the handshake filter; voice arrived once accepted.
    EXPECT_EQ(body.count("command", "initserver aclid=5"), 2u);
    EXPECT_EQ(body.count("voice", voice), 1u);
    EXPECT_EQ(sender.sent(PONG).size(), 1u);
}

TEST_F(Receive_Path, DropsAreLoggedAndNothingIsDelivered) {
    completeCrypto();
    accept();
    const auto signature = connection()->getDummySignature();
    std::array<uint8_t, 8> wrong = signature;
    wrong[0] ^= 1;
    struct Case {
        const char* name;
        std::unique_ptr<IncomingPacket> packet;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"short", std::make_unique<IncomingPacket>(reinterpret_cast<const uint8_t*>("0123456789"), 10, 1, server),
                     "drop invalid packet"});
    cases.push_back({"outside window", serverDatagram(COMMAND, 30000, "late", server, 0, serverKey(COMMAND, 30000)),
                     "drop packet with invlaid generation id"});
    cases.push_back({"unencrypted command", serverDatagram(COMMAND, 0, "plain", server, 0, {}, AES_128, true, signature),
                     "drop unencrypted resending packet"});
    cases.push_back({"wrong dummy signature", serverDatagram(PING, 0, "", server, 0, {}, AES_128, true, wrong),
                     "drop packet with invalid dummy signature"});
    cases.push_back({"voice fails its key", serverDatagram(VOICE, 0, be16(1) + be16(2) + "\x01xx", server),
                     "drop packet because of invalid packet type to decrypt"});
    cases.push_back({"voice frames do not divide", serverDatagram(VOICE, 1, be16(1) + be16(2) + "\x13\x02xyz", server, 0x10,
                                                                 serverKey(VOICE, 1)),
                     "inPacket() rejected invalid unencrypted packet"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        receive(std::move(c.packet));
        EXPECT_EQ(log.count(c.message), 1u);
    }
    EXPECT_TRUE(body.all().empty());
    EXPECT_TRUE(sender.sent().empty());
}

TEST_F(Receive_Path, InvalidDatagramCountsAsReceivedPing) {
    receive(std::make_unique<IncomingPacket>(reinterpret_cast<const uint8_t*>("xyz"), 3, 1, server));
    tick(clock->now_ms() + 5000);  // the once-a-second transfer into the totals
    EXPECT_EQ(handler->getTotals().getPacketsReceived(Connection::CATEGORY_KEEPALIVE), 1u);
    EXPECT_EQ(handler->getTotals().getBytesReceived(Connection::CATEGORY_KEEPALIVE), 3u + 28u);
    EXPECT_EQ(handler->getTotals().getPacketsReceived(Connection::CATEGORY_CONTROL), 0u);
}

TEST_F(Receive_Path, NewSenderAddressRaisesNewIpFirstAndASecondChangeWithinTenSecondsIsRefused) {
    completeCrypto();
    accept();
    clock->advance_seconds(11);
    const VL_Endpoint_Both moved = udpEndpoint("192.0.2.8", 9987);
    receive(serverDatagram(COMMAND, 0, "after move", moved, 0, serverKey(COMMAND, 0)));
    EXPECT_EQ(body.commands(), (std::vector<std::string>{"dummy_newip", "after move"}));
    EXPECT_EQ(body.all()[0].sender, moved);
    EXPECT_EQ(connection()->getRemoteAddress(), moved);

    clock->advance_seconds(5);
    receive(serverDatagram(COMMAND, 1, "again", udpEndpoint("192.0.2.9", 9987), 0, serverKey(COMMAND, 1)));
    EXPECT_EQ(log.count("drop packet because of rpr"), 1u);
    EXPECT_EQ(body.commands().size(), 2u);
}

TEST_F(Receive_Path, AckRemovesItsWaiterAndAnUnknownAckChangesNothing) {
    completeCrypto();
    accept();
    sendCommand("clientupdate a=1");
    sendCommand("clientupdate a=2");
    ASSERT_EQ(handler->pendingAckCount(), 2u);
    receive(serverDatagram(ACK, 0, be16(40), server, 0, serverKey(ACK, 0)));
    EXPECT_EQ(handler->pendingAckCount(), 2u);
    receive(serverDatagram(ACK, 1, be16(0), server, 0, serverKey(ACK, 1)));
    EXPECT_EQ(handler->pendingAckCount(), 1u);
    // The server may still answer with the pre-handshake pair once keys exist.
    receive(serverDatagram(ACK, 2, be16(1), server));
    EXPECT_EQ(handler->pendingAckCount(), 0u);
}

TEST_F(Receive_Path, CommandUnderKeysNotYetInstalledIsCachedAndDeliveredOnceTheyAre) {
    receiveCommand(0, "initivexpand2 l=AQ== beta=AA", false);
    ASSERT_EQ(body.commands(), (std::vector<std::string>{"initivexpand2 l=AQ== beta=AA"}));
    // The server already switched to the derived keys; this side has not installed them yet.
    const auto twin = keyTwin();
    receive(serverDatagram(COMMAND, 1, "initserver aclid=5", server, 0, twin->getKeyNonce(0, 1, COMMAND, 0).keyNonce));
    EXPECT_EQ(body.commands().size(), 1u);
    EXPECT_EQ(ackedIds(sender), (std::vector<uint16_t>{0}));

    completeCrypto(1);
    receive(serverDatagram(ACK, 0, be16(0), server, 0, serverKey(ACK, 0)));
    EXPECT_EQ(body.commands(), (std::vector<std::string>{"initivexpand2 l=AQ== beta=AA", "initserver aclid=5"}));
    const auto acks = sender.sent(ACK);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(readBE16(reinterpret_cast<const uint8_t*>(acks[1].bytes.data()) + 10), 0);  // still no client id
    // Once the keys exist, the acknowledgement of command 1 is sealed with them.
    EXPECT_EQ(ackedIds(sender, ACK, connection().get()), (std::vector<uint16_t>{0, 1}));
}

TEST_F(Receive_Path, PingIsAnsweredWithItsIdAndVoiceGoesToItsEntries) {
    completeCrypto();
    accept(7);
    receive(serverDatagram(PING, 33, "", server, 0, serverKey(PING, 33)));
    const auto pongs = sender.sent(PONG);
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0].payload(), be16(33));
    EXPECT_EQ(pongs[0].clientId(), 7);
    EXPECT_TRUE(pongs[0].bytes[12] & PACKET_FLAG_UNENCRYPTED);
    EXPECT_EQ(pongs[0].bytes.substr(0, 8), std::string(reinterpret_cast<const char*>(connection()->getDummySignature().data()), 8));

    const std::string voice = be16(4) + be16(9) + std::string("\x04") + "opus";
    receive(serverDatagram(VOICE, 0, voice, server, 0, serverKey(VOICE, 0)));
    receive(serverDatagram(VOICE_WHISPER, 0, voice, server, 0, serverKey(VOICE_WHISPER, 0)));
    const auto all = body.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].entry, "voice");
    EXPECT_EQ(all[1].entry, "whisper");
}

TEST_F(Receive_Path, BeforeTheClientIdOnlyTheFourHandshakeRepliesPass) {
    struct Case {
        std::string text;
        bool delivered;
    };
    const Case cases[] = {
        {"initivexpand2 l=AQ==", true},
        {"initivxalpha alpha=AA", true},
        {"error id=0 msg=ok", true},
        {"initserver aclid=5", true},
        {"initivexpand l=AQ==", false},
        {"error", false},
        {"channellist cid=1", false},
        {"dummy_connectfailed status=1", false},
        {"initserver " + std::string(4096 - 11 - 11 + 1, 'x'), false},  // 4097 bytes with the header
        {"initserver " + std::string(4096 - 11 - 11, 'x'), true},       // 4096 bytes
    };
    uint16_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        body.clear();
        // Long texts travel as fragment runs, as the server would send them.
        const std::string& t = c.text;
        if (t.size() + SERVER_HEADER_SIZE <= 500) {
            receiveCommand(id++, t);
        } else {
            for (size_t at = 0; at < t.size(); at += 480) {
                const bool edge = at == 0 || at + 480 >= t.size();
                receive(serverDatagram(COMMAND, id++, t.substr(at, 480), server, edge ? PACKET_FLAG_FRAGMENTED : 0));
            }
        }
        EXPECT_EQ(body.commands().size(), c.delivered ? 1u : 0u);
    }
    // Before the client id every command is answered with an encrypted ACK of client id 0.
    for (const auto& ack : sender.sent(ACK)) {
        EXPECT_EQ(ack.clientId(), 0);
        EXPECT_FALSE(ack.bytes[12] & PACKET_FLAG_UNENCRYPTED);
    }
}

}  // namespace
}  // namespace com::velmora::transport_test
