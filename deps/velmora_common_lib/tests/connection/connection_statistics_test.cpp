// Ping history and resend interval, receive accounting (address changes, loss), traffic statistics and
// bandwidth, and the connection values exchanged with the server, all on a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/tests/connection/connection_fixture.h"

using namespace com::velmora;
using velmora_test::Connection_Setup;
using velmora_test::udp_endpoint;

namespace {
// Connection_Setup's connection starts out talking to this same address: a packet from kPeer is
// accepted with no address change, and getRemotePort() reports 50000 until a move is accepted.
const VL_Endpoint_Both kPeer = udp_endpoint("192.0.2.7", 50000);

void samples(Connection& c, std::initializer_list<uint64_t> values)
{
    for (uint64_t v : values) c.addPingSample(v);
}
}  // namespace

// Five samples are not enough for either getter, and the sixth makes both valid. Tests further
// down rely on this threshold by adding exactly five or six samples.
TEST(ConnectionPing, ValidFromTheSixthSample)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    samples(c, {40, 40, 40, 40, 40});
    // Starting at -1 means the later checks for 40 and 0 pass only if the getters really wrote
    // their output.
    int32_t ping = -1;
    float deviation = -1;
    EXPECT_EQ(c.getPing(ping), ERROR_currently_not_possible);
    EXPECT_EQ(c.getPingDeviation(deviation), ERROR_currently_not_possible);
    c.addPingSample(40);
    EXPECT_EQ(c.getPing(ping), ERROR_ok);
    EXPECT_EQ(ping, 40);
    EXPECT_EQ(c.getPingDeviation(deviation), ERROR_ok);
    EXPECT_EQ(deviation, 0.0f);
}

// Ping is the mean cut down to a whole number, while the deviation keeps its fraction and divides
// by n, not n - 1. In the first case the sum is 120 and the squares add up to 2600, so the mean is
// 20 and the deviation is sqrt((2600 - 2400) / 6), about 5.77.
TEST(ConnectionPing, AverageAndDeviationOfTheNewestTwenty)
{
    struct Case {
        std::vector<uint64_t> values;
        // For 2..21 the sum is 230, and 230 / 20 = 11.5 is reported as 11.
        int32_t ping;
        double deviation;
    };
    const Case cases[] = {
        {{10, 30, 20, 20, 20, 20}, 20, std::sqrt(((100.0 + 900 + 4 * 400) - 120.0 * 20) / 6)},
        // 1..21: the oldest (1) leaves, so 2..21 count: mean 11.5, population deviation sqrt(399 / 12).
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, 11, std::sqrt(399.0 / 12)},
    };
    for (const Case& k : cases) {
        Connection_Setup s;
        for (uint64_t v : k.values) s.connection->addPingSample(v);
        int32_t ping = 0;
        float deviation = 0;
        ASSERT_EQ(s.connection->getPing(ping), ERROR_ok);
        ASSERT_EQ(s.connection->getPingDeviation(deviation), ERROR_ok);
        EXPECT_EQ(ping, k.ping);
        EXPECT_NEAR(deviation, k.deviation, 1e-4);
    }
}

// The square root of a negative variance would be NaN, and the resend timeout is derived from the
// deviation, so a NaN could spread into it. A variance that rounds below 0 has to come out as a
// deviation of exactly 0.
TEST(ConnectionPing, DeviationIsNeverNaN)
{
    // Sample sets whose variance, (Q - S * S / n) / n in single precision, rounds below 0.
    const std::vector<std::vector<uint64_t>> cases = {
        {4210, 4211, 4211, 4211, 4211, 4211, 4211, 4211, 4210, 4210, 4210, 4210},
        std::vector<uint64_t>(19, 883013),
    };
    for (const auto& values : cases) {
        uint64_t sum = 0, squares = 0;
        for (uint64_t v : values) sum += v, squares += v * v;
        const float n = static_cast<float>(values.size()), s = static_cast<float>(sum);
        // Repeats the single precision arithmetic with the same order of operations, because
        // another order rounds differently. If a set stopped going negative, the checks after it
        // would pass without exercising the rounding case.
        ASSERT_LT((static_cast<float>(squares) - (s / n) * s) / n, 0.0f) << "not a rounding case";

        Connection_Setup setup;
        for (uint64_t v : values) setup.connection->addPingSample(v);
        float deviation = -1;
        ASSERT_EQ(setup.connection->getPingDeviation(deviation), ERROR_ok);
        EXPECT_EQ(deviation, 0.0f);
        // Covers no resend, a few, and enough to reach the upper limit. Whatever the deviation,
        // the timeout has to stay within 300 to 15000 ms.
        for (int32_t resends : {0, 3, 30}) {
            const uint32_t timeout = setup.connection->getResendTimeout(resends);
            EXPECT_GE(timeout, 300u);
            EXPECT_LE(timeout, 15000u);
        }
    }
}

// The interval grows by a factor of 1.4 per resend, is cut to whole milliseconds and is then held
// between 300 and 15000.
TEST(ConnectionPing, ResendIntervalTable)
{
    Connection_Setup without;
    // Without a valid ping the base is 500: 500 * 1.4^2 = 980, and 500 * 1.4^10 = 14462.7 becomes
    // 14462. One step more gives about 20247, which is capped at 15000. A negative count shrinks
    // the value, 500 / 1.4^3 being about 182, so the lower limit of 300 applies.
    const std::pair<int32_t, uint32_t> defaults[] = {{0, 500}, {1, 700}, {2, 980}, {10, 14462},
                                                     {11, 15000}, {1000, 15000}, {-3, 300}};
    for (auto [count, expected] : defaults) EXPECT_EQ(without.connection->getResendTimeout(count), expected) << count;

    Connection_Setup with;
    // Six samples are the fewest that make the ping valid, so the measured base replaces the
    // default of 500. Equal samples keep the deviation at 0.
    samples(*with.connection, {10, 10, 10, 10, 10, 10});  // base 10 + 0 * 3 + 50 = 60
    // With base 60, four resends give 60 * 1.4^4 = 230, still lifted to 300. Five give 322.7, the
    // first value above the lower limit, and eight give 885.5.
    const std::pair<int32_t, uint32_t> measured[] = {{0, 300}, {4, 300}, {5, 322}, {8, 885}};
    for (auto [count, expected] : measured) EXPECT_EQ(with.connection->getResendTimeout(count), expected) << count;
}

TEST(ConnectionPing, PongGivesTheRoundTripAndUnknownIdsAreIgnored)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    // Each round should yield one sample of 25 ms, and six rounds are just enough for getPing to
    // succeed.
    for (uint16_t id = 0; id < 6; ++id) {
        c.pingSent(id);
        c.pingSent(id);  // the first send time stays
        s.clock->advance_ms(25);
        c.pongReceived(id);
        c.pongReceived(id);  // answered already
        c.pongReceived(1000);
    }
    int32_t ping = 0;
    ASSERT_EQ(c.getPing(ping), ERROR_ok);
    EXPECT_EQ(ping, 25);
}

// Whether old pings were dropped can't be read directly, so it is inferred from the sample count.
// Four samples are preloaded, the pong for 100 adds the fifth, and the pong for 1 adds a sixth
// only if its send time is still stored. A valid ping therefore means that ping 1 survived.
TEST(ConnectionPing, ManyUnansweredPingsArePurgedByAPong)
{
    // The two values sit on either side of the limit. With 15 old pings, ping 100 is the sixteenth
    // outstanding and nothing is purged; with 16 it is the seventeenth and the old ones go.
    for (int outstanding : {15, 16}) {
        Connection_Setup s;
        Connection& c = *s.connection;
        samples(c, {5000, 5000, 5000, 5000});
        for (int id = 1; id <= outstanding; ++id) c.pingSent(static_cast<uint16_t>(id));
        s.clock->advance_ms(20000);
        c.pingSent(100);
        s.clock->advance_ms(5000);
        c.pongReceived(100);  // round trip 5000; the others are 25,000 ms old
        c.pongReceived(1);    // a sixth sample only when ping 1 was kept
        int32_t ping = 0;
        EXPECT_EQ(c.getPing(ping), outstanding >= 16 ? ERROR_currently_not_possible : ERROR_ok) << outstanding;
    }
}

// The return values used here are 0 for a packet from the current address, 2 for one that moved
// the connection to a new address, and 3 for one refused because its address differs and may not
// be adopted.
TEST(ConnectionReceive, AddressChangesAtMostOnceInTenSecondsAndOnlyUnderTheHandshakeKeys)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    const VL_Endpoint_Both moved = udp_endpoint("192.0.2.7", 50001);
    EXPECT_EQ(c.receivedPacket(VOICE, 0, 100, kPeer, std::nullopt), 0);
    // Eleven seconds puts the ten second limit out of the way, so the refusals that follow can
    // only come from the key conditions.
    s.clock->advance_seconds(11);
    // Before the keys are installed anyone can seal a packet with the public pre-handshake key.
    EXPECT_EQ(c.receivedPacket(COMMAND, 0, 100, moved, std::nullopt), 3);
    EXPECT_EQ(c.getRemotePort(), 50000);
    c.setCryptoMode(2);
    uint8_t secret[64] = {1, 2, 3};
    ASSERT_EQ(c.initCryptoMode2(secret, "server"), 0);
    // With the keys, a packet that was not opened with them proves nothing either.
    EXPECT_EQ(c.receivedPacket(COMMAND, 1, 100, moved, std::nullopt, false), 3);
    EXPECT_EQ(c.getRemotePort(), 50000);

    // A second connection installs its keys at once, so here time alone decides whether a move is
    // accepted.
    Connection_Setup fresh;
    Connection& d = *fresh.connection;
    d.setCryptoMode(2);
    ASSERT_EQ(d.initCryptoMode2(secret, "server"), 0);
    // The limit also runs from the creation of the connection: at 9 s the move is refused, at
    // exactly 10 s it is accepted.
    fresh.clock->advance_seconds(9);
    EXPECT_EQ(d.receivedPacket(VOICE, 1, 100, moved, std::nullopt), 3);  // refused during the first 10 s
    EXPECT_EQ(d.getRemotePort(), 50000);
    fresh.clock->advance_seconds(1);
    EXPECT_EQ(d.receivedPacket(VOICE, 2, 100, moved, std::nullopt), 2);
    EXPECT_EQ(d.getRemotePort(), 50001);
    fresh.clock->advance_seconds(5);
    // Returning to the original address counts as a change like any other, and only 5 s have
    // passed since the last one.
    EXPECT_EQ(d.receivedPacket(VOICE, 3, 100, kPeer, std::nullopt), 3);
    // This lands 15 s before the last change. Were only forward time counted, a clock set back
    // would block address changes until it had caught up again.
    fresh.clock->set_seconds(fresh.clock->now_seconds() - 20);  // the wall clock went back far enough
    EXPECT_EQ(d.receivedPacket(VOICE, 4, 100, kPeer, std::nullopt), 2);
    // Four voice packets of 100 bytes reached this connection, two of them refused with result 3,
    // so accounting does not depend on the address decision.
    EXPECT_EQ(d.getPacketsReceived(Connection::CATEGORY_SPEECH), 4u);  // refused ones are counted too
    EXPECT_EQ(d.getBytesReceived(Connection::CATEGORY_SPEECH), 400u);
}

// The local address a packet arrived on is remembered, and a later packet that carries none must
// not erase it.
TEST(ConnectionReceive, ArrivalInfoIsKeptFromAcceptedPackets)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    EXPECT_FALSE(c.getArrivalInfo().has_value());
    Local_Address local;
    local.is_v4 = true;
    local.v4.ipi_ifindex = 3;
    c.receivedPacket(PING, 0, 11, kPeer, local);
    ASSERT_TRUE(c.getArrivalInfo().has_value());
    EXPECT_EQ(c.getArrivalInfo()->v4.ipi_ifindex, 3);
    c.receivedPacket(PING, 1, 11, kPeer, std::nullopt);
    EXPECT_TRUE(c.getArrivalInfo().has_value());
}

// An id is judged lost only once it falls out of the receive window, so that reordering is not
// mistaken for loss. Id 100 is skipped: with 114 as the newest id it is 14 behind and still
// awaited, with 115 it is 15 behind and counts as lost.
TEST(ConnectionReceive, LossCountsIdsThatLeaveTheWindowUnseen)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    float loss = -1;
    for (uint16_t id = 0; id < 100; ++id) c.receivedPacket(VOICE, id, 50, kPeer, std::nullopt);
    c.getPacketLoss(Connection::CATEGORY_SPEECH, loss);
    EXPECT_EQ(loss, 0.0f);
    for (uint16_t id = 101; id < 115; ++id) c.receivedPacket(VOICE, id, 50, kPeer, std::nullopt);
    c.getPacketLoss(Connection::CATEGORY_SPEECH, loss);
    EXPECT_EQ(loss, 0.0f);  // 100 is still inside the window
    c.receivedPacket(VOICE, 115, 50, kPeer, std::nullopt);
    c.getPacketLoss(Connection::CATEGORY_SPEECH, loss);
    EXPECT_FLOAT_EQ(loss, 0.005f);
    c.getPacketLoss(Connection::CATEGORY_TOTAL, loss);
    EXPECT_FLOAT_EQ(loss, 0.005f);
    // Loss is kept per category, so the missing voice id leaves keepalive at 0.
    c.getPacketLoss(Connection::CATEGORY_KEEPALIVE, loss);
    EXPECT_EQ(loss, 0.0f);
}

// Approaches the same window edge from the late packet's side. Late by 14, id 50 arrives while 64
// is the newest and is still accepted as seen; late by 15, the newest is 65 and id 50 has already
// been written off.
TEST(ConnectionReceive, LatePacketsInsideTheWindowAreNotLost)
{
    struct Case {
        uint16_t lateBy;
        bool lost;
    };
    for (const Case& k : {Case{10, false}, Case{14, false}, Case{15, true}, Case{20, true}}) {
        Connection_Setup s;
        Connection& c = *s.connection;
        for (uint16_t id = 0; id < 50; ++id) c.receivedPacket(PING, id, 11, kPeer, std::nullopt);
        for (uint16_t id = 51; id <= 50 + k.lateBy; ++id) c.receivedPacket(PING, id, 11, kPeer, std::nullopt);
        c.receivedPacket(PING, 50, 11, kPeer, std::nullopt);  // arrives k.lateBy ids late
        // Carrying on to 99 pushes id 50 well out of the window in every case, so the verdict on
        // it is final before the loss is read.
        for (uint16_t id = 51 + k.lateBy; id < 100; ++id) c.receivedPacket(PING, id, 11, kPeer, std::nullopt);
        float loss = -1;
        c.getPacketLoss(Connection::CATEGORY_KEEPALIVE, loss);
        // Only the sign is compared, since the case table says whether id 50 was lost and not how
        // large the figure becomes.
        EXPECT_EQ(loss > 0, k.lost) << k.lateBy;
    }
}

// The jump from 0 to 100 leaves 99 ids unseen, which would register as loss for voice or ping
// packets. For commands it must not.
TEST(ConnectionReceive, CommandsMoveTheHighestIdButNeverTheLoss)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    c.receivedPacket(COMMAND, 0, 50, kPeer, std::nullopt);
    c.receivedPacket(COMMAND, 100, 50, kPeer, std::nullopt);
    float loss = -1;
    c.getPacketLoss(Connection::CATEGORY_CONTROL, loss);
    EXPECT_EQ(loss, 0.0f);
    // Id 90 lies just behind the highest id 100, so it is a late packet of generation 0 and not
    // the start of a new generation.
    EXPECT_EQ(c.getIncomingGeneration(90, COMMAND), 0);
}

// The second argument is the total byte count and the third the number of packets it covers. Voice
// and whisper add up to speech, 1 + 2 = 3 packets; INIT1 and ACK_LOW both go to control, 4 + 5 =
// 9. The total is 3 + 3 + 9 = 15 packets.
TEST(ConnectionStatistics, CountersPerCategoryAndTotals)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    c.countSent(VOICE, 100, 1);
    c.countSent(VOICE_WHISPER, 200, 2);
    c.countSent(PONG, 30, 3);
    c.countSent(INIT1, 40, 4);
    c.countSent(ACK_LOW, 50, 5);
    {
        // countReceived has to work while the calling thread already holds this lock; if it
        // blocked on it, the test would hang here.
        auto lock = c.lockObject();  // the totals flush holds the lock around its counter calls
        c.countReceived(COMMAND_LOW, 70, 7);
    }
    EXPECT_EQ(c.getPacketsSent(Connection::CATEGORY_SPEECH), 3u);
    EXPECT_EQ(c.getBytesSent(Connection::CATEGORY_SPEECH), 300u);
    EXPECT_EQ(c.getPacketsSent(Connection::CATEGORY_KEEPALIVE), 3u);
    EXPECT_EQ(c.getPacketsSent(Connection::CATEGORY_CONTROL), 9u);
    EXPECT_EQ(c.getPacketsSent(Connection::CATEGORY_TOTAL), 15u);
    EXPECT_EQ(c.getBytesSent(Connection::CATEGORY_TOTAL), 420u);
    EXPECT_EQ(c.getPacketsReceived(Connection::CATEGORY_CONTROL), 7u);
    EXPECT_EQ(c.getBytesReceived(Connection::CATEGORY_TOTAL), 70u);
    s.clock->advance_ms(1234);
    EXPECT_EQ(c.getConnectedTime(), 1234);
}

// Passing false asks for the reported figure and fails until a report has been stored. Passing
// true turns the same situation into success with a loss of 0.
TEST(ConnectionStatistics, ReportedLossNeedsTheServersReport)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    float loss = -1;
    EXPECT_EQ(c.getReportedPacketLoss(Connection::CATEGORY_SPEECH, false, loss), ERROR_currently_not_possible);
    EXPECT_EQ(c.getReportedPacketLoss(Connection::CATEGORY_SPEECH, true, loss), ERROR_ok);
    EXPECT_EQ(loss, 0.0f);
}

// A rate is the growth in bytes since an earlier sample divided by the time between them. Samples
// less than a second after the newest one are dropped, so the span stays at a second or more.
TEST(ConnectionStatistics, BandwidthSamplesAtMostOnceASecond)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    const uint64_t start = s.clock->now_ms();
    c.countSent(VOICE, 4000, 4);
    c.sampleBandwidth(start + 500);  // inside the first second: ignored
    EXPECT_EQ(c.getBandwidthLastSecond(Connection::CATEGORY_SPEECH).sent, 0u);
    c.sampleBandwidth(start + 1000);
    EXPECT_EQ(c.getBandwidthLastSecond(Connection::CATEGORY_SPEECH).sent, 4000u);
    c.countSent(VOICE, 1000, 1);
    c.countReceived(PING, 300, 3);
    c.sampleBandwidth(start + 1500);  // 500 ms after the newest sample: ignored
    EXPECT_EQ(c.getBandwidthLastSecond(Connection::CATEGORY_SPEECH).sent, 4000u);
    // The dropped sample at 1500 must not have become the reference. Measured from the one at
    // 1000, the span is 2 s, giving 1000 / 2 = 500 for speech and 300 / 2 = 150 for keepalive.
    c.sampleBandwidth(start + 3000);
    EXPECT_EQ(c.getBandwidthLastSecond(Connection::CATEGORY_SPEECH).sent, 500u);  // 1000 bytes in 2 s
    EXPECT_EQ(c.getBandwidthLastSecond(Connection::CATEGORY_KEEPALIVE).received, 150u);
    const Bandwidth_Rates total = c.getBandwidthLastSecond(Connection::CATEGORY_TOTAL);
    EXPECT_EQ(total.sent, 500u);
    EXPECT_EQ(total.received, 150u);
    // Over the minute the history still reaches back to the start: 5000 bytes in 3 s.
    EXPECT_EQ(c.getBandwidthLastMinute(Connection::CATEGORY_SPEECH).sent, 1666u);
}

// Runs once below and once at the six sample threshold. Without a valid ping the two ping
// parameters are left out entirely, which is why the count falls from 30 to 28 and the text begins
// with the packet counters.
TEST(ConnectionInfo, ReportParsesBackWithTheCommandParser)
{
    for (int pings : {5, 6}) {
        Connection_Setup s;
        Connection& c = *s.connection;
        // Six samples alternate between 10 and 30, three of each, so the mean is 20 and every
        // sample is 10 away from it.
        for (int i = 0; i < pings; ++i) c.addPingSample(i % 2 ? 30 : 10);
        c.countSent(VOICE, 1000, 10);
        c.countSent(PING, 110, 10);
        c.countReceived(COMMAND, 777, 3);
        // Sampling exactly one second after the start makes every rate equal to its byte count,
        // for the last second and the last minute alike.
        c.sampleBandwidth(s.clock->now_ms() + 1000);
        std::string text;
        ASSERT_EQ(c.buildConnectionInfo(text), ERROR_ok);
        // rfind with position 0 can match only at the start of the text, so this is a prefix
        // check.
        EXPECT_EQ(text.rfind(pings == 6 ? "connection_ping=" : "connection_packets_sent_speech=", 0), 0u) << text;

        bool ok = false;
        ParameterParser parser(text, ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(parser.paramCount(), pings == 6 ? 30u : 28u);
        uint64_t hint = 0;
        if (pings == 6) {
            EXPECT_FLOAT_EQ(parser.getFloat("connection_ping", hint), 20.0f);
            EXPECT_FLOAT_EQ(parser.getFloat("connection_ping_deviation", hint), 10.0f);
        }
        EXPECT_EQ(parser.getUInt64("connection_packets_sent_speech", hint), 10u);
        EXPECT_EQ(parser.getUInt64("connection_packets_sent_keepalive", hint), 10u);
        EXPECT_EQ(parser.getUInt64("connection_bytes_sent_speech", hint), 1000u);
        EXPECT_EQ(parser.getUInt64("connection_bytes_received_control", hint), 777u);
        EXPECT_FLOAT_EQ(parser.getFloat("connection_server2client_packetloss_total", hint), 0.0f);
        EXPECT_EQ(parser.getUInt64("connection_bandwidth_sent_last_second_speech", hint), 1000u);
        EXPECT_EQ(parser.getUInt64("connection_bandwidth_sent_last_minute_keepalive", hint), 110u);
        EXPECT_EQ(parser.getUInt64("connection_bandwidth_received_last_second_control", hint), 777u);
        EXPECT_EQ(parser.getUInt64("connection_bandwidth_received_last_minute_control", hint), 777u);
        EXPECT_EQ(parser.lastError(), ERROR_ok);
    }
}

// Two age limits apply to the same report: isServerInfoFresh accepts up to 700 ms, while the
// address, port and idle time stay readable up to 5000 ms. Both limits are inclusive.
TEST(ConnectionInfo, ServerReportIsCurrentForFiveSeconds)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    uint32_t port = 0;
    EXPECT_EQ(c.getClientPort(port), ERROR_currently_not_possible);

    const std::string report =
        "connection_client_ip=198.51.100.4 connection_client_port=40123 "
        "connection_client2server_packetloss_speech=0.0100 connection_client2server_packetloss_keepalive=0.0200 "
        "connection_client2server_packetloss_control=0.0300 connection_client2server_packetloss_total=0.0400 "
        "connection_idle_time=1500";
    bool ok = false;
    ParameterParser parser(report, ok);
    ASSERT_EQ(c.parseConnectionInfo(parser), ERROR_ok);
    // The manual clock has not moved since the parse, so this is also the time recorded for the
    // report.
    const uint64_t reportTime = s.clock->now_ms();
    EXPECT_TRUE(c.isServerInfoFresh(reportTime + 700));
    EXPECT_FALSE(c.isServerInfoFresh(reportTime + 701));

    s.clock->set_ms(reportTime + 5000);
    std::string ip;
    uint64_t idle = 0;
    EXPECT_EQ(c.getClientPort(port), ERROR_ok);
    EXPECT_EQ(port, 40123u);
    EXPECT_EQ(c.getClientIpText(ip), ERROR_ok);
    EXPECT_EQ(ip, "198.51.100.4");
    EXPECT_EQ(c.getIdleTime(idle), ERROR_ok);
    EXPECT_EQ(idle, 1500u);
    s.clock->set_ms(reportTime + 5001);
    EXPECT_EQ(c.getClientPort(port), ERROR_currently_not_possible);
    EXPECT_EQ(c.getIdleTime(idle), ERROR_currently_not_possible);

    float loss = 0;
    s.clock->advance_ms(60000);  // the reported losses stay readable whatever their age
    EXPECT_EQ(c.getReportedPacketLoss(Connection::CATEGORY_CONTROL, false, loss), ERROR_ok);
    EXPECT_FLOAT_EQ(loss, 0.03f);
}

// A report counts as received only when all of it was read, so the port stays unavailable in every
// case, even where it was present and valid. The losses are stored as a group: one unreadable
// value discards all four, but a missing idle time after them does not.
TEST(ConnectionInfo, IncompleteReportKeepsWhatItReadAndStaysStale)
{
    struct Case {
        std::string text;
        int32_t error;
        bool lossStored;
    };
    const Case cases[] = {
        {"connection_client_ip=198.51.100.4 connection_client_port=40123 "
         "connection_client2server_packetloss_speech=0.01 connection_client2server_packetloss_keepalive=0.02 "
         "connection_client2server_packetloss_control=0.03 connection_client2server_packetloss_total=0.04",
         ERROR_parameter_not_found, true},
        {"connection_client_ip=198.51.100.4 connection_client_port=40123 "
         "connection_client2server_packetloss_speech=0.01 connection_client2server_packetloss_keepalive=bad "
         "connection_client2server_packetloss_control=0.03 connection_client2server_packetloss_total=0.04 "
         "connection_idle_time=5",
         ERROR_parameter_convert, false},
        {"connection_client_port=40123", ERROR_parameter_not_found, false},
    };
    for (const Case& k : cases) {
        Connection_Setup s;
        Connection& c = *s.connection;
        bool ok = false;
        ParameterParser parser(k.text, ok);
        EXPECT_EQ(c.parseConnectionInfo(parser), k.error) << k.text;
        uint32_t port = 0;
        EXPECT_EQ(c.getClientPort(port), ERROR_currently_not_possible);
        float loss = 0;
        EXPECT_EQ(c.getReportedPacketLoss(Connection::CATEGORY_SPEECH, false, loss) == ERROR_ok, k.lossStored);
    }
}

// The speech loss in the partial text is valid by itself, yet none is stored unless all four are
// there. Otherwise a reader could mix figures from different reports.
TEST(ConnectionInfo, ServerToClientLossAllOrNone)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    bool ok = false;
    ParameterParser partial("connection_server2client_packetloss_speech=0.5", ok);
    EXPECT_EQ(c.parseServerToClientLoss(partial), ERROR_parameter_not_found);
    float loss = 0;
    EXPECT_EQ(c.getReportedPacketLoss(Connection::CATEGORY_SPEECH, false, loss), ERROR_currently_not_possible);
    ParameterParser full(
        "connection_server2client_packetloss_speech=0.5 connection_server2client_packetloss_keepalive=0.25 "
        "connection_server2client_packetloss_control=0.125 connection_server2client_packetloss_total=0.0625",
        ok);
    EXPECT_EQ(c.parseServerToClientLoss(full), ERROR_ok);
    EXPECT_EQ(c.getReportedPacketLoss(Connection::CATEGORY_TOTAL, false, loss), ERROR_ok);
    // Exact comparison works because 0.0625 is a power of two and has no rounding error as a
    // float.
    EXPECT_EQ(loss, 0.0625f);
}

TEST(ConnectionInfo, ReportIsWrittenUnderTheLockItsReadersTake)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    std::atomic<bool> parsed{false};
    // Declared outside the locked block so it can be joined after the lock is released. Joining
    // inside would deadlock, as the thread is waiting for that lock.
    std::thread server;
    {
        auto lock = c.lockObject();  // as a reader on another thread would hold it
        server = std::thread([&] {
            bool ok = false;
            ParameterParser parser("connection_client_ip=198.51.100.4 connection_client_port=1", ok);
            c.parseConnectionInfo(parser);
            parsed = true;
        });
        // Gives the thread time to start and reach the lock; without the pause, parsed could be
        // false merely because the thread had not run yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // This has to be EXPECT: an ASSERT would return from the function with the thread still
        // joinable, and destroying it then ends the process.
        EXPECT_FALSE(parsed) << "the report was written while the object lock was held";
    }
    server.join();
    EXPECT_TRUE(parsed);
}

// One property outside the mask rejects the report with ERROR_parameter_invalid. An accepted
// report feeds the loss getters, the freshness check and the variables alike.
TEST(ConnectionInfo, PropertiesFromTheOtherEndsReport)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    bool ok = false;
    // Mask 0x2 selects what a client reports; the idle time is not among it.
    ParameterParser bad("connection_ping=12.5 connection_idle_time=5", ok);
    EXPECT_EQ(c.applyConnectionInfo(bad, 0x2), ERROR_parameter_invalid);
    float loss = 0;
    EXPECT_EQ(c.getReportedPacketLoss(Connection::CATEGORY_SPEECH, false, loss), ERROR_currently_not_possible);

    ParameterParser report(
        "connection_ping=12.5 connection_server2client_packetloss_speech=0.5 "
        "connection_server2client_packetloss_keepalive=0.25 connection_server2client_packetloss_control=0.125 "
        "connection_server2client_packetloss_total=0.0625",
        ok);
    ASSERT_EQ(c.applyConnectionInfo(report, 0x2), ERROR_ok);
    EXPECT_TRUE(c.isServerInfoFresh(s.clock->now_ms()));
    EXPECT_EQ(c.getReportedPacketLoss(Connection::CATEGORY_KEEPALIVE, false, loss), ERROR_ok);
    EXPECT_EQ(loss, 0.25f);
    EXPECT_EQ(c.getVariables().getVariableAsDouble(CONNECTION_PING), 12.5);
}

// The address properties and connected time are refreshed by updateAddressVariables, so it has to
// run after the clock moves and before the variables are read.
TEST(ConnectionInfo, AddressProperties)
{
    Connection_Setup s;
    s.clock->advance_ms(1234);
    s.connection->updateAddressVariables();
    Variables v = s.connection->getVariables();
    EXPECT_EQ(v.getVariableAsUInt64(CONNECTION_CONNECTED_TIME), 1234u);
    EXPECT_EQ(v.getVariableAsString(CONNECTION_CLIENT_IP), "192.0.2.7");
    EXPECT_EQ(v.getVariableAsUInt(CONNECTION_CLIENT_PORT), 50000u);

    // An IPv6 address is written in square brackets, unlike the plain IPv4 text above. This
    // connection is built directly because it needs a different peer address, but it shares the
    // fixture's clock.
    Connection six(1, nullptr, udp_endpoint("2001:db8::1", 9987), s.clock);
    six.updateAddressVariables();
    EXPECT_EQ(six.getVariables().getVariableAsString(CONNECTION_CLIENT_IP), "[2001:db8::1]");
}
