// Test stand-ins for the client's UDP transport: a socket set that opens single sockets on a given address,
// and a receiver that records datagrams and can hold deliveries at a gate.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora_common_lib/src/net/udpsockets.h"

namespace com::velmora::udp_test {

class Loopback_Socket_Data : public GenericSocketData {
public:
    using GenericSocketData::GenericSocketData;
    int32_t get_protocol() const override { return socket()->local_endpoint().protocol().family(); }
};

// Deliberately does not stop in its destructor: the base's destructor must cope.
class Loopback_UDP_Socket : public UDPSocket {
public:
    Loopback_UDP_Socket(int32_t threads, DatagramHook received = nullptr, DatagramHook outgoing = nullptr)
        : UDPSocket(threads, received, outgoing) {}

    struct Opened {
        std::shared_ptr<GenericSocketData> data;
        int32_t id = 0;
        uint16_t port = 0;
    };

    // Binds one socket to `address` on an ephemeral port and registers it for `receiver`.
    Opened open(IUDPReceiver* receiver, const std::string& address) {
        namespace ip = boost::asio::ip;
        const ip::udp::endpoint local(ip::make_address(address), 0);
        auto socket = std::make_shared<ip::udp::socket>(io_context(), local);
        Opened opened;
        opened.port = socket->local_endpoint().port();
        opened.data = std::make_shared<Loopback_Socket_Data>(socket, receiver);
        opened.id = register_sockets({opened.data}).at(0);
        return opened;
    }

    using UDPSocket::next_socket_id;
    using UDPSocket::socket_ids;
};

// Keeps every delivered datagram. With the gate closed, deliveries wait inside receive_datagram until it
// opens (or a 5 s bound passes), which keeps the socket set's delivery lock held meanwhile.
class Recording_Receiver : public IUDPReceiver {
public:
    struct Got {
        std::string bytes;
        int32_t socketId;
        std::shared_ptr<GenericSocketData> socketData;
        boost::asio::ip::udp::endpoint sender;
    };

    void receive_datagram(ReceivedDatagram datagram) override {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (after_stop.load()) ++late_deliveries;
        ++m_Active;
        max_active = std::max(max_active, m_Active);
        if (m_Active >= open_at_active) m_Open = true;
        m_Changed.notify_all();
        m_Changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_Open; });
        const char* bytes = reinterpret_cast<const char*>(datagram.data.get());
        m_Got.push_back({std::string(bytes, bytes + datagram.size), datagram.socketId, datagram.socketData,
                         datagram.sender});
        --m_Active;
        m_Changed.notify_all();
        if (throw_on_delivery) throw std::runtime_error("receiver failed");
    }

    void close_gate() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = false;
    }
    void open_gate() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Changed.notify_all();
    }
    // Waits until `count` deliveries are in progress at once; false after `limit`.
    bool wait_active(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, limit, [&] { return m_Active >= count; });
    }
    // Waits until `count` datagrams were delivered; false after `limit`.
    bool wait_count(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, limit, [&] { return m_Got.size() >= count; });
    }
    std::vector<Got> got() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Got;
    }

    int open_at_active = 1000;  // a closed gate opens by itself once this many deliveries wait together
    int max_active = 0;
    int late_deliveries = 0;
    std::atomic<bool> after_stop{false};
    std::atomic<bool> throw_on_delivery{false};

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Open = true;
    int m_Active = 0;
    std::vector<Got> m_Got;
};

}  // namespace com::velmora::udp_test
