// Received datagrams: the validity rules by type, size, state and flags, the voice and whisper payload checks
// and readers, and the locally made records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/outgoing_voice_packets.h"

namespace com::velmora {
namespace {

// A server-to-client datagram of `size` bytes with the given type byte and bytes from offset 11 on.
IncomingPacket makePacket(uint8_t typeByte, uint32_t size, const std::vector<uint8_t>& from11 = {},
                          PacketState state = PacketState::ENCRYPTED) {
    // Bytes that no caller sets keep the filler 0xAB, so a reader that looks at a wrong offset
    // returns a value that stands out instead of a harmless 0.
    std::vector<uint8_t> bytes(size, 0xAB);
    // The size decides, not the type argument: a packet of 10 bytes or fewer has no type byte at
    // all, so in the rows of size 0 and 10 the type given in the table never reaches the datagram.
    if (size > 10) bytes[10] = typeByte;
    // Bytes past the end are dropped and the packet never grows, so a row can combine a full
    // header with a short size.
    for (size_t i = 0; i < from11.size() && 11 + i < size; ++i) bytes[11 + i] = from11[i];
    IncomingPacket packet(bytes.data(), size, 1, VL_Endpoint_Both());
    packet.setState(state);
    return packet;
}

// Voice bytes from offset 11: voice packet id, sending client, codec byte, then optional frame-count byte.
std::vector<uint8_t> voiceHeader(uint8_t codec, int frameByte = -1) {
    // The ids are big-endian: voice packet id 7 at offsets 11-12, client 42 at 13-14, then the
    // codec at 15 and the frame byte at 16. The default -1 means no frame byte, which keeps 0
    // usable as a real count. Flag 0x10 is not set here; the caller has to put it into the type
    // byte.
    std::vector<uint8_t> v = {0x00, 0x07, 0x00, 0x2A, codec};
    if (frameByte >= 0) v.push_back(static_cast<uint8_t>(frameByte));
    return v;
}

struct Validity_Case {
    const char* name;
    uint8_t typeByte;
    uint32_t size;
    std::vector<uint8_t> from11;
    PacketState state;
    bool valid;        // the general check
    bool validVoice;   // the voice check (types other than voice pass)
};

// The low four bits of a type byte are the type and the high four are flags, so 0x84 is a ping and
// 0x87 an ack low. Flag 0x40 depends on the type: on a command it marks compression and raises the
// smallest size from 12 to 20 bytes, on voice it announces a trailer byte behind the data.
TEST(IncomingPacketValidity, TableOfSizesFlagsAndVoicePayloads) {
    const auto E = PacketState::ENCRYPTED;
    // Only the size limits of voice change with the state: 501 bytes are refused while encrypted
    // and accepted once readable. The type 15 row uses this state as well, to show that being
    // readable does not make an unknown type acceptable.
    const auto R = PacketState::READABLE;
    // Sizes are written as header plus data: 16 bytes, one more for a frame byte and one more for
    // a trailer. The data must divide evenly by the frame count, so 160 bytes in 80 frames pass
    // while 10 bytes in 3 frames leave a remainder of 1 and fail. Without data the upper frame
    // limit and the division do not apply (200 frames pass), but a frame count of 0 and codec 6
    // are still refused. For codec 3 only the low three bits count frames: 0x0E is 6 frames, 0x08
    // is none.
    const std::vector<Validity_Case> cases = {
        // sizes by type
        {"empty datagram", 0x02, 0, {}, E, false, true},
        {"10 bytes", 0x04, 10, {}, E, false, true},
        {"voice of 12 bytes", 0x00, 12, {}, E, false, false},
        {"voice of 16 bytes, no data", 0x00, 16, voiceHeader(0), E, true, true},
        {"voice at its 500-byte limit", 0x00, 500, voiceHeader(4), E, true, true},
        {"voice of 501 bytes while encrypted", 0x00, 501, voiceHeader(4), E, false, true},
        {"voice of 501 bytes when readable", 0x00, 501, voiceHeader(4), R, true, true},
        {"whisper at its 9000-byte limit", 0x01, 9000, voiceHeader(4), E, true, true},
        {"whisper of 9001 bytes", 0x01, 9001, voiceHeader(4), E, false, true},
        {"command without payload", 0x02, 11, {}, E, false, true},
        {"command with one byte", 0x02, 12, {}, E, true, true},
        {"command low without payload", 0x03, 11, {}, E, false, true},
        {"compressed command of 19 bytes", 0x42, 19, {}, E, false, true},
        {"compressed command of 20 bytes", 0x42, 20, {}, E, true, true},
        {"command at 1108 bytes", 0x02, 1108, {}, E, true, true},
        {"command of 1109 bytes", 0x02, 1109, {}, E, false, true},
        {"ping of 11 bytes", 0x04, 11, {}, E, true, true},
        {"ping of 12 bytes", 0x04, 12, {}, E, true, true},
        {"ping of 13 bytes", 0x84, 13, {}, E, true, true},
        {"ping of 14 bytes", 0x04, 14, {}, E, false, true},
        {"pong of 13 bytes", 0x05, 13, {}, E, true, true},
        {"pong of 14 bytes", 0x05, 14, {}, E, false, true},
        {"pong of 12 bytes", 0x05, 12, {}, E, false, true},
        {"ack of 13 bytes", 0x06, 13, {}, E, true, true},
        {"ack of 12 bytes", 0x06, 12, {}, E, false, true},
        {"ack low of 14 bytes", 0x87, 14, {}, E, false, true},
        {"type 9", 0x09, 13, {}, E, false, true},
        {"type 15 with flags", 0xFF, 13, {}, R, false, true},
        // voice payloads
        {"codec 0, frame byte 81", 0x10, 17 + 81, voiceHeader(0, 81), E, true, false},
        {"codec 0, 80 frames of 2 bytes", 0x10, 17 + 160, voiceHeader(0, 80), E, true, true},
        {"codec 0, 3 frames in 10 bytes", 0x10, 17 + 10, voiceHeader(0, 3), E, true, false},
        {"frame count 0", 0x10, 17 + 4, voiceHeader(4, 0), E, true, false},
        {"frame count 0 without data", 0x10, 17, voiceHeader(4, 0), E, true, false},
        {"codec 1, 48 frames", 0x10, 17 + 48, voiceHeader(1, 48), E, true, true},
        {"codec 1, 49 frames", 0x10, 17 + 49, voiceHeader(1, 49), E, true, false},
        {"codec 2, 43 frames", 0x10, 17 + 43, voiceHeader(2, 43), E, true, true},
        {"codec 2, 44 frames", 0x10, 17 + 44, voiceHeader(2, 44), E, true, false},
        {"codec 3, 6 frames, parameter 1", 0x10, 17 + 12, voiceHeader(3, 0x0E), E, true, true},
        {"codec 3, 7 frames", 0x10, 17 + 14, voiceHeader(3, 0x0F), E, true, false},
        {"codec 3, parameter bits only", 0x10, 17 + 4, voiceHeader(3, 0x08), E, true, false},
        {"codec 5, 6 frames", 0x10, 17 + 6, voiceHeader(5, 6), E, true, true},
        {"codec 4, 7 frames", 0x10, 17 + 7, voiceHeader(4, 7), E, true, false},
        {"codec 6", 0x00, 16 + 4, voiceHeader(6), E, true, false},
        {"codec 6 without data", 0x00, 16, voiceHeader(6), E, true, false},
        {"codec bits above 2 are not the codec", 0x00, 16 + 4, voiceHeader(0xF8), E, true, true},
        {"too many frames but no data", 0x10, 17, voiceHeader(0, 200), E, true, true},
        {"trailer flag needs 17 bytes", 0x40, 16, voiceHeader(4), E, true, false},
        {"trailer flag, no data", 0x40, 17, voiceHeader(4), E, true, true},
        {"trailer and frame byte, 2 frames", 0x50, 18 + 6, voiceHeader(4, 2), E, true, true},
        {"trailer and frame byte, 2 frames, odd data", 0x50, 18 + 5, voiceHeader(4, 2), E, true, false},
        {"frame byte flag on a 16-byte packet", 0x10, 16, voiceHeader(4), E, true, false},
        {"whisper payload, 4 frames", 0x11, 17 + 8, voiceHeader(0, 4), E, true, true},
        {"whisper payload, codec 7", 0x01, 16 + 3, voiceHeader(7), E, true, false},
    };
    for (const auto& c : cases) {
        // All rows share the same expectation lines, so the row name in the trace is what tells a
        // failing case apart.
        SCOPED_TRACE(c.name);
        const IncomingPacket packet = makePacket(c.typeByte, c.size, c.from11, c.state);
        // This snapshot is taken before either check runs and is compared after both.
        std::vector<uint8_t> before(packet.data(), packet.data() + packet.getPacketSize());
        EXPECT_EQ(packet.isValid(), c.valid);
        // The voice check is asked only of packets that passed the general one. In rows with valid
        // set to false the validVoice column is therefore never compared, and changing it there
        // has no effect.
        if (c.valid) {
            EXPECT_EQ(packet.isValidVoice(), c.validVoice);
        }
        // Both checks may only read. A const packet does not prove this for memory behind a
        // pointer, so the bytes are compared one by one with the snapshot.
        EXPECT_EQ(std::vector<uint8_t>(packet.data(), packet.data() + packet.getPacketSize()), before);
    }
}

// Numbers beyond the known names must still give printable text: packet types from 9 up carry
// their number in it, while the two whisper enumerations fall back to a fixed UNKNOWN name.
TEST(IncomingPacketValidity, TypeNamesAndResendingTypes) {
    EXPECT_EQ(packetTypeName(0), "VOICE");
    EXPECT_EQ(packetTypeName(3), "COMMAND_LOW");
    EXPECT_EQ(packetTypeName(8), "INIT1");
    EXPECT_EQ(packetTypeName(9), "UNKNOWN 9");
    EXPECT_EQ(packetTypeName(15), "UNKNOWN 15");
    // A type has four bits, so 0 to 15 covers every value a type byte can hold, including those
    // without a name.
    for (uint32_t type = 0; type < 16; ++type) {
        EXPECT_EQ(isResendingPacketType(type), type == COMMAND || type == COMMAND_LOW) << type;
    }
    // These functions return C strings, so the contents are compared; EXPECT_EQ would compare the
    // pointers.
    EXPECT_STREQ(groupWhisperTypeName(3), "GROUPWHISPERTYPE_ALLCLIENTS");
    EXPECT_STREQ(groupWhisperTypeName(4), "GROUPWHISPERTYPE_UNKNOWN");
    EXPECT_STREQ(groupWhisperTargetModeName(6), "GROUPWHISPERTARGETMODE_SUBCHANNELS");
    EXPECT_STREQ(groupWhisperTargetModeName(7), "GROUPWHISPERTARGETMODE_UNKNOWN");
}

TEST(IncomingPacketVoice, ReadersOfFramesCodecParameterAndTrailer) {
    // codec 3 with flag 0x10 and frame byte 0x0B: 3 frames, codec parameter 1
    const IncomingPacket codec3 = makePacket(0x10, 17 + 9, voiceHeader(3, 0x0B));
    // 0x0B is binary 01 011: the low three bits give 3 frames and the bits above give parameter 1.
    // The frame byte sits at offset 16, which moves the data to 17 and leaves 26 - 17 = 9 bytes.
    EXPECT_EQ(codec3.getVoiceFrameCount(), 3u);
    EXPECT_EQ(codec3.getVoiceCodecParameter(), 1);
    EXPECT_EQ(codec3.getVoiceDataSize(), 9u);
    EXPECT_EQ(codec3.getVoiceData(), codec3.data() + 17);
    // 255 stands for "no trailer" and is returned because flag 0x40 is off; the last data byte
    // must not be taken for one.
    EXPECT_EQ(codec3.getVoiceTrailer(), 255);

    // other codecs: the whole byte counts frames; no parameter
    const IncomingPacket codec0 = makePacket(0x10, 17 + 200, voiceHeader(0, 200));
    // The reader reports the count as sent, although the voice check accepts at most 80 frames for
    // codec 0. Split the way codec 3 does it, 200 would read as 0 frames with parameter 25.
    EXPECT_EQ(codec0.getVoiceFrameCount(), 200u);
    EXPECT_EQ(codec0.getVoiceCodecParameter(), 0);

    const IncomingPacket plain = makePacket(0x00, 20, voiceHeader(2));
    EXPECT_EQ(plain.getVoicePacketId(), 7);
    EXPECT_EQ(plain.getVoiceClientId(), 42);
    EXPECT_EQ(plain.getVoiceCodec(), 2);
    // Without flag 0x10 there is no frame byte and the count is 1. The data then begin at 16, so
    // 20 bytes leave 4.
    EXPECT_EQ(plain.getVoiceFrameCount(), 1u);
    EXPECT_EQ(plain.getVoiceDataSize(), 4u);
    EXPECT_EQ(plain.getVoiceTrailer(), 255);  // no flag 0x40

    std::vector<uint8_t> withTrailer = voiceHeader(4, 2);
    // The 22 bytes are the type byte at 10, the header at 11-15, the frame byte at 16, data at
    // 17-20 and the trailer 77 at 21. The data size must leave out that last byte: 22 - 17 - 1 =
    // 4.
    withTrailer.insert(withTrailer.end(), {1, 2, 3, 4, 77});
    const IncomingPacket trailer = makePacket(0x50, 22, withTrailer);
    EXPECT_EQ(trailer.getVoiceDataSize(), 4u);
    EXPECT_EQ(trailer.getVoiceTrailer(), 77);
}

// Removing the four data bytes moves the trailer from offset 21 to 17, so it has to be carried
// along and not cut off with the end. The frame byte keeps its 2, which stays valid because the
// division rule does not apply to a packet without data.
TEST(IncomingPacketVoice, StripVoiceDataKeepsHeaderAndTrailer) {
    std::vector<uint8_t> from11 = voiceHeader(4, 2);
    from11.insert(from11.end(), {1, 2, 3, 4, 99});
    IncomingPacket packet = makePacket(0x50, 22, from11, PacketState::READABLE);
    packet.stripVoiceData();
    EXPECT_EQ(packet.getPacketSize(), 18u);
    EXPECT_EQ(packet.getVoiceDataSize(), 0u);
    EXPECT_EQ(packet.getVoiceTrailer(), 99);
    EXPECT_EQ(packet.getVoiceFrameCount(), 2u);
    EXPECT_TRUE(packet.isValidVoice());

    // With 16 bytes there is nothing to remove, and the size must not fall below the header.
    IncomingPacket noData = makePacket(0x00, 16, voiceHeader(4));
    noData.stripVoiceData();
    EXPECT_EQ(noData.getPacketSize(), 16u);
}

// A client-form whisper packet read back as a received record: the type byte moves to byte 10 and the voice
// packet id to bytes 11-12, so that the codec byte and the target block keep their offsets.
IncomingPacket asIncoming(const OutgoingPacket& out) {
    std::vector<uint8_t> bytes(out.data(), out.data() + out.getPacketSize());
    // Sources are read from the untouched packet and written into the copy. Moving the bytes
    // within one buffer would depend on the order, since offset 12 is both a source and a target.
    bytes[10] = out.data()[12];
    bytes[11] = out.data()[13];
    bytes[12] = out.data()[14];
    // In the client form these offsets hold the voice packet id, which would otherwise be read as
    // the sending client.
    bytes[13] = 0;
    bytes[14] = 0;
    IncomingPacket packet(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, VL_Endpoint_Both());
    // The packet was never encrypted, so its state is set by hand to match its plain bytes.
    packet.setState(PacketState::READABLE);
    return packet;
}

TEST(IncomingPacketWhisper, ChannelClientListsAndGroupTarget) {
    const std::vector<uint8_t> voice(12, 0x5A);
    const OutgoingVoiceWhisperPacket lists(voice.data(), 12, 1, 9, 4, 0, 1, false, 255, 2, 3,
                                           {0x0102030405060708ull, 42}, {1, 0xBEEF, 3});
    IncomingPacket packet = asIncoming(lists);
    // The type of target and its fit are asserted before any reader runs, because the list and
    // offset readers work from counts inside the packet. ASSERT stops the test here instead of
    // reading on with a wrong layout.
    ASSERT_TRUE(packet.isChannelClientTarget());
    ASSERT_TRUE(packet.isWhisperTargetSizeValid());
    EXPECT_EQ(packet.getWhisperChannelCount(), 2);
    EXPECT_EQ(packet.getWhisperClientCount(), 3);
    EXPECT_EQ(packet.getWhisperChannelList(), (std::vector<uint64_t>{0x0102030405060708ull, 42}));
    EXPECT_EQ(packet.getWhisperClientList(), (std::vector<uint16_t>{1, 0xBEEF, 3}));
    // two channels, three clients, no frame-count byte: the voice data start at 18 + 16 + 6 = 40
    EXPECT_EQ(packet.getWhisperVoiceDataOffset(), 40u);
    EXPECT_EQ(packet.getWhisperVoiceDataSize(), 12u);
    EXPECT_EQ(std::memcmp(packet.data() + 40, voice.data(), 12), 0);

    // Three frames add a frame byte at 16, so the ten-byte target block (type, mode, eight-byte
    // id) starts at 17 and the data at 27. This covers the shift that the list packet above, with
    // its single frame, does not have. The trailer 7 follows the 12 data bytes at offset 39.
    const OutgoingVoiceWhisperPacket group(voice.data(), 12, 1, 9, 4, 0, 3, false, 7, GROUPWHISPERTYPE_CHANNELGROUP,
                                           GROUPWHISPERTARGETMODE_SUBCHANNELS, 0xFFEEDDCCBBAA9988ull);
    IncomingPacket groupPacket = asIncoming(group);
    ASSERT_FALSE(groupPacket.isChannelClientTarget());
    ASSERT_TRUE(groupPacket.isWhisperTargetSizeValid());
    EXPECT_EQ(groupPacket.getGroupWhisperType(), GROUPWHISPERTYPE_CHANNELGROUP);
    EXPECT_EQ(groupPacket.getGroupWhisperTargetMode(), GROUPWHISPERTARGETMODE_SUBCHANNELS);
    EXPECT_EQ(groupPacket.getGroupWhisperTargetId(), 0xFFEEDDCCBBAA9988ull);
    EXPECT_EQ(groupPacket.getWhisperVoiceDataOffset(), 16u + 1 + 10);
    EXPECT_EQ(groupPacket.getWhisperVoiceDataSize(), 12u);
    EXPECT_EQ(groupPacket.getVoiceTrailer(), 7);
}

TEST(IncomingPacketWhisper, TargetBlockThatDoesNotFitIsRefused) {
    struct Case {
        const char* name;
        uint8_t typeByte;
        uint32_t size;
        std::vector<uint8_t> from11;
        bool fits;
    };
    // The target block starts at 16, or at 17 behind a frame byte. Lists need two count bytes, 8
    // bytes per channel and 2 per client: one channel needs 18 + 8 = 26 bytes, and 255 clients
    // would need 528 where the packet has 100. A trailer adds one more byte, so 26 is too short
    // there. A group target needs 10 bytes, which also gives 26, or 27 with a frame byte.
    const std::vector<Case> cases = {
        {"counts missing", 0x01, 17, voiceHeader(4, -1), false},
        {"no targets", 0x01, 18, {0, 1, 0, 2, 4, 0, 0}, true},
        {"one channel, 7 of its 8 bytes", 0x01, 25, {0, 1, 0, 2, 4, 1, 0}, false},
        {"one channel", 0x01, 26, {0, 1, 0, 2, 4, 1, 0}, true},
        {"255 clients in a short packet", 0x01, 100, {0, 1, 0, 2, 4, 0, 255}, false},
        {"one channel, trailer byte missing", 0x41, 26, {0, 1, 0, 2, 4, 1, 0}, false},
        {"group target of 9 bytes", 0x21, 25, {0, 1, 0, 2, 4}, false},
        {"group target", 0x21, 26, {0, 1, 0, 2, 4}, true},
        {"group target behind a frame byte", 0x31, 26, {0, 1, 0, 2, 4, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(makePacket(c.typeByte, c.size, c.from11).isWhisperTargetSizeValid(), c.fits);
    }
}

TEST(IncomingPacketLocal, LocalCommandAndVoiceRecords) {
    const auto command = IncomingPacket::makeLocalCommand("dummy_timerevent", 3, VL_Endpoint_Both());
    EXPECT_EQ(command->getPacketSize(), 11u + 16);
    EXPECT_EQ(command->getType(), COMMAND);
    EXPECT_EQ(command->getTypeByte(), 0x02);
    // Packet id 0 and generation -1 are what a record holds that did not arrive over a socket.
    EXPECT_EQ(command->getPacketId(), 0);
    // The state says encrypted although the text is plain and can be read at once, so code that
    // handles these records cannot go by the state alone.
    EXPECT_EQ(command->getState(), PacketState::ENCRYPTED);
    EXPECT_EQ(command->getGeneration(), -1);
    EXPECT_EQ(command->getSocketId(), 3);
    EXPECT_EQ(command->getPayloadString(), "dummy_timerevent");
    EXPECT_TRUE(command->isDummyCommand());
    EXPECT_TRUE(command->isValid());

    const uint8_t data[5] = {9, 8, 7, 6, 5};
    const auto voice = IncomingPacket::makeLocalVoice(data, 5, 0x1234, 4);
    // 16 header bytes plus 5 data bytes. There is neither a frame byte nor a trailer, so the
    // record counts as one frame, and the sending client is 0.
    EXPECT_EQ(voice->getPacketSize(), 21u);
    EXPECT_EQ(voice->getState(), PacketState::READABLE);
    EXPECT_EQ(voice->getType(), VOICE);
    EXPECT_EQ(voice->getVoicePacketId(), 0x1234);
    EXPECT_EQ(voice->getVoiceClientId(), 0);
    EXPECT_EQ(voice->getVoiceCodec(), 4);
    EXPECT_EQ(voice->getVoiceDataSize(), 5u);
    EXPECT_EQ(std::memcmp(voice->getVoiceData(), data, 5), 0);
    EXPECT_TRUE(voice->isValid());
    EXPECT_TRUE(voice->isValidVoice());
}

TEST(IncomingPacketLocal, DummyCommandTest) {
    // The mark is the prefix with its underscore, at the very start of the payload: "dummy" alone
    // is not enough, "dummy_" with nothing behind it is, and the same text as a later parameter
    // does not count.
    EXPECT_FALSE(makePacket(0x02, 16, {'d', 'u', 'm', 'm', 'y'}).isDummyCommand());  // "dummy" and junk
    EXPECT_FALSE(IncomingPacket::makeLocalCommand("dummy", 0, VL_Endpoint_Both())->isDummyCommand());
    EXPECT_TRUE(IncomingPacket::makeLocalCommand("dummy_", 0, VL_Endpoint_Both())->isDummyCommand());
    EXPECT_FALSE(IncomingPacket::makeLocalCommand("clientinit dummy_x", 0, VL_Endpoint_Both())->isDummyCommand());
}

TEST(IncomingPacketCopy, CopyKeepsBytesAndGenerationNotAncillaryData) {
    IncomingPacket original = makePacket(0x02, 30);
    original.setGeneration(5);
    Local_Address local;
    local.v4.ipi_spec_dst.s_addr = htonl(0x7F000001);
    local.toControl(original.ancillaryBuffer(), IncomingPacket::ANCILLARY_CAPACITY);
    // The length has to be set separately from writing the buffer. 32 is the IPv4 control message:
    // a 16-byte header and 12 bytes of address data make 28, padded to a multiple of 8.
    original.setAncillaryLength(32);
    ASSERT_TRUE(original.getLocalAddress().has_value());
    EXPECT_EQ(ntohl(original.getLocalAddress()->v4.ipi_spec_dst.s_addr), 0x7F000001u);

    // The local address is parsed from the ancillary bytes, so a copy that leaves them behind has
    // none, even though the datagram bytes and the generation match.
    const IncomingPacket copy(original);
    EXPECT_EQ(copy.getGeneration(), 5);
    EXPECT_EQ(copy.getPacketSize(), 30u);
    EXPECT_EQ(std::memcmp(copy.data(), original.data(), 30), 0);
    EXPECT_FALSE(copy.getLocalAddress().has_value());
}

}  // namespace
}  // namespace com::velmora
