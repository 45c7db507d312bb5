// For tests of a network that loses packets or goes dead. DropSentVideoPackets drops the video RTP packets `pc`
// sends from the call on where `drop`, given each one's sending order (counted from 0) and its RTP payload, says
// so, for the life of the connection; false when the connection is none of the layer's or is closed. A TransportBlock drops every packet of one peer
// connection of the layer (media, DTLS and the ICE checks) from construction until Lift or destruction, so its
// keepalives go unanswered and both ends turn failed; after the block, an ICE restart brings the connection back.
#pragma once

#include <functional>
#include <span>

#include "webrtc/api/peer_connection_interface.h"

namespace webrtc::test {

bool DropSentVideoPackets(scoped_refptr<PeerConnectionInterface> pc, std::function<bool(uint64_t index, std::span<const uint8_t> payload)> drop);

class TransportBlock {
public:
    explicit TransportBlock(scoped_refptr<PeerConnectionInterface> pc);
    ~TransportBlock();
    TransportBlock(const TransportBlock&) = delete;
    TransportBlock& operator=(const TransportBlock&) = delete;

    // False when the connection is none of the layer's or is closed.
    bool active() const { return active_; }
    void Lift();

private:
    scoped_refptr<PeerConnectionInterface> pc_;
    bool active_ = false;
};

}  // namespace webrtc::test
