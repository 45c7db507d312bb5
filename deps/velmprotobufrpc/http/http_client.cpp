#include "velmprotobufrpc/http/http_client.h"

// GCC 12 warns of its own std::regex internals (maybe-uninitialized) at every instantiation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

namespace com::velmora::http_v2 {

const char* const kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/139.0.0.0 "
    "Safari/537.36";

namespace {

class Http_Reply_Impl final : public Http_Reply {
public:
    Http_Reply_Impl(Error error, Response response) : m_error(std::move(error)), m_response(std::move(response)) {}

    bool succeeded() const override { return m_error.code == std::error_condition(0, native_http_category()); }
    std::string error_text() const override { return http_v2::error_text(m_error); }
    int status_code() const override { return m_response.status; }
    std::string status_message() const override { return m_response.status_message; }
    std::string header(const std::string& name) const override
    {
        const auto found = m_response.headers.find(name);
        return found == m_response.headers.end() ? std::string() : found->second;
    }
    std::map<std::string, std::string> headers() const override { return m_response.headers; }
    std::string body() const override { return m_response.body; }
    std::vector<std::pair<std::string, std::string>> headers_matching(const std::string& pattern) const override
    {
        const std::regex expression(pattern, std::regex::ECMAScript);
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& entry : m_response.headers) {
            if (std::regex_match(entry.first, expression))
                found.push_back(entry);
        }
        return found;
    }

private:
    Error m_error;
    Response m_response;
};

bool unsafe_text(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

uint16_t clamp_timeout(int seconds)
{
    return static_cast<uint16_t>(seconds < 0 ? 0 : seconds > 65535 ? 65535 : seconds);
}

Client_Settings with_timeout(int seconds, std::optional<Proxy> proxy = std::nullopt)
{
    Client_Settings settings;
    settings.timeout_seconds = clamp_timeout(seconds);
    settings.proxy = std::move(proxy);
    return settings;
}

}  // namespace

struct Http_Client::Request {
    Verb verb = Verb::Get;
    URL url;
    Headers headers;
    std::string body;  // the file path of Put_Stream
    std::string content_type;
    Reply_Callback on_reply;
    bool follow_redirects = false;
    Request_Handle handle;
};

Http_Client::Http_Client(boost::asio::io_context& io, int timeout_seconds) : Http_Client(io, with_timeout(timeout_seconds))
{
}

Http_Client::Http_Client(boost::asio::io_context& io, const Proxy& proxy, int timeout_seconds)
    : Http_Client(io, with_timeout(timeout_seconds, proxy))
{
}

Http_Client::Http_Client(boost::asio::io_context& io, Client_Settings settings)
    : m_owner_io(io),
      m_work(m_worker_io.get_executor()),
      m_backend(m_worker_io),
      m_settings(std::move(settings)),
      m_worker([this] { m_worker_io.run(); })
{
}

Http_Client::~Http_Client()
{
    cancel_and_wait();
    m_work.reset();
    m_worker_io.stop();
    m_worker.join();
}

bool Http_Client::get(const std::string& url, const Headers& headers, Reply_Callback on_reply, bool follow_redirects)
{
    return enqueue(Verb::Get, url, headers, {}, {}, std::move(on_reply), follow_redirects);
}

bool Http_Client::post(const std::string& url, const Headers& headers, const std::string& body,
                       const std::string& content_type, Reply_Callback on_reply, bool follow_redirects)
{
    return enqueue(Verb::Post, url, headers, body, content_type, std::move(on_reply), follow_redirects);
}

bool Http_Client::put(const std::string& url, const Headers& headers, const std::string& body,
                      const std::string& content_type, Reply_Callback on_reply, bool follow_redirects)
{
    return enqueue(Verb::Put, url, headers, body, content_type, std::move(on_reply), follow_redirects);
}

bool Http_Client::put_stream(const std::string& url, const Headers& headers, const std::string& file_path,
                             const std::string& content_type, Reply_Callback on_reply, bool follow_redirects)
{
    return enqueue(Verb::Put_Stream, url, headers, file_path, content_type, std::move(on_reply), follow_redirects);
}

bool Http_Client::del(const std::string& url, const Headers& headers, Reply_Callback on_reply, bool follow_redirects)
{
    return enqueue(Verb::Del, url, headers, {}, {}, std::move(on_reply), follow_redirects);
}

bool Http_Client::enqueue(Verb verb, const std::string& url, const Headers& headers, std::string body,
                          std::string content_type, Reply_Callback on_reply, bool follow_redirects)
{
    URL parsed = url_from_text(url);
    if (!parsed.valid || !on_reply || unsafe_text(content_type))
        return false;
    for (const auto& [name, value] : headers) {
        if (name.empty() || unsafe_text(name) || unsafe_text(value))
            return false;
    }
    auto request = std::make_shared<Request>();
    request->verb = verb;
    request->url = std::move(parsed);
    request->headers = headers;
    request->body = std::move(body);
    request->content_type = std::move(content_type);
    request->on_reply = std::move(on_reply);
    request->follow_redirects = follow_redirects;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped)
        return false;
    m_pending.push_back(std::move(request));
    start_next();
    return true;
}

void Http_Client::start_next()
{
    if (m_current || m_pending.empty())
        return;
    m_current = std::move(m_pending.front());
    m_pending.pop_front();
    Options options;
    for (const auto& [name, value] : m_current->headers)
        options.headers.emplace(name, value);
    options.user_agent = m_settings.user_agent;
    options.keep_alive = m_settings.keep_alive;
    if (m_settings.proxy && !m_settings.proxy->host.empty() && m_settings.proxy->port != 0)
        options.proxy = m_settings.proxy;
    options.timeout_seconds = m_settings.timeout_seconds;
    options.ca_file = m_settings.ca_file;
    options.max_body_bytes = m_settings.max_body_bytes;
    options.trust = m_settings.trust;
    auto done = [this](Error error, Response* response) { on_exchange_done(std::move(error), response); };
    const Request& r = *m_current;
    switch (r.verb) {
    case Verb::Get:
        m_current->handle = m_backend.get(r.url, options, std::move(done), r.follow_redirects);
        break;
    case Verb::Post:
        m_current->handle = m_backend.post(r.url, options, r.content_type, r.body, std::move(done), r.follow_redirects);
        break;
    case Verb::Put:
        m_current->handle = m_backend.put(r.url, options, r.content_type, r.body, std::move(done), r.follow_redirects);
        break;
    case Verb::Put_Stream:
        m_current->handle =
            m_backend.put_stream(r.url, options, r.content_type, r.body, std::move(done), r.follow_redirects);
        break;
    case Verb::Del:
        m_current->handle = m_backend.del(r.url, options, std::move(done), r.follow_redirects);
        break;
    }
}

void Http_Client::on_exchange_done(Error error, Response* response)
{
    std::shared_ptr<Request> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        finished = std::move(m_current);
        m_current.reset();
        if (m_stopped) {
            m_idle.notify_all();
            return;
        }
        start_next();
        ++m_callbacks_running;
    }
    finished->on_reply(Http_Reply_Impl(std::move(error), response != nullptr ? *response : Response{}));
    finished.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_callbacks_running;
    m_idle.notify_all();
}

void Http_Client::set_options(std::optional<Proxy> proxy, std::optional<int> timeout_seconds,
                              std::optional<std::string> user_agent, std::optional<bool> keep_alive)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (proxy)
        m_settings.proxy = std::move(proxy);
    if (timeout_seconds)
        m_settings.timeout_seconds = clamp_timeout(*timeout_seconds);
    if (user_agent)
        m_settings.user_agent = std::move(*user_agent);
    if (keep_alive)
        m_settings.keep_alive = *keep_alive;
}

void Http_Client::cancel_all()
{
    std::deque<std::shared_ptr<Request>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_pending);
        if (m_current)
            Http_Backend::cancel(m_current->handle);
        m_idle.notify_all();
    }
}

void Http_Client::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    cancel_all();
}

void Http_Client::wait_for_requests()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_pending.empty() && !m_current && m_callbacks_running == 0; });
}

void Http_Client::cancel_and_wait()
{
    stop();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_current && m_callbacks_running == 0; });
}

}  // namespace com::velmora::http_v2

#pragma GCC diagnostic pop
