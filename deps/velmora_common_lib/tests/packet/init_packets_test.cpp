// INIT1 handshake datagrams: the client's step layout and version bytes, and the check and readers of the
// server's steps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_tools.h"
#include "velmora_common_lib/src/packet/init_packets.h"

namespace com::velmora {
namespace {

using velmora_test::to_hex;

// Going through std::string leaves out the terminating zero of the literal, so this is exactly the
// eight magic bytes.
const std::string kMagicHex = to_hex(std::string("VL3INIT1"));

TEST(InitPacketClient, StepZeroBytes) {
    // The four fields are big-endian and fill 16 bytes: 4 + 4 + 2 + 6, the last six being zero.
    const std::string data = initStep0Data(0x5F5E1000, 0xA1B2C3D4);
    EXPECT_EQ(to_hex(data), "5f5e1000" "a1b2c3d4" "0001" "000000000000");

    const OutgoingINITPacket packet(0, 0, reinterpret_cast<const uint8_t*>(data.data()), 16, 1700000000);
    EXPECT_EQ(packet.getPacketSize(), 34u);
    // The client header is 18 bytes: magic 8, packet id 2 (0x65 is 101), client id 2, type byte 1,
    // version 4, step 1. With 16 bytes of step data that gives 34. The type byte 0x88 is type 8
    // with the unencrypted flag 0x80.
    EXPECT_EQ(to_hex(packet.data(), 34),
              kMagicHex + "0065" "0000" "88" "1471ca00" "00" "5f5e1000" "a1b2c3d4" "0001" "000000000000");
    EXPECT_EQ(packet.getStep(), 0);
    EXPECT_EQ(packet.getGeneration(), 0u);
    EXPECT_EQ(packet.getType(), INIT1);
    EXPECT_TRUE(packet.isUnencrypted());
    EXPECT_EQ(packet.getPacketId(), 101);
}

TEST(InitPacketClient, VersionBytesFollowTheRule) {
    struct Case {
        uint64_t build;
        uint32_t version;
    };
    // The version is the build time minus 1356998400: 1700000000 gives 343001600, which is
    // 0x1471CA00. The one build 5680278000 is an exception and gives 1, while its neighbour one
    // second later follows the rule: 4323279601 reduced to 32 bits is 0x01B002F1. A build below
    // the base wraps around to the top of the range.
    const std::vector<Case> cases = {
        {1700000000, 0x1471CA00},
        {1356998400, 0},
        {1356998401, 1},
        // a build without a recorded build time is sent as 1
        {5680278000, 1},
        {5680278001, 0x01B002F1},
        // the subtraction is reduced to the 32 bits of the field
        {1356998400 + 0xFFFFFFFFull, 0xFFFFFFFF},
        {1356998399, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        EXPECT_EQ(initVersion(c.build), c.version);
        // The packet is built as well, so that the rule is checked both in the function and in the
        // bytes it writes. No step data are needed for that, hence null with length 0.
        const OutgoingINITPacket packet(0, 2, nullptr, 0, c.build);
        EXPECT_EQ(packet.getVersion(), c.version);
    }
}

TEST(InitPacketClient, StepReadsAs255AboveEightAndCopyKeepsEverything) {
    const std::vector<uint8_t> data(20, 0x42);
    const OutgoingINITPacket two(0, 2, data.data(), 20, 1700000000);
    EXPECT_EQ(two.getPacketSize(), 38u);
    EXPECT_EQ(two.getStep(), 2);
    // Step 9 is stored in the packet, but the reader answers 255 for it.
    EXPECT_EQ(OutgoingINITPacket(0, 9, nullptr, 0, 1).getStep(), 255);

    const OutgoingINITPacket copy(two);
    EXPECT_EQ(to_hex(copy.data(), copy.getPacketSize()), to_hex(two.data(), two.getPacketSize()));
    EXPECT_EQ(copy.getGeneration(), 0u);

    // the longest step 4: 1094 bytes of step data in 1112 bytes
    const std::vector<uint8_t> step4(232 + 64 + INIT1_MAX_STEP4_TEXT, 1);
    // 232 + 64 = 296 bytes come before the text, which leaves 1094 - 296 = 798 for it. The 18
    // header bytes bring the total to 1112.
    EXPECT_EQ(OutgoingINITPacket(0, 4, step4.data(), 1094, 1700000000).getPacketSize(), 1112u);
}

// A server INIT1 datagram: magic, packet id, type byte, step, then `size - 12` bytes of `fill`.
IncomingPacket serverInit(uint32_t size, uint8_t step, uint8_t typeByte = 0x88, uint8_t fill = 0x5A) {
    // The server header has no client id and no version, so the type byte is at 10, the step at 11
    // and the step data start at 12. Each write is guarded by the size, which lets the cases build
    // datagrams shorter than the header.
    std::vector<uint8_t> bytes(size, fill);
    const std::string magic = "VL3INIT1";
    for (size_t i = 0; i < 8 && i < size; ++i) bytes[i] = static_cast<uint8_t>(magic[i]);
    if (size > 9) bytes[8] = bytes[9] = 0;
    if (size > 10) bytes[10] = typeByte;
    if (size > 11) bytes[11] = step;
    return IncomingPacket(bytes.data(), size, 1, VL_Endpoint_Both());
}

TEST(InitPacketServer, CheckOfEveryStep) {
    struct Case {
        const char* name;
        IncomingPacket packet;
        bool valid;
    };
    // The filler 0x5A would fail the rule that byte 12 of a restart is 0, so the byte is set
    // explicitly and each case tests that rule alone.
    auto restart = [](uint8_t byte12) {
        IncomingPacket p = serverInit(13, 127);
        p.data()[12] = byte12;
        return p;
    };
    auto badMagic = [] {
        IncomingPacket p = serverInit(32, 1);
        // Flipping the lowest bit turns the last magic character from 1 into 0; size and step stay
        // those of a valid step 1.
        p.data()[7] ^= 0x01;
        return p;
    };
    // A server step is accepted only at its own size: step 1 at 32 or 35 bytes, steps 3 and 5 at
    // 244, restart at 13, while step 7 may vary from 12 bytes up to the datagram limit. Even steps
    // belong to the client and are refused whatever their size. The error form, type byte 0xC8, is
    // 0x88 plus flag 0x40; it must have 16 bytes and a known step, and there a client step such as
    // 4 is allowed.
    Case cases[] = {
        {"too short", serverInit(11, 1), false},
        {"step 1 of 32", serverInit(32, 1), true},
        {"step 1 of 33", serverInit(33, 1), false},
        {"step 1 of 34", serverInit(34, 1), false},
        {"step 1 of 35", serverInit(35, 1), true},
        {"step 1 with the magic differing in one byte", badMagic(), false},
        {"step 3 of 243", serverInit(243, 3), false},
        {"step 3 of 244", serverInit(244, 3), true},
        {"step 3 of 245", serverInit(245, 3), false},
        {"step 5 of 244", serverInit(244, 5), true},
        {"step 7 of 12", serverInit(12, 7), true},
        {"step 7 of 600", serverInit(600, 7), true},
        {"step 7 longer than a datagram may be", serverInit(1109, 7), false},
        {"restart with 0", restart(0), true},
        {"restart with 1", restart(1), false},
        {"restart of 14 bytes", serverInit(14, 127, 0x88, 0), false},
        {"client step 0", serverInit(34, 0), false},
        {"client step 2", serverInit(38, 2), false},
        {"client step 4", serverInit(400, 4), false},
        {"client step 6", serverInit(38, 6), false},
        {"client step 8", serverInit(100, 8), false},
        {"step 9", serverInit(32, 9), false},
        {"step 126", serverInit(13, 126, 0x88, 0), false},
        {"error form of 16 bytes", serverInit(16, 1, 0xC8), true},
        {"error form of 16 bytes with step 4", serverInit(16, 4, 0xC8), true},
        {"error form of 15 bytes", serverInit(15, 1, 0xC8), false},
        {"error form of 17 bytes", serverInit(17, 1, 0xC8), false},
        {"error form with step 200", serverInit(16, 200, 0xC8), false},
        {"type 2 with the magic", serverInit(32, 1, 0x82), true},  // not INIT1: a command, checked as one
        {"type byte 0x08 without the flag", serverInit(32, 1, 0x08), true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.packet.isValid(), c.valid);
    }
    // The general check goes by the type and passes these 32 bytes as a command. The INIT1 check
    // has to refuse them despite the correct magic.
    EXPECT_FALSE(serverInit(32, 1, 0x82).isValidInit());
}

TEST(InitPacketServer, Readers) {
    IncomingPacket step1 = serverInit(35, 1);
    // Byte 32 decides how the two bytes after it are used: with 1 they are the cipher set,
    // big-endian 0x0023; with 2 they are ignored and the set is AES-128 alone, the same as for the
    // 32-byte form without them.
    step1.data()[32] = 1;
    step1.data()[33] = 0x00;
    step1.data()[34] = 0x23;
    const IncomingINITPacket offer(step1);
    EXPECT_EQ(offer.getStep(), 1);
    EXPECT_FALSE(offer.isError());
    EXPECT_EQ(offer.getCipherSet(), INIT1_CIPHER_AES_128 | INIT1_CIPHER_AES_256 | INIT1_CIPHER_POW_PUZZLE);
    // The existing reader sees this change, so it works on the bytes of the packet it was given.
    // That packet has to outlive the reader.
    step1.data()[32] = 2;
    EXPECT_EQ(offer.getCipherSet(), INIT1_CIPHER_AES_128);
    EXPECT_EQ(IncomingINITPacket(serverInit(32, 1)).getCipherSet(), INIT1_CIPHER_AES_128);

    IncomingPacket error = serverInit(16, 3, 0xC8);
    error.data()[12] = 0x00;
    error.data()[13] = 0x00;
    error.data()[14] = 0x07;
    // Bytes 12-15 are one big-endian number: 7 * 256 + 14 = 1806.
    error.data()[15] = 0x0E;
    ASSERT_TRUE(error.isValid());
    const IncomingINITPacket failure(error);
    EXPECT_TRUE(failure.isError());
    EXPECT_EQ(failure.getErrorCode(), 1806u);

    IncomingPacket puzzle = serverInit(244, 3);
    // Each byte holds its own offset, so the values read show where a field starts: x at 12, n at
    // 76, and the level at 140 (0x8C). The whole block is the 232 bytes from 12 to 243.
    for (uint32_t i = 12; i < 244; ++i) puzzle.data()[i] = static_cast<uint8_t>(i);
    const IncomingINITPacket rsa(puzzle);
    EXPECT_EQ(rsa.getPuzzleX()[0], 12);
    EXPECT_EQ(rsa.getPuzzleN()[0], 76);
    EXPECT_EQ(rsa.getPuzzleLevel(), 0x8C8D8E8Fu);
    EXPECT_EQ(rsa.getPuzzleBlock(), puzzle.data() + 12);

    IncomingPacket challenge = serverInit(20, 7);
    // The text has 7 characters, and the eighth byte copied is its terminating zero, which fills
    // the 20-byte datagram exactly.
    std::memcpy(challenge.data() + 12, "{\"a\":1}", 8);
    EXPECT_EQ(IncomingINITPacket(challenge).getChallenge(), "{\"a\":1}");
    // a challenge without a terminator ends with the datagram
    IncomingPacket open = serverInit(16, 7, 0x88, 'x');
    EXPECT_EQ(IncomingINITPacket(open).getChallenge(), "xxxx");
    EXPECT_EQ(IncomingINITPacket(serverInit(12, 7)).getChallenge(), "");

    EXPECT_EQ(IncomingINITPacket(serverInit(13, 127, 0x88, 0)).getStep(), 127);
    // 126 is not a known step, so the reader answers 255 as it does on the client's side.
    EXPECT_EQ(IncomingINITPacket(serverInit(13, 126, 0x88, 0)).getStep(), 255);
}

}  // namespace
}  // namespace com::velmora
