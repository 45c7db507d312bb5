// Compression and splitting of command packets that do not fit one datagram, and the receiver's side:
// decompressing an unsplit compressed command. Joining a received fragment run is IncomingPacket's
// list constructor, defined with these.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/outgoingpacket.h"

namespace com::velmora {

// Largest uncompressed length a joined fragment run may announce.
inline constexpr uint32_t MAX_JOINED_COMMAND_SIZE = 20u * 1024 * 1024;
// Largest uncompressed length an unsplit compressed command may announce.
inline constexpr uint32_t MAX_UNSPLIT_COMMAND_SIZE = 256u * 1024;

// True when the packet is larger than get_packet_mtu(is_ipv6).
bool needsSplitting(const OutgoingPacket& packet, bool is_ipv6);

// Compresses the payload of a command packet larger than get_packet_mtu(is_ipv6) into one block and sets flag
// 0x40; the size becomes 13 plus the block length, which may still exceed the limit. A packet that fits is
// left as it is.
void compressCommandPacket(OutgoingPacket& packet, bool is_ipv6);

// Cuts a COMMAND or COMMAND_LOW packet that needs splitting into fragments of at most get_packet_mtu(is_ipv6)
// bytes, in order: each takes the packet's 13 header bytes without flag 0x40, its destination and socket,
// and the next chunk of payload; the last chunk holds at least 3 bytes. The first and the last fragment get
// flag 0x10, the first also flag 0x40 when the packet had it. Command fragments carry the packet's two
// command flags. The caller still owns (and destroys) the split packet. A packet that does not need
// splitting, already has flag 0x10 or is of another type is the caller's broken invariant.
std::vector<std::unique_ptr<OutgoingPacket>> splitCommandPacket(const OutgoingPacket& packet, bool is_ipv6);

// Decompresses the payload of an unsplit received command with flag 0x40 in place. A block that announces
// more than MAX_UNSPLIT_COMMAND_SIZE or whose length differs from the payload's leaves only the 11 header
// bytes, silently; a damaged block leaves the header too. Otherwise the payload becomes the command text.
void decompressCommandPacket(IncomingPacket& packet);

}  // namespace com::velmora
