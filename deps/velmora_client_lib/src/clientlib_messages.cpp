// The interface message dispatcher: a JSON message names its handler by "cmd"; session and query names belong
// to the video-session handlers, every other name to the connection messages, which ask one voice server for
// object-store work or stream information and answer through the message's reply function once the server's
// reply echoes the request's return code.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/clientlib_messages.h"
#include "velmora_client_lib/src/clientlib_private.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_client_lib/velm_video/records/json_fields.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"

namespace com::velmora::clientlib {

using nlohmann::json;
using Reply_Function = ClientLibPrivate::Reply_Function;

const json& message_payload(const json& message)
{
    if (message.is_object()) {
        const auto it = message.find("payload");
        if (it != message.end() && it->is_object()) return *it;
    }
    throw std::runtime_error("payload accessed even though it is undefined");
}

std::string reply_text(const json& document)
{
    return document.dump(-1, ' ', false, json::error_handler_t::strict);
}

void send_reply(const Reply_Function& reply, const json& document)
{
    if (reply) reply(reply_text(document));
}

void append_json_string(std::string& out, std::string_view text)
{
    // Most texts (ids, plain names) need neither escapes nor a UTF-8 check and are copied as they are; anything
    // else goes through the JSON library so that escapes and the refusal of bad UTF-8 stay exactly its own.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
            out += reply_text(json(std::string(text)));
            return;
        }
    }
    out += '"';
    out += text;
    out += '"';
}

std::string error_reply_text(uint32_t code)
{
    std::string text = "{\"err\":";
    text += std::to_string(code);
    text += '}';
    return text;
}

void reply_error(const Reply_Function& reply, uint32_t code)
{
    if (reply) reply(error_reply_text(code));
}

void reply_later(const Reply_Function& reply, uint32_t code, const json& payload)
{
    if (!reply) return;
    std::string text;
    try {
        text = reply_text(json{{"err", code}, {"payload", payload}});
    } catch (const json::exception& failure) {
        logging::logMessage(std::string("reply not written: ") + json_error_id(failure), logging::LogLevel_ERROR, "",
                            0);
        text = error_reply_text(ERROR_parameter_convert);
    }
    reply(text);
}

std::string json_error_id(const json::exception& failure)
{
    // The library's text starts with its id, e.g. "[json.exception.parse_error.101] "; what follows may quote
    // the message (channel passwords among it), so only the id and the byte position are kept.
    const std::string_view what = failure.what();
    std::string out(what.substr(0, what.find(']') == std::string_view::npos ? 0 : what.find(']') + 1));
    if (out.empty()) out = "json error " + std::to_string(failure.id);
    if (const auto* parse = dynamic_cast<const json::parse_error*>(&failure)) {
        out += " at byte " + std::to_string(parse->byte);
    }
    return out;
}

namespace {

// Deepest nesting of arrays and objects a message may have: writing a value recurses once per level.
constexpr int kMaxNesting = 256;

// Refuses text whose arrays and objects nest deeper than kMaxNesting, before the parser recurses into it. A
// scan of the bytes (brackets outside strings) costs less than a callback on every parsed value; text that is
// not JSON is left to the parser to refuse.
void check_nesting(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) throw std::runtime_error("message nested deeper than 256 levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

json parse_message(std::string_view text)
{
    check_nesting(text);
    return json::parse(text.begin(), text.end(), nullptr, true, false);
}

// A channel id given as decimal text; leading white space is allowed, anything after the digits is not.
uint64_t channel_id(const std::string& text)
{
    const auto [value, whole] = video::parse_unsigned(text);
    if (!whole) throw std::runtime_error("channelId is not a decimal channel id");
    return value;
}

// The completion of a request sent with a return code: answers {"err": n, "payload": value}.
Json_Return_Code_Manager::Function answer_completion(Reply_Function reply)
{
    return [reply = std::move(reply)](unsigned int error, std::string, json value) {
        reply_later(reply, error, value);
    };
}

// Registers the answer, then sends; a refused send answers at once with `failurePayload` and drops the entry.
template <class Send>
void send_with_answer(ServerConnectionHandler& connection, const Reply_Function& reply, const json& failurePayload,
                      Send&& send)
{
    const std::string code = video::make_random_string(5);
    Json_Return_Code_Manager& pending = connection.getReturnCodeManager();
    pending.add(answer_completion(reply), code);
    const uint32_t error = send(code.c_str());
    if (error != ERROR_ok) pending.complete(code, error, std::string(), failurePayload);
}

uint32_t object_store_message(ServerConnectionHandler& connection, const std::string& name, const json& payload,
                              const Reply_Function& reply)
{
    const json emptyObject = json::object();
    if (name == "s3GetPresignedUrls") {
        const S3_Get_Presigned_Urls_Request request = read_s3_get_presigned_urls(payload);
        const uint64_t channel = channel_id(request.channelId);
        std::vector<ServerConnectionHandler::S3ft_Object> objects;
        for (const S3_Object_Request& object : request.objectRequests) {
            objects.push_back({object.objectKey, object.verb, object.contentLength});
        }
        send_with_answer(connection, reply, emptyObject, [&](const char* code) {
            return connection.sendS3ftGetPresignedUrl(channel, request.channelPassword, objects, code);
        });
    } else if (name == "s3DeleteFile") {
        const S3_Delete_File_Request request = read_s3_delete_file(payload);
        const uint64_t channel = channel_id(request.channelId);
        send_with_answer(connection, reply, emptyObject, [&](const char* code) {
            return connection.sendS3ftDeleteFile(channel, request.channelPassword, request.objectKey, code);
        });
    } else if (name == "s3RenameFile") {
        const S3_Rename_File_Request request = read_s3_rename_file(payload);
        const uint64_t channel = channel_id(request.channelId);
        send_with_answer(connection, reply, emptyObject, [&](const char* code) {
            return connection.sendS3ftRenameFile(channel, request.channelPassword, request.oldObjectKey,
                                                 request.newObjectKey, code);
        });
    } else if (name == "s3ListFiles") {
        const S3_List_Files_Request request = read_s3_list_files(payload);
        const uint64_t channel = channel_id(request.channelId);
        send_with_answer(connection, reply, emptyObject, [&](const char* code) {
            return connection.sendS3ftListFiles(channel, request.channelPassword, code);
        });
    } else {
        const S3_Upload_Done_Request request = read_s3_upload_done(payload);
        const uint64_t channel = channel_id(request.channelId);
        send_with_answer(connection, reply, emptyObject, [&](const char* code) {
            return connection.sendS3ftUploadDoneNotification(channel, code);
        });
    }
    return ERROR_ok;
}

uint32_t request_stream_info(ClientLibPrivate& library, ServerConnectionHandler& connection, const json& payload,
                             const Reply_Function& reply)
{
    const json& list = payload.at("clientIds");
    if (!list.is_array()) {
        throw json::type_error::create(302, std::string("type must be array, but is ") + list.type_name(), &list);
    }
    std::vector<uint16_t> clientIds;
    for (const json& id : list) clientIds.push_back(video::json_number<uint16_t>(id));
    video::I_Stream_Command_Builders* builders = library.stream_command_builders();
    send_with_answer(connection, reply, json(), [&](const char* code) -> uint32_t {
        if (builders == nullptr) return ERROR_undefined;
        return connection.sendCommand(builders->request_stream_info(clientIds), code, nullptr, false, false);
    });
    return ERROR_ok;
}

uint32_t connection_message(ClientLibPrivate& library, const std::string& name, const json& message,
                            const Reply_Function& reply)
{
    const json& payload = message_payload(message);
    if (!payload.contains("connectionId")) return ERROR_not_implemented;
    uint32_t error = ERROR_ok;
    const auto connection =
        library.get_server_connection_handler(video::json_number<uint64_t>(payload, "connectionId"), error);
    if (!connection) return error;
    if (name == "setStreamInfoSubscribe") {
        const bool subscribe = video::json_flag(payload, "subscribe");
        reply_error(reply, connection->setStreamInfoSubscribed(subscribe));
        return ERROR_ok;
    }
    if (name == "s3GetPresignedUrls" || name == "s3DeleteFile" || name == "s3RenameFile" || name == "s3ListFiles" ||
        name == "s3UploadDone") {
        return object_store_message(*connection, name, payload, reply);
    }
    if (name == "requestStreamInfo") return request_stream_info(library, *connection, payload, reply);
    return ERROR_not_implemented;
}

}  // namespace

void ClientLibPrivate::hot_reload()
{
    if (m_neighbours.audio) m_neighbours.audio->refreshAllDeviceLists();
}

uint32_t ClientLibPrivate::post_message(std::string_view text, Reply_Function reply)
{
    try {
        const json message = parse_message(text);
        if (message.is_object() && message.contains("type")) {
            if (message.at("type").get<std::string>() == "hotReload") {
                logging::logMessage("Hot Reload!", logging::LogLevel_INFO, "", 0);
                hot_reload();
                return ERROR_ok;
            }
        }
        if (!message.is_object()) return ERROR_parameter_missing;
        const auto cmd = message.find("cmd");
        if (cmd == message.end() || !cmd->is_string()) return ERROR_parameter_missing;
        const std::string& name = cmd->get_ref<const std::string&>();
        if (session_message(*this, name, message, reply)) return ERROR_ok;
        return connection_message(*this, name, message, reply);
    } catch (const json::exception& failure) {
        logging::logMessage("postMessage Exception: " + json_error_id(failure), logging::LogLevel_ERROR, "", 0);
    } catch (const std::exception& failure) {
        logging::logMessage(std::string("postMessage Exception: ") + failure.what(), logging::LogLevel_ERROR, "", 0);
    }
    return ERROR_parameter_convert;
}

}  // namespace com::velmora::clientlib
