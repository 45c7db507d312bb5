// Sending: packet ids and generations, sealing, splitting of long commands, and the resend engine's
// schedule, window and give-up, driven by a manual clock in 10 ms ticks.
#include <gtest/gtest.h>

#include "velmora_client_lib/tests/net/handler_fixture.h"
#include "velmora_common_lib/src/packet/outgoing_voice_packets.h"

namespace com::velmora::transport_test {
namespace {

class Send_Path : public Handler_Fixture {
protected:
    // Ticks every `step` ms from the current time up to `until` (inclusive); when `keepAlive`, a server PING
    // arrives every 5 s so the ping time-out never strikes.
    void runUntil(uint64_t until, bool keepAlive = false, uint64_t step = 10) {
        for (uint64_t t = clock->now_ms() + step; t <= until; t += step) {
            if (keepAlive && connection() && (t - start) % 5000 == 0) {
                const uint16_t id = pingId++;
                receive(serverDatagram(PING, id, "", server, 0, serverKey(PING, id)));
            }
            tick(t);
        }
    }
    // Times of the COMMAND datagrams with packet id `id`, relative to `start`.
    std::vector<uint64_t> commandTimes(uint16_t id) {
        std::vector<uint64_t> times;
        for (const auto& s : sender.sent(COMMAND))
            if (s.packetId == id) times.push_back(s.at - start);
        return times;
    }

    uint64_t start = 0;
    uint16_t pingId = 0;
};

TEST_F(Send_Path, UnansweredCommandIsResentOnTheGrowingScheduleThenTheConnectionIsDropped) {
    completeCrypto();
    accept(9);
    start = clock->now_ms();
    sendCommand("clientupdate client_nickname=a");
    runUntil(start + 26000, true, 1);  // ticks of 1 ms: every resend goes out exactly when it is due

    const std::vector<uint64_t> times = commandTimes(0);
    // Sent, then resent after 500 x 1.4^n ms, with 1.4^n taken exactly (14^n / 10^n) and the milliseconds
    // truncated: 500, 700, 980, 1372, 1920, 2689, 3764, 5270.
    const std::vector<uint64_t> gaps = {500, 700, 980, 1372, 1920, 2689, 3764, 5270};
    ASSERT_EQ(times.size(), 9u);
    std::vector<uint64_t> measured;
    for (size_t i = 0; i < 8; ++i) measured.push_back(times[i + 1] - times[i]);
    EXPECT_EQ(measured, gaps);
    // The ninth due time (24573 ms after the first send) lies past the 18000 ms window.
    EXPECT_EQ(log.count("Cleaning up connection because of 9 resends of COMMAND packet"), 1u);
    EXPECT_EQ(log.count("Dropping client 9 because of resend timeout"), 1u);
    EXPECT_EQ(body.count("command", "dummy_connectionlost immediate=1"), 1u);
    EXPECT_FALSE(connection());
}

TEST_F(Send_Path, UnansweredHandshakeCommandGivesUpAfterFiveSeconds) {
    start = clock->now_ms();
    auto packet = std::make_unique<OutgoingCommandPacket>("clientek ek=AA proof=BB", server);
    packet->setHandshakeCommand();
    handler->sendPacket(std::move(packet));
    runUntil(start + 6000, false, 1);
    EXPECT_EQ(commandTimes(0), (std::vector<uint64_t>{0, 500, 1200, 2180, 3552}));
    EXPECT_EQ(log.count("Cleaning up connection because of 5 resends of COMMAND packet"), 1u);
    EXPECT_EQ(body.commands(), (std::vector<std::string>{"dummy_connectfailed status=1797"}));
    EXPECT_FALSE(connection());
}

TEST_F(Send_Path, AcknowledgedCommandIsNeverResent) {
    completeCrypto();
    accept();
    start = clock->now_ms();
    sendCommand("clientupdate a=1");
    tick(start + 490);
    receive(serverDatagram(ACK, 0, be16(0), server, 0, serverKey(ACK, 0)));
    runUntil(start + 3000, true);
    EXPECT_EQ(commandTimes(0).size(), 1u);
    EXPECT_EQ(handler->pendingAckCount(), 0u);
}

TEST_F(Send_Path, ResendKeepsIdAndBytesAndTwoDueCommandsGoInSuccessiveTicks) {
    completeCrypto();
    accept();
    start = clock->now_ms();
    sendCommand("first a=1");
    sendCommand("second a=2");
    runUntil(start + 520, true);
    const auto sent = sender.sent(COMMAND);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].packetId, 0);
    EXPECT_EQ(sent[2].bytes, sent[0].bytes);
    EXPECT_EQ(sent[2].at - start, 500u);
    EXPECT_EQ(sent[3].packetId, 1);
    EXPECT_EQ(sent[3].bytes, sent[1].bytes);
    EXPECT_EQ(sent[3].at - start, 510u);
}

TEST_F(Send_Path, LongCommandIsSplitIntoConsecutiveIdsAndAWrappedFragmentCarriesTheNextGeneration) {
    completeCrypto();
    accept();
    connection()->reservePacketIDs(COMMAND, 65534);  // the next command id is 65534
    std::string text = "channellist";
    while (text.size() < 1100) text += " cid=" + std::to_string(text.size());
    sendCommand(text);
    const auto sent = sender.sent(COMMAND);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].packetId, 65534);
    EXPECT_EQ(sent[1].packetId, 65535);
    EXPECT_EQ(sent[2].packetId, 0);
    EXPECT_EQ(sent[0].generation, 0u);
    EXPECT_EQ(sent[2].generation, 1u);
    EXPECT_EQ(handler->pendingAckCount(), 3u);
    for (const auto& s : sent) EXPECT_LE(s.bytes.size(), 500u);
    EXPECT_TRUE(sent[0].bytes[12] & PACKET_FLAG_FRAGMENTED);
    EXPECT_FALSE(sent[1].bytes[12] & PACKET_FLAG_FRAGMENTED);
    EXPECT_TRUE(sent[2].bytes[12] & PACKET_FLAG_FRAGMENTED);
    // Each fragment opens with the key of its own id and generation.
    const std::string aad = sent[2].bytes.substr(8, 5);
    std::string body = sent[2].payload();
    const Crypt_Params key = connection()->getKeyNonce(1, 0, COMMAND, 1);
    EXPECT_TRUE(eaxDecryptPacket(key.keyNonce, AES_128, reinterpret_cast<const uint8_t*>(aad.data()), aad.size(),
                                 reinterpret_cast<uint8_t*>(body.data()), body.size(),
                                 reinterpret_cast<const uint8_t*>(sent[2].bytes.data())));
}

TEST_F(Send_Path, PacketsWithoutAKeyAreNotSentAndVoiceLosesItsTrailerUnlessAccepted) {
    // Before the handshake only generation-0 COMMAND and ACK have a key.
    auto voice = std::make_unique<OutgoingVoicePacket>(reinterpret_cast<const uint8_t*>("abcd"), 4, 0, 1, 4, 0, 1,
                                                       false, 7);
    handler->sendPacket(std::move(voice));
    EXPECT_TRUE(sender.sent().empty());

    completeCrypto();
    accept();
    handler->sendPacket(std::make_unique<OutgoingVoicePacket>(reinterpret_cast<const uint8_t*>("abcd"), 4, 5, 1, 4, 0,
                                                              1, false, 7));
    const auto sent = sender.sent(VOICE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].bytes[12] & PACKET_FLAG_VOICE_TRAILER);
    EXPECT_EQ(sent[0].bytes.size(), 13u + 3u + 4u);
}

TEST(Ack_Waiter, ResendWindowByKindAndClock) {
    struct Case {
        const char* name;
        bool handshake;
        bool disconnect;
        std::vector<uint64_t> dueTimes;  // reference time is 100000
        std::vector<bool> mayResend;
    };
    const Case cases[] = {
        {"command inside 18 s", false, false, {100500, 117999}, {true, true}},
        {"command at 18 s", false, false, {118000}, {false}},
        {"handshake inside 5 s", true, false, {104999}, {true}},
        {"handshake at 5 s", true, false, {105000}, {false}},
        {"disconnect at 5 s", false, true, {105000}, {false}},
        // More than 36 s late: a fresh window, for at most 14 resends.
        {"long pause", false, false, {136001, 136002}, {true, true}},
        // A clock before the reference time: a fresh window, for at most 9 resends.
        {"clock backwards", false, false, {90000, 90001, 90002, 90003, 90004, 90005, 90006, 90007, 90008, 90009},
         {true, true, true, true, true, true, true, true, true, true}},
    };
    Log_Capture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AckWaiter waiter(std::make_unique<OutgoingCommandPacket>("ab", 1), c.handshake, c.disconnect, 100000, "key");
        for (size_t i = 0; i < c.dueTimes.size(); ++i) EXPECT_EQ(waiter.checkResendWindow(c.dueTimes[i], 1), c.mayResend[i]) << i;
    }
    EXPECT_EQ(log.count("detected incorrectly running system clock (<)"), 1u);

    AckWaiter backwards(std::make_unique<OutgoingCommandPacket>("ab", 1), false, false, 100000, "key");
    for (int i = 1; i < 10; ++i) EXPECT_TRUE(backwards.checkResendWindow(50000 - i, 1));
    EXPECT_FALSE(backwards.checkResendWindow(40000, 1));  // the tenth: given up
}

}  // namespace
}  // namespace com::velmora::transport_test
