// Packet types, type-byte flags, header sizes and size limits of the voice protocol's datagrams, with the
// names the log prints for them.
#pragma once

#include <cstdint>
#include <string>

namespace com::velmora {

// Bits 0-3 of the type byte.
enum PacketType : uint8_t {
    VOICE = 0,
    VOICE_WHISPER = 1,
    COMMAND = 2,
    COMMAND_LOW = 3,
    PING = 4,
    PONG = 5,
    ACK = 6,
    ACK_LOW = 7,
    INIT1 = 8,
};

inline constexpr uint8_t PACKET_TYPE_COUNT = 9;

// Bits 4-7 of the type byte; what they mean depends on the type.
inline constexpr uint8_t PACKET_FLAG_UNENCRYPTED = 0x80;
inline constexpr uint8_t PACKET_FLAG_COMPRESSED = 0x40;   // commands; the error form of INIT1
inline constexpr uint8_t PACKET_FLAG_VOICE_TRAILER = 0x40;  // voice: a trailing byte ends the datagram
inline constexpr uint8_t PACKET_FLAG_NEWPROTOCOL = 0x20;  // commands; the group target of a whisper
inline constexpr uint8_t PACKET_FLAG_FRAGMENTED = 0x10;   // commands; the frame-count byte of voice
inline constexpr uint8_t PACKET_TYPE_MASK = 0x0F;

// Header sizes: the server's header has no client id.
inline constexpr uint32_t SERVER_HEADER_SIZE = 11;
inline constexpr uint32_t CLIENT_HEADER_SIZE = 13;
inline constexpr uint32_t MAC_SIZE = 8;
inline constexpr uint32_t TAG_LENGTH = 8;

// Voice header size in both directions, without the optional frame-count and trailing byte.
inline constexpr uint32_t VOICE_HEADER_SIZE = 16;
// The trailing voice byte as readers see it when the packet has none.
inline constexpr uint8_t VOICE_TRAILER_ABSENT = 255;

enum class PacketState : uint8_t {
    READABLE,   // plain: built, decrypted and verified, or made locally
    ENCRYPTED,  // as on the wire
};

enum GroupWhisperType : uint8_t {
    GROUPWHISPERTYPE_SERVERGROUP = 0,
    GROUPWHISPERTYPE_CHANNELGROUP = 1,
    GROUPWHISPERTYPE_CHANNELCOMMANDER = 2,
    GROUPWHISPERTYPE_ALLCLIENTS = 3,
};

enum GroupWhisperTargetMode : uint8_t {
    GROUPWHISPERTARGETMODE_ALL = 0,
    GROUPWHISPERTARGETMODE_CURRENTCHANNEL = 1,
    GROUPWHISPERTARGETMODE_PARENTCHANNEL = 2,
    GROUPWHISPERTARGETMODE_ALLPARENTCHANNELS = 3,
    GROUPWHISPERTARGETMODE_CHANNELFAMILY = 4,
    GROUPWHISPERTARGETMODE_ANCESTORCHANNELFAMILY = 5,
    GROUPWHISPERTARGETMODE_SUBCHANNELS = 6,
};

// "VOICE" ... "INIT1"; a value of 9 or more gives "UNKNOWN " and the decimal value.
std::string packetTypeName(uint32_t type);
// "GROUPWHISPERTYPE_..." / "GROUPWHISPERTARGETMODE_..."; unknown values give the _UNKNOWN name.
const char* groupWhisperTypeName(uint32_t type);
const char* groupWhisperTargetModeName(uint32_t mode);

// True for COMMAND and COMMAND_LOW: the types that are acknowledged, resent and may be split.
constexpr bool isResendingPacketType(uint32_t type) { return (type & ~1u) == COMMAND; }

// The largest datagram the client sends (VOICE_WHISPER excepted): 500 bytes to an IPv4 address, 1108 otherwise.
constexpr uint32_t get_packet_mtu(bool is_ipv6) { return is_ipv6 ? 1108 : 500; }

// The largest received datagram of a type that is accepted while still encrypted; 0 for values above 8.
uint32_t maxReceivedPacketSize(uint32_t type);

// Big-endian helpers for the packet format.
inline uint16_t readBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t readBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t readBE64(const uint8_t* p) { return (uint64_t(readBE32(p)) << 32) | readBE32(p + 4); }
inline void writeBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void writeBE32(uint8_t* p, uint32_t v) {
    writeBE16(p, static_cast<uint16_t>(v >> 16));
    writeBE16(p + 2, static_cast<uint16_t>(v));
}
inline void writeBE64(uint8_t* p, uint64_t v) {
    writeBE32(p, static_cast<uint32_t>(v >> 32));
    writeBE32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace com::velmora
