// The records that video-session messages carry, to peer clients (inside peer call messages or as stream
// commands) and from the user interface (inside interface messages), and the object-store request records of
// channel files. Readers raise the JSON library's errors (403 missing member, 302 wrong kind or a number that
// does not fit, 304/306 a payload that is not an object); the message dispatcher turns them into 1540.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/records/stream_identifiers.h"
#include "velmora_client_lib/velm_video/records/stream_settings.h"

namespace com::velmora::clientlib {

using video::PeerIdentifier;
using video::StreamIdentifier;

// A session was published (kind "vl.call").
struct Publish_Session {
    uint64_t id = 0;
    StreamIdentifier sessionIdentifier;
    std::string name;
    int32_t type = 0;
    uint64_t bitrate = 0;
    int32_t access = 0;
    int32_t mode = 0;
    int32_t viewerLimit = 0;
    bool audio = false;
    bool operator==(const Publish_Session&) const = default;
};

// A session stopped (kind "vl.call.stop").
struct Stop_Stream {
    StreamIdentifier sessionIdentifier;
    int32_t reason = 0;
    bool operator==(const Stop_Stream&) const = default;
};

// This client leaves a session it watches (kind "vl.call.left").
struct Stream_Client_Leave {
    StreamIdentifier sessionIdentifier;
    int32_t reason = 0;
    bool operator==(const Stream_Client_Leave&) const = default;
};

// The owner removes a viewer (kind "vl.call.left" too).
struct Stream_Client_Kick {
    PeerIdentifier streamIdentifier;
    int32_t reason = 0;
    bool operator==(const Stream_Client_Kick&) const = default;
};

// A viewer asks to join (or, with isRemove, withdraws). uiState stays local: it is not written for peers.
struct Stream_Join_Request {
    PeerIdentifier streamIdentifier;
    std::string msg;
    bool isRemove = false;
    video::Session_Ui_State uiState;
    bool operator==(const Stream_Join_Request&) const = default;
};

// The owner's answer to a join request.
struct Join_Stream_Response {
    PeerIdentifier streamIdentifier;
    std::string msg;
    std::string offer;
    bool decision = false;
    bool operator==(const Join_Stream_Response&) const = default;
};

// WebRTC signalling text for a chat stream (kind "vl.call.signaling"), passed through unchanged.
struct Stream_Signalling {
    PeerIdentifier streamIdentifier;
    std::string json;
};

// One stream as the interface lists it.
struct Stream_Info {
    video::Stream_Config config;
    PeerIdentifier streamIdentifier;
    int32_t viewer = 0;
};

// Writers for peers and the interface: the record's members, as a JSON object.
nlohmann::json payload_json(const Publish_Session& record);
nlohmann::json payload_json(const Stop_Stream& record);
nlohmann::json payload_json(const Stream_Client_Leave& record);
nlohmann::json payload_json(const Stream_Client_Kick& record);
nlohmann::json payload_json(const Stream_Join_Request& record);  // without "uiState"
nlohmann::json payload_json(const Join_Stream_Response& record);
nlohmann::json payload_json(const Stream_Signalling& record);
nlohmann::json payload_json(const video::Update_Session_Command& record);

// The peer call message kind of each payload.
inline const char* peer_kind(const Publish_Session&) { return "vl.call"; }
inline const char* peer_kind(const Stop_Stream&) { return "vl.call.stop"; }
inline const char* peer_kind(const video::Update_Session_Command&) { return "vl.call.update"; }
inline const char* peer_kind(const Stream_Client_Leave&) { return "vl.call.left"; }
inline const char* peer_kind(const Stream_Client_Kick&) { return "vl.call.left"; }
inline const char* peer_kind(const Stream_Join_Request&) { return "vl.call.join.request"; }
inline const char* peer_kind(const Join_Stream_Response&) { return "vl.call.join.response"; }
inline const char* peer_kind(const Stream_Signalling&) { return "vl.call.signaling"; }

// The identifier each payload is routed on.
inline const StreamIdentifier& payload_identifier(const Publish_Session& p) { return p.sessionIdentifier; }
inline const StreamIdentifier& payload_identifier(const Stop_Stream& p) { return p.sessionIdentifier; }
inline const StreamIdentifier& payload_identifier(const Stream_Client_Leave& p) { return p.sessionIdentifier; }
inline const StreamIdentifier& payload_identifier(const video::Update_Session_Command& p)
{
    return p.sessionIdentifier;
}
inline const PeerIdentifier& payload_identifier(const Stream_Client_Kick& p) { return p.streamIdentifier; }
inline const PeerIdentifier& payload_identifier(const Stream_Join_Request& p) { return p.streamIdentifier; }
inline const PeerIdentifier& payload_identifier(const Join_Stream_Response& p) { return p.streamIdentifier; }
inline const PeerIdentifier& payload_identifier(const Stream_Signalling& p) { return p.streamIdentifier; }

// The streamer's decision on a viewer's join request ("joinStreamResponse").
struct Join_Stream_Decision {
    uint64_t id = 0;
    PeerIdentifier streamIdentifier;
    bool decision = false;
    bool sendToPeer = false;
};

// A ban to add to or remove from an outgoing session ("addBan", "removeBan").
struct Ban_Entry_Request {
    uint64_t id = 0;  // the session
    std::string banId;
    int32_t banType = 0;
    std::string username;
};

// Readers of interface message payloads: every member required.
Publish_Session read_publish_session(const nlohmann::json& payload);
Join_Stream_Decision read_join_stream_decision(const nlohmann::json& payload);
Ban_Entry_Request read_ban_entry_request(const nlohmann::json& payload);
Stream_Client_Kick read_stream_client_kick(const nlohmann::json& payload);
Stream_Join_Request read_stream_join_request(const nlohmann::json& payload);

// ---- Object-store requests of channel files ------------------------------------------------------------------

struct S3_Object_Request {
    std::string objectKey;
    std::string verb;
    uint64_t contentLength = 0;
};

// Optional members read as empty when missing; "channelId" is decimal text.
struct S3_Get_Presigned_Urls_Request {
    std::string channelId;
    std::string channelPassword;
    std::vector<S3_Object_Request> objectRequests;
};
struct S3_Delete_File_Request {
    std::string channelId;
    std::string channelPassword;
    std::string objectKey;
};
struct S3_Rename_File_Request {
    std::string channelId;
    std::string channelPassword;
    std::string oldObjectKey;
    std::string newObjectKey;
};
struct S3_List_Files_Request {
    std::string channelId;
    std::string channelPassword;
};
struct S3_Upload_Done_Request {
    std::string channelId;  // required
};

S3_Get_Presigned_Urls_Request read_s3_get_presigned_urls(const nlohmann::json& payload);
S3_Delete_File_Request read_s3_delete_file(const nlohmann::json& payload);
S3_Rename_File_Request read_s3_rename_file(const nlohmann::json& payload);
S3_List_Files_Request read_s3_list_files(const nlohmann::json& payload);
S3_Upload_Done_Request read_s3_upload_done(const nlohmann::json& payload);

}  // namespace com::velmora::clientlib
