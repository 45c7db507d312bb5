// The one owner of every stream session of a library instance: the four video threads, the objects all
// sessions share (frame buffers, source gatherer, audio capture, audio device module, ids, the viewers'
// peer-connection factory), the outbound and inbound session lists, and the paths from sessions to the rest
// of the client (signalling texts, session and interface events, subscriber commands). It also answers what
// this machine can capture and passes the codec settings on.
#pragma once

#include <chrono>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/src/servercon_neighbours.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/velm_video/details/stream/session_inbound.h"
#include "velmora_client_lib/velm_video/details/stream/session_outbound.h"
#include "velmora_client_lib/velm_video/details/stream/stun_hosts.h"
#include "velmora_client_lib/velm_video/records/chat_call_events.h"

namespace com::velmora::video {

class ThumbnailCapturer;

class ScreenshareManager : public I_Screenshare_Manager, public std::enable_shared_from_this<ScreenshareManager> {
    struct Token {};

public:
    using OutboundDone = std::function<void(uint32_t, std::shared_ptr<SessionOutbound>)>;
    using InboundDone = std::function<void(uint32_t, std::shared_ptr<SessionInbound>)>;
    using CloseTarget = std::variant<std::monostate, uint64_t, StreamIdentifier>;
    using Closed = std::variant<std::monostate, std::shared_ptr<SessionOutbound>, std::shared_ptr<SessionInbound>>;
    using CloseDone = std::function<void(uint32_t, const Closed&)>;

    // What tests change: the capturer makers (empty: the platform's), the local addresses ICE may use, and
    // the STUN hosts the manager starts with (see SetStunHosts).
    struct Options {
        Capturer_Makers capturers;
        std::vector<std::string> ice_local_addresses;
        std::vector<std::string> stun_hosts;
        // The name a person knows a peer by, for the log's stage lines (empty: the peer's number or id).
        std::function<std::string(const PeerIdentifier&)> peer_name;
    };

    // The tables are copied; `send_signaling` carries a text to the peer a stream identifier names (empty: the
    // texts are dropped with a warning).
    static std::shared_ptr<ScreenshareManager> Create(const ClientUIFunctions* functions, const ClientUIFunctionsRare* rare,
                                                      Signalling_Sender send_signaling, Options options = {});
    // A manager let go while one of its own tasks still holds it is destroyed a little later, on a thread of
    // its own. An owner that is about to end (the library's teardown, a test's end) lets go of its managers and
    // waits here until none is alive, threads and factory included: one outliving its owner would run into
    // what the process destroys at exit. False when some are still alive after `limit`.
    static bool WaitForDestructions(std::chrono::milliseconds limit = std::chrono::seconds(10));
    ScreenshareManager(Token, const ClientUIFunctions* functions, const ClientUIFunctionsRare* rare,
                       Signalling_Sender send_signaling, Options options);
    ~ScreenshareManager() override;

    // Sessions.
    void CreateOutboundSession(const Capture_Source& source, OutboundDone done);
    void GetOrCreateInboundSession(const PeerIdentifier& identifier, InboundDone done);
    void CreateInboundSession(const PeerIdentifier& identifier, InboundDone done);
    void OnStreamSignalingMessage(const PeerIdentifier& identifier, payload::Stream_Signaling_Commands_Base message);
    // {"cmd": text, "args": any}; anything else is logged at debug and dropped.
    void OnStreamSignalingJson(const PeerIdentifier& identifier, const nlohmann::json& message);
    void OnJoinRequest(bool remove, const PeerIdentifier& viewer);
    void RemoveViewer(const PeerIdentifier& viewer, std::function<void(uint32_t)> done);
    void RemoveSessionsOfConnection(uint64_t connection_id);
    nlohmann::json GetSessionsJson();
    std::vector<std::shared_ptr<SessionOutbound>> GetOutboundSessions();
    std::shared_ptr<SessionOutbound> GetOutboundSessionById(uint64_t id);
    std::shared_ptr<SessionOutbound> GetOutboundSession(const StreamIdentifier& identifier);
    std::shared_ptr<SessionBase> GetSessionById(uint64_t id);
    std::shared_ptr<SessionBase> FindSession(const StreamIdentifier& identifier);
    void CloseSession(const CloseTarget& target, std::optional<int32_t> reason, CloseDone done, bool keep_inbound);
    // {"cmd": name, "payload": payload} to the interface, compact with sorted keys.
    void SendEvent(const std::string& name, const nlohmann::json& payload);
    // One batch of a chat room's call events, {"events": [{"cmd", "args", "sender"?}...], "ownUserId"?}, as the
    // chat library delivers them (screenshare_call_events.cpp). Each event is acted on in order; a bad one is
    // logged and skipped, never thrown.
    void OnMatrixEvents(int32_t chat_id, const std::string& text);

    // Capabilities and codec settings (screenshare_capabilities.cpp).
    Screenshare_Support GetScreenshareSupport();
    std::shared_ptr<ThumbnailCapturer> GetThumbnailCapturer();
    void SetOpenH264Enabled(bool enabled);
    bool LoadOpenH264(const std::string& path);
    uint32_t InitFFmpegCodecs(const std::string& options);
    nlohmann::json GetFFmpegCoders();
    void SetFFmpegCoderOverwrites(const nlohmann::json& overwrites);
    nlohmann::json GetBufferStats();
    // The STUN hosts of the sessions created from now on; open sessions keep the ones they started with.
    void SetStunHosts(std::vector<std::string> hosts);

    // The viewers' shared factory: made once, on first use.
    webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> GetPeerConnectionFactory();
    std::shared_ptr<webrtc::Thread> signaling_thread() const { return m_signaling_thread; }
    std::shared_ptr<webrtc::Thread> network_thread() const { return m_network_thread; }
    std::shared_ptr<webrtc::Thread> work_thread() const { return m_work_thread; }

    // I_Screenshare_Manager
    void forgetServerConnection(uint64_t connectionId) override { RemoveSessionsOfConnection(connectionId); }
    std::shared_ptr<I_Session_Outbound> find_outbound_session(uint64_t id) override { return GetOutboundSessionById(id); }
    std::shared_ptr<I_Session_Outbound> find_outbound_session(const PeerIdentifier& identifier) override;
    std::vector<std::shared_ptr<I_Session_Outbound>> outbound_sessions() override;
    void create_outbound_session(const Capture_Source& source,
                                 std::function<void(uint32_t, std::shared_ptr<I_Session_Outbound>)> done) override;
    void close_session(const Session_Selector& selector, std::optional<int32_t> reason,
                       std::function<void(uint32_t, const Closed_Session&)> done, bool flag) override;
    void get_or_create_inbound_session(const PeerIdentifier& identifier,
                                       std::function<void(uint32_t, std::shared_ptr<I_Session_Inbound>)> done) override;
    nlohmann::json sessions_json() override { return GetSessionsJson(); }
    nlohmann::json buffer_stats() override { return GetBufferStats(); }
    nlohmann::json ffmpeg_coders() override { return GetFFmpegCoders(); }
    void set_ffmpeg_coder_overwrites(const nlohmann::json& overwrites) override { SetFFmpegCoderOverwrites(overwrites); }
    Screenshare_Support support() override { return GetScreenshareSupport(); }
    void set_openh264_support(bool enabled) override { SetOpenH264Enabled(enabled); }
    void set_openh264_library_path(const std::string& path) override { LoadOpenH264(path); }
    void set_stun_hosts(const std::string& hosts) override { SetStunHosts(read_stun_hosts(hosts)); }
    uint32_t set_ffmpeg_user_data(const std::string& json) override { return InitFFmpegCodecs(json); }
    I_Thumbnail_Capturer& thumbnail_capturer() override;
    void handle_matrix_event(int32_t chatConnectionId, std::string_view event) override;
    uint32_t session_subscriber_command(const vl_session_subscriber_command_t& command) override;
    uint32_t add_session_subscriber(const vl_session_subscriber_command_t& command,
                                    vl_session_subscriber_command_t& subscriber) override;
    uint32_t remove_session_subscriber(const vl_session_subscriber_command_t& command) override;

private:
    // The chat-room call events, one handler per "cmd" (matrix_call_events.cpp).
    using Call_Event = Chat_Event;
    void OnCallEvent(int32_t chat_id, const Call_Event& event);
    void OnCallJoinRequest(int32_t chat_id, const std::optional<std::string>& own_user_id, const Call_Event& event);
    void OnCallJoinResponse(int32_t chat_id, const std::optional<std::string>& own_user_id, const Call_Event& event);
    void OnCallSignaling(int32_t chat_id, const std::optional<std::string>& own_user_id, const Call_Event& event);
    void OnCallLeft(int32_t chat_id, const std::optional<std::string>& own_user_id, const Call_Event& event);

    SessionBaseDependencies BaseDependencies();
    void SendStreamSignaling(const PeerIdentifier& identifier, const std::string& text);
    void SendSessionEvent(uint64_t id, const std::string& name, const nlohmann::json& payload);
    void OnOpenH264LoadStatus(int status, bool permitted, const std::string& text);
    void OnFFmpegCodersChanged(const nlohmann::json& coders);
    std::shared_ptr<SessionInbound> FindInboundSession(const StreamIdentifier& identifier);  // list lock held
    std::shared_ptr<SessionOutbound> FindOutboundSession(const StreamIdentifier& identifier);  // list lock held

    // The first member, so the last to go: the manager counts as alive until all else of it is destroyed.
    struct Live_Mark {
        Live_Mark();
        ~Live_Mark();
        Live_Mark(const Live_Mark&) = delete;
        Live_Mark& operator=(const Live_Mark&) = delete;
    };
    Live_Mark m_live;
    const ClientUIFunctions m_ui_functions;
    const std::optional<ClientUIFunctionsRare> m_ui_functions_rare;
    const Signalling_Sender m_clientlib_interface;
    const Options m_options;
    std::mutex m_stun_mutex;
    std::vector<std::string> m_stun_hosts;
    std::mutex m_factory_mutex;
    webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> m_peer_connection_factory;
    std::mutex m_mutex;
    std::shared_ptr<ThumbnailCapturer> m_thumbnail_capturer;
    std::shared_ptr<SourceGatherer> m_source_gatherer;
    std::optional<Screenshare_Support> m_screenshare_support;
    std::shared_ptr<BufferManager> m_buffer_manager;
    std::shared_ptr<webrtc::Thread> m_signaling_thread;
    std::shared_ptr<webrtc::Thread> m_network_thread;
    std::shared_ptr<AudioCaptureManager> m_audio_capture_manager;
    webrtc::scoped_refptr<webrtc::AudioDeviceModule> m_audio_device_module;
    webrtc::scoped_refptr<webrtc::AudioDecoderFactory> m_audio_decoder_factory;
    std::shared_ptr<webrtc::Thread> m_work_thread;
    std::shared_ptr<webrtc::Thread> m_audio_capturing_thread;
    std::shared_mutex m_outbound_mutex;
    std::vector<std::shared_ptr<SessionOutbound>> m_outbound_sessions;
    std::shared_mutex m_inbound_mutex;
    std::vector<std::shared_ptr<SessionInbound>> m_inbound_sessions;
    std::shared_ptr<IncrementingIdGenerator> m_session_id_generator;
    std::shared_ptr<IncrementingIdGenerator> m_subscriber_id_generator;
    SessionSubscriberManager::Sink m_subscriber_sink;
};

// Two session identifiers name the same session: same kind (never none) with equal members.
bool same_session(const StreamIdentifier& a, const StreamIdentifier& b);

}  // namespace com::velmora::video
