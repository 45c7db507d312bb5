// Compression, splitting and joining of command packets: fragment sizes per address family, flags, runs that
// join back, and the receiver's refusals of blocks that lie about their size.
#include "velmora_common_lib/src/packet/command_compression.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "velmora_common_lib/src/packet/outgoing_command_packets.h"
#include "velmora_common_lib/src/packet/quicklz.h"
#include "velmlog/src/lib/log.h"
#include "recording_log_sink.h"

using namespace com::velmora;
using Bytes = std::vector<uint8_t>;

namespace {

// Under the address sanitizer every allocation passes a hook, so a test can see the largest one it caused.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                          void (*)(const volatile void*));
// Off except while largestAllocation() runs its action, so allocations by the test framework and
// the test's own setup don't count.
std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};
// Runs inside the allocator, so it must not allocate itself or it would be entered again; it
// touches only the two atomics.
void onMalloc(const volatile void*, size_t size) {
    if (!g_watching.load(std::memory_order_relaxed)) return;
    size_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once this size is stored or a larger one
    // is there. With 100 stored and 300 arriving, another thread storing 400 first makes `seen`
    // 400, and 300 is dropped.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
}
// The sanitizer takes the two hooks only as a pair, so this one has to exist although frees are
// not counted.
void onFree(const volatile void*) {}
bool installHooks() { return __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0; }
constexpr bool kCanWatchAllocations = true;
#else
// Without the sanitizer nothing is watched and largestAllocation() returns 0. That would pass any
// upper limit, so tests look at kCanWatchAllocations before judging the number.
bool installHooks() { return false; }
constexpr bool kCanWatchAllocations = false;
std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};
#endif

// The largest single allocation `action` makes (0 when allocations cannot be watched in this build).
template <typename F>
size_t largestAllocation(F&& action) {
    // The static belongs to one instantiation of the template, so each different lambda passed in
    // installs the hook pair once more. The result stays right, because seeing the same size twice
    // does not change a maximum.
    static const bool installed = installHooks();
    // Reset before the watch goes on, so a size left by an earlier call cannot show up in this
    // one.
    g_largest = 0;
    g_watching = installed;
    action();
    g_watching = false;
    return g_largest;
}

// The fixed seed repeats the same text on each run, and the random numbers keep it from
// compressing to almost nothing.
std::string commandText(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string text = "channellist";
    while (text.size() < size) {
        text += " cid=" + std::to_string(rng() % 100000) + " channel_name=Room\\s" + std::to_string(rng()) + "|";
    }
    // The loop overshoots by part of an entry; the cut gives exactly `size` bytes, often in the
    // middle of a field. The tests compare bytes and do not parse the command.
    text.resize(size);
    return text;
}

// The datagram a server would send with the same MAC, packet id, type byte and payload (no client id).
std::unique_ptr<IncomingPacket> asReceived(const OutgoingPacket& sent, int64_t generation = 0) {
    // An outgoing header has 13 bytes: MAC (0-7), packet id (8-9), client id (10-11) and type byte
    // (12). The incoming one lacks the client id, so the type byte moves to 10 and the payload to
    // 11; a 500-byte fragment arrives as 498 bytes.
    Bytes bytes(sent.data(), sent.data() + 10);
    bytes.push_back(sent.getTypeByte());
    bytes.insert(bytes.end(), sent.data() + 13, sent.data() + sent.getPacketSize());
    auto packet = std::make_unique<IncomingPacket>(bytes.data(), static_cast<uint32_t>(bytes.size()), 0,
                                                   VL_Endpoint_Both());
    packet->setGeneration(generation);
    return packet;
}

// A received command datagram with the given type byte and payload.
std::unique_ptr<IncomingPacket> receivedCommand(uint8_t typeByte, const Bytes& payload) {
    // MAC and packet id stay zero; the joining and decompression tests that use this depend only
    // on the type byte and the payload.
    Bytes bytes(11, 0);
    bytes[10] = typeByte;
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return std::make_unique<IncomingPacket>(bytes.data(), static_cast<uint32_t>(bytes.size()), 0,
                                            VL_Endpoint_Both());
}

// A bare compressed block, header included, as it stands in a command's payload. The buffer starts
// at the worst-case size and is then cut to the length compress() returns.
Bytes block(const std::string& text) {
    Bytes out(quicklz::compressBound(text.size()));
    out.resize(quicklz::compress(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data(), out.size()));
    return out;
}

// The list only borrows the packets; `run` keeps owning them and has to outlive the call.
std::unique_ptr<IncomingPacket> join(const std::vector<std::unique_ptr<IncomingPacket>>& run) {
    std::list<IncomingPacket*> list;
    for (const auto& p : run) list.push_back(p.get());
    return std::make_unique<IncomingPacket>(list);
}

std::vector<std::unique_ptr<IncomingPacket>> receiveAll(const std::vector<std::unique_ptr<OutgoingPacket>>& sent) {
    std::vector<std::unique_ptr<IncomingPacket>> run;
    for (const auto& p : sent) run.push_back(asReceived(*p));
    return run;
}

std::vector<std::string> warnings(const velmora_test::Recording_Sink& sink) {
    return sink.messages(logging::LogLevel_WARNING, "InPacket");
}

constexpr uint8_t kCommandFlags = PACKET_FLAG_COMPRESSED | PACKET_FLAG_NEWPROTOCOL | PACKET_FLAG_FRAGMENTED;

}  // namespace

TEST(CommandSplitting, CutsPayloadsIntoChunksThatFitTheAddressFamily) {
    struct Case {
        bool ipv6;
        uint32_t payload;
        std::vector<uint32_t> chunks;
    };
    // A 13-byte header leaves 487 payload bytes of the 500 for IPv4, and 1095 for IPv6. A cut that
    // would leave a last piece of one or two bytes is made two bytes earlier: 488 becomes 485 + 3
    // rather than 487 + 1, while 490 can stay 487 + 3. In the 975 case the first chunk is full and
    // the rule applies to the 488 bytes left.
    const Case cases[] = {
        {false, 487, {}},  // 500 bytes: fits
        {false, 488, {485, 3}},
        {false, 489, {485, 4}},
        {false, 490, {487, 3}},
        {false, 975, {487, 485, 3}},
        {false, 1461, {487, 487, 487}},
        {true, 1095, {}},
        {true, 1096, {1093, 3}},
        {true, 2000, {1095, 905}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.ipv6 ? "IPv6 " : "IPv4 ") + std::to_string(c.payload));
        const std::string text = commandText(c.payload, c.payload);
        OutgoingCommandPacket packet(text, 0x1234);
        // Two different non-zero bytes, so the header comparison below would notice a lost or
        // swapped id.
        packet.setPacketId(0x0102);
        ASSERT_EQ(needsSplitting(packet, c.ipv6), !c.chunks.empty());
        if (c.chunks.empty()) continue;

        const auto fragments = splitCommandPacket(packet, c.ipv6);
        ASSERT_EQ(fragments.size(), c.chunks.size());
        std::string rejoined;
        for (size_t i = 0; i < fragments.size(); ++i) {
            const OutgoingPacket& f = *fragments[i];
            EXPECT_EQ(f.getPacketSize(), 13 + c.chunks[i]);
            EXPECT_LE(f.getPacketSize(), get_packet_mtu(c.ipv6));
            // Only the two ends of a run carry the fragment flag. Of three fragments the middle
            // one goes without it; of two, both have it.
            const bool marked = i == 0 || i + 1 == fragments.size();
            EXPECT_EQ(f.getTypeByte() & kCommandFlags, PACKET_FLAG_NEWPROTOCOL | (marked ? PACKET_FLAG_FRAGMENTED : 0));
            EXPECT_EQ(f.getType(), COMMAND);
            // All fragments still carry the id of the packet they were cut from, so splitting does
            // not number them.
            EXPECT_EQ(0, std::memcmp(f.data() + 8, packet.data() + 8, 4));  // packet id and client id
            rejoined += f.getPayloadString();
        }
        EXPECT_EQ(rejoined, text);

        // The received run is a temporary that is gone after this statement, so the checks below
        // also need the joined packet to hold its own bytes.
        const auto joined = join(receiveAll(fragments));
        EXPECT_EQ(joined->getPayloadString(), text);
        EXPECT_EQ(joined->getState(), PacketState::READABLE);
    }
}

TEST(CommandSplitting, FragmentsKeepTheCommandKindAndItsFlags) {
    // 600 bytes do not fit one IPv4 packet and split into 487 + 113, so the flags set here must
    // reach more than one fragment.
    OutgoingCommandPacket command(commandText(600, 1), 7);
    command.setHandshakeCommand();
    command.setDisconnectCommand();
    for (const auto& f : splitCommandPacket(command, false)) {
        const auto* c = dynamic_cast<const OutgoingCommandPacket*>(f.get());
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->isHandshakeCommand());
        EXPECT_TRUE(c->isDisconnectCommand());
    }
    OutgoingCommandLowPacket low(commandText(600, 2), 7);
    for (const auto& f : splitCommandPacket(low, false)) {
        EXPECT_NE(dynamic_cast<const OutgoingCommandLowPacket*>(f.get()), nullptr);
        EXPECT_EQ(f->getType(), COMMAND_LOW);
    }
}

TEST(CommandCompression, LeavesCommandsThatFitAsTheyAre) {
    // 487 is the largest payload that fits IPv4 (13 + 487 = 500). The text would shrink, but a
    // command that fits is left uncompressed.
    const std::string text = commandText(487, 3);
    OutgoingCommandPacket packet(text, 1);
    compressCommandPacket(packet, false);
    EXPECT_EQ(packet.getPayloadString(), text);
    EXPECT_FALSE(packet.hasFlag(PACKET_FLAG_COMPRESSED));
}

// Shared by the joining tests: a command whose block needs three IPv4 fragments.
class CompressedRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Random names keep the block large enough to need a third fragment.
        std::mt19937 rng(5);
        text = "clientlist";
        // Adds one entry per round until the compressed payload passes 974 bytes, the most two
        // fragments hold. An entry is at most 47 characters, so the block ends just above that and
        // well below the 1461 bytes of three full fragments.
        do {
            text += " clid=" + std::to_string(rng() % 1000) + " client_nickname=" + std::to_string(rng()) +
                    std::to_string(rng()) + "|";
            // A new packet each round, because compression replaces the payload in place and has
            // to start from the whole plain text.
            packet = std::make_unique<OutgoingCommandPacket>(text, 0x0042);
            compressCommandPacket(*packet, false);
        } while (packet->getPacketSize() - 13 <= 2 * 487);
        fragments = splitCommandPacket(*packet, false);
    }

    std::string text;
    std::unique_ptr<OutgoingCommandPacket> packet;
    std::vector<std::unique_ptr<OutgoingPacket>> fragments;
};

TEST_F(CompressedRun, MarksOnlyTheFirstFragmentCompressedAndJoinsBack) {
    EXPECT_GT(text.size(), 3 * 487u);  // it really was compressed
    ASSERT_EQ(fragments.size(), 3u);
    // The compressed flag on the first fragment speaks for the whole run; the block is one piece
    // cut up, so later fragments have no header of their own.
    EXPECT_EQ(fragments[0]->getTypeByte() & kCommandFlags, kCommandFlags);
    EXPECT_EQ(fragments[1]->getTypeByte() & kCommandFlags, PACKET_FLAG_NEWPROTOCOL);
    EXPECT_EQ(fragments[2]->getTypeByte() & kCommandFlags, PACKET_FLAG_NEWPROTOCOL | PACKET_FLAG_FRAGMENTED);

    velmora_test::Recording_Sink sink;
    auto run = receiveAll(fragments);
    // The other fragments stay at generation 0, so the 3 expected below can only come from the
    // first.
    run[0]->setGeneration(3);
    const auto joined = join(run);
    EXPECT_EQ(joined->getPayloadString(), text);
    EXPECT_EQ(joined->getGeneration(), 3);
    EXPECT_EQ(joined->getState(), PacketState::READABLE);
    EXPECT_TRUE(warnings(sink).empty());
}

TEST_F(CompressedRun, RefusesBlocksThatDisagreeWithTheirHeader) {
    auto run = receiveAll(fragments);
    // Points into the first received packet, past its 11 header bytes, so the cases below alter
    // the run itself.
    uint8_t* header = run[0]->data() + 11;
    // The case offsets hold for the long block header only: block length from byte 1 and announced
    // size from byte 5, four bytes each, low byte first.
    ASSERT_EQ(header[0], 0x47);
    struct Case {
        const char* what;
        size_t offset;  // into the block header
        int delta;
        const char* warning;
    };
    const Case cases[] = {
        {"block length one more than arrived", 1, +1, "Command Packet size limit exceeded, discarding packet"},
        {"block length one less than arrived", 1, -1, "Command Packet size limit exceeded, discarding packet"},
        {"one byte more announced than the block holds", 5, +1,
         "Command Packet size decompression size mismatch, discarding packet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        velmora_test::Recording_Sink sink;
        // Changes the low byte only, without a carry. If it wraps, the length is still wrong, and
        // subtracting the same delta restores it exactly.
        header[c.offset] = static_cast<uint8_t>(header[c.offset] + c.delta);
        // A refused run gives a packet of size 0, without even a header.
        EXPECT_EQ(join(run)->getPacketSize(), 0u);
        header[c.offset] = static_cast<uint8_t>(header[c.offset] - c.delta);
        EXPECT_EQ(warnings(sink), std::vector<std::string>{c.warning});
    }
    // With the header restored the same run joins again, so the refusals came from the altered
    // byte and joining leaves the received packets unchanged.
    EXPECT_EQ(join(run)->getPayloadString(), text);
}

TEST(CommandJoining, RefusesHugeOrImpossibleSizesWithoutTakingTheMemory) {
    // A long header whose block length matches the joined payload; the announced size varies.
    auto runAnnouncing = [](uint32_t announced) {
        // The block length at byte 1 is left correct, so only the announced size can be the reason
        // for a refusal.
        Bytes body = block(commandText(3000, 9));
        body[5] = static_cast<uint8_t>(announced);
        body[6] = static_cast<uint8_t>(announced >> 8);
        body[7] = static_cast<uint8_t>(announced >> 16);
        body[8] = static_cast<uint8_t>(announced >> 24);
        std::vector<std::unique_ptr<IncomingPacket>> run;
        const size_t half = body.size() / 2;
        // The two type bytes differ in the compressed flag alone, as on the first and last
        // fragment of a real run.
        run.push_back(receivedCommand(0x72, Bytes(body.begin(), body.begin() + half)));
        run.push_back(receivedCommand(0x32, Bytes(body.begin() + half, body.end())));
        return run;
    };
    // If the hooks missed allocations, `largest` would be 0 below and the limit would pass without
    // proving anything.
    if (kCanWatchAllocations) {  // the watch itself works
        const size_t seen = largestAllocation([] {
            auto big = std::make_unique<uint8_t[]>(1 << 20);
            // The volatile write keeps the compiler from removing an allocation that is otherwise
            // unused.
            static_cast<volatile uint8_t*>(big.get())[7] = 1;
        });
        ASSERT_GE(seen, 1u << 20);
    }
    // The first two are over the limit. The third is exactly at it, and is refused because a block
    // this small cannot expand that far; the warning is the same.
    const uint32_t sizes[] = {MAX_JOINED_COMMAND_SIZE + 1, 0xFFFFFFFFu, MAX_JOINED_COMMAND_SIZE};
    for (uint32_t announced : sizes) {
        SCOPED_TRACE(announced);
        const auto run = runAnnouncing(announced);
        velmora_test::Recording_Sink sink;
        std::unique_ptr<IncomingPacket> joined;
        const size_t largest = largestAllocation([&] { joined = join(run); });
        EXPECT_EQ(joined->getPacketSize(), 0u);
        EXPECT_EQ(warnings(sink), std::vector<std::string>{"Command Packet size limit exceeded, discarding packet"});
        if (kCanWatchAllocations) {
            // Leaves room for the joined payload and the log message, but not for a buffer of the
            // announced size.
            EXPECT_LT(largest, 64u * 1024);
        }
    }
}

TEST(CommandJoining, DropsRunsTooShortForAHeaderOrInvalidOnceJoined) {
    struct Case {
        const char* what;
        uint8_t firstType;
        Bytes firstPayload;
        const char* warning;
    };
    // The second fragment is empty in both cases, so the joined payload is just `firstPayload`.
    // Two bytes end before the block length is complete, so the size check must come before the
    // header is read.
    const Case cases[] = {
        {"compressed run shorter than a block header", 0x72, {0x47, 0x05}, "Command Packet size limit exceeded, discarding packet"},
        {"nothing to join", 0x32, {}, "received Packet is invalid, discarding packet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<IncomingPacket>> run;
        run.push_back(receivedCommand(c.firstType, c.firstPayload));
        run.push_back(receivedCommand(0x32, {}));
        velmora_test::Recording_Sink sink;
        EXPECT_EQ(join(run)->getPacketSize(), 0u);
        EXPECT_EQ(warnings(sink), std::vector<std::string>{c.warning});
    }
}

TEST(CommandDecompression, UnsplitPacketsDecompressInPlaceOrLoseTheirPayloadSilently) {
    const std::string text = commandText(2000, 4);
    const Bytes good = block(text);
    // Works on a copy, so `good` stays intact for the other cases.
    auto announcing = [&](uint32_t size) {
        Bytes b = good;
        std::memcpy(b.data() + 5, &size, 4);  // little-endian, like the block header
        return b;
    };
    // The block length still gives the old size, one less than the payload now has.
    Bytes longer = good;
    longer.push_back(0);
    // Cut short by one byte, with a block length that agrees: the last literal is missing.
    Bytes damaged(good.begin(), good.end() - 1);
    // Lowers the block length to match the missing byte, so the length check passes and the
    // decompressor itself has to notice the damage. Only the low byte changes, which is enough as
    // long as it is not zero.
    --damaged[1];

    // Created before the first packet, so the check at the end covers the good one and all the
    // refused ones.
    velmora_test::Recording_Sink sink;
    auto packet = receivedCommand(0x62, good);
    decompressCommandPacket(*packet);
    EXPECT_EQ(packet->getPayloadString(), text);

    struct Case {
        const char* what;
        Bytes payload;
    };
    const Case cases[] = {
        {"announces 300000 bytes", announcing(300000)},
        {"announces more than its bytes can hold", announcing(MAX_UNSPLIT_COMMAND_SIZE)},
        {"block shorter than the payload", longer},
        {"damaged body", damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = receivedCommand(0x62, c.payload);
        const size_t largest = largestAllocation([&] { decompressCommandPacket(*p); });
        // Here the 11-byte header remains and only the payload is dropped, unlike a refused join,
        // which leaves size 0 and logs a warning.
        EXPECT_EQ(p->getPacketSize(), 11u);
        if (kCanWatchAllocations) {
            EXPECT_LT(largest, 64u * 1024);
        }
    }
    EXPECT_TRUE(warnings(sink).empty());
}
