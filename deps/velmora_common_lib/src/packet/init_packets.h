// The INIT1 handshake datagrams: the client's numbered steps (OutgoingINITPacket) and the reader of the
// server's steps (IncomingINITPacket), never encrypted, marked by the magic "VL3INIT1".
#pragma once

#include <cstdint>
#include <string>

#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/outgoingpacket.h"
#include "velmora_common_lib/src/version_store.h"

namespace com::velmora {

inline constexpr char INIT1_MAGIC[9] = "VL3INIT1";
inline constexpr uint16_t INIT1_PACKET_ID = 101;
inline constexpr uint32_t INIT1_CLIENT_HEADER_SIZE = 18;
// The version field counts seconds from the start of 2013 (UTC).
inline constexpr uint64_t INIT1_VERSION_EPOCH = 1356998400;
// The longest command text of step 4 (its step data are then 1094 bytes).
inline constexpr uint32_t INIT1_MAX_STEP4_TEXT = 798;
inline constexpr uint8_t INIT1_STEP_RESTART = 127;

// Bits of the server's cipher set offered in step 1.
inline constexpr uint16_t INIT1_CIPHER_AES_128 = 0x01;
inline constexpr uint16_t INIT1_CIPHER_AES_256 = 0x02;
inline constexpr uint16_t INIT1_CIPHER_POW_PUZZLE = 0x20;

// The build number of a build without a recorded build time; its version field reads 1.
inline constexpr uint64_t INIT1_UNRECORDED_BUILD = static_cast<uint64_t>(kNoBuildTime);

// The 4 version bytes' value for a build number: build - 1356998400, reduced to 32 bits; 1 for a build
// without a recorded build time.
uint32_t initVersion(uint64_t buildNumber);

// Step-0 data: start time (BE32), counter (BE32), 00 01, six zero bytes.
std::string initStep0Data(uint32_t startTime, uint32_t counter);

class OutgoingINITPacket : public OutgoingPacket {
public:
    // Magic, packet id 101, `clientId` (0 in every step the client sends), type byte 0x88, the version of
    // `buildNumber`, the step and `dataLength` bytes of step data. Generation 0.
    OutgoingINITPacket(uint16_t clientId, uint8_t step, const uint8_t* stepData, uint32_t dataLength,
                       uint64_t buildNumber);
    // A duplicate with every field and byte, for resends.
    OutgoingINITPacket(const OutgoingINITPacket& other) = default;

    // Byte 17; 255 when above 8.
    uint8_t getStep() const;
    uint32_t getVersion() const { return readBE32(data() + 13); }
};

// Reads a received INIT1 datagram in place; the datagram must have passed IncomingPacket::isValidInit. The
// error form is 16 bytes whatever its step: ask isError() before reading a step's fields (the pointer readers
// assume the step's full size; the value readers answer 0 for a datagram too short to hold the field).
class IncomingINITPacket {
public:
    explicit IncomingINITPacket(const IncomingPacket& packet) : m_Packet(packet) {}

    // Byte 11; 255 unless it is 0 to 8 or 127.
    uint8_t getStep() const;
    // Flag 0x40: the packet carries an error code instead of a step.
    bool isError() const { return m_Packet.isCompressed(); }
    uint32_t getErrorCode() const { return m_Packet.getPacketSize() >= 16 ? readBE32(m_Packet.data() + 12) : 0; }
    const uint8_t* getStepData() const { return m_Packet.data() + 12; }
    uint32_t getStepDataSize() const { return m_Packet.getPacketSize() - 12; }
    // Step 1: the 20 bytes of server data (bytes 12-31).
    const uint8_t* getServerData() const { return m_Packet.data() + 12; }
    // Step 1: the cipher set of the 35-byte form with extension kind 1, else 1 (AES_128 only).
    uint16_t getCipherSet() const;
    // Steps 3 and 5: x (64 bytes), n (64 bytes), level, and the 232 bytes that the answer repeats.
    const uint8_t* getPuzzleX() const { return m_Packet.data() + 12; }
    const uint8_t* getPuzzleN() const { return m_Packet.data() + 76; }
    uint32_t getPuzzleLevel() const {
        return m_Packet.getPacketSize() >= 144 ? readBE32(m_Packet.data() + 140) : 0;
    }
    const uint8_t* getPuzzleBlock() const { return m_Packet.data() + 12; }
    static constexpr uint32_t PUZZLE_BLOCK_SIZE = 232;
    // Step 7: the challenge text from byte 12 up to its terminating zero or the end of the datagram.
    std::string getChallenge() const;

private:
    const IncomingPacket& m_Packet;
};

}  // namespace com::velmora
