/*
 * Runs HTTP exchanges on a worker thread owned by State and passes each outcome to the owner's
 * executor through a shared Mailbox. A request goes through start(), which stores the done
 * callback and gives the back end a completion; that completion fills the mailbox on the worker
 * and posts a second step, which runs done on the owner's io_context. The accessors read the
 * mailbox under its mutex, which also guards the options and the request handle. The mailbox has
 * room for one outcome and one callback, so requests must come one after another. Once State is
 * destroyed the mailbox is dead, and later completions do nothing.
 */
#include "velmprotobufrpc/rpc/http_client.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "velmprotobufrpc/http/http_backend.h"

namespace com::velmora::rpc::detail {

using http_v2::Error;
using http_v2::Response;

// What the worker hands to the owner: the last outcome and the done callback. Shared with the exchanges, so
// a late completion finds it even after release, and owns no thread.
struct Mailbox {
    // Taken by the worker, the owner and the accessors, and not held while done runs, since done
    // may call accessors that lock it again.
    mutable std::mutex mutex;
    Response reply;
    Error error;
    std::function<void()> done;
    bool alive = true;  // false after release: late completions are dropped
};

struct HttpClientImpl::State {
    explicit State(uint16_t timeout_seconds)
        : mailbox(std::make_shared<Mailbox>()),
          work(worker_io.get_executor()),
          backend(worker_io),
          worker([this] {
              set_current_thread_name("vl-http-client");
              worker_io.run();
          })
    {
        options.keep_alive = true;
        options.timeout_seconds = timeout_seconds;
        options.max_body_bytes = kDefaultMaxReplyBytes;
    }

    ~State()
    {
        {
            // This lock must end before join(): a completion on the worker may be waiting for the
            // mutex, and joining with it held would never return.
            std::lock_guard<std::mutex> lock(mailbox->mutex);
            mailbox->alive = false;
            http_v2::Http_Backend::cancel(handle);
        }
        work.reset();
        // Without the guard run() would still go on until the pending handlers were done; stop()
        // makes it return after the one it is in.
        worker_io.stop();
        worker.join();
    }

    std::shared_ptr<Mailbox> mailbox;
    boost::asio::io_context worker_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    http_v2::Http_Backend backend;
    http_v2::Request_Handle handle;  // under the mailbox's mutex
    http_v2::Options options;        // under the mailbox's mutex
    // Declared last, so the io_context, its work guard and the back end exist before the thread
    // enters run(). The guard keeps run() from returning while there is nothing to do.
    std::thread worker;
};

// m_last is taken from m_state, which the class declares first and so builds first.
HttpClientImpl::HttpClientImpl(boost::asio::io_context& io, uint16_t timeout_seconds)
    : m_state(std::make_unique<State>(timeout_seconds)), m_last(m_state->mailbox), m_io(&io)
{
}

HttpClientImpl::~HttpClientImpl() = default;

void HttpClientImpl::set_max_reply_bytes(size_t bytes)
{
    if (!m_state)
        return;
    std::lock_guard<std::mutex> lock(m_state->mailbox->mutex);
    m_state->options.max_body_bytes = bytes;
}

void HttpClientImpl::set_ca_file(const std::string& path)
{
    if (!m_state)
        return;
    std::lock_guard<std::mutex> lock(m_state->mailbox->mutex);
    m_state->options.ca_file = path;
}

void HttpClientImpl::get(const std::string& url, const Headers& headers, std::function<void()> done)
{
    start(false, url, headers, nullptr, 0, {}, std::move(done));
}

void HttpClientImpl::post(const std::string& url, const Headers& headers, const std::string& body,
                          const std::string& content_type, std::function<void()> done)
{
    start(true, url, headers, body.data(), body.size(), content_type, std::move(done));
}

void HttpClientImpl::post(const std::string& url, const Headers& headers, const std::vector<uint8_t>& body,
                          const std::string& content_type, std::function<void()> done)
{
    start(true, url, headers, reinterpret_cast<const char*>(body.data()), body.size(), content_type, std::move(done));
}

void HttpClientImpl::start(bool is_post, const std::string& url, const Headers& headers, const char* body,
                           size_t size, const std::string& content_type, std::function<void()> done)
{
    if (!m_state || !done)
        return;
    const http_v2::URL parsed = http_v2::url_from_text(url);
    std::shared_ptr<Mailbox> mailbox = m_state->mailbox;
    boost::asio::io_context* io = m_io;
    // Runs on the worker: keeps the outcome, then hands the completion to the owner's executor.
    auto on_done = [mailbox, io](Error error, Response* response) {
        {
            std::lock_guard<std::mutex> lock(mailbox->mutex);
            if (!mailbox->alive)
                return;
            // A failure without a response clears the previous reply, so status_code() can't show
            // an old 200 beside a new error.
            mailbox->reply = response != nullptr ? std::move(*response) : Response{};
            mailbox->error = std::move(error);
        }
        boost::asio::post(*io, [mailbox] {
            std::function<void()> callback;
            {
                std::lock_guard<std::mutex> lock(mailbox->mutex);
                if (!mailbox->alive)
                    return;  // released or destroyed meanwhile: nobody waits for this reply
                // Copied out so that it runs without the mutex: done may read the accessors, start
                // the next request or release the client.
                callback = mailbox->done;
            }
            callback();
        });
    };
    // Held until done and the handle are stored: a completion that reaches the worker at once
    // waits for it, and then finds the new callback instead of the last one.
    std::lock_guard<std::mutex> lock(mailbox->mutex);
    // A copy, so the headers of one request do not stay for the next.
    http_v2::Options options = m_state->options;
    for (const auto& [name, value] : headers)
        options.headers.emplace(name, value);  // the first value of a repeated name stays
    mailbox->done = std::move(done);
    if (is_post) {
        m_state->handle = m_state->backend.post(parsed, options, content_type, std::string_view(body, size),
                                                std::move(on_done), false);
    } else {
        m_state->handle = m_state->backend.get(parsed, options, std::move(on_done), false);
    }
}

void HttpClientImpl::cancel()
{
    if (!m_state)
        return;
    std::lock_guard<std::mutex> lock(m_state->mailbox->mutex);
    // alive stays true here, unlike in ~State(), so the canceled completion still reaches done.
    http_v2::Http_Backend::cancel(m_state->handle);
}

bool HttpClientImpl::succeeded() const
{
    std::lock_guard<std::mutex> lock(m_last->mutex);
    // error_code equality takes the category as well as the value, so a 0 of another category
    // would not count.
    return m_last->error.code == std::error_code(0, http_v2::native_http_category());
}

bool HttpClientImpl::canceled() const
{
    std::lock_guard<std::mutex> lock(m_last->mutex);
    return m_last->error.code == std::error_code(1, http_v2::native_http_category());
}

std::string HttpClientImpl::error_text() const
{
    std::lock_guard<std::mutex> lock(m_last->mutex);
    return http_v2::error_text(m_last->error);
}

int HttpClientImpl::status_code() const
{
    std::lock_guard<std::mutex> lock(m_last->mutex);
    return m_last->reply.status;
}

std::string HttpClientImpl::status_message() const
{
    std::lock_guard<std::mutex> lock(m_last->mutex);
    return m_last->reply.status_message;
}

std::string HttpClientImpl::content_type() const
{
    return header("content-type");
}

std::string HttpClientImpl::header(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_last->mutex);
    const auto found = m_last->reply.headers.find(name);
    return found == m_last->reply.headers.end() ? std::string() : found->second;
}

std::string HttpClientImpl::body() const
{
    std::lock_guard<std::mutex> lock(m_last->mutex);
    return m_last->reply.body;
}

std::string HttpClientImpl::take_body()
{
    std::lock_guard<std::mutex> lock(m_last->mutex);
    // exchange leaves an empty string behind; a plain move would leave one with unspecified
    // content.
    return std::exchange(m_last->reply.body, std::string());
}

void HttpClientImpl::post_to_executor(std::function<void()> job)
{
    boost::asio::post(*m_io, [job = std::move(job)] { job(); });
}

void HttpClientImpl::release()
{
    // Joins the worker, so it blocks until the handler in progress ends. It may be called from
    // done, which runs on the owner's executor, but not on the worker itself.
    m_state.reset();
}

bool HttpClientImpl::in_executor_thread() const
{
    return m_io->get_executor().running_in_this_thread();
}

}  // namespace com::velmora::rpc::detail
