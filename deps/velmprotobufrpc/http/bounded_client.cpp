/*
 * Hands out cpp-httplib clients whose exchanges run over a stream that enforces a reply's bounds.
 * When the library has a connected socket it calls process_socket, which wraps the socket in a
 * Bounded_Stream for the length of the callback. Each read takes bytes from the stream's buffer,
 * refilled from the socket or TLS session when empty, and charges them to the shared Reply_Bounds.
 * The count returns to zero when the bounds' holder calls mark(), so mark() must follow each head
 * and body delivery. After an overrun, reads on those bounds fail.
 */
#include "velmprotobufrpc/http/bounded_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace com::velmora::http_v2 {

bool Reply_Bounds::take(size_t bytes)
{
    if (m_overrun)
        return false;
    // m_since_mark never passes kMaxUnframed, so this subtraction cannot wrap, while adding a huge
    // `bytes` to the count could. With 61440 counted, 4096 more still fit exactly; 4097 overrun.
    if (bytes > kMaxUnframed - m_since_mark) {
        m_overrun = true;
        // Kept as of this moment, since a later mark() sets m_head_done and would make a head
        // overrun look like a framing one.
        m_overrun_after_head = m_head_done;
        return false;
    }
    m_since_mark += bytes;
    return true;
}

namespace {

int timeout_ms(time_t seconds, time_t micros)
{
    const long long ms = static_cast<long long>(seconds) * 1000 + micros / 1000;
    // poll takes a negative time-out as "wait forever", hence the floor of 0. 2 s and 1500 µs give
    // 2001 ms; 900 µs alone gives 0, a check without waiting.
    return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

bool wait_for(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, ms);
        // A hang-up or socket error also counts as ready, since poll reports those unasked; the
        // read or write that follows then meets the end or the error.
        if (n >= 0)
            return n > 0;
        if (errno != EINTR)
            return false;
    }
}

void address_of(int fd, bool remote, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                           : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // On failure `ip` and `port` keep what the caller put in them; a family other than IPv4 or
    // IPv6 empties `ip` and leaves `port`.
    if (got != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// One connected socket, or the TLS session over it, as the library reads and writes it: reads are buffered and
// counted against the reply's bounds, every wait is bounded by the library's time-outs.
class Bounded_Stream final : public httplib::Stream {
public:
    Bounded_Stream(int fd, SSL* ssl, int read_ms, int write_ms, Reply_Bounds& bounds)
        : m_fd(fd), m_ssl(ssl), m_read_ms(read_ms), m_write_ms(write_ms), m_bounds(bounds)
    {
    }

    bool is_readable() const override
    {
        // poll sees just what is still in the kernel. Bytes already in m_buffer or decrypted
        // inside OpenSSL must be checked first, or this would wait for data that is already here.
        return m_begin < m_end || (m_ssl != nullptr && SSL_pending(m_ssl) > 0) || wait_for(m_fd, POLLIN, m_read_ms);
    }

    bool is_writable() const override
    {
        if (!wait_for(m_fd, POLLOUT, m_write_ms))
            return false;
        // A peer that has closed cannot take the request: the library must not write into it.
        char byte = 0;
        // The peek leaves the byte in place for the next read. 0 means the peer has closed; EAGAIN
        // means an open, quiet connection, the usual state before a request.
        const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n != 0 && !(n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_bounds.overrun())
            return -1;
        if (m_begin == m_end) {
            const ssize_t got = fill();
            if (got <= 0)
                return got;
        }
        const size_t n = std::min(size, m_end - m_begin);
        // Bytes are charged as they are handed over, not as fill() receives them. If a 200-byte
        // head arrives together with 3896 body bytes, reading up to the head's end counts 200.
        if (!m_bounds.take(n))
            return -1;
        std::memcpy(ptr, m_buffer + m_begin, n);
        m_begin += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        if (m_ssl == nullptr) {
            for (;;) {
                const ssize_t n = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
                if (n >= 0 || errno != EINTR)
                    return n;
            }
        }
        // SSL_write takes an int, so a larger block goes out in part and the returned count tells
        // the caller how much.
        const int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
        for (int tries = 0; tries < 1000; ++tries) {
            // After a WANT result OpenSSL expects the same write again, so `ptr` and `length` stay
            // unchanged across tries.
            const int n = SSL_write(m_ssl, ptr, length);
            if (n > 0)
                return n;
            const int error = SSL_get_error(m_ssl, n);
            if (error == SSL_ERROR_WANT_WRITE) {
                if (!wait_for(m_fd, POLLOUT, m_write_ms))
                    return -1;
            } else if (error == SSL_ERROR_WANT_READ) {
                // TLS may have to receive a record before it can send; the write time-out still
                // applies, because a write is what waits.
                if (!wait_for(m_fd, POLLIN, m_write_ms))
                    return -1;
            } else {
                return -1;
            }
        }
        return -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(m_fd, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(m_fd, false, ip, port); }
    socket_t socket() const override { return m_fd; }

private:
    // Reads what the connection has into the buffer: its count, 0 at the end, -1 on an error or a time-out.
    ssize_t fill()
    {
        // Emptied first, so a failed fill leaves nothing stale for the next read.
        m_begin = m_end = 0;
        if (m_ssl == nullptr) {
            if (!wait_for(m_fd, POLLIN, m_read_ms))
                return -1;
            for (;;) {
                const ssize_t n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
                if (n >= 0 || errno != EINTR) {
                    m_end = n > 0 ? static_cast<size_t>(n) : 0;
                    return n;
                }
            }
        }
        // The limit ends a connection that keeps sending records without data, each of which would
        // otherwise start a new wait.
        for (int tries = 0; tries < 1000; ++tries) {
            if (SSL_pending(m_ssl) == 0 && !wait_for(m_fd, POLLIN, m_read_ms))
                return -1;
            const int n = SSL_read(m_ssl, m_buffer, static_cast<int>(sizeof m_buffer));
            if (n > 0) {
                m_end = static_cast<size_t>(n);
                return n;
            }
            const int error = SSL_get_error(m_ssl, n);
            // Just the peer's close_notify counts as a proper end. A connection dropped without it
            // gives -1, so a cut-off reply is not mistaken for one that ended.
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            // Records that carry no data (a session ticket, a key update) need another read; anything else ends.
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                return -1;
        }
        return -1;
    }

    const int m_fd;
    SSL* const m_ssl;
    const int m_read_ms;
    const int m_write_ms;
    Reply_Bounds& m_bounds;
    char m_buffer[4096];
    // Unread bytes are those from m_begin up to m_end; equal values mean an empty buffer.
    size_t m_begin = 0;
    size_t m_end = 0;
};

class Plain_Client final : public httplib::ClientImpl {
public:
    Plain_Client(const std::string& host, int port, Reply_Bounds& bounds) : ClientImpl(host, port), m_bounds(bounds) {}

private:
    bool process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) override
    {
        // Time-outs are taken from the client anew for each call, so values set between exchanges
        // on a kept client take effect.
        Bounded_Stream stream(socket.sock, nullptr, timeout_ms(read_timeout_sec_, read_timeout_usec_),
                              timeout_ms(write_timeout_sec_, write_timeout_usec_), m_bounds);
        return callback(stream);
    }

    Reply_Bounds& m_bounds;
};

class Tls_Client final : public httplib::SSLClient {
public:
    Tls_Client(const std::string& host, int port, Reply_Bounds& bounds) : SSLClient(host, port), m_bounds(bounds) {}

private:
    bool process_socket(const Socket& socket, std::function<bool(httplib::Stream&)> callback) override
    {
        // Bounded_Stream treats a null session as plain HTTP; without this check the request would
        // go out unencrypted.
        if (socket.ssl == nullptr)
            return false;
        Bounded_Stream stream(socket.sock, socket.ssl, timeout_ms(read_timeout_sec_, read_timeout_usec_),
                              timeout_ms(write_timeout_sec_, write_timeout_usec_), m_bounds);
        return callback(stream);
    }

    Reply_Bounds& m_bounds;
};

}  // namespace

std::shared_ptr<httplib::ClientImpl> Bounded_Client::plain(const std::string& host, int port, Reply_Bounds& bounds)
{
    return std::make_shared<Plain_Client>(host, port, bounds);
}

// Returned as SSLClient so the caller can reach the TLS context: server verification is not set up
// here and must be in place before the first send.
std::shared_ptr<httplib::SSLClient> Bounded_Client::tls(const std::string& host, int port, Reply_Bounds& bounds)
{
    return std::make_shared<Tls_Client>(host, port, bounds);
}

}  // namespace com::velmora::http_v2
