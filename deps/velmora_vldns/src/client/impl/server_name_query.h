// Server nicknames over HTTPS: the lookup service first, the named-server service when that does not answer
// with success; both answer plain text, one voice-server address per line.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "velmora_vldns/src/client/impl/http_client_seam.h"

namespace com::velmora::vldns::servernames {

enum class Error : int {
    Ok = 0,             // lines were found
    Not_Reachable = 1,  // the named-server service failed or answered neither 200 nor 404
    Not_Found = 2,      // 404, or 200 without a usable line
};

// "Ok", "Not_Reachable", "Not_Found"; nothing for other values.
std::ostream& operator<<(std::ostream& out, Error error);

// lines is empty unless the code is Ok.
using Result_Callback = std::function<void(const std::vector<std::string>& lines, Error)>;

// The lines of a 200 reply: line feeds trimmed from both ends (carriage returns stay), the reserved
// placeholders replaced when `replace_placeholders` is set, then cut at every line feed with empty lines kept.
// An empty body, or one of line feeds only, gives Not_Found.
Error answer_lines(const std::string& body, bool replace_placeholders, std::vector<std::string>& lines);

class IServer_Name_Query_Request {
public:
    virtual ~IServer_Name_Query_Request() = default;
    // Asks for `name`; `callback` runs once (unless it is empty: then nothing happens). Any thread.
    virtual void request(const std::string& name, Result_Callback callback) = 0;
    // Returns when no request is running.
    virtual void wait_for_requests() = 0;
    // Cuts running requests short and starts no new ones; their callbacks still come, as not reachable. Does
    // not wait.
    virtual void cancel_all() = 0;
};

class Server_Name_Query_Request_Http final : public IServer_Name_Query_Request {
public:
    // An empty base takes the built-in one; the named base gets a trailing '/' when it has none, the lookup
    // base is used as given. Both clients come from `factory` on `io` with `timeout_seconds`.
    Server_Name_Query_Request_Http(boost::asio::io_context& io, const std::string& named_base,
                                   const std::string& lookup_base, int timeout_seconds,
                                   const Http_Client_Factory& factory);
    // Destroys the named client, then the lookup client.
    ~Server_Name_Query_Request_Http() override;

    // GET lookup base + encoded name. 200 gives its lines (placeholders replaced); anything else, a failed
    // request or a URL the client refuses falls back to requestNamed. The callback runs on an HTTP client's
    // thread, or on this thread when both URLs are refused.
    void request(const std::string& name, Result_Callback callback) override;
    // GET named base + "lookup?name=" + encoded name. 200 gives its lines; 404 Not_Found; anything else, a
    // failed request or a refused URL Not_Reachable.
    void requestNamed(const std::string& name, Result_Callback callback);
    void wait_for_requests() override;
    void cancel_all() override;

    const std::string& named_base() const { return m_named_base; }
    const std::string& lookup_base() const { return m_lookup_base; }

private:
    std::string m_named_base;
    std::string m_lookup_base;
    std::unique_ptr<IHttp_Client> m_lookup_client;
    std::unique_ptr<IHttp_Client> m_named_client;
    std::atomic<bool> m_cancelled{false};
};

// The resolver client's handle on the nickname lookup.
class Server_Name_Query {
public:
    explicit Server_Name_Query(std::unique_ptr<IServer_Name_Query_Request> request);
    // Waits for running requests, so no callback runs after it.
    ~Server_Name_Query();

    // Forwards to the request object and returns at once.
    void lookup_servername_async(const std::string& name, Result_Callback callback);
    // Blocks until the answer is there; its lines, empty unless the code was Ok. Never from an HTTP client's
    // thread.
    std::vector<std::string> lookup_servername(const std::string& name);

private:
    std::unique_ptr<IServer_Name_Query_Request> m_request;
};

}  // namespace com::velmora::vldns::servernames
