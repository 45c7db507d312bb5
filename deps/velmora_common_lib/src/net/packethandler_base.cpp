/*
 * Moves packets between the UDP sender, the per-peer connections and the command and voice
 * receiver. A received datagram goes through validation, connection lookup, decryption and replay
 * bookkeeping before it is acknowledged, put in order and delivered. An outgoing one is compressed
 * or split if it is a long command, then numbered, sealed, kept for resending if it is a command,
 * and sent. The timer drives a sweep over the connections, a statistics transfer and the resends.
 * Receive and timer threads share the connection table, which has its own lock, and the traffic
 * counters, which are atomic; shared pointers keep a connection alive for the thread using it
 * after it has left the table.
 */
#include "velmora_common_lib/src/net/packethandler_base.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cstring>
#include <vector>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/packet/command_compression.h"
#include "velmora_common_lib/src/packet/outgoing_command_packets.h"
#include "velmora_common_lib/src/packet/outgoing_control_packets.h"
#include "velmora_common_lib/src/packet/outgoing_voice_packets.h"

namespace com::velmora {

namespace {

constexpr const char* kChannel = "PktHandler";
// Received buffers smaller than this are copied, so the packet readers always have room for a voice header.
constexpr uint32_t kTakeOverMinimum = 32;

// Only the type is set: the totals connection built from this endpoint adds up traffic and has no
// peer.
VL_Endpoint_Both emptyV4Endpoint() {
    VL_Endpoint_Both endpoint;
    endpoint.setType(VL_Endpoint_Both::Val_Type::VT_UDP);
    return endpoint;
}

}  // namespace

// The ack registry finds connections through a lambda that calls the pure virtual getConnection,
// so nothing may trigger that lookup before the subclass is constructed. A null clock falls back
// to the shared system clock.
PacketHandler_Base::PacketHandler_Base(I_UDP_Packet_Sender* udp, SCBody* body,
                                       SCBody_Pending_Connection_Limiter* limiter, uint64_t serverId,
                                       Packet_Handler_Clocks clocks)
    : TransmissionReceiveBase(1),
      PeriodicTimedTimer(10, "PacketHandler: " + std::to_string(serverId), clocks.timerClock),
      m_SCBody(body),
      m_ServerID(serverId),
      m_UDPSocket(udp),
      m_PendingLimiter(limiter),
      m_Clock(clocks.clock ? clocks.clock : System_Connection_Clock::shared()),
      m_AckWaiters([this](uint16_t clientId, const VL_Endpoint_Both& endpoint) { return getConnection(clientId, endpoint); },
                   serverId) {
    register_crypto_descriptors();
    m_AcceptedConnection.max_load_factor(1.0f);
    // Built in the body because it needs m_Clock, which by then is set even when the caller passed
    // no clock.
    m_Totals = std::make_unique<Connection>(0, nullptr, emptyV4Endpoint(), m_Clock);
}

PacketHandler_Base::~PacketHandler_Base() = default;

void PacketHandler_Base::warn(const std::string& text) {
    logging::logMessage(text, logging::LogLevel_WARNING, kChannel, m_ServerID);
}

// ---- Receive path ----------------------------------------------------------------------------------------

void PacketHandler_Base::receive_datagram(ReceivedDatagram datagram) {
    std::unique_ptr<IncomingPacket> packet;
    const VL_Endpoint_Both sender = VL_Endpoint_Both::fromUdpEndpoint(datagram.sender);
    // Two ways to build the packet: from 32 bytes on the received buffer itself changes owner
    // without a copy, below that the bytes are copied. A 31-byte datagram is copied, a 32-byte one
    // is taken over.
    if (datagram.size >= kTakeOverMinimum) {
        // The packet is built over the whole capacity, which the max keeps from being smaller than
        // the data, and then cut to what arrived: 200 bytes in a 1500-byte buffer give a packet of
        // size 200.
        packet = std::make_unique<IncomingPacket>(std::move(datagram.data),
                                                  std::max(datagram.capacity, datagram.size), datagram.socketId);
        packet->setDataSize(datagram.size);
        packet->setSender(sender);
    } else {
        packet = std::make_unique<IncomingPacket>(datagram.data.get(), datagram.size, datagram.socketId, sender);
    }
    packet->setSocketData(std::move(datagram.socketData));
    receivePacket(std::move(packet));
}

void PacketHandler_Base::receivePacket(std::unique_ptr<IncomingPacket> packet) {
    const bool valid = packet->isValid();
    // An invalid packet's type field cannot be relied on as an array index, so its traffic is
    // booked under PING. Counting comes before the drop, so rejected datagrams show up in the
    // statistics too.
    const uint8_t index = valid ? packet->getType() : static_cast<uint8_t>(PING);
    ++m_ReceivedPackets[index];
    m_ReceivedBytes[index] += packet->getPacketSize() + m_UDPSocket->get_packet_overhead();
    if (!valid) {
        warn("drop invalid packet");
        return;
    }
    if (packet->getType() == INIT1) {
        inINITPacket(*packet);
        return;
    }
    // This lookup only filters out packets of unknown connections. inPacket looks the connection
    // up again and copes with it having gone in between.
    if (!getConnection(packet->getClientId(), packet->getSender())) return;
    inPacket(std::move(packet));
}

void PacketHandler_Base::removeClient(uint16_t clientId) { dropConnection(clientId); }

void PacketHandler_Base::inPacket(std::unique_ptr<IncomingPacket> packet) {
    // The shared pointer keeps the connection alive to the end of this method, even if handling
    // the packet removes it from the table.
    std::shared_ptr<Connection> connection = getConnection(packet->getClientId(), packet->getSender());
    if (!connection) return;
    processPacket(connection, std::move(packet));

    // Packets that arrived sealed with keys we did not have yet get another try once the keys are there.
    if (connection->isCryptoInitComplete()) {
        // A replayed packet starts over at receivePacket, so it passes every check again, now with
        // the new keys. This call is therefore recursive: receivePacket leads back into this
        // method.
        for (std::unique_ptr<IncomingPacket>& cached : connection->takeCachedPackets())
            receivePacket(std::move(cached));
    }
}

// Key kind 0 means there is no key to try, and kind 2 marks the session keys. On a false return
// the packet may have been moved into the connection's cache, so the caller must not touch it
// again. sessionKeys is only ever set on success with the looked-up key.
bool PacketHandler_Base::decryptPacket(Connection& connection, std::unique_ptr<IncomingPacket>& packet,
                                       bool& sessionKeys) {
    const uint8_t type = packet->getType();
    const uint16_t id = packet->getPacketId();
    const Incoming_Key_Nonce key =
        connection.getIncomingKeyNonce(0, id, type, static_cast<uint64_t>(packet->getGeneration()));
    if (key.kind == 0) {
        warn("drop packet because of invalid key type");
        return false;
    }
    const int32_t cipher = connection.getEncryptionCipher();
    if (packet->decrypt(key.keyNonce, cipher)) {
        sessionKeys = key.kind == 2;
        return true;
    }

    switch (type) {
    case COMMAND:
        // Sealed with keys this side does not have yet: kept for after the handshake.
        if (key.kind == 1) connection.cachePacket(packet);
        return false;
    case ACK:
        // Second try for an ACK that the session key did not open, with a default-constructed key
        // and nonce. Success here leaves sessionKeys false, so such an ACK does not count as proof
        // for an address change. Both this try and the caching depend on a failed decrypt leaving
        // the packet's bytes as they were.
        if (key.kind == 2 && packet->decrypt(Key_Nonce{}, cipher)) return true;
        connection.cachePacket(packet);
        return false;
    default:
        warn("drop packet because of invalid packet type to decrypt");
        return false;
    }
}

// The order of the checks matters: the generation feeds the key choice, decryption makes the
// payload readable, and only then come the bookkeeping, the acknowledgement and the delivery. Each
// failed check drops the packet without an acknowledgement.
void PacketHandler_Base::processPacket(const std::shared_ptr<Connection>& connection,
                                       std::unique_ptr<IncomingPacket> packet) {
    const uint8_t type = packet->getType();
    const uint16_t id = packet->getPacketId();

    // The packet id has only 16 bits and wraps around; the generation tells the rounds apart. It
    // must be stored in the packet before decryptPacket, which reads it from there to pick the
    // key. The value -1 means that no generation fits this id.
    const int64_t generation = connection->getIncomingGeneration(id, type);
    packet->setGeneration(generation);
    if (generation == -1) {
        warn("drop packet with invlaid generation id");
        return;
    }

    // Until the keys are complete and the connection is accepted, only COMMAND and ACK get
    // through, since the handshake itself runs on them. Voice, pings and the low command channel
    // have to wait.
    if (type != COMMAND && type != ACK) {
        if (!connection->isCryptoInitComplete()) {
            warn("inPacket() received invalid packet at this stage: ");
            return;
        }
        if (!connection->isAccepted()) {
            warn("inPacket() received invalid packet at the stage: ");
            return;
        }
    }

    // Whether the packet proves its sender: only one opened with the handshake's keys may move the connection
    // to a new address.
    bool sessionKeys = false;
    if (!packet->isUnencrypted()) {
        if (!decryptPacket(*connection, packet, sessionKeys)) return;
    } else {
        // Commands must arrive sealed. The signature below is one fixed value per connection and
        // does not depend on the packet's content, so it is accepted only for types that are not
        // resent.
        if (isResendingPacketType(type)) {
            warn("drop unencrypted resending packet");
            return;
        }
        const std::array<uint8_t, 8> signature = connection->getDummySignature();
        if (std::memcmp(packet->getMac(), signature.data(), signature.size()) != 0) {
            warn("drop packet with invalid dummy signature");
            return;
        }
        packet->setState(PacketState::READABLE);
    }

    // This check has to wait until here because it looks at content that is readable only after
    // decryption or the signature check.
    if (!packet->isValidVoice()) {
        warn("inPacket() rejected invalid unencrypted packet");
        return;
    }
    packet->markCheckedVoice();  // isValid held in receivePacket

    // Only packets that were opened or carried the right signature get this far, so stray
    // datagrams cannot refresh the connection's receive time.
    connection->touchReceived();
    // Results 1 and 3 reject the packet, and 2 reports a new peer address but lets the packet
    // continue. sessionKeys goes in so that the connection can refuse an address change without
    // that proof.
    const int32_t bookkeeping =
        connection->receivedPacket(type, id, packet->getPacketSize() + m_UDPSocket->get_packet_overhead(),
                                   packet->getSender(), packet->getLocalAddress(), sessionKeys);
    if (bookkeeping == 1 || bookkeeping == 3) {
        warn("drop packet because of rpr");
        return;
    }
    // Raised before the packet itself is handled, so the receiver learns of the new address before
    // it sees anything sent from there.
    if (bookkeeping == 2) raisePseudoCommand(connection, "dummy_newip");

    const bool accepted = connection->isAccepted();
    if (isResendingPacketType(type)) {
        if (!connection->mayKeepPacket(type, id)) {
            // Not acknowledged: the server sends it again, by when the packets before it may have come.
            warn("drop packet because too many bytes wait for missing packets");
            return;
        }
        // Acknowledged first, duplicates too: the sender may have missed our earlier answer.
        std::unique_ptr<OutgoingPacket> ack;
        // Before acceptance there is no client id to address the answer by, so this form of the
        // acknowledgement names the remote address instead.
        if (!accepted)
            ack = std::make_unique<OutgoingAckPacket>(id, connection->getRemoteAddress());
        else if (type == COMMAND)
            ack = std::make_unique<OutgoingAckPacket>(id, connection->getClientID(), connection->sendsUnencryptedAcks());
        else
            ack = std::make_unique<OutgoingAckLowPacket>(id, connection->getClientID(),
                                                         connection->sendsUnencryptedAcks());
        // Read before the move: the order in which arguments are evaluated is not fixed, so
        // calling getType() in the same call as std::move(ack) could hit an empty pointer.
        const uint8_t ackType = ack->getType();
        sendPacket(std::move(ack), ackType, false, true);

        // The insert tells whether delivery should be tried now. If it returns false, for example
        // because an earlier id is still missing, this thread is done with the packet.
        if (connection->insertSortedPacket(std::move(packet), type, id)) deliverOrdered(connection, type);
        return;
    }

    switch (type) {
    case VOICE: m_SCBody->receiveVoice(std::move(packet), this, m_ServerID, 0); break;
    case VOICE_WHISPER: m_SCBody->receiveWhisperVoice(std::move(packet), this, m_ServerID, 0); break;
    case PING: {
        auto pong = std::make_unique<OutgoingPongPacket>(id, connection->getClientID(),
                                                         connection->sendsUnencryptedAcks());
        sendPacket(std::move(pong), PONG, false, true);
        break;
    }
    // The first two payload bytes hold the id of the ping being answered, high byte first: 0x01
    // 0x2C is 300. The connection matches it with the id noted by pingSent when that ping left.
    case PONG: connection->pongReceived(readBE16(packet->getPayload())); break;
    // Each command type counts its own packet ids, so id 300 can wait in both. ACK therefore
    // settles COMMAND only, and ACK_LOW settles COMMAND_LOW only.
    case ACK: m_AckWaiters.ackReceived(*connection, COMMAND, readBE16(packet->getPayload())); break;
    case ACK_LOW: m_AckWaiters.ackReceived(*connection, COMMAND_LOW, readBE16(packet->getPayload())); break;
    default: break;
    }
}

void PacketHandler_Base::deliverOrdered(const std::shared_ptr<Connection>& connection, uint8_t type) {
    // The connection hands out a type's next command only while no other thread delivers one of that type,
    // so commands of one type reach the receiver one at a time and in order.
    while (std::unique_ptr<IncomingPacket> next = connection->getNextOrderedPacket(type)) {
        // Asked anew for each command, because a handshake command may be the one that gets the
        // connection accepted. The commands queued behind it then go to the receiver instead of
        // the handshake.
        if (connection->isAccepted()) {
            // Commands in the pseudo-command form are discarded when they come from the peer. The
            // local ones reach the receiver through raisePseudoCommand, which does not pass
            // through here.
            if (!next->isDummyCommand()) m_SCBody->receiveCommand(std::move(next), this, m_ServerID, 0);
        } else {
            connection->touchHandshake();
            inHandshakeCommand(connection, std::move(next));
        }
        // Must follow the delivery on every path: until it is called the type counts as in process
        // and no further command of it is handed out. Calling it earlier would let a second thread
        // overtake this one.
        connection->releaseCommandInProcess(type);
    }
}

// Calls the receiver directly on the current thread, without ids, ordering or acknowledgement. The
// receiver may react within this call, even by replacing the connection, so callers must not
// assume the table is unchanged afterwards.
void PacketHandler_Base::raisePseudoCommand(const std::shared_ptr<Connection>& connection, const std::string& text) {
    auto packet = IncomingPacket::makeLocalCommand(text, static_cast<int32_t>(connection->getSocketID()),
                                                   connection->getRemoteAddress());
    m_SCBody->receiveCommand(std::move(packet), this, m_ServerID, 0);
}

void PacketHandler_Base::raiseConnectFailed(const std::shared_ptr<Connection>& connection) {
    CommandBuilder command("dummy_connectfailed");
    command.addParam("status", int32_t{1797});
    raisePseudoCommand(connection, command.toString());
}

// ---- Send path -------------------------------------------------------------------------------------------

void PacketHandler_Base::sendPacket(std::unique_ptr<OutgoingPacket> packet) {
    const uint8_t type = packet->getType();
    sendPacket(std::move(packet), type, false, true);
}

void PacketHandler_Base::sendPacket(std::unique_ptr<OutgoingPacket> packet, uint8_t packetType,
                                    bool skipPacketIDBranding, bool assignPacketId) {
    std::shared_ptr<Connection> connection = getConnection(packet->getClientId(), packet->getDestination());
    if (!connection) return;
    sendOnConnection(connection, std::move(packet), packetType, skipPacketIDBranding, assignPacketId);
}

// Callers that already hold the connection, such as the sweep, come in here and skip the lookup.
// Everything that changes the packet's size happens before sealing, and the copy kept for
// resending is taken after it.
void PacketHandler_Base::sendOnConnection(const std::shared_ptr<Connection>& connection,
                                          std::unique_ptr<OutgoingPacket> packet, uint8_t packetType,
                                          bool skipPacketIDBranding, bool assignPacketId) {
    VL_ASSERT(!skipPacketIDBranding || packet->getType() == INIT1 || isResendingPacketType(packetType), kChannel);
    VL_ASSERT(packet->getType() == packetType, kChannel);

    packet->setLocalAddress(connection->getArrivalInfo());
    // One copy serves the size limits, the packet's destination and the final send, so they agree
    // even if a received packet moves the connection to another address meanwhile.
    const VL_Endpoint_Both destination = connection->getRemoteAddress();
    const bool isV6 = destination.isV6();

    if (isResendingPacketType(packetType)) {
        // Compression comes first because the compressed size decides whether splitting is needed
        // at all. Fragments pass through this block again, so the splitter has to produce pieces
        // that needsSplitting accepts; otherwise the calls would recurse without end.
        if (!skipPacketIDBranding && connection->isCommandCompressionAccepted()) compressCommandPacket(*packet, isV6);
        if (needsSplitting(*packet, isV6)) {
            sendFragments(connection, *packet, packetType, isV6);
            return;
        }
    }

    // A peer that did not agree to the trailing voice byte gets the packet without it. This must
    // happen before sealing and before the size is counted.
    if ((packetType == VOICE || packetType == VOICE_WHISPER) && !connection->isVoiceTrailerAccepted() &&
        packet->hasFlag(PACKET_FLAG_VOICE_TRAILER)) {
        if (auto* voice = dynamic_cast<OutgoingVoicePacket*>(packet.get())) voice->removeTrailingByte();
    }

    ++m_SentPackets[packetType];
    m_SentBytes[packetType] += packet->getPacketSize() + m_UDPSocket->get_packet_overhead();

    packet->setDestination(destination);
    packet->setSocketId(connection->getSocketID());

    // A resend skips this whole block: the kept copy already has its id and is sealed, and it must
    // not be registered as a second waiter.
    if (!skipPacketIDBranding) {
        if (assignPacketId) {
            // Id and generation are assigned together and before sealing, since getKeyNonce
            // derives the key and nonce from both.
            const Packet_Id id = connection->getNextPacketID(packetType);
            packet->setPacketId(id.id);
            packet->setGeneration(id.generation);
            // Noted before the packet is sent, so that even a very quick pong finds its ping.
            if (packetType == PING) connection->pingSent(id.id);
        }
        if (packet->isUnencrypted()) {
            VL_ASSERT(!isResendingPacketType(packetType), kChannel);
            packet->setMac(connection->getDummySignature().data());
        } else {
            const Crypt_Params params =
                connection->getKeyNonce(1, packet->getPacketId(), packetType, packet->getGeneration());
            if (!params.valid) return;  // no key for this packet yet
            packet->encrypt(params.keyNonce, isV6, connection->getEncryptionCipher());
        }
        if (packetType == COMMAND) {
            const auto* command = dynamic_cast<const OutgoingCommandPacket*>(packet.get());
            VL_ASSERT(command != nullptr, kChannel);
            // The copy is taken after sealing, so a resend carries the same id and bytes, and
            // registered before sending, so an acknowledgement that arrives at once finds its
            // waiter. Fragments come through one by one and each gets its own waiter.
            m_AckWaiters.add(*connection, std::make_unique<OutgoingCommandPacket>(*command),
                             command->isHandshakeCommand(), command->isDisconnectCommand(), nowMs(),
                             connection->getResendTimeout(0));
            // From here on the sweep can end the connection through isShutdownOver if the peer
            // does not answer the disconnect.
            if (command->isDisconnectCommand()) connection->markShutdown();
        } else if (packetType == COMMAND_LOW) {
            const auto* command = dynamic_cast<const OutgoingCommandLowPacket*>(packet.get());
            VL_ASSERT(command != nullptr, kChannel);
            m_AckWaiters.add(*connection, std::make_unique<OutgoingCommandLowPacket>(*command), false, false,
                             nowMs(), connection->getResendTimeout(0));
        }
    }

    // The size is read before the packet is moved away. Resends reach this line too and count as
    // traffic of the connection.
    connection->countSent(packetType, packet->getPacketSize() + m_UDPSocket->get_packet_overhead(), 1);
    m_UDPSocket->sendPacketTo(std::move(packet), connection->getSocket(), destination);
}

void PacketHandler_Base::sendFragments(const std::shared_ptr<Connection>& connection, const OutgoingPacket& packet,
                                       uint8_t packetType, bool isV6) {
    std::vector<std::unique_ptr<OutgoingPacket>> fragments = splitCommandPacket(packet, isV6);
    // The ids are reserved as one block, so no command from another thread can get an id between
    // two fragments. The peer puts commands in order by id and needs the pieces next to each
    // other.
    const Packet_Id first = connection->reservePacketIDs(packetType, static_cast<int32_t>(fragments.size()));
    uint16_t id = first.id;
    uint64_t generation = first.generation;
    for (std::unique_ptr<OutgoingPacket>& fragment : fragments) {
        fragment->setPacketId(id);
        fragment->setGeneration(generation);
        sendPacket(std::move(fragment), packetType, false, false);
        // The 16-bit id wraps to 0, and that starts the next generation. Three fragments from id
        // 65534 in generation 5 get 65534/5, 65535/5 and 0/6.
        if (++id == 0) ++generation;
    }
}

Server_Address PacketHandler_Base::getServerAddress(uint64_t serverId) {
    VL_ASSERT(serverId == m_ServerID, kChannel);
    std::shared_ptr<Connection> connection = findConnection(1);
    if (!connection) return {};
    return Server_Address{connection->getRemoteAddress(), connection->getArrivalInfo()};
}

void PacketHandler_Base::dropAckWaiters(const VL_Endpoint_Both& endpoint) { m_AckWaiters.removeEndpoint(endpoint); }

// ---- Timer, sweep and statistics -------------------------------------------------------------------------

void PacketHandler_Base::onTimer(uint64_t now) {
    checkConnections(now);
    // The second condition covers a clock that went back: with a last transfer at 50000 and now at
    // 3000, the first condition alone would stop the statistics for 48 seconds.
    if (now >= m_LastStatisticsTime + 1000 || now < m_LastStatisticsTime) transferStatistics(now);
    // At most one packet is resent per call. If more are due, next_due_ms reports them and the
    // timer comes back for them. The packet leaves with its old id and seal.
    if (std::unique_ptr<OutgoingPacket> resend = processResends(now)) {
        const uint8_t type = resend->getType();
        sendPacket(std::move(resend), type, true, false);
    }
}

void PacketHandler_Base::transferStatistics(uint64_t now) {
    m_LastStatisticsTime = now;
    std::array<uint32_t, PACKET_TYPE_COUNT> sentPackets{}, sentBytes{}, receivedPackets{}, receivedBytes{};
    for (size_t t = 0; t < PACKET_TYPE_COUNT; ++t) {
        // Reading and clearing in one atomic step means that a packet counted by another thread
        // meanwhile falls into this transfer or the next and is not lost.
        sentPackets[t] = m_SentPackets[t].exchange(0);
        sentBytes[t] = m_SentBytes[t].exchange(0);
        receivedPackets[t] = m_ReceivedPackets[t].exchange(0);
        receivedBytes[t] = m_ReceivedBytes[t].exchange(0);
    }
    {
        // Held over all counts and the bandwidth sample, so whoever takes the same lock sees a
        // complete transfer and not half of one.
        auto lock = m_Totals->lockObject();
        for (uint8_t t = 0; t < PACKET_TYPE_COUNT; ++t) {
            if (receivedPackets[t] != 0) m_Totals->countReceived(t, receivedBytes[t], receivedPackets[t]);
            if (sentPackets[t] != 0) m_Totals->countSent(t, sentBytes[t], sentPackets[t]);
        }
        m_Totals->sampleBandwidth(now);
    }
    m_StatisticsSecond = (m_StatisticsSecond + 1) % 60;
}

namespace {
constexpr uint64_t kTickMs = 10;
// A connection's slot is its table key modulo 15, so its turn comes every 15 ticks of 10 ms, which
// is every 150 ms, and the work is spread over the ticks.
constexpr uint64_t kSlots = 15;
}  // namespace

void PacketHandler_Base::checkConnections(uint64_t now) {
    // The ticks since the last sweep, each the turn of the connections in its slot: a timer that slept past a
    // few ticks catches up on them, one woken early (a resend) in the same tick visits none, and a clock that
    // went back counts one tick.
    const uint64_t tick = now / kTickMs;
    uint64_t ticks = 1;
    // With the last tick at 1000 and now at 10037 ms, tick is 1003 and three ticks are due. On the
    // first sweep, and after the clock went back, the preset 1 stays.
    if (m_LastTick != 0 && tick >= m_LastTick) ticks = tick - m_LastTick;
    m_LastTick = tick;
    if (ticks == 0) return;
    std::array<bool, kSlots> turn{};
    // With m_TickCount at 28 and three ticks due, slots 14, 0 and 1 have their turn. The cap of 15
    // already covers every slot, so after a long sleep each connection is visited once and not
    // once per missed round.
    for (uint64_t i = 1; i <= std::min(ticks, kSlots); ++i) turn[(m_TickCount + i) % kSlots] = true;
    m_TickCount += ticks;
    std::vector<std::pair<uint16_t, std::shared_ptr<Connection>>> due;
    {
        std::lock_guard lock(m_ConnectionLock);
        // The due connections are copied out under the lock and handled after it is released.
        // Handling them calls the receiver, sends packets and erases table entries, which would
        // invalidate this iteration.
        for (const auto& [key, connection] : m_AcceptedConnection)
            if (turn[key % kSlots]) due.emplace_back(key, connection);
    }
    for (const auto& [key, connection] : due) {
        const uint16_t clientId = connection->getClientID();
        // Id 0 means that the handshake has not yet assigned one. Such a connection gets no pings
        // here and can only run into the handshake time-out.
        if (clientId != 0) {
            if (connection->isReceiveTimedOut()) {
                logging::logMessage("Dropping client " + std::to_string(clientId) + " because of ping timeout 0 " +
                                        (connection->isShutdownOver(now) ? "1" : "0"),
                                    logging::LogLevel_INFO, kChannel, m_ServerID);
                CommandBuilder lost("dummy_connectionlost");
                lost.addParam("immediate", int32_t{1});
                raisePseudoCommand(connection, lost.toString());
                // The receiver was told first and may already have put a new connection under this
                // key, hence the conditional drop.
                dropConnectionIfCurrent(key, connection);
            } else if (connection->isShutdownOver(now)) {
                // The goodbye went unanswered: the receiver still has to learn that the connection is over.
                raisePseudoCommand(connection, "dummy_disconnected");
                dropConnectionIfCurrent(key, connection);
            } else {
                // A live connection is pinged on each of its turns, also while a disconnect still
                // waits for its answer. The timer event that follows gives the receiver a regular
                // pulse per connection.
                auto ping = std::make_unique<OutgoingPingPacket>(clientId, connection->sendsUnencryptedAcks());
                sendOnConnection(connection, std::move(ping), PING, false, true);
                connection->sampleBandwidth(now);
                raisePseudoCommand(connection, "dummy_timerevent");
            }
        } else if (connection->isHandshakeTimedOut()) {
            raiseConnectFailed(connection);
            dropConnectionIfCurrent(key, connection);
        }
    }
}

uint64_t PacketHandler_Base::next_due_ms(uint64_t now) const {
    // Before the first transfer the last time is 0 and the timer is asked to run at once.
    uint64_t due = m_LastStatisticsTime == 0 ? now : m_LastStatisticsTime + 1000;
    if (const std::optional<uint64_t> resend = m_AckWaiters.earliestDue()) due = std::min(due, *resend);
    // The next tick in whose slot a connection has its turn.
    std::array<bool, kSlots> taken{};
    {
        std::lock_guard lock(m_ConnectionLock);
        for (const auto& [key, connection] : m_AcceptedConnection) taken[key % kSlots] = true;
    }
    for (uint64_t i = 1; i <= kSlots; ++i) {
        // The slot formula must match the one in checkConnections, or the timer would sleep past a
        // turn. With m_LastTick at 1000, m_TickCount at 28 and a single connection under key 1,
        // the slots tried are 14, 0 and 1, so i is 3 and the turn is at 10030 ms. An empty table
        // adds no due time.
        if (!taken[(m_TickCount + i) % kSlots]) continue;
        due = std::min(due, (m_LastTick + i) * kTickMs);
        break;
    }
    // Anything overdue is reported as now, not as a time in the past.
    return std::max(due, now);
}

std::unique_ptr<OutgoingPacket> PacketHandler_Base::processResends(uint64_t now) {
    for (;;) {
        AckWaiterRegistry::Due due = m_AckWaiters.nextDue(now);
        switch (due.kind) {
        case AckWaiterRegistry::Due::NOTHING: return nullptr;
        case AckWaiterRegistry::Due::RESEND: return std::move(due.packet);
        // This leaves only the switch. The connection is given up below, and the loop then asks
        // for the next due entry until there is a packet to resend or nothing left.
        case AckWaiterRegistry::Due::DROP_CONNECTION: break;
        }
        const uint16_t clientId = due.connection->getClientID();
        // The connection's current id decides which notice the receiver gets: a lost connection if
        // it has one, a failed connect if not.
        if (clientId != 0) {
            logging::logMessage("Dropping client " + std::to_string(clientId) + " because of resend timeout",
                                logging::LogLevel_INFO, kChannel, m_ServerID);
            CommandBuilder lost("dummy_connectionlost");
            lost.addParam("immediate", int32_t{1});
            raisePseudoCommand(due.connection, lost.toString());
        } else {
            raiseConnectFailed(due.connection);
        }
        // Here the id reported by the registry decides: with one the connection is dropped by its
        // table key, without one only the endpoint identifies it and the subclass does the
        // clean-up.
        if (due.clientId != 0)
            dropConnectionIfCurrent(due.clientId, due.connection);
        else
            onConnectionClosing(due.endpoint);
    }
}

// ---- Connection table ------------------------------------------------------------------------------------

std::shared_ptr<Connection> PacketHandler_Base::findConnection(uint16_t key) {
    std::lock_guard lock(m_ConnectionLock);
    auto it = m_AcceptedConnection.find(key);
    // Returns a shared pointer of its own, so the caller can go on using the connection after the
    // lock is released and the entry is erased.
    return it == m_AcceptedConnection.end() ? nullptr : it->second;
}

void PacketHandler_Base::dropConnectionIfCurrent(uint16_t key, const std::shared_ptr<Connection>& connection) {
    // Stays held from the comparison through dropConnection, so the entry cannot be swapped in
    // between. The mutex is recursive, so dropConnection may lock it again.
    std::lock_guard lock(m_ConnectionLock);
    const auto it = m_AcceptedConnection.find(key);
    if (!connection || it == m_AcceptedConnection.end() || it->second != connection) return;
    dropConnection(key);
}

bool PacketHandler_Base::hasNoConnections() {
    // The lock makes the answer correct only for the moment of the call; another thread may add or
    // drop a connection right after it.
    std::lock_guard lock(m_ConnectionLock);
    return m_AcceptedConnection.empty();
}

size_t PacketHandler_Base::connectionCount() {
    std::lock_guard lock(m_ConnectionLock);
    return m_AcceptedConnection.size();
}

std::string PacketHandler_Base::dumpConnections() {
    std::string text = "--PacketHandler Connections--";
    std::lock_guard lock(m_ConnectionLock);
    for (const auto& entry : m_AcceptedConnection) text += entry.second->toString() + "\n";
    return text;
}

}  // namespace com::velmora
