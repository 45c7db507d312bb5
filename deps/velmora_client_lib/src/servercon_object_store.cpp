// The voice server's answers to the object-store requests: each becomes one JSON document whose payload
// completes the requests waiting under the answer's return code, and whose compact text goes to the host.
#include <nlohmann/json.hpp>

#include "velmcrypto/src/base64.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_relay_handlers.h"
#include "velmora_client_lib/src/servercon_relay_internal.h"

namespace com::velmora {

using namespace relay_detail;
using nlohmann::json;

namespace {

// Deepest nesting of arrays and objects taken from a server's file list. Writing a document recurses once per
// level, so a deeper one (a command may hold millions of brackets) is refused as bad data.
constexpr size_t kMaxNesting = 256;

// True when no array or object of the JSON text lies deeper than `limit`; brackets inside strings do not count.
bool nestingWithin(const std::string& text, size_t limit)
{
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// The JSON value a server's Base64 file list carries: an empty object for an empty text; empty for text that
// is not Base64, not JSON (including UTF-8 that is not well-formed) or nested too deep.
std::optional<json> fileListPayload(const std::string& base64)
{
    if (base64.empty()) return json::object();
    const std::vector<uint8_t> bytes = velmcrypto::base64_decode_to_bytes(base64);
    if (bytes.empty()) return std::nullopt;
    const std::string text(bytes.begin(), bytes.end());
    if (!nestingWithin(text, kMaxNesting)) return std::nullopt;
    try {
        json value = json::parse(text, nullptr, false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

json document(const char* kind, const json& payload, const std::string& returnCode)
{
    json doc = json::object();
    doc["cmd"] = kind;
    doc["payload"] = payload;
    doc["returnCode"] = returnCode;
    return doc;
}

// Hands one object-store answer on: the waiting requests first, then the host. `kind` is the document's "cmd"
// (null for the upload notice, whose payload itself is the document). A payload that cannot be had (`payload`
// empty) or written as UTF-8 JSON text completes the requests with 1540 and a null payload, and the host gets
// the document with that null payload.
void deliverObjectStoreAnswer(I_Relay_Host& host, const ClientUIFunctions* ui, const char* kind,
                              std::optional<json> payload, const std::string& returnCode)
{
    uint32_t error = ERROR_ok;
    std::string text;
    if (payload) {
        try {
            text = (kind ? document(kind, *payload, returnCode) : *payload).dump(-1, ' ', false,
                                                                                json::error_handler_t::strict);
        } catch (const json::exception&) {
            payload.reset();
        }
    }
    if (!payload) {
        error = ERROR_parameter_convert;
        logging::logMessage(std::string("unreadable object-store answer ") + (kind ? kind : "s3UploadDone") +
                                ", reported with no payload",
                            logging::LogLevel_WARNING, kLogChannel, host.handlerID());
        payload = json();
        text = (kind ? document(kind, *payload, returnCode) : *payload).dump(-1, ' ', false,
                                                                             json::error_handler_t::replace);
    }
    clientlib::Json_Return_Code_Manager& waiting = host.returnCodeManager();
    if (!returnCode.empty() && waiting.contains(returnCode)) {
        waiting.complete(returnCode, error, error ? error_message_of_code(error) : std::string(), *payload);
    }
    if (ui && ui->onMessageResponseEvent) ui->onMessageResponseEvent(text.c_str(), returnCode.c_str());
}

}  // namespace

uint32_t Server_Relay_Handlers::handlePresignedUrls(ParameterParser& command)
{
    json urls = json::array();
    Command_Groups groups(command);
    if (!groups.empty()) {
        Row_Reader read;
        while (ParameterParser* group = groups.next()) {
            read.start(*group);
            std::string url = read.text("url").str();
            std::string key = read.text("key").str();
            if (read.error()) return read.error();
            urls.push_back(json{{"key", std::move(key)}, {"url", std::move(url)}});
        }
    }
    deliverObjectStoreAnswer(m_host, m_ui, "s3GetPresignedUrls", std::move(urls), firstGroupText(command, "return_code"));
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::successAnswer(ParameterParser& whole, const char* kind)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    Row_Reader read(command);
    const bool success = read.flag("success");
    if (read.error()) return read.error();
    deliverObjectStoreAnswer(m_host, m_ui, kind, json{{"success", success}}, firstGroupText(command, "return_code"));
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleS3ftDelete(ParameterParser& command) { return successAnswer(command, "s3DeleteFile"); }

uint32_t Server_Relay_Handlers::handleS3ftRename(ParameterParser& command) { return successAnswer(command, "s3RenameFile"); }

uint32_t Server_Relay_Handlers::handleS3ftFileList(ParameterParser& whole)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    Row_Reader read(command);
    const std::string base64 = read.text("b64_json").str();
    if (read.error()) return read.error();
    deliverObjectStoreAnswer(m_host, m_ui, "s3ListFiles", fileListPayload(base64), firstGroupText(command, "return_code"));
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleS3ftUploadDone(ParameterParser& command)
{
    deliverObjectStoreAnswer(m_host, m_ui, nullptr, json::object(), firstGroupText(command, "return_code"));
    return ERROR_ok;
}

}  // namespace com::velmora
