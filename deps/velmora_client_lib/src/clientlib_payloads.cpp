#include "velmora_client_lib/src/clientlib_payloads.h"

#include "velmora_client_lib/velm_video/records/json_fields.h"

namespace com::velmora::clientlib {

using nlohmann::json;
using video::json_flag;
using video::json_number;
using video::json_text;

json payload_json(const Publish_Session& record)
{
    return json{{"id", record.id},
                {"sessionIdentifier", video::stream_identifier_json(record.sessionIdentifier)},
                {"name", record.name},
                {"type", record.type},
                {"bitrate", record.bitrate},
                {"access", record.access},
                {"mode", record.mode},
                {"viewerLimit", record.viewerLimit},
                {"audio", record.audio}};
}

json payload_json(const Stop_Stream& record)
{
    return json{{"sessionIdentifier", video::stream_identifier_json(record.sessionIdentifier)},
                {"reason", record.reason}};
}

json payload_json(const Stream_Client_Leave& record)
{
    return json{{"sessionIdentifier", video::stream_identifier_json(record.sessionIdentifier)},
                {"reason", record.reason}};
}

json payload_json(const Stream_Client_Kick& record)
{
    return json{{"streamIdentifier", video::peer_identifier_json(record.streamIdentifier)}, {"reason", record.reason}};
}

json payload_json(const Stream_Join_Request& record)
{
    return json{{"streamIdentifier", video::peer_identifier_json(record.streamIdentifier)},
                {"msg", record.msg},
                {"isRemove", record.isRemove}};
}

json payload_json(const Join_Stream_Response& record)
{
    return json{{"streamIdentifier", video::peer_identifier_json(record.streamIdentifier)},
                {"msg", record.msg},
                {"offer", record.offer},
                {"decision", record.decision}};
}

json payload_json(const Stream_Signalling& record)
{
    return json{{"streamIdentifier", video::peer_identifier_json(record.streamIdentifier)}, {"json", record.json}};
}

json payload_json(const video::Update_Session_Command& record)
{
    json out = json::object();
    video::write_json(out, record);
    return out;
}

Publish_Session read_publish_session(const json& payload)
{
    Publish_Session out;
    out.id = json_number<uint64_t>(payload, "id");
    out.sessionIdentifier = video::read_stream_identifier(payload.at("sessionIdentifier"));
    out.name = json_text(payload, "name");
    out.type = json_number<int32_t>(payload, "type");
    out.bitrate = json_number<uint64_t>(payload, "bitrate");
    out.access = json_number<int32_t>(payload, "access");
    out.mode = json_number<int32_t>(payload, "mode");
    out.viewerLimit = json_number<int32_t>(payload, "viewerLimit", video::Bool_As_Number::accepted);
    out.audio = json_flag(payload, "audio");
    return out;
}

Stream_Client_Kick read_stream_client_kick(const json& payload)
{
    Stream_Client_Kick out;
    out.streamIdentifier = video::read_peer_identifier(payload.at("streamIdentifier"));
    out.reason = json_number<int32_t>(payload, "reason");
    return out;
}

Stream_Join_Request read_stream_join_request(const json& payload)
{
    Stream_Join_Request out;
    out.streamIdentifier = video::read_peer_identifier(payload.at("streamIdentifier"));
    out.msg = json_text(payload, "msg");
    out.isRemove = json_flag(payload, "isRemove");
    out.uiState = video::read_session_ui_state(payload.at("uiState"));
    return out;
}

Join_Stream_Decision read_join_stream_decision(const json& payload)
{
    Join_Stream_Decision out;
    out.id = json_number<uint64_t>(payload, "id");
    out.streamIdentifier = video::read_peer_identifier(payload.at("streamIdentifier"));
    out.decision = json_flag(payload, "decision");
    out.sendToPeer = json_flag(payload, "sendToPeer");
    return out;
}

Ban_Entry_Request read_ban_entry_request(const json& payload)
{
    Ban_Entry_Request out;
    out.id = json_number<uint64_t>(payload, "id");
    const json& ban = payload.at("ban");
    out.banId = json_text(ban, "id");
    out.banType = json_number<int32_t>(ban, "type");
    out.username = json_text(ban, "username");
    return out;
}

// ---- Object-store requests ---------------------------------------------------------------------------------

namespace {

// An optional text member: the empty text when missing, 306 when `payload` is not an object, 302 for another
// kind.
std::string optional_text(const json& payload, const char* key) { return payload.value(key, std::string()); }

}  // namespace

S3_Get_Presigned_Urls_Request read_s3_get_presigned_urls(const json& payload)
{
    S3_Get_Presigned_Urls_Request out;
    out.channelId = optional_text(payload, "channelId");
    out.channelPassword = optional_text(payload, "channelPassword");
    if (payload.contains("objectRequests")) {
        const json& list = payload.at("objectRequests");
        if (!list.is_array()) {
            throw json::type_error::create(302, std::string("type must be array, but is ") + list.type_name(), &list);
        }
        for (const json& element : list) {
            S3_Object_Request request;
            request.objectKey = json_text(element, "objectKey");
            request.verb = json_text(element, "verb");
            request.contentLength = json_number<uint64_t>(element, "contentLength");
            out.objectRequests.push_back(std::move(request));
        }
    }
    return out;
}

S3_Delete_File_Request read_s3_delete_file(const json& payload)
{
    return {optional_text(payload, "channelId"), optional_text(payload, "channelPassword"),
            optional_text(payload, "objectKey")};
}

S3_Rename_File_Request read_s3_rename_file(const json& payload)
{
    return {optional_text(payload, "channelId"), optional_text(payload, "channelPassword"),
            optional_text(payload, "oldObjectKey"), optional_text(payload, "newObjectKey")};
}

S3_List_Files_Request read_s3_list_files(const json& payload)
{
    return {optional_text(payload, "channelId"), optional_text(payload, "channelPassword")};
}

S3_Upload_Done_Request read_s3_upload_done(const json& payload) { return {json_text(payload, "channelId")}; }

}  // namespace com::velmora::clientlib
