// A stand-in for the packet layer's command joining and decompression: joins a run by concatenating the
// payloads behind the first packet's header, and records which packets it was asked to decompress (it
// leaves their bytes alone). A run whose payload text is "refuse" is refused, as a failed join would be.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"

namespace velmora_test {

class Concatenating_Command_Assembly final : public com::velmora::I_Command_Assembly {
public:
    std::unique_ptr<com::velmora::IncomingPacket> join(const std::list<com::velmora::IncomingPacket*>& run) override
    {
        using com::velmora::IncomingPacket;
        ++joins;
        const IncomingPacket& first = *run.front();
        std::vector<uint8_t> bytes(first.data(), first.data() + IncomingPacket::getHeaderSize());
        for (const IncomingPacket* packet : run)
            bytes.insert(bytes.end(), packet->getPayload(), packet->getPayload() + packet->getPayloadSize());
        const std::string payload(bytes.begin() + IncomingPacket::getHeaderSize(), bytes.end());
        if (payload == "refuse") bytes.resize(0);
        if (bytes.empty()) return std::make_unique<IncomingPacket>(first.data(), 0, first.getSocketId(), first.getSender());
        auto joined = std::make_unique<IncomingPacket>(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                       first.getSocketId(), first.getSender());
        joined->setGeneration(first.getGeneration());
        joined->setState(com::velmora::PacketState::READABLE);
        return joined;
    }

    void decompress(com::velmora::IncomingPacket& packet) override { decompressed.push_back(packet.getPacketId()); }

    int joins = 0;
    std::vector<uint16_t> decompressed;
};

}  // namespace velmora_test
