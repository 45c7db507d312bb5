// The common library's TCP listener service: owners register a port and local addresses, the service listens,
// accepts peers, keeps each as a NetWorking_TCP_Peer_Connection and reports through three plain callbacks.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace com::velmora {

class NetWorking_TCP_Peer_Connection;

// What the service tells an owner. Any member may be null; a null onNewConnection refuses every peer.
struct NetWorking_Callbacks {
    // Bytes that one read delivered (1..4096). Runs on an I/O thread with no lock held; the bytes are only
    // valid during the call.
    void (*onData)(const uint8_t* data, uint32_t size, int32_t connectionId, void* ownerClass) = nullptr;
    // A peer is being accepted; answer true to keep it. Runs on an I/O thread with the service's lock held:
    // it may send on the connection and take a shared pointer to it, but must not call the service.
    bool (*onNewConnection)(int32_t connectionId, void* ownerClass,
                            NetWorking_TCP_Peer_Connection* connection) = nullptr;
    // A connection whose notify-on-close flag is set has closed. Runs on the closing thread, no lock held.
    void (*onConnectionClosed)(int32_t connectionId, void* ownerClass) = nullptr;
};

// The listener service. Two I/O threads, owned here, run every accept, read and write completion.
//
// Lock order: m_mutex before a connection's own mutex. Destroying the service shuts it down first.
class NetWorking {
public:
    // Copies the callbacks and starts the two I/O threads. Throws std::system_error when a thread cannot be
    // started (nothing keeps running then).
    explicit NetWorking(const NetWorking_Callbacks& callbacks);
    // Performs shutdown when it has not been done. Must not run on an I/O thread.
    ~NetWorking();
    NetWorking(const NetWorking&) = delete;
    NetWorking& operator=(const NetWorking&) = delete;

    // Opens one listening socket per address (IPv4 or IPv6 text; an empty list means "0.0.0.0", plus "::"
    // when the host can make IPv6 sockets) on `port` (1..65535) and starts accepting for `ownerClass`.
    // Returns 0, or -1 after logging why (bad port or address, a socket that cannot be opened, bound or set
    // to listen, an owner already registered, a service already shut down); on -1 nothing stays open for
    // this call and earlier registrations are untouched.
    int32_t registerOwnerClass(void* ownerClass, const std::vector<std::string>& addresses, int32_t port);

    // Local endpoints of all open listening sockets of all owners, ascending: IPv4 before IPv6, then address
    // value (IPv6 bytes, then scope id), then port.
    std::vector<boost::asio::ip::tcp::endpoint> getListeningEndpoints();
    // The distinct address texts of those endpoints, in the same order.
    std::vector<std::string> getListeningAddresses();
    // The distinct "address:port" texts of those endpoints (IPv6 without brackets, e.g. ":::9987").
    std::vector<std::string> getListeningEndpointStrings();

    // Forgets the connection kept under `connectionId`; the connection is neither closed nor told. Shutdown
    // still closes it while it lives.
    void removeConnection(int32_t connectionId);

    // Closes every listening socket and force-closes every connection still alive, joins the I/O threads and
    // frees the connections' sockets (a connection an owner still holds stays inert: closed, sending
    // nothing). Later calls do nothing. Must not run on an I/O thread.
    void shutdown();

    // The default address list: "0.0.0.0", and "::" when an IPv6 datagram socket can be made (probed once
    // per process).
    static const std::vector<std::string>& defaultAddresses();

private:
    friend class NetWorking_TCP_Peer_Connection;
    using Acceptor_List = std::list<std::unique_ptr<boost::asio::ip::tcp::acceptor>>;

    // Opens and binds listening sockets into `acceptors` (the caller owns and closes them on failure).
    static bool openListeningSockets(boost::asio::io_context& io, const std::vector<std::string>& addresses,
                                     int32_t port, Acceptor_List& acceptors);
    // Starts one accept on `acceptor` while `ownerClass` is registered. `lock` must hold m_mutex.
    void startAccept(void* ownerClass, boost::asio::ip::tcp::acceptor* acceptor, std::unique_lock<std::mutex>& lock);
    void onAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket, void* ownerClass,
                  boost::asio::ip::tcp::acceptor* acceptor);
    // Erases the map entry under `connectionId` (a closing connection with remove-on-close set).
    void eraseConnection(int32_t connectionId);
    void runIoThread();

    const NetWorking_Callbacks m_callbacks;
    std::mutex m_mutex;  // guards the maps below, the live-connection list and the shut-down state
    std::map<void*, Acceptor_List> m_owners;
    std::map<int32_t, std::shared_ptr<NetWorking_TCP_Peer_Connection>> m_connections;
    std::vector<std::thread> m_ioThreads;
    boost::asio::io_context m_ioContext;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_workGuard;

    // Every connection ever kept, weakly: shutdown reaches those an owner removed from the map too, so no
    // pending read outlives the I/O threads and no socket outlives the I/O context.
    std::vector<std::weak_ptr<NetWorking_TCP_Peer_Connection>> m_liveConnections;
    bool m_shutDown = false;  // shutdown has begun: no registration and no accepted peer is taken any more
    std::mutex m_shutdownMutex;  // serialises shutdown calls (the I/O threads are joined under it)
};

}  // namespace com::velmora
