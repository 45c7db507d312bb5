#include "velmora_client_lib/velm_video/details/bridge/stream_notifications.h"

#include <optional>

#include "velmora_client_lib/src/clientlib_error_category.h"
#include "velmora_client_lib/velm_video/details/stream/stream_log.h"
#include "velmora_client_lib/velm_video/records/stream_signaling.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/parameterparser.h"

namespace com::velmora::video::payload {

namespace {

std::error_code missing_parameter() { return clientlib::clientlib_error_code(ERROR_parameter_invalid_size); }

// The parameters a parse function reads. Every getter tests presence only: a present value that does not
// convert reads as 0 (or false).
class Reader {
public:
    explicit Reader(ParameterParser& command) : m_command(command) {}

    std::optional<std::string> text(std::string_view key)
    {
        uint64_t hint = 0;
        return m_command.getOptionalString(key, hint);
    }
    std::optional<uint16_t> u16(std::string_view key) { return m_command.getOptionalUInt16(key); }
    std::optional<int32_t> i32(std::string_view key) { return m_command.getOptionalInt32(key); }
    std::optional<uint64_t> u64(std::string_view key) { return m_command.getOptionalUInt64(key); }
    std::optional<bool> flag(std::string_view key) { return m_command.getOptionalBool(key); }

private:
    ParameterParser& m_command;
};

PeerIdentifier server_peer(uint64_t connectionId, const std::string& sessionId, uint16_t clientId)
{
    PeerIdentifierServer peer;
    peer.scHandlerId = connectionId;
    peer.serverSessionId = sessionId;
    peer.clientId = clientId;
    return peer;
}

Command_Parse_Result success(std::any payload, std::optional<std::string> returnCode)
{
    return Any_Successful_Parse_Result{std::move(payload), returnCode.value_or(std::string())};
}

// "clid" and "id" of a single-group notification; false when either is absent.
struct Identified {
    std::optional<uint16_t> clid;
    std::optional<std::string> id;
    bool present() const { return clid && id; }
    PeerIdentifier peer(uint64_t connectionId) const { return server_peer(connectionId, *id, *clid); }
};

Identified identified(Reader& read) { return {read.u16("clid"), read.text("id")}; }

// The settings of an announced stream; none when any of them is absent. The announcement names the access
// "access", the stream list "accessibility".
std::optional<Stream_Config> stream_settings(Reader& read, std::string_view accessKey)
{
    auto name = read.text("name");
    const auto type = read.i32("type");
    const auto access = read.i32(accessKey);
    const auto mode = read.i32("mode");
    const auto bitrate = read.u64("bitrate");
    const auto viewerLimit = read.i32("viewer_limit");
    const auto audio = read.flag("audio");
    if (!name || !type || !access || !mode || !bitrate || !viewerLimit || !audio) return std::nullopt;
    Stream_Config config;
    config.name = std::move(*name);
    config.type = *type;
    config.bitrate = *bitrate;
    config.access = *access;
    config.mode = *mode;
    config.viewerLimit = *viewerLimit;
    config.audio = *audio;
    return config;
}

// A notification of a stream, its client and a reason.
template <class Payload>
Command_Parse_Result parse_reasoned(ParameterParser& command, uint64_t connectionId)
{
    Reader read(command);
    const Identified who = identified(read);
    const auto reason = read.i32("reason");
    if (!who.present() || !reason) return missing_parameter();
    Payload payload;
    payload.identifier = who.peer(connectionId);
    payload.reason = *reason;
    return success(std::move(payload), read.text("return_code"));
}

}  // namespace

Command_Parse_Result parse_stream_started(ParameterParser& command, uint64_t connectionId)
{
    Reader read(command);
    const Identified who = identified(read);
    auto settings = stream_settings(read, "access");
    if (!who.present() || !settings) return missing_parameter();
    Stream_Started payload;
    static_cast<Stream_Config&>(payload) = std::move(*settings);
    payload.identifier = who.peer(connectionId);
    return success(std::move(payload), read.text("return_code"));
}

Command_Parse_Result parse_stream_updated(ParameterParser& command, uint64_t connectionId)
{
    Reader read(command);
    const Identified who = identified(read);
    if (!who.present()) return missing_parameter();
    Updated_Session_Notify payload;
    payload.name = read.text("name");
    payload.type = read.i32("type");
    payload.access = read.i32("access");
    payload.mode = read.i32("mode");
    payload.bitrate = read.u64("bitrate");
    payload.viewerLimit = read.i32("viewer_limit");
    payload.audio = read.flag("audio");
    payload.identifier = who.peer(connectionId);
    return success(std::move(payload), read.text("return_code"));
}

Command_Parse_Result parse_stream_stopped(ParameterParser& command, uint64_t connectionId)
{
    return parse_reasoned<Stream_Stopped>(command, connectionId);
}

Command_Parse_Result parse_stream_client_left(ParameterParser& command, uint64_t connectionId)
{
    return parse_reasoned<Stream_Client_Left>(command, connectionId);
}

Command_Parse_Result parse_stream_info(ParameterParser& command, uint64_t connectionId)
{
    Stream_Info payload;
    CommandRecordList groups(command);
    size_t index = 0;
    while (ParameterParser* group = groups.next()) {
        Reader read(*group);
        const Identified who = identified(read);
        auto settings = stream_settings(read, "accessibility");
        const auto viewer = read.i32("viewer");
        if (!who.present() || !settings || !viewer) {
            stream_log(logging::LogLevel_DEBUG,
                       "notifystreaminfo: group " + std::to_string(index) + " lacks a parameter, skipped");
            ++index;
            continue;
        }
        Stream_Info_Entry entry;
        static_cast<Stream_Config&>(entry) = std::move(*settings);
        entry.identifier = who.peer(connectionId);
        entry.viewer = *viewer;
        payload.entries.push_back(std::move(entry));
        ++index;
    }
    // The return code belongs to the whole notification, not to a group.
    return success(std::move(payload), Reader(command).text("return_code"));
}

Command_Parse_Result parse_stream_attendees(ParameterParser& command, uint64_t)
{
    Stream_Attendees payload;
    CommandRecordList groups(command);
    while (ParameterParser* group = groups.next()) {
        auto id = Reader(*group).text("id");
        if (!id) return missing_parameter();
        payload.ids.push_back(std::move(*id));
    }
    return success(std::move(payload), Reader(command).text("returnCode"));
}

Command_Parse_Result parse_join_stream_request(ParameterParser& command, uint64_t connectionId)
{
    Reader read(command);
    const Identified who = identified(read);
    auto msg = read.text("msg");
    const auto isRemove = read.flag("is_remove");
    if (!who.present() || !msg || !isRemove) return missing_parameter();
    Stream_Join_Request payload;
    payload.identifier = who.peer(connectionId);
    payload.msg = std::move(*msg);
    payload.is_remove = *isRemove;
    return success(std::move(payload), read.text("return_code"));
}

Command_Parse_Result parse_respond_join_stream_request(ParameterParser& command, uint64_t connectionId)
{
    Reader read(command);
    const Identified who = identified(read);
    const auto decision = read.flag("decision");
    if (!who.present() || !decision) return missing_parameter();
    Join_Stream_Response payload;
    payload.identifier = who.peer(connectionId);
    payload.msg = read.text("msg").value_or(std::string());
    payload.offer = read.text("offer").value_or(std::string());
    payload.decision = *decision;
    return success(std::move(payload), read.text("return_code"));
}

Command_Parse_Result parse_stream_client_joined(ParameterParser& command, uint64_t connectionId)
{
    Reader read(command);
    const Identified who = identified(read);
    if (!who.present()) return missing_parameter();
    Stream_Client_Joined payload;
    payload.identifier = who.peer(connectionId);
    return success(std::move(payload), read.text("return_code"));
}

Command_Parse_Result parse_stream_signaling(ParameterParser& command, uint64_t connectionId)
{
    Reader read(command);
    const Identified who = identified(read);
    const auto text = read.text("json");
    if (!who.present() || !text) return missing_parameter();
    auto returnCode = read.text("return_code");
    // The text is the peer's: bounded in size and nesting before a value is made of it, as the value is copied
    // and written again on its way to the session.
    std::string why;
    auto signaling = read_bounded_json(*text, kMaxSignalingTextBytes, kMaxSignalingDepth, &why);
    if (!signaling || !signaling->is_object()) {
        stream_log(logging::LogLevel_DEBUG, "notifystreamsignaling of client " + std::to_string(*who.clid) +
                                                " refused: its json is " + (signaling ? "no object" : why));
        return clientlib::clientlib_error_code(ERROR_parameter_invalid);
    }
    Stream_Signaling_Parsed payload;
    payload.identifier = who.peer(connectionId);
    payload.signaling = std::move(*signaling);
    return success(std::move(payload), std::move(returnCode));
}

const Notify_Word kStreamNotifyWords[10] = {
    {"notifystreamstarted", parse_stream_started},
    {"notifystreamupdated", parse_stream_updated},
    {"notifystreamstopped", parse_stream_stopped},
    {"notifystreamclientleft", parse_stream_client_left},
    {"notifystreaminfo", parse_stream_info},
    {"notifystreamattendees", parse_stream_attendees},
    {"notifyjoinstreamrequest", parse_join_stream_request},
    {"notifyrespondjoinstreamrequest", parse_respond_join_stream_request},
    {"notifystreamclientjoined", parse_stream_client_joined},
    {"notifystreamsignaling", parse_stream_signaling},
};

}  // namespace com::velmora::video::payload
