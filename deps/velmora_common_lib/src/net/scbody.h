// What the packet handler delivers to: the server connection handler's command and voice entries, and the
// pending-connection limiter it hands over at construction.
#pragma once

#include <cstdint>
#include <memory>

#include "velmora_common_lib/src/packet/incomingpacket.h"

namespace com::velmora {

class PacketHandler_Base;

// The receiver of a packet handler (the server connection handler). Every entry takes over the packet; it
// runs on the thread that delivered it (a receive thread, the timer thread for pseudo-commands, a puzzle
// thread for INIT failures) while no lock of the packet handler is held, so it may call back into it.
class SCBody {
public:
    virtual ~SCBody() = default;
    // One in-order command (joined and decompressed), or a locally made pseudo-command ("dummy_...").
    // `flag` is 0 from the packet handler.
    virtual void receiveCommand(std::unique_ptr<IncomingPacket> packet, PacketHandler_Base* handler, uint64_t logId,
                                int32_t flag) = 0;
    // One decrypted VOICE packet.
    virtual void receiveVoice(std::unique_ptr<IncomingPacket> packet, PacketHandler_Base* handler, uint64_t logId,
                              int32_t flag) = 0;
    // One decrypted VOICE_WHISPER packet.
    virtual void receiveWhisperVoice(std::unique_ptr<IncomingPacket> packet, PacketHandler_Base* handler,
                                     uint64_t logId, int32_t flag) = 0;
};

// Lets a packet handler ask about pending connections. The client's packet handler only keeps the pointer.
class SCBody_Pending_Connection_Limiter {
public:
    virtual ~SCBody_Pending_Connection_Limiter() = default;
};

}  // namespace com::velmora
