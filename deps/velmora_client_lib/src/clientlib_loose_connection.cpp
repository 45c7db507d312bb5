#include "velmora_client_lib/src/clientlib_loose_connection.h"

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "velmcrypto/src/base64.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_common_lib/src/ecckeypair.h"

namespace com::velmora::clientlib::loose_connection {

using nlohmann::json;

namespace {

// A reply body as a JSON object; empty for an empty body, text that is not JSON (comments included) or a value
// that is not an object.
std::optional<json> reply_object(const std::string& body)
{
    if (body.empty()) return std::nullopt;
    json value = json::parse(body, nullptr, false, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// "id": the service's error number; absent or not an integer counts as 0.
int64_t reply_id(const json& reply)
{
    const auto it = reply.find("id");
    if (it == reply.end() || !it->is_number_integer()) return 0;
    return it->get<int64_t>();
}

// A text member; absent or of another kind reads as empty.
std::string reply_text(const json& reply, const char* key)
{
    const auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string body_text(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

namespace {
std::mutex g_httpLock;
std::shared_ptr<I_Http_Post> g_http;
}  // namespace

void set_http_client(std::shared_ptr<I_Http_Post> http)
{
    {
        std::lock_guard lock(g_httpLock);
        g_http.swap(http);
    }
    // The old client goes outside the lock: its destructor waits for its worker, which may be inside a reply.
    http.reset();
}

std::shared_ptr<I_Http_Post> http_client()
{
    std::lock_guard lock(g_httpLock);
    return g_http;
}

bool Loose_Connection_Manager::post(const std::string& url, const std::string& body,
                                    std::function<void(const std::string&)> onReply)
{
    // Keys are proved and tokens travel here: nothing but a TLS connection will do.
    if (url.rfind("https://", 0) != 0) return false;
    return m_http.post(url, "application/json", body, std::move(onReply));
}

bool Loose_Connection_Manager::request_authentication_token(const std::string& url, const std::string& serverUuid,
                                                            std::shared_ptr<EccKeyPair> key, Token_Callback done)
{
    auto self = shared_from_this();
    return post(url, body_text(json{{"command", "handshake_init"}}),
                [self, url, serverUuid, key = std::move(key), done = std::move(done)](const std::string& body) {
                    const std::optional<json> reply = reply_object(body);
                    if (!reply || reply_id(*reply) != 0) return done("");
                    const std::string challenge = reply_text(*reply, "tb");
                    if (challenge.empty()) return done("");
                    const std::vector<uint8_t> bytes = velmcrypto::base64_decode_to_bytes(challenge);
                    // A challenge that is not Base64 is nothing to sign: the exchange ends, nothing is sent.
                    if (bytes.empty()) return done("");
                    // The key hashes with SHA-256 and signs the digest; a failed signing sends an empty text.
                    const std::vector<uint8_t> signature = key->sign(bytes.data(), bytes.size());
                    const json perform = {{"command", "handshake_perform"},
                                          {"public_key", key->public_key_text()},
                                          {"server_uuid", serverUuid},
                                          {"signature", signature.empty()
                                                            ? std::string()
                                                            : velmcrypto::base64_encode_to_string(signature)},
                                          {"tb", challenge}};
                    const bool queued = self->post(url, body_text(perform), [done](const std::string& answer) {
                        const std::optional<json> result = reply_object(answer);
                        if (!result || reply_id(*result) != 0) return done("");
                        done(reply_text(*result, "token"));
                    });
                    // A second request that cannot be queued ends the exchange here instead of never.
                    if (!queued) done("");
                });
}

bool Loose_Connection_Manager::request_vlchat_login_token(const std::string& url, const std::string& serverUuid,
                                                          const std::string& token, std::shared_ptr<EccKeyPair> key,
                                                          Chat_Token_Callback done)
{
    const json request = {{"command", "request_chat_login_token"},
                          {"public_key", key->public_key_text()},
                          {"server_uuid", serverUuid},
                          {"token", token}};
    return post(url, body_text(request), [done = std::move(done)](const std::string& body) {
        const std::optional<json> reply = reply_object(body);
        if (!reply) return done("", false);
        const int64_t id = reply_id(*reply);
        if (id != 0) return done("", id == ERROR_handshake_failed);
        done(reply_text(*reply, "chat_login_token"), false);
    });
}

}  // namespace com::velmora::clientlib::loose_connection
