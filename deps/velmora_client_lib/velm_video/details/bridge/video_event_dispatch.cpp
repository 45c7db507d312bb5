// What the handler registers with its connection, and the action of each stream notification.
#include <algorithm>
#include <any>
#include <mutex>
#include <typeindex>

#include "velmora_client_lib/velm_video/details/bridge/stream_event_payloads.h"
#include "velmora_client_lib/velm_video/details/bridge/video_event_handler.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"
#include "velmora_client_lib/velm_video/details/stream/stream_log.h"

namespace com::velmora::video {

namespace {

// The registration of one payload type: the handler takes exactly that type out of the std::any.
template <class Payload, class Action>
std::pair<const std::type_index, Payload_Handler> to_any_notify_visitor(const Action& action)
{
    // The type index of Payload is the key under which the connection finds this handler, and the
    // action is copied into the closure because it is called long after this function has
    // returned.
    return {std::type_index(typeid(Payload)), [action](const std::any& payload, const std::string& returnCode) {
                // The cast needs the exact type: a std::any holding another type, even one derived
                // from Payload, throws std::bad_any_cast. Casting to a const reference avoids a
                // copy, so the action sees the payload only for the length of the call.
                return action(std::any_cast<const Payload&>(payload), returnCode);
            }};
}

// The server part of a payload's identifier; a payload without one is dropped by the actions that need it.
const PeerIdentifierServer* server_peer(const payload::Has_Stream_Identifier& p, const char* word)
{
    // The result points into the payload itself, so it is valid only while the payload lives; an
    // action that keeps the identifier must copy it.
    const auto* peer = std::get_if<PeerIdentifierServer>(&p.identifier);
    if (peer == nullptr) stream_log(logging::LogLevel_DEBUG, std::string(word) + ": no server identifier, ignored");
    return peer;
}

StreamIdentifier session_key(const PeerIdentifierServer& peer)
{
    // Slicing is intended here: the client id is dropped and the connection and session id stay.
    // Client 7 with session "a" on connection 1 gives the key {1, "a"}, which is what the sessions
    // are looked up by.
    return static_cast<const StreamIdentifierServer&>(peer);
}

nlohmann::json written(const auto& record)
{
    // Starting from an empty object means a record that writes no fields yields {} and not null.
    nlohmann::json out = nlohmann::json::object();
    payload::write_json(out, record);
    return out;
}

}  // namespace

// Connects two stages: a notification's word selects the parser that makes a typed payload, and
// the payload's type selects the action. The registered closures hold a plain this, so the handler
// must still exist whenever the connection delivers a notification.
void Video_Event_Handler::register_notifications()
{
    for (const payload::Notify_Word& word : payload::kStreamNotifyWords) {
        m_connection.registerCommandParser(std::string(word.word), word.parse);
    }
    auto add = [this](auto registration) {
        m_connection.registerPayloadHandler(registration.first, std::move(registration.second));
    };
    using namespace payload;
    add(to_any_notify_visitor<Stream_Started>([this](const auto& p, const auto& rc) { return on_stream_started(p, rc); }));
    add(to_any_notify_visitor<Stream_Stopped>([this](const auto& p, const auto& rc) { return on_stream_stopped(p, rc); }));
    add(to_any_notify_visitor<Updated_Session_Notify>(
        [this](const auto& p, const auto& rc) { return on_stream_updated(p, rc); }));
    add(to_any_notify_visitor<Stream_Client_Left>(
        [this](const auto& p, const auto& rc) { return on_stream_client_left(p, rc); }));
    add(to_any_notify_visitor<Stream_Info>([this](const auto& p, const auto& rc) { return on_stream_info(p, rc); }));
    add(to_any_notify_visitor<Stream_Attendees>(
        [this](const auto& p, const auto& rc) { return on_stream_attendees(p, rc); }));
    add(to_any_notify_visitor<Stream_Join_Request>(
        [this](const auto& p, const auto& rc) { return on_join_request(p, rc); }));
    add(to_any_notify_visitor<Join_Stream_Response>(
        [this](const auto& p, const auto& rc) { return on_join_response(p, rc); }));
    add(to_any_notify_visitor<Stream_Client_Joined>(
        [this](const auto& p, const auto& rc) { return on_stream_client_joined(p, rc); }));
    add(to_any_notify_visitor<Stream_Signaling_Parsed>(
        [this](const auto& p, const auto& rc) { return on_stream_signaling(p, rc); }));
}

// Stores another client's stream and then reports it. A stream of the own client is not put in the
// registry, but its start is still reported or answered.
std::error_code Video_Event_Handler::on_stream_started(const payload::Stream_Started& p, const std::string& returnCode)
{
    const auto* peer = server_peer(p, "notifystreamstarted");
    if (peer == nullptr) return {};
    if (peer->clientId != m_connection.getClientID()) {
        payload::Stream_Info_Entry entry;
        // Only the base part is assigned, so what the entry adds keeps its default; a newly
        // announced stream is therefore listed with viewer 0.
        static_cast<payload::Stream_Started&>(entry) = p;
        std::unique_lock lock(m_state->lock);
        // Indexing creates the client's list if there is none, and from then on updates for that
        // client are checked against it. Announcing "a" twice leaves one entry with the later
        // settings.
        store_stream(m_state->registry[peer->clientId], std::move(entry));
    }
    // With a return code this answers the client's own "setupstream": the caller gets the stream, and the
    // interface hears of it through that answer alone.
    if (returnCode.empty()) {
        send_event("streamStarted", written(p), returnCode);
    } else {
        resolve(returnCode, written(p));
    }
    return {};
}

std::error_code Video_Event_Handler::on_stream_stopped(const payload::Stream_Stopped& p, const std::string& returnCode)
{
    const auto* peer = server_peer(p, "notifystreamstopped");
    if (peer == nullptr) return {};
    {
        // The lock covers the registry change alone; it is released at the end of this block,
        // before the sessions and the interface are called.
        std::unique_lock lock(m_state->lock);
        const auto it = m_state->registry.find(peer->clientId);
        if (it != m_state->registry.end()) {
            // The list stays in the registry even when its last stream goes. If client 7 had only
            // "a", a later update for "a" finds an empty list and is dropped, whereas a client
            // with no list has its updates passed on.
            std::erase_if(it->second, [peer](const payload::Stream_Info_Entry& entry) {
                const auto* stored = std::get_if<PeerIdentifierServer>(&entry.identifier);
                return stored && stored->serverSessionId == peer->serverSessionId;
            });
        }
    }
    // Runs whether or not the registry knew the stream. The false says that the stream itself
    // ended, as opposed to the own client leaving it.
    if (m_sessions) m_sessions->end_inbound_session(session_key(*peer), p.reason, false);
    // A return code is passed along inside the event here; it does not resolve a waiting request,
    // unlike in the start and update actions.
    send_event("streamStopped", payload::event_payload(p), returnCode);
    return {};
}

// Three cases: a known stream is changed in the registry and passed on, a known client without
// that stream ends the action early, and a client with no list skips the registry but still
// reaches the session and the interface.
std::error_code Video_Event_Handler::on_stream_updated(const payload::Updated_Session_Notify& p,
                                                       const std::string& returnCode)
{
    const auto* peer = server_peer(p, "notifystreamupdated");
    if (peer == nullptr) return {};
    {
        std::unique_lock lock(m_state->lock);
        const auto it = m_state->registry.find(peer->clientId);
        if (it != m_state->registry.end()) {
            auto& list = it->second;
            const auto entry = std::find_if(list.begin(), list.end(), [peer](const payload::Stream_Info_Entry& e) {
                const auto* stored = std::get_if<PeerIdentifierServer>(&e.identifier);
                return stored && stored->serverSessionId == peer->serverSessionId;
            });
            // A client we know whose list lacks the stream: the update is not for a stream we follow.
            if (entry == list.end()) return {};
            // Each field is optional and overwrites the stored one only when the notification
            // carried it.
            if (p.name) entry->name = *p.name;
            if (p.type) entry->type = *p.type;
            if (p.access) entry->access = *p.access;
            if (p.bitrate) entry->bitrate = *p.bitrate;
            if (p.mode) entry->mode = *p.mode;
            if (p.viewerLimit) entry->viewerLimit = *p.viewerLimit;
            // This tests presence, not the value: audio=0 arrives as a present false and does
            // switch the stored flag off, while name and bitrate keep what they had.
            if (p.audio) entry->audio = *p.audio;
        }
    }
    if (m_sessions) m_sessions->apply_update(session_key(*peer), p);
    if (returnCode.empty()) {
        send_event("streamUpdated", written(p), returnCode);
    } else {
        // The caller gets a null value, since an update has no result beyond its success.
        resolve(returnCode, nlohmann::json());
    }
    return {};
}

std::error_code Video_Event_Handler::on_stream_client_left(const payload::Stream_Client_Left& p,
                                                           const std::string& returnCode)
{
    const auto* peer = server_peer(p, "notifystreamclientleft");
    if (peer == nullptr) return {};
    if (m_sessions) {
        // Another client leaving means one viewer less on a stream, so only that viewer is
        // removed; the own client leaving concerns a session it was watching.
        if (peer->clientId != m_connection.getClientID()) {
            m_sessions->remove_client(p.identifier);
        } else if (p.reason >= 2) {
            // The own client left a stream it watched (reasons below 2 are its own doing, already handled).
            m_sessions->end_inbound_session(session_key(*peer), p.reason, true);
        }
    }
    // Sent for every reason and either kind of client: the own client leaving with reason 1 ends
    // no session here but is still reported.
    send_event("streamClientLeft", payload::event_payload(p), returnCode);
    return {};
}

std::error_code Video_Event_Handler::on_stream_info(const payload::Stream_Info& p, const std::string& returnCode)
{
    // Must come before the answer is resolved, because the waiting callback reads the registry and
    // would otherwise report the lists as they were.
    merge_stream_info(p.entries);
    if (!returnCode.empty()) {
        // The answer to our own request: its callback reports the merged lists.
        resolve(returnCode, nlohmann::json());
    } else {
        send_event("streamInfo", payload::event_payload(p), returnCode);
    }
    return {};
}

std::error_code Video_Event_Handler::on_stream_attendees(const payload::Stream_Attendees& p,
                                                         const std::string& returnCode)
{
    send_event("streamAttendees", payload::event_payload(p), returnCode);
    return {};
}

std::error_code Video_Event_Handler::on_join_request(const payload::Stream_Join_Request& p, const std::string&)
{
    // The identifier is checked only for its kind; the sessions receive the whole variant,
    // including the client id that names the viewer.
    if (server_peer(p, "notifyjoinstreamrequest") == nullptr) return {};
    if (m_sessions) m_sessions->on_join_request(p.identifier, p.is_remove);
    return {};
}

std::error_code Video_Event_Handler::on_join_response(const payload::Join_Stream_Response& p, const std::string&)
{
    if (server_peer(p, "notifyrespondjoinstreamrequest") == nullptr) return {};
    if (m_sessions) {
        // The server's answer is recast as a signaling command, so the sessions handle it like a
        // message from the peer. With decision=1 and an offer, the arguments are
        // {"decision":true,"offer":...}.
        m_sessions->on_signaling_message(p.identifier,
                                         {"joinResponse", payload::join_response_payload(p.decision, p.offer)});
    }
    return {};
}

std::error_code Video_Event_Handler::on_stream_client_joined(const payload::Stream_Client_Joined& p,
                                                             const std::string& returnCode)
{
    // Only reports: neither the registry's viewer number nor the sessions are touched, and a
    // return code travels in the event.
    send_event("streamClientJoined", payload::event_payload(p), returnCode);
    return {};
}

std::error_code Video_Event_Handler::on_stream_signaling(const payload::Stream_Signaling_Parsed& p, const std::string&)
{
    if (server_peer(p, "notifystreamsignaling") == nullptr) return {};
    if (m_sessions) m_sessions->on_signaling_json(p.identifier, p.signaling);
    return {};
}

// ---- The library's screen-share manager as the handler's sessions -----------------------------------------------

namespace {

// Adapter that turns the handler's calls into calls on the manager or on single sessions. It has
// no state besides the manager, so locking is left to the objects it calls.
class Screenshare_Stream_Sessions final : public I_Stream_Sessions {
public:
    explicit Screenshare_Stream_Sessions(std::shared_ptr<ScreenshareManager> manager) : m_manager(std::move(manager)) {}

    void apply_update(const StreamIdentifier& key, const payload::Updated_Session_Notify& update) override
    {
        // A key without a session is ignored, which is normal for streams that are announced but
        // not watched.
        if (auto session = m_manager->FindSession(key)) {
            session->ApplyConfigUpdate(static_cast<const Updated_Session&>(update));
        }
    }
    void remove_client(const PeerIdentifier& viewer) override { m_manager->RemoveViewer(viewer, nullptr); }
    // The notification names no stream, so every outgoing session on that connection is told that
    // this client is gone, whether or not the client was watching it.
    void client_gone(uint64_t connectionId, uint16_t clientId) override
    {
        for (const auto& session : m_manager->GetOutboundSessions()) {
            // The identifier is held in a local because the pointer taken from it below must stay
            // valid for the rest of the loop body.
            const StreamIdentifier key = session->GetSessionIdentifier();
            const auto* server = std::get_if<StreamIdentifierServer>(&key);
            // Client ids belong to one connection: client 7 on another connection is someone else
            // and must keep its stream.
            if (!server || server->scHandlerId != connectionId) continue;
            PeerIdentifierServer viewer;
            // Builds the viewer from the session's own key plus the client id: key {1, "s"} and
            // client 7 give the viewer {1, "s", 7}.
            static_cast<StreamIdentifierServer&>(viewer) = *server;
            viewer.clientId = clientId;
            // Leaving is expressed as a join request with the remove flag set, the same form a
            // viewer's own withdrawal takes.
            session->OnJoinStreamRequest(viewer, true);
        }
    }
    void end_inbound_session(const StreamIdentifier& key, std::optional<int32_t> reason, bool ownClientLeft) override
    {
        // Only a watched session: the own outgoing stream of that key is ended by its own stop.
        if (!std::dynamic_pointer_cast<SessionInbound>(m_manager->FindSession(key))) return;
        m_manager->CloseSession(key, reason, nullptr, ownClientLeft);
    }
    void on_join_request(const PeerIdentifier& viewer, bool remove) override { m_manager->OnJoinRequest(remove, viewer); }
    void on_signaling_message(const PeerIdentifier& peer, payload::Stream_Signaling_Commands_Base message) override
    {
        m_manager->OnStreamSignalingMessage(peer, std::move(message));
    }
    void on_signaling_json(const PeerIdentifier& peer, const nlohmann::json& message) override
    {
        m_manager->OnStreamSignalingJson(peer, message);
    }

private:
    // Shared ownership keeps the manager alive for as long as the handler holds these sessions.
    const std::shared_ptr<ScreenshareManager> m_manager;
};

}  // namespace

// Returns null when the manager is null or another implementation of the interface. The
// notification actions test for that and then go on with the registry and the events alone.
std::shared_ptr<I_Stream_Sessions> screenshare_stream_sessions(const std::shared_ptr<I_Screenshare_Manager>& manager)
{
    auto screenshare = std::dynamic_pointer_cast<ScreenshareManager>(manager);
    if (!screenshare) return nullptr;
    return std::make_shared<Screenshare_Stream_Sessions>(std::move(screenshare));
}

}  // namespace com::velmora::video
