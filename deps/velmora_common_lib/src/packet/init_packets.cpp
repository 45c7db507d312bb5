#include "velmora_common_lib/src/packet/init_packets.h"

#include <cstring>

namespace com::velmora {

uint32_t initVersion(uint64_t buildNumber) {
    if (buildNumber == INIT1_UNRECORDED_BUILD) return 1;
    return static_cast<uint32_t>(buildNumber - INIT1_VERSION_EPOCH);
}

std::string initStep0Data(uint32_t startTime, uint32_t counter) {
    std::string result(16, '\0');
    auto* p = reinterpret_cast<uint8_t*>(result.data());
    writeBE32(p, startTime);
    writeBE32(p + 4, counter);
    p[8] = 0x00;
    p[9] = 0x01;
    return result;
}

OutgoingINITPacket::OutgoingINITPacket(uint16_t clientId, uint8_t step, const uint8_t* stepData,
                                       uint32_t dataLength, uint64_t buildNumber)
    : OutgoingPacket(5 + dataLength, true) {
    uint8_t* p = data();
    std::memcpy(p, INIT1_MAGIC, MAC_SIZE);
    setPacketId(INIT1_PACKET_ID);
    setClientId(clientId);
    setType(INIT1);
    writeBE32(p + 13, initVersion(buildNumber));
    p[17] = step;
    if (dataLength != 0) std::memcpy(p + INIT1_CLIENT_HEADER_SIZE, stepData, dataLength);
    setGeneration(0);
}

uint8_t OutgoingINITPacket::getStep() const {
    const uint8_t step = data()[17];
    return step > 8 ? 255 : step;
}

uint8_t IncomingINITPacket::getStep() const {
    const uint8_t step = m_Packet.data()[11];
    return (step <= 8 || step == INIT1_STEP_RESTART) ? step : 255;
}

uint16_t IncomingINITPacket::getCipherSet() const {
    if (m_Packet.getPacketSize() == 35 && m_Packet.data()[32] == 1) return readBE16(m_Packet.data() + 33);
    return INIT1_CIPHER_AES_128;
}

std::string IncomingINITPacket::getChallenge() const {
    const auto* begin = reinterpret_cast<const char*>(m_Packet.data() + 12);
    const uint32_t available = m_Packet.getPacketSize() > 12 ? m_Packet.getPacketSize() - 12 : 0;
    // The server's text need not be terminated inside the datagram: never read past its end.
    const void* zero = std::memchr(begin, 0, available);
    return std::string(begin, zero ? static_cast<const char*>(zero) - begin : available);
}

bool IncomingPacket::isValidInit() const {
    if (m_DataSize < 12 || std::memcmp(m_Data.get(), INIT1_MAGIC, MAC_SIZE) != 0 || getType() != INIT1) return false;
    const uint8_t step = m_Data[11];
    if (step > 8 && step != INIT1_STEP_RESTART) return false;
    if (isCompressed()) return m_DataSize == 16;
    switch (step) {
    case 1: return m_DataSize == 32 || m_DataSize == 35;
    case 3:
    case 5: return m_DataSize == 244;
    case 7: return true;
    case INIT1_STEP_RESTART: return m_DataSize == 13 && m_Data[12] == 0;
    default: return false;  // the client's own steps
    }
}

}  // namespace com::velmora
