// Helpers shared by the handlers of interface messages: the payload of a message, the reply documents and the
// log text of a JSON failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/src/clientlib_private.h"

namespace com::velmora::clientlib {

// The message's "payload" object; a runtime error "payload accessed even though it is undefined" when the
// message is not an object or its payload is missing or not an object.
const nlohmann::json& message_payload(const nlohmann::json& message);

// The compact reply text (members in ascending byte order, UTF-8 as it is); the JSON library's type error 316
// when a text is not valid UTF-8.
std::string reply_text(const nlohmann::json& document);
// Writes `document` through `reply`; nothing for an empty reply function (the host asked for no answer).
void send_reply(const ClientLibPrivate::Reply_Function& reply, const nlohmann::json& document);
// Appends `text` as reply_text writes a string: quoted, with its escapes; the JSON library's type error 316
// when it is not valid UTF-8.
void append_json_string(std::string& out, std::string_view text);
// {"err":code}, the same text reply_text writes for that document.
std::string error_reply_text(uint32_t code);
// {"err": code} through send_reply.
void reply_error(const ClientLibPrivate::Reply_Function& reply, uint32_t code);
// {"err": code, "payload": payload} for a completion on a library thread: a payload that cannot be written
// (logged) answers {"err":1540} instead, so nothing is thrown into the completing thread.
void reply_later(const ClientLibPrivate::Reply_Function& reply, uint32_t code, const nlohmann::json& payload);

// Runs the session or capture-query handler of `name`; false when `name` is none of theirs.
bool session_message(ClientLibPrivate& library, const std::string& name, const nlohmann::json& message,
                     const ClientLibPrivate::Reply_Function& reply);

// The id of a JSON failure ("[json.exception.parse_error.101] at byte 7"), without the library's message text,
// which may quote the message.
std::string json_error_id(const nlohmann::json::exception& failure);

}  // namespace com::velmora::clientlib
