// The peer connection and its factory: configuration, transceivers, offer/answer, candidates, statistics,
// states, and the observers through which every result arrives on the signalling thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/api/jsep.h"
#include "webrtc/api/rtp_interfaces.h"
#include "webrtc/api/stats_report.h"
#include "webrtc/api/task_queue.h"
#include "webrtc/api/thread.h"
#include "webrtc/api/video_codecs/video_codec_factory.h"

namespace webrtc {

class CreateSessionDescriptionObserver : public RefCountInterface {
public:
    // Takes ownership of `desc`.
    virtual void OnSuccess(SessionDescriptionInterface* desc) = 0;
    virtual void OnFailure(RTCError error) = 0;
};

class SetLocalDescriptionObserverInterface : public RefCountInterface {
public:
    virtual void OnSetLocalDescriptionComplete(RTCError error) = 0;
};

class SetRemoteDescriptionObserverInterface : public RefCountInterface {
public:
    virtual void OnSetRemoteDescriptionComplete(RTCError error) = 0;
};

class RTCStatsCollectorCallback : public RefCountInterface {
public:
    virtual void OnStatsDelivered(const scoped_refptr<const RTCStatsReport>& report) = 0;
};

class DataChannelInterface : public RefCountInterface {};
class MediaStreamInterface : public RefCountInterface {};

class PeerConnectionInterface : public RefCountInterface {
public:
    enum class SignalingState { kStable, kHaveLocalOffer, kHaveLocalPrAnswer, kHaveRemoteOffer, kHaveRemotePrAnswer, kClosed };
    enum class IceGatheringState { kIceGatheringNew, kIceGatheringGathering, kIceGatheringComplete };
    enum class PeerConnectionState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };
    enum class IceConnectionState {
        kIceConnectionNew, kIceConnectionChecking, kIceConnectionConnected, kIceConnectionCompleted,
        kIceConnectionFailed, kIceConnectionDisconnected, kIceConnectionClosed, kIceConnectionMax,
    };
    enum class SdpSemantics { kPlanB_DEPRECATED, kUnifiedPlan };
    enum class BundlePolicy { kBundlePolicyBalanced, kBundlePolicyMaxBundle, kBundlePolicyMaxCompat };

    struct IceServer {
        std::vector<std::string> urls;
        std::string username;
        std::string password;
    };
    using IceServers = std::vector<IceServer>;

    struct RTCConfiguration {
        SdpSemantics sdp_semantics = SdpSemantics::kUnifiedPlan;
        IceServers servers;
        BundlePolicy bundle_policy = BundlePolicy::kBundlePolicyMaxBundle;
        struct {
            struct {
                bool enable_prerenderer_smoothing = true;
            } video;
        } media_config;
        int audio_jitter_buffer_min_delay_ms = 0;
        // Receive jitter buffers hold this much (webrtcbin's "latency"): the audio minimum, at least 20 ms.
        // With smoothing on, video streams have a delay of their own that follows the path instead (the
        // engine's ReceiveDelay): none before the first picture, then the jitter and, once packets were lost,
        // the time a retransmission takes.
        int JitterBufferLatencyMs() const;
    };

    struct RTCOfferAnswerOptions {
        int offer_to_receive_video = -1;
        int offer_to_receive_audio = -1;
        bool voice_activity_detection = true;
        bool ice_restart = false;
        bool use_rtp_mux = true;
        bool raw_packetization_for_video = false;
        int num_simulcast_layers = 1;
        bool use_obsolete_sctp_sdp = false;
    };

    // Adds a transceiver (before or between negotiations); its codecs are the factory's formats.
    virtual RTCErrorOr<scoped_refptr<RtpTransceiverInterface>> AddTransceiver(MediaType media_type, const RtpTransceiverInit& init) = 0;
    virtual RTCErrorOr<scoped_refptr<RtpTransceiverInterface>> AddTransceiver(MediaType media_type) {
        return AddTransceiver(media_type, RtpTransceiverInit());
    }
    virtual std::vector<scoped_refptr<RtpTransceiverInterface>> GetTransceivers() const = 0;
    virtual std::vector<scoped_refptr<RtpSenderInterface>> GetSenders() const;
    virtual std::vector<scoped_refptr<RtpReceiverInterface>> GetReceivers() const;

    virtual void CreateOffer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) = 0;
    virtual void CreateAnswer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) = 0;
    virtual void SetLocalDescription(std::unique_ptr<SessionDescriptionInterface> desc,
                                     scoped_refptr<SetLocalDescriptionObserverInterface> observer) = 0;
    // Creates the offer or answer the signalling state calls for and sets it.
    virtual void SetLocalDescription(scoped_refptr<SetLocalDescriptionObserverInterface> observer) = 0;
    virtual void SetRemoteDescription(std::unique_ptr<SessionDescriptionInterface> desc,
                                      scoped_refptr<SetRemoteDescriptionObserverInterface> observer) = 0;
    // The last description set, on the signalling thread; the local one holds the candidates gathered for it so
    // far (those of its setting already when its observer hears that it is set).
    virtual const SessionDescriptionInterface* local_description() const = 0;
    virtual const SessionDescriptionInterface* remote_description() const = 0;
    virtual const SessionDescriptionInterface* current_local_description() const { return local_description(); }
    virtual const SessionDescriptionInterface* current_remote_description() const { return remote_description(); }

    // Adds a remote candidate; `callback` gets OK, or an error when there is no remote description or no
    // section for the candidate's mid / index.
    virtual void AddIceCandidate(std::unique_ptr<IceCandidateInterface> candidate, std::function<void(RTCError)> callback) = 0;
    virtual bool AddIceCandidate(const IceCandidateInterface* candidate) = 0;
    // The next offer gathers anew with a new ufrag and password.
    virtual void RestartIce() = 0;

    virtual void GetStats(RTCStatsCollectorCallback* callback) = 0;

    virtual SignalingState signaling_state() = 0;
    virtual IceConnectionState ice_connection_state() = 0;
    virtual IceConnectionState standardized_ice_connection_state() { return ice_connection_state(); }
    virtual PeerConnectionState peer_connection_state() = 0;
    virtual IceGatheringState ice_gathering_state() = 0;

    // This layer plays and records no audio itself: both are kept as flags only.
    virtual void SetAudioPlayout(bool playout) = 0;
    virtual void SetAudioRecording(bool recording) = 0;

    // Ends the connection: state closed, the observer gets no further call, pending results are dropped.
    virtual void Close() = 0;
};

// Calls of the peer connection, all on the signalling thread.
class PeerConnectionObserver {
public:
    virtual ~PeerConnectionObserver() = default;
    virtual void OnSignalingChange(PeerConnectionInterface::SignalingState new_state) = 0;
    virtual void OnAddStream(scoped_refptr<MediaStreamInterface> stream) {}
    virtual void OnRemoveStream(scoped_refptr<MediaStreamInterface> stream) {}
    virtual void OnDataChannel(scoped_refptr<DataChannelInterface> data_channel) = 0;
    virtual void OnRenegotiationNeeded() {}
    virtual void OnNegotiationNeededEvent(uint32_t event_id) {}
    virtual void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState new_state) {}
    virtual void OnStandardizedIceConnectionChange(PeerConnectionInterface::IceConnectionState new_state) {}
    virtual void OnConnectionChange(PeerConnectionInterface::PeerConnectionState new_state) {}
    virtual void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState new_state) = 0;
    virtual void OnIceCandidate(const IceCandidateInterface* candidate) = 0;
    virtual void OnIceCandidateError(const std::string& address, int port, const std::string& url, int error_code,
                                     const std::string& error_text) {}
    virtual void OnIceCandidatesRemoved(const std::vector<std::string>& candidates) {}
    virtual void OnIceConnectionReceivingChange(bool receiving) {}
    virtual void OnIceSelectedCandidatePairChanged() {}
    virtual void OnAddTrack(scoped_refptr<RtpReceiverInterface> receiver, const std::vector<scoped_refptr<MediaStreamInterface>>& streams) {}
    virtual void OnTrack(scoped_refptr<RtpTransceiverInterface> transceiver) {}
    virtual void OnRemoveTrack(scoped_refptr<RtpReceiverInterface> receiver) {}
    virtual void OnInterestingUsage(int usage_pattern) {}
};

struct PeerConnectionDependencies {
    explicit PeerConnectionDependencies(PeerConnectionObserver* observer_in) : observer(observer_in) {}
    PeerConnectionObserver* observer;
};

struct AudioOptions {};

class PeerConnectionFactoryInterface : public RefCountInterface {
public:
    struct Options {
        // ICE gathers only on these local addresses (empty: on every interface). Connections made after
        // SetOptions use them; tests keep their connections on 127.0.0.1 with it.
        std::vector<std::string> ice_local_addresses;
    };
    virtual void SetOptions(const Options& options) = 0;
    // Starts, on a thread of the factory's, what the process's first connection would otherwise wait for in its
    // offer or answer: the media engine, and the DTLS certificate (a new RSA key, a few hundred milliseconds,
    // seconds on a busy machine). For a session that expects a connection soon; returns at once, and later
    // calls do nothing. A factory that never connects need not start the engine, so nothing calls it for them.
    virtual void PrepareConnections() {}
    virtual RTCErrorOr<scoped_refptr<PeerConnectionInterface>> CreatePeerConnectionOrError(
        const PeerConnectionInterface::RTCConfiguration& configuration, PeerConnectionDependencies dependencies) = 0;
    virtual scoped_refptr<VideoTrackInterface> CreateVideoTrack(scoped_refptr<VideoTrackSourceInterface> source,
                                                                const std::string& id) = 0;
    virtual scoped_refptr<AudioSourceInterface> CreateAudioSource(const AudioOptions& options) = 0;
    virtual scoped_refptr<AudioTrackInterface> CreateAudioTrack(const std::string& id, AudioSourceInterface* source) = 0;
    // The field trials text the factory was made with (kept; nothing reads it).
    virtual const FieldTrialsView& field_trials() const = 0;
};

// Audio device module: this layer plays and records nothing itself; the module is kept as the factory's
// and terminated on its thread.
class AudioDeviceModule : public RefCountInterface {
public:
    virtual int32_t Init() = 0;
    virtual int32_t Terminate() = 0;
    virtual bool Initialized() const = 0;
};
// A module that plays and records nothing (the layer's "dummy" audio device).
scoped_refptr<AudioDeviceModule> CreateDummyAudioDeviceModule();

class AudioEncoderFactory : public RefCountInterface {};
class AudioDecoderFactory : public RefCountInterface {};
// Opus only: the layer's audio is Opus over libopus.
scoped_refptr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory();
scoped_refptr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory();
class AudioMixer : public RefCountInterface {};
class AudioProcessing : public RefCountInterface {};
class AudioFrameProcessor {};

// The factory: `network_thread` may be null (the engine has its own network loop); `worker_thread` and
// `signaling_thread` must run (a null signalling thread makes the factory start one of its own); every
// observer call and completion is posted to the signalling thread. The coder factories are owned from
// here on; null ones mean the built-in VP8, VP9 and AV1 coders. `field_trials` is kept (no effect).
scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    Thread* network_thread, Thread* worker_thread, Thread* signaling_thread, scoped_refptr<AudioDeviceModule> default_adm,
    scoped_refptr<AudioEncoderFactory> audio_encoder_factory, scoped_refptr<AudioDecoderFactory> audio_decoder_factory,
    std::unique_ptr<VideoEncoderFactory> video_encoder_factory, std::unique_ptr<VideoDecoderFactory> video_decoder_factory,
    scoped_refptr<AudioMixer> audio_mixer, scoped_refptr<AudioProcessing> audio_processing,
    std::unique_ptr<AudioFrameProcessor> audio_frame_processor = nullptr, std::unique_ptr<FieldTrialsView> field_trials = nullptr);

}  // namespace webrtc
