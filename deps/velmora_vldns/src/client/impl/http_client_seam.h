// What the nickname lookup needs of an HTTPS client, and nothing more: GET with a reply callback, cancelling and
// waiting for running requests, and a reply's status code and body. The resolver client is handed a factory for it, so this
// library does not depend on the HTTP client's own; Http_Client_Adapter wraps any client of that shape.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace com::velmora::vldns::servernames {

class IHttp_Reply {
public:
    virtual ~IHttp_Reply() = default;
    // The HTTP status; 0 when no response arrived.
    virtual int status_code() const = 0;
    virtual std::string body() const = 0;
};

class IHttp_Client {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;
    using Reply_Callback = std::function<void(const IHttp_Reply&)>;

    virtual ~IHttp_Client() = default;
    // Starts a GET and returns at once. True when accepted: `callback` then runs exactly once, on the client's
    // thread. False when the client refuses the URL (or is stopped): no callback follows.
    virtual bool get(const std::string& url, const Headers& headers, Reply_Callback callback,
                     bool follow_redirects) = 0;
    // Returns once no request of this client is queued or running; cancels nothing.
    virtual void wait_for_requests() = 0;
    // Drops the queued requests and cuts the running one short (its callback still comes, as failed); does not
    // wait.
    virtual void cancel_all() = 0;
};

// What the nickname lookup asks of every client it makes.
struct Http_Client_Settings {
    int timeout_seconds = 10;
    // Replies with a longer body count as failed.
    size_t max_body_bytes = 64 * 1024;
};

// Makes one client on the given I/O context; called twice per resolver client (lookup and named-server service).
using Http_Client_Factory =
    std::function<std::unique_ptr<IHttp_Client>(boost::asio::io_context&, const Http_Client_Settings&)>;

// Any client with get(url, headers, callback(const Reply&), bool) -> bool, wait_for_requests() and cancel_all(), whose reply
// has status_code() and body(), behind IHttp_Client.
template <typename Client>
class Http_Client_Adapter final : public IHttp_Client {
public:
    template <typename... Args>
    explicit Http_Client_Adapter(Args&&... args) : m_client(std::forward<Args>(args)...)
    {
    }

    bool get(const std::string& url, const Headers& headers, Reply_Callback callback, bool follow_redirects) override
    {
        if (!callback)
            return false;
        return m_client.get(
            url, headers,
            [callback = std::move(callback)](const auto& reply) {
                Reply_View<std::decay_t<decltype(reply)>> view(reply);
                callback(view);
            },
            follow_redirects);
    }

    void wait_for_requests() override { m_client.wait_for_requests(); }
    void cancel_all() override { m_client.cancel_all(); }

    Client& client() { return m_client; }

private:
    template <typename Reply>
    class Reply_View final : public IHttp_Reply {
    public:
        explicit Reply_View(const Reply& reply) : m_reply(reply) {}
        int status_code() const override { return m_reply.status_code(); }
        std::string body() const override { return m_reply.body(); }

    private:
        const Reply& m_reply;
    };

    Client m_client;
};

}  // namespace com::velmora::vldns::servernames
