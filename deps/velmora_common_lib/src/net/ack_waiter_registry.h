// The resend side of a packet handler: every sent COMMAND and COMMAND_LOW packet is kept, encrypted, until
// its acknowledgement arrives; it comes due on a growing schedule and its connection is given up when the
// resend window runs out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "velmora_common_lib/src/net/vl_endpoint_both.h"
#include "velmora_common_lib/src/packet/outgoingpacket.h"

namespace com::velmora {

class Connection;

// One kept command packet with its resend state.
class AckWaiter {
public:
    AckWaiter(std::unique_ptr<OutgoingPacket> packet, bool handshakeCommand, bool disconnectCommand,
              uint64_t referenceTime, const std::string& connectionKey);

    // Counts one more due time at `now` and answers whether the packet may still be resent: within 5000 ms
    // of the reference time for handshake and disconnect commands, 18000 ms for others. A clock before the
    // reference time restarts the window (at most 10 resends), one more than 36000 ms past it restarts it
    // too (at most 15 resends).
    bool checkResendWindow(uint64_t now, uint64_t logId);

    uint32_t resendCount() const { return m_ResendCount; }
    uint8_t type() const { return m_Type; }
    uint16_t packetId() const { return m_PacketId; }
    const std::string& connectionKey() const { return m_ConnectionKey; }
    const OutgoingPacket& packet() const { return *m_Packet; }
    // A fresh copy of the kept packet (same bytes, destination and socket) for a resend.
    std::unique_ptr<OutgoingPacket> copyPacket() const;

private:
    std::unique_ptr<OutgoingPacket> m_Packet;
    uint32_t m_ResendCount = 0;
    bool m_HandshakeCommand;
    bool m_DisconnectCommand;
    uint64_t m_ReferenceTime;
    uint8_t m_Type;
    uint16_t m_PacketId;
    std::string m_ConnectionKey;
};

class AckWaiterRegistry {
public:
    // Finds the connection a kept packet belongs to (client id of the packet, destination endpoint); empty
    // when it is gone. Called with the registry's lock held.
    using Connection_Lookup = std::function<std::shared_ptr<Connection>(uint16_t, const VL_Endpoint_Both&)>;

    // What nextDue found.
    struct Due {
        enum Kind { NOTHING, DROP_CONNECTION, RESEND } kind = NOTHING;
        std::shared_ptr<Connection> connection;  // DROP_CONNECTION: the connection to give up
        uint16_t clientId = 0;                   // DROP_CONNECTION: client id of the kept packet
        VL_Endpoint_Both endpoint;               // DROP_CONNECTION: destination of the kept packet
        std::unique_ptr<OutgoingPacket> packet;  // RESEND: the copy to send as it is
    };

    // `serverId` is the log id of the registry's messages.
    AckWaiterRegistry(Connection_Lookup lookup, uint64_t serverId);
    ~AckWaiterRegistry();
    AckWaiterRegistry(const AckWaiterRegistry&) = delete;
    AckWaiterRegistry& operator=(const AckWaiterRegistry&) = delete;

    // Keeps `copy` (an encrypted COMMAND or COMMAND_LOW packet with its packet id) for `connection`; first due
    // `firstTimeout` ms after `now`. A second packet with the same type, id and connection is not kept.
    void add(Connection& connection, std::unique_ptr<OutgoingPacket> copy, bool handshakeCommand,
             bool disconnectCommand, uint64_t now, uint32_t firstTimeout);

    // Forgets the waiter of (type, packet id) of `connection`, if any, and clears the endpoint index of the
    // connection's address.
    void ackReceived(Connection& connection, uint8_t type, uint16_t packetId);

    // Forgets every waiter still indexed under `endpoint`.
    void removeEndpoint(const VL_Endpoint_Both& endpoint);

    // The earliest due waiter at `now`: NOTHING when none is due; RESEND with a copy (the waiter is
    // scheduled again after the connection's resend time-out for its new count); DROP_CONNECTION when the
    // resends ran out. Waiters whose connection is gone (or was replaced by another one) leave the schedule.
    Due nextDue(uint64_t now);

    // Waiters kept (scheduled or not).
    // When the earliest kept packet is due for its resend; none when nothing is kept.
    std::optional<uint64_t> earliestDue() const;
    size_t waiterCount() const;

private:
    struct Key {
        uint8_t type;
        uint16_t packetId;
        std::string connectionKey;
        bool operator==(const Key& other) const = default;
    };
    struct Key_Hash {
        size_t operator()(const Key& key) const;
    };

    mutable std::mutex m_Lock;
    std::unordered_map<Key, std::shared_ptr<AckWaiter>, Key_Hash> m_Waiters;
    std::multimap<uint64_t, std::weak_ptr<AckWaiter>> m_Schedule;
    std::unordered_multimap<std::string, std::weak_ptr<AckWaiter>> m_EndpointIndex;
    Connection_Lookup m_Lookup;
    const uint64_t m_ServerID;
};

}  // namespace com::velmora
