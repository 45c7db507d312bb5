// The UDP socket set under the client's transport: one event loop run by a pool of worker threads, the registry
// of open sockets with their per-socket data, the host's two datagram hooks, and address-to-text helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/shared_mutex.hpp>

namespace com::velmora {

class GenericSocketData;

// One datagram as it came off a socket, after the received-datagram hook. The receiver owns it.
struct ReceivedDatagram {
    std::unique_ptr<uint8_t[]> data;  // `size` bytes (null when size is 0)
    uint32_t size = 0;
    uint32_t capacity = 0;            // bytes allocated for `data` (the receive buffer's size, or `size`)
    int32_t socketId = 0;                            // registry id of the socket it arrived on
    std::shared_ptr<GenericSocketData> socketData;   // that socket's data, for answering through it
    boost::asio::ip::udp::endpoint sender;
};

// What a socket's datagrams are handed to (the client's packet handler).
class IUDPReceiver {
public:
    virtual ~IUDPReceiver() = default;
    // Takes over one datagram. Runs on a worker thread of the socket set, possibly while another worker
    // delivers the next datagram of the same socket. While it runs, UDPSocket::stop and remove_receiver for
    // its receiver wait for it; so it must not call those (work that does belongs on a thread of its own). It
    // may open sockets on the same socket set and remove other receivers' sockets.
    virtual void receive_datagram(ReceivedDatagram datagram) = 0;
};

// Base of the per-socket data: the open socket, its reader/writer lock and its receiver. Derived classes add
// what their transport needs and answer the address family.
class GenericSocketData {
public:
    // `socket` must not be null; `receiver` may be null (nothing is delivered then).
    GenericSocketData(std::shared_ptr<boost::asio::ip::udp::socket> socket, IUDPReceiver* receiver);
    virtual ~GenericSocketData();
    GenericSocketData(const GenericSocketData&) = delete;
    GenericSocketData& operator=(const GenericSocketData&) = delete;

    // Address family of the socket: 2 (IPv4) or 10 (IPv6). The base has none; reaching it is a broken
    // invariant and ends the process.
    virtual int32_t get_protocol() const;

    const std::shared_ptr<boost::asio::ip::udp::socket>& socket() const { return m_Socket; }
    // The receiver, or null once the socket was detached by stop or remove_receiver.
    IUDPReceiver* receiver() const;

private:
    friend class UDPSocket;

    std::shared_ptr<boost::asio::ip::udp::socket> m_Socket;
    // Guards m_Receiver and the socket's open state: closing takes it exclusively, sending shared.
    mutable boost::shared_mutex m_Lock;
    IUDPReceiver* m_Receiver;
    // Deliveries of this socket's datagrams in progress; guarded by the socket set's delivery lock.
    int32_t m_Deliveries = 0;
};

// The socket set: starts and stops the worker pool, arms and completes receives, applies the hooks, and
// detaches sockets. A derived transport opens and binds the sockets and registers them here.
//
// Lock order: pool lock, then registry lock, then a per-socket data's lock, then the delivery lock. A
// receive completion counts its delivery on the socket's data while it holds the registry lock shared, and
// delivers without any lock; stop and remove_receiver detach the sockets and then wait until their count is
// back at 0, so once they return the detached sockets deliver nothing more, while a delivery itself may open
// or remove other sockets of the set.
class UDPSocket {
public:
    // A host hook: gets the address of the data pointer and of the size, and may replace both.
    using DatagramHook = void (*)(char** data, uint32_t* size);

    // The bytes a datagram costs beyond its payload in the traffic statistics (IPv4 and UDP headers).
    static constexpr uint32_t PACKET_OVERHEAD = 28;
    // Largest datagram one receive takes.
    static constexpr uint32_t RECEIVE_BUFFER_SIZE = 2048;

    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    // Stops the pool when it still runs, then drops the registry and the event loop with anything pending.
    // Every socket belongs to this set's event loop: per-socket data held elsewhere (connections) must be
    // released before the set is destroyed.
    virtual ~UDPSocket();

    // Starts `thread_pool_size` workers on the event loop and arms a receive on every registered socket.
    // Does nothing when the pool already runs. Throws std::system_error when a worker cannot be created;
    // the pool is then stopped again.
    void start();

    // Closes and forgets every registered socket (their receivers are detached), stops the event loop and
    // joins the workers. Waits for deliveries in progress; none starts afterwards. Does nothing when the pool
    // is not running. Must not be called from a worker thread.
    void stop();

    // Closes and forgets every registered socket whose receiver is `receiver`; waits for their deliveries in
    // progress. A receiver that owns no socket changes nothing. Must not be called from a delivery to
    // `receiver` (it would wait for itself).
    void remove_receiver(const IUDPReceiver* receiver);

    // PACKET_OVERHEAD, for IPv6 sockets as well.
    virtual uint32_t get_packet_overhead() const { return PACKET_OVERHEAD; }

    // Sends one datagram synchronously on the calling thread through `socketData`'s socket. The outgoing hook
    // (when set) sees the data pointer and size first and may replace them; a null result sends nothing.
    // The bytes stay the caller's (the hook may change them in place); a replacement stays the host's.
    // A failed send is ignored, as is a socket that is already closed. Never raises SIGPIPE.
    void send_datagram(uint8_t* data, uint32_t size, GenericSocketData& socketData,
                       const boost::asio::ip::udp::endpoint& destination);

    // True while the pool runs (between start and stop).
    bool is_running() const;

protected:
    // `thread_pool_size` must lie in 1..30. Either hook may be null. Nothing runs until start.
    UDPSocket(int32_t thread_pool_size, DatagramHook receivedHook, DatagramHook outgoingHook);

    // The loop every socket of the set must be made on.
    boost::asio::io_context& io_context() { return m_IoContext; }

    // Registers opened sockets, in order, under the pool lock (shared) and the registry lock (exclusive):
    // each gets the next free positive id after the last one given (see next_socket_id), which becomes the
    // last id. When the pool runs, a receive is armed on each at once; otherwise start arms them. Returns the
    // ids in the order of `sockets`. Must not be called from a worker thread's delivery.
    std::vector<int32_t> register_sockets(const std::vector<std::shared_ptr<GenericSocketData>>& sockets);

    // Ids of the registered sockets, ascending.
    std::vector<int32_t> socket_ids() const;

    // The id after `last_socket_id`: the smallest id at least last_socket_id + 1 that `in_use` refuses;
    // when that passes the largest id, the smallest free id from 1. Never 0 or negative.
    static int32_t next_socket_id(int32_t last_socket_id, const std::function<bool(int32_t)>& in_use);

private:
    struct RegistryEntry {
        GenericSocketData* data;
        std::shared_ptr<GenericSocketData> owner;
    };
    struct PendingReceive;

    void run_worker();
    // Arms one receive on the socket unless it is closed. Caller holds the registry lock (either mode).
    void arm_receive(const std::shared_ptr<GenericSocketData>& data, int32_t socketId);
    void on_receive(std::unique_ptr<PendingReceive> pending, const boost::system::error_code& error,
                    size_t bytes);
    // Applies the received-datagram hook to `bytes` bytes of `pending`'s buffer; false when the result is unusable.
    bool apply_received_hook(PendingReceive& pending, size_t bytes, ReceivedDatagram& datagram);
    // Closes the socket and detaches its receiver. Caller holds the registry lock exclusively.
    static void detach(GenericSocketData& data);

    mutable boost::shared_mutex m_PoolLock;  // guards the event loop's run state, keep-alive and workers
    boost::asio::io_context m_IoContext;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_KeepAlive;
    std::vector<std::thread> m_Workers;

    mutable boost::shared_mutex m_RegistryLock;  // guards the last socket id and the registry
    int32_t m_LastSocketId = 0;
    std::map<int32_t, RegistryEntry> m_Registry;

    std::mutex m_DeliveryLock;  // guards every socket data's delivery count
    std::condition_variable m_DeliveryDone;

    const DatagramHook m_ReceivedHook;
    const DatagramHook m_OutgoingHook;
};

// An address as text: dotted decimal for IPv4; the standard form for IPv6, with "%" and a zone when the
// scope id is non-zero (the interface name for link-local multicast when it is known, else the scope id in
// decimal; link-local unicast addresses are always shown without a zone). On failure the text is empty and
// `error` holds the system error; otherwise `error` is cleared.
std::string address_to_text(const boost::asio::ip::address& address, boost::system::error_code& error);

// address_to_text, in square brackets for IPv6 (ready for ":port").
std::string address_to_bracketed_text(const boost::asio::ip::address& address, boost::system::error_code& error);

}  // namespace com::velmora
