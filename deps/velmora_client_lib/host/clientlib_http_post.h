// The HTTPS POST of the token requests, over the project's HTTP client: each POST runs on the client's own
// worker and answers with the response body (empty when no response arrived).
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>

#include "velmora_client_lib/src/servercon_neighbours.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::clientlib {

class Http_Post_Adapter final : public I_Http_Post {
public:
    // A 10-second deadline per exchange, as the program's other clients use.
    Http_Post_Adapter();
    explicit Http_Post_Adapter(http_v2::Client_Settings settings);
    bool post(const std::string& url, const std::string& contentType, const std::string& body,
              std::function<void(const std::string& body)> onReply) override;

private:
    boost::asio::io_context m_io;  // the client's owner context; its exchanges run on its own worker
    http_v2::Http_Client m_client;
};

// Hands the token requests an HTTPS client unless one is set already.
void install_http_post();

}  // namespace com::velmora::clientlib
