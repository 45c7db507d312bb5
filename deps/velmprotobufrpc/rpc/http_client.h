// What the RPC channel needs of HTTP: one request at a time, completion reported by a callback without arguments
// on the owner's executor, the last outcome read back through accessors, and a way to run work on that executor.
// detail::HttpClientImpl carries it out over the HTTP back end, on a worker thread of its own.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace com::velmora::rpc {

class HttpClient {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    virtual ~HttpClient() = default;
    // Start one request; `done` later runs once on the executor, and the outcome is read through the accessors.
    // An empty `done` is refused: nothing is sent.
    virtual void get(const std::string& url, const Headers& headers, std::function<void()> done) = 0;
    virtual void post(const std::string& url, const Headers& headers, const std::string& body,
                      const std::string& content_type, std::function<void()> done) = 0;
    virtual void post(const std::string& url, const Headers& headers, const std::vector<uint8_t>& body,
                      const std::string& content_type, std::function<void()> done) = 0;
    // Aborts the request in flight, if any; its done still runs, canceled.
    virtual void cancel() = 0;
    // A response arrived, whatever its status.
    virtual bool succeeded() const = 0;
    // The last request failed (every failure of the back end has the cancelled value).
    virtual bool canceled() const = 0;
    // "No error", or "Canceled: " and the failure's detail.
    virtual std::string error_text() const = 0;
    virtual int status_code() const = 0;
    virtual std::string status_message() const = 0;
    // The reply's "content-type", or empty.
    virtual std::string content_type() const = 0;
    // The reply header of exactly this (lower-case) name, or empty.
    virtual std::string header(const std::string& name) const = 0;
    virtual std::string body() const = 0;
    // The body handed over without a copy: afterwards body() and take_body() give it no more.
    virtual std::string take_body() = 0;
    // Runs `job` later on the executor, never inside this call.
    virtual void post_to_executor(std::function<void()> job) = 0;
    // Ends the client's request state early; afterwards only the destructor may be called.
    virtual void release() = 0;
    // True on a thread that runs the executor.
    virtual bool in_executor_thread() const = 0;
};

namespace detail {

struct Mailbox;

class HttpClientImpl final : public HttpClient {
public:
    // Replies longer than this fail, unless the owner sets another cap.
    static constexpr size_t kDefaultMaxReplyBytes = 64 * 1024 * 1024;

    // `io` runs the completions and posted jobs; exchanges run on the client's own worker, under one deadline of
    // `timeout_seconds` each. Replies are capped at kDefaultMaxReplyBytes.
    HttpClientImpl(boost::asio::io_context& io, uint16_t timeout_seconds);
    // Cancels a request in flight and joins the worker; a completion that has not run yet is dropped.
    ~HttpClientImpl() override;

    // 0: no cap.
    void set_max_reply_bytes(size_t bytes);
    // Trust anchors (a PEM file) beside the trust source's, for every later request.
    void set_ca_file(const std::string& path);

    void get(const std::string& url, const Headers& headers, std::function<void()> done) override;
    void post(const std::string& url, const Headers& headers, const std::string& body,
              const std::string& content_type, std::function<void()> done) override;
    void post(const std::string& url, const Headers& headers, const std::vector<uint8_t>& body,
              const std::string& content_type, std::function<void()> done) override;
    void cancel() override;
    bool succeeded() const override;
    bool canceled() const override;
    std::string error_text() const override;
    int status_code() const override;
    std::string status_message() const override;
    std::string content_type() const override;
    std::string header(const std::string& name) const override;
    std::string body() const override;
    std::string take_body() override;
    void post_to_executor(std::function<void()> job) override;
    void release() override;
    bool in_executor_thread() const override;

private:
    struct State;
    void start(bool is_post, const std::string& url, const Headers& headers, const char* body, size_t size,
               const std::string& content_type, std::function<void()> done);

    std::unique_ptr<State> m_state;
    std::shared_ptr<Mailbox> m_last;  // the last outcome; readable after release too
    boost::asio::io_context* m_io;
};

}  // namespace detail
}  // namespace com::velmora::rpc
