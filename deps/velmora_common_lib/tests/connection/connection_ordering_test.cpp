// Ordered delivery of command packets, fragment runs, the per-type in-process gate, and the packet cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>

#include "velmora_common_lib/src/packet/quicklz.h"
#include "velmora_common_lib/tests/connection/connection_fixture.h"

using namespace com::velmora;
using velmora_test::Connection_Setup;
using velmora_test::make_packet;

namespace {

// Takes every packet that is ready, releasing the gate after each; returns their payload texts.
std::vector<std::string> drain(Connection& c, uint8_t type = COMMAND)
{
    std::vector<std::string> out;
    while (auto packet = c.getNextOrderedPacket(type)) {
        out.push_back(packet->getPayloadString());
        c.releaseCommandInProcess(type);
    }
    return out;
}

bool insert(Connection& c, uint16_t id, const std::string& text, uint8_t flags = 0, uint8_t type = COMMAND)
{
    return c.insertSortedPacket(make_packet(type, id, text, flags), type, id);
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(ConnectionOrdering, EarlyPacketsWaitForTheMissingOne)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    EXPECT_TRUE(insert(c, 1, "b"));
    EXPECT_TRUE(insert(c, 2, "c"));
    EXPECT_EQ(c.getNextOrderedPacket(COMMAND), nullptr);
    EXPECT_TRUE(insert(c, 0, "a"));
    EXPECT_EQ(drain(c), (Texts{"a", "b", "c"}));
    EXPECT_EQ(c.getLastDeliveredID(COMMAND), 2);
}

TEST(ConnectionOrdering, DuplicatesAndDeliveredIdsAreRefused)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    EXPECT_TRUE(insert(c, 1, "b"));
    EXPECT_FALSE(insert(c, 1, "b again"));
    EXPECT_TRUE(insert(c, 0, "a"));
    EXPECT_EQ(drain(c), (Texts{"a", "b"}));
    EXPECT_FALSE(insert(c, 0, "a again"));
    EXPECT_FALSE(insert(c, 1, "b again"));
    EXPECT_FALSE(insert(c, static_cast<uint16_t>(1 - 0x8000), "far behind"));
    EXPECT_EQ(drain(c), Texts{});
}

TEST(ConnectionOrdering, DeliveryContinuesAcrossTheIdWrap)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    c.setLastDeliveredID(COMMAND, 65534);
    EXPECT_TRUE(insert(c, 0, "0"));
    EXPECT_TRUE(insert(c, 1, "1"));
    EXPECT_TRUE(insert(c, 65535, "65535"));
    EXPECT_EQ(drain(c), (Texts{"65535", "0", "1"}));

    Connection_Setup t;
    t.connection->setLastDeliveredID(COMMAND, 65530);
    EXPECT_TRUE(insert(*t.connection, 2, "2"));
    EXPECT_EQ(drain(*t.connection), Texts{});
}

TEST(ConnectionOrdering, InProcessGateHoldsOnlyItsOwnType)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    insert(c, 0, "a");
    insert(c, 1, "b");
    insert(c, 0, "low", 0, COMMAND_LOW);
    ASSERT_NE(c.getNextOrderedPacket(COMMAND), nullptr);
    EXPECT_EQ(c.getNextOrderedPacket(COMMAND), nullptr);  // "b" waits until the release
    auto low = c.getNextOrderedPacket(COMMAND_LOW);
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->getPayloadString(), "low");
    c.releaseCommandInProcess(COMMAND_LOW);
    EXPECT_EQ(c.getNextOrderedPacket(COMMAND), nullptr);
    c.releaseCommandInProcess(COMMAND);
    EXPECT_EQ(drain(c), Texts{"b"});
}

TEST(ConnectionOrdering, CompressedSinglePacketsAreDecompressedOnDelivery)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    const std::string text = "clientupdate client_nickname=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    std::string block(quicklz::compressBound(text.size()), '\0');
    block.resize(quicklz::compress(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                   reinterpret_cast<uint8_t*>(block.data()), block.size()));
    ASSERT_LT(block.size(), text.size());
    insert(c, 0, "plain");
    insert(c, 1, block, PACKET_FLAG_COMPRESSED);
    insert(c, 2, "announces more than it holds", PACKET_FLAG_COMPRESSED);
    EXPECT_EQ(drain(c), (Texts{"plain", text, ""}));  // a refused block leaves an empty command
}

TEST(ConnectionFragments, RunJoinsOnceItsGapsAreFilled)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    c.setLastDeliveredID(COMMAND, 4);
    EXPECT_TRUE(insert(c, 5, "He", PACKET_FLAG_FRAGMENTED));
    EXPECT_EQ(c.getNextOrderedPacket(COMMAND), nullptr);
    EXPECT_TRUE(insert(c, 8, "d!", PACKET_FLAG_FRAGMENTED));
    EXPECT_EQ(c.getNextOrderedPacket(COMMAND), nullptr);
    EXPECT_TRUE(insert(c, 6, "llo "));
    EXPECT_EQ(c.getNextOrderedPacket(COMMAND), nullptr);
    EXPECT_TRUE(insert(c, 7, "worl"));
    auto joined = c.getNextOrderedPacket(COMMAND);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->getPayloadString(), "Hello world!");
    EXPECT_EQ(c.getLastDeliveredID(COMMAND), 8);
    EXPECT_EQ(c.getNextOrderedPacket(COMMAND), nullptr);  // in process
    c.releaseCommandInProcess(COMMAND);
    EXPECT_TRUE(insert(c, 9, "single"));
    EXPECT_EQ(drain(c), Texts{"single"});
}

TEST(ConnectionFragments, RunsAcrossTheWrapAndRunsOfTwo)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    c.setLastDeliveredID(COMMAND, 0xFFFD);
    insert(c, 1, "D", PACKET_FLAG_FRAGMENTED);
    insert(c, 0, "C");
    insert(c, 0xFFFF, "B");
    EXPECT_EQ(drain(c), Texts{});
    insert(c, 0xFFFE, "A", PACKET_FLAG_FRAGMENTED);
    insert(c, 2, "x", PACKET_FLAG_FRAGMENTED);
    insert(c, 3, "y", PACKET_FLAG_FRAGMENTED);
    EXPECT_EQ(drain(c), (Texts{"ABCD", "xy"}));
}

TEST(ConnectionFragments, RefusedJoinDropsTheRunAndMovesOn)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    // A compressed run whose block header announces another length than the run carries.
    insert(c, 0, "ref", PACKET_FLAG_FRAGMENTED | PACKET_FLAG_COMPRESSED);
    insert(c, 1, "use", PACKET_FLAG_FRAGMENTED);
    insert(c, 2, "next");
    EXPECT_EQ(c.getNextOrderedPacket(COMMAND), nullptr);
    EXPECT_EQ(c.getLastDeliveredID(COMMAND), 1);
    EXPECT_EQ(drain(c), Texts{"next"});
}

TEST(ConnectionFragments, CompressedRunIsJoinedThenDecompressed)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    std::string text = "channellist";
    for (int i = 0; i < 40; ++i) text += " cid=" + std::to_string(i) + " channel_name=Room\\s" + std::to_string(i) + "|";
    std::string block(quicklz::compressBound(text.size()), '\0');
    block.resize(quicklz::compress(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                   reinterpret_cast<uint8_t*>(block.data()), block.size()));
    const size_t third = block.size() / 3;
    insert(c, 2, block.substr(2 * third), PACKET_FLAG_FRAGMENTED);
    insert(c, 0, block.substr(0, third), PACKET_FLAG_FRAGMENTED | PACKET_FLAG_COMPRESSED);
    EXPECT_EQ(drain(c), Texts{});
    insert(c, 1, block.substr(third, third));
    EXPECT_EQ(drain(c), Texts{text});
}

// A server can send up to 24,575 ids ahead of the last delivered one. What waits for a missing packet is
// bounded per connection; what is still welcome past the bound is what costs nothing more to keep.
TEST(ConnectionOrdering, PacketsWaitingForAMissingOneHoldBoundedBytes)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    uint16_t id = 1;  // id 0 is missing
    for (; c.mayKeepPacket(COMMAND, id); ++id) {
        ASSERT_LT(id, 24000) << "nothing bounds the waiting packets";
        ASSERT_TRUE(insert(c, id, "notifytextmessage msg=" + std::to_string(id)));
    }
    EXPECT_GE(c.getWaitingBytes(), Connection::MAX_WAITING_BYTES);
    EXPECT_LT(c.getWaitingBytes(), Connection::MAX_WAITING_BYTES + 1024);  // one packet over at most
    EXPECT_TRUE(c.mayKeepPacket(COMMAND, 0));           // the missing one
    EXPECT_TRUE(c.mayKeepPacket(COMMAND, 7));           // one that waits already (its acknowledgement was lost)
    EXPECT_FALSE(c.mayKeepPacket(COMMAND, id + 100));   // another one behind the gap
    EXPECT_TRUE(c.mayKeepPacket(COMMAND_LOW, 0));       // the other type's next one
    EXPECT_FALSE(c.mayKeepPacket(COMMAND_LOW, 1));      // the bound holds for the whole connection

    // The missing one closes the gap: nothing waits any more, all of it comes out in order.
    ASSERT_TRUE(insert(c, 0, "notifytextmessage msg=0"));
    EXPECT_EQ(c.getWaitingBytes(), 0u);
    EXPECT_TRUE(c.mayKeepPacket(COMMAND, id + 100));
    const Texts out = drain(c);
    ASSERT_EQ(out.size(), id);
    EXPECT_EQ(out.back(), "notifytextmessage msg=" + std::to_string(id - 1));
    EXPECT_TRUE(c.mayKeepPacket(COMMAND, id));
    EXPECT_TRUE(c.mayKeepPacket(COMMAND, 0));  // handed on: acknowledged again, dropped by the insert
    EXPECT_FALSE(insert(c, 0, "again"));
}

// A long command arrives as a run of fragments, in order, and waits for nothing but its own end: however large
// it is, the bound for packets behind a gap does not stop it.
TEST(ConnectionOrdering, GapFreeFragmentRunLargerThanTheWaitingBoundArrivesWhole)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    const size_t count = 3000;
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        const std::string part = std::string(480, static_cast<char>('a' + i % 26));
        const bool flagged = i == 0 || i == count - 1;
        const auto id = static_cast<uint16_t>(i);
        ASSERT_TRUE(c.mayKeepPacket(COMMAND, id)) << i;
        ASSERT_TRUE(insert(c, id, part, flagged ? PACKET_FLAG_FRAGMENTED : 0));
        text += part;
    }
    EXPECT_EQ(c.getWaitingBytes(), 0u);
    EXPECT_EQ(drain(c), Texts{text});

    // The same run with its first fragment late: its other fragments wait for it, up to the bound; those
    // refused come again and are taken once the first one is there.
    Connection_Setup late;
    Connection& d = *late.connection;
    std::vector<uint16_t> refused;
    for (size_t i = 1; i < count; ++i) {
        const auto id = static_cast<uint16_t>(i);
        if (!d.mayKeepPacket(COMMAND, id)) {
            refused.push_back(id);
            continue;
        }
        ASSERT_TRUE(insert(d, id, std::string(480, static_cast<char>('a' + i % 26)), i == count - 1 ? PACKET_FLAG_FRAGMENTED : 0));
    }
    ASSERT_FALSE(refused.empty());
    ASSERT_TRUE(insert(d, 0, std::string(480, 'a'), PACKET_FLAG_FRAGMENTED));
    EXPECT_EQ(d.getWaitingBytes(), 0u);
    for (uint16_t id : refused) {
        ASSERT_TRUE(d.mayKeepPacket(COMMAND, id));
        ASSERT_TRUE(insert(d, id, std::string(480, static_cast<char>('a' + id % 26)), id == count - 1 ? PACKET_FLAG_FRAGMENTED : 0));
    }
    EXPECT_EQ(drain(d), Texts{text});
}

// N commands, some split into runs of 2 to 4 fragments, numbered across the 16-bit wrap; every packet
// arrives one to three times in random order. Each command must come out exactly once and in order.
TEST(ConnectionOrdering, RandomisedShuffledDuplicatedRunsAcrossTheWrap)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        Connection_Setup s;
        Connection& c = *s.connection;
        const uint16_t startLast = static_cast<uint16_t>(65536 - 150 - seed * 7);
        c.setLastDeliveredID(COMMAND, startLast);

        struct Wire {
            uint16_t id;
            std::string text;
            uint8_t flags;
        };
        std::vector<std::string> commands;
        std::vector<Wire> wire;
        uint16_t id = startLast;
        for (int n = 0; n < 400; ++n) {
            const std::string text = "cmd" + std::to_string(n) + "_" + std::to_string(random() % 100000);
            commands.push_back(text);
            const size_t pieces = random() % 3 == 0 ? 2 + random() % 3 : 1;
            const size_t step = (text.size() + pieces - 1) / pieces;
            for (size_t p = 0; p < pieces; ++p) {
                const bool flagged = pieces > 1 && (p == 0 || p == pieces - 1);
                const std::string part = text.substr(std::min(p * step, text.size()), step);
                wire.push_back({++id, part, static_cast<uint8_t>(flagged ? PACKET_FLAG_FRAGMENTED : 0)});
            }
        }
        ASSERT_LT(id, startLast) << "the ids must wrap";

        std::vector<Wire> arrivals;
        for (const Wire& w : wire)
            for (uint32_t copies = 1 + random() % 3; copies > 0; --copies) arrivals.push_back(w);
        std::shuffle(arrivals.begin(), arrivals.end(), random);

        std::vector<std::string> delivered;
        std::unique_ptr<IncomingPacket> held;  // a command the consumer keeps a while before releasing
        for (const Wire& w : arrivals) {
            c.insertSortedPacket(make_packet(COMMAND, w.id, w.text, w.flags), COMMAND, w.id);
            if (held && random() % 2 == 0) {
                held.reset();
                c.releaseCommandInProcess(COMMAND);
            }
            while (!held) {
                auto packet = c.getNextOrderedPacket(COMMAND);
                if (!packet) break;
                delivered.push_back(packet->getPayloadString());
                if (random() % 4 == 0) {
                    held = std::move(packet);
                } else {
                    c.releaseCommandInProcess(COMMAND);
                }
            }
        }
        if (held) c.releaseCommandInProcess(COMMAND);
        for (const std::string& rest : drain(c)) delivered.push_back(rest);
        ASSERT_EQ(delivered, commands) << "seed " << seed;
        EXPECT_EQ(c.getLastDeliveredID(COMMAND), id);
        EXPECT_EQ(c.getWaitingBytes(), 0u);  // the account of waiting packets comes back to nothing
    }
}

// Two receive threads deliver one type's packets at once, as the socket's two workers do; the in-process
// gate lets only one of them hand on a command at a time, so the commands still come out once and in order.
TEST(ConnectionOrdering, TwoReceiveThreadsKeepTheOrder)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    const int count = 3000;
    std::vector<uint16_t> ids(count);
    for (int i = 0; i < count; ++i) ids[i] = static_cast<uint16_t>(i);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(3));

    std::mutex outLock;
    std::vector<int> delivered;
    const auto worker = [&](size_t first) {
        for (size_t i = first; i < ids.size(); i += 2) {
            c.insertSortedPacket(make_packet(COMMAND, ids[i], std::to_string(ids[i])), COMMAND, ids[i]);
            while (auto packet = c.getNextOrderedPacket(COMMAND)) {
                {
                    std::lock_guard lock(outLock);
                    delivered.push_back(std::stoi(packet->getPayloadString()));
                }
                c.releaseCommandInProcess(COMMAND);
            }
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    for (const std::string& rest : drain(c)) delivered.push_back(std::stoi(rest));
    EXPECT_EQ(c.getWaitingBytes(), 0u);
    ASSERT_EQ(delivered.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(delivered[i], i);
}

TEST(ConnectionPacketCache, HoldsTenAndNeverCachesAPacketTwice)
{
    Connection_Setup s;
    Connection& c = *s.connection;
    for (uint16_t i = 0; i < 10; ++i) {
        auto packet = make_packet(COMMAND, i, "x");
        c.cachePacket(packet);
        EXPECT_EQ(packet, nullptr);
    }
    auto eleventh = make_packet(COMMAND, 10, "x");
    c.cachePacket(eleventh);
    EXPECT_NE(eleventh, nullptr);  // refused, stays with the caller

    auto taken = c.takeCachedPackets();
    ASSERT_EQ(taken.size(), 10u);
    EXPECT_EQ(taken.front()->getPacketId(), 0);
    EXPECT_EQ(taken.back()->getPacketId(), 9);
    EXPECT_TRUE(c.takeCachedPackets().empty());

    std::unique_ptr<IncomingPacket> again = std::move(taken.front());
    c.cachePacket(again);
    EXPECT_NE(again, nullptr);
    EXPECT_TRUE(c.takeCachedPackets().empty());
}
