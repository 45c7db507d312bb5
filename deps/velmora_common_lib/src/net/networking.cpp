#include "velmora_common_lib/src/net/networking.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"
#include "velmora_common_lib/src/net/networking_tcp_peer_connection.h"

namespace com::velmora {

namespace {

using boost::asio::ip::tcp;
using logging::logMessage;

constexpr int LISTEN_BACKLOG = 4096;

void logError(const std::string& text) { logMessage(text, logging::LogLevel_ERROR, "", 0); }

boost::system::error_code lastError() { return {errno, boost::system::system_category()}; }

// Closes a descriptor on every early return until it is handed over.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void release() { m_fd = -1; }

private:
    int m_fd;
};

void closeAll(std::list<std::unique_ptr<tcp::acceptor>>& acceptors)
{
    for (auto& acceptor : acceptors) {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    }
    acceptors.clear();
}

}  // namespace

NetWorking::NetWorking(const NetWorking_Callbacks& callbacks) : m_callbacks(callbacks)
{
    m_workGuard.emplace(m_ioContext.get_executor());
    try {
        for (int i = 0; i < 2; ++i) m_ioThreads.emplace_back([this] {
            const Library_Thread_Scope libraryThread;
            set_current_thread_name("vl-tcp-io");
            runIoThread();
        });
    } catch (...) {
        m_workGuard.reset();
        m_ioContext.stop();
        for (std::thread& thread : m_ioThreads) thread.join();
        m_ioThreads.clear();
        throw;
    }
}

NetWorking::~NetWorking() { shutdown(); }

void NetWorking::runIoThread() { m_ioContext.run(); }

const std::vector<std::string>& NetWorking::defaultAddresses()
{
    // Whether this host can make IPv6 sockets at all decides whether "::" is worth a listening socket.
    static const std::vector<std::string> defaults = [] {
        const int probe = ::socket(AF_INET6, SOCK_DGRAM, 0);
        if (probe < 0) return std::vector<std::string>{"0.0.0.0"};
        ::close(probe);
        return std::vector<std::string>{"0.0.0.0", "::"};
    }();
    return defaults;
}

bool NetWorking::openListeningSockets(boost::asio::io_context& io, const std::vector<std::string>& addresses,
                                      int32_t port, Acceptor_List& acceptors)
{
    if (port < 1 || port > 65535) {
        logError("Invalid tcp port " + std::to_string(port));
        return false;
    }
    const bool useDefaults = addresses.empty();
    const std::vector<std::string>& list = useDefaults ? defaultAddresses() : addresses;
    const size_t before = acceptors.size();
    for (const std::string& text : list) {
        boost::system::error_code error;
        const boost::asio::ip::address address = boost::asio::ip::make_address(text, error);
        if (error) {
            logError("invalid address '" + text + "' errorcode " + std::to_string(error.value()) + ":" +
                     error.message());
            return false;
        }
        const tcp::endpoint endpoint(address, static_cast<uint16_t>(port));
        // The socket is made listening on a plain descriptor and handed to the io service only then: a
        // descriptor the io threads already watch can be kept alive by a thread polling it when it is closed,
        // and a failed registration would then leave its port bound until that thread next wakes.
        const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            error = lastError();
            if (useDefaults && (error.value() == ENOPROTOOPT || error.value() == EAFNOSUPPORT)) continue;
            logError("could not open listening tcp socket " + error.message());
            return false;
        }
        Descriptor descriptor(fd);
        const int on = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            logError("could not set listening tcp socket to reuse address " + lastError().message());
            return false;
        }
        // "::" and "0.0.0.0" then share the port side by side instead of "::" taking IPv4 as well.
        if (address.is_v6() && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
            logError("could not set v6_only option on " + text + " " + lastError().message());
            return false;
        }
        if (::bind(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
            logError("could not bind listening tcp socket on " + text + " : " + std::to_string(port) + " " +
                     lastError().message());
            return false;
        }
        if (::listen(fd, LISTEN_BACKLOG) != 0) {
            logError("could not listen for tcp socket on " + text + " : " + std::to_string(port) + " " +
                     lastError().message());
            return false;
        }
        auto acceptor = std::make_unique<tcp::acceptor>(io);
        acceptor->assign(endpoint.protocol(), fd, error);
        if (error) {
            logError("could not open listening tcp socket " + error.message());
            return false;
        }
        descriptor.release();
        acceptors.push_back(std::move(acceptor));
    }
    if (acceptors.size() == before) {
        logError("could not bind to default address on ipv4 or ipv6");
        return false;
    }
    return true;
}

int32_t NetWorking::registerOwnerClass(void* ownerClass, const std::vector<std::string>& addresses, int32_t port)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_shutDown) {
        logError("the tcp service has been shut down");
        return -1;
    }
    // Refused before any socket is opened, so the owner's ports stay as they are.
    if (m_owners.count(ownerClass) != 0) {
        logError("this ownerClass was already registered");
        return -1;
    }
    Acceptor_List acceptors;
    if (!openListeningSockets(m_ioContext, addresses, port, acceptors)) {
        closeAll(acceptors);
        return -1;
    }
    Acceptor_List& kept = m_owners[ownerClass];
    kept = std::move(acceptors);
    for (auto& acceptor : kept) startAccept(ownerClass, acceptor.get(), lock);
    return 0;
}

void NetWorking::startAccept(void* ownerClass, tcp::acceptor* acceptor, std::unique_lock<std::mutex>& lock)
{
    VL_ASSERT(lock.owns_lock() && lock.mutex() == &m_mutex, "");
    // Once the owner is gone its acceptors are closed and freed: accepting stops here.
    if (m_owners.count(ownerClass) == 0) return;
    acceptor->async_accept(m_ioContext, [this, ownerClass, acceptor](const boost::system::error_code& error,
                                                                      tcp::socket socket) {
        onAccept(error, std::move(socket), ownerClass, acceptor);
    });
}

void NetWorking::onAccept(const boost::system::error_code& error, tcp::socket socket, void* ownerClass,
                          tcp::acceptor* acceptor)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool registered = m_owners.count(ownerClass) != 0;
    if (error) {
        boost::system::error_code ignored;
        socket.close(ignored);
        if (registered) logError("error during accept on peer socket " + error.message());
    } else if (!registered || m_shutDown) {
        // Accepted just before shutdown closed the listener: refused, so shutdown need not chase it.
        boost::system::error_code ignored;
        socket.close(ignored);
    } else {
        boost::system::error_code optionError;
        socket.set_option(tcp::no_delay(true), optionError);
        if (optionError) {
            logMessage("could not set no_delay on peer socket " + optionError.message(), logging::LogLevel_WARNING,
                       "", 0);
        }
        auto connection = std::make_shared<NetWorking_TCP_Peer_Connection>(
            this, ownerClass, std::make_unique<tcp::socket>(std::move(socket)));
        m_liveConnections.erase(std::remove_if(m_liveConnections.begin(), m_liveConnections.end(),
                                               [](const auto& weak) { return weak.expired(); }),
                                m_liveConnections.end());
        m_liveConnections.push_back(connection);
        if (!connection->start()) {
            connection->discard();
        } else {
            const int32_t id = connection->id();
            const bool inserted = m_connections.emplace(id, connection).second;
            // A peer that closed while we were still inserting could not erase its entry itself.
            if (!connection->markKept() && inserted) m_connections.erase(id);
        }
    }
    startAccept(ownerClass, acceptor, lock);
}

void NetWorking::eraseConnection(int32_t connectionId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.erase(connectionId);
}

void NetWorking::removeConnection(int32_t connectionId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.erase(connectionId);
}

std::vector<tcp::endpoint> NetWorking::getListeningEndpoints()
{
    std::vector<tcp::endpoint> endpoints;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [owner, acceptors] : m_owners) {
            for (const auto& acceptor : acceptors) {
                if (!acceptor->is_open()) continue;
                boost::system::error_code error;
                const tcp::endpoint endpoint = acceptor->local_endpoint(error);
                if (!error) endpoints.push_back(endpoint);
            }
        }
    }
    // The networking library orders IPv4 before IPv6, then the address value (IPv6 bytes, then scope id),
    // then the port.
    std::sort(endpoints.begin(), endpoints.end());
    return endpoints;
}

std::vector<std::string> NetWorking::getListeningAddresses()
{
    const std::vector<tcp::endpoint> endpoints = getListeningEndpoints();
    std::vector<boost::asio::ip::address> addresses;
    for (const tcp::endpoint& endpoint : endpoints) addresses.push_back(endpoint.address());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    std::vector<std::string> texts;
    for (const auto& address : addresses) {
        try {
            texts.push_back(address.to_string());
        } catch (const std::exception&) {
            // An address that cannot be written is left out.
        }
    }
    return texts;
}

std::vector<std::string> NetWorking::getListeningEndpointStrings()
{
    std::vector<tcp::endpoint> endpoints = getListeningEndpoints();
    endpoints.erase(std::unique(endpoints.begin(), endpoints.end()), endpoints.end());
    std::vector<std::string> texts;
    for (const tcp::endpoint& endpoint : endpoints) {
        try {
            texts.push_back(endpoint.address().to_string() + ":" + std::to_string(endpoint.port()));
        } catch (const std::exception&) {
            // An address that cannot be written is left out.
        }
    }
    return texts;
}

void NetWorking::shutdown()
{
    std::lock_guard<std::mutex> serialised(m_shutdownMutex);
    for (const std::thread& thread : m_ioThreads) {
        VL_ASSERT(thread.get_id() != std::this_thread::get_id(), "");
    }
    m_workGuard.reset();
    std::map<int32_t, std::shared_ptr<NetWorking_TCP_Peer_Connection>> connections;
    std::vector<std::shared_ptr<NetWorking_TCP_Peer_Connection>> live;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shutDown = true;
        for (auto& [owner, acceptors] : m_owners) closeAll(acceptors);
        m_owners.clear();
        connections.swap(m_connections);
        for (const auto& weak : m_liveConnections) {
            if (auto connection = weak.lock()) live.push_back(std::move(connection));
        }
        m_liveConnections.clear();
    }
    for (auto& [id, connection] : connections) connection->close(true);
    // Those an owner removed from the map (or that met a stale entry) still read; close them too.
    for (auto& connection : live) connection->close(true);
    for (std::thread& thread : m_ioThreads) {
        if (thread.joinable()) thread.join();
    }
    m_ioThreads.clear();
    for (auto& connection : live) connection->releaseSocket();
    connections.clear();
}

}  // namespace com::velmora
