/*
 * Lays out a voice datagram in a single allocation: the payload length is computed first, then the
 * voice header, an optional target block, the voice data and an optional trailing byte are written
 * in that order. The protected constructor writes the header and sets the fragmented flag, from
 * which voiceHeaderEnd later tells where the rest begins. The whisper constructors put their
 * targets there and hand writeVoiceData the offset behind them. The length calculation and the
 * writes test the same conditions, so a change to one needs the same change in the other.
 */
#include "velmora_common_lib/src/packet/outgoing_voice_packets.h"

#include <cstring>

#include "velmlog/src/lib/log.h"

namespace com::velmora {

namespace {

// A single frame normally needs no count byte, but the codec 3 parameter travels in that same byte
// and forces it. Codec 4 with one frame has none; codec 3 with parameter 1 and one frame has it.
bool hasFrameCountByte(const Voice_Frame_Data& voice) {
    return voice.frameCount != 1 || (voice.codec == 3 && voice.codecParameter != 0);
}

// Voice header after the 13-byte packet header, the frame-count byte, the data and the trailing byte.
uint32_t voicePayloadLength(const Voice_Frame_Data& voice, uint32_t targetLength) {
    // The 3 is the two-byte voice packet id plus the codec byte. Codec 3, parameter 1, two frames,
    // 100 data bytes, no target and no trailer give 3 + 1 + 100 = 104, a packet of 117 bytes.
    return 3 + (hasFrameCountByte(voice) ? 1 : 0) + targetLength + voice.length +
           (voice.trailingByte != VOICE_TRAILER_ABSENT ? 1 : 0);
}

Voice_Frame_Data frameData(const uint8_t* data, uint32_t length, uint16_t voicePacketId, uint8_t codec,
                           uint8_t codecParameter, uint32_t frameCount, uint8_t trailingByte) {
    // The values are matched to the struct's fields by position, and neighbours of the same type
    // would swap without a compile error. Only the data pointer is stored, so the caller's bytes
    // must outlive the constructor call.
    return {data, length, voicePacketId, codec, codecParameter, frameCount, trailingByte};
}

}  // namespace

OutgoingVoicePacket::OutgoingVoicePacket(uint32_t payloadLength, uint8_t type, uint16_t clientId,
                                         const Voice_Frame_Data& voice, bool unencrypted)
    : OutgoingPacket(payloadLength, unencrypted) {
    setType(type);
    setClientId(clientId);
    uint8_t* p = data();
    writeBE16(p + 13, voice.voicePacketId);
    p[15] = voice.codec;
    if (hasFrameCountByte(voice)) {
        setFlag(PACKET_FLAG_FRAGMENTED, true);
        if (voice.codec == 3) {
            // The count takes the low three bits and the parameter the upper five: parameter 1
            // with 3 frames gives 11. A count above 7 would run into the parameter's bits.
            p[16] = static_cast<uint8_t>(voice.codecParameter * 8 + voice.frameCount);
        } else {
            // The cast below keeps eight bits, so a count of 256 would be written as 0.
            VL_ASSERT(voice.frameCount < 256, "OutPacket");
            p[16] = static_cast<uint8_t>(voice.frameCount);
        }
    }
    m_NumberVoicePackets = voice.frameCount;
}

OutgoingVoicePacket::OutgoingVoicePacket(const uint8_t* data, uint32_t length, uint16_t clientId,
                                         uint16_t voicePacketId, uint8_t codec, uint8_t codecParameter,
                                         uint32_t frameCount, bool unencrypted, uint8_t trailingByte)
    : OutgoingVoicePacket(
          voicePayloadLength(frameData(data, length, voicePacketId, codec, codecParameter, frameCount, trailingByte), 0),
          VOICE, clientId, frameData(data, length, voicePacketId, codec, codecParameter, frameCount, trailingByte),
          unencrypted) {
    // voiceHeaderEnd is usable here because the delegated constructor has already set or left
    // clear the fragmented flag.
    writeVoiceData(voiceHeaderEnd(),
                   frameData(data, length, voicePacketId, codec, codecParameter, frameCount, trailingByte));
}

uint32_t OutgoingVoicePacket::voiceHeaderEnd() const {
    return VOICE_HEADER_SIZE + (hasFlag(PACKET_FLAG_FRAGMENTED) ? 1 : 0);
}

void OutgoingVoicePacket::writeVoiceData(uint32_t offset, const Voice_Frame_Data& voice) {
    uint8_t* p = data();
    // The length check lets an empty frame come with a null pointer, which memcpy does not allow
    // even for zero bytes.
    if (voice.length != 0) std::memcpy(p + offset, voice.data, voice.length);
    if (voice.trailingByte != VOICE_TRAILER_ABSENT) {
        setFlag(PACKET_FLAG_VOICE_TRAILER, true);
        p[getPacketSize() - 1] = voice.trailingByte;
    }
}

// Only the size shrinks; the buffer stays. It has to run before encrypt, because the tag covers
// both the flag byte and the payload, and clearing the flag makes a second call do nothing.
void OutgoingVoicePacket::removeTrailingByte() {
    if (!hasFlag(PACKET_FLAG_VOICE_TRAILER)) return;
    setFlag(PACKET_FLAG_VOICE_TRAILER, false);
    setDataSize(getPacketSize() - 1);
}

OutgoingVoiceWhisperPacket::OutgoingVoiceWhisperPacket(const uint8_t* data, uint32_t length, uint16_t clientId,
                                                       uint16_t voicePacketId, uint8_t codec, uint8_t codecParameter,
                                                       uint32_t frameCount, bool unencrypted, uint8_t trailingByte,
                                                       uint32_t channelCount, uint32_t clientCount,
                                                       const std::vector<uint64_t>& channelIds,
                                                       const std::vector<uint16_t>& clientIds)
    : OutgoingVoicePacket(
          voicePayloadLength(frameData(data, length, voicePacketId, codec, codecParameter, frameCount, trailingByte),
                             2 + 8 * static_cast<uint32_t>(channelIds.size()) +
                                 2 * static_cast<uint32_t>(clientIds.size())),
          VOICE_WHISPER, clientId,
          frameData(data, length, voicePacketId, codec, codecParameter, frameCount, trailingByte), unencrypted) {
    // The buffer was sized from the lists, while these counts are written as one byte each, so a
    // mismatch would misplace the voice data for whoever parses the packet. Two channels and three
    // clients take 2 + 16 + 6 = 24 bytes.
    VL_ASSERT(channelCount <= 255 && channelCount == channelIds.size(), "OutPacket");
    VL_ASSERT(clientCount <= 255 && clientCount == clientIds.size(), "OutPacket");
    setFlag(PACKET_FLAG_NEWPROTOCOL, false);
    uint32_t at = voiceHeaderEnd();
    // The parameter named data hides the member function, hence the qualified call.
    uint8_t* p = OutgoingPacket::data();
    p[at++] = static_cast<uint8_t>(channelCount);
    p[at++] = static_cast<uint8_t>(clientCount);
    for (uint64_t id : channelIds) {
        writeBE64(p + at, id);
        at += 8;
    }
    for (uint16_t id : clientIds) {
        writeBE16(p + at, id);
        at += 2;
    }
    writeVoiceData(at, frameData(data, length, voicePacketId, codec, codecParameter, frameCount, trailingByte));
}

OutgoingVoiceWhisperPacket::OutgoingVoiceWhisperPacket(const uint8_t* data, uint32_t length, uint16_t clientId,
                                                       uint16_t voicePacketId, uint8_t codec, uint8_t codecParameter,
                                                       uint32_t frameCount, bool unencrypted, uint8_t trailingByte,
                                                       uint8_t groupWhisperType, uint8_t targetMode, uint64_t targetId)
    : OutgoingVoicePacket(
          voicePayloadLength(frameData(data, length, voicePacketId, codec, codecParameter, frameCount, trailingByte),
                             10),
          VOICE_WHISPER, clientId,
          frameData(data, length, voicePacketId, codec, codecParameter, frameCount, trailingByte), unencrypted) {
    // The target block has a fixed 10 bytes here, one for the type, one for the mode and eight for
    // the id, so no counts are written.
    setFlag(PACKET_FLAG_NEWPROTOCOL, true);
    uint32_t at = voiceHeaderEnd();
    uint8_t* p = OutgoingPacket::data();
    p[at] = groupWhisperType;
    p[at + 1] = targetMode;
    writeBE64(p + at + 2, targetId);
    writeVoiceData(at + 10, frameData(data, length, voicePacketId, codec, codecParameter, frameCount, trailingByte));
}

}  // namespace com::velmora
