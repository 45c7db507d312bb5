// The asynchronous HTTP(S) client other subsystems own: GET, POST, PUT, PUT of a file and DELETE are queued and
// run one after the other on the client's own worker thread, each ending in exactly one reply callback on that
// thread, unless it is dropped by cancel_all or stop first.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velmprotobufrpc/http/http_backend.h"

namespace com::velmora::http_v2 {

// What a reply callback is handed; valid only during the callback.
class Http_Reply {
public:
    virtual ~Http_Reply() = default;
    // True when a response arrived, whatever its status.
    virtual bool succeeded() const = 0;
    // "No error", or "Canceled: " and the reason the exchange failed.
    virtual std::string error_text() const = 0;
    // The HTTP status; 0 when no response arrived.
    virtual int status_code() const = 0;
    virtual std::string status_message() const = 0;
    // The value of the header with exactly this name; names are lower case. Empty when there is none.
    virtual std::string header(const std::string& name) const = 0;
    virtual std::map<std::string, std::string> headers() const = 0;
    virtual std::string body() const = 0;
    // The headers whose whole name matches the ECMAScript expression `pattern`, in name order. Throws
    // std::regex_error for an invalid pattern.
    virtual std::vector<std::pair<std::string, std::string>> headers_matching(const std::string& pattern) const = 0;
};

// The browser-like User-Agent every request carries unless the owner or the request sets another.
extern const char* const kDefaultUserAgent;

// Settings of every request of one client.
struct Client_Settings {
    uint16_t timeout_seconds = 60;  // one deadline for each whole exchange
    std::string ca_file;            // trust anchors beside the trust source's; empty: none
    size_t max_body_bytes = kDefaultMaxBodyBytes;  // a longer reply body fails the request; 0: no limit
    std::string user_agent = kDefaultUserAgent;
    bool keep_alive = false;
    std::optional<Proxy> proxy;            // used when its host is not empty and its port not 0
    std::shared_ptr<Trust_Source> trust;  // null: the process-wide source
};

class Http_Client {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;
    using Reply_Callback = std::function<void(const Http_Reply&)>;

    // `io` is the owner's context; the exchanges and their callbacks run on the client's own worker thread,
    // started here. A time-out below 0 counts as 0, one above 65535 as 65535.
    Http_Client(boost::asio::io_context& io, int timeout_seconds);
    Http_Client(boost::asio::io_context& io, const Proxy& proxy, int timeout_seconds);
    Http_Client(boost::asio::io_context& io, Client_Settings settings);
    // Stops the client (queued requests are dropped, a running one is cancelled and makes no callback), waits
    // for the worker and joins it. Never from inside a reply callback.
    ~Http_Client();
    Http_Client(const Http_Client&) = delete;
    Http_Client& operator=(const Http_Client&) = delete;

    // Each queues one request with `headers` (a name given twice keeps its first value) and returns true when it
    // is accepted: then `on_reply` runs once, later, on the worker thread. False, with no callback ever, when the
    // URL is not valid (url_from_text), a header name or value or the content type holds CR, LF or NUL,
    // `on_reply` is empty or the client is stopped.
    bool get(const std::string& url, const Headers& headers, Reply_Callback on_reply, bool follow_redirects = false);
    bool post(const std::string& url, const Headers& headers, const std::string& body, const std::string& content_type,
              Reply_Callback on_reply, bool follow_redirects = false);
    bool put(const std::string& url, const Headers& headers, const std::string& body, const std::string& content_type,
             Reply_Callback on_reply, bool follow_redirects = false);
    // PUT of the bytes of the file at `file_path`, read while they are sent.
    bool put_stream(const std::string& url, const Headers& headers, const std::string& file_path,
                    const std::string& content_type, Reply_Callback on_reply, bool follow_redirects = false);
    bool del(const std::string& url, const Headers& headers, Reply_Callback on_reply, bool follow_redirects);

    // Replaces the given settings for every request that starts afterwards, queued ones included.
    void set_options(std::optional<Proxy> proxy, std::optional<int> timeout_seconds,
                     std::optional<std::string> user_agent, std::optional<bool> keep_alive);

    // Drops the queued requests (no callbacks) and cancels the running one, whose callback still comes (with
    // the cancelled outcome, or the full reply when it had already ended). Does not wait; any thread.
    void cancel_all();
    // Stops the client for good: as cancel_all, and the running request makes no callback; every verb returns
    // false from now on. Does not wait; any thread.
    void stop();
    // Returns once no request is queued or running and no reply callback runs; cancels nothing. Never from the
    // worker thread.
    void wait_for_requests();
    // stop, then waits until the running request has ended. Any thread but the worker.
    void cancel_and_wait();

    boost::asio::io_context& owner_context() { return m_owner_io; }

private:
    enum class Verb { Get, Post, Put, Put_Stream, Del };
    struct Request;

    bool enqueue(Verb verb, const std::string& url, const Headers& headers, std::string body, std::string content_type,
                 Reply_Callback on_reply, bool follow_redirects);
    void start_next();  // with m_mutex held
    void on_exchange_done(Error error, Response* response);

    boost::asio::io_context& m_owner_io;
    boost::asio::io_context m_worker_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    Http_Backend m_backend;

    std::mutex m_mutex;
    Client_Settings m_settings;  // under m_mutex
    std::condition_variable m_idle;
    std::deque<std::shared_ptr<Request>> m_pending;
    std::shared_ptr<Request> m_current;
    int m_callbacks_running = 0;
    bool m_stopped = false;
    std::thread m_worker;
};

}  // namespace com::velmora::http_v2
