// A stream published in a chat room lives as the room's call events: the chat library hands each batch over
// as JSON text and this file turns it into the manager's actions. The room's call state announces, changes and
// ends streams; the join requests, responses, signalling and departures between owner and viewer reach the
// sessions. The texts come from other chat users: every event is read defensively, a bad one is logged and
// dropped, and one bad event never stops the rest of its batch.
#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "velmora_client_lib/velm_video/details/screenshare_manager.h"
#include "velmora_client_lib/velm_video/details/stream/stream_log.h"
#include "velmora_client_lib/velm_video/records/json_fields.h"
#include "velmora_client_lib/velm_video/records/stream_payloads.h"
#include "velmora_client_lib/velm_video/records/stream_signaling.h"

namespace com::velmora::video {
namespace {

using nlohmann::json;

// Event names, payloads and whole batches come from other chat users and may be of any length: a line takes
// this much of a command name, or of a payload or batch text, at most.
constexpr size_t kLoggedCommandBytes = 64;
constexpr size_t kLoggedTextBytes = 512;

void debug(const std::string& text)
{
    stream_log(logging::LogLevel_DEBUG, text);
}

// Another user's text as a debug line may hold it: at most `limit` bytes, not ending inside a UTF-8 sequence,
// a cut text marked with its length, and without the ICE passwords of any SDP in it (a password the cut splits
// is removed as well).
std::string logged(std::string_view text, size_t limit)
{
    size_t end = std::min(text.size(), limit);
    if (end < text.size()) {
        // Back to the start of a sequence the cut would split: at most three continuation bytes.
        const size_t floor = end > 3 ? end - 3 : 0;
        while (end > floor && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    std::string out = payload::without_ice_passwords(std::string(text.substr(0, end)));
    if (end < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// Payloads are logged as compact JSON; chat texts may hold bytes that are not UTF-8.
std::string compact(const json& value)
{
    return logged(value.dump(-1, ' ', false, json::error_handler_t::replace), kLoggedTextBytes);
}

// The protocol version number: not used, but it must be a number (a boolean reads as 0 or 1).
int32_t version_of(const json& object)
{
    return json_number<int32_t>(object, "version", Bool_As_Number::accepted);
}

// A join response's keys are optional: an absent one takes its default, a present one must have its type.
template <class T>
T optional_of(const json& object, const char* key, T fallback)
{
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if constexpr (std::is_same_v<T, int32_t>)
        return json_number<int32_t>(*it, Bool_As_Number::accepted);
    else if constexpr (std::is_same_v<T, bool>)
        return json_flag(object, key);
    else
        return it->template get<T>();
}

// The peer a viewer-side event names: the stream's owner in the room, and the user and device that sent it.
PeerIdentifierMatrix peer_of(int32_t chat_id, const std::string& room, const std::string& owner, const std::string& key,
                             const std::string& other_user, const std::string& other_device)
{
    PeerIdentifierMatrix peer;
    peer.chatId = static_cast<uint32_t>(chat_id);
    peer.roomId = room;
    peer.userId = owner;
    peer.id = key;
    peer.otherUserId = other_user;
    peer.otherDeviceId = other_device;
    return peer;
}

PeerIdentifierMatrix sender_peer_of(int32_t chat_id, const json& payload, const std::string& sender)
{
    return peer_of(chat_id, json_text(payload, "roomId"), json_text(payload, "userId"), json_text(payload, "id"), sender,
                   json_text(payload, "senderDeviceId"));
}

StreamIdentifier session_identifier(const PeerIdentifierMatrix& peer)
{
    return StreamIdentifierMatrix(peer);
}

Updated_Session whole_update(const Stream_Config& config)
{
    Updated_Session update;
    update.name = config.name;
    update.bitrate = config.bitrate;
    update.access = config.access;
    update.mode = config.mode;
    update.viewerLimit = config.viewerLimit;
    update.type = config.type;
    update.audio = config.audio;
    update.matrixData = config.matrixData;
    return update;
}

}  // namespace

void ScreenshareManager::OnMatrixEvents(int32_t chat_id, const std::string& text)
{
    try {
        std::string why;
        auto read = payload::read_bounded_json(text, kMaxChatBatchBytes, kMaxChatEventDepth, &why);
        if (!read) {
            debug("failed to parse matrix event " + logged(text, kLoggedTextBytes));
            return;
        }
        Chat_Event_Batch batch = read_chat_event_batch(*read);
        const std::optional<std::string>& own_user_id = batch.ownUserId;
        for (size_t index = 0; index < batch.events.size(); ++index) {
            Call_Event& event = batch.events[index];
            if (event.args.is_string()) {
                // Rooms carry the payload as JSON text inside the event; text that is not JSON (or is past a
                // signalling text's bounds) skips the event. The text is another user's and may be long: the
                // line names the event, not its text.
                auto parsed = payload::read_bounded_json(event.args.get_ref<const std::string&>(), payload::kMaxSignalingTextBytes,
                                                         kMaxChatEventDepth, &why);
                if (!parsed) {
                    debug("matrix event " + std::to_string(index) + " (" + logged(event.cmd, kLoggedCommandBytes) +
                          ") skipped: its args are " + why);
                    continue;
                }
                event.args = std::move(*parsed);
            }
            if (event.cmd == "vl.call")
                OnCallEvent(chat_id, event);
            else if (event.cmd == "vl.call.join.request")
                OnCallJoinRequest(chat_id, own_user_id, event);
            else if (event.cmd == "vl.call.join.response")
                OnCallJoinResponse(chat_id, own_user_id, event);
            else if (event.cmd == "vl.call.signaling")
                OnCallSignaling(chat_id, own_user_id, event);
            else if (event.cmd == "vl.call.left")
                OnCallLeft(chat_id, own_user_id, event);
            else
                debug("unknown matrix event " + logged(event.cmd, kLoggedCommandBytes));
        }
    } catch (const std::exception&) {
        debug("failed to parse matrix event " + logged(text, kLoggedTextBytes));
    }
}

void ScreenshareManager::OnCallEvent(int32_t chat_id, const Call_Event& event)
{
    const json& payload = event.args;
    try {
        // A call state that does not read as a whole (a stream without its settings, say) is dropped whole.
        const Room_Call_State call = read_room_call_state(payload);
        // A member speaks only for his own streams: any other could announce, change or end them in his name.
        if (!event.sender || *event.sender != call.userId) {
            debug("vl.call state of " + logged(call.userId, kLoggedCommandBytes) + " dropped: " +
                  (event.sender ? "sent by " + logged(*event.sender, kLoggedCommandBytes) : std::string("no sender")));
            return;
        }
        for (const std::string& key : call.deleted) {
            const auto peer = peer_of(chat_id, call.roomId, call.userId, key, "", "");
            CloseSession(session_identifier(peer), 0, nullptr, false);
            payload::Stream_Stopped stopped;
            stopped.identifier = peer;
            json event;
            payload::write_json(event, stopped);
            SendEvent("streamStopped", event);
        }
        for (const auto& [key, config] : call.created) {
            if (!config.matrixData) continue;
            payload::Stream_Started started;
            static_cast<Stream_Config&>(started) = config;
            started.identifier = peer_of(chat_id, call.roomId, call.userId, key, call.userId, config.matrixData->deviceId);
            json event;
            payload::write_json(event, started);
            SendEvent("streamStarted", event);
        }
        for (const auto& [key, config] : call.updated) {
            if (!config.matrixData) continue;
            const auto peer = peer_of(chat_id, call.roomId, call.userId, key, call.userId, config.matrixData->deviceId);
            const Updated_Session update = whole_update(config);
            if (auto session = FindSession(session_identifier(peer))) {
                session->ApplyConfigUpdate(update);
                continue;
            }
            payload::Updated_Session_Notify notify;
            static_cast<Updated_Session&>(notify) = update;
            notify.identifier = peer;
            json event;
            payload::write_json(event, notify);
            SendEvent("streamUpdated", event);
        }
    } catch (const std::exception&) {
        debug("failed to parse vl.call payload " + compact(payload));
    }
}

void ScreenshareManager::OnCallJoinRequest(int32_t chat_id, const std::optional<std::string>& own_user_id, const Call_Event& event)
{
    if (!event.sender || !own_user_id) {
        debug("no sender or ownUserId for vl.call.join.request message ");
        return;
    }
    try {
        const bool remove = json_flag(event.args, "remove");
        (void)version_of(event.args);
        OnJoinRequest(remove, sender_peer_of(chat_id, event.args, *event.sender));
    } catch (const std::exception&) {
        debug("failed to parse vl.call.join.request payload " + compact(event.args));
    }
}

void ScreenshareManager::OnCallJoinResponse(int32_t chat_id, const std::optional<std::string>& own_user_id, const Call_Event& event)
{
    if (!event.sender || !own_user_id) {
        debug("no sender or ownUserId for vl.call.join.response message");
        return;
    }
    try {
        const json& args = event.args;
        if (!args.is_object()) throw std::invalid_argument("payload is not an object");
        const auto peer = peer_of(chat_id, optional_of<std::string>(args, "roomId", ""), optional_of<std::string>(args, "userId", ""),
                                  optional_of<std::string>(args, "id", ""), *event.sender,
                                  optional_of<std::string>(args, "senderDeviceId", ""));
        (void)optional_of<int32_t>(args, "version", 0);
        payload::Stream_Signaling_Commands_Base command;
        command.cmd = "joinResponse";
        command.args = {{"decision", optional_of<bool>(args, "decision", false)}, {"offer", optional_of<std::string>(args, "offer", "")}};
        OnStreamSignalingMessage(peer, std::move(command));
    } catch (const std::exception&) {
        debug("failed to parse vl.call.join.response payload " + compact(event.args));
    }
}

void ScreenshareManager::OnCallSignaling(int32_t chat_id, const std::optional<std::string>& own_user_id, const Call_Event& event)
{
    if (!event.sender || !own_user_id) {
        debug("no sender or ownUserId for vl.call.signaling message");
        return;
    }
    PeerIdentifierMatrix peer;
    json message;
    try {
        (void)version_of(event.args);
        peer = sender_peer_of(chat_id, event.args, *event.sender);
        std::string why;
        auto read = payload::read_bounded_json(json_text(event.args, "json"), payload::kMaxSignalingTextBytes,
                                               payload::kMaxSignalingDepth, &why);
        if (!read) throw std::invalid_argument("signalling text " + why);
        message = std::move(*read);
    } catch (const std::exception&) {
        debug("failed to parse vl.call.signaling payload " + compact(event.args));
        return;
    }
    OnStreamSignalingJson(peer, message);
}

void ScreenshareManager::OnCallLeft(int32_t chat_id, const std::optional<std::string>& own_user_id, const Call_Event& event)
{
    if (!event.sender || !own_user_id) {
        debug("no sender or ownUserId for vl.call.left message");
        return;
    }
    try {
        const auto peer = sender_peer_of(chat_id, event.args, *event.sender);
        (void)version_of(event.args);
        const int32_t reason = json_number<int32_t>(event.args, "reason");
        if (peer.userId == *own_user_id) {
            // One of our own streams: a viewer left it.
            RemoveViewer(peer, nullptr);
        } else if (peer.userId == *event.sender) {
            // The owner left his stream: our view of it closes, and stays listed until the room deletes it.
            CloseSession(session_identifier(peer), reason, nullptr, true);
        }
    } catch (const std::exception&) {
        debug("failed to parse vl.call.left payload " + compact(event.args));
    }
}

}  // namespace com::velmora::video
