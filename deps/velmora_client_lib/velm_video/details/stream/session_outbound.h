// The sending side of one published stream: a screen, a window or a camera shown to any number of viewers.
// It owns its own peer-connection factory, the capture (capturer, track source, outgoing tracks and the capture
// status), one peer stream per viewer with the pending join requests and the codec alignment between viewers,
// the ban list, the pause handling and the configuration update.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "velmora_client_lib/src/servercon_neighbours.h"
#include "velmora_client_lib/velm_video/details/capture/capture_base.h"
#include "velmora_client_lib/velm_video/details/stream/capturer_track_source.h"
#include "velmora_client_lib/velm_video/details/stream/session_base.h"
#include "velmora_client_lib/velm_video/records/source_records.h"
#include "webrtc/capture/video_capture.h"

namespace com::velmora::video {

namespace codec {
class VelmoraSFUEncoderBroadcaster;
}
class SourceGatherer;
class AudioCaptureManager;
struct SourceWithProxy;

// How the session gets its capturers (tests hand in their own). An empty desktop one captures the platform's
// screens and windows; an empty camera one opens the platform's camera.
struct Capturer_Makers {
    using Desktop = std::function<std::shared_ptr<CaptureBase>(
        int32_t type, int64_t source_id, std::optional<int64_t> proxy_id, bool paused,
        std::shared_ptr<CaptureSinkInterface> sink, std::shared_ptr<webrtc::Thread> work_thread,
        std::shared_ptr<BufferManager> buffers)>;
    using Camera = std::function<std::shared_ptr<CaptureBase>(
        std::shared_ptr<CaptureSinkInterface> sink, const std::string& device_id,
        const webrtc::VideoCaptureCapability& capability, bool paused, std::shared_ptr<webrtc::Thread> work_thread)>;
    Desktop desktop;
    Camera camera;
    // The platform's camera device list (best matching capability); empty: the platform's own.
    std::function<std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo>()> device_info;
};

struct SessionOutboundDependencies : SessionBaseDependencies {
    std::shared_ptr<SourceGatherer> source_gatherer;
    std::shared_ptr<AudioCaptureManager> audio_capture_manager;
    std::shared_ptr<webrtc::Thread> work_thread;
    std::shared_ptr<webrtc::Thread> audio_capturing_thread;
    webrtc::scoped_refptr<webrtc::AudioDecoderFactory> audio_decoder_factory;
    webrtc::scoped_refptr<webrtc::AudioDeviceModule> audio_device_module;
    Capturer_Makers capturers;
    // Local addresses ICE may use (empty: all); tests keep their connections on loopback with it.
    std::vector<std::string> ice_local_addresses;
};

class SessionOutbound : public SessionBase, public I_Session_Outbound {
    struct Token {};

public:
    enum CaptureStatus : int32_t {
        kCaptureFailed = -1,
        kCaptureNone = 0,
        kCaptureNoVideoPaused = 1,
        kCaptureNoVideo = 2,
        kCapturePaused = 3,
        kCaptureActive = 4,
    };
    // (error code, connection id, offer text): 0 with the new connection's id and its offer, or an error with
    // 0 and an empty text (a decline is 0 with neither).
    using JoinDone = std::function<void(uint32_t, uint64_t, const std::string&)>;
    using CodeDone = std::function<void(uint32_t)>;

    // The field trials every session's factory is made with.
    static const std::string& FieldTrials();

    SessionOutbound(Token, uint64_t id, const SessionOutboundDependencies& dependencies);
    // Empty when a dependency is missing or the factory cannot be made.
    static std::shared_ptr<SessionOutbound> Create(uint64_t id, const SessionOutboundDependencies& dependencies);
    ~SessionOutbound() override;

    // Runs on the signalling thread (a call from elsewhere blocks until it ran there).
    bool Init();

    // SessionBase
    void OnStreamSignalingMessage(const PeerIdentifier& from, const Message& message, Reply reply) override;
    nlohmann::json GetSessionInfo() override;
    void SetSessionIdentifier(const StreamIdentifier& identifier) override;
    void RenegotiateConnections() override;
    std::vector<std::shared_ptr<StreamP2P>> GetConnections() override;
    void AddOwnStats() override;

    // Pause or resume; the audio stays paused while the configuration has audio off. With `renegotiate`
    // every connection makes a new offer.
    void Pause(bool paused, bool renegotiate);
    // True when added (an entry of the same id and type is not added twice) / when removed; the event is sent
    // either way. A ban names a viewer by its "id": a voice server's client id in decimal, a chat room's user
    // id; the viewer's join requests are then dropped, and one still pending is refused when accepted.
    bool AddBan(const Ban_Entry& entry);
    bool RemoveBan(const Ban_Entry& entry);
    bool IsBanned(const PeerIdentifier& viewer) const;
    // 0x1602 without a configuration; with a new source, 1 when it could not be set up (the previous
    // configuration comes back), else 0.
    void UpdateConfig(const Update_Session& update, std::shared_ptr<I_Session_Outbound> source_session, CodeDone done);
    // Applies the source later on the signalling thread; `done` (may be empty) gets the capture status.
    void UpdateCapture(const CapturableSourceInfo& info, std::function<void(int32_t)> done);
    // On the signalling thread.
    void ApplySourceInfo(const CapturableSourceInfo& info);
    int32_t GetCaptureStatus() const;

    // Viewers. A request of a banned viewer is dropped; a withdrawal drops the viewer's pending request and, for a
    // viewer already let in, is its leaving: its connection closes ("streamClientLeft").
    void OnJoinStreamRequest(const PeerIdentifier& viewer, bool is_remove);
    // 0x1607 when the viewer has no pending request; a viewer still connected loses that connection first. A
    // banned viewer's request is answered as refused.
    void ResolveJoinRequest(const PeerIdentifier& viewer, bool accept, JoinDone done);
    void CreateConnection(const PeerIdentifier& viewer, JoinDone done);
    // 0x1603 when there is no such connection; `done` may be empty.
    void RemoveConnection(uint64_t connection_id, CodeDone done);
    void RemoveConnection(const PeerIdentifier& viewer, CodeDone done);
    void OnConnectionStatusChanged(uint64_t connection_id, StreamP2P::State state);
    void OnRemoteSupportedCodecsChanged();
    // The codecs all viewers share (a viewer whose set is unknown counts for none); 0 without any.
    int32_t GetCommonRemoteCodecs() const;

    // Taking over another session's capture: each takes that session's capture lock.
    std::shared_ptr<CaptureBase> TakeCapturer();
    webrtc::scoped_refptr<webrtc::AudioSourceInterface> TakeAudioSource();
    std::optional<std::string> GetCameraDeviceId();
    int32_t GetAppliedType() const;

    // I_Session_Outbound
    uint64_t id() const override { return id_; }
    std::optional<Stream_Config> stream_info() override { return GetConfig(); }
    void set_stream_info(const std::optional<Stream_Config>& config) override;
    void set_ui_state(const Session_Ui_State& state) override { UpdateUiState(state); }
    void set_stream_identifier(const StreamIdentifier& identifier) override { SetSessionIdentifier(identifier); }
    void set_stream_identifier(const PeerIdentifier& identifier) override;
    StreamIdentifier session_identifier() override { return GetSessionIdentifier(); }
    nlohmann::json description() override { return GetSessionInfo(); }
    void set_paused(bool paused, bool renegotiate) override { Pause(paused, renegotiate); }
    void switch_source(const Capturable_Source_Info& source, std::function<void(int32_t status)> done) override;
    void update_config(const Update_Session& update, std::optional<std::shared_ptr<I_Session_Outbound>> source,
                       std::function<void(uint32_t error)> done) override;
    void resolve_join_request(const PeerIdentifier& viewer, bool decision,
                              std::function<void(uint32_t, uint64_t, const std::string&)> done) override
    {
        ResolveJoinRequest(viewer, decision, std::move(done));
    }
    void remove_connection(const PeerIdentifier& viewer, std::function<void(uint32_t)> done) override
    {
        RemoveConnection(viewer, std::move(done));
    }
    bool add_ban(const Ban_Entry& ban) override { return AddBan(ban); }
    bool remove_ban(const Ban_Entry& ban) override { return RemoveBan(ban); }

    // Test views.
    webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_for_testing() const { return peer_connection_factory_; }
    std::shared_ptr<CaptureBase> capturer_for_testing() const;
    webrtc::scoped_refptr<webrtc::VideoTrackInterface> video_track_for_testing() const;
    CapturableSourceInfo applied_source_for_testing() const;

private:
    using CaptureLock = std::unique_lock<std::shared_mutex>;
    bool InitHere();
    std::weak_ptr<SessionOutbound> weak_self();
    void SetEncoderBroadcaster(std::shared_ptr<codec::VelmoraSFUEncoderBroadcaster> broadcaster);
    void RemoveMatchingConnection(std::function<bool(const StreamP2P&)> predicate, CodeDone done);
    void ApplyTracksToConnections(webrtc::scoped_refptr<webrtc::VideoTrackInterface> video,
                                  webrtc::scoped_refptr<webrtc::AudioTrackInterface> audio, StreamQuality quality);
    // With `capture_mutex_` held exclusively.
    void ApplyPauseState(bool paused, bool audio_paused, bool renegotiate);
    void StartOfferAnswerAll();

    // Capture (session_outbound_capture.cpp); the lock is the held `capture_mutex_`.
    void SetupCapture(CaptureLock& lock, CapturableSourceInfo& info);
    void SetupScreenOrWindow(CaptureLock& lock, CapturableSourceInfo& info);
    void SetupCamera(CaptureLock& lock, CapturableSourceInfo& info);
    void SetupAdoption(CaptureLock& lock, CapturableSourceInfo& info);
    void SetTrackSources(CaptureLock& lock, webrtc::scoped_refptr<CapturerTrackSource> video,
                         webrtc::scoped_refptr<webrtc::AudioSourceInterface> audio, const Capture_Quality& quality);
    void SetCaptureStatus(int32_t status);
    void ApplyQuality(const Capture_Quality& quality);
    void SetupCapturerCallbacks(CaptureLock& lock);
    void DropCapturer();
    void WatchWindow(const SourceInfoScreenOrWindow& window);
    void WatchCamera(const std::string& device_id);
    // `from`: the capturer that reported; a report of one the session no longer uses is ignored. Empty (the
    // camera watch): always handled.
    void OnCaptureError(const std::optional<std::weak_ptr<CaptureBase>>& from = std::nullopt);
    void OnSourceMinimizationChanged(const std::optional<SourceWithProxy>& report);
    void SetFramesFlowing(bool flowing);
    void SetSourceSelected();
    void Store(const CapturableSourceInfo& info);
    bool Fail();

    mutable std::shared_mutex connections_mutex_;
    std::vector<std::shared_ptr<StreamP2P>> connections_;
    mutable std::shared_mutex join_requests_mutex_;
    std::vector<PeerIdentifier> join_requests_;
    std::vector<Ban_Entry> bans_;  // under the base's state lock
    mutable std::shared_mutex capture_mutex_;
    const std::shared_ptr<webrtc::Thread> work_thread_;
    const std::shared_ptr<SourceGatherer> source_gatherer_;
    const std::shared_ptr<AudioCaptureManager> audio_capture_manager_;
    const std::shared_ptr<webrtc::Thread> audio_capturing_thread_;
    const webrtc::scoped_refptr<webrtc::AudioDecoderFactory> audio_decoder_factory_;
    const webrtc::scoped_refptr<webrtc::AudioDeviceModule> audio_device_module_;
    const Capturer_Makers capturers_;
    const std::vector<std::string> ice_local_addresses_;
    webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> peer_connection_factory_;
    mutable std::shared_mutex encoder_mutex_;
    std::shared_ptr<codec::VelmoraSFUEncoderBroadcaster> encoder_broadcaster_;
    // The applied quality as the encoder gets it; kept here so that a broadcaster made on the encoder's thread
    // needs no capture lock.
    std::optional<Capture_Quality> encoder_quality_;
    CapturableSourceInfo applied_source_;
    std::optional<uint64_t> minimization_watch_;
    std::optional<uint64_t> camera_watch_;
    int32_t capture_status_ = kCaptureNone;
    std::shared_ptr<CaptureBase> capturer_;
    webrtc::scoped_refptr<CapturerTrackSource> video_track_source_;
    webrtc::scoped_refptr<webrtc::VideoTrackInterface> video_track_;
    webrtc::scoped_refptr<webrtc::AudioSourceInterface> audio_source_;
    webrtc::scoped_refptr<webrtc::AudioTrackInterface> audio_track_;
    std::atomic<uint64_t> publish_time_{0};
};

// The peer stream's form of a capture quality.
StreamQuality to_stream_quality(const Capture_Quality& quality);
// The encoder's limits of a capture quality (bitrate first).
std::array<int64_t, 4> stream_limits(const Capture_Quality& quality);
// The session part of a viewer's identifier (the peer dropped).
StreamIdentifier session_of(const PeerIdentifier& identifier);

}  // namespace com::velmora::video
