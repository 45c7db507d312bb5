#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::http_v2 {

namespace {

class Http_Reply_Impl final : public Http_Reply {
public:
    Http_Reply_Impl(Error error, Response response) : m_error(std::move(error)), m_response(std::move(response)) {}

    bool succeeded() const override { return m_error.code.value() == 0; }
    std::string error_text() const override { return http_v2::error_text(m_error); }
    int status_code() const override { return m_response.status; }
    std::string body() const override { return m_response.body; }

private:
    Error m_error;
    Response m_response;
};

}  // namespace

struct Http_Client::Request {
    URL url;
    Headers headers;
    Reply_Callback on_reply;
    bool follow_redirects = false;
    Request_Handle handle;
};

Http_Client::Http_Client(boost::asio::io_context& io, int timeout_seconds)
    : Http_Client(io, Client_Settings{static_cast<uint16_t>(timeout_seconds < 0 ? 0 : timeout_seconds)})
{
}

Http_Client::Http_Client(boost::asio::io_context& io, Client_Settings settings)
    : m_owner_io(io),
      m_settings(std::move(settings)),
      m_work(m_worker_io.get_executor()),
      m_backend(m_worker_io),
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
    URL parsed = url_from_text(url);
    if (!parsed.valid || !on_reply)
        return false;
    auto request = std::make_shared<Request>();
    request->url = std::move(parsed);
    request->headers = headers;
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
    options.timeout_seconds = m_settings.timeout_seconds;
    options.ca_file = m_settings.ca_file;
    options.max_body_bytes = m_settings.max_body_bytes;
    m_current->handle = m_backend.get(
        m_current->url, options, [this](Error error, Response* response) { on_exchange_done(std::move(error), response); },
        m_current->follow_redirects);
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

void Http_Client::wait_for_requests()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_pending.empty() && !m_current && m_callbacks_running == 0; });
}

void Http_Client::cancel_and_wait()
{
    std::deque<std::shared_ptr<Request>> dropped;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopped = true;
    dropped.swap(m_pending);
    if (m_current)
        Http_Backend::cancel(m_current->handle);
    m_idle.wait(lock, [this] { return !m_current && m_callbacks_running == 0; });
    lock.unlock();
    dropped.clear();
}

}  // namespace com::velmora::http_v2
