// The stream side of one server connection: it reads the server's stream notifications into actions and
// events for the interface, and keeps the registry of the streams that the other clients of the own channel
// share, following clients as they enter and leave that channel and fetching the stream lists it lacks.
//
// Locks: the connection's lock may be held when the connection calls in (client moves); the handler's own
// lock is never held while it calls the connection, its return codes, the stream sessions or the event sink,
// so neither order can meet the other.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/src/connection_interfaces.h"
#include "velmora_client_lib/src/servercon_neighbours.h"
#include "velmora_client_lib/velm_video/details/bridge/stream_commands.h"
#include "velmora_client_lib/velm_video/details/bridge/stream_notifications.h"
#include "velmora_client_lib/velm_video/records/stream_signaling.h"

namespace com::velmora::video {

// What the notifications ask of the client's stream sessions.
class I_Stream_Sessions {
public:
    virtual ~I_Stream_Sessions() = default;
    // The session of `key`, when there is one, takes the changed settings.
    virtual void apply_update(const StreamIdentifier& key, const payload::Updated_Session_Notify& update) = 0;
    // The own stream of the viewer's session drops the viewer's connection.
    virtual void remove_client(const PeerIdentifier& viewer) = 0;
    // A client of the connection left the server or the own channel: the own streams there drop its connection
    // and its request, as when it withdraws (the server may say nothing more of it).
    virtual void client_gone(uint64_t connectionId, uint16_t clientId) = 0;
    // The watched session of `key` ends: told that the own client left it, or removed and stopped.
    virtual void end_inbound_session(const StreamIdentifier& key, std::optional<int32_t> reason,
                                     bool ownClientLeft) = 0;
    virtual void on_join_request(const PeerIdentifier& viewer, bool remove) = 0;
    virtual void on_signaling_message(const PeerIdentifier& peer, payload::Stream_Signaling_Commands_Base message) = 0;
    virtual void on_signaling_json(const PeerIdentifier& peer, const nlohmann::json& message) = 0;
};

// The sessions of the library's screen-share manager; null when `manager` is not one.
std::shared_ptr<I_Stream_Sessions> screenshare_stream_sessions(const std::shared_ptr<I_Screenshare_Manager>& manager);

class Video_Event_Handler final : public I_Stream_Command_Handler {
public:
    using Event_Sink = std::function<void(const char*)>;
    // The registry keeps at most this many streams of one client (a client shares a screen and a camera);
    // announcements past it are not kept.
    static constexpr size_t kMaxStreamsPerClient = 16;

    // Registers the ten notification parsers and payload handlers with `connection`, which owns the handler
    // and outlives it. `sink` (may be empty) receives every event's text; `sessions` may be null.
    Video_Event_Handler(I_Connection_Video& connection, Event_Sink sink, std::shared_ptr<I_Stream_Sessions> sessions);
    ~Video_Event_Handler() override;

    // I_Stream_Command_Handler
    void recordClientMove(uint16_t clientId, int32_t visibility, uint64_t fromChannel, uint64_t toChannel) override;
    void processClientMoveBatch() override;
    uint32_t setStreamInfoSubscribed(bool subscribe) override;
    std::vector<clientlib::Stream_Info> streamInfos() override;
    std::optional<clientlib::Stream_Info> findStreamInfo(uint16_t clientId, const std::string& serverSessionId) override;

    std::vector<payload::Stream_Info_Entry> all_streams();
    std::optional<payload::Stream_Info_Entry> find_stream(uint16_t clientId, const std::string& serverSessionId);

private:
    // The registry and the bookkeeping of the channel; shared with the fetch callbacks, which may outlive the
    // handler inside the connection's return codes.
    struct State {
        std::shared_mutex lock;
        bool refetchAll = false;
        std::vector<uint16_t> missing;
        bool subscribed = false;
        std::unordered_map<uint16_t, std::vector<payload::Stream_Info_Entry>> registry;
        // Other clients that left the server or the own channel since the last batch.
        std::vector<uint16_t> gone;
        State() { registry.max_load_factor(1.0f); }
    };
    // The own client and the clients of its channel, read from the connection.
    struct Channel_Snapshot {
        uint16_t ownClient = 0;
        std::vector<uint16_t> clients;
    };

    Channel_Snapshot channel_snapshot();
    // With the state's exclusive lock held: the clients to request (missing, or when that is empty every
    // other client of the channel without a list), missing emptied.
    std::vector<uint16_t> take_request(const Channel_Snapshot& channel);
    void send_stream_info_request(std::vector<uint16_t> clientIds);
    void merge_stream_info(const std::vector<payload::Stream_Info_Entry>& entries);
    // With the state's exclusive lock held: `entry` in its client's list, in place of one of the same id.
    static void store_stream(std::vector<payload::Stream_Info_Entry>& list, payload::Stream_Info_Entry entry);
    void send_event(const std::string& name, nlohmann::json payload, const std::string& returnCode) const;
    void resolve(const std::string& returnCode, nlohmann::json value);
    void register_notifications();  // video_event_dispatch.cpp

    // The ten actions (video_event_dispatch.cpp).
    std::error_code on_stream_started(const payload::Stream_Started& p, const std::string& returnCode);
    std::error_code on_stream_stopped(const payload::Stream_Stopped& p, const std::string& returnCode);
    std::error_code on_stream_updated(const payload::Updated_Session_Notify& p, const std::string& returnCode);
    std::error_code on_stream_client_left(const payload::Stream_Client_Left& p, const std::string& returnCode);
    std::error_code on_stream_info(const payload::Stream_Info& p, const std::string& returnCode);
    std::error_code on_stream_attendees(const payload::Stream_Attendees& p, const std::string& returnCode);
    std::error_code on_join_request(const payload::Stream_Join_Request& p, const std::string& returnCode);
    std::error_code on_join_response(const payload::Join_Stream_Response& p, const std::string& returnCode);
    std::error_code on_stream_client_joined(const payload::Stream_Client_Joined& p, const std::string& returnCode);
    std::error_code on_stream_signaling(const payload::Stream_Signaling_Parsed& p, const std::string& returnCode);

    I_Connection_Video& m_connection;
    const Event_Sink m_sink;
    const std::shared_ptr<I_Stream_Sessions> m_sessions;
    const std::shared_ptr<State> m_state = std::make_shared<State>();
    Stream_Commands m_commands;
};

// The one event text: {"cmd", "connectionId", "payload", "returnCode" (only when not empty)}, compact, keys in
// byte order; text that is not UTF-8 is replaced rather than refused.
std::string stream_event_text(const std::string& name, uint64_t connectionId, nlohmann::json payload,
                              const std::string& returnCode);

// The factory the library core makes every connection's stream handler with; `sessions` turns the library's
// screen-share manager into the sessions the handler drives.
Stream_Command_Handler_Factory video_event_handler_factory(
    std::function<std::shared_ptr<I_Stream_Sessions>(const std::shared_ptr<I_Screenshare_Manager>&)> sessions =
        screenshare_stream_sessions);

}  // namespace com::velmora::video
