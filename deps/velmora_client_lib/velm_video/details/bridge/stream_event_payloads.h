// The payload objects of the stream events the video event handler sends to the interface, and the payload
// of a join response, which goes to the screen-share manager as the signalling message "joinResponse".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/details/bridge/stream_notifications.h"

namespace com::velmora::video::payload {

// One stream of an "info" array: its settings without the chat device data, its identifier and its viewers.
nlohmann::json stream_info_entry_json(const Stream_Info_Entry& entry);
nlohmann::json stream_info_entries_json(const std::vector<Stream_Info_Entry>& entries);

// "streamIdentifier" and "reason".
nlohmann::json event_payload(const Stream_Client_Left& record);
nlohmann::json event_payload(const Stream_Stopped& record);
// "info".
nlohmann::json event_payload(const Stream_Info& record);
// "ids".
nlohmann::json event_payload(const Stream_Attendees& record);
// "streamIdentifier" alone.
nlohmann::json event_payload(const Stream_Client_Joined& record);
// "streamInfoReplace": "info" and "clientIds" (every requested client, also those without streams).
nlohmann::json stream_info_replace_payload(const std::vector<Stream_Info_Entry>& entries,
                                           const std::vector<uint16_t>& clientIds);
// {"decision", "offer"}.
nlohmann::json join_response_payload(bool decision, const std::string& offer);

}  // namespace com::velmora::video::payload
