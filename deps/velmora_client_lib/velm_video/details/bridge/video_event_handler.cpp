#include "velmora_client_lib/velm_video/details/bridge/video_event_handler.h"

#include <algorithm>
#include <mutex>

#include "velmora_client_lib/velm_video/details/bridge/stream_event_payloads.h"
#include "velmora_client_lib/velm_video/details/stream/stream_log.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"

namespace com::velmora::video {

namespace {

constexpr int32_t kEnterVisibility = 0;
constexpr int32_t kLeaveVisibility = 2;

const PeerIdentifierServer* server_peer(const PeerIdentifier& identifier)
{
    return std::get_if<PeerIdentifierServer>(&identifier);
}

clientlib::Stream_Info core_stream_info(const payload::Stream_Info_Entry& entry)
{
    return {static_cast<const Stream_Config&>(entry), entry.identifier, entry.viewer};
}

void deliver_event(const Video_Event_Handler::Event_Sink& sink, const std::string& name, uint64_t connectionId,
                   nlohmann::json payload, const std::string& returnCode)
{
    if (!sink) return;
    const std::string text = stream_event_text(name, connectionId, std::move(payload), returnCode);
    sink(text.c_str());
}

}  // namespace

std::string stream_event_text(const std::string& name, uint64_t connectionId, nlohmann::json payload,
                              const std::string& returnCode)
{
    nlohmann::json event = nlohmann::json::object();
    event["cmd"] = name;
    event["connectionId"] = connectionId;
    event["payload"] = std::move(payload);
    if (!returnCode.empty()) event["returnCode"] = returnCode;
    // A stream name from the server that is not UTF-8 must not cost the event (or throw on this thread).
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Video_Event_Handler::Video_Event_Handler(I_Connection_Video& connection, Event_Sink sink,
                                         std::shared_ptr<I_Stream_Sessions> sessions)
    : m_connection(connection), m_sink(std::move(sink)), m_sessions(std::move(sessions))
{
    register_notifications();
}

Video_Event_Handler::~Video_Event_Handler() = default;

void Video_Event_Handler::send_event(const std::string& name, nlohmann::json payload,
                                     const std::string& returnCode) const
{
    deliver_event(m_sink, name, m_connection.getServerConnectionHandlerID(), std::move(payload), returnCode);
}

void Video_Event_Handler::resolve(const std::string& returnCode, nlohmann::json value)
{
    m_connection.getReturnCodeManager().complete(returnCode, 0, std::string(), std::move(value));
}

// ---- Channel tracking ------------------------------------------------------------------------------------------

void Video_Event_Handler::recordClientMove(uint16_t clientId, int32_t visibility, uint64_t fromChannel,
                                           uint64_t toChannel)
{
    // The connection holds its lock here: only its unlocked getters, and our lock inside it.
    {
        std::shared_lock lock(m_state->lock);
        if (m_state->refetchAll) return;  // everything is fetched again anyway
    }
    const uint16_t own = m_connection.getClientIDUnlocked();
    const uint64_t ownChannel = m_connection.getOwnChannelIDUnlocked();
    if (clientId == own) {
        std::unique_lock lock(m_state->lock);
        m_state->refetchAll = true;
    }
    if (visibility != kEnterVisibility) {
        if (fromChannel == ownChannel) {
            std::unique_lock lock(m_state->lock);
            m_state->registry.erase(clientId);
            // Another client out of the channel (to another, or off the server) watches none of its streams.
            if (clientId != own && (visibility == kLeaveVisibility || toChannel != ownChannel)) m_state->gone.push_back(clientId);
            return;
        }
        if (visibility == kLeaveVisibility) return;
    }
    if (toChannel == ownChannel && clientId != own) {
        std::unique_lock lock(m_state->lock);
        auto& missing = m_state->missing;
        if (std::find(missing.begin(), missing.end(), clientId) == missing.end()) missing.push_back(clientId);
    }
}

void Video_Event_Handler::processClientMoveBatch()
{
    std::vector<uint16_t> requested;
    std::vector<uint16_t> gone;
    bool wholeChannel = false;
    {
        std::unique_lock lock(m_state->lock);
        gone = std::exchange(m_state->gone, {});
        if (m_state->refetchAll) {
            m_state->missing.clear();
            m_state->registry.clear();
        }
        if (m_state->subscribed && !m_state->missing.empty()) {
            requested = std::exchange(m_state->missing, {});
        } else if (m_state->subscribed && m_state->refetchAll) {
            wholeChannel = true;
        }
        m_state->missing.clear();
        m_state->refetchAll = false;
    }
    // Here, with neither the connection's lock nor ours held: the sessions close connections.
    if (m_sessions) {
        for (const uint16_t client : gone) m_sessions->client_gone(m_connection.getServerConnectionHandlerID(), client);
    }
    if (wholeChannel) {
        // The connection is asked for its channel without our lock held.
        const Channel_Snapshot channel = channel_snapshot();
        std::unique_lock lock(m_state->lock);
        if (m_state->subscribed) requested = take_request(channel);
    }
    send_stream_info_request(std::move(requested));
}

uint32_t Video_Event_Handler::setStreamInfoSubscribed(bool subscribe)
{
    if (!subscribe) {
        std::unique_lock lock(m_state->lock);
        m_state->subscribed = false;
        return 0;
    }
    {
        std::shared_lock lock(m_state->lock);
        if (m_state->subscribed) return 0;
    }
    const Channel_Snapshot channel = channel_snapshot();
    std::vector<uint16_t> requested;
    {
        std::unique_lock lock(m_state->lock);
        if (m_state->subscribed) return 0;
        requested = take_request(channel);
        m_state->subscribed = true;
    }
    send_stream_info_request(std::move(requested));
    return 0;
}

Video_Event_Handler::Channel_Snapshot Video_Event_Handler::channel_snapshot()
{
    Channel_Snapshot snapshot;
    snapshot.ownClient = m_connection.getClientID();
    const uint64_t channel = m_connection.getOwnChannelID();
    if (m_connection.getChannelClientList(channel, snapshot.clients) != 0) snapshot.clients.clear();
    return snapshot;
}

std::vector<uint16_t> Video_Event_Handler::take_request(const Channel_Snapshot& channel)
{
    auto& missing = m_state->missing;
    if (missing.empty()) {
        for (const uint16_t client : channel.clients) {
            if (client != channel.ownClient && m_state->registry.count(client) == 0) missing.push_back(client);
        }
    }
    return std::exchange(missing, {});
}

void Video_Event_Handler::send_stream_info_request(std::vector<uint16_t> clientIds)
{
    if (clientIds.empty()) return;
    const std::string returnCode = make_random_string(5);
    const CommandBuilder command = m_commands.request_stream_info(clientIds);
    // The answer, a "notifystreaminfo" with this code, is merged before the code is resolved: the callback
    // then reports every requested client's streams as the registry holds them.
    std::weak_ptr<State> weakState = m_state;
    auto done = [weakState, sink = m_sink, connectionId = m_connection.getServerConnectionHandlerID(),
                 clientIds](unsigned int error, const std::string&, const nlohmann::json&) {
        if (error != 0) return;
        const auto state = weakState.lock();
        if (!state) return;
        std::vector<payload::Stream_Info_Entry> entries;
        {
            std::shared_lock lock(state->lock);
            for (const uint16_t client : clientIds) {
                const auto it = state->registry.find(client);
                if (it != state->registry.end()) entries.insert(entries.end(), it->second.begin(), it->second.end());
            }
        }
        deliver_event(sink, "streamInfoReplace", connectionId, payload::stream_info_replace_payload(entries, clientIds),
                      std::string());
    };
    auto& pending = m_connection.getReturnCodeManager();
    pending.add(std::move(done), returnCode);
    if (const uint32_t error = m_connection.sendCommand(command, returnCode.c_str(), nullptr, false, false)) {
        pending.complete(returnCode, error, std::string(), nlohmann::json());
    }
}

// ---- Registry ---------------------------------------------------------------------------------------------------

void Video_Event_Handler::merge_stream_info(const std::vector<payload::Stream_Info_Entry>& entries)
{
    // Every client that occurs in the answer gets exactly its entries in it; other clients keep theirs.
    std::unique_lock lock(m_state->lock);
    std::vector<uint16_t> reset;
    for (const payload::Stream_Info_Entry& entry : entries) {
        const auto* peer = server_peer(entry.identifier);
        if (peer == nullptr) continue;
        const uint16_t client = peer->clientId;
        auto& list = m_state->registry[client];
        if (std::find(reset.begin(), reset.end(), client) == reset.end()) {
            list.clear();
            reset.push_back(client);
        }
        store_stream(list, entry);
    }
}

void Video_Event_Handler::store_stream(std::vector<payload::Stream_Info_Entry>& list, payload::Stream_Info_Entry entry)
{
    const auto* peer = server_peer(entry.identifier);
    if (peer == nullptr) return;
    // A stream announced again (the server repeats itself, or it was started anew) is the same stream.
    const auto same = std::find_if(list.begin(), list.end(), [peer](const payload::Stream_Info_Entry& e) {
        const auto* stored = server_peer(e.identifier);
        return stored && stored->serverSessionId == peer->serverSessionId;
    });
    if (same != list.end()) {
        *same = std::move(entry);
    } else if (list.size() < kMaxStreamsPerClient) {
        list.push_back(std::move(entry));
    } else {
        stream_log(logging::LogLevel_DEBUG, "stream registry: client " + std::to_string(peer->clientId) + " has " +
                                                std::to_string(kMaxStreamsPerClient) + " streams already, one more not kept");
    }
}

std::vector<payload::Stream_Info_Entry> Video_Event_Handler::all_streams()
{
    std::shared_lock lock(m_state->lock);
    std::vector<payload::Stream_Info_Entry> out;
    for (const auto& [client, list] : m_state->registry) out.insert(out.end(), list.begin(), list.end());
    return out;
}

std::optional<payload::Stream_Info_Entry> Video_Event_Handler::find_stream(uint16_t clientId,
                                                                           const std::string& serverSessionId)
{
    std::shared_lock lock(m_state->lock);
    const auto it = m_state->registry.find(clientId);
    if (it == m_state->registry.end()) return std::nullopt;
    for (const payload::Stream_Info_Entry& entry : it->second) {
        const auto* peer = server_peer(entry.identifier);
        if (peer && peer->serverSessionId == serverSessionId) return entry;
    }
    return std::nullopt;
}

std::vector<clientlib::Stream_Info> Video_Event_Handler::streamInfos()
{
    std::vector<clientlib::Stream_Info> out;
    for (const payload::Stream_Info_Entry& entry : all_streams()) out.push_back(core_stream_info(entry));
    return out;
}

std::optional<clientlib::Stream_Info> Video_Event_Handler::findStreamInfo(uint16_t clientId,
                                                                          const std::string& serverSessionId)
{
    const auto entry = find_stream(clientId, serverSessionId);
    if (!entry) return std::nullopt;
    return core_stream_info(*entry);
}

Stream_Command_Handler_Factory video_event_handler_factory(
    std::function<std::shared_ptr<I_Stream_Sessions>(const std::shared_ptr<I_Screenshare_Manager>&)> sessions)
{
    return [sessions = std::move(sessions)](I_Connection_Video& connection, std::function<void(const char*)> sink,
                                            std::shared_ptr<I_Screenshare_Manager> manager)
               -> std::unique_ptr<I_Stream_Command_Handler> {
        return std::make_unique<Video_Event_Handler>(connection, std::move(sink),
                                                     sessions ? sessions(manager) : nullptr);
    };
}

}  // namespace com::velmora::video
