// Carries out single HTTP(S) exchanges over cpp-httplib: each call posts one exchange to the I/O context given
// at construction; a thread running that context makes a fresh client, sends the request, waits for the reply
// and calls the completion there. Nothing is shared between exchanges but their request's cancel flag.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>

#include "velmprotobufrpc/http/http_values.h"

namespace com::velmora::http_v2 {

// The state of one exchange; the handle the caller may cancel it through.
struct Request_State {
    std::atomic<bool> cancelled{false};
};
using Request_Handle = std::shared_ptr<Request_State>;

// Called once per exchange that runs: (success, response) when a response arrived, whatever its status;
// (value 1 and the library's text, empty response) otherwise. The response pointer is never null and lives
// only during the call.
using Completion = std::function<void(Error, Response*)>;

class Http_Backend {
public:
    // `io` must outlive every exchange posted to it.
    explicit Http_Backend(boost::asio::io_context& io) : m_io(io) {}

    // Posts a GET of `url` (never run inside this call). The body is collected in memory, up to
    // options.max_body_bytes when set. Redirects are followed only when `follow_redirects` is set.
    Request_Handle get(const URL& url, const Options& options, Completion completion, bool follow_redirects = false);

    // Sets the request's cancel flag: a running GET stops at its next chunk of body and completes as failed.
    static void cancel(const Request_Handle& handle);

private:
    boost::asio::io_context& m_io;
};

}  // namespace com::velmora::http_v2
