// Received voice packets as the server sends them, built byte by byte for the decoder tests.
#pragma once

#include <memory>
#include <vector>

#include "velmora_common_lib/src/net/vl_endpoint_both.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/packet_types.h"

namespace velmora_test {

struct Voice {
    uint16_t id = 0;
    uint16_t client = 7;
    uint8_t codec = 4;
    std::vector<uint8_t> data;
    bool whisper = false;
    int frame_count = -1;  // -1: no frame-count byte (one frame)
    bool trailer = false;  // a trailing byte after the data
};

inline std::unique_ptr<com::velmora::IncomingPacket> voice_packet(const Voice& v)
{
    using namespace com::velmora;
    std::vector<uint8_t> bytes(11, 0);
    uint8_t type = v.whisper ? VOICE_WHISPER : VOICE;
    if (v.frame_count >= 0) type |= PACKET_FLAG_FRAGMENTED;
    if (v.trailer) type |= PACKET_FLAG_VOICE_TRAILER;
    bytes[10] = type;
    bytes.insert(bytes.end(), {static_cast<uint8_t>(v.id >> 8), static_cast<uint8_t>(v.id),
                               static_cast<uint8_t>(v.client >> 8), static_cast<uint8_t>(v.client), v.codec});
    if (v.frame_count >= 0) bytes.push_back(static_cast<uint8_t>(v.frame_count));
    bytes.insert(bytes.end(), v.data.begin(), v.data.end());
    if (v.trailer) bytes.push_back(37);
    auto packet = std::make_unique<IncomingPacket>(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, VL_Endpoint_Both());
    packet->setState(PacketState::READABLE);
    return packet;
}

}  // namespace velmora_test
