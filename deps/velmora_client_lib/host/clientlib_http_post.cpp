/*
 * Adapts the HTTP client to the token requests' POST interface: a reply body goes to the caller's
 * function, and an unsuccessful exchange hands over an empty text.
 */
#include "velmora_client_lib/host/clientlib_http_post.h"

#include "velmora_client_lib/src/clientlib_loose_connection.h"

namespace com::velmora::clientlib {

Http_Post_Adapter::Http_Post_Adapter() : m_client(m_io, 10) {}

Http_Post_Adapter::Http_Post_Adapter(http_v2::Client_Settings settings) : m_client(m_io, std::move(settings)) {}

bool Http_Post_Adapter::post(const std::string& url, const std::string& contentType, const std::string& body,
                             std::function<void(const std::string& body)> onReply)
{
    // Refused before anything is sent, because calling an empty std::function when the reply came
    // would throw.
    if (!onReply)
        return false;
    return m_client.post(url, {}, body, contentType, [onReply = std::move(onReply)](const http_v2::Http_Reply& reply) {
        onReply(reply.succeeded() ? reply.body() : std::string());
    });
}

void install_http_post()
{
    if (!loose_connection::http_client())
        loose_connection::set_http_client(std::make_shared<Http_Post_Adapter>());
}

}  // namespace com::velmora::clientlib
