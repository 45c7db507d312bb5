// Carries out single HTTP(S) exchanges over cpp-httplib: each call posts one exchange to the I/O context given
// at construction; a thread running that context makes a fresh client per hop, sends the request, waits for the
// reply and calls the completion there. With keep-alive the back end keeps the connection of the last exchange
// that ended well, and the next one to the same origin (through the same proxy, with the same trust anchors)
// goes out over it; one that fails there before any reply came is sent once more on a new connection. Every
// exchange is verified against the trust source, runs under one deadline, follows redirects only when asked
// (in its own loop: never from https down to http, credentials dropped on a change of origin) and stops at once
// when cancelled.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "velmprotobufrpc/http/http_values.h"

namespace com::velmora::http_v2 {

class Exchange_Watch;
class Connection_Slot;

// The state of one exchange; the handle the caller may cancel it through.
class Impl_Tamsoke_Cpp {
public:
    enum UploadHttpVerb : int32_t { Post = 0, Put = 1 };

    // Sets the cancel flag and wakes the running exchange, which stops at once (a DELETE runs to its end).
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }

private:
    friend class Exchange_Watch;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    Exchange_Watch* m_watch = nullptr;  // the running exchange's watch, under m_mutex
};
using Request_Handle = std::shared_ptr<Impl_Tamsoke_Cpp>;

// Called once per exchange that runs: (success, response) when a response arrived, whatever its status;
// (value 1 and a detail text, empty response) otherwise. The response pointer is never null and lives only
// during the call.
using Completion = std::function<void(Error, Response*)>;

class Http_Backend {
public:
    // `io` must outlive every exchange posted to it.
    explicit Http_Backend(boost::asio::io_context& io);

    // Each posts one exchange (never run inside the call) and returns its handle. Redirects (301, 302, 303, 307,
    // 308) are followed only when `follow_redirects` is set, at most 20 of them.
    Request_Handle get(const URL& url, const Options& options, Completion completion, bool follow_redirects = false);
    // The body is copied before the call returns.
    Request_Handle post(const URL& url, const Options& options, const std::string& content_type,
                        std::string_view body, Completion completion, bool follow_redirects = false);
    Request_Handle put(const URL& url, const Options& options, const std::string& content_type,
                       std::string_view body, Completion completion, bool follow_redirects = false);
    // Any other verb value fails the exchange with "invalid upload verb".
    Request_Handle upload(const URL& url, const Options& options, const std::string& content_type,
                          std::string_view body, Completion completion, bool follow_redirects,
                          Impl_Tamsoke_Cpp::UploadHttpVerb verb);
    // PUT of a file's bytes, read 64 KiB at a time while they are sent. The file is opened when the exchange
    // runs: "file not found" when it cannot be, "not a regular file" for a FIFO, device or folder.
    Request_Handle put_stream(const URL& url, const Options& options, const std::string& content_type,
                              const std::string& file_path, Completion completion, bool follow_redirects = false);
    Request_Handle del(const URL& url, const Options& options, Completion completion, bool follow_redirects);

    // Cancels the exchange of `handle` (an empty handle is left alone).
    static void cancel(const Request_Handle& handle);

    // The detail texts of failures.
    static constexpr const char* kTimedOut = "Connection timed out";
    static constexpr const char* kCanceled = "Connection handling canceled";

private:
    boost::asio::io_context& m_io;
    std::shared_ptr<Connection_Slot> m_kept;  // shared with the exchanges, which may outlive the back end
};

}  // namespace com::velmora::http_v2
