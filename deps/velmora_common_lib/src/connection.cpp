// Connection: construction, identity, acceptance, liveness, shutdown, packet ids and generations.
#include "velmora_common_lib/src/connection.h"

#include <algorithm>
#include <cstring>

#include "velmcrypto/src/drbg.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/net/udpsockets.h"
#include "velmora_common_lib/src/time/customtime.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {

namespace {
const char* const kChannel = "Connection";

void logConnection(const std::string& text, int32_t level)
{
    logging::logMessage(text, level, kChannel, 0);
}
}  // namespace

std::string peerAddressText(const VL_Endpoint_Both& endpoint)
{
    if (!endpoint.isV6()) return endpoint.getAddressString();
    const auto* address = reinterpret_cast<const sockaddr_in6*>(endpoint.sockAddr());
    boost::asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &address->sin6_addr, bytes.size());
    boost::system::error_code error;
    return address_to_text(boost::asio::ip::address_v6(bytes, address->sin6_scope_id), error);
}

uint64_t System_Connection_Clock::now_ms()
{
    uint64_t stamp = 0;
    com::velmora::now_ms(stamp);
    return stamp;
}

int64_t System_Connection_Clock::now_seconds() { return com::velmora::now_seconds(); }

std::shared_ptr<I_Connection_Clock> System_Connection_Clock::shared()
{
    static const std::shared_ptr<I_Connection_Clock> clock = std::make_shared<System_Connection_Clock>();
    return clock;
}

std::string make_random_bytes(size_t length)
{
    int result = 0;
    std::string bytes(length, '\0');
    for (size_t done = 0; result == 0 && done < length;) {
        const size_t chunk = std::min(length - done, velmcrypto::drbg::max_request);
        result = velmcrypto::drbg::DRBG_Block_Ctr::fill_from_thread_generator(
            reinterpret_cast<uint8_t*>(bytes.data()) + done, chunk);
        done += chunk;
    }
    if (result != 0) {
        logConnection("random generator failed: " + std::to_string(result), logging::LogLevel_ERROR);
        return {};
    }
    return bytes;
}

Connection::Connection(uint32_t socketID, std::shared_ptr<GenericSocketData> socket, const VL_Endpoint_Both& address,
                       std::shared_ptr<I_Connection_Clock> clock)
    : m_socketID(socketID),
      m_variables(connectionPrototype()),
      m_socket(std::move(socket)),
      m_remoteAddress(address),
      m_clock(clock ? std::move(clock) : System_Connection_Clock::shared())
{
    const uint64_t now = m_clock->now_ms();
    m_lastReceivedTime = now;
    m_lastHandshakeProgress = now;
    m_connectTime = now;
    m_lastAddressChange = m_clock->now_seconds();
    m_pingSentTimes.max_load_factor(1.0f);
    // The first packet of the connection must not wait for the cipher implementation to load.
    preparePacketCrypto();

    m_bandwidth.reserve(3);
    for (int i = 0; i < 3; ++i) m_bandwidth.emplace_back(60, now, 0, 0);

    m_lastDeliveredID.fill(0xFFFF);
    m_gapFreeEnd.fill(0xFFFF);
    for (auto& window : m_receiveWindow) window.assign(RECEIVE_WINDOW, true);
    for (auto& flag : m_commandInProcess) flag = false;

    selectCipher(AES_128);
    m_connectionToken = make_random_bytes(16);
}

Connection::~Connection()
{
    {
        std::lock_guard lock(m_mutex);
        std::lock_guard listLock(m_packetListMutex);
        for (auto& list : m_SortedPacketList) list.clear();
        for (auto& direction : m_keyCache)
            for (auto& queue : direction) queue.clear();
    }
    std::lock_guard cacheLock(m_packetCacheMutex);
    m_packetCache.clear();
}

size_t Connection::typeIndex(uint8_t packetType)
{
    VL_ASSERT(packetType < TYPE_COUNT, "Connection");
    return packetType;
}

uint32_t Connection::categoryOf(uint8_t packetType)
{
    switch (packetType) {
    case VOICE:
    case VOICE_WHISPER: return CATEGORY_SPEECH;
    case PING:
    case PONG: return CATEGORY_KEEPALIVE;
    default: return CATEGORY_CONTROL;
    }
}

// ---- Identity and acceptance -----------------------------------------------------------------------------

int32_t Connection::setClientID(uint16_t clientID)
{
    std::lock_guard lock(m_mutex);
    if (m_iClientID != 0 || clientID == 0) {
        // A server can send either; it must not end the process, only this connection.
        logConnection("refused client id " + std::to_string(clientID) + " (current " + std::to_string(m_iClientID) +
                          ")",
                      logging::LogLevel_ERROR);
        return ERROR_parameter_invalid;
    }
    m_iClientID = clientID;
    return ERROR_ok;
}

uint16_t Connection::getClientID()
{
    std::lock_guard lock(m_mutex);
    return m_iClientID;
}

bool Connection::isAccepted()
{
    std::lock_guard lock(m_mutex);
    return m_iClientID != 0;
}

bool Connection::isCryptoInitComplete()
{
    std::lock_guard lock(m_mutex);
    return m_cryptoInitComplete;
}

bool Connection::isHandshakeConfirmed()
{
    std::lock_guard lock(m_mutex);
    return m_handShakeConfirmedIP;
}

std::string Connection::getRemoteAddressText()
{
    std::lock_guard lock(m_mutex);
    return peerAddressText(m_remoteAddress);
}

uint16_t Connection::getRemotePort()
{
    std::lock_guard lock(m_mutex);
    return m_remoteAddress.getPort();
}

VL_Endpoint_Both Connection::getRemoteAddress()
{
    std::lock_guard lock(m_mutex);
    return m_remoteAddress;
}

void Connection::setArrivalInfo(const std::optional<Local_Address>& info)
{
    std::lock_guard lock(m_mutex);
    if (info) m_arrivalInfo = info;
}

std::optional<Local_Address> Connection::getArrivalInfo()
{
    std::lock_guard lock(m_mutex);
    return m_arrivalInfo;
}

std::string Connection::toString()
{
    std::lock_guard lock(m_mutex);
    std::string text = m_iClientID != 0 ? "Accepted" : "Pending";
    text += " Connection";
    if (m_iClientID != 0) text += "(" + std::to_string(m_iClientID) + ")";
    text += ", to: " + peerAddressText(m_remoteAddress) + ":" + std::to_string(m_remoteAddress.getPort()) +
            ", socketID: " + std::to_string(m_socketID);
    if (m_shutdownPending)
        text += ", timeSinceShutdown = " + std::to_string(m_shutdownTime.load()) +
                ", currentTime = " + std::to_string(m_clock->now_ms());
    return text;
}

// ---- Liveness, shutdown and death ------------------------------------------------------------------------

uint64_t Connection::touchReceived() { return m_lastReceivedTime.exchange(m_clock->now_ms()); }

bool Connection::isReceiveTimedOut() { return m_clock->now_ms() - m_lastReceivedTime.load() >= 20001; }

void Connection::touchHandshake()
{
    std::lock_guard lock(m_mutex);
    m_lastHandshakeProgress = m_clock->now_ms();
}

bool Connection::isHandshakeTimedOut()
{
    std::lock_guard lock(m_mutex);
    return is_outside_window_at(m_clock->now_ms(), m_lastHandshakeProgress, 10000);
}

void Connection::markShutdown()
{
    std::lock_guard lock(m_mutex);
    m_shutdownTime = m_clock->now_ms();
    m_shutdownPending = true;
}

void Connection::markDead()
{
    std::lock_guard lock(m_mutex);
    m_dead = true;
    m_shutdownTime = m_clock->now_ms();
    m_shutdownPending = true;
}

bool Connection::isShutdownOver(uint64_t now) const
{
    if (!m_shutdownPending) return false;
    const uint64_t shutdown = m_shutdownTime.load();
    return now > shutdown + 5000 || now < shutdown;
}

// ---- Packet ids and generations --------------------------------------------------------------------------

void Connection::advance(Id_Generation& counter)
{
    if (counter.id == 0xFFFF) {
        counter.id = 0;
        ++counter.generation;  // all ones wraps to 0
    } else {
        ++counter.id;
    }
}

Packet_Id Connection::advancePacketID(uint8_t packetType)
{
    Id_Generation& counter = m_PacketID[typeIndex(packetType)];
    advance(counter);
    return Packet_Id{true, counter.id, counter.generation};
}

Packet_Id Connection::getNextPacketID(uint8_t packetType)
{
    std::lock_guard lock(m_mutex);
    return advancePacketID(packetType);
}

Packet_Id Connection::reservePacketIDs(uint8_t packetType, int32_t count)
{
    std::lock_guard lock(m_mutex);
    const Packet_Id first = advancePacketID(packetType);
    for (int32_t i = 1; i < count; ++i) advance(m_PacketID[packetType]);
    return first;
}

void Connection::skipPacketID(uint8_t packetType)
{
    std::lock_guard lock(m_mutex);
    advancePacketID(packetType);
}

int64_t Connection::getIncomingGeneration(uint16_t packetId, uint8_t packetType)
{
    const size_t t = typeIndex(packetType);
    std::lock_guard lock(m_mutex);  // object lock first, then the packet-list lock
    std::lock_guard listLock(m_packetListMutex);
    const Id_Generation& highest = m_highestReceived[t];
    if (isResendingPacketType(packetType)) {
        const auto d = static_cast<int16_t>(static_cast<uint16_t>(packetId - m_lastDeliveredID[t] + 8192));
        if (d <= 0) {
            logConnection("Resending packet missed arrival window", logging::LogLevel_WARNING);
            return -1;
        }
    } else {
        const auto d = static_cast<int16_t>(static_cast<uint16_t>(packetId - highest.id + 8192));
        if (d < 0) return -1;
    }
    const auto generation = static_cast<int64_t>(highest.generation);
    const bool behind = static_cast<int16_t>(static_cast<uint16_t>(packetId - highest.id)) < 0;
    if (behind) {
        if (packetId > highest.id) return generation > 0 ? generation - 1 : -1;  // from before the last wrap
        return generation;
    }
    if (packetId >= highest.id) return generation;
    return generation + 1;  // wrapped past 0xFFFF
}

uint16_t Connection::getLastDeliveredID(uint8_t packetType)
{
    std::lock_guard lock(m_packetListMutex);
    return m_lastDeliveredID[typeIndex(packetType)];
}

}  // namespace com::velmora
