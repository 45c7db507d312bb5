#include <algorithm>

#include "webrtc/api/peer_connection_interface.h"

namespace webrtc {

int PeerConnectionInterface::RTCConfiguration::JitterBufferLatencyMs() const {
    const int audio = std::max(audio_jitter_buffer_min_delay_ms, 20);
    return media_config.video.enable_prerenderer_smoothing ? std::max(200, audio) : audio;
}

std::vector<scoped_refptr<RtpSenderInterface>> PeerConnectionInterface::GetSenders() const {
    std::vector<scoped_refptr<RtpSenderInterface>> out;
    for (const auto& t : GetTransceivers()) out.push_back(t->sender());
    return out;
}

std::vector<scoped_refptr<RtpReceiverInterface>> PeerConnectionInterface::GetReceivers() const {
    std::vector<scoped_refptr<RtpReceiverInterface>> out;
    for (const auto& t : GetTransceivers()) out.push_back(t->receiver());
    return out;
}

}  // namespace webrtc
