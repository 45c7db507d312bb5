#include "velmora_common_lib/src/net/networking_tcp_peer_connection.h"

#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/net/networking.h"

namespace com::velmora {

namespace {

using boost::asio::ip::tcp;
using logging::logMessage;

tcp::endpoint unknownEndpoint() { return tcp::endpoint(boost::asio::ip::address_v4::any(), 0); }

}  // namespace

NetWorking_TCP_Peer_Connection::NetWorking_TCP_Peer_Connection(NetWorking* service, void* ownerClass,
                                                               std::unique_ptr<tcp::socket> socket)
    : m_service(service),
      m_ownerClass(ownerClass),
      m_socket(std::move(socket)),
      m_connectionId(static_cast<int32_t>(m_socket->native_handle()))
{
}

NetWorking_TCP_Peer_Connection::~NetWorking_TCP_Peer_Connection()
{
    if (m_socket && m_socket->is_open()) {
        boost::system::error_code ignored;
        m_socket->close(ignored);
    }
}

bool NetWorking_TCP_Peer_Connection::start()
{
    NetWorking* service = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        service = m_service;
    }
    if (service == nullptr || service->m_callbacks.onNewConnection == nullptr) return false;
    if (!service->m_callbacks.onNewConnection(m_connectionId, m_ownerClass, this)) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_socket && m_socket->is_open() && m_service != nullptr && !m_closePending) startRead();
    return true;
}

void NetWorking_TCP_Peer_Connection::startRead()
{
    auto self = shared_from_this();
    m_socket->async_read_some(boost::asio::buffer(m_readBuffer),
                              [self](const boost::system::error_code& error, size_t bytes) {
                                  self->onRead(error, bytes);
                              });
}

void NetWorking_TCP_Peer_Connection::onRead(const boost::system::error_code& error, size_t bytes)
{
    void (*onData)(const uint8_t*, uint32_t, int32_t, void*) = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_socket || !m_socket->is_open() || m_service == nullptr || m_closePending) return;
        if (error == boost::asio::error::eof) {
            // The peer closed its side: an orderly end, not an error.
            lock.unlock();
            close(false);
            return;
        }
        if (error) {
            lock.unlock();
            logMessage("error reading tcp socket " + error.message(), logging::LogLevel_ERROR, "", 0);
            close(true);
            return;
        }
        onData = m_service->m_callbacks.onData;
    }
    if (onData != nullptr && bytes > 0) {
        onData(m_readBuffer.data(), static_cast<uint32_t>(bytes), m_connectionId, m_ownerClass);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_socket && m_socket->is_open() && m_service != nullptr && !m_closePending) startRead();
}

void NetWorking_TCP_Peer_Connection::send(const void* data, int32_t size)
{
    if (data == nullptr || size <= 0) return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_socket || !m_socket->is_open() || m_service == nullptr || m_closePending) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t>& fill = m_writeBuffers[m_fillIndex];
    fill.insert(fill.end(), bytes, bytes + size);
    if (!m_writing) {
        m_writing = true;
        m_fillIndex ^= 1;
        startWrite();
    }
}

void NetWorking_TCP_Peer_Connection::startWrite()
{
    auto self = shared_from_this();
    // The buffer in flight is the one the fill index does not name; nothing touches it until the write ends.
    boost::asio::async_write(*m_socket, boost::asio::buffer(m_writeBuffers[m_fillIndex ^ 1]),
                             [self](const boost::system::error_code& error, size_t) { self->onWrite(error); });
}

void NetWorking_TCP_Peer_Connection::onWrite(const boost::system::error_code& error)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_socket || !m_socket->is_open()) return;
    if (error) {
        lock.unlock();
        logMessage("error writing tcp socket " + error.message(), logging::LogLevel_ERROR, "", 0);
        close(true);
        return;
    }
    m_writeBuffers[m_fillIndex ^ 1].clear();
    if (!m_writeBuffers[m_fillIndex].empty()) {
        m_fillIndex ^= 1;
        startWrite();
        return;
    }
    m_writing = false;
    if (m_closePending) {
        // Everything queued before the graceful close is on the wire now.
        lock.unlock();
        close(true);
    }
}

void NetWorking_TCP_Peer_Connection::close(bool force)
{
    auto self = shared_from_this();
    NetWorking* detachedFrom = nullptr;
    bool notify = false;
    bool remove = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_ownerClass != nullptr && m_service != nullptr) {
            if (force || !m_writing) {
                detachedFrom = m_service;
                m_service = nullptr;
            } else {
                m_closePending = true;
            }
        }
        notify = m_notifyOnClose;
        remove = m_removeOnClose;
        if (m_socket && m_socket->is_open()) {
            boost::system::error_code ignored;
            m_socket->shutdown(tcp::socket::shutdown_receive, ignored);
        }
    }
    if (detachedFrom == nullptr) return;
    if (notify && detachedFrom->m_callbacks.onConnectionClosed != nullptr) {
        detachedFrom->m_callbacks.onConnectionClosed(m_connectionId, m_ownerClass);
    }
    // The entry goes before the descriptor is freed, so a new peer that gets the same number finds its key
    // unused.
    if (remove) detachedFrom->eraseConnection(m_connectionId);
    std::lock_guard<std::mutex> lock(m_lock);
    closeSocket();
}

void NetWorking_TCP_Peer_Connection::closeSocket()
{
    if (!m_socket || !m_socket->is_open()) return;
    boost::system::error_code ignored;
    m_socket->shutdown(tcp::socket::shutdown_send, ignored);
    m_socket->close(ignored);
}

void NetWorking_TCP_Peer_Connection::discard()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_service = nullptr;
    closeSocket();
}

bool NetWorking_TCP_Peer_Connection::markKept()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_removeOnClose = true;
    return m_service != nullptr;
}

void NetWorking_TCP_Peer_Connection::releaseSocket()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_service = nullptr;
    closeSocket();
    m_socket.reset();
    m_writeBuffers[0].clear();
    m_writeBuffers[1].clear();
}

bool NetWorking_TCP_Peer_Connection::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_socket && m_socket->is_open();
}

tcp::endpoint NetWorking_TCP_Peer_Connection::getRemoteEndpoint() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_socket) return unknownEndpoint();
    boost::system::error_code error;
    tcp::endpoint endpoint = m_socket->remote_endpoint(error);
    return error ? unknownEndpoint() : endpoint;
}

tcp::endpoint NetWorking_TCP_Peer_Connection::getLocalEndpoint() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_socket) return unknownEndpoint();
    boost::system::error_code error;
    tcp::endpoint endpoint = m_socket->local_endpoint(error);
    return error ? unknownEndpoint() : endpoint;
}

void NetWorking_TCP_Peer_Connection::setNotifyOnClose(bool notify)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_notifyOnClose = notify;
}

void NetWorking_TCP_Peer_Connection::setRemoveOnClose(bool remove)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_removeOnClose = remove;
}

}  // namespace com::velmora
