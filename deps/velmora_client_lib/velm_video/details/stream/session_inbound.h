// The viewer's side of one stream: one peer stream towards the publisher, the join flow (the publisher's
// decision and offer, the local answer), the ICE candidates that arrive before the answer exists, the viewer
// status the interface shows, and the decoded video and audio handed to the session's subscribers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "velmora_client_lib/src/servercon_neighbours.h"
#include "velmora_client_lib/velm_video/details/stream/session_base.h"
#include "velmora_client_lib/velm_video/details/video_audio_sync_buffer.h"

namespace com::velmora::video {

struct SessionInboundDependencies : SessionBaseDependencies {
    PeerIdentifier stream_identifier;
    // Asks the owner to close the session (the publisher declined).
    std::function<void(uint64_t)> close_session;
    webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> peer_connection_factory;
    // The factory's worker thread: a session that outlives its manager may hold the last reference to the
    // factory, whose release still calls on that thread.
    std::shared_ptr<webrtc::Thread> factory_worker;
};

class SessionInbound : public SessionBase, public I_Session_Inbound {
    struct Token {};

public:
    struct PendingIceCandidate {
        std::string sdp;
        std::string mid;
        int32_t mLine = 0;
    };
    // The largest picture a watched stream is handed on in (by pixel count, the publisher's aspect kept): the
    // publisher chooses its size, and the shared pair the page maps is made to fit it.
    static constexpr int kMaxWidth = 3840;
    static constexpr int kMaxHeight = 2160;
    // -1 failed or declined, 0 not active, 1 join pending, 2 disconnected, 3 connecting, 4 connected.
    enum Status : int32_t { kFailed = -1, kInactive = 0, kJoinPending = 1, kDisconnected = 2, kConnecting = 3, kConnected = 4 };
    // The reason the owner closes a session with whose request the publisher declined: as asked, as a leave.
    static constexpr int32_t kReasonDeclined = 1;

    SessionInbound(Token, uint64_t id, const SessionInboundDependencies& dependencies);
    // Empty when the factory or the close callable is missing, or a base dependency is.
    static std::shared_ptr<SessionInbound> Create(uint64_t id, const SessionInboundDependencies& dependencies);
    ~SessionInbound() override;
    bool Init();

    // Status 1; makes the peer stream once.
    void InitPeerConnection();
    // The publisher's answer to the join request: accepted with an offer → the answer goes back; accepted
    // without one → -1; declined → -1 and the owner is asked to close the session.
    void ResolveJoinRequest(bool decision, const std::string& offer);
    void OnRemoteDescriptionSet();
    // Drops the peer stream; status -1 for a reason of 2 or more, else 0, and "closeSession" {"reason"} unless
    // the session was not active.
    void Close(std::optional<int32_t> reason);
    // The stream's end in the log, with its reason (see Stream_Stages): the first reason given is the one
    // kept, so a reason said here holds over the one the peer stream says when it goes later.
    void LogEnded(const std::string& why);
    void SetStatus(int32_t status);
    int32_t GetStatus() const;

    // SessionBase. Only the publisher's messages are taken (its client id on a server; in a room its owner's
    // user, and its device when the stream names one); any other sender's are dropped with a debug line.
    void OnStreamSignalingMessage(const PeerIdentifier& from, const Message& message, Reply reply) override;
    nlohmann::json GetSessionInfo() override;
    void SetSessionIdentifier(const StreamIdentifier& identifier) override;
    void RenegotiateConnections() override;
    void UpdateUiState(const Session_Ui_State& update) override;
    std::vector<std::shared_ptr<StreamP2P>> GetConnections() override;

    // I_Session_Inbound
    uint64_t id() const override { return id_; }
    std::optional<Stream_Config> stream_info() override { return GetConfig(); }
    void set_stream_info(const std::optional<Stream_Config>& config) override
    {
        if (config) SetConfig(*config);
    }
    void set_ui_state(const Session_Ui_State& state) override { UpdateUiState(state); }
    void set_stream_identifier(const StreamIdentifier& identifier) override { SetSessionIdentifier(identifier); }
    void set_stream_identifier(const PeerIdentifier& identifier) override;
    StreamIdentifier session_identifier() override { return GetSessionIdentifier(); }
    nlohmann::json description() override { return GetSessionInfo(); }
    void init_peer_connection() override { InitPeerConnection(); }

    // The volume the sync buffer plays at (test view).
    std::shared_ptr<StreamP2P> peer_for_testing() const;

private:
    std::weak_ptr<SessionInbound> weak_self();
    bool FromPublisher(const PeerIdentifier& from) const;
    // With `status_mutex_` held exclusively.
    void SetStatusLocked(int32_t status);
    // Hands the queued candidates to the peer stream, in arrival order, once the answer exists (status 3).
    void AddPendingIceCandidatesLocked();
    void ApplyVideoTransceiver(const webrtc::scoped_refptr<webrtc::RtpTransceiverInterface>& transceiver);
    void ApplyAudioTransceiver(const webrtc::scoped_refptr<webrtc::RtpTransceiverInterface>& transceiver);
    void ApplyVolume();
    void OnSubscriberCount(uint64_t count);
    void OnVideoTrack(webrtc::scoped_refptr<webrtc::VideoTrackInterface> track,
                      webrtc::scoped_refptr<webrtc::VideoTrackInterface> previous);
    void OnAudioTrack(webrtc::scoped_refptr<webrtc::AudioTrackInterface> track,
                      webrtc::scoped_refptr<webrtc::AudioTrackInterface> previous);
    void OnConnectionState(StreamP2P::State state);
    // A later offer of the publisher could not be answered: the view fails, as at the first one.
    void OnOfferRefused();
    void OnAnswer(uint32_t code, const std::string& answer);

    int32_t status_ = kInactive;
    mutable std::shared_mutex peer_mutex_;
    std::shared_ptr<StreamP2P> remote_pc_;
    const std::shared_ptr<webrtc::Thread> factory_worker_;
    const webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> peer_connection_factory_;
    const std::function<void(uint64_t)> close_session_;
    // Shared so that the transformer's sink and the tracks' sinks stay valid while a track lets go of it.
    const std::shared_ptr<VideoAudioSyncBuffer> sync_buffer_;
    mutable std::shared_mutex status_mutex_;
    std::vector<PendingIceCandidate> pending_candidates_;  // at most StreamP2P::kMaxPendingCandidates
};

}  // namespace com::velmora::video
