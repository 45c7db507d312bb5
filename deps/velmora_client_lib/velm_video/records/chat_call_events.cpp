/*
 * Turns parsed JSON into the chat event and room call records, checking kinds on the way. Each
 * reader checks that its value is an object before its first member lookup, so a wrong kind raises
 * 302 instead of the 304 that at() would give. Errors pass straight through, so one bad event or
 * stream fails the whole record.
 */
#include "velmora_client_lib/velm_video/records/chat_call_events.h"

#include "velmora_client_lib/velm_video/records/json_fields.h"

namespace com::velmora::video {
namespace {

using nlohmann::json;

// Arrays and objects of the records: 302 for another kind.
const json& of_kind(const json& value, bool array)
{
    if (array ? !value.is_array() : !value.is_object())
        throw json::type_error::create(302, std::string("type must be ") + (array ? "array" : "object") + ", but is " + value.type_name(),
                                       &value);
    return value;
}

std::map<std::string, Stream_Config> read_streams(const json& object, const char* key)
{
    std::map<std::string, Stream_Config> out;
    // A missing member gives an empty map, but a null one counts as present and raises 302.
    if (!object.contains(key)) return out;
    for (const auto& [name, config] : of_kind(object.at(key), false).items()) out.emplace(name, read_stream_config(config));
    return out;
}

}  // namespace

Chat_Event read_chat_event(const json& value)
{
    Chat_Event out;
    out.cmd = json_text(of_kind(value, false), "cmd");
    // The member is required, though null or any other kind will do.
    out.args = value.at("args");
    json_optional_text(value, "sender", out.sender);
    return out;
}

Chat_Event_Batch read_chat_event_batch(const json& value)
{
    Chat_Event_Batch out;
    for (const json& event : of_kind(of_kind(value, false).at("events"), true)) out.events.push_back(read_chat_event(event));
    json_optional_text(value, "ownUserId", out.ownUserId);
    return out;
}

Room_Call_State read_room_call_state(const json& value)
{
    Room_Call_State out;
    out.userId = json_text(of_kind(value, false), "userId");
    out.roomId = json_text(value, "roomId");
    // A fraction is cut, so 12.7 reads as 12, while -1 raises 302.
    out.timestamp = json_number<uint64_t>(value, "timestamp");
    out.created = read_streams(value, "created");
    out.updated = read_streams(value, "updated");
    if (value.contains("deleted"))
        for (const json& key : of_kind(value.at("deleted"), true)) out.deleted.push_back(key.get<std::string>());
    return out;
}

}  // namespace com::velmora::video
