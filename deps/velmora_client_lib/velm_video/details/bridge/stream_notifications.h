// The server's ten stream notifications: the payload each one is read into and the parse function of each
// notification word. A parse function only reads parameters and builds a value; a notification that lacks a
// required parameter (or, for signalling, carries "json" that is no JSON object, is longer than a signalling
// text may be or nests deeper) is refused with the library's error code and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/src/connection_interfaces.h"
#include "velmora_client_lib/velm_video/records/stream_payloads.h"

namespace com::velmora::video::payload {

// One stream as the client knows it: its settings, its owner and its viewer count.
struct Stream_Info_Entry : Stream_Started {
    int32_t viewer = 0;
    bool operator==(const Stream_Info_Entry&) const = default;
};

struct Stream_Client_Left : Stream_Stopped {
    bool operator==(const Stream_Client_Left&) const = default;
};

struct Stream_Info {
    std::vector<Stream_Info_Entry> entries;
    bool operator==(const Stream_Info&) const = default;
};

struct Stream_Attendees {
    std::vector<std::string> ids;
    bool operator==(const Stream_Attendees&) const = default;
};

struct Stream_Join_Request : Has_Stream_Identifier {
    std::string msg;
    bool is_remove = false;
    bool operator==(const Stream_Join_Request&) const = default;
};

struct Join_Stream_Response : Has_Stream_Identifier {
    std::string msg;
    std::string offer;
    bool decision = false;
    bool operator==(const Join_Stream_Response&) const = default;
};

struct Stream_Client_Joined : Has_Stream_Identifier {
    bool operator==(const Stream_Client_Joined&) const = default;
};

struct Stream_Signaling_Parsed : Has_Stream_Identifier {
    nlohmann::json signaling = nlohmann::json::object();  // always an object
    bool operator==(const Stream_Signaling_Parsed&) const = default;
};

// A parse function: the notification's parameters and the id of the connection that received it.
using Notify_Parse_Function = Command_Parse_Result (*)(ParameterParser& command, uint64_t connectionId);

Command_Parse_Result parse_stream_started(ParameterParser& command, uint64_t connectionId);
Command_Parse_Result parse_stream_updated(ParameterParser& command, uint64_t connectionId);
Command_Parse_Result parse_stream_stopped(ParameterParser& command, uint64_t connectionId);
Command_Parse_Result parse_stream_client_left(ParameterParser& command, uint64_t connectionId);
// Group-wise: one entry per complete group; an incomplete group is skipped (logged at debug). Never fails.
Command_Parse_Result parse_stream_info(ParameterParser& command, uint64_t connectionId);
// Group-wise: a group without "id" fails the whole notification. The return code is "returnCode".
Command_Parse_Result parse_stream_attendees(ParameterParser& command, uint64_t connectionId);
Command_Parse_Result parse_join_stream_request(ParameterParser& command, uint64_t connectionId);
Command_Parse_Result parse_respond_join_stream_request(ParameterParser& command, uint64_t connectionId);
Command_Parse_Result parse_stream_client_joined(ParameterParser& command, uint64_t connectionId);
Command_Parse_Result parse_stream_signaling(ParameterParser& command, uint64_t connectionId);

struct Notify_Word {
    std::string_view word;
    Notify_Parse_Function parse;
};

// The ten notification words with their parse functions, in the order the handler registers them.
extern const Notify_Word kStreamNotifyWords[10];

}  // namespace com::velmora::video::payload
