// The payloads of the server's stream notifications that announce a stream and a change of its settings: the
// settings record with the peer identifier of the stream's owner beside it. Written for the interface's
// "streamStarted" and "streamUpdated" events.
#pragma once

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/records/stream_identifiers.h"
#include "velmora_client_lib/velm_video/records/stream_settings.h"

namespace com::velmora::video::payload {

struct Has_Stream_Identifier {
    PeerIdentifier identifier;
    bool operator==(const Has_Stream_Identifier&) const = default;
};

struct Stream_Started : Stream_Config, Has_Stream_Identifier {
    bool operator==(const Stream_Started&) const = default;
};

struct Updated_Session_Notify : Updated_Session, Has_Stream_Identifier {
    bool operator==(const Updated_Session_Notify&) const = default;
};
// A stream that ended, and why (the session's close reason; 0 when its room or server ended it).
struct Stream_Stopped : Has_Stream_Identifier {
    int32_t reason = 0;
    bool operator==(const Stream_Stopped&) const = default;
};

// The settings' keys and "streamIdentifier", set in `out`.
void write_json(nlohmann::json& out, const Stream_Started& record);
void write_json(nlohmann::json& out, const Updated_Session_Notify& record);
// "streamIdentifier" and "reason".
void write_json(nlohmann::json& out, const Stream_Stopped& record);

}  // namespace com::velmora::video::payload
