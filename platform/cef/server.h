// A small HTTP and WebSocket server on one loopback address: it owns its sockets and one thread, and calls its
// handler back on that thread for every connection, request, upgrade and message. Sends and closes may come
// from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cef/ref_counted.h"
#include "cef/request.h"

namespace com::velmora::cef {

class Server;

// Limits the server applies by itself, before the handler sees anything.
struct Server_Options {
    size_t max_message_size = 1 << 20;         // a larger WebSocket message closes with 1009
    // When the table is full, a newcomer closes the oldest connection the handler has not marked
    // established (set_connection_deadline with none); when every one is, the newcomer is closed at once.
    size_t max_connections = 32;
    size_t max_queued_bytes = 8 << 20;         // a connection whose unsent bytes pass this is closed
    size_t max_request_bytes = 64 << 10;       // HTTP request head and body
    // A connection whose request head has not arrived by then is closed.
    std::chrono::milliseconds head_timeout{5000};
    // The WebSocket opening and close handshakes: a peer that does not answer a close frame is cut off then.
    std::chrono::milliseconds handshake_timeout{5000};
    // A WebSocket peer silent for half of this is pinged; one silent for all of it is cut off.
    std::chrono::milliseconds idle_timeout{30000};
};

// The handler's answer to a WebSocket upgrade; either call once, from any thread.
class Server_Request_Callback : public virtual Ref_Counted {
public:
    // Completes the upgrade.
    virtual void continue_request() = 0;
    // Refuses it with 403 and closes the connection.
    virtual void cancel() = 0;
};

// Every call on the server's thread. The handler must outlive every server it was given to (a server's
// destructor joins its thread), and must not drop a server's last reference on that server's thread: the
// server hands itself out uncounted, and a handler that keeps it takes its own reference.
class Server_Handler {
public:
    virtual ~Server_Handler() = default;
    // After the listening socket was (or could not be) opened: `is_running` says which.
    virtual void on_server_created(Server* server) = 0;
    // After a failed start, and after shutdown has closed every connection. The thread ends after it.
    virtual void on_server_destroyed(Server* server) = 0;
    // Connection ids are unique within the process: a server made again does not give an id out twice.
    virtual void on_client_connected(Server* server, int connection_id) = 0;
    virtual void on_client_disconnected(Server* server, int connection_id) = 0;
    // A request that is no WebSocket upgrade; answered with send_http_response, else left waiting.
    virtual void on_http_request(Server* server, int connection_id, const std::string& client_address,
                                 Ref_Ptr<Request> request) = 0;
    virtual void on_web_socket_request(Server* server, int connection_id,
                                       const std::string& client_address, Ref_Ptr<Request> request,
                                       Ref_Ptr<Server_Request_Callback> callback) = 0;
    virtual void on_web_socket_connected(Server* server, int connection_id) = 0;
    virtual void on_web_socket_message(Server* server, int connection_id, const void* data,
                                       size_t size) = 0;
};

class Server : public virtual Ref_Counted {
public:
    // Starts the server's thread, which opens the listening socket and tells the handler. Any thread.
    static Ref_Ptr<Server> create_server(const std::string& address, uint16_t port, int backlog,
                                         Server_Handler* handler, Server_Options options = {});

    // Closes the listening socket and every connection; the handler hears on_server_destroyed. Any thread.
    virtual void shutdown() = 0;
    virtual bool is_running() const = 0;
    // The port actually listened on (the one asked for, or the system's choice for 0); 0 when not running.
    virtual uint16_t port() const = 0;
    // Closes the connection; a WebSocket connection gets a close frame with `close_code` first.
    virtual void close_connection(int connection_id, uint16_t close_code = 1000) = 0;
    // The connection is closed (with 1008 once it is a WebSocket) when `after` has passed, replacing any
    // deadline it had; none removes the deadline and marks the connection established, so a full table
    // does not close it for a newcomer. A new connection starts with the head deadline of the options, which
    // holds (also past an upgrade) until the handler sets another. Any thread; nothing for a connection gone.
    virtual void set_connection_deadline(int connection_id, std::optional<std::chrono::milliseconds> after) = 0;
    // One text message to a WebSocket connection; nothing for a connection that is gone.
    virtual void send_web_socket_message(int connection_id, const void* data, size_t size) = 0;
    // Answers an HTTP request and closes the connection after it.
    virtual void send_http_response(int connection_id, int status, const std::string& content_type,
                                    const std::string& body) = 0;
};

}  // namespace com::velmora::cef
