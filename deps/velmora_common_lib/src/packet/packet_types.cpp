/*
 * Turns raw numeric packet and whisper values into log names and size limits through constant
 * tables and switches, with a fallback for every value outside the enums.
 */
#include "velmora_common_lib/src/packet/packet_types.h"

namespace com::velmora {

std::string packetTypeName(uint32_t type) {
    // Indexed by the PacketType value, so the order must follow the enum; a missing entry would
    // still compile and leave a null pointer at the end.
    static const char* const names[PACKET_TYPE_COUNT] = {"VOICE", "VOICE_WHISPER", "COMMAND", "COMMAND_LOW", "PING",
                                                         "PONG",  "ACK",           "ACK_LOW", "INIT1"};
    // Flag bits must be masked off first: 0x82 is 130 and gives "UNKNOWN 130", while 0x82 &
    // PACKET_TYPE_MASK is 2 and gives "COMMAND".
    if (type < PACKET_TYPE_COUNT) return names[type];
    return "UNKNOWN " + std::to_string(type);
}

// Returns string literals, so the pointer stays valid and must not be freed.
const char* groupWhisperTypeName(uint32_t type) {
    switch (type) {
    case GROUPWHISPERTYPE_SERVERGROUP: return "GROUPWHISPERTYPE_SERVERGROUP";
    case GROUPWHISPERTYPE_CHANNELGROUP: return "GROUPWHISPERTYPE_CHANNELGROUP";
    case GROUPWHISPERTYPE_CHANNELCOMMANDER: return "GROUPWHISPERTYPE_CHANNELCOMMANDER";
    case GROUPWHISPERTYPE_ALLCLIENTS: return "GROUPWHISPERTYPE_ALLCLIENTS";
    default: return "GROUPWHISPERTYPE_UNKNOWN";
    }
}

const char* groupWhisperTargetModeName(uint32_t mode) {
    switch (mode) {
    case GROUPWHISPERTARGETMODE_ALL: return "GROUPWHISPERTARGETMODE_ALL";
    case GROUPWHISPERTARGETMODE_CURRENTCHANNEL: return "GROUPWHISPERTARGETMODE_CURRENTCHANNEL";
    case GROUPWHISPERTARGETMODE_PARENTCHANNEL: return "GROUPWHISPERTARGETMODE_PARENTCHANNEL";
    case GROUPWHISPERTARGETMODE_ALLPARENTCHANNELS: return "GROUPWHISPERTARGETMODE_ALLPARENTCHANNELS";
    case GROUPWHISPERTARGETMODE_CHANNELFAMILY: return "GROUPWHISPERTARGETMODE_CHANNELFAMILY";
    case GROUPWHISPERTARGETMODE_ANCESTORCHANNELFAMILY: return "GROUPWHISPERTARGETMODE_ANCESTORCHANNELFAMILY";
    case GROUPWHISPERTARGETMODE_SUBCHANNELS: return "GROUPWHISPERTARGETMODE_SUBCHANNELS";
    default: return "GROUPWHISPERTARGETMODE_UNKNOWN";
    }
}

uint32_t maxReceivedPacketSize(uint32_t type) {
    // Also in PacketType order: type 1 allows 9000 bytes, types 4 to 7 allow 50.
    static const uint32_t sizes[PACKET_TYPE_COUNT] = {500, 9000, 1108, 1108, 50, 50, 50, 50, 1108};
    return type < PACKET_TYPE_COUNT ? sizes[type] : 0;
}

}  // namespace com::velmora
