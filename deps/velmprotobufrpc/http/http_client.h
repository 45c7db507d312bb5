// The asynchronous HTTP(S) client other subsystems own: requests are queued and run one after the other on the
// client's own worker thread, each ending in exactly one reply callback on that thread (unless the client is
// stopped first). So far it offers GET.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
    virtual std::string body() const = 0;
};

// Settings of every request of one client.
struct Client_Settings {
    uint16_t timeout_seconds = 60;  // connection, read and write time-out each
    std::string ca_file;            // trust anchors beside the system store; empty: the system store alone
    size_t max_body_bytes = 0;      // a longer body fails the request; 0: no limit
    std::string user_agent;
};

class Http_Client {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;
    using Reply_Callback = std::function<void(const Http_Reply&)>;

    // `io` is the owner's context; the exchanges and their callbacks run on the client's own worker thread,
    // started here.
    Http_Client(boost::asio::io_context& io, int timeout_seconds);
    Http_Client(boost::asio::io_context& io, Client_Settings settings);
    // Stops the client (queued requests are dropped, a running one is cancelled and makes no callback), waits
    // for the worker and joins it. Never from inside a reply callback.
    ~Http_Client();
    Http_Client(const Http_Client&) = delete;
    Http_Client& operator=(const Http_Client&) = delete;

    // Queues a GET of `url` with `headers` (a name given twice keeps its first value). True when accepted: then
    // `on_reply` runs once, later, on the worker thread. False, with no callback ever, when the URL is not valid
    // (url_from_text), `on_reply` is empty or the client is stopped.
    bool get(const std::string& url, const Headers& headers, Reply_Callback on_reply, bool follow_redirects = false);

    // Returns once no request is queued or running and no reply callback runs; cancels nothing. Never from the
    // worker thread.
    void wait_for_requests();

    // Stops the client for good: drops the queued requests (no callbacks), cancels the running one, whose
    // callback is then not made, and waits until it has ended. Any thread but the worker.
    void cancel_and_wait();

    boost::asio::io_context& owner_context() { return m_owner_io; }

private:
    struct Request;

    void start_next();  // with m_mutex held
    void on_exchange_done(Error error, Response* response);

    boost::asio::io_context& m_owner_io;
    const Client_Settings m_settings;
    boost::asio::io_context m_worker_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    Http_Backend m_backend;

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<std::shared_ptr<Request>> m_pending;
    std::shared_ptr<Request> m_current;
    int m_callbacks_running = 0;
    bool m_stopped = false;
    std::thread m_worker;
};

}  // namespace com::velmora::http_v2
