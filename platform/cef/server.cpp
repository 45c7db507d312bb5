/*
 * Runs an HTTP and WebSocket server on one thread driven by a Boost.Asio io_context. Calls that
 * act on connections are handed to that thread, so the connection table and the Connection objects
 * need no lock. A socket goes from accept_next to read_request; the handler then answers with
 * send_http_response, which ends in respond and drop, or through Upgrade_Callback, which leads to
 * answer_upgrade and the read_message loop. Pending operations hold a shared_ptr to their
 * Connection, and the closed flag tells late completions to stop. A single connection ends in
 * drop, the whole table in shutdown_now.
 */
#include "cef/server.h"

#include <pthread.h>

#include <fcntl.h>

#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace com::velmora::cef {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr uint16_t kPolicyViolation = 1008;

// Ids of every server of the process: a handler that outlives a server made again never sees an id twice.
std::atomic<int> g_next_connection_id{0};

class Server_Impl;

// One accepted socket: first an HTTP request, then (after an upgrade) a WebSocket. Lives on the server's
// thread only; the read and write chains hold it.
struct Connection : std::enable_shared_from_this<Connection> {
    // The timer takes its executor from the member socket, because the parameter of the same name
    // has already been moved from. This relies on socket being declared before deadline.
    Connection(Server_Impl& server, int id, tcp::socket socket)
        : server(server), id(id), socket(std::move(socket)), deadline(this->socket.get_executor()) {}

    Server_Impl& server;
    const int id;
    tcp::socket socket;
    asio::steady_timer deadline;   // closes the connection when it passes
    bool established = false;      // kept when the table is full
    std::string address;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    std::optional<websocket::stream<tcp::socket>> ws;
    std::deque<std::string> queue;   // text messages not yet written, the first one being written
    // Sum of the sizes in queue, including the message being written; it shrinks only when a write
    // completes.
    size_t queued_bytes = 0;
    bool writing = false;
    bool upgrade_asked = false;
    bool accepted = false;  // the WebSocket handshake completed
    bool closing = false;   // a close frame was asked for: no more messages are handed on
    bool closed = false;
};

class Server_Impl final : public Server {
public:
    Server_Impl(Server_Handler* handler, Server_Options options) : m_handler(handler), m_options(options) {}

    // The posted shutdown makes run return, and the join then guarantees that no completion uses
    // this object afterwards. On the server's own thread the join could not succeed.
    ~Server_Impl() override
    {
        shutdown();
        if (m_thread.joinable()) m_thread.join();
    }

    void start(const std::string& address, uint16_t port, int backlog)
    {
        // The arguments are captured by value because the thread goes on after start has returned.
        m_thread = std::thread([this, address, port, backlog] {
            pthread_setname_np(pthread_self(), "vl-rapps-server");
            run(address, port, backlog);
        });
    }

    void shutdown() override
    {
        // Posted even from the server's own thread, so a handler that calls it returns before the
        // disconnect callbacks begin. Posted before run reaches the io_context, it waits there
        // until on_server_created has been called.
        asio::post(m_io, [this] { shutdown_now(); });
    }

    bool is_running() const override { return m_running.load(); }
    uint16_t port() const override { return m_running.load() ? m_port.load() : 0; }

    void close_connection(int connection_id, uint16_t close_code) override
    {
        asio::post(m_io, [this, connection_id, close_code] {
            if (auto c = find(connection_id)) close_gracefully(c, close_code);
        });
    }

    void set_connection_deadline(int connection_id, std::optional<std::chrono::milliseconds> after) override
    {
        // Dispatched, not posted: a deadline set by a handler on the server's thread (a pending approval's)
        // would otherwise wait in that thread's private queue until the handler returned, and could land after
        // a later one from another thread (the approval's end), leaving an accepted app unestablished.
        asio::dispatch(m_io, [this, connection_id, after] {
            if (auto c = find(connection_id)) arm_deadline(c, after);
        });
    }

    void send_web_socket_message(int connection_id, const void* data, size_t size) override
    {
        // Copied before posting, since the caller's bytes need not outlive this call.
        std::string text(static_cast<const char*>(data), size);
        asio::post(m_io, [this, connection_id, text = std::move(text)]() mutable {
            auto c = find(connection_id);
            if (!c || !c->ws) return;
            c->queued_bytes += text.size();
            c->queue.push_back(std::move(text));
            // A peer that does not read would make us hold whatever is sent to it.
            if (c->queued_bytes > m_options.max_queued_bytes) {
                drop(c);
                return;
            }
            write_next(c);
        });
    }

    void send_http_response(int connection_id, int status, const std::string& content_type,
                            const std::string& body) override
    {
        asio::post(m_io, [this, connection_id, status, content_type, body] {
            auto c = find(connection_id);
            // Once the socket has moved into the WebSocket stream, a plain HTTP response can no
            // longer be written to it.
            if (!c || c->ws) return;
            respond(c, static_cast<http::status>(status), content_type, body);
        });
    }

    // For the upgrade callback.
    void answer_upgrade(int connection_id, bool accept)
    {
        asio::post(m_io, [this, connection_id, accept] {
            auto c = find(connection_id);
            // The parser exists only between read_request and an accepted upgrade, so its absence
            // means that there is no request left to answer.
            if (!c || c->ws || !c->parser) return;
            if (!accept) {
                respond(c, http::status::forbidden, "text/plain", "Forbidden\n");
                return;
            }
            auto request = c->parser->release();
            c->parser.reset();
            // From here on c->socket is moved from, and the live socket is the stream's next
            // layer; close_socket chooses between them by testing ws.
            c->ws.emplace(std::move(c->socket));
            c->ws->read_message_max(m_options.max_message_size);
            c->ws->text(true);
            // A peer that ignores our close frame, or goes silent without closing, is cut off in seconds.
            auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
            timeouts.handshake_timeout = m_options.handshake_timeout;
            timeouts.idle_timeout = m_options.idle_timeout;
            timeouts.keep_alive_pings = true;
            c->ws->set_option(timeouts);
            c->ws->async_accept(request, [this, c](beast::error_code error) {
                if (error) {
                    drop(c);
                    return;
                }
                // Set before the handler is told. Until then close_gracefully drops the socket,
                // because a close frame can only follow a finished handshake.
                c->accepted = true;
                m_handler->on_web_socket_connected(this, c->id);
                read_message(c);
            });
        });
    }

private:
    void run(const std::string& address, uint16_t port, int backlog)
    {
        beast::error_code error;
        // Accepts literal IPv4 or IPv6 addresses only; a host name such as "localhost" is an
        // error. Each later step runs only if none before it failed.
        const auto ip = asio::ip::make_address(address, error);
        if (!error) m_acceptor.open(ip.is_v4() ? tcp::v4() : tcp::v6(), error);
        if (!error) keep_from_children(m_acceptor.native_handle());
        if (!error) m_acceptor.set_option(asio::socket_base::reuse_address(true), error);
        if (!error) m_acceptor.bind(tcp::endpoint(ip, port), error);
        if (!error) m_acceptor.listen(backlog, error);
        if (!error) {
            // Stored before m_running, so a thread that sees the server running also reads the
            // real port. When port 0 was asked for, the local endpoint holds the system's choice.
            m_port = m_acceptor.local_endpoint().port();
            m_running = true;
        } else {
            m_acceptor.close(error);
        }
        // Called for success and failure alike. Accepting starts only afterwards, so the handler
        // hears of the server before any connection.
        m_handler->on_server_created(this);
        if (!m_running) {
            m_destroyed = true;
            m_handler->on_server_destroyed(this);
            return;
        }
        accept_next();
        m_io.run();
    }

    void shutdown_now()
    {
        if (m_destroyed) return;
        m_destroyed = true;
        m_running = false;
        beast::error_code ignored;
        m_acceptor.close(ignored);
        // The table is emptied first, so a deadline set from inside a disconnect callback finds
        // nothing, and the loop runs over a map that nobody else changes.
        auto connections = std::exchange(m_connections, {});
        for (auto& [id, c] : connections) {
            // Marked by hand instead of through drop, which would report the disconnect itself; a
            // later drop then returns at once and the handler hears it only once.
            c->closed = true;
            c->deadline.cancel();
            close_socket(c);
            m_handler->on_client_disconnected(this, id);
        }
        m_handler->on_server_destroyed(this);
        m_io.stop();
    }

    void accept_next()
    {
        m_acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (error) {
                if (m_acceptor.is_open()) accept_next();
                return;
            }
            // A refused newcomer is closed before it gets an id, so the handler never hears of it.
            // With the default limit of 32, the 33rd socket either displaces an unestablished
            // connection or ends here.
            if (m_connections.size() >= m_options.max_connections && !make_room()) {
                beast::error_code ignored;
                socket.shutdown(tcp::socket::shutdown_both, ignored);
                socket.close(ignored);
                accept_next();
                return;
            }
            keep_from_children(socket.native_handle());
            const int id = g_next_connection_id++;
            auto c = std::make_shared<Connection>(*this, id, std::move(socket));
            // Armed before on_client_connected, so that a deadline the handler sets there replaces
            // this one and is not overwritten by it.
            arm_deadline(c, m_options.head_timeout);
            beast::error_code ignored;
            const auto remote = c->socket.remote_endpoint(ignored);
            c->address = remote.address().to_string(ignored);
            // Entered before the handler is called, because set_connection_deadline runs inline on
            // this thread and looks the id up in the table.
            m_connections.emplace(id, c);
            m_handler->on_client_connected(this, id);
            read_request(c);
            accept_next();
        });
    }

    // Closes the oldest connection that is not established, for a newcomer; false when all are.
    bool make_room()
    {
        for (const auto& [id, c] : m_connections) {   // ascending ids: oldest first
            if (c->established) continue;
            const std::shared_ptr<Connection> oldest = c;   // drop erases the entry c lives in
            drop(oldest);
            return true;
        }
        return false;
    }

    // No value means established: the timer stays off and make_room passes the connection over. A
    // value clears that mark again, so a connection given a new deadline can once more be
    // displaced.
    void arm_deadline(const std::shared_ptr<Connection>& c, std::optional<std::chrono::milliseconds> after)
    {
        c->deadline.cancel();
        c->established = !after;
        if (!after) return;
        c->deadline.expires_after(*after);
        c->deadline.async_wait([this, c](beast::error_code error) {
            if (error || c->closed) return;   // cancelled: replaced, or the connection went
            // A close is already under way and has used up its time, so the socket is cut instead
            // of waiting longer for the peer.
            if (c->closing) {
                drop(c);
            } else {
                close_gracefully(c, kPolicyViolation);
            }
        });
    }

    void read_request(const std::shared_ptr<Connection>& c)
    {
        c->parser.emplace();
        // The head and the body are limited separately: with the default of 64 KiB, each may be
        // that large. Going over either limit ends the read with an error and drops the
        // connection.
        c->parser->header_limit(static_cast<uint32_t>(m_options.max_request_bytes));
        c->parser->body_limit(m_options.max_request_bytes);
        http::async_read(c->socket, c->buffer, *c->parser, [this, c](beast::error_code error, size_t) {
            if (c->closed) return;
            if (error) {
                drop(c);
                return;
            }
            const auto& message = c->parser->get();
            auto request = Request::create();
            request->set_method(std::string(message.method_string()));
            request->set_url(std::string(message.target()));
            Header_Map headers;
            for (const auto& field : message) headers.emplace(std::string(field.name_string()), std::string(field.value()));
            request->set_header_map(headers);
            // Nothing more is read until the handler answers. If it never does, only the deadline,
            // a newcomer to a full table, a close call or shutdown ends the connection.
            if (websocket::is_upgrade(message)) {
                c->upgrade_asked = true;
                m_handler->on_web_socket_request(this, c->id, c->address, request,
                                                 make_ref<Upgrade_Callback>(Ref_Ptr<Server_Impl>(this), c->id));
            } else {
                m_handler->on_http_request(this, c->id, c->address, request);
            }
        });
    }

    void read_message(const std::shared_ptr<Connection>& c)
    {
        c->buffer.clear();
        c->ws->async_read(c->buffer, [this, c](beast::error_code error, size_t) {
            if (c->closed) return;
            if (error) {
                // Beast has already sent the close frame a protocol fault asks for (1009 for a large message).
                drop(c);
                return;
            }
            // The flat buffer keeps the message in one piece, so a single pointer and size
            // describe it. They are valid only during the callback: the next read_message clears
            // the buffer.
            const auto data = c->buffer.cdata();
            if (!c->closing) m_handler->on_web_socket_message(this, c->id, data.data(), data.size());
            if (!c->closed) read_message(c);
        });
    }

    // Beast allows one write at a time on a stream, so writing guards the chain and each
    // completion starts the next message. The buffer points into the front string, which must stay
    // in the queue until the write ends; push_back on a deque does not move it.
    void write_next(const std::shared_ptr<Connection>& c)
    {
        if (c->writing || c->queue.empty() || c->closed) return;
        c->writing = true;
        c->ws->async_write(asio::buffer(c->queue.front()), [this, c](beast::error_code error, size_t) {
            c->writing = false;
            if (c->closed) return;
            if (error) {
                drop(c);
                return;
            }
            c->queued_bytes -= c->queue.front().size();
            c->queue.pop_front();
            write_next(c);
        });
    }

    void respond(const std::shared_ptr<Connection>& c, http::status status, const std::string& content_type,
                 const std::string& body)
    {
        // Shared with the completion handler, because async_write refers to the message until it
        // has finished. The 11 stands for HTTP/1.1.
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::content_type, content_type);
        response->set(http::field::connection, "close");
        if (status == http::status::upgrade_required) {
            response->set(http::field::upgrade, "websocket");
        }
        response->body() = body;
        // Sets Content-Length from the body, so it must come after the body is assigned.
        response->prepare_payload();
        // Dropped whether or not the write succeeded, in keeping with the "close" header.
        http::async_write(c->socket, *response, [this, c, response](beast::error_code, size_t) { drop(c); });
    }

    void close_gracefully(const std::shared_ptr<Connection>& c, uint16_t code)
    {
        if (!c->ws || !c->accepted) {
            drop(c);
            return;
        }
        // The first close decides the code: after 1000 was asked for, a second call with another
        // code changes nothing.
        if (c->closing) return;
        c->closing = true;
        c->ws->async_close(websocket::close_reason(code), [this, c](beast::error_code) { drop(c); });
    }

    // Forgets the connection, closes its socket and tells the handler, once.
    void drop(const std::shared_ptr<Connection>& c)
    {
        if (c->closed) return;
        c->closed = true;
        c->deadline.cancel();
        close_socket(c);
        m_connections.erase(c->id);
        m_handler->on_client_disconnected(this, c->id);
    }

    // Programs the client starts (the browser engine's processes, the desktop opener) must not hold the port.
    static void keep_from_children(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

    static void close_socket(const std::shared_ptr<Connection>& c)
    {
        beast::error_code ignored;
        auto& socket = c->ws ? c->ws->next_layer() : c->socket;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    // For the server's thread only, as the table has no lock. Null means that the connection has
    // ended, which is normal for a call that was still queued when it went.
    std::shared_ptr<Connection> find(int id)
    {
        const auto it = m_connections.find(id);
        return it == m_connections.end() ? nullptr : it->second;
    }

    // Holds a counted reference to the server but only the id of the connection, so an answer that
    // comes late finds nothing and has no effect.
    class Upgrade_Callback final : public Server_Request_Callback {
    public:
        Upgrade_Callback(Ref_Ptr<Server_Impl> server, int id) : m_server(std::move(server)), m_id(id) {}
        void continue_request() override { answer(true); }
        void cancel() override { answer(false); }

    private:
        void answer(bool accept)
        {
            // The exchange lets only the first answer through, even when two threads call at the
            // same moment.
            if (m_answered.exchange(true)) return;
            m_server->answer_upgrade(m_id, accept);
        }
        Ref_Ptr<Server_Impl> m_server;
        const int m_id;
        std::atomic<bool> m_answered{false};
    };

    Server_Handler* const m_handler;
    const Server_Options m_options;
    // Declared before the acceptor and the table, so it is destroyed after them: their sockets and
    // timers need the context while they are torn down. The 1 tells Asio that a single thread runs
    // it.
    asio::io_context m_io{1};
    tcp::acceptor m_acceptor{m_io};
    std::map<int, std::shared_ptr<Connection>> m_connections;
    // A plain bool is enough, since only the server's thread touches it; m_running and m_port are
    // atomic because other threads read them.
    bool m_destroyed = false;
    std::atomic<bool> m_running{false};
    std::atomic<uint16_t> m_port{0};
    std::thread m_thread;
};

}  // namespace

Ref_Ptr<Server> Server::create_server(const std::string& address, uint16_t port, int backlog, Server_Handler* handler,
                                      Server_Options options)
{
    // The reference is held before the thread starts, so one taken by the handler adds to it. The
    // handler may be called before this function returns, and must then use the pointer it is
    // given rather than the result.
    auto server = make_ref<Server_Impl>(handler, options);
    server->start(address, port, backlog);
    return server;
}

}  // namespace com::velmora::cef
