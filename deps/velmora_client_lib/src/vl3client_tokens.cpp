// Tokens and the home-base list: the server's chat login and authentication tokens and its home-base
// commands over an open connection, and chat login tokens without a server connection, from a token service
// over HTTPS that the identity's key proves itself to; a refused handshake (1806) fetches a fresh
// authentication token once.
#include <memory>
#include <optional>
#include <string>

#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/clientlib_identity.h"
#include "velmora_client_lib/src/clientlib_loose_connection.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_common_lib/src/ecckeypair.h"

using namespace com::velmora;
using namespace com::velmora::clientlib;

namespace {

std::string counted_text(const char* text, int32_t length)
{
    return text != nullptr && length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// What every stage needs, owned: a retry reads these copies, never the caller's pointers again.
struct Token_Request {
    int32_t attempt = 0;
    std::string identity;
    std::string url;
    std::string serverUuid;
    void* userData = nullptr;
    vl3client_looseConnectionCallback callback = nullptr;

    void fail() const { callback(nullptr, 0, nullptr, 0, userData); }
};

using Manager_Ptr = std::shared_ptr<loose_connection::Loose_Connection_Manager>;

uint32_t run_stages(const Manager_Ptr& manager, const std::shared_ptr<EccKeyPair>& key, Token_Request request,
                    const std::string& authenticationToken);

// The last step: the chat login token, or one retry with a fresh authentication token after a refused handshake.
// The retry goes through the same manager, so a stage never looks the HTTPS client up again on its worker.
loose_connection::Loose_Connection_Manager::Chat_Token_Callback finish(Manager_Ptr manager,
                                                                       std::shared_ptr<EccKeyPair> key,
                                                                       Token_Request request, std::string authToken)
{
    return [manager = std::move(manager), key = std::move(key), request = std::move(request),
            authToken = std::move(authToken)](const std::string& chatToken, bool handshakeFailed) {
        if (handshakeFailed) {
            Token_Request retry = request;
            ++retry.attempt;
            if (run_stages(manager, key, std::move(retry), std::string()) != ERROR_ok) request.fail();
            return;
        }
        request.callback(chatToken.c_str(), static_cast<int32_t>(chatToken.size()), authToken.c_str(),
                         static_cast<int32_t>(authToken.size()), request.userData);
    };
}

// The stages hold the manager until the last one has answered, but not the HTTPS client: its queue holds the
// stages, so a stage holding it would keep it (and its worker thread) alive for good, still running at process
// exit while the TLS library is torn down. Whoever installed the client keeps it; destroying it cancels and
// joins what is under way, and no stage runs afterwards.
uint32_t run_stages(const Manager_Ptr& manager, const std::shared_ptr<EccKeyPair>& key, Token_Request request,
                    const std::string& authenticationToken)
{
    if (request.attempt > 1) return ERROR_canceled;
    if (!authenticationToken.empty()) {
        if (!manager->request_vlchat_login_token(request.url, request.serverUuid, authenticationToken, key,
                                                 finish(manager, key, request, authenticationToken))) {
            request.fail();
        }
        return ERROR_ok;
    }
    const std::string url = request.url;
    const std::string serverUuid = request.serverUuid;
    const bool started = manager->request_authentication_token(
        url, serverUuid, key, [manager, key, request](const std::string& authToken) {
            if (authToken.empty()) return request.fail();
            if (!manager->request_vlchat_login_token(request.url, request.serverUuid, authToken, key,
                                                     finish(manager, key, request, authToken))) {
                request.fail();
            }
        });
    return started ? uint32_t{ERROR_ok} : uint32_t{ERROR_canceled};
}

uint32_t start_request(Token_Request request, const std::string& authenticationToken)
{
    std::optional<Parsed_Identity> parsed = parse_identity(request.identity);
    if (!parsed) return ERROR_client_could_not_validate_identity;
    const std::shared_ptr<I_Http_Post> http = loose_connection::http_client();
    if (!http) return ERROR_canceled;
    std::shared_ptr<EccKeyPair> key(std::move(parsed->key));
    const auto manager = std::make_shared<loose_connection::Loose_Connection_Manager>(*http);
    return run_stages(manager, key, std::move(request), authenticationToken);
}

// One command of the token and home-base family on a connection; "cldbid" only for a database id other than 0.
uint32_t send_token_command(uint64_t connectionId, const char* word, std::optional<uint64_t> databaseId,
                            const char* returnCode)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) {
        CommandBuilder command(word);
        if (databaseId && *databaseId != 0) command.addParam("cldbid", *databaseId);
        return handler.sendCommand(command, returnCode, nullptr, false, false);
    });
}

}  // namespace

extern "C" {

uint32_t vl3client_chatLoginToken(uint64_t connectionId)
{
    return send_token_command(connectionId, "chatlogintoken", std::nullopt, nullptr);
}

uint32_t vl3client_authenticationToken(uint64_t connectionId)
{
    return send_token_command(connectionId, "authenticationtoken", std::nullopt, nullptr);
}

uint32_t vl3client_homebaseSet(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode)
{
    return send_token_command(connectionId, "homebaseset", clientDatabaseId, returnCode);
}

uint32_t vl3client_homebaseIsSet(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode)
{
    return send_token_command(connectionId, "homebaseisset", clientDatabaseId, returnCode);
}

uint32_t vl3client_homebaseDel(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode)
{
    return send_token_command(connectionId, "homebasedel", clientDatabaseId, returnCode);
}

uint32_t vl3client_homebaseList(uint64_t connectionId, const char* returnCode)
{
    return send_token_command(connectionId, "homebaselist", std::nullopt, returnCode);
}

uint32_t vl3client_looseConnectionRequestVlchatLoginToken(const char* authenticationToken,
                                                          int32_t authenticationTokenLength, const char* identity,
                                                          const char* url, int32_t urlLength,
                                                          const char* serverUuid, int32_t serverUuidLength,
                                                          void* userData, vl3client_looseConnectionCallback callback)
{
    if (identity == nullptr) return ERROR_client_could_not_validate_identity;
    if (callback == nullptr) return ERROR_parameter_invalid;
    Token_Request request;
    request.identity = identity;
    request.url = counted_text(url, urlLength);
    request.serverUuid = counted_text(serverUuid, serverUuidLength);
    request.userData = userData;
    request.callback = callback;
    return start_request(std::move(request), counted_text(authenticationToken, authenticationTokenLength));
}

}  // extern "C"
