/*
 * Makes oversized commands fit into datagrams and restores them on arrival. A sender compresses
 * first, then splits if the packet is still too large, so a compressed block is cut as a whole and
 * its pieces mean nothing alone. A receiver therefore joins the complete run before decompressing
 * it, while an unsplit command is decompressed by itself. Both receiving paths check the block's
 * own header against the bytes at hand before they allocate memory for the announced size.
 */
#include "velmora_common_lib/src/packet/command_compression.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/packet/outgoing_command_packets.h"
#include "velmora_common_lib/src/packet/quicklz.h"

namespace com::velmora {

namespace {

constexpr const char* kInChannel = "InPacket";
constexpr const char* kOutChannel = "OutPacket";
// Received buffers keep room for a voice header and a whisper target, like every IncomingPacket.
constexpr uint32_t kMinimumIncomingCapacity = 32;
// The last fragment of a split command carries at least this many payload bytes.
constexpr uint32_t kMinimumLastChunk = 3;

void warn(const char* message) { logging::logMessage(message, logging::LogLevel_WARNING, kInChannel, 0); }

// Returns a zeroed buffer and reports its real size through capacity, which can exceed the
// request: 11 bytes asked for gives 32.
std::unique_ptr<uint8_t[]> incomingBuffer(uint32_t size, uint32_t& capacity) {
    capacity = std::max(size, kMinimumIncomingCapacity);
    return std::make_unique<uint8_t[]>(capacity);
}

}  // namespace

bool needsSplitting(const OutgoingPacket& packet, bool is_ipv6) {
    return packet.getPacketSize() > get_packet_mtu(is_ipv6);
}

void compressCommandPacket(OutgoingPacket& packet, bool is_ipv6) {
    if (!needsSplitting(packet, is_ipv6)) return;
    const uint32_t headerSize = OutgoingPacket::getHeaderSize();
    const uint32_t payloadSize = packet.getPacketSize() - headerSize;
    // After the header this leaves the payload size plus COMPRESS_OVERHEAD, room for a block that
    // comes out larger than its input.
    const uint32_t capacity = packet.getPacketSize() + static_cast<uint32_t>(quicklz::COMPRESS_OVERHEAD);
    auto buffer = std::make_unique<uint8_t[]>(capacity);
    const size_t blockSize =
        quicklz::compress(packet.data() + headerSize, payloadSize, buffer.get() + headerSize, capacity - headerSize);
    VL_ASSERT(blockSize != 0, kOutChannel);
    // The header has to be copied before replaceData(), which swaps out the buffer it is read
    // from.
    std::memcpy(buffer.get(), packet.data(), headerSize);
    packet.replaceData(std::move(buffer), capacity, headerSize + static_cast<uint32_t>(blockSize));
    packet.setFlag(PACKET_FLAG_COMPRESSED, true);
}

std::vector<std::unique_ptr<OutgoingPacket>> splitCommandPacket(const OutgoingPacket& packet, bool is_ipv6) {
    VL_ASSERT(needsSplitting(packet, is_ipv6), kOutChannel);
    // The fragments copy this packet's header, so a flag already set would also appear on the
    // middle ones, where it must be absent.
    VL_ASSERT(!packet.hasFragmentFlag(), kOutChannel);
    VL_ASSERT(packet.getType() == COMMAND || packet.getType() == COMMAND_LOW, kOutChannel);

    const uint32_t mtu = get_packet_mtu(is_ipv6);
    const uint32_t headerSize = OutgoingPacket::getHeaderSize();
    const uint32_t fullChunk = mtu - headerSize;
    // Null when the packet is not an OutgoingCommandPacket; the two command flags are then left
    // unset.
    const auto* command = dynamic_cast<const OutgoingCommandPacket*>(&packet);

    std::vector<std::unique_ptr<OutgoingPacket>> fragments;
    const uint8_t* next = packet.data() + headerSize;
    uint32_t remaining = packet.getPacketSize() - headerSize;
    while (remaining > 0) {
        uint32_t chunk = remaining;
        // True on the first pass, because the packet is larger than the limit. There are thus at
        // least two fragments, and front() and back() below are different packets.
        if (remaining > fullChunk) {
            // Leave the last fragment at least 3 bytes rather than 1 or 2.
            chunk = remaining - fullChunk < kMinimumLastChunk ? fullChunk - 2 : fullChunk;
        }
        // Built with an explicit length, since a compressed payload may contain zero bytes.
        const std::string text(reinterpret_cast<const char*>(next), chunk);
        std::unique_ptr<OutgoingPacket> fragment;
        if (packet.getType() == COMMAND) {
            auto commandFragment = std::make_unique<OutgoingCommandPacket>(text, 0);
            if (command && command->isHandshakeCommand()) commandFragment->setHandshakeCommand();
            if (command && command->isDisconnectCommand()) commandFragment->setDisconnectCommand();
            fragment = std::move(commandFragment);
        } else {
            fragment = std::make_unique<OutgoingCommandLowPacket>(text, 0);
        }
        // Replaces the header the constructor made. It brings the compressed flag along, so the
        // flag is cleared after this copy, not before.
        std::memcpy(fragment->data(), packet.data(), headerSize);
        fragment->setFlag(PACKET_FLAG_COMPRESSED, false);
        fragment->setDestination(packet.getDestination());
        fragment->setSocketId(packet.getSocketId());
        VL_ASSERT(fragment->getPacketSize() <= get_packet_mtu(is_ipv6), kOutChannel);
        fragments.push_back(std::move(fragment));
        next += chunk;
        remaining -= chunk;
    }

    // Only the two ends are marked; fragments between them carry no flag, so their order must be
    // kept.
    fragments.front()->setFragmentFlag(true);
    fragments.back()->setFragmentFlag(true);
    // The block was cut after compression, so the flag describes the run as a whole. The joining
    // constructor looks for it on the first fragment alone.
    if (packet.hasFlag(PACKET_FLAG_COMPRESSED)) fragments.front()->setFlag(PACKET_FLAG_COMPRESSED, true);
    return fragments;
}

// Joins a complete fragment run (packet-id order) into one READABLE command. The result has size 0, to be
// discarded, when the run's block does not match its header, announces more than MAX_JOINED_COMMAND_SIZE or
// than its bytes could ever decode to, decodes to another length, or when the joined command is invalid.
// Memory for the announced size is taken only after all of those header checks passed.
IncomingPacket::IncomingPacket(const std::list<IncomingPacket*>& packetList) {
    VL_ASSERT(!packetList.empty(), kInChannel);
    const IncomingPacket& first = *packetList.front();
    uint64_t payloadSize = 0;
    for (const IncomingPacket* it : packetList) {
        // Checked before the subtraction, which is unsigned and would wrap for a packet shorter
        // than its header.
        VL_ASSERT(getHeaderSize() <= it->m_DataSize, kInChannel);
        payloadSize += it->m_DataSize - getHeaderSize();
    }
    m_Generation = first.m_Generation;
    m_Sender = first.m_Sender;
    m_SocketData = first.m_SocketData;
    m_SocketId = first.m_SocketId;
    // Set before isValid() runs below: that check applies the size limit of a single datagram only
    // to packets that are not READABLE, and a joined command may be far larger.
    m_State = PacketState::READABLE;

    // Every run's bytes already arrived, so holding them once more is bounded by what the peer sent.
    std::vector<uint8_t> joined;
    joined.reserve(payloadSize);
    for (const IncomingPacket* it : packetList) {
        // Each fragment's header is dropped here; the joined packet gets a copy of the first
        // one's.
        joined.insert(joined.end(), it->m_Data.get() + getHeaderSize(), it->m_Data.get() + it->m_DataSize);
    }

    uint32_t capacity = 0;
    if (!first.isCompressed()) {
        auto buffer = incomingBuffer(static_cast<uint32_t>(getHeaderSize() + payloadSize), capacity);
        std::memcpy(buffer.get(), first.m_Data.get(), getHeaderSize());
        if (!joined.empty()) std::memcpy(buffer.get() + getHeaderSize(), joined.data(), joined.size());
        replaceData(std::move(buffer), capacity, static_cast<uint32_t>(getHeaderSize() + payloadSize));
    } else {
        // The tests run left to right, and the missing header must be ruled out first because the
        // others read through it. blockSize has to equal the joined length exactly, so a run with
        // lost or extra bytes is refused.
        const auto header = quicklz::readHeader(joined.data(), joined.size());
        if (!header || header->blockSize != payloadSize || header->originalSize > MAX_JOINED_COMMAND_SIZE ||
            header->originalSize > quicklz::maxDecompressedSize(*header)) {
            warn("Command Packet size limit exceeded, discarding packet");
            auto buffer = incomingBuffer(getHeaderSize(), capacity);
            std::memcpy(buffer.get(), first.m_Data.get(), getHeaderSize());
            replaceData(std::move(buffer), capacity, 0);
            return;
        }
        // Narrowing loses nothing, as the value was just limited to MAX_JOINED_COMMAND_SIZE; for
        // the same reason, adding the header size cannot overflow.
        const auto originalSize = static_cast<uint32_t>(header->originalSize);
        auto buffer = incomingBuffer(getHeaderSize() + originalSize, capacity);
        std::memcpy(buffer.get(), first.m_Data.get(), getHeaderSize());
        const size_t produced =
            quicklz::decompress(joined.data(), joined.size(), buffer.get() + getHeaderSize(), originalSize);
        if (produced != originalSize) {
            warn("Command Packet size decompression size mismatch, discarding packet");
            replaceData(std::move(buffer), capacity, 0);
            return;
        }
        replaceData(std::move(buffer), capacity, getHeaderSize() + originalSize);
    }

    // Catches, among others, a run whose payloads were all empty, which leaves a command of header
    // size only.
    if (!isValid()) {
        warn("received Packet is invalid, discarding packet");
        setDataSize(0);
    }
}

void decompressCommandPacket(IncomingPacket& packet) {
    const uint32_t headerSize = IncomingPacket::getHeaderSize();
    if (packet.getPacketSize() < headerSize) return;
    const uint32_t payloadSize = packet.getPayloadSize();
    const auto header = quicklz::readHeader(packet.getPayload(), payloadSize);
    if (!header || header->originalSize > MAX_UNSPLIT_COMMAND_SIZE || header->blockSize != payloadSize ||
        header->originalSize > quicklz::maxDecompressedSize(*header)) {
        // Drops the payload but keeps the header. isValid() rejects a command of exactly this
        // size, unlike the joining constructor's size 0, which marks the whole packet for
        // discarding.
        packet.setDataSize(headerSize);
        return;
    }
    const auto originalSize = static_cast<uint32_t>(header->originalSize);
    const uint32_t capacity = std::max(headerSize + originalSize, kMinimumIncomingCapacity);
    auto buffer = std::make_unique<uint8_t[]>(capacity);
    std::memcpy(buffer.get(), packet.data(), headerSize);
    // Reads from the packet's current buffer, so it has to finish before replaceData() gives that
    // buffer up.
    const size_t produced =
        quicklz::decompress(packet.getPayload(), payloadSize, buffer.get() + headerSize, originalSize);
    packet.replaceData(std::move(buffer), capacity, headerSize + static_cast<uint32_t>(produced));
}

}  // namespace com::velmora
