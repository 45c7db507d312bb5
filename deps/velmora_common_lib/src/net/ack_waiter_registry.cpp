#include "velmora_common_lib/src/net/ack_waiter_registry.h"

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/packet/outgoing_command_packets.h"

namespace com::velmora {

namespace {

constexpr const char* kChannel = "PktHandler";

constexpr uint64_t kHandshakeWindow = 5000;
constexpr uint64_t kCommandWindow = 18000;
constexpr uint64_t kLongWindow = 36000;

}  // namespace

AckWaiter::AckWaiter(std::unique_ptr<OutgoingPacket> packet, bool handshakeCommand, bool disconnectCommand,
                     uint64_t referenceTime, const std::string& connectionKey)
    : m_Packet(std::move(packet)),
      m_HandshakeCommand(handshakeCommand),
      m_DisconnectCommand(disconnectCommand),
      m_ReferenceTime(referenceTime),
      m_Type(m_Packet->getType()),
      m_PacketId(m_Packet->getPacketId()),
      m_ConnectionKey(connectionKey) {}

bool AckWaiter::checkResendWindow(uint64_t now, uint64_t logId) {
    const uint32_t count = ++m_ResendCount;
    if (now < m_ReferenceTime) {
        logging::logMessage("detected incorrectly running system clock (<)", logging::LogLevel_WARNING, kChannel, 0);
        m_ReferenceTime = now;
        return count < 10;
    }
    if (now > m_ReferenceTime + kLongWindow) {
        m_ReferenceTime = now;
        return count < 15;
    }
    const uint64_t window = (m_HandshakeCommand || m_DisconnectCommand) ? kHandshakeWindow : kCommandWindow;
    return now < m_ReferenceTime + window;
}

std::unique_ptr<OutgoingPacket> AckWaiter::copyPacket() const {
    if (m_Type == COMMAND) {
        const auto* command = dynamic_cast<const OutgoingCommandPacket*>(m_Packet.get());
        VL_ASSERT(command != nullptr, kChannel);
        return std::make_unique<OutgoingCommandPacket>(*command);
    }
    const auto* commandLow = dynamic_cast<const OutgoingCommandLowPacket*>(m_Packet.get());
    VL_ASSERT(commandLow != nullptr, kChannel);
    return std::make_unique<OutgoingCommandLowPacket>(*commandLow);
}

size_t AckWaiterRegistry::Key_Hash::operator()(const Key& key) const {
    return std::hash<std::string>{}(key.connectionKey) ^ static_cast<size_t>(key.packetId ^ key.type);
}

AckWaiterRegistry::AckWaiterRegistry(Connection_Lookup lookup, uint64_t serverId)
    : m_Lookup(std::move(lookup)), m_ServerID(serverId) {
    m_Waiters.max_load_factor(1.0f);
    m_EndpointIndex.max_load_factor(1.0f);
}

AckWaiterRegistry::~AckWaiterRegistry() = default;

void AckWaiterRegistry::add(Connection& connection, std::unique_ptr<OutgoingPacket> copy, bool handshakeCommand,
                            bool disconnectCommand, uint64_t now, uint32_t firstTimeout) {
    const std::string endpoint = connection.getRemoteAddress().toString();
    auto waiter = std::make_shared<AckWaiter>(std::move(copy), handshakeCommand, disconnectCommand, now,
                                              connection.getConnectionToken());
    Key key{waiter->type(), waiter->packetId(), waiter->connectionKey()};
    std::lock_guard lock(m_Lock);
    auto [it, inserted] = m_Waiters.emplace(std::move(key), waiter);
    (void)it;
    if (!inserted) return;  // the same packet is already kept
    m_Schedule.emplace(now + firstTimeout, waiter);
    m_EndpointIndex.emplace(endpoint, waiter);
}

void AckWaiterRegistry::ackReceived(Connection& connection, uint8_t type, uint16_t packetId) {
    const std::string endpoint = connection.getRemoteAddress().toString();
    Key key{type, packetId, connection.getConnectionToken()};
    std::shared_ptr<AckWaiter> released;  // destroyed after the lock is let go
    std::lock_guard lock(m_Lock);
    auto it = m_Waiters.find(key);
    if (it != m_Waiters.end()) {
        released = std::move(it->second);
        m_Waiters.erase(it);
    }
    m_EndpointIndex.erase(endpoint);
}

void AckWaiterRegistry::removeEndpoint(const VL_Endpoint_Both& endpoint) {
    const std::string text = endpoint.toString();
    std::lock_guard lock(m_Lock);
    auto range = m_EndpointIndex.equal_range(text);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (std::shared_ptr<AckWaiter> waiter = entry->second.lock())
            m_Waiters.erase(Key{waiter->type(), waiter->packetId(), waiter->connectionKey()});
    }
    m_EndpointIndex.erase(text);
}

AckWaiterRegistry::Due AckWaiterRegistry::nextDue(uint64_t now) {
    std::lock_guard lock(m_Lock);
    while (!m_Schedule.empty()) {
        auto first = m_Schedule.begin();
        if (first->first > now) break;
        std::shared_ptr<AckWaiter> waiter = first->second.lock();
        m_Schedule.erase(first);
        if (!waiter) continue;  // acknowledged meanwhile

        const OutgoingPacket& kept = waiter->packet();
        std::shared_ptr<Connection> connection = m_Lookup(kept.getClientId(), kept.getDestination());
        // A connection that has been replaced by a new one (other key bytes) must not get the old
        // connection's packets, nor be given up for them.
        if (!connection || connection->getConnectionToken() != waiter->connectionKey()) continue;

        const bool mayResend = waiter->checkResendWindow(now, m_ServerID);
        const uint32_t count = waiter->resendCount();
        if (mayResend && count >= 256) {
            logging::logMessage("Terminating connection because of > 255 resends", logging::LogLevel_INFO, kChannel,
                                m_ServerID);
        } else if (!mayResend && count >= 4) {
            logging::logMessage("Cleaning up connection because of " + std::to_string(count) +
                                    " resends of COMMAND packet",
                                logging::LogLevel_INFO, kChannel, m_ServerID);
        } else {
            m_Schedule.emplace(now + connection->getResendTimeout(static_cast<int32_t>(count)), waiter);
            Due due;
            due.kind = Due::RESEND;
            due.packet = waiter->copyPacket();
            return due;
        }
        Due due;
        due.kind = Due::DROP_CONNECTION;
        due.connection = std::move(connection);
        due.clientId = kept.getClientId();
        due.endpoint = kept.getDestination();
        return due;
    }
    return Due{};
}

std::optional<uint64_t> AckWaiterRegistry::earliestDue() const {
    std::lock_guard lock(m_Lock);
    if (m_Schedule.empty()) return std::nullopt;
    return m_Schedule.begin()->first;
}

size_t AckWaiterRegistry::waiterCount() const {
    std::lock_guard lock(m_Lock);
    return m_Waiters.size();
}

}  // namespace com::velmora
