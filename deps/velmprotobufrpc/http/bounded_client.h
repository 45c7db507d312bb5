// The HTTP back end's clients of one hop over cpp-httplib: the library's own clients, with the stream they read
// and write through replaced by one of ours. It bounds what a server can make the library hold outside the body
// (a reply's head, a chunk-size line, chunk extensions, trailers), writes without ever raising SIGPIPE on a plain
// socket, and otherwise keeps the library's time-outs and TLS handling. Only the back end uses these.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <memory>
#include <string>

namespace com::velmora::http_v2 {

// How much a reply may make the library read without handing it body bytes: the status line and headers
// before the first body bytes, and the framing between two deliveries of body bytes. An overrun ends the
// exchange with a read error.
class Reply_Bounds {
public:
    static constexpr size_t kMaxUnframed = 64 * 1024;

    // The head ended, or body bytes were handed on: the count starts again.
    void mark()
    {
        m_since_mark = 0;
        m_head_done = true;
    }
    // The library takes `bytes` more; false (and overrun() from now on) when that passes the bound.
    bool take(size_t bytes);
    bool overrun() const { return m_overrun; }
    // Whether the overrun came before the head ended.
    bool overrun_in_head() const { return m_overrun && !m_overrun_after_head; }

private:
    size_t m_since_mark = 0;
    bool m_head_done = false;
    bool m_overrun = false;
    bool m_overrun_after_head = false;
};

// A hop's client over plain HTTP or over TLS; the same operations as the library's clients.
class Bounded_Client {
public:
    // `host` is a name or an address (IPv6 without brackets). `bounds` must outlive the client's exchanges.
    static std::shared_ptr<httplib::ClientImpl> plain(const std::string& host, int port, Reply_Bounds& bounds);
    static std::shared_ptr<httplib::SSLClient> tls(const std::string& host, int port, Reply_Bounds& bounds);
};

}  // namespace com::velmora::http_v2
