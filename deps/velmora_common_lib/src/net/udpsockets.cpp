// The UDP socket set: worker pool, socket registry, receive completion and the host's datagram hooks.
#include "velmora_common_lib/src/net/udpsockets.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

namespace com::velmora {

namespace lg = com::velmora::logging;

// The worker vector is sized before the assertion in the body runs, so an out-of-range count
// becomes 0 here. Otherwise -1 would turn into an enormous vector size and fail before the check
// could report it.
UDPSocket::UDPSocket(int32_t thread_pool_size, DatagramHook receivedHook, DatagramHook outgoingHook)
    : m_Workers(thread_pool_size > 0 && thread_pool_size < 31 ? thread_pool_size : 0),
      m_ReceivedHook(receivedHook),
      m_OutgoingHook(outgoingHook) {
    VL_ASSERT(thread_pool_size > 0 && thread_pool_size < 31, "UDPSockets");
}

namespace {

constexpr const char* kClientChannel = "UDPClient";

// Whether a hook's result (`result`, `resultSize`) stays inside the buffer it was given, when it points into
// it at all. A pointer elsewhere belongs to the host, who answers for its size.
bool hookResultFits(const char* buffer, uint32_t capacity, const char* result, uint32_t resultSize) {
    // The addresses are compared as integers because ordering pointers into unrelated memory has
    // no defined result. With a capacity of 2048, a result 48 bytes into the buffer may have at
    // most 2000 bytes.
    const auto begin = reinterpret_cast<uintptr_t>(buffer);
    const auto end = begin + capacity;
    const auto at = reinterpret_cast<uintptr_t>(result);
    // The start of the buffer is tested first because with a capacity of 0 it is also the end; the
    // next test would then take it for the host's memory and accept any size.
    if (at == begin) return resultSize <= capacity;
    if (at < begin || at >= end) return true;
    return resultSize <= end - at;
}

}  // namespace

// One armed receive: the buffer the datagram lands in, the sender's address, and the socket it belongs to.
struct UDPSocket::PendingReceive {
    std::unique_ptr<uint8_t[]> buffer;
    boost::asio::ip::udp::endpoint sender;
    std::shared_ptr<GenericSocketData> data;
    int32_t socketId = 0;
};

UDPSocket::~UDPSocket() {
    // The owner is meant to stop first; stopping here keeps a forgotten stop from ending the process with
    // running threads. Completions never call back into a derived class, so this is safe after its
    // destructor has run.
    stop();
}

// A set m_KeepAlive marks the pool as running. Both locks are held throughout, so a completion on
// a new worker waits for the registry lock until every socket is armed.
void UDPSocket::start() {
    boost::unique_lock<boost::shared_mutex> pool(m_PoolLock);
    boost::unique_lock<boost::shared_mutex> registry(m_RegistryLock);
    if (m_KeepAlive) return;

    // After a stop the loop stays in its stopped state, and run() would return at once without
    // this restart. The work guard then keeps run() from returning while no receive is pending, as
    // with an empty registry.
    m_IoContext.restart();
    m_KeepAlive.emplace(m_IoContext.get_executor());
    for (size_t i = 0; i < m_Workers.size(); ++i) {
        try {
            m_Workers[i] = std::thread([this] {
                set_current_thread_name("vl-udp-recv");
                run_worker();
            });
        } catch (...) {
            m_KeepAlive.reset();
            m_IoContext.stop();
            // Only the workers before index i were created, so only these are joined. A
            // std::thread that is still joinable when destroyed or assigned to would end the
            // process.
            for (size_t j = 0; j < i; ++j) m_Workers[j].join();
            throw;
        }
    }
    for (auto& [id, entry] : m_Registry) arm_receive(entry.owner, id);
}

void UDPSocket::stop() {
    boost::unique_lock<boost::shared_mutex> pool(m_PoolLock);
    {
        // The registry lock is held for this block only: a worker finishing a receive needs it
        // shared, so joining while holding it would never end.
        boost::unique_lock<boost::shared_mutex> registry(m_RegistryLock);
        if (!m_KeepAlive) return;
        m_KeepAlive.reset();
        for (auto& [id, entry] : m_Registry) detach(*entry.data);
        m_Registry.clear();
    }
    // Stopping the loop makes run() return without taking up queued completions, but a handler
    // already running finishes first. Deliveries run on the workers, so the joins also wait for
    // them. Completions left in the queue run after a later start and end there as aborted.
    m_IoContext.stop();
    for (std::thread& worker : m_Workers) {
        if (worker.joinable()) worker.join();
    }
}

void UDPSocket::remove_receiver(const IUDPReceiver* receiver) {
    // Keeps the removed sockets' data alive after their registry entries are gone, because the
    // wait below still reads their delivery counts.
    std::vector<std::shared_ptr<GenericSocketData>> detached;
    {
        boost::unique_lock<boost::shared_mutex> registry(m_RegistryLock);
        for (auto it = m_Registry.begin(); it != m_Registry.end();) {
            if (it->second.data->receiver() == receiver) {
                detach(*it->second.data);
                detached.push_back(std::move(it->second.owner));
                it = m_Registry.erase(it);
            } else {
                ++it;
            }
        }
    }
    // No delivery to these sockets starts any more; those under way end before the receiver may go.
    std::unique_lock deliveries(m_DeliveryLock);
    // The counts can only fall here, since a later completion finds no receiver. With counts of 2
    // and 0 this waits for the two deliveries to end; with no matching socket it returns at once.
    // The registry lock is already released, so a delivery may still use the registry.
    m_DeliveryDone.wait(deliveries, [&] {
        return std::all_of(detached.begin(), detached.end(),
                           [](const auto& data) { return data->m_Deliveries == 0; });
    });
}

void UDPSocket::send_datagram(uint8_t* data, uint32_t size, GenericSocketData& socketData,
                              const boost::asio::ip::udp::endpoint& destination) {
    char* bytes = reinterpret_cast<char*>(data);
    uint32_t length = size;
    if (m_OutgoingHook) {
        // The hook runs before the socket's lock is taken, so a slow hook does not hold up closing
        // the socket.
        m_OutgoingHook(&bytes, &length);
        if (bytes == nullptr) return;
        // The limit is the datagram's own size, not whatever was allocated behind it: for 100
        // bytes, a hook that keeps the pointer may shorten the datagram but not report 120. To
        // send more it must point to its own memory.
        if (!hookResultFits(reinterpret_cast<char*>(data), size, bytes, length)) {
            lg::logMessage("outgoing-datagram hook gave a size beyond the datagram, not sending it",
                           lg::LogLevel_ERROR, kClientChannel, 0);
            return;
        }
    }
    // Shared mode lets several threads send at once but keeps detach from closing the socket
    // between the check and sendto. Without it the descriptor number could already belong to
    // another file or socket.
    boost::shared_lock<boost::shared_mutex> lock(socketData.m_Lock);
    if (!socketData.m_Socket->is_open()) return;
    // The outcome is not examined: a datagram that cannot be sent is lost, like one lost on the way.
    (void)::sendto(socketData.m_Socket->native_handle(), bytes, length, MSG_NOSIGNAL, destination.data(),
                   destination.size());
}

// start and stop hold the pool lock exclusively, so a call made during stop returns only after the
// workers are joined.
bool UDPSocket::is_running() const {
    boost::shared_lock<boost::shared_mutex> pool(m_PoolLock);
    return m_KeepAlive.has_value();
}

std::vector<int32_t> UDPSocket::register_sockets(const std::vector<std::shared_ptr<GenericSocketData>>& sockets) {
    // Holding the pool lock keeps start and stop out until all sockets are entered, so a socket is
    // armed either here or by a later start, not by both.
    boost::shared_lock<boost::shared_mutex> pool(m_PoolLock);
    boost::unique_lock<boost::shared_mutex> registry(m_RegistryLock);
    std::vector<int32_t> ids;
    ids.reserve(sockets.size());
    for (const std::shared_ptr<GenericSocketData>& data : sockets) {
        VL_ASSERT(data != nullptr && data->m_Socket != nullptr, "UDPSockets");
        const int32_t id = next_socket_id(m_LastSocketId, [this](int32_t id) { return m_Registry.count(id) != 0; });
        m_LastSocketId = id;
        m_Registry.emplace(id, RegistryEntry{data.get(), data});
        if (m_KeepAlive) arm_receive(data, id);
        ids.push_back(id);
    }
    return ids;
}

std::vector<int32_t> UDPSocket::socket_ids() const {
    boost::shared_lock<boost::shared_mutex> registry(m_RegistryLock);
    std::vector<int32_t> ids;
    ids.reserve(m_Registry.size());
    for (const auto& entry : m_Registry) ids.push_back(entry.first);
    return ids;
}

int32_t UDPSocket::next_socket_id(int32_t last_socket_id, const std::function<bool(int32_t)>& in_use) {
    // Computed in 64 bits so that the step past the largest id does not overflow: after 2147483647
    // the candidate is out of range, the first loop does nothing and the search begins again at 1.
    // After 7, with 8 and 9 in use, the result is 10. Counting onwards also keeps a freed id from
    // being given out again before the numbers wrap.
    const int64_t candidate = int64_t{last_socket_id} + 1;
    if (candidate > 0) {
        for (int64_t id = candidate; id <= INT32_MAX; ++id) {
            if (!in_use(static_cast<int32_t>(id))) return static_cast<int32_t>(id);
        }
    }
    for (int64_t id = 1; id <= INT32_MAX; ++id) {
        if (!in_use(static_cast<int32_t>(id))) return static_cast<int32_t>(id);
    }
    lg::assertionFailed("a free socket id", __FILE__, __LINE__, "", "UDPSockets");
}

void UDPSocket::run_worker() {
    const Library_Thread_Scope libraryThread;
    // An exception from a handler leaves run(), which may be called again without a restart. The
    // loop therefore ends only when run() returns normally, after stop or when no work is left.
    for (;;) {
        try {
            m_IoContext.run();
            return;
        } catch (const std::exception& e) {
            // A receiver that throws loses its datagram, not the worker.
            lg::logMessage(std::string("exception in UDP worker: ") + e.what(), lg::LogLevel_ERROR, "UDPSockets", 0);
        } catch (...) {
            lg::logMessage("exception in UDP worker", lg::LogLevel_ERROR, "UDPSockets", 0);
        }
    }
}

void UDPSocket::arm_receive(const std::shared_ptr<GenericSocketData>& data, int32_t socketId) {
    boost::asio::ip::udp::socket& socket = *data->m_Socket;
    if (!socket.is_open()) return;
    auto pending = std::make_unique<PendingReceive>();
    pending->buffer = std::make_unique<uint8_t[]>(RECEIVE_BUFFER_SIZE);
    // The pending receive shares ownership of the socket data, so the socket outlives the
    // operation even after it has left the registry.
    pending->data = data;
    pending->socketId = socketId;
    // Taken before the move below, because the order in which call arguments are evaluated is not
    // fixed. The object itself stays where it is on the heap, so the buffer and sender addresses
    // given to the socket stay valid when the handler is moved.
    PendingReceive& slot = *pending;
    socket.async_receive_from(
        boost::asio::buffer(slot.buffer.get(), RECEIVE_BUFFER_SIZE), slot.sender,
        [this, pending = std::move(pending)](const boost::system::error_code& error, size_t bytes) mutable {
            on_receive(std::move(pending), error, bytes);
        });
}

void UDPSocket::on_receive(std::unique_ptr<PendingReceive> pending, const boost::system::error_code& error,
                           size_t bytes) {
    IUDPReceiver* receiver = nullptr;
    // A second reference is needed because pending->data is moved into the datagram, while the
    // delivery count must still be lowered after the receiver has finished.
    const std::shared_ptr<GenericSocketData> data = pending->data;
    {
        // Detaching takes this lock exclusively: a delivery is counted before its socket can be detached, or
        // finds no receiver.
        boost::shared_lock<boost::shared_mutex> registry(m_RegistryLock);
        if (error == boost::asio::error::operation_aborted || error == boost::asio::error::bad_descriptor) {
            return;  // the socket is being closed
        }
        // Other errors and empty datagrams are logged and the receive is armed again, so one
        // failure does not silence the socket. An empty datagram never reaches the hook or the
        // receiver.
        if (error || bytes == 0) {
            lg::logMessage(error.message(), lg::LogLevel_ERROR, kClientChannel, 0);
            arm_receive(data, pending->socketId);
            return;
        }
        receiver = data->receiver();
        // Returns without arming again: a detached socket is closed, and one registered without a
        // receiver takes no more after its first non-empty datagram.
        if (receiver == nullptr) return;
        // The next datagram may be taken by another worker while this one is delivered.
        arm_receive(data, pending->socketId);
        std::lock_guard deliveries(m_DeliveryLock);
        ++data->m_Deliveries;
    }
    // Lowers the count on every way out, including a datagram dropped by the hook and a receiver
    // that throws; otherwise remove_receiver would wait forever.
    struct Delivery_End {
        UDPSocket& set;
        GenericSocketData& data;
        ~Delivery_End() {
            std::lock_guard deliveries(set.m_DeliveryLock);
            if (--data.m_Deliveries == 0) set.m_DeliveryDone.notify_all();
        }
    } end{*this, *data};

    ReceivedDatagram datagram;
    if (!apply_received_hook(*pending, bytes, datagram)) return;
    datagram.socketId = pending->socketId;
    datagram.socketData = std::move(pending->data);
    datagram.sender = pending->sender;
    receiver->receive_datagram(std::move(datagram));
}

bool UDPSocket::apply_received_hook(PendingReceive& pending, size_t bytes, ReceivedDatagram& datagram) {
    char* const buffer = reinterpret_cast<char*>(pending.buffer.get());
    char* result = buffer;
    uint32_t length = static_cast<uint32_t>(bytes);
    if (m_ReceivedHook) m_ReceivedHook(&result, &length);

    // The hook left the pointer alone, so the buffer itself moves into the datagram without a
    // copy. The hook may have changed the bytes in place and may lengthen them up to the full
    // buffer, not just up to what arrived.
    if (result == buffer) {
        if (length > RECEIVE_BUFFER_SIZE) {
            lg::logMessage("received-datagram hook gave a size beyond the receive buffer, dropping datagram",
                           lg::LogLevel_ERROR, kClientChannel, 0);
            return false;
        }
        datagram.data = std::move(pending.buffer);
        datagram.size = length;
        datagram.capacity = RECEIVE_BUFFER_SIZE;
        return true;
    }
    if (result == nullptr) return false;  // the host dropped it
    if (!hookResultFits(buffer, RECEIVE_BUFFER_SIZE, result, length)) {
        lg::logMessage("received-datagram hook gave a size beyond the receive buffer, dropping datagram",
                       lg::LogLevel_ERROR, kClientChannel, 0);
        return false;
    }
    // A replacement is the host's memory (or a part of our buffer): the datagram keeps its own copy, so the
    // host never has to hand ownership across.
    if (length > 0) {
        // For a result 16 bytes into the buffer with length 100, exactly those 100 bytes are
        // copied, and size and capacity are both 100.
        datagram.data = std::make_unique<uint8_t[]>(length);
        std::memcpy(datagram.data.get(), result, length);
    }
    datagram.size = length;
    datagram.capacity = length;
    return true;
}

void UDPSocket::detach(GenericSocketData& data) {
    // Waits for sends in progress on this socket. Closing also cancels the armed receive, whose
    // completion then arrives as aborted and is not armed again.
    boost::unique_lock<boost::shared_mutex> lock(data.m_Lock);
    boost::system::error_code ignored;
    data.m_Socket->close(ignored);
    data.m_Receiver = nullptr;
}

// ---- per-socket data ----

GenericSocketData::GenericSocketData(std::shared_ptr<boost::asio::ip::udp::socket> socket, IUDPReceiver* receiver)
    : m_Socket(std::move(socket)), m_Receiver(receiver) {}

GenericSocketData::~GenericSocketData() = default;

int32_t GenericSocketData::get_protocol() const {
    lg::logMessage("GenericSocketData::get_protocol() called", lg::LogLevel_CRITICAL, "", 0);
    return AF_INET;
}

// The lock covers only the read of the pointer. What keeps the receiver usable afterwards is the
// delivery count that on_receive raises under the registry lock.
IUDPReceiver* GenericSocketData::receiver() const {
    boost::shared_lock<boost::shared_mutex> lock(m_Lock);
    return m_Receiver;
}

// ---- address texts ----

namespace {

std::string conversionFailed(boost::system::error_code& error) {
    // Falls back to EINVAL because an error code of 0 would read as success. Callers clear errno
    // before converting, so an older value is not reported.
    const int code = errno != 0 ? errno : EINVAL;
    error = boost::system::error_code(code, boost::system::system_category());
    return {};
}

}  // namespace

std::string address_to_text(const boost::asio::ip::address& address, boost::system::error_code& error) {
    error.clear();
    char text[INET6_ADDRSTRLEN];
    errno = 0;
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        if (inet_ntop(AF_INET, bytes.data(), text, sizeof text) == nullptr) return conversionFailed(error);
        return text;
    }
    const boost::asio::ip::address_v6 v6 = address.to_v6();
    const auto bytes = v6.to_bytes();
    if (inet_ntop(AF_INET6, bytes.data(), text, sizeof text) == nullptr) return conversionFailed(error);
    std::string result = text;

    const unsigned long scope = v6.scope_id();
    // Matches fe80::/10, where only the top two bits of the second byte count: fe90::1 matches
    // too, since 0x90 & 0xc0 is 0x80.
    const bool linkLocalUnicast = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
    // A link-local unicast address is shown without its zone.
    if (scope == 0 || linkLocalUnicast) return result;

    // The low four bits of the second byte are the multicast scope, and 2 means link-local, so
    // ff02::1 and ff12::1 both match.
    const bool linkLocalMulticast = bytes[0] == 0xff && (bytes[1] & 0x0f) == 0x02;
    char name[IF_NAMESIZE];
    // The range check keeps a larger scope id from being cut down to another interface's index.
    // With scope 3, ff02::1 becomes "ff02::1%eth0" if that is the interface's name, or "ff02::1%3"
    // if none is found; ff05::2 is always given the number.
    if (linkLocalMulticast && scope <= UINT_MAX && if_indextoname(static_cast<unsigned>(scope), name) != nullptr) {
        result += '%';
        result += name;
    } else {
        result += '%';
        result += std::to_string(scope);
    }
    return result;
}

std::string address_to_bracketed_text(const boost::asio::ip::address& address, boost::system::error_code& error) {
    std::string text = address_to_text(address, error);
    // A failed IPv6 conversion yields "[]" and not an empty text, so callers must check `error`.
    if (address.is_v6()) return "[" + text + "]";
    return text;
}

}  // namespace com::velmora
