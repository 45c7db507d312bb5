/*
 * Derives sender and receiver lists from GetTransceivers() on each call, so no second list needs
 * keeping in step, and holds the jitter buffer floor and the error type names.
 */
#include <algorithm>

#include "webrtc/api/peer_connection_interface.h"

namespace webrtc {

// The default minimum of 0 gives 20; 50 stays 50.
int PeerConnectionInterface::RTCConfiguration::JitterBufferLatencyMs() const { return std::max(audio_jitter_buffer_min_delay_ms, 20); }

std::vector<scoped_refptr<RtpSenderInterface>> PeerConnectionInterface::GetSenders() const {
    std::vector<scoped_refptr<RtpSenderInterface>> out;
    // Stopped transceivers are not skipped, so entry i belongs to transceiver i, as in
    // GetReceivers().
    for (const auto& t : GetTransceivers()) out.push_back(t->sender());
    return out;
}

std::vector<scoped_refptr<RtpReceiverInterface>> PeerConnectionInterface::GetReceivers() const {
    std::vector<scoped_refptr<RtpReceiverInterface>> out;
    for (const auto& t : GetTransceivers()) out.push_back(t->receiver());
    return out;
}

}  // namespace webrtc

namespace webrtc {

const char* ToString(RTCErrorType type) {
    // Indexed by enum value, so the order must match RTCErrorType: INVALID_STATE is 6, the seventh
    // name.
    static const char* const kNames[] = {"NONE", "UNSUPPORTED_OPERATION", "UNSUPPORTED_PARAMETER", "INVALID_PARAMETER", "INVALID_RANGE",
                                         "SYNTAX_ERROR", "INVALID_STATE", "INVALID_MODIFICATION", "NETWORK_ERROR", "RESOURCE_EXHAUSTED",
                                         "INTERNAL_ERROR", "OPERATION_ERROR_WITH_DATA"};
    return kNames[static_cast<int>(type)];
}

}  // namespace webrtc
