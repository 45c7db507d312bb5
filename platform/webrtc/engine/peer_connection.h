// The engine's peer connection: one GStreamer pipeline around one webrtcbin per connection. Our encoders feed
// appsrc elements in front of the payloaders (or, for AV1 and the tests' pass-through codec, RTP we pack
// ourselves); received RTP runs through a depayloader (or our depacketizer) into an appsink and our decoder.
// Every observer call and completion is posted to the signalling thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "webrtc/api/peer_connection_interface.h"
#include "webrtc/engine/gst_runtime.h"
#include "webrtc/engine/tracks.h"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstWebRTCRTPTransceiver GstWebRTCRTPTransceiver;

namespace webrtc::engine {

class Transceiver;
class GstPeerConnection;

// What the factory shares with its connections.
struct EngineContext {
    // Not owned: the caller's threads, or the factory's own signalling thread (which the factory stops, so
    // that tasks holding connections, and through them this context, never keep it running).
    Thread* signaling = nullptr;
    Thread* worker = nullptr;
    std::unique_ptr<MainLoopThread> loop;
    std::unique_ptr<VideoEncoderFactory> encoders;
    std::unique_ptr<VideoDecoderFactory> decoders;
    std::shared_ptr<const FieldTrialsView> trials;
    Environment env;
    std::mutex options_mutex;
    PeerConnectionFactoryInterface::Options options;
};

// The rate a loss report leads to: fraction lost above 10 % gives rate x (1 - loss/2); below 2 % it grows by
// 8 % per second of `elapsed_s` up to `max_bps`; never below 30 kbit/s.
uint32_t NextSendRate(uint32_t current_bps, uint32_t max_bps, double fraction_lost, double elapsed_s);

// For tests of what a dead network does: while `blocked`, every packet of `pc` (media, DTLS, ICE checks) is
// dropped, so keepalives go unanswered and the connection fails. False when `pc` is not an engine connection
// or is closed.
bool SetTransportBlockedForTesting(PeerConnectionInterface* pc, bool blocked);

// For tests of packets lost on the way: each video RTP packet `pc` sends from now on is dropped where `drop`,
// given its sending order (counted from 0) and its RTP payload, says so, for the life of the connection. False
// when `pc` is not an engine connection or is closed.
using SentPacketDrop = std::function<bool(uint64_t index, std::span<const uint8_t> payload)>;
bool DropSentVideoPacketsForTesting(PeerConnectionInterface* pc, SentPacketDrop drop);

scoped_refptr<PeerConnectionInterface> CreateGstPeerConnection(std::shared_ptr<EngineContext> ctx,
                                                               const PeerConnectionInterface::RTCConfiguration& config,
                                                               PeerConnectionObserver* observer, RTCError* error);

}  // namespace webrtc::engine
