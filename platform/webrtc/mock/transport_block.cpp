/*
 * Passes the calls on to the engine's testing hooks and keeps in active_ whether a block is in
 * force.
 */
#include "webrtc/mock/transport_block.h"

#include "webrtc/engine/peer_connection.h"

namespace webrtc::test {

bool DropSentVideoPackets(scoped_refptr<PeerConnectionInterface> pc, std::function<bool(uint64_t index, std::span<const uint8_t> payload)> drop) {
    return engine::DropSentVideoPacketsForTesting(pc.get(), std::move(drop));
}

TransportBlock::TransportBlock(scoped_refptr<PeerConnectionInterface> pc) : pc_(std::move(pc)) {
    active_ = engine::SetTransportBlockedForTesting(pc_.get(), true);
}

TransportBlock::~TransportBlock() { Lift(); }

void TransportBlock::Lift() {
    // Clearing active_ makes a second Lift, or the destructor after an explicit one, do nothing.
    if (active_) engine::SetTransportBlockedForTesting(pc_.get(), false);
    active_ = false;
}

}  // namespace webrtc::test
