#include "velmprotobufrpc/http/http_backend.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "velmprotobufrpc/http/bounded_client.h"
#include "velmprotobufrpc/http/trust_source.h"

namespace com::velmora::http_v2 {

using Clock = std::chrono::steady_clock;

namespace {

// Keeps SIGPIPE from this thread while it lives: a TLS close_notify written on a socket the watch has shut down
// (or the peer has closed) must fail with EPIPE, not end the process. A SIGPIPE raised meanwhile is taken
// before the thread's signal mask is restored, so it is never delivered later.
class Sigpipe_Blocked {
public:
    Sigpipe_Blocked()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    ~Sigpipe_Blocked()
    {
        if (sigismember(&m_previous, SIGPIPE) == 1)
            return;  // it was blocked before: whoever blocked it deals with it
        sigset_t pending;
        sigemptyset(&pending);
        const timespec no_wait{0, 0};
        while (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
               sigtimedwait(&m_pipe, nullptr, &no_wait) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    Sigpipe_Blocked(const Sigpipe_Blocked&) = delete;
    Sigpipe_Blocked& operator=(const Sigpipe_Blocked&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_previous;
};

}  // namespace

// Keeps an exchange's deadline and its cancel: when either comes, it stops the hop's library client (which cuts
// a blocked send or receive) until the exchange has ended. Its own thread, so a stop that waits for the
// library's connect never holds up the canceller.
class Exchange_Watch {
public:
    enum class Reason { None, Timeout, Cancel };

    Exchange_Watch(Request_Handle handle, Clock::time_point deadline, bool cancellable)
        : m_handle(std::move(handle)), m_deadline(deadline), m_cancellable(cancellable)
    {
        if (m_cancellable) {
            std::lock_guard<std::mutex> lock(m_handle->m_mutex);
            m_handle->m_watch = this;
        }
        m_thread = std::thread([this] {
            set_current_thread_name("vl-http-watch");
            run();
        });
    }

    ~Exchange_Watch()
    {
        if (m_cancellable) {
            std::lock_guard<std::mutex> lock(m_handle->m_mutex);
            m_handle->m_watch = nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    // The hop's client that a deadline or cancel stops; null between hops.
    void set_client(std::shared_ptr<httplib::ClientImpl> client)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_client = std::move(client);
    }

    void wake()
    {
        { std::lock_guard<std::mutex> lock(m_mutex); }
        m_cv.notify_all();
    }

    // Why the exchange was cut, by now.
    Reason reason()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_reason == Reason::None) {
            if (m_cancellable && m_handle->cancelled())
                return Reason::Cancel;
            if (Clock::now() >= m_deadline)
                return Reason::Timeout;
        }
        return m_reason;
    }

    // Why the watch cut the exchange, None when it did not: a reply read up to the cut is no whole reply.
    Reason cut()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reason;
    }

    Clock::time_point deadline() const { return m_deadline; }

private:
    void run()
    {
        Sigpipe_Blocked no_sigpipe;  // stopping a client may write a TLS close_notify
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto cut = [this] { return m_done || (m_cancellable && m_handle->cancelled()); };
        if (!m_cv.wait_until(lock, m_deadline, cut))
            m_reason = Reason::Timeout;
        else if (!m_done)
            m_reason = Reason::Cancel;
        // Stop the client until the exchange notices: a stop that comes before the library has taken its socket
        // does nothing, so it is repeated.
        while (!m_done) {
            std::shared_ptr<httplib::ClientImpl> client = m_client;
            lock.unlock();
            if (client)
                client->stop();
            client.reset();
            lock.lock();
            m_cv.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_done; });
        }
    }

    const Request_Handle m_handle;
    const Clock::time_point m_deadline;
    const bool m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    Reason m_reason = Reason::None;
    std::shared_ptr<httplib::ClientImpl> m_client;
    std::thread m_thread;
};

void Impl_Tamsoke_Cpp::cancel()
{
    m_cancelled.store(true);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_watch != nullptr)
        m_watch->wake();
}

// The library client of one origin with what its connection's exchanges need beside it: the bounds and verify
// flag the client's stream and handshake refer to, and the socket it last connected. Kept between exchanges
// with keep-alive, so the next request to the same origin goes out over the open (or at least the set-up TLS)
// connection instead of a new handshake.
struct Kept_Connection {
    std::string key;  // origin, proxy and trust anchors: what the client was set up for
    Reply_Bounds bounds;
    bool verify_failed = false;  // raised by the handshake's verify callback
    int socket_fd = -1;
    std::shared_ptr<httplib::SSLClient> tls;
    std::shared_ptr<httplib::ClientImpl> client;

    ~Kept_Connection()
    {
        Sigpipe_Blocked no_sigpipe;  // closing a TLS connection writes its close_notify
        tls.reset();
        client.reset();
    }
};

// The one connection a back end keeps: taken out by the exchange that uses it, given back when that exchange
// has ended well.
class Connection_Slot {
public:
    std::unique_ptr<Kept_Connection> take(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_kept || m_kept->key != key)
            return nullptr;
        return std::move(m_kept);
    }
    void give(std::unique_ptr<Kept_Connection> connection)
    {
        std::unique_ptr<Kept_Connection> replaced;
        std::lock_guard<std::mutex> lock(m_mutex);
        replaced = std::move(m_kept);  // closed after the lock is released
        m_kept = std::move(connection);
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<Kept_Connection> m_kept;
};

namespace {

// What one exchange needs, copied when it is posted.
struct Exchange {
    std::string method;
    URL url;
    Options options;
    Completion completion;
    bool follow_redirects = false;
    std::string content_type;
    std::shared_ptr<const std::string> body;  // uploads
    std::string file_path;                    // put_stream
    bool from_file = false;
    int32_t verb = Impl_Tamsoke_Cpp::Post;
    Request_Handle handle;
    std::shared_ptr<Connection_Slot> kept;  // the back end's kept connection
};

std::string lower_ascii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool unsafe_text(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

const char* library_text(httplib::Error error)
{
    switch (error) {
    case httplib::Error::Success:
        return "Success";
    case httplib::Error::Connection:
        return "Could not establish connection";
    case httplib::Error::BindIPAddress:
        return "Failed to bind IP address";
    case httplib::Error::Read:
        return "Failed to read connection";
    case httplib::Error::Write:
        return "Failed to write connection";
    case httplib::Error::ExceedRedirectCount:
        return "Maximum redirect count exceeded";
    case httplib::Error::Canceled:
        return Http_Backend::kCanceled;
    case httplib::Error::SSLConnection:
        return "SSL connection failed";
    case httplib::Error::SSLLoadingCerts:
        return "SSL certificate loading failed";
    case httplib::Error::SSLServerVerification:
        return "SSL server verification failed";
    case httplib::Error::UnsupportedMultipartBoundaryChars:
        return "Unsupported HTTP multipart boundary characters";
    case httplib::Error::Compression:
        return "Compression failed";
    case httplib::Error::ConnectionTimeout:
        return Http_Backend::kTimedOut;
    default:
        return "Unknown";
    }
}

bool same_origin(const URL& a, const URL& b)
{
    return a.scheme == b.scheme && lower_ascii(a.host) == lower_ascii(b.host) && a.port == b.port;
}

// The address a Location header names, seen from `from`.
URL redirect_target(const URL& from, const std::string& location)
{
    const std::string scheme = from.scheme == 1 ? "https:" : "http:";
    const size_t colon = location.find(':');
    const size_t first_delimiter = location.find_first_of("/?#");
    if (colon != std::string::npos && (first_delimiter == std::string::npos || colon < first_delimiter))
        return url_from_text(location);  // absolute
    if (location.rfind("//", 0) == 0)
        return url_from_text(scheme + location);
    std::string origin = base_address(from);
    if (!location.empty() && location.front() == '/')
        return url_from_text(origin + location);
    std::string directory = from.path.substr(0, from.path.rfind('/') + 1);
    if (directory.empty())
        directory = "/";
    if (!location.empty() && location.front() == '?')
        return url_from_text(origin + (from.path.empty() ? "/" : from.path) + location);
    return url_from_text(origin + directory + location);
}

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether the caller's headers (names in lower case) ask for a content coding.
bool asked_for_coding(const std::map<std::string, std::string>& headers)
{
    const auto it = headers.find("accept-encoding");
    return it != headers.end() && lower_ascii(it->second) != "identity";
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Two Content-Length values that differ (in two fields, or listed in one) leave the reply's end unknown: a
// client must not guess one of them. Identical repeats are one length.
bool conflicting_content_length(const httplib::Headers& headers)
{
    std::optional<std::string> seen;
    const auto [first, last] = headers.equal_range("Content-Length");
    for (auto it = first; it != last; ++it) {
        size_t start = 0;
        for (;;) {
            const size_t comma = it->second.find(',', start);
            const size_t count = comma == std::string::npos ? std::string::npos : comma - start;
            const std::string value = trimmed(it->second.substr(start, count));
            if (!seen)
                seen = value;
            else if (value != *seen)
                return true;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return false;
}

// An open file of put_stream, closed with the exchange.
struct File {
    int fd = -1;
    ~File()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The outcome of running an exchange's hops.
struct Outcome {
    bool ok = false;
    std::string failure;
    Response response;
    std::unique_ptr<Kept_Connection> keep;  // the last hop's connection, when it may serve the next exchange
};

// The index of an exchange context's verify-failure flag (a bool of the hop).
int verify_flag_index()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The handshake's verify callback: keeps OpenSSL's verdict and notes a refusal on the context's flag, so the
// failure reads as a verification failure rather than a broken connection.
int note_verify_failure(int ok, X509_STORE_CTX* store_context)
{
    if (ok == 0) {
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store_context, SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (ssl != nullptr) {
            if (auto* flag = static_cast<bool*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), verify_flag_index())))
                *flag = true;
        }
    }
    return ok;
}

// Makes the hop's TLS handshake verify the server against `trust` (plus `ca_file`): the chain, its dates and
// `host` (an address or a name). OpenSSL checks them during the handshake and ends it on a mismatch.
// The library's own check stays off: it would load the system's default verify paths into every new context
// (parsing the whole bundle again each exchange, and trusting whatever those paths hold besides our anchors),
// and its address check reads 16 bytes from every IP entry of the certificate for an IPv6 host, past the end of
// a 4-byte IPv4 entry. False when the anchors cannot be had.
bool verify_in_handshake(httplib::SSLClient& client, Trust_Source& trust, const std::string& ca_file,
                         const std::string& host, bool& verify_failed)
{
    SSL_CTX* context = client.ssl_context();
    if (context == nullptr)
        return false;
    X509_STORE* store = trust.shared_store(ca_file);
    if (store == nullptr)
        return false;
    client.set_ca_cert_store(store);  // the context owns this reference from here
    client.enable_server_certificate_verification(false);
    SSL_CTX_set_ex_data(context, verify_flag_index(), &verify_failed);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, note_verify_failure);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1)
            return false;
    }
    return true;
}

// What a kept connection must match to serve another exchange: the origin, the proxy it goes through and the
// trust anchors its handshake was set up with.
bool has_proxy(const Options& options)
{
    return options.proxy && !options.proxy->host.empty() && options.proxy->port != 0;
}

std::string connection_key(const URL& url, const Options& options, const Trust_Source& trust)
{
    std::string key = base_address(url);
    key += '\n';
    if (has_proxy(options))
        key += options.proxy->host + ":" + std::to_string(options.proxy->port);
    key += '\n' + options.ca_file + '\n' + std::to_string(reinterpret_cast<uintptr_t>(&trust));
    return key;
}

// A failure on a kept connection before any of the reply came back: the server closed it while it was idle
// (the close crossed our request), so the request goes out once more on a connection of its own.
bool worth_a_fresh_connection(httplib::Error error)
{
    return error == httplib::Error::Read || error == httplib::Error::Write;
}

Outcome run_hops(Exchange& ex, Exchange_Watch& watch)
{
    Outcome outcome;
    const auto fail = [&](std::string text) {
        outcome.failure = std::move(text);
        return std::move(outcome);
    };
    if (ex.verb != Impl_Tamsoke_Cpp::Post && ex.verb != Impl_Tamsoke_Cpp::Put)
        return fail("invalid upload verb");
    if (unsafe_text(ex.content_type))
        return fail("invalid header");
    for (const auto& [name, value] : ex.options.headers) {
        if (name.empty() || unsafe_text(name) || unsafe_text(value))
            return fail("invalid header");
    }
    if (unsafe_text(ex.options.user_agent))
        return fail("invalid header");

    File file;
    size_t upload_size = ex.body ? ex.body->size() : 0;
    if (ex.from_file) {
        // Non-blocking open: a FIFO must not hold the worker before it is refused.
        file.fd = ::open(ex.file_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (file.fd < 0)
            return fail("file not found");
        struct stat st {};
        if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
            return fail("not a regular file");
        upload_size = static_cast<size_t>(st.st_size);
    }
    std::vector<char> chunk;

    Trust_Source& trust = ex.options.trust ? *ex.options.trust : trust_source();
    std::string method = ex.method;
    bool with_body = method == "POST" || method == "PUT";
    const bool cancellable = method != "DELETE";
    URL url = ex.url;
    std::map<std::string, std::string> headers;
    bool caller_agent = false;
    for (const auto& [name, value] : ex.options.headers) {
        const std::string lower = lower_ascii(name);
        caller_agent = caller_agent || lower == "user-agent";
        headers.emplace(lower, value);
    }

    for (int redirects = 0;; ++redirects) {
        const auto cut = watch.reason();
        if (cut == Exchange_Watch::Reason::Cancel)
            return fail(Http_Backend::kCanceled);
        if (cut == Exchange_Watch::Reason::Timeout)
            return fail(Http_Backend::kTimedOut);
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(watch.deadline() - Clock::now());
        const time_t seconds = static_cast<time_t>(left.count() / 1000000);
        const time_t micros = static_cast<time_t>(left.count() % 1000000);

        const std::string key = connection_key(url, ex.options, trust);
        std::unique_ptr<Kept_Connection> connection;
        if (ex.options.keep_alive && ex.kept)
            connection = ex.kept->take(key);
        bool reused = connection != nullptr;
        if (!connection) {
            connection = std::make_unique<Kept_Connection>();
            connection->key = key;
            if (url.scheme == 1) {
                connection->tls = Bounded_Client::tls(url.host, url.port, connection->bounds);
                connection->client = connection->tls;
            } else {
                connection->client = Bounded_Client::plain(url.host, url.port, connection->bounds);
            }
            httplib::ClientImpl& made = *connection->client;
            made.set_follow_location(false);
            // The head and the body go out as separate writes; the body must not wait for the head's
            // acknowledgement.
            made.set_tcp_nodelay(true);
            // The connection's socket, for the acknowledgement switch below.
            made.set_socket_options([kept = connection.get()](int fd) { kept->socket_fd = fd; });
            if (has_proxy(ex.options))
                made.set_proxy(ex.options.proxy->host, ex.options.proxy->port);
            if (connection->tls &&
                !verify_in_handshake(*connection->tls, trust, ex.options.ca_file, url.host, connection->verify_failed))
                return fail("trust anchors could not be loaded");
        }
        connection->bounds = Reply_Bounds{};
        connection->verify_failed = false;
        Reply_Bounds& bounds = connection->bounds;
        const bool& verify_failed = connection->verify_failed;
        std::shared_ptr<httplib::ClientImpl> client = connection->client;
        client->set_keep_alive(ex.options.keep_alive);
        // A coding is undone only when the caller asked for one: an unasked gzip reply is bytes like any other,
        // held to the body cap as sent (decoded, a few MiB of it could stand for many GiB).
        client->set_decompress(asked_for_coding(headers));
        client->set_connection_timeout(seconds, micros);
        client->set_read_timeout(seconds, micros);
        client->set_write_timeout(seconds, micros);

        httplib::Request request;
        request.method = method;
        request.path = request_target(url);
        for (const auto& [name, value] : headers)
            request.headers.emplace(name, value);
        if (!ex.options.user_agent.empty() && !caller_agent)
            request.headers.emplace("User-Agent", ex.options.user_agent);

        if (!asked_for_coding(headers))
            request.headers.emplace("Accept-Encoding", "identity");

        std::string body;
        bool too_large = false;
        bool bad_length = false;
        bool head_seen = false;
        request.response_handler = [&](const httplib::Response& head) {
            head_seen = true;
            bounds.mark();
            bad_length = conflicting_content_length(head.headers);
            if (!bad_length && head.has_header("Content-Length")) {
                // Room for the whole body at once, as far as the cap allows: no copies while it grows.
                const uint64_t length = head.get_header_value<uint64_t>("Content-Length");
                const uint64_t cap = ex.options.max_body_bytes != 0 ? ex.options.max_body_bytes : kDefaultMaxBodyBytes;
                body.reserve(static_cast<size_t>(std::min<uint64_t>(length, cap)));
            }
            return !bad_length;
        };
        request.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
            bounds.mark();
            if (cancellable && ex.handle->cancelled())
                return false;
            if (ex.options.max_body_bytes != 0 && body.size() + length > ex.options.max_body_bytes) {
                too_large = true;
                return false;
            }
            body.append(data, length);
            return true;
        };
        request.progress = [&](uint64_t, uint64_t) { return !(cancellable && ex.handle->cancelled()); };
        if (with_body) {
            if (!ex.content_type.empty())
                request.headers.emplace("Content-Type", ex.content_type);
            request.content_length_ = upload_size;
            if (ex.from_file) {
                request.content_provider_ = [&](size_t offset, size_t length, httplib::DataSink& sink) {
                    if (ex.handle->cancelled())
                        return false;
                    if (chunk.empty())
                        chunk.resize(64 * 1024);
                    const size_t want = std::min(length, chunk.size());
                    const ssize_t got = ::pread(file.fd, chunk.data(), want, static_cast<off_t>(offset));
                    if (got <= 0)
                        return false;  // the file shrank: the exchange ends
                    return sink.write(chunk.data(), static_cast<size_t>(got));
                };
            } else if (upload_size != 0) {
                request.content_provider_ = [&](size_t offset, size_t length, httplib::DataSink& sink) {
                    if (ex.handle->cancelled())
                        return false;
                    const size_t n = std::min(length, ex.body->size() - offset);
                    const bool ok = sink.write(ex.body->data() + offset, n);
                    // With keep-alive announced the server does not close after its reply, so one that holds
                    // small writes until the previous one is acknowledged (Nagle) keeps the rest of a short reply
                    // back while our acknowledgement of its head is delayed (some 40 ms). Once the request is
                    // out, acknowledge at once instead.
                    if (ok && offset + n == ex.body->size() && connection->socket_fd >= 0) {
                        int on = 1;
                        ::setsockopt(connection->socket_fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
                    }
                    return ok;
                };
            }
        }

        httplib::Response reply;
        httplib::Error error = httplib::Error::Success;
        watch.set_client(client);
        const bool sent = client->send(request, reply, error);
        watch.set_client(nullptr);
        client.reset();
        if (!sent && reused && !head_seen && !too_large && !bounds.overrun() && !verify_failed &&
            watch.reason() == Exchange_Watch::Reason::None && worth_a_fresh_connection(error)) {
            connection.reset();
            --redirects;  // the same hop again
            continue;
        }
        if (!sent) {
            if (too_large)
                return fail("body too large");
            if (bad_length)
                return fail("conflicting Content-Length");
            if (bounds.overrun())
                return fail(bounds.overrun_in_head() ? "reply head too large" : "reply framing too large");
            const auto why = watch.reason();
            if (why == Exchange_Watch::Reason::Cancel)
                return fail(Http_Backend::kCanceled);
            if (why == Exchange_Watch::Reason::Timeout)
                return fail(Http_Backend::kTimedOut);
            if (verify_failed)
                return fail(library_text(httplib::Error::SSLServerVerification));
            return fail(library_text(error));
        }

        // The watch stopped the client while the reply came: a body that ends with the connection ended here
        // by the cut, not by the server, so what arrived is no whole reply.
        if (const auto cut_by = watch.cut(); cut_by != Exchange_Watch::Reason::None)
            return fail(cut_by == Exchange_Watch::Reason::Cancel ? Http_Backend::kCanceled : Http_Backend::kTimedOut);

        if (ex.follow_redirects && is_redirect(reply.status) && reply.has_header("Location")) {
            if (redirects + 1 > 20)
                return fail(library_text(httplib::Error::ExceedRedirectCount));
            const URL next = redirect_target(url, reply.get_header_value("Location"));
            if (!next.valid)
                return fail("invalid redirect location");
            if (url.scheme == 1 && next.scheme != 1)
                return fail("redirect to plain http refused");
            if (!same_origin(url, next)) {
                headers.erase("authorization");
                headers.erase("cookie");
            }
            if (reply.status == 303 && method != "GET") {
                method = "GET";
                with_body = false;
            }
            if (ex.options.keep_alive && ex.kept)
                ex.kept->give(std::move(connection));
            url = next;
            continue;
        }

        outcome.ok = true;
        if (ex.options.keep_alive)
            outcome.keep = std::move(connection);
        outcome.response.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            outcome.response.headers.emplace(lower_ascii(name), value);  // the first value of a name stays
        outcome.response.body = std::move(body);
        return outcome;
    }
}

void run_exchange(Exchange& ex)
{
    // The trust anchors are read once for the process (the system's bundle of some hundred and fifty roots,
    // and the extra file), by whichever exchange comes first, while the others wait for it. That is the
    // process's own work and no part of the exchange with the server: it is done before the deadline starts,
    // which a loaded machine's slow read (ten seconds and more were seen) used up before the first connect.
    if (ex.url.scheme == 1) {
        Trust_Source& trust = ex.options.trust ? *ex.options.trust : trust_source();
        if (X509_STORE* store = trust.shared_store(ex.options.ca_file))
            X509_STORE_free(store);
    }
    Outcome outcome;
    {
        Sigpipe_Blocked no_sigpipe;
        Exchange_Watch watch(ex.handle, Clock::now() + std::chrono::seconds(ex.options.timeout_seconds),
                             ex.method != "DELETE");
        outcome = run_hops(ex, watch);
    }
    // Given back only now that the watch is gone: nothing stops its client any more.
    if (outcome.keep && ex.kept)
        ex.kept->give(std::move(outcome.keep));
    if (outcome.ok) {
        ex.completion(Error{std::error_code(0, native_http_category()), {}}, &outcome.response);
    } else {
        Response empty;
        ex.completion(Error{std::error_code(1, native_http_category()), outcome.failure}, &empty);
    }
    // The exchange's clients are gone; release what OpenSSL keeps for this thread.
    OPENSSL_thread_stop();
}

Request_Handle post_exchange(boost::asio::io_context& io, std::shared_ptr<Connection_Slot> kept, Exchange ex)
{
    ex.handle = std::make_shared<Impl_Tamsoke_Cpp>();
    ex.kept = std::move(kept);
    Request_Handle handle = ex.handle;
    boost::asio::post(io, [ex = std::move(ex)]() mutable { run_exchange(ex); });
    return handle;
}

}  // namespace

namespace {

Exchange exchange_of(const char* method, const URL& url, const Options& options, Completion completion,
                     bool follow_redirects)
{
    Exchange ex;
    ex.method = method;
    ex.url = url;
    ex.options = options;
    ex.completion = std::move(completion);
    ex.follow_redirects = follow_redirects;
    return ex;
}

}  // namespace

Http_Backend::Http_Backend(boost::asio::io_context& io) : m_io(io), m_kept(std::make_shared<Connection_Slot>()) {}

Request_Handle Http_Backend::get(const URL& url, const Options& options, Completion completion, bool follow_redirects)
{
    return post_exchange(m_io, m_kept, exchange_of("GET", url, options, std::move(completion), follow_redirects));
}

Request_Handle Http_Backend::post(const URL& url, const Options& options, const std::string& content_type,
                                  std::string_view body, Completion completion, bool follow_redirects)
{
    return upload(url, options, content_type, body, std::move(completion), follow_redirects, Impl_Tamsoke_Cpp::Post);
}

Request_Handle Http_Backend::put(const URL& url, const Options& options, const std::string& content_type,
                                 std::string_view body, Completion completion, bool follow_redirects)
{
    return upload(url, options, content_type, body, std::move(completion), follow_redirects, Impl_Tamsoke_Cpp::Put);
}

Request_Handle Http_Backend::upload(const URL& url, const Options& options, const std::string& content_type,
                                    std::string_view body, Completion completion, bool follow_redirects,
                                    Impl_Tamsoke_Cpp::UploadHttpVerb verb)
{
    Exchange ex = exchange_of(verb == Impl_Tamsoke_Cpp::Put ? "PUT" : "POST", url, options, std::move(completion),
                              follow_redirects);
    ex.verb = verb;
    ex.content_type = content_type;
    ex.body = std::make_shared<const std::string>(body);
    return post_exchange(m_io, m_kept, std::move(ex));
}

Request_Handle Http_Backend::put_stream(const URL& url, const Options& options, const std::string& content_type,
                                        const std::string& file_path, Completion completion, bool follow_redirects)
{
    Exchange ex = exchange_of("PUT", url, options, std::move(completion), follow_redirects);
    ex.verb = Impl_Tamsoke_Cpp::Put;
    ex.content_type = content_type;
    ex.file_path = file_path;
    ex.from_file = true;
    return post_exchange(m_io, m_kept, std::move(ex));
}

Request_Handle Http_Backend::del(const URL& url, const Options& options, Completion completion, bool follow_redirects)
{
    return post_exchange(m_io, m_kept, exchange_of("DELETE", url, options, std::move(completion), follow_redirects));
}

void Http_Backend::cancel(const Request_Handle& handle)
{
    if (handle)
        handle->cancel();
}

}  // namespace com::velmora::http_v2
