#include "velmora_vldns/src/client/impl/server_name_query.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "velmora_common_lib/src/strings/split_join.h"
#include "velmora_common_lib/src/strings/url_encode.h"
#include "velmora_vldns/src/client/impl/servername_settings.h"

namespace com::velmora::vldns::servernames {

std::ostream& operator<<(std::ostream& out, Error error)
{
    switch (error) {
    case Error::Ok:
        return out << "Ok";
    case Error::Not_Reachable:
        return out << "Not_Reachable";
    case Error::Not_Found:
        return out << "Not_Found";
    }
    return out;
}

namespace {

void replace_all(std::string& text, const std::string& word, const std::string& replacement)
{
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + replacement.size()))
        text.replace(at, word.size(), replacement);
}

}  // namespace

Error answer_lines(const std::string& body, bool replace_placeholders, std::vector<std::string>& lines)
{
    lines.clear();
    if (body.empty())
        return Error::Not_Found;
    std::string text = strings::trim(body, strings::TRIM_BOTH, "\n");
    if (replace_placeholders) {
        for (const auto& [word, address] : kReservedPlaceholders)
            replace_all(text, word, address);
    }
    lines = strings::to_strings(strings::split(text, '\n', false));
    return lines.empty() ? Error::Not_Found : Error::Ok;
}

Server_Name_Query_Request_Http::Server_Name_Query_Request_Http(boost::asio::io_context& io,
                                                               const std::string& named_base,
                                                               const std::string& lookup_base, int timeout_seconds,
                                                               const Http_Client_Factory& factory)
    : m_named_base(named_base), m_lookup_base(lookup_base)
{
    Http_Client_Settings settings;
    settings.timeout_seconds = timeout_seconds;
    m_lookup_client = factory(io, settings);
    m_named_client = factory(io, settings);
    if (m_named_base.empty())
        m_named_base = kDefaultNamedServerBase;
    if (m_lookup_base.empty())
        m_lookup_base = kDefaultLookupBase;
    if (m_named_base.back() != '/')
        m_named_base += '/';
}

Server_Name_Query_Request_Http::~Server_Name_Query_Request_Http()
{
    m_named_client.reset();
    m_lookup_client.reset();
}

namespace {

// A 200 reply whose body stays within the limit the clients were asked to keep.
bool usable_answer(const IHttp_Reply& reply, std::string& body)
{
    if (reply.status_code() != 200)
        return false;
    body = reply.body();
    return body.size() <= Http_Client_Settings{}.max_body_bytes;
}

}  // namespace

void Server_Name_Query_Request_Http::request(const std::string& name, Result_Callback callback)
{
    if (!callback)
        return;
    if (m_cancelled.load()) {
        callback({}, Error::Not_Reachable);
        return;
    }
    auto on_reply = [this, name, callback](const IHttp_Reply& reply) {
        std::string body;
        if (!usable_answer(reply, body)) {
            requestNamed(name, callback);
            return;
        }
        std::vector<std::string> lines;
        const Error code = answer_lines(body, true, lines);
        callback(lines, code);
    };
    if (!m_lookup_client->get(m_lookup_base + strings::url_encode(name), {}, std::move(on_reply), false))
        requestNamed(name, callback);
}

void Server_Name_Query_Request_Http::requestNamed(const std::string& name, Result_Callback callback)
{
    if (!callback)
        return;
    if (m_cancelled.load()) {
        callback({}, Error::Not_Reachable);
        return;
    }
    auto on_reply = [callback](const IHttp_Reply& reply) {
        std::string body;
        if (usable_answer(reply, body)) {
            std::vector<std::string> lines;
            const Error code = answer_lines(body, false, lines);
            callback(lines, code);
        } else if (reply.status_code() == 404) {
            callback({}, Error::Not_Found);
        } else {
            callback({}, Error::Not_Reachable);
        }
    };
    if (!m_named_client->get(m_named_base + "lookup?name=" + strings::url_encode(name), {}, std::move(on_reply),
                             false))
        callback({}, Error::Not_Reachable);
}

void Server_Name_Query_Request_Http::wait_for_requests()
{
    m_lookup_client->wait_for_requests();
    m_named_client->wait_for_requests();
}

Server_Name_Query::Server_Name_Query(std::unique_ptr<IServer_Name_Query_Request> request)
    : m_request(std::move(request))
{
}

void Server_Name_Query_Request_Http::cancel_all()
{
    m_cancelled.store(true);
    m_lookup_client->cancel_all();
    m_named_client->cancel_all();
}

Server_Name_Query::~Server_Name_Query()
{
    m_request->cancel_all();
    m_request->wait_for_requests();
}

void Server_Name_Query::lookup_servername_async(const std::string& name, Result_Callback callback)
{
    m_request->request(name, std::move(callback));
}

std::vector<std::string> Server_Name_Query::lookup_servername(const std::string& name)
{
    // Each call waits on its own state, so concurrent calls and a callback that runs at once both work.
    struct Wait_State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::vector<std::string> lines;
    };
    auto state = std::make_shared<Wait_State>();
    m_request->request(name, [state](const std::vector<std::string>& lines, Error code) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (code == Error::Ok)
            state->lines = lines;
        state->done = true;
        state->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    state->cv.wait(lock, [&] { return state->done; });
    return std::move(state->lines);
}

}  // namespace com::velmora::vldns::servernames
