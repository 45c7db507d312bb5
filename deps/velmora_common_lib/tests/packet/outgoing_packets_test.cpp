// The datagrams the client builds: the worked byte layouts of ping, ack, command, voice and whisper packets,
// copies for resends, trailing-byte removal and the local source address.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_tools.h"
#include "velmlog/src/lib/logconsole.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/packet/outgoing_command_packets.h"
#include "velmora_common_lib/src/packet/outgoing_control_packets.h"
#include "velmora_common_lib/src/packet/outgoing_voice_packets.h"

namespace com::velmora {
namespace {

using velmora_test::to_hex;

// The hex covers the whole packet, so a comparison with a literal checks the size along with the
// bytes.
std::string hexOf(const OutgoingPacket& packet) { return to_hex(packet.data(), packet.getPacketSize()); }

// The common header is 13 bytes: eight that stay zero until encryption, the packet id, the client
// id and the type byte. The last constructor argument sets flag 0x80, which turns 04 into 84 and
// 07 into 87.
TEST(OutgoingPacketBytes, PingAckPongAndConfirmations) {
    const OutgoingPingPacket ping(0x1234, true);
    EXPECT_EQ(hexOf(ping), "0000000000000000" "0000" "1234" "84");
    EXPECT_EQ(ping.getType(), PING);
    EXPECT_TRUE(ping.isUnencrypted());
    EXPECT_EQ(ping.getState(), PacketState::READABLE);
    EXPECT_EQ(hexOf(OutgoingPingPacket(7, false)), "0000000000000000" "0000" "0007" "04");

    // answers packet id 5 for client 3: packet id 00 00 until the handler brands it
    OutgoingAckPacket ack(5, 3, false);
    EXPECT_EQ(hexOf(ack), "0000000000000000" "0000" "0003" "06" "0005");
    // Setting the id writes big-endian into bytes 8-9 of the finished datagram. The answered id 5
    // in the payload is a separate field and is not touched by it.
    ack.setPacketId(0x0A0B);
    EXPECT_EQ(ack.getPacketId(), 0x0A0B);
    EXPECT_EQ(to_hex(ack.data() + 8, 2), "0a0b");

    EXPECT_EQ(hexOf(OutgoingAckLowPacket(0xFFFE, 3, true)), "0000000000000000" "0000" "0003" "87" "fffe");
    // The first argument is the answered id and the second the client id, while on the wire the
    // client id comes first, as part of the header.
    EXPECT_EQ(hexOf(OutgoingPongPacket(0x0102, 0x0405, false)), "0000000000000000" "0000" "0405" "05" "0102");

    const auto server = VL_Endpoint_Both::fromUdpEndpoint(
        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("192.0.2.7"), 9987));
    // This form is given an endpoint in place of a client id, so the client field goes out as
    // 0000.
    const OutgoingAckPacket early(9, server);
    EXPECT_EQ(hexOf(early), "0000000000000000" "0000" "0000" "06" "0009");
    EXPECT_EQ(early.getDestination().toString(), "192.0.2.7:9987");
    EXPECT_EQ(early.getClientId(), 1);  // the reader answers 1 on the client's side
}

TEST(OutgoingPacketBytes, CommandPackets) {
    const OutgoingCommandPacket command("clientinit", 0x0102);
    EXPECT_EQ(command.getPacketSize(), 23u);
    // 0x22 is type 2 with flag 0x20, which the constructor sets by itself; command low gets the
    // same flag and becomes 0x23. The size is the 13 header bytes plus the text without a
    // terminator: 13 + 10 = 23.
    EXPECT_EQ(command.getTypeByte(), 0x22);
    EXPECT_EQ(hexOf(command), "0000000000000000" "0000" "0102" "22" + to_hex(std::string("clientinit")));
    EXPECT_EQ(command.getPayloadString(), "clientinit");
    EXPECT_FALSE(command.isHandshakeCommand());
    EXPECT_FALSE(command.isDisconnectCommand());

    const OutgoingCommandLowPacket low("ab", 1);
    EXPECT_EQ(low.getTypeByte(), 0x23);
    EXPECT_EQ(low.getPacketSize(), 15u);
}

TEST(OutgoingPacketBytes, CommandFromABuilderIsItsTextThenTheSuffix) {
    // The same datagram as one made from toString() plus the suffix: trailing group bars dropped, a text that
    // spans builder blocks copied whole.
    CommandBuilder grouped("clientmove");
    grouped.addParam("clid", uint16_t{5});
    grouped.nextGroup();
    grouped.addParam("clid", uint16_t{6});
    // The last two calls open groups that stay empty; their bars must not reach the datagram.
    grouped.nextGroup();
    grouped.nextGroup();
    std::string longText;
    for (int i = 0; i < 5000; ++i) longText.push_back(static_cast<char>('a' + i % 26));
    CommandBuilder spanning("ftinitupload");
    spanning.addParam("name", longText, true);
    const CommandBuilder word("ab");
    struct Case {
        const char* name;
        // The case only refers to its builder, so the builders are declared ahead of the table and
        // stay alive until the loop ends.
        const CommandBuilder& command;
        std::string suffix;
    };
    const Case cases[] = {
        {"groups, no suffix", grouped, ""},
        {"groups and return code", grouped, " return_code=7"},
        {"text across blocks", spanning, " return_code=__x_y"},
        {"shortest command", word, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The joined text is the reference for both packet types: the builder form must give the
        // same bytes as the string form.
        const std::string text = c.command.toString() + c.suffix;
        EXPECT_EQ(hexOf(OutgoingCommandPacket(c.command, c.suffix, 0x0102)), hexOf(OutgoingCommandPacket(text, 0x0102)));
        EXPECT_EQ(hexOf(OutgoingCommandLowPacket(c.command, c.suffix, 3)), hexOf(OutgoingCommandLowPacket(text, 3)));
    }
    // The comparisons above would still pass if both forms kept the empty groups, so this literal
    // fixes the actual text.
    EXPECT_EQ(OutgoingCommandPacket(grouped, "", 1).getPayloadString(), "clientmove clid=5|clid=6");
}

TEST(OutgoingPacketBytes, CommandCopyForResendsKeepsBytesNotFlags) {
    OutgoingCommandPacket original("clientdisconnect reasonmsg", 5);
    original.setHandshakeCommand();
    original.setDisconnectCommand();
    original.setPacketId(77);
    original.setSocketId(4);
    Local_Address local;
    local.v4.ipi_spec_dst.s_addr = htonl(0x0A000001);
    original.setLocalAddress(local);
    // The copy is taken after encryption, so the comparison covers the encrypted bytes, and a
    // resend repeats exactly what was sent the first time.
    original.encrypt(Key_Nonce(), false, AES_128);

    const OutgoingCommandPacket copy(original);
    EXPECT_EQ(hexOf(copy), hexOf(original));
    EXPECT_EQ(copy.getState(), PacketState::ENCRYPTED);
    EXPECT_EQ(copy.getSocketId(), 4u);
    // The source address travels with the copy in its control message, as does the socket id. The
    // handshake and disconnect marks stay with the original.
    EXPECT_EQ(copy.controlLength(), original.controlLength());
    EXPECT_FALSE(copy.isHandshakeCommand());
    EXPECT_FALSE(copy.isDisconnectCommand());
}

TEST(OutgoingPacketBytes, VoicePackets) {
    const std::vector<uint8_t> forty(40, 0xC3);
    // Codec 4 with one frame needs no frame byte, and the codec parameter 1 is dropped: the type
    // byte stays 0x00 and the data follow the 16 header bytes directly. Three frames set flag 0x10
    // and add the byte at offset 16, which makes 57.
    const OutgoingVoicePacket one(forty.data(), 40, 2, 0x0304, 4, 1, 1, false, 255);
    EXPECT_EQ(one.getPacketSize(), 56u);
    EXPECT_EQ(one.getTypeByte(), 0x00);
    EXPECT_EQ(to_hex(one.data() + 8, 8), "0000" "0002" "00" "0304" "04");
    EXPECT_EQ(to_hex(one.data() + 16, 40), to_hex(forty.data(), 40));
    EXPECT_EQ(one.numberVoicePackets(), 1u);

    const OutgoingVoicePacket three(forty.data(), 40, 2, 0x0304, 4, 1, 3, false, 255);
    EXPECT_EQ(three.getPacketSize(), 57u);
    EXPECT_EQ(three.getTypeByte(), 0x10);
    EXPECT_EQ(three.data()[16], 3);
    EXPECT_EQ(three.numberVoicePackets(), 3u);

    // codec 3 with one frame and codec parameter 1: frame-count byte 1 * 8 + 1
    const OutgoingVoicePacket codec3(forty.data(), 40, 2, 1, 3, 1, 1, false, 255);
    EXPECT_EQ(codec3.getTypeByte(), 0x10);
    EXPECT_EQ(codec3.data()[16], 0x09);
    // With one frame and parameter 0 the byte would say nothing new and is left out, so codec 3
    // then looks like any other codec.
    const OutgoingVoicePacket codec3NoParameter(forty.data(), 40, 2, 1, 3, 0, 1, false, 255);
    EXPECT_EQ(codec3NoParameter.getPacketSize(), 56u);
    EXPECT_EQ(codec3NoParameter.getTypeByte(), 0x00);
    const OutgoingVoicePacket codec3Frames(forty.data(), 40, 2, 1, 3, 2, 5, true, 255);
    // The count fills the low three bits and the parameter the bits above: 2 * 8 + 5 = 21. Type
    // byte 0x90 combines the frame flag 0x10 with the unencrypted flag 0x80.
    EXPECT_EQ(codec3Frames.data()[16], 2 * 8 + 5);
    EXPECT_EQ(codec3Frames.getTypeByte(), 0x90);
}

TEST(OutgoingPacketBytes, TrailingVoiceByte) {
    const std::vector<uint8_t> data(10, 0x11);
    OutgoingVoicePacket packet(data.data(), 10, 2, 1, 4, 0, 2, false, 200);
    EXPECT_EQ(packet.getPacketSize(), 13u + 3 + 1 + 10 + 1);
    EXPECT_EQ(packet.getTypeByte(), 0x50);
    EXPECT_EQ(packet.data()[packet.getPacketSize() - 1], 200);
    EXPECT_EQ(packet.data()[packet.getPacketSize() - 2], 0x11);
    // Removal has to do two things together: shorten the packet by one byte and clear flag 0x40,
    // turning 0x50 into 0x10. With the flag left set, a receiver would take the last data byte for
    // the trailer.
    packet.removeTrailingByte();
    EXPECT_EQ(packet.getPacketSize(), 13u + 3 + 1 + 10);
    EXPECT_EQ(packet.getTypeByte(), 0x10);

    OutgoingVoicePacket without(data.data(), 10, 2, 1, 4, 0, 1, false, 255);
    const std::string before = hexOf(without);
    // Without the flag the call must change nothing, since the last byte belongs to the voice
    // data.
    without.removeTrailingByte();
    EXPECT_EQ(hexOf(without), before);

    // 254 is a real value; only 255 means none
    EXPECT_EQ(OutgoingVoicePacket(data.data(), 10, 2, 1, 4, 0, 1, false, 254).getTypeByte(), 0x40);
}

TEST(OutgoingPacketBytes, WhisperPackets) {
    const std::vector<uint8_t> data(20, 0x77);
    const OutgoingVoiceWhisperPacket lists(data.data(), 20, 6, 0x0101, 4, 0, 1, false, 255, 1, 0, {0x1122334455667788ull},
                                           {});
    // The target block follows the 16 header bytes: two count bytes, then 8 bytes for the one
    // channel, then the data, 46 bytes in all.
    EXPECT_EQ(lists.getPacketSize(), 13u + 3 + 2 + 8 + 20);
    EXPECT_EQ(lists.getTypeByte(), 0x01);
    EXPECT_EQ(to_hex(lists.data() + 8, 26),
              "0000" "0006" "01" "0101" "04" "01" "00" "1122334455667788" + to_hex(data.data(), 8));

    // With no channels the client ids follow the two counts at once, 2 bytes each and big-endian.
    const OutgoingVoiceWhisperPacket clients(data.data(), 2, 6, 1, 4, 0, 1, false, 255, 0, 2, {}, {0x0A0B, 0x0C0D});
    EXPECT_EQ(to_hex(clients.data() + 16, 8), "00" "02" "0a0b" "0c0d" "7777");

    const OutgoingVoiceWhisperPacket group(data.data(), 20, 6, 1, 4, 0, 1, false, 9, GROUPWHISPERTYPE_ALLCLIENTS,
                                           GROUPWHISPERTARGETMODE_ALL, 0x0102030405060708ull);
    // 0x61 is whisper (1) with the group target flag 0x20 and the trailer flag 0x40. Group type
    // and mode take the place of the two counts, followed by the eight-byte id.
    EXPECT_EQ(group.getTypeByte(), 0x61);
    EXPECT_EQ(group.getPacketSize(), 13u + 3 + 10 + 20 + 1);
    EXPECT_EQ(to_hex(group.data() + 16, 10), "03" "00" "0102030405060708");
    EXPECT_EQ(group.data()[group.getPacketSize() - 1], 9);
}

TEST(OutgoingPacketBytes, SetTypeKeepsFlagsAndFragmentFlagSetter) {
    OutgoingCommandPacket packet("abc", 1);
    // Flag 0x10 marks a fragment on a command, where on voice it announces a frame byte. It joins
    // 0x22 to give 0x32; changing the type then replaces only the low four bits, and clearing the
    // flag leaves 0x20 in place.
    packet.setFragmentFlag(true);
    EXPECT_EQ(packet.getTypeByte(), 0x32);
    packet.setType(COMMAND_LOW);
    EXPECT_EQ(packet.getTypeByte(), 0x33);
    packet.setFragmentFlag(false);
    EXPECT_FALSE(packet.hasFragmentFlag());
    EXPECT_EQ(packet.getTypeByte(), 0x23);
}

TEST(OutgoingPacketBytes, QueryPacketIsTheGivenBytes) {
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    const auto destination = VL_Endpoint_Both::fromUdpEndpoint(
        boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("::1"), 10011));
    const OutgoingQueryPacket query(bytes, 5, 3, destination);
    // Nothing is put in front of the bytes: a query packet has no header, so the readers of id and
    // type have no meaning for it.
    EXPECT_EQ(hexOf(query), "0102030405");
    EXPECT_EQ(query.getSocketId(), 3u);
    // Even for 5 bytes the buffer has room for at least the 13 bytes of a full header.
    EXPECT_GE(query.capacity(), 13u);
    EXPECT_EQ(query.getDestination().toString(), "[::1]:10011");
}

TEST(OutgoingPacketBytes, LocalSourceAddressControlMessage) {
    OutgoingPingPacket packet(1, false);
    EXPECT_EQ(packet.controlLength(), 0u);

    Local_Address v4;
    v4.is_v4 = true;
    v4.v4.ipi_ifindex = 2;
    v4.v4.ipi_spec_dst.s_addr = htonl(0xC0000207);
    packet.setLocalAddress(v4);
    // On 64-bit Linux the control header is 16 bytes and the IPv4 address data 12. cmsg_len holds
    // the exact 28, while the control length includes the padding to 32. Level 0 and type 8 are
    // IPPROTO_IP and IP_PKTINFO.
    ASSERT_EQ(packet.controlLength(), 32u);
    const auto* header = reinterpret_cast<const cmsghdr*>(packet.controlData());
    EXPECT_EQ(header->cmsg_len, 28u);
    EXPECT_EQ(header->cmsg_level, 0);
    EXPECT_EQ(header->cmsg_type, 8);
    const auto back = Local_Address::fromControl(packet.controlData(), packet.controlLength());
    ASSERT_TRUE(back && back->is_v4);
    EXPECT_EQ(back->v4.ipi_ifindex, 2);
    EXPECT_EQ(ntohl(back->v4.ipi_spec_dst.s_addr), 0xC0000207u);

    Local_Address v6;
    v6.is_v4 = false;
    v6.v6.ipi6_ifindex = 3;
    v6.v6.ipi6_addr.s6_addr[15] = 1;
    // A second call replaces the first message instead of adding to it: the length is 40, not 72.
    // IPv6 has 20 bytes of address data, so cmsg_len is 36, with level 41 (IPPROTO_IPV6) and type
    // 50 (IPV6_PKTINFO).
    packet.setLocalAddress(v6);
    ASSERT_EQ(packet.controlLength(), 40u);
    header = reinterpret_cast<const cmsghdr*>(packet.controlData());
    EXPECT_EQ(header->cmsg_len, 36u);
    EXPECT_EQ(header->cmsg_level, 41);
    EXPECT_EQ(header->cmsg_type, 50);
    const auto back6 = Local_Address::fromControl(packet.controlData(), packet.controlLength());
    ASSERT_TRUE(back6 && !back6->is_v4);
    EXPECT_EQ(back6->v6.ipi6_ifindex, 3u);

    packet.setLocalAddress(std::nullopt);
    EXPECT_EQ(packet.controlLength(), 0u);
    // 12 bytes are fewer than one control header, so the parser has to refuse by length before it
    // looks at the contents.
    EXPECT_FALSE(Local_Address::fromControl(packet.controlData(), 12).has_value());
}

TEST(OutgoingPacketDeathTest, CommandShorterThanTwoBytesIsABrokenInvariant) {
    // The statement runs in a child process, and the pattern is matched against what that process
    // writes to stderr. The log console is created inside it, so it belongs to the process that
    // exits. One character is refused, while the two of "ab" were accepted above.
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            OutgoingCommandPacket packet("x", 1);
        },
        ::testing::ExitedWithCode(1), "Command packet too short");
}

TEST(OutgoingPacketDeathTest, CommandFromABuilderShorterThanTwoBytesIsABrokenInvariant) {
    // The builder constructor gets the same one-character command with an empty suffix, so this
    // way of building a packet is held to the same minimum.
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            OutgoingCommandPacket packet(CommandBuilder("x"), "", 1);
        },
        ::testing::ExitedWithCode(1), "Command packet too short");
}

TEST(OutgoingPacketDeathTest, WhisperCountsMustMatchTheirLists) {
    const uint8_t data[4] = {};
    // The channel count says 2 and the list holds one entry, while the client count of 0 matches
    // its empty list. Only the channel rule can fail, and the message has to name it.
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            OutgoingVoiceWhisperPacket packet(data, 4, 1, 1, 4, 0, 1, false, 255, 2, 0, {1}, {});
        },
        ::testing::ExitedWithCode(1), "channelCount");
}

}  // namespace
}  // namespace com::velmora
