// Connection identity, acceptance, liveness and shutdown; outgoing packet ids and the generation and arrival
// window of incoming ids.
#include <gtest/gtest.h>

#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/tests/connection/connection_fixture.h"

using namespace com::velmora;
using velmora_test::Connection_Setup;

TEST(ConnectionIdentity, PendingThenAcceptedDescription)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    EXPECT_FALSE(c.isAccepted());
    EXPECT_EQ(c.toString(), "Pending Connection, to: 192.0.2.7:50000, socketID: 1");
    // A client id is what turns a pending connection into an accepted one; no separate accept call
    // exists in this sequence.
    EXPECT_EQ(c.setClientID(12), ERROR_ok);
    EXPECT_TRUE(c.isAccepted());
    EXPECT_EQ(c.getClientID(), 12);
    EXPECT_EQ(c.toString(), "Accepted Connection(12), to: 192.0.2.7:50000, socketID: 1");

    s.clock->set_ms(100000);
    c.markShutdown();
    s.clock->set_ms(100250);
    // The value after timeSinceShutdown is the clock reading at markShutdown, 100000, and not the
    // 250 ms that have passed since. Without a shutdown mark this tail is left out, as above.
    EXPECT_EQ(c.toString(), "Accepted Connection(12), to: 192.0.2.7:50000, socketID: 1, timeSinceShutdown = 100000, "
                            "currentTime = 100250");
    EXPECT_EQ(c.getRemoteAddressText(), "192.0.2.7");
    EXPECT_EQ(c.getRemotePort(), 50000);
}

TEST(ConnectionIdentity, PeerAddressTexts)
{
    // The third address carries scope id 3, which must not appear in the text. IPv6 addresses get
    // no brackets in the description, so the port simply follows another colon.
    const std::pair<boost::asio::ip::address, std::string> cases[] = {
        {boost::asio::ip::make_address("198.51.100.9"), "198.51.100.9"},
        {boost::asio::ip::make_address("2001:db8::1"), "2001:db8::1"},
        {boost::asio::ip::address_v6(boost::asio::ip::make_address_v6("fe80::1").to_bytes(), 3), "fe80::1"},
    };
    for (const auto& [address, text] : cases) {
        // Supplies the clock and the registered descriptors; the connection under test is built
        // separately because the setup always uses one fixed peer.
        Connection_Setup s;
        Connection c(1, nullptr, VL_Endpoint_Both::fromUdpEndpoint({address, 9987}), s.clock);
        EXPECT_EQ(c.getRemoteAddressText(), text);
        EXPECT_EQ(c.toString(), "Pending Connection, to: " + text + ":9987, socketID: 1");
    }
}

TEST(ConnectionIdentity, ServerCannotEndTheProcessWithABadClientId)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    // Zero is no usable client id. The refusal is an error code and leaves the connection pending,
    // so a later valid id still works.
    EXPECT_EQ(c.setClientID(0), ERROR_parameter_invalid);
    EXPECT_FALSE(c.isAccepted());
    EXPECT_EQ(c.setClientID(7), ERROR_ok);
    // Once an id is set, a different one is refused and the first stays in force.
    EXPECT_EQ(c.setClientID(8), ERROR_parameter_invalid);
    EXPECT_EQ(c.getClientID(), 7);
}

TEST(ConnectionIdentity, FixedFlagsAndToken)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    EXPECT_TRUE(c.sendsUnencryptedAcks());
    EXPECT_FALSE(c.isSilenced());
    EXPECT_FALSE(c.closesOnAck());
    // Starts off and changes only through the setter, so this check has to stand before the call.
    EXPECT_FALSE(c.isVoiceTrailerAccepted());
    c.setVoiceTrailerAccepted();
    c.setCommandCompressionAccepted();
    EXPECT_TRUE(c.isVoiceTrailerAccepted());
    EXPECT_TRUE(c.isCommandCompressionAccepted());

    EXPECT_EQ(c.getConnectionToken().size(), 16u);
    Connection_Setup other;
    // The token differs between connections even when peer and socket id are the same.
    EXPECT_NE(c.getConnectionToken(), other.connection->getConnectionToken());
}

TEST(ConnectionLiveness, ReceiveTimeoutAfterMoreThanTwentySeconds)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    // A new connection counts as having received something at its creation, so the timeout runs
    // from here without a first packet.
    const uint64_t start = s.clock->now_ms();
    s.clock->set_ms(start + 20000);
    EXPECT_FALSE(c.isReceiveTimedOut());
    // The limit is strict: 20000 ms of silence is still alive, 20001 is not.
    s.clock->set_ms(start + 20001);
    EXPECT_TRUE(c.isReceiveTimedOut());
    // Returns the previous receive time and stores the current one, which is why the timeout is
    // gone on the next line.
    EXPECT_EQ(c.touchReceived(), start);
    EXPECT_FALSE(c.isReceiveTimedOut());
}

TEST(ConnectionLiveness, HandshakeTimeoutTenSecondsAfterProgress)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    s.clock->advance_ms(5000);
    c.touchHandshake();
    // Counted from the touch, not from creation: 14999 ms have passed since the start by now, and
    // without the touch the handshake would have timed out. Unlike the receive timeout, this one
    // includes its limit, so exactly 10000 ms is enough.
    s.clock->advance_ms(9999);
    EXPECT_FALSE(c.isHandshakeTimedOut());
    s.clock->advance_ms(1);
    EXPECT_TRUE(c.isHandshakeTimedOut());
}

TEST(ConnectionLiveness, ShutdownOverWindow)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    // Without a shutdown mark there is no window that could end, however late the given time is.
    EXPECT_FALSE(c.isShutdownOver(10'000'000));
    s.clock->set_ms(100000);
    c.markShutdown();
    EXPECT_FALSE(c.isDead());
    // The window is 5000 ms, its last millisecond included: 105000 is inside, 105001 is over.
    EXPECT_FALSE(c.isShutdownOver(105000));
    EXPECT_TRUE(c.isShutdownOver(105001));
    // A time before the mark also counts as over, so a clock reading that lies behind cannot hold
    // the connection open.
    EXPECT_TRUE(c.isShutdownOver(99999));

    Connection_Setup d;
    d.clock->set_ms(100000);
    // Marking dead starts the same window as a shutdown and sets the dead flag as well, which
    // markShutdown leaves unset.
    d.connection->markDead();
    EXPECT_TRUE(d.connection->isDead());
    EXPECT_TRUE(d.connection->isShutdownOver(105001));
}

TEST(ConnectionPacketIds, CountPerTypeAndWrapIntoTheNextGeneration)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    for (uint16_t expected = 0; expected < 3; ++expected) {
        const Packet_Id id = c.getNextPacketID(COMMAND);
        EXPECT_TRUE(id.present);
        EXPECT_EQ(id.id, expected);
        EXPECT_EQ(id.generation, 0u);
    }
    EXPECT_EQ(c.getNextPacketID(VOICE).id, 0);  // types count apart

    // Up to 0xFFFF of generation 0, then 0 of generation 1.
    for (int i = 0; i < 0xFFFF - 3; ++i) c.skipPacketID(COMMAND);
    // Ids 0 to 2 were handed out and 65532 were skipped, 3 to 65534, so the next one is 65535. A
    // skipped id is used up just like one that was handed out.
    const Packet_Id last = c.getNextPacketID(COMMAND);
    EXPECT_EQ(last.id, 0xFFFF);
    EXPECT_EQ(last.generation, 0u);
    const Packet_Id wrapped = c.getNextPacketID(COMMAND);
    EXPECT_EQ(wrapped.id, 0);
    EXPECT_EQ(wrapped.generation, 1u);
}

TEST(ConnectionPacketIds, ReserveRunsAcrossTheWrap)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    for (int i = 0; i < 0xFFFE; ++i) c.skipPacketID(COMMAND_LOW);  // last handed out: 0xFFFD, generation 0
    // The run takes 0xFFFE, 0xFFFF and 0, the last in generation 1. Only its first id is returned,
    // so the caller has to count on and carry the generation over the wrap itself.
    const Packet_Id first = c.reservePacketIDs(COMMAND_LOW, 3);
    EXPECT_EQ(first.id, 0xFFFE);
    EXPECT_EQ(first.generation, 0u);
    const Packet_Id after = c.getNextPacketID(COMMAND_LOW);  // the counter stood at {0, 1}
    EXPECT_EQ(after.id, 1);
    EXPECT_EQ(after.generation, 1u);

    // A count of 0 still takes one id, just as 1 does.
    for (int32_t count : {0, 1}) {
        const Packet_Id single = c.reservePacketIDs(COMMAND_LOW, count);
        const Packet_Id next = c.getNextPacketID(COMMAND_LOW);
        // The sum is an int, so the cast brings it back to 16 bits, as the counter itself would
        // wrap.
        EXPECT_EQ(static_cast<uint16_t>(single.id + 1), next.id) << count;
    }
}

// Puts the highest received id of a non-resending type at {id, generation} by receiving ids from 0 on.
static void receiveUpTo(Connection& c, uint8_t type, uint16_t id, uint64_t generation)
{
    const auto peer = velmora_test::udp_endpoint("192.0.2.7", 50000);
    for (uint64_t g = 0; g <= generation; ++g) {
        const uint32_t end = g == generation ? id : 0xFFFF;
        // Steps of 1000 keep each id close ahead of the highest one, so 0 after 0xFFFF is read as
        // the next generation. The counter is 32 bits wide because a 16-bit one would wrap before
        // passing 0xFFFF.
        for (uint32_t i = 0; i <= end; i += 1000) {
            ASSERT_EQ(c.receivedPacket(type, static_cast<uint16_t>(i), 20, peer, std::nullopt), 0);
        }
        ASSERT_EQ(c.receivedPacket(type, static_cast<uint16_t>(end), 20, peer, std::nullopt), 0);
    }
}

TEST(ConnectionIncomingGeneration, FirstIdsOfANewConnection)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    EXPECT_EQ(c.getIncomingGeneration(0, VOICE), 0);
    // On a new connection 0xFFFF would lie just before id 0, in a generation that does not exist,
    // hence -1.
    EXPECT_EQ(c.getIncomingGeneration(0xFFFF, VOICE), -1);
    uint32_t accepted = 0;
    uint32_t highestAccepted = 0;
    // Has to be wider than 16 bits, or the condition would hold for ever.
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        const int64_t generation = c.getIncomingGeneration(static_cast<uint16_t>(id), VOICE);
        if (generation >= 0) {
            ++accepted;
            highestAccepted = id;
            EXPECT_EQ(generation, 0);
        }
    }
    // The count is one more than the highest accepted id, so the accepted ids are exactly 0 to
    // 24574 without a gap. That is 24575 ids ahead of a position just before 0.
    EXPECT_EQ(accepted, 24575u);
    EXPECT_EQ(highestAccepted, 24574u);
}

TEST(ConnectionIncomingGeneration, GenerationAroundTheHighestId)
{
    struct Case {
        uint16_t highest;
        uint64_t highestGeneration;
        uint16_t id;
        int64_t expected;
    };
    // With 10 as the highest id, 65530 is 16 behind it across the wrap and belongs to the
    // generation before; in generation 0 there is none, so the answer is -1. With 65530 as the
    // highest, id 4 is 10 ahead and starts generation 4.
    const Case cases[] = {
        {10, 3, 65530, 2}, {10, 3, 5, 3}, {10, 3, 20, 3}, {65530, 3, 4, 4}, {10, 0, 65530, -1},
    };
    for (const Case& k : cases) {
        Connection_Setup s;
        receiveUpTo(*s.connection, VOICE, k.highest, k.highestGeneration);
        EXPECT_EQ(s.connection->getIncomingGeneration(k.id, VOICE), k.expected)
            << "highest " << k.highest << "/" << k.highestGeneration << " id " << k.id;
    }
}

TEST(ConnectionIncomingGeneration, ArrivalWindowOfResendingTypesFollowsTheLastDeliveredId)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    receiveUpTo(c, COMMAND, 100, 1);  // the generation comes from the highest received id: {100, 1}
    // Sets the position from which the window is measured; the received ids above supply the
    // generation.
    c.setLastDeliveredID(COMMAND, 100);
    // 100 - 8191 wraps to 57445, which lies before the wrap and so in generation 0. It is the
    // oldest id still taken; 57444 is refused.
    EXPECT_EQ(c.getIncomingGeneration(static_cast<uint16_t>(100 - 8191), COMMAND), 0);
    EXPECT_EQ(c.getIncomingGeneration(static_cast<uint16_t>(100 - 8192), COMMAND), -1);
    // 24675 is the furthest id ahead. With the 8191 behind and the delivered id itself, the window
    // spans 32767 ids, less than half the id range, so an id cannot count as both behind and
    // ahead.
    EXPECT_EQ(c.getIncomingGeneration(static_cast<uint16_t>(100 + 24575), COMMAND), 1);
    EXPECT_EQ(c.getIncomingGeneration(static_cast<uint16_t>(100 + 24576), COMMAND), -1);
    EXPECT_EQ(c.getIncomingGeneration(100, COMMAND), 1);  // already delivered, still inside the window
}
