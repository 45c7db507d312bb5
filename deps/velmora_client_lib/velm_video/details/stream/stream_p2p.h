// One peer connection between the two ends of a stream: the sending end keeps one per viewer, the viewing
// end one for the stream it receives. It configures the connection, its transceivers and tracks, rewrites
// the codecs of its own descriptions, negotiates with the peer through signalling messages, and reconnects
// after a failed attempt. Everything it reports goes through the callables of its construction record; all
// work on the peer connection runs on the record's signalling thread.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/details/stream/stream_codecs.h"
#include "velmora_client_lib/velm_video/details/stream/stream_stages.h"
#include "velmora_client_lib/velm_video/records/stream_identifiers.h"
#include "velmora_client_lib/velm_video/records/stream_signaling.h"
#include "webrtc/api/peer_connection_interface.h"

namespace com::velmora::video {

// Encoding limits of the sending end.
struct StreamQuality {
    int64_t bitrate = 0;  // bit/s
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps = 0;
    int32_t camera_width = 0;
    int32_t camera_height = 0;
};

struct StreamP2PParams {
    using State = webrtc::PeerConnectionInterface::PeerConnectionState;
    using SendSignaling = std::function<void(const PeerIdentifier&, const payload::Stream_Signaling_Commands_Base&)>;

    // The other end of this connection (on the sending end: the viewer, with its client id or user and
    // device); it addresses the signalling messages and tells a session's viewers apart.
    PeerIdentifier stream_identifier;
    // Who that is, as a person knows them (a nickname), for the log's stage lines; empty: the identifier's name.
    std::string peer_name;
    bool inbound = false;  // the viewing end
    std::optional<StreamQuality> quality;
    std::shared_ptr<webrtc::Thread> signaling_thread;
    std::function<void(uint64_t)> on_remote_offer_applied;
    std::function<void(uint64_t, State)> on_connection_state;
    // The viewing end: a later offer of the peer (a renegotiation or a reconnect) that could not be answered (the
    // log says why). The view it would carry has failed, as with a first offer that cannot be answered.
    std::function<void(uint64_t)> on_offer_refused;
    SendSignaling send_signaling;
    std::function<void(webrtc::scoped_refptr<webrtc::VideoTrackInterface>, webrtc::scoped_refptr<webrtc::VideoTrackInterface>)> on_video_track;
    std::function<void(webrtc::scoped_refptr<webrtc::AudioTrackInterface>, webrtc::scoped_refptr<webrtc::AudioTrackInterface>)> on_audio_track;
    std::function<void(int32_t preferred, int32_t codecs)> on_remote_codecs;
    std::function<int32_t()> preferred_codec;
    // The STUN hosts of the ICE server list ("host" or "host:port"; port 3478 when none is given), tried in
    // this order; the settings give them.
    std::vector<std::string> stun_hosts;
};

class StreamP2P : public webrtc::PeerConnectionObserver, public std::enable_shared_from_this<StreamP2P> {
public:
    using enum SupportedCodec;
    using State = webrtc::PeerConnectionInterface::PeerConnectionState;
    using Message = payload::Stream_Signaling_Commands_Base;
    using Reply = std::function<void(std::optional<Message>)>;
    using CodeDone = std::function<void(unsigned, nlohmann::json)>;

    // SDP texts and candidates from a peer longer than these are refused before they are parsed.
    static constexpr size_t kMaxSdpBytes = 64 * 1024;
    static constexpr size_t kMaxCandidateBytes = 1024;
    // Candidates that come before the descriptions wait, at most this many (a connection gathers a few dozen);
    // those past it are refused.
    static constexpr size_t kMaxPendingCandidates = 256;
    // Offers of the peer that come while its answer to ours is still being applied wait for that, at most this
    // many; those past it are refused.
    static constexpr size_t kMaxOffersBehindAnswer = 4;
    // A connection that was up and is lost is retried after these delays, one after another (one that comes back
    // within the first is left as it is), so that a gap of a minute or two is still bridged; once they are spent,
    // the failure is reported.
    static constexpr std::array<int64_t, 4> kReconnectDelaysUs = {5'000'000, 10'000'000, 20'000'000, 40'000'000};
    static constexpr int kMaxReconnects = static_cast<int>(kReconnectDelaysUs.size());
    // A viewer's "reconnect" names the connection it lost by the session version of the publisher's description
    // it was connected with, under this key; one that names an older description than the publisher's own is
    // late (the connection it asks about was replaced since) and is dropped. A request without one (an older
    // peer's) is taken as it comes.
    static constexpr const char* kReconnectGeneration = "generation";
    // A connection never up yet (a peer that cannot be reached) is retried this often, each after the first delay,
    // so that a view that cannot start says so soon.
    static constexpr int kMaxFirstConnectionRetries = 3;
    // A connection that stays up this long starts its next retries from the first delay again; one that flaps
    // sooner goes on with the longer ones.
    static constexpr int64_t kSteadyConnectionUs = 60'000'000;

    StreamP2P(webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory, uint64_t id, StreamP2PParams params);
    ~StreamP2P() override;
    StreamP2P(const StreamP2P&) = delete;
    StreamP2P& operator=(const StreamP2P&) = delete;

    uint64_t id() const { return id_; }
    const PeerIdentifier& stream_identifier() const;

    void SetupTransceivers();
    bool SetTracks(webrtc::scoped_refptr<webrtc::VideoTrackInterface> video, webrtc::scoped_refptr<webrtc::AudioTrackInterface> audio,
                   std::optional<StreamQuality> quality);
    void SetTracks(webrtc::scoped_refptr<webrtc::VideoTrackInterface> video, webrtc::scoped_refptr<webrtc::AudioTrackInterface> audio,
                   std::optional<StreamQuality> quality, std::function<void(bool)> done);
    void SetPaused(bool video_paused, bool audio_paused);
    void GetTransceivers(std::function<void(std::vector<webrtc::scoped_refptr<webrtc::RtpTransceiverInterface>>)> done);
    webrtc::scoped_refptr<webrtc::VideoTrackInterface> GetRemoteVideoTrack() const;
    webrtc::scoped_refptr<webrtc::AudioTrackInterface> GetRemoteAudioTrack() const;
    nlohmann::json ToJson() const;

    // Codec rewriting of a new local description and the bookkeeping of both ends' video codecs.
    void ApplyLocalCodecPreferences(webrtc::SessionDescriptionInterface& desc);
    void ApplyAudioParameters(webrtc::SessionDescriptionInterface& desc);
    void UpdateCodecs(const std::vector<webrtc::sdp::Codec>& codecs);
    static int32_t ToSupportedCodec(const webrtc::sdp::Codec& codec) { return to_supported_codec(codec); }
    int32_t GetRemoteCodecs() const;
    int32_t GetRemotePreferredCodec() const;
    int32_t GetLocalCodecs() const;
    int32_t GetLocalPreferredCodec() const;
    bool IsCodecNegotiationPending() const;
    void ResetCodecs();

    // Signalling.
    void StartOfferAnswer(bool is_reconnect);
    // A message of the peer; `reply` (may be empty) gets the answer for the same peer, or an empty optional.
    void OnStreamSignalingMessage(const Message& message, Reply reply);
    void SendToPeer(const Message& message);
    void CreateAnswer(std::function<void(std::unique_ptr<webrtc::SessionDescriptionInterface>)> on_success,
                      std::function<void(webrtc::RTCError)> on_failure);
    void SetLocalDescription(std::function<void(webrtc::RTCError, std::string)> done);
    void SetLocalDescription(std::unique_ptr<webrtc::SessionDescriptionInterface> desc, std::function<void(webrtc::RTCError)> done);
    void SetRemoteDescription(std::unique_ptr<webrtc::SessionDescriptionInterface> desc, std::function<void(webrtc::RTCError)> done,
                              bool report_remote_codecs);
    // SetRemoteDescription's work, on the signalling thread (the caller's), so that it keeps its place among
    // the messages of the peer.
    void ApplyRemoteDescription(std::unique_ptr<webrtc::SessionDescriptionInterface> desc, std::function<void(webrtc::RTCError)> done,
                                bool report_remote_codecs);
    // The viewing end is the polite one of the two: when the peer's offer crosses one of its own, it rolls its
    // own back and answers the peer's; the sending end leaves a crossing offer of the viewer's unanswered.
    void SetOfferGetAnswer(const std::string& offer, std::function<void(unsigned, std::string)> done);
    void SetAnswerString(const std::string& answer, CodeDone done);
    void AddIceCandidate(const std::string& sdp, const std::string& mid, int mline, CodeDone done);
    void AddIceCandidate(std::unique_ptr<webrtc::IceCandidateInterface> candidate, CodeDone done);
    // The connection's report (null without a connection), always later on the signalling thread, never inside
    // the call.
    virtual void GetStats(std::function<void(webrtc::scoped_refptr<const webrtc::RTCStatsReport>)> done);
    // `desc` rewritten to carry `session_version` in its origin line; null when that cannot be done.
    static std::unique_ptr<webrtc::SessionDescriptionInterface> ReplaceSessionVersion(const webrtc::SessionDescriptionInterface& desc,
                                                                                      const std::string& session_version);

    // PeerConnectionObserver
    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(webrtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
    void OnConnectionChange(State new_state) override;
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState new_state) override;
    void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState new_state) override;
    void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
    void OnTrack(webrtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override;
    void OnRemoveTrack(webrtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver) override;

    // The stream's lines in a person's log (see Stream_Stages): the connection writes its own stages (connected,
    // lost, back); its sessions the view's first picture and the end with its reason. Shared, so that a frame
    // path can hold it without holding the stream.
    const std::shared_ptr<Stream_Stages>& stages() const { return stages_; }

    // Test views of the reconnect bookkeeping and of the connection.
    int reconnect_counter() const;
    webrtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection_for_testing() const { return Connection(); }

private:
    void CreatePeerConnection();  // mutex_ held exclusively
    template <class T>
    T Read(const T& member) const
    {
        std::shared_lock lock(mutex_);
        return member;
    }
    webrtc::scoped_refptr<webrtc::PeerConnectionInterface> Connection() const;
    bool OnSignalingThread() const;
    void Post(std::function<void(StreamP2P&)> task);
    void SetupTransceiversHere();
    bool SetTracksHere(webrtc::scoped_refptr<webrtc::VideoTrackInterface> video, webrtc::scoped_refptr<webrtc::AudioTrackInterface> audio,
                       std::optional<StreamQuality> quality);
    void SetPausedHere(bool video_paused, bool audio_paused);
    // What the sending end puts first: the owner's choice, else the peer's codecs.
    int32_t CodecPreference() const;
    // The sending end's video transceivers get the preference order before an offer or answer is made.
    void ApplyTransceiverCodecPreferences(webrtc::PeerConnectionInterface& pc);
    void SetRemoteVideoTrack(webrtc::scoped_refptr<webrtc::VideoTrackInterface> track);
    void SetRemoteAudioTrack(webrtc::scoped_refptr<webrtc::AudioTrackInterface> track);
    // On the signalling thread: the peer's offer applied under the rule above (`may_yield`: a crossing noticed
    // only as the offer is refused is rolled back and the offer tried once more).
    void ApplyRemoteOffer(std::unique_ptr<webrtc::SessionDescriptionInterface> offer, std::function<void(webrtc::RTCError)> done,
                          bool may_yield);
    void HandleOffer(const Message& message, const Reply& reply, bool is_reconnect);
    void HandleAnswer(const Message& message, const Reply& reply);
    void HandleCandidate(const Message& message, const Reply& reply);
    void HandleReconnectRequest(const Message& message);
    void RestartOrCreate();  // on the signalling thread
    void Reconnect();
    // The delay before the next retry, and the number of retries in a row before the failure is reported (mutex_
    // held).
    int64_t RetryDelayUs() const;
    int MaxRetries() const;
    // Runs `task` after `delay_us` on the signalling thread unless the connection is up again by then (a
    // retry planned during a loss is void once it is over); mutex_ held.
    void ScheduleRetry(std::function<void(StreamP2P&)> task, int64_t delay_us);
    // The task of a scheduled reconnect (`pending_`): a loss's watch reconnects only a loss that still lasts and
    // that nothing has retried yet.
    void DelayedReconnect();
    // The viewing end's check, a delay after its request: with no state change since (`changes_then`), the
    // request is made again, or after the last one the failure is reported.
    void AfterReconnectRequest(uint32_t changes_then);
    void AfterAnswerSet();
    // On the signalling thread, once the peer's answer to our offer is applied (or refused): the offers that came
    // behind it go on.
    void AfterAnswerApplied();
    // The text of our local description just set, as the peer gets it: with the candidates gathered so far,
    // which are then not sent again one by one; `set_text` when there is none.
    std::string DescribedText(const std::string& set_text);
    // On the signalling thread, in the step that set a description or that takes a candidate: once `pc` has
    // both descriptions, the queued candidates go to it in their arrival order; false while it has not.
    bool AddPendingIceCandidates(webrtc::PeerConnectionInterface& pc);
    // A step of the connection's way up, at debug level, named with the stream and its direction: the log is
    // where a slow start is looked into.
    void LogStage(const std::string& text) const;

    const uint64_t id_;
    const std::string id_text_;
    const std::shared_ptr<Stream_Stages> stages_;
    std::atomic<bool> closing_{false};
    std::atomic<int> candidates_gathered_{0};
    mutable std::shared_mutex mutex_;
    bool negotiation_started_ = false;
    int32_t local_codecs_ = 0;
    int32_t local_preferred_codec_ = 0;
    int32_t remote_codecs_ = 0;
    int32_t remote_preferred_codec_ = 0;
    int32_t reconnect_counter_ = 0;  // retries of the current attempt or loss
    int32_t backoff_ = 0;            // retries since the connection was last up for kSteadyConnectionUs
    int64_t connected_at_us_ = 0;    // when it was last connected, on the signalling thread's clock
    uint32_t connections_ = 0;       // times it was connected: a retry scheduled before the last one is void
    int32_t last_state_ = 0;
    bool lost_ = false;           // was connected, and has not been since
    uint32_t state_changes_ = 0;  // accepted state changes so far
    // The delayed reconnect scheduled and not yet run: none, a lost connection's watch, or a reconnect.
    enum class Pending { kNone, kIfStillLost, kReconnect } pending_ = Pending::kNone;
    bool video_paused_ = false;
    webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
    webrtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection_;
    StreamP2PParams params_;
    webrtc::scoped_refptr<webrtc::VideoTrackInterface> video_track_;
    webrtc::scoped_refptr<webrtc::AudioTrackInterface> audio_track_;
    std::vector<std::unique_ptr<webrtc::IceCandidateInterface>> pending_candidates_;
    // On the signalling thread: the peer's answer to our offer is being applied. Until the connection has it, it
    // still shows our offer outstanding; an offer the peer sent after that answer crossed nothing, and waits here
    // (kMaxOffersBehindAnswer at most) instead of being taken for a crossing one and left unanswered.
    bool applying_answer_ = false;
    std::vector<std::function<void()>> offers_behind_answer_;
    std::set<std::string> described_candidates_;  // "candidate:..." lines the last description sent carried
    mutable std::shared_mutex tracks_mutex_;
    webrtc::scoped_refptr<webrtc::VideoTrackInterface> remote_video_track_;
    webrtc::scoped_refptr<webrtc::AudioTrackInterface> remote_audio_track_;
};

}  // namespace com::velmora::video
