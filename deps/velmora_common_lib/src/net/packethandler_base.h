// The protocol engine between the UDP sockets and the server connection handler: it checks, decrypts,
// acknowledges and orders received datagrams, numbers, seals and sends packets, resends unacknowledged
// commands, and runs the 10 ms tick for pings, time-outs and statistics. Client and server specialise it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/net/ack_waiter_registry.h"
#include "velmora_common_lib/src/net/scbody.h"
#include "velmora_common_lib/src/net/udp_packet_sender.h"
#include "velmora_common_lib/src/net/udpsockets.h"
#include "velmora_common_lib/src/packet/transmission_receive_base.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora {

// The clocks a packet handler and its connections read. Null members mean the system's clocks.
struct Packet_Handler_Clocks {
    std::shared_ptr<I_Connection_Clock> clock;       // monotonic ms and wall-clock seconds
    std::shared_ptr<I_Timer_Clock> timerClock;        // drives the 10 ms tick
};

class PacketHandler_Base : public TransmissionReceiveBase, public PeriodicTimedTimer, public IUDPReceiver {
public:
    // `udp` sends the datagrams, `body` gets the delivered packets; neither is owned and both must outlive the
    // handler. `serverId` is the log id of every message. The timer is not started here: the subclass starts
    // it once it is fully built (and stops it first in its destructor).
    PacketHandler_Base(I_UDP_Packet_Sender* udp, SCBody* body, SCBody_Pending_Connection_Limiter* limiter,
                       uint64_t serverId, Packet_Handler_Clocks clocks = {});
    ~PacketHandler_Base() override;

    // ---- Receive path ----------------------------------------------------------------------------------

    // A datagram from the socket set: made into a received packet (with its sender and socket) and passed
    // to receivePacket. Runs on any receive thread.
    void receive_datagram(ReceivedDatagram datagram) override;
    // Takes over one received packet: counts it, drops invalid ones ("drop invalid packet"), hands INIT1
    // packets to inINITPacket and everything else for a known connection to inPacket. Thread-safe.
    void receivePacket(std::unique_ptr<IncomingPacket> packet) override;
    // Drops the connection of `clientId`.
    void removeClient(uint16_t clientId) override;

    // ---- Send path -------------------------------------------------------------------------------------

    // Sends with the packet's own type, a fresh packet id and generation.
    void sendPacket(std::unique_ptr<OutgoingPacket> packet) override;
    // Takes over `packet` and sends it on its connection (none: the packet is destroyed). With
    // `skipPacketIDBranding` (resends, INIT packets) it leaves as it is; otherwise it gets an id (unless
    // `assignPacketId` is false: fragments that already carry theirs) and is sealed, and commands are kept
    // until acknowledged. Long commands are compressed (when the connection allows it) and split. The
    // packet's type must equal `packetType`; skipping the branding is for INIT1 and resending types only.
    void sendPacket(std::unique_ptr<OutgoingPacket> packet, uint8_t packetType, bool skipPacketIDBranding,
                    bool assignPacketId);
    // The peer and local address of the connection under key 1 (both empty without one). `serverId` must be
    // this handler's.
    Server_Address getServerAddress(uint64_t serverId) override;

    // ---- Client-specific operations --------------------------------------------------------------------

    // Stores the client id the server assigned and the two protocol switches (keep the trailing voice byte,
    // allow compressed commands). 0, or an error code (1793 without a connection).
    virtual int32_t setClientID(const VL_Endpoint_Both& endpoint, uint16_t clientId, bool keepVoiceTrailer,
                                bool allowCompression) = 0;
    // Erases the connection under `clientId` (the pseudo-command for it has been delivered already).
    virtual void dropConnection(uint16_t clientId) = 0;
    // Called for a connection without a client id that must go.
    virtual void onConnectionClosing(const VL_Endpoint_Both& endpoint) = 0;
    // The connection a packet of (`clientId`, `endpoint`) belongs to, or empty.
    virtual std::shared_ptr<Connection> getConnection(uint16_t clientId, const VL_Endpoint_Both& endpoint) = 0;
    // A received, valid INIT1 packet; the caller keeps it.
    virtual void inINITPacket(const IncomingPacket& packet) = 0;
    // One tick of the timer at `now` (monotonic ms): the connection sweep, the statistics once a second and
    // at most one resend. Subclasses extend it.
    virtual void onTimer(uint64_t now);
    // An in-order command of a connection that has no client id yet (ownership passes in).
    virtual void inHandshakeCommand(const std::shared_ptr<Connection>& connection,
                                    std::unique_ptr<IncomingPacket> packet) = 0;

    // ---- Connections, sweep and statistics -------------------------------------------------------------

    // The connection sweep of the ticks (10 ms each) since the last sweep: pings, ping time-out, disconnect
    // grace period and connect time-out of the connections whose turn they were (each connection has one tick
    // in fifteen). A sweep in the same tick as the last one visits none.
    void checkConnections(uint64_t now);
    // Delivers "dummy_connectfailed status=1797" for `connection`.
    void raiseConnectFailed(const std::shared_ptr<Connection>& connection);
    // The resend engine's turn: gives up connections whose resends ran out and returns the one packet to
    // resend, if any.
    std::unique_ptr<OutgoingPacket> processResends(uint64_t now);
    // Forgets the kept commands to `endpoint`, so none of them is resent.
    void dropAckWaiters(const VL_Endpoint_Both& endpoint);

    std::shared_ptr<Connection> findConnection(uint16_t key);
    // Drops the connection under `key` only while it is still `connection`: whoever received the notice of
    // its end may have put a new connection there already.
    void dropConnectionIfCurrent(uint16_t key, const std::shared_ptr<Connection>& connection);
    bool hasNoConnections();
    size_t connectionCount();
    // The connection that only adds up the handler's traffic.
    Connection& getTotals() { return *m_Totals; }
    // "--PacketHandler Connections--" and one description line per connection.
    std::string dumpConnections();
    uint64_t getServerID() const { return m_ServerID; }
    // Command packets kept for acknowledgement.
    size_t pendingAckCount() const { return m_AckWaiters.waiterCount(); }

protected:
    // Delivers the command `text` as a pseudo-command of `connection` (its socket id and endpoint).
    void raisePseudoCommand(const std::shared_ptr<Connection>& connection, const std::string& text);
    // Monotonic ms of the handler's clock.
    uint64_t nowMs() const { return m_Clock->now_ms(); }
    const std::shared_ptr<I_Connection_Clock>& clock() const { return m_Clock; }
    void on_timer(uint64_t now) final { onTimer(now); }
    // The earliest of the next connection's turn, the next statistics transfer and the next resend.
    uint64_t next_due_ms(uint64_t now) const override;

    SCBody* m_SCBody;
    const uint64_t m_ServerID;
    std::unordered_map<uint16_t, std::shared_ptr<Connection>> m_AcceptedConnection;
    mutable std::recursive_mutex m_ConnectionLock;

private:
    void inPacket(std::unique_ptr<IncomingPacket> packet);
    // Steps of inPacket after the connection lookup; the replay of cached packets follows it.
    void processPacket(const std::shared_ptr<Connection>& connection, std::unique_ptr<IncomingPacket> packet);
    // Opens `packet` in place; `sessionKeys` tells whether it opened with the handshake's keys.
    bool decryptPacket(Connection& connection, std::unique_ptr<IncomingPacket>& packet, bool& sessionKeys);
    void deliverOrdered(const std::shared_ptr<Connection>& connection, uint8_t type);
    void sendOnConnection(const std::shared_ptr<Connection>& connection, std::unique_ptr<OutgoingPacket> packet,
                          uint8_t packetType, bool skipPacketIDBranding, bool assignPacketId);
    void sendFragments(const std::shared_ptr<Connection>& connection, const OutgoingPacket& packet,
                       uint8_t packetType, bool isV6);
    void transferStatistics(uint64_t now);
    void warn(const std::string& text);

    I_UDP_Packet_Sender* m_UDPSocket;
    SCBody_Pending_Connection_Limiter* m_PendingLimiter;
    std::shared_ptr<I_Connection_Clock> m_Clock;
    uint64_t m_LastStatisticsTime = 0;
    int32_t m_StatisticsSecond = 0;
    uint64_t m_TickCount = 0;
    uint64_t m_LastTick = 0;   // the 10 ms tick (time / 10) of the last sweep; 0 before the first
    std::unique_ptr<Connection> m_Totals;
    std::array<std::atomic<uint32_t>, PACKET_TYPE_COUNT> m_SentPackets{};
    std::array<std::atomic<uint32_t>, PACKET_TYPE_COUNT> m_ReceivedPackets{};
    std::array<std::atomic<uint32_t>, PACKET_TYPE_COUNT> m_SentBytes{};
    std::array<std::atomic<uint32_t>, PACKET_TYPE_COUNT> m_ReceivedBytes{};
    AckWaiterRegistry m_AckWaiters;
};

}  // namespace com::velmora
