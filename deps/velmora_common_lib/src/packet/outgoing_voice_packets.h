// The client's voice datagrams: VOICE to the own channel, and VOICE_WHISPER to channel/client lists or to a
// group target.
#pragma once

#include <cstdint>
#include <vector>

#include "velmora_common_lib/src/packet/outgoingpacket.h"

namespace com::velmora {

// What every voice datagram carries besides its target.
struct Voice_Frame_Data {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint16_t voicePacketId = 0;
    uint8_t codec = 0;            // 0..5
    uint8_t codecParameter = 0;   // codec 3 only: 1..31 (the client sends 1)
    uint32_t frameCount = 1;      // below 256; 1..7 for codec 3
    uint8_t trailingByte = VOICE_TRAILER_ABSENT;  // 0..254, or 255 for none
};

class OutgoingVoicePacket : public OutgoingPacket {
public:
    // Voice header (voice packet id, codec, the frame-count byte with flag 0x10 when the frame count is not 1 or
    // codec 3 carries a parameter), the data, and the trailing byte with flag 0x40 when it is not 255.
    OutgoingVoicePacket(const uint8_t* data, uint32_t length, uint16_t clientId, uint16_t voicePacketId,
                        uint8_t codec, uint8_t codecParameter, uint32_t frameCount, bool unencrypted,
                        uint8_t trailingByte);

    uint32_t numberVoicePackets() const { return m_NumberVoicePackets; }
    // Drops the trailing byte (flag 0x40 and the last byte); nothing without the flag.
    void removeTrailingByte();

protected:
    // Writes type, client id and the voice header and returns the offset behind the frame-count byte.
    OutgoingVoicePacket(uint32_t payloadLength, uint8_t type, uint16_t clientId, const Voice_Frame_Data& voice,
                        bool unencrypted);
    // Writes the data and the trailing byte from `offset`.
    void writeVoiceData(uint32_t offset, const Voice_Frame_Data& voice);
    uint32_t voiceHeaderEnd() const;

private:
    uint32_t m_NumberVoicePackets = 0;
};

class OutgoingVoiceWhisperPacket : public OutgoingVoicePacket {
public:
    // Channel and client lists (flag 0x20 clear); each count must equal its list's size and be at most 255.
    OutgoingVoiceWhisperPacket(const uint8_t* data, uint32_t length, uint16_t clientId, uint16_t voicePacketId,
                               uint8_t codec, uint8_t codecParameter, uint32_t frameCount, bool unencrypted,
                               uint8_t trailingByte, uint32_t channelCount, uint32_t clientCount,
                               const std::vector<uint64_t>& channelIds, const std::vector<uint16_t>& clientIds);
    // Group target (flag 0x20 set): group whisper type, target mode and target id.
    OutgoingVoiceWhisperPacket(const uint8_t* data, uint32_t length, uint16_t clientId, uint16_t voicePacketId,
                               uint8_t codec, uint8_t codecParameter, uint32_t frameCount, bool unencrypted,
                               uint8_t trailingByte, uint8_t groupWhisperType, uint8_t targetMode,
                               uint64_t targetId);
};

}  // namespace com::velmora
