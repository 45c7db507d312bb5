// Tokens obtained outside any voice connection: an identity proves that it holds its private key to a token
// service over HTTPS (a signed two-step handshake gives an authentication token), and the authentication
// token buys a chat login token.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora {
class EccKeyPair;
}

namespace com::velmora::clientlib::loose_connection {

class Loose_Connection_Manager : public std::enable_shared_from_this<Loose_Connection_Manager> {
public:
    using Token_Callback = std::function<void(const std::string& token)>;
    // Chat login token (empty on failure) and whether the service refused the handshake (1806).
    using Chat_Token_Callback = std::function<void(const std::string& chatLoginToken, bool handshakeFailed)>;

    // `http` must outlive every request; the manager is shared so that a pending reply keeps it alive.
    explicit Loose_Connection_Manager(I_Http_Post& http) : m_http(http) {}

    // Runs the handshake with the service at `url` ("https://" only). True when the first request was queued:
    // `done` then runs once, on the HTTP client's thread, with the token or an empty text. False: never called.
    bool request_authentication_token(const std::string& url, const std::string& serverUuid,
                                      std::shared_ptr<EccKeyPair> key, Token_Callback done);
    // Asks the service for a chat login token with `token`. Same rules as above.
    bool request_vlchat_login_token(const std::string& url, const std::string& serverUuid, const std::string& token,
                                    std::shared_ptr<EccKeyPair> key, Chat_Token_Callback done);

private:
    bool post(const std::string& url, const std::string& body, std::function<void(const std::string&)> onReply);

    I_Http_Post& m_http;
};

// The process-wide HTTPS client of the token requests (null: none yet, and requests cannot start). The HTTP
// client subsystem installs an adapter here; tests install recording stand-ins.
void set_http_client(std::shared_ptr<I_Http_Post> http);
std::shared_ptr<I_Http_Post> http_client();

}  // namespace com::velmora::clientlib::loose_connection
