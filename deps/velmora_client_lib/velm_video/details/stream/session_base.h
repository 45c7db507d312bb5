// What both kinds of stream session (sending and watching) share: the session's id, identifiers and stream
// configuration, its pause, audio and interface state, the events it reports to the interface, the
// signalling messages it sends to peers, its frame fan-out and subscribers, and the statistics report over
// its peer connections every two seconds.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/details/scalable_shared_video_transformer.h"
#include "velmora_client_lib/velm_video/details/stream/session_subscriber_manager.h"
#include "velmora_client_lib/velm_video/details/stream/stream_p2p.h"
#include "velmora_client_lib/velm_video/records/stream_settings.h"

namespace com::velmora::video {

class BufferManager;

// What the screen-share manager hands every session; the two kinds' own records begin with these members.
// All but `buffer_manager` are required.
struct SessionBaseDependencies {
    std::shared_ptr<BufferManager> buffer_manager;
    SessionSubscriberManager::Sink subscriber_sink;
    std::shared_ptr<IdGenerator<unsigned long>> subscriber_id_generator;
    std::shared_ptr<webrtc::Thread> subscriber_thread;
    std::shared_ptr<IdGenerator<unsigned long>> id_generator;
    std::shared_ptr<webrtc::Thread> network_thread;
    std::shared_ptr<webrtc::Thread> signaling_thread;
    // One signalling text to the peer the identifier names.
    std::function<void(const PeerIdentifier&, const std::string&)> send_signaling;
    // (session id, event name, payload object) to the interface.
    std::function<void(uint64_t, const std::string&, const nlohmann::json&)> send_event;
    // The STUN hosts every peer stream of the session tries (see StreamP2PParams); empty: none.
    std::vector<std::string> stun_hosts;
    // The name a person knows a peer by (a server client's nickname), for the log; may be empty, and may answer
    // an empty text. Asked as a peer stream is made, never on the signalling thread.
    std::function<std::string(const PeerIdentifier&)> peer_name;
};

class SessionBase : public std::enable_shared_from_this<SessionBase> {
public:
    using Message = payload::Stream_Signaling_Commands_Base;
    using Reply = std::function<void(std::optional<Message>)>;
    static constexpr int64_t kStatsIntervalUs = 2'000'000;

    virtual ~SessionBase();
    SessionBase(const SessionBase&) = delete;
    SessionBase& operator=(const SessionBase&) = delete;

    // A signalling message from `from` for this session; `reply` gets the answer for that peer, or an empty
    // optional when the message was not handled.
    virtual void OnStreamSignalingMessage(const PeerIdentifier& from, const Message& message, Reply reply) = 0;
    virtual nlohmann::json GetSessionInfo() = 0;
    // Stores the identifier the session is published under; the kinds announce it after this.
    virtual void SetSessionIdentifier(const StreamIdentifier& identifier);
    // Restarts codec negotiation and offer/answer on every connection.
    virtual void RenegotiateConnections() = 0;
    // Applies the present values and reports "update" {"uiState": those values}.
    virtual void UpdateUiState(const Session_Ui_State& update);
    // A copy of the session's connections; an entry may be empty.
    virtual std::vector<std::shared_ptr<StreamP2P>> GetConnections() = 0;
    // Adds the kind's own figures to the statistics report being built; runs with the statistics lock held.
    virtual void AddOwnStats() {}

    uint64_t id() const { return id_; }
    const PeerIdentifier& stream_identifier() const { return stream_identifier_; }
    const std::shared_ptr<SessionSubscriberManager>& subscriber_manager() const { return subscriber_manager_; }
    const std::shared_ptr<ScalableSharedVideoTransformer>& transformer() const { return transformer_; }

    // Events to the interface (no lock of the session is taken).
    void SendEvent(const std::string& name, const nlohmann::json& payload) const;
    void SendUpdate(const nlohmann::json& payload) const;
    // "closeSession" {"reason": reason, or 0 without one}.
    void SendCloseSession(std::optional<int32_t> reason = std::nullopt) const;

    // Configuration and identifiers. SetConfig and ApplyConfigUpdate report while holding the state lock: the
    // event callable must not call back into them.
    void SetConfig(const Stream_Config& config);
    std::optional<Stream_Config> GetConfig() const;
    // {} while none is stored.
    nlohmann::json GetConfigJson() const;
    // False (and nothing changes) while no configuration is stored; reports "update" when anything was present.
    bool ApplyConfigUpdate(const Updated_Session& update);
    StreamIdentifier GetSessionIdentifier() const;
    nlohmann::json GetSessionIdentifierJson() const;
    // {"muted", "volume", "hidden"} as they stand.
    nlohmann::json GetUiStateJson() const;

    // Each reports "update" when its flag changes; pausing the video pauses the audio too.
    void SetPaused(bool paused);
    void SetAudioPaused(bool paused);
    void SetAudioSupported(bool supported);
    bool IsPaused() const;
    bool IsAudioPaused() const;
    bool IsAudioSupported() const;

    // The peer's name for a new peer stream's parameters (empty when nobody can tell it).
    std::string PeerName(const PeerIdentifier& peer) const { return peer_name_ ? peer_name_(peer) : std::string(); }

    // The message as compact JSON text {"args", "cmd"} through the signalling callable.
    void SendSignalingMessage(const PeerIdentifier& to, const Message& message) const;

    // The renderers' commands, handed to the subscriber manager; its result code.
    uint32_t OnSubscriberCommand(const vl_session_subscriber_command_t& command);
    uint32_t AddSubscriber(const vl_session_subscriber_command_t& command, vl_session_subscriber_command_t* reply);
    uint32_t RemoveSubscriber(const vl_session_subscriber_command_t& command);

    // Starts (or restarts: an earlier loop ends) the report every two seconds; the session must be owned by a
    // shared pointer. A cycle that found nothing to report plans the next one all the same, so a session whose
    // first viewer comes later still reports.
    void StartStatsReporting();
    void StopStatsReporting();

protected:
    // Throws std::invalid_argument "dependencies must not be null" when a required member is missing.
    SessionBase(uint64_t id, const SessionBaseDependencies& dependencies, PeerIdentifier stream_identifier = {});

    // What the kinds' static Create do: make the session, run its Init, and give nothing when Init fails or
    // construction or Init throws.
    template <class Session, class... Args>
    static std::shared_ptr<Session> MakeSession(Args&&... args)
    {
        try {
            auto session = std::make_shared<Session>(std::forward<Args>(args)...);
            if (!session->Init()) return nullptr;
            return session;
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    // With `state_mutex_` held exclusively.
    bool ApplyConfigUpdateLocked(const Updated_Session& update);

    const uint64_t id_;
    StreamIdentifier session_identifier_;
    const PeerIdentifier stream_identifier_;
    std::optional<Stream_Config> config_;
    // Also guards the kinds' own lists.
    mutable std::shared_mutex state_mutex_;
    const std::shared_ptr<BufferManager> buffer_manager_;
    const std::shared_ptr<SessionSubscriberManager> subscriber_manager_;
    const std::shared_ptr<IdGenerator<unsigned long>> id_generator_;
    const std::shared_ptr<webrtc::Thread> network_thread_;
    const std::shared_ptr<webrtc::Thread> signaling_thread_;
    const std::function<void(const PeerIdentifier&, const std::string&)> send_signaling_;
    const std::function<void(uint64_t, const std::string&, const nlohmann::json&)> send_event_;
    const std::vector<std::string> stun_hosts_;
    const std::function<std::string(const PeerIdentifier&)> peer_name_;
    const std::shared_ptr<ScalableSharedVideoTransformer> transformer_;

    mutable std::shared_mutex flags_mutex_;
    bool paused_ = false;
    bool audio_paused_ = false;
    bool audio_supported_ = false;
    bool muted_ = false;
    double volume_ = 1.0;
    bool hidden_ = false;

    // The statistics loop runs while its token holds true; replacing or releasing the token ends it.
    std::mutex stats_mutex_;
    std::shared_ptr<bool> stats_token_;
    size_t stats_expected_ = 0;
    size_t stats_received_ = 0;
    // Connection id (decimal) or the kind's own key to its figures; AddOwnStats adds here.
    std::map<std::string, nlohmann::json> stats_collected_;

private:
    // Under the flags lock: reports {key: value} when the flag changes.
    void SetFlag(bool& flag, bool value, const char* key);
    bool ReadFlag(const bool& flag) const;
    void PlanStatsCycle(std::weak_ptr<bool> token);
    void StatsReportingLoop(std::weak_ptr<bool> token);
    // `report` is null for a connection that gave none (gone, or never made).
    void OnConnectionStats(uint64_t connection_id, const webrtc::scoped_refptr<const webrtc::RTCStatsReport>& report,
                           std::weak_ptr<bool> token);
    // With `stats_mutex_` held.
    void FinishStatsRound(std::weak_ptr<bool> token);
};

}  // namespace com::velmora::video
