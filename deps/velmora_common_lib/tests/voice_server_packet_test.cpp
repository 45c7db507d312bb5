// Byte agreement between the client's packet layer and the Python test voice server: packet sealing in both
// directions under the pre-handshake pair and the key schedule, and the INIT exchange and first commands
// over loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_tools.h"
#include "voice_server_process.h"
#include "velmora_common_lib/src/encryption/rsa_puzzle.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/init_packets.h"
#include "velmora_common_lib/src/packet/outgoing_command_packets.h"
#include "velmora_common_lib/src/packet/outgoing_control_packets.h"
#include "velmora_common_lib/src/packet/packet_crypto.h"
#include "velmora_common_lib/tests/tools/voice_server_tool.h"

namespace com::velmora {
namespace {

using nlohmann::json;
using velmora_test::from_hex;
using velmora_test::run_voice_server_tool;
using velmora_test::to_hex;

// The pointer is borrowed from the string, so it must only be used while that string is alive and
// unmodified. Callers here pass named strings for that reason.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Joins the two decoded fields into one block and cuts it in the middle, which is only right while
// key and nonce have equal length. With 16 bytes each, the block is 32 and k is 16.
Key_Nonce keyNonceOf(const json& answer) {
    const std::string block = from_hex(answer["key_hex"]) + from_hex(answer["nonce_hex"]);
    const size_t k = block.size() / 2;
    return Key_Nonce(bytes(block), k, k);
}

// A fixed 64-byte pattern, so both sides derive from the same input on every run. The bytes run 3,
// 10, 17 and so on, reach 255 at i = 36 and wrap to 6 at i = 37, so high values are covered too.
std::string ivHex() {
    std::string iv;
    for (int i = 0; i < 64; ++i) iv += static_cast<char>(i * 7 + 3);
    return to_hex(iv);
}

// The request carries no iv_hex, which makes the tool answer with the constant pair instead of a
// derived one.
TEST(VoiceServerPacketBytes, PreHandshakeConstantIsShared) {
    const json answers = run_voice_server_tool(json::array(
        {{{"op", "key"}, {"direction", 0x31}, {"type", 2}, {"generation", 0}, {"id", 0}, {"cipher", 1}}}));
    const Key_Nonce cpp = preHandshakeKeyNonce(1);
    EXPECT_EQ(to_hex(cpp.key(), cpp.key_length()), answers[0]["key_hex"]);
    EXPECT_EQ(to_hex(cpp.nonce(), cpp.nonce_length()), answers[0]["nonce_hex"]);
}

TEST(VoiceServerPacketBytes, ClientPacketsOpenOnTheServer) {
    // (cipher, use the key schedule)
    for (auto [cipher, derived] : {std::pair{0, false}, std::pair{1, false}, std::pair{0, true}, std::pair{1, true}}) {
        SCOPED_TRACE(std::to_string(cipher) + (derived ? " derived" : " pre"));
        json keyRequest = {{"op", "key"}, {"direction", 0x31}, {"type", COMMAND}, {"generation", 0},
                           {"id", 0x0102}, {"cipher", cipher}};
        // Whether iv_hex is present is the only switch between the key schedule and the
        // pre-handshake pair. The open request below must make the same choice, or the server
        // would try the wrong key.
        if (derived) keyRequest["iv_hex"] = ivHex();
        const json key = run_voice_server_tool(json::array({keyRequest}))[0];

        OutgoingCommandPacket packet("clientinit client_nickname=Tester", 5);
        // Must equal the id in the key request above, since the derived pair is asked for that id.
        // Its two bytes differ, so a swapped byte order would not go unnoticed.
        packet.setPacketId(0x0102);
        // A default-constructed Key_Nonce selects the pre-handshake pair. The answer in key is
        // then left unused.
        packet.encrypt(derived ? keyNonceOf(key) : Key_Nonce(), false, cipher);
        const std::string wire(reinterpret_cast<const char*>(packet.data()), packet.getPacketSize());

        json open = {{"op", "open_client"}, {"hex", to_hex(wire)}, {"cipher", cipher}, {"generation", 0}};
        if (derived) open["iv_hex"] = ivHex();
        std::string damaged = wire;
        damaged[11] ^= 1;  // the client id is authenticated
        json openDamaged = open;
        openDamaged["hex"] = to_hex(damaged);
        // Answers come back in request order: 0 is the intact packet, 1 the damaged one, whose
        // payload must be null rather than garbled text.
        const json answers = run_voice_server_tool(json::array({open, openDamaged}));
        EXPECT_EQ(answers[0]["payload_hex"], to_hex(std::string("clientinit client_nickname=Tester")));
        EXPECT_TRUE(answers[1]["payload_hex"].is_null());
    }
}

// All requests are collected first and sent in one tool run. Each of the four combinations adds
// two, a seal and a key request, so even answers hold packets and odd ones the matching pair.
TEST(VoiceServerPacketBytes, ServerPacketsOpenOnTheClient) {
    json requests = json::array();
    const std::string text = "initivexpand2 l=AQ== beta=AAAA omega=BBBB ot=1 proof=CCCC tvd time=1";
    for (int cipher : {0, 1})
        for (bool derived : {false, true}) {
            json r = {{"op", "seal_server"}, {"type", COMMAND}, {"id", 40}, {"flags", 0x20}, {"cipher", cipher},
                      {"generation", 3}, {"payload_hex", to_hex(text)}};
            if (derived) r["iv_hex"] = ivHex();
            requests.push_back(r);
            // Type, generation and id repeat those of the seal request, because the pair has to
            // belong to that very packet. The iv is sent even in the pre-handshake rounds, which
            // keeps the stride of two; their key answer is ignored.
            requests.push_back({{"op", "key"}, {"direction", 0x30}, {"type", COMMAND}, {"generation", 3}, {"id", 40},
                                {"cipher", cipher}, {"iv_hex", ivHex()}});
        }
    const json answers = run_voice_server_tool(requests);
    for (size_t i = 0; i < answers.size(); i += 2) {
        const int cipher = requests[i]["cipher"];
        // Read back from the seal request, not the key request, which has an iv_hex in every
        // round.
        const bool derived = requests[i].contains("iv_hex");
        SCOPED_TRACE(requests[i].dump());
        const std::string wire = from_hex(answers[i]["hex"]);
        const Key_Nonce keyNonce = derived ? keyNonceOf(answers[i + 1]) : Key_Nonce();
        IncomingPacket damaged(bytes(wire), wire.size(), 0, VL_Endpoint_Both());
        damaged.data()[9] ^= 1;
        EXPECT_FALSE(damaged.decrypt(keyNonce, cipher));

        // Starts again from the wire bytes, so the good case does not depend on what the failed
        // decrypt left in the other packet.
        IncomingPacket packet(bytes(wire), wire.size(), 0, VL_Endpoint_Both());
        ASSERT_TRUE(packet.isValid());
        ASSERT_TRUE(packet.decrypt(keyNonce, cipher));
        EXPECT_EQ(packet.getPacketId(), 40);
        EXPECT_EQ(packet.getPayloadString(), text);
    }
}

// A UDP socket of the test talking to the server on 127.0.0.1.
class Udp_Peer {
public:
    // The socket is not bound explicitly; the first send gives it a local port, which is where the
    // server can answer. A receive before any send therefore has nothing to wait for.
    explicit Udp_Peer(uint16_t port) : m_fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        m_server.sin_family = AF_INET;
        m_server.sin_port = htons(port);
        m_server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Without a receive timeout, a lost answer would hang the test instead of failing it.
        timeval timeout{2, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Udp_Peer() { close(m_fd); }
    void send(const OutgoingPacket& packet) {
        sendto(m_fd, packet.data(), packet.getPacketSize(), 0, reinterpret_cast<const sockaddr*>(&m_server),
               sizeof m_server);
    }
    // The next datagram as a received packet, or null after 2 s.
    std::unique_ptr<IncomingPacket> receive() {
        uint8_t buffer[2048];
        ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
        // Covers timeout and socket errors (-1) as well as an empty datagram (0); callers see null
        // for all of them.
        if (got <= 0) return nullptr;
        return std::make_unique<IncomingPacket>(buffer, static_cast<uint32_t>(got), 0, VL_Endpoint_Both());
    }

private:
    int m_fd;
    sockaddr_in m_server{};
};

// Plays the client by hand: steps 0, 2 and 4 go out, 1 and 3 come back, then one command travels
// each way with its ack. Server events are checked beside the datagrams, to show what the server
// understood and not just that it replied.
TEST(VoiceServerLoopback, InitExchangeAndFirstCommandsUnderThePreHandshakeKey) {
    velmora_test::Voice_Server_Process::Options options;
    options.config = {{"init", {{"level", 3000}, {"ciphers", 3}}}};
    velmora_test::Voice_Server_Process server(options);
    Udp_Peer peer(server.port());
    const uint64_t build = 1700000000;

    const std::string step0 = initStep0Data(1700000123, 42);
    peer.send(OutgoingINITPacket(0, 0, bytes(step0), step0.size(), build));
    auto step1 = peer.receive();
    ASSERT_TRUE(step1);
    ASSERT_TRUE(step1->isValid());
    IncomingINITPacket init1(*step1);
    ASSERT_EQ(init1.getStep(), 1);
    EXPECT_EQ(init1.getCipherSet(), 3);
    auto in0 = server.wait_for("init_in");
    ASSERT_TRUE(in0);
    EXPECT_EQ((*in0)["counter"], 42);
    EXPECT_EQ((*in0)["timestamp"], 1700000123);
    EXPECT_EQ((*in0)["version"], initVersion(build));

    // Step 2 hands back the 20 bytes of server data from step 1.
    peer.send(OutgoingINITPacket(0, 2, init1.getServerData(), 20, build));
    auto step3 = peer.receive();
    ASSERT_TRUE(step3);
    ASSERT_TRUE(step3->isValid());
    IncomingINITPacket init3(*step3);
    ASSERT_EQ(init3.getStep(), 3);
    EXPECT_EQ(init3.getPuzzleLevel(), 3000u);

    uint8_t y[64];
    unsigned long y_len = sizeof y;
    // An ASSERT, because y goes into step 4 and would be meaningless after a failed solve.
    ASSERT_EQ(encryption::rsa_puzzle_solve(init3.getPuzzleX(), 64, init3.getPuzzleN(), 64,
                                           static_cast<int32_t>(init3.getPuzzleLevel()), y, &y_len),
              0);
    const std::string text = "clientinitiv alpha=AAECAwQFBgcICQ== omega=key ot=1 ip c=1";
    // Step 4 is the puzzle block as received, 64 bytes of y, then the command text. The lengths
    // are given explicitly since binary data may contain zero bytes, which would end a plain C
    // string early.
    std::string step4(reinterpret_cast<const char*>(init3.getPuzzleBlock()), IncomingINITPacket::PUZZLE_BLOCK_SIZE);
    step4 += std::string(reinterpret_cast<const char*>(y), 64) + text;
    peer.send(OutgoingINITPacket(0, 4, bytes(step4), step4.size(), build));
    auto done = server.wait_for("init_done");
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["text"], text);
    EXPECT_EQ((*done)["cipher"], 1);

    // The server's first command, under the pre-handshake pair of the chosen cipher.
    auto sent = server.request({{"cmd", "send"}, {"text", "initivexpand2 l=AQ== beta=AAAA"}});
    ASSERT_TRUE(sent);
    auto command = peer.receive();
    ASSERT_TRUE(command);
    ASSERT_TRUE(command->isValid());
    EXPECT_EQ(command->getType(), COMMAND);
    ASSERT_TRUE(command->decrypt(Key_Nonce(), 1));
    EXPECT_EQ(command->getPayloadString(), "initivexpand2 l=AQ== beta=AAAA");

    // The ack names the id of the command just received; the server's "known" flag confirms that
    // it matched a packet it had sent.
    OutgoingAckPacket ack(command->getPacketId(), VL_Endpoint_Both());
    ack.encrypt(Key_Nonce(), false, 1);
    peer.send(ack);
    auto acked = server.wait_for("ack");
    ASSERT_TRUE(acked);
    EXPECT_TRUE((*acked)["known"].get<bool>());
    EXPECT_EQ((*acked)["key"], "pre");

    // No packet id is set here, and the server's ack is expected to name id 0 in its first two
    // payload bytes, read big-endian.
    OutgoingCommandPacket clientek("clientek ek=AAAA proof=BBBB", 0);
    clientek.encrypt(Key_Nonce(), false, 1);
    peer.send(clientek);
    auto received = server.wait_for("command");
    ASSERT_TRUE(received);
    EXPECT_EQ((*received)["text"], "clientek ek=AAAA proof=BBBB");
    // receive takes whatever datagram is next without filtering by type, so the exchange must stay
    // in this order.
    auto serverAck = peer.receive();
    ASSERT_TRUE(serverAck);
    ASSERT_TRUE(serverAck->isValid());
    EXPECT_EQ(serverAck->getType(), ACK);
    ASSERT_TRUE(serverAck->decrypt(Key_Nonce(), 1));
    EXPECT_EQ(readBE16(serverAck->getPayload()), 0);
}

TEST(VoiceServerLoopback, ScriptedInitAnswersPassTheClientChecks) {
    velmora_test::Voice_Server_Process::Options options;
    // The actions listed for step 0 are used up one per datagram, so three identical sends get a
    // restart, an error and a normal answer.
    options.config = {{"init", {{"ciphers", nullptr}, {"actions", {{"0", {"restart", "error:66051", "answer"}}}}}}};
    velmora_test::Voice_Server_Process server(options);
    Udp_Peer peer(server.port());
    const std::string step0 = initStep0Data(1, 1);

    peer.send(OutgoingINITPacket(0, 0, bytes(step0), step0.size(), 1700000000));
    auto restart = peer.receive();
    // The null check comes first, so a timeout fails the assertion without dereferencing an empty
    // pointer.
    ASSERT_TRUE(restart && restart->isValid());
    EXPECT_EQ(IncomingINITPacket(*restart).getStep(), INIT1_STEP_RESTART);

    peer.send(OutgoingINITPacket(0, 0, bytes(step0), step0.size(), 1700000000));
    auto error = peer.receive();
    ASSERT_TRUE(error && error->isValid());
    IncomingINITPacket errorForm(*error);
    EXPECT_TRUE(errorForm.isError());
    // The scripted 66051 is 0x010203; its low 16 bits are 0x0203, which is 515.
    EXPECT_EQ(errorForm.getErrorCode() & 0xFFFF, 515u);

    peer.send(OutgoingINITPacket(0, 0, bytes(step0), step0.size(), 1700000000));
    auto step1 = peer.receive();
    ASSERT_TRUE(step1 && step1->isValid());
    // With ciphers set to null the answer is 32 bytes long, and the client must then read the
    // cipher set as 1.
    EXPECT_EQ(step1->getPacketSize(), 32u);
    EXPECT_EQ(IncomingINITPacket(*step1).getCipherSet(), 1);
}

}  // namespace
}  // namespace com::velmora
