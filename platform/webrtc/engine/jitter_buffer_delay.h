// Gives each received video stream of a connection its receive delay (ReceiveDelay) on the jitter buffer rtpbin
// makes for it. Every jitter buffer of webrtcbin is watched from its making; at its first packet, one whose
// payload type a description gives to video starts its stream's delay before the buffer takes that packet:
// from then on the buffer hands on packets from the first one, waits for a missing one as long as the delay
// says, and tells the delay of each packet it gets and each frame it hands on. A jitter buffer of audio keeps
// the connection's own fixed delay (webrtcbin's "latency", the audio minimum).
#pragma once

#include <memory>
#include <set>

typedef struct _GstElement GstElement;

namespace webrtc {
class Thread;
}

namespace webrtc::engine {

class ReceiveDelay;

class JitterBufferDelays {
public:
    // The delays' updates run on `loop` (the connection's signalling thread), on its clock.
    explicit JitterBufferDelays(Thread* loop);
    // Watches `webrtcbin` for the jitter buffers it makes from now on (for its life, not this object's).
    void Watch(GstElement* webrtcbin);
    // The payload types the descriptions give video sections, after each description; a jitter buffer whose
    // first packet has another is left as it is.
    void SetVideoPayloadTypes(std::set<int> payload_types);
    // The delay of the stream whose jitter buffer is `jitterbuffer`; null for an audio stream, a video one
    // before its first packet, and a connection without adaptive delays. The delay is stopped when the jitter
    // buffer goes.
    static std::shared_ptr<ReceiveDelay> Of(GstElement* jitterbuffer);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace webrtc::engine
