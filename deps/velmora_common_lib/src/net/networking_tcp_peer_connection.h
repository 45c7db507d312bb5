// One peer accepted by the TCP listener service (NetWorking): reads into a fixed buffer and hands the bytes to
// the owner, writes queued bytes through two alternating buffers, and closes gracefully or by force.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace com::velmora {

class NetWorking;

// Always owned through a shared pointer; every pending read or write holds one, so a connection lives until
// its last operation completes. Every operation except start may be called from any thread.
//
// Lifecycle: accepted -> kept (reading, writing whenever bytes are queued) -> close pending (a graceful close
// waits for the queued bytes) -> detached from the service and closed. A detached connection never calls a
// callback again.
class NetWorking_TCP_Peer_Connection : public std::enable_shared_from_this<NetWorking_TCP_Peer_Connection> {
public:
    static constexpr size_t READ_BUFFER_SIZE = 4096;

    // Made by the service for a freshly accepted `socket` (not null). The id is the socket's descriptor.
    NetWorking_TCP_Peer_Connection(NetWorking* service, void* ownerClass,
                                   std::unique_ptr<boost::asio::ip::tcp::socket> socket);
    // Closes the socket when it is still open.
    ~NetWorking_TCP_Peer_Connection();
    NetWorking_TCP_Peer_Connection(const NetWorking_TCP_Peer_Connection&) = delete;
    NetWorking_TCP_Peer_Connection& operator=(const NetWorking_TCP_Peer_Connection&) = delete;

    // Queues `size` bytes for writing, after everything queued before. Never blocks. Bytes given to a
    // connection that is closed, detached or closing, a null pointer or a size below 1 are dropped silently.
    void send(const void* data, int32_t size);

    // Graceful (force false): when a write is in flight, the bytes queued so far are still written and the
    // connection then closes as if forced; otherwise it closes at once. Forced: closes at once, dropping
    // queued bytes. Either way a connection that detaches tells the owner (when notify-on-close is set) and
    // leaves the service's map (when remove-on-close is set). Safe to call more than once, from any thread.
    void close(bool force);

    // Whether the socket is still open.
    bool isOpen() const;

    // The peer's / the local address and port; IPv4 0.0.0.0 port 0 when the socket cannot tell.
    boost::asio::ip::tcp::endpoint getRemoteEndpoint() const;
    boost::asio::ip::tcp::endpoint getLocalEndpoint() const;

    // Whether closing calls onConnectionClosed (initially false).
    void setNotifyOnClose(bool notify);
    // Whether closing erases this connection from the service's map (set once the service keeps it).
    void setRemoveOnClose(bool remove);

    // Called by the service once, right after accepting: asks onNewConnection and starts reading when the
    // answer is true. Returns that answer.
    bool start();

    // The connection id (the socket's descriptor number when it was accepted) and the owner it belongs to.
    int32_t id() const { return m_connectionId; }
    void* ownerClass() const { return m_ownerClass; }

private:
    friend class NetWorking;

    // Starts one read of up to READ_BUFFER_SIZE bytes. Caller holds m_lock and the socket is open.
    void startRead();
    void onRead(const boost::system::error_code& error, size_t bytes);
    // Starts writing the buffer not named by the fill index. Caller holds m_lock.
    void startWrite();
    void onWrite(const boost::system::error_code& error);

    // The service refuses the peer: detach without callbacks and close the socket at once.
    void discard();
    // The service entered this connection into its map: sets remove-on-close; false when the connection
    // already detached (its own close could not erase the entry then).
    bool markKept();
    // After the I/O threads stopped: close and free the socket, so nothing outlives the service's I/O context.
    void releaseSocket();
    // Shuts down one or both directions and closes the socket, ignoring errors. Caller holds m_lock.
    void closeSocket();

    NetWorking* m_service;  // not owning; null once detached
    void* const m_ownerClass;
    std::unique_ptr<boost::asio::ip::tcp::socket> m_socket;
    mutable std::mutex m_lock;  // guards the socket and every field below
    const int32_t m_connectionId;
    int m_fillIndex = 0;         // the write buffer that collects newly sent bytes
    bool m_writing = false;      // a write is in flight
    bool m_closePending = false; // a graceful close waits for the in-flight write
    bool m_notifyOnClose = false;
    bool m_removeOnClose = false;
    std::array<std::vector<uint8_t>, 2> m_writeBuffers;
    std::array<uint8_t, READ_BUFFER_SIZE> m_readBuffer{};
};

}  // namespace com::velmora
