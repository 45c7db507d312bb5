#include "velmora_client_lib/velm_video/details/bridge/stream_event_payloads.h"

namespace com::velmora::video::payload {

nlohmann::json stream_info_entry_json(const Stream_Info_Entry& entry)
{
    nlohmann::json out = nlohmann::json::object();
    out["name"] = entry.name;
    out["type"] = entry.type;
    out["bitrate"] = entry.bitrate;
    out["access"] = entry.access;
    out["mode"] = entry.mode;
    out["viewerLimit"] = entry.viewerLimit;
    out["streamIdentifier"] = peer_identifier_json(entry.identifier);
    out["viewer"] = entry.viewer;
    out["audio"] = entry.audio;
    return out;
}

nlohmann::json stream_info_entries_json(const std::vector<Stream_Info_Entry>& entries)
{
    nlohmann::json out = nlohmann::json::array();
    for (const Stream_Info_Entry& entry : entries) out.push_back(stream_info_entry_json(entry));
    return out;
}

nlohmann::json event_payload(const Stream_Client_Left& record)
{
    return event_payload(static_cast<const Stream_Stopped&>(record));
}

nlohmann::json event_payload(const Stream_Stopped& record)
{
    nlohmann::json out = nlohmann::json::object();
    write_json(out, record);
    return out;
}

nlohmann::json event_payload(const Stream_Info& record)
{
    return {{"info", stream_info_entries_json(record.entries)}};
}

nlohmann::json event_payload(const Stream_Attendees& record)
{
    nlohmann::json out = nlohmann::json::object();
    out["ids"] = nlohmann::json::array();
    for (const std::string& id : record.ids) out["ids"].push_back(id);
    return out;
}

nlohmann::json event_payload(const Stream_Client_Joined& record)
{
    return {{"streamIdentifier", peer_identifier_json(record.identifier)}};
}

nlohmann::json stream_info_replace_payload(const std::vector<Stream_Info_Entry>& entries,
                                           const std::vector<uint16_t>& clientIds)
{
    nlohmann::json ids = nlohmann::json::array();
    for (const uint16_t id : clientIds) ids.push_back(static_cast<uint64_t>(id));
    return {{"info", stream_info_entries_json(entries)}, {"clientIds", std::move(ids)}};
}

nlohmann::json join_response_payload(bool decision, const std::string& offer)
{
    return {{"decision", decision}, {"offer", offer}};
}

}  // namespace com::velmora::video::payload
