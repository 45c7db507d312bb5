// The 10 ms tick: pings and timer events, the ping time-out, the disconnect grace period, the connect
// time-out, the statistics transfer and the connection table's dump.
#include <gtest/gtest.h>

#include "velmora_client_lib/tests/net/handler_fixture.h"

namespace com::velmora::transport_test {
namespace {

class Handler_Timer : public Handler_Fixture {
protected:
    // Ticks number `from`..`to` at 10 ms apart (tick n at base + 10 n).
    void ticks(int from, int to) {
        for (int n = from; n <= to; ++n) tick(base + 10 * n);
    }
    uint64_t base = 1'000'000;  // the fixture's clock at the start
};

TEST_F(Handler_Timer, PingsLeaveEveryFifteenTicksEachFollowedByATimerEvent) {
    completeCrypto();
    accept(3);
    ticks(1, 46);
    std::vector<uint64_t> at;
    for (const auto& p : sender.sent(PING)) at.push_back((p.at - base) / 10);
    EXPECT_EQ(at, (std::vector<uint64_t>{1, 16, 31, 46}));
    EXPECT_EQ(body.count("command", "dummy_timerevent"), 4u);
    const auto ping = sender.sent(PING)[0];
    EXPECT_EQ(ping.clientId(), 3);
    EXPECT_EQ(ping.bytes.size(), 13u);
    EXPECT_TRUE(ping.bytes[12] & PACKET_FLAG_UNENCRYPTED);
}

// Idle, the sweep's thread sleeps from one turn of the connection to the next (or the next statistics
// transfer or resend) instead of waking every 10 ms; a sweep that slept past its turns catches up on them.
TEST_F(Handler_Timer, AnIdleConnectionWakesTheSweepOnlyForItsTurn) {
    completeCrypto();
    accept(3);
    ticks(1, 1);
    EXPECT_EQ(sender.sent(PING).size(), 1u);
    EXPECT_EQ(handler->next_due_ms(base + 10), base + 160);   // its next turn, 15 ticks on
    EXPECT_EQ(handler->next_due_ms(base + 200), base + 200);  // overdue: at once
    tick(base + 160);   // woken for the turn: 15 ticks at once, the connection's among them
    EXPECT_EQ(sender.sent(PING).size(), 2u);
    tick(base + 165);   // woken early in the same tick: no turn
    EXPECT_EQ(sender.sent(PING).size(), 2u);
    EXPECT_EQ(handler->next_due_ms(base + 165), base + 310);
    ticks(17, 46);
    EXPECT_EQ(sender.sent(PING).size(), 4u);   // turns at ticks 31 and 46 as before
}

TEST_F(Handler_Timer, AKeptCommandWakesTheSweepForItsResend) {
    completeCrypto();
    accept(3);
    ticks(1, 1);
    clock->set_ms(base + 10);
    sendCommand("clientupdate client_nickname=x");   // unacknowledged: resent after 500 ms (no pings yet)
    const size_t sent = sender.sent(COMMAND).size();
    ticks(2, 46);   // the turn at tick 46 is the last before the resend
    EXPECT_EQ(sender.sent(COMMAND).size(), sent);
    EXPECT_EQ(handler->next_due_ms(base + 460), base + 510);   // the resend, before the turn at tick 61
    tick(base + 510);
    EXPECT_EQ(sender.sent(COMMAND).size(), sent + 1);
}

TEST_F(Handler_Timer, SilentServerIsDroppedTwentySecondsAfterItsLastPacket) {
    completeCrypto();
    accept(3);
    clock->set_ms(base);
    receive(serverDatagram(PING, 0, "", server, 0, serverKey(PING, 0)));  // the last packet, at `base`
    ticks(1, 2000);  // 20000 ms: not yet
    EXPECT_TRUE(connection());
    ticks(2001, 2016);
    EXPECT_FALSE(connection());
    EXPECT_EQ(log.count("Dropping client 3 because of ping timeout 0 0"), 1u);
    EXPECT_EQ(body.count("command", "dummy_connectionlost immediate=1"), 1u);
}

TEST_F(Handler_Timer, DisconnectCommandEndsTheConnectionAfterTheGracePeriodAndTellsTheReceiver) {
    completeCrypto();
    accept(3);
    clock->set_ms(base);
    sendCommand("clientdisconnect reasonmsg=bye", false, true);
    // The server acknowledges and keeps talking; the connection still goes after 5 s.
    receive(serverDatagram(ACK, 0, be16(0), server, 0, serverKey(ACK, 0)));
    ticks(1, 500);
    EXPECT_TRUE(connection());
    EXPECT_GT(sender.sent(PING).size(), 30u);
    EXPECT_EQ(body.count("command", "dummy_disconnected"), 0u);
    ticks(501, 516);
    EXPECT_FALSE(connection());
    // No loss is reported: the receiver hears that its goodbye is over, once.
    for (const std::string& text : body.commands()) EXPECT_EQ(text.rfind("dummy_connection", 0), std::string::npos);
    EXPECT_EQ(body.count("command", "dummy_disconnected"), 1u);
}

TEST_F(Handler_Timer, ConnectionWithoutClientIdFailsAfterTenSeconds) {
    clock->set_ms(base);
    handler->dropConnection(1);
    handler->addServerConnection(server, nullptr);  // connect timer starts at `base`
    ticks(1, 999);
    EXPECT_TRUE(connection());
    ticks(1000, 1015);
    EXPECT_FALSE(connection());
    EXPECT_EQ(body.commands(), (std::vector<std::string>{"dummy_connectfailed status=1797"}));
}

TEST_F(Handler_Timer, StatisticsMoveIntoTheTotalsOnceASecondAndAtOnceWhenTheClockGoesBack) {
    completeCrypto();
    accept(3);
    tick(base);  // first transfer
    receive(serverDatagram(VOICE, 0, be16(1) + be16(2) + std::string("\x04") + "abcd", server, 0, serverKey(VOICE, 0)));
    tick(base + 500);
    EXPECT_EQ(handler->getTotals().getPacketsReceived(Connection::CATEGORY_SPEECH), 0u);
    tick(base + 1000);
    EXPECT_EQ(handler->getTotals().getPacketsReceived(Connection::CATEGORY_SPEECH), 1u);
    EXPECT_EQ(handler->getTotals().getBytesReceived(Connection::CATEGORY_SPEECH), 20u + 28u);

    receive(serverDatagram(VOICE, 1, be16(2) + be16(2) + std::string("\x04") + "abcd", server, 0, serverKey(VOICE, 1)));
    tick(base + 200);  // earlier than the last transfer
    EXPECT_EQ(handler->getTotals().getPacketsReceived(Connection::CATEGORY_SPEECH), 2u);
}

TEST_F(Handler_Timer, DumpListsTheConnections) {
    EXPECT_EQ(handler->dumpConnections(), "--PacketHandler Connections--Pending Connection, to: 192.0.2.7:9987, socketID: 1\n");
    handler->dropConnection(1);
    EXPECT_EQ(handler->dumpConnections(), "--PacketHandler Connections--");
    EXPECT_TRUE(handler->hasNoConnections());
    EXPECT_EQ(handler->getServerAddress(1).peer.m_type, VL_Endpoint_Both::Val_Type::VT_NONE);
}

}  // namespace
}  // namespace com::velmora::transport_test
