// What the voice protocol remembers about one peer of a UDP voice connection: identity and handshake state,
// packet ids and generations, ordered and fragmented command delivery, packet keys, ping and statistics.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora_common_lib/src/bandwidthcalculator.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/net/vl_endpoint_both.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/local_address.h"
#include "velmora_common_lib/src/packet/packet_crypto.h"
#include "velmora_common_lib/src/packet/packet_types.h"
#include "velmora_common_lib/src/variables.h"

namespace com::velmora {

class GenericSocketData;
class ParameterParser;

// The clocks a connection reads: monotonic milliseconds for every resend, ping, timeout and statistics age,
// wall-clock seconds for the address-change rule. Tests inject their own so that no test waits.
class I_Connection_Clock {
public:
    virtual ~I_Connection_Clock() = default;
    virtual uint64_t now_ms() = 0;
    virtual int64_t now_seconds() = 0;
};

// The system's clocks (now_ms and now_seconds of the time functions). Stateless; one instance serves all.
class System_Connection_Clock final : public I_Connection_Clock {
public:
    uint64_t now_ms() override;
    int64_t now_seconds() override;
    static std::shared_ptr<I_Connection_Clock> shared();
};

// The address of an endpoint as text: dotted IPv4, or the IPv6 text form in which a link-local address
// carries no zone.
std::string peerAddressText(const VL_Endpoint_Both& endpoint);

// `length` bytes from a fresh CTR-DRBG that is dropped afterwards. Empty (and logged) when the generator
// cannot be seeded.
std::string make_random_bytes(size_t length);

// An outgoing packet id with the generation (how often the type's ids wrapped). Always present here.
struct Packet_Id {
    bool present = false;
    uint16_t id = 0;
    uint64_t generation = 0;
};

// Which key a received packet opens with: 0 none (drop it), 1 the built-in pre-handshake pair (empty
// holder), 2 a derived key.
struct Incoming_Key_Nonce {
    int32_t kind = 0;
    Key_Nonce keyNonce;
};

// Bytes per second, truncated.
struct Bandwidth_Rates {
    uint64_t received = 0;
    uint64_t sent = 0;
};

class Connection {
public:
    static constexpr size_t TYPE_COUNT = PACKET_TYPE_COUNT;  // 9 packet types index every per-type table
    static constexpr size_t MAXPINGS = 20;                   // round-trip samples kept
    static constexpr size_t RECEIVE_WINDOW = 15;             // ids watched for loss behind the highest one
    static constexpr size_t PACKET_CACHE_LIMIT = 10;         // undecryptable packets kept for later
    // Bytes that command packets waiting for a missing earlier one may hold, per connection (their buffers
    // and bookkeeping). Beyond it such a packet is refused unacknowledged, so the server sends it again.
    static constexpr size_t MAX_WAITING_BYTES = size_t{1} << 20;

    // Statistics categories: speech (VOICE, VOICE_WHISPER), keepalive (PING, PONG), control (the rest);
    // CATEGORY_TOTAL asks for their sum.
    enum Category : uint32_t { CATEGORY_SPEECH = 0, CATEGORY_KEEPALIVE = 1, CATEGORY_CONTROL = 2, CATEGORY_TOTAL = 3 };

    // `socketID` names the socket the connection talks through (the client's peer connection uses 1, the
    // packet handler's totals 0); `socket` is shared with the socket set; `address` is the peer.
    // `clock` null means the system's. The libtomcrypt registry must be filled before
    // (register_crypto_descriptors).
    Connection(uint32_t socketID, std::shared_ptr<GenericSocketData> socket, const VL_Endpoint_Both& address,
               std::shared_ptr<I_Connection_Clock> clock = nullptr);
    ~Connection();

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Holds the object lock (recursive) for a caller that runs several operations as one, such as the
    // packet handler's once-a-second statistics flush.
    std::unique_lock<std::recursive_mutex> lockObject() { return std::unique_lock(m_mutex); }

    // ---- Identity and acceptance ---------------------------------------------------------------------------

    // Stores the client id the server gave us. Refuses (ERROR_parameter_invalid, logged, nothing changed)
    // an id of 0 or a connection that already has one: the caller ends the connection with that code.
    int32_t setClientID(uint16_t clientID);
    uint16_t getClientID();
    // True once a client id is set.
    bool isAccepted();
    uint32_t getSocketID() const { return m_socketID; }
    const std::shared_ptr<GenericSocketData>& getSocket() const { return m_socket; }

    void setVoiceTrailerAccepted() { m_voiceTrailerAccepted = true; }
    bool isVoiceTrailerAccepted() const { return m_voiceTrailerAccepted; }
    void setCommandCompressionAccepted() { m_commandCompressionAccepted = true; }
    bool isCommandCompressionAccepted() const { return m_commandCompressionAccepted; }
    // The "unencrypted" flag of the ACK, ACK_LOW, PING and PONG packets built for this connection: always true.
    bool sendsUnencryptedAcks() const { return m_unencryptedAcks; }
    bool isCryptoInitComplete();
    bool isHandshakeConfirmed();
    // The 16 random bytes drawn at construction (resend-list keys).
    std::string getConnectionToken() const { return m_connectionToken; }

    // The peer's address as text (dotted IPv4 or IPv6 text form) and port in host order.
    std::string getRemoteAddressText();
    uint16_t getRemotePort();
    VL_Endpoint_Both getRemoteAddress();
    // Stores the local address the peer's datagrams arrive on, when present; the send path attaches it.
    void setArrivalInfo(const std::optional<Local_Address>& info);
    std::optional<Local_Address> getArrivalInfo();

    // "Accepted Connection(12), to: 192.0.2.7:50000, socketID: 1" or "Pending Connection, to: ...", with
    // ", timeSinceShutdown = <ms>, currentTime = <ms>" when a shutdown is pending.
    std::string toString();

    // ---- Liveness, shutdown and death ----------------------------------------------------------------------

    // Stamps the last accepted packet at now; returns the previous stamp. Lock-free.
    uint64_t touchReceived();
    // More than 20,000 ms since the last accepted packet.
    bool isReceiveTimedOut();
    // Stamps handshake progress (a command handed on before acceptance).
    void touchHandshake();
    // 10,000 ms or more since the last handshake progress (or the clock lies before it).
    bool isHandshakeTimedOut();
    void markShutdown();
    void markDead();
    bool isDead() const { return m_dead; }
    // False without a pending shutdown; else true when `now` is more than 5000 ms past the shutdown or
    // before it.
    bool isShutdownOver(uint64_t now) const;
    bool isSilenced() const { return false; }
    bool closesOnAck() const { return false; }

    // ---- Packet ids and generations ------------------------------------------------------------------------

    // The next id of a type with its generation (after 0xFFFF comes 0 of the next generation). packetType < 9.
    Packet_Id getNextPacketID(uint8_t packetType);
    // Reserves `count` consecutive ids and returns the first; count below 2 is the same as getNextPacketID.
    Packet_Id reservePacketIDs(uint8_t packetType, int32_t count);
    void skipPacketID(uint8_t packetType);
    // getNextPacketID for a caller that already holds the object lock.
    Packet_Id advancePacketID(uint8_t packetType);

    // The generation of a received id, or -1 when the id lies outside the arrival window (resending types:
    // 8191 behind to 24575 ahead of the last delivered id, with a warning; others 8192 behind to 24575 ahead
    // of the highest received id) or before generation 0. packetType < 9.
    int64_t getIncomingGeneration(uint16_t packetId, uint8_t packetType);
    uint16_t getLastDeliveredID(uint8_t packetType);
    void setLastDeliveredID(uint8_t packetType, uint16_t id);

    // ---- Ordered delivery and the packet cache -------------------------------------------------------------

    // Keeps a COMMAND/COMMAND_LOW packet until its turn. False (the packet is deleted) when the id was
    // already handed on or is already waiting. A packet that has to wait keeps only its own bytes.
    bool insertSortedPacket(std::unique_ptr<IncomingPacket> packet, uint8_t packetType, uint16_t packetId);
    // Whether a received COMMAND/COMMAND_LOW packet may be acknowledged and kept: always, unless a packet
    // before it is missing and the packets already waiting for missing ones hold MAX_WAITING_BYTES.
    bool mayKeepPacket(uint8_t packetType, uint16_t packetId);
    // The bytes held by packets waiting for a missing earlier one (see MAX_WAITING_BYTES).
    size_t getWaitingBytes();
    // The next packet in id order, single or joined from a complete fragment run, or null while the next id
    // is missing, a run is incomplete, or a command of the type is still in process (set by a delivery,
    // cleared by releaseCommandInProcess). A run whose join fails is dropped (its ids are consumed).
    std::unique_ptr<IncomingPacket> getNextOrderedPacket(uint8_t packetType);
    // Clears the in-process gate of COMMAND for COMMAND, of COMMAND_LOW for any other type.
    void releaseCommandInProcess(uint8_t packetType);
    // Keeps an undecryptable packet for a later try: takes it (emptying `slot`) unless it was cached once
    // before or the cache already holds 10 (logged); then the caller keeps and deletes it.
    void cachePacket(std::unique_ptr<IncomingPacket>& slot);
    // All cached packets in arrival order; the cache is empty afterwards.
    std::list<std::unique_ptr<IncomingPacket>> takeCachedPackets();

    // ---- Packet crypto state -------------------------------------------------------------------------------

    // Selects the protocol cipher and its hash (AES_128 with SHA-256, AES_256 with SHA-512). Returns 0, or
    // ERROR_parameter_invalid for another value (nothing changes).
    int32_t selectCipher(int32_t cipher);
    void setCryptoMode(int32_t mode);
    int32_t getCryptoMode();
    // Copies `length` bytes into the 64-byte IV block at `offset`. False (nothing written) when they do not
    // fit.
    bool writeIVBlock(const uint8_t* bytes, size_t offset, size_t length);
    bool setAlphaHash(const std::string& hash);
    // Only in mode 3: stores the hash and returns true; otherwise false and nothing changes.
    bool setBetaHash(const std::string& hash);
    // Completes the crypto state of mode 1 / 2 / 3 from the handshake's secret and the server's key text.
    // A call in another mode changes nothing (ERROR_parameter_invalid). Modes 1 and 2 refuse a second
    // initialisation (ERROR_currently_not_possible, logged, nothing changes); mode 3 derives everything
    // again from the new secret.
    int32_t initCryptoMode1(const uint8_t* secret, size_t length, const std::string& serverKey);
    int32_t initCryptoMode2(const uint8_t* value64, const std::string& serverKey);
    int32_t initCryptoMode3(const std::vector<uint8_t>& secret, const std::string& serverKey);
    // Compares `expected` with the Base64 text of IV bytes [offset, offset + length). False in mode 0, when
    // the range does not fit, or when already confirmed (refused and logged).
    bool confirmHandshake(const std::string& expected, size_t offset, size_t length);
    // Received COMMAND packets from {id, generation} on open with derived keys.
    void setCommandKeySwitch(uint16_t packetId, uint64_t generation);
    std::array<uint8_t, 8> getDummySignature();
    std::string getServerPublicKey();
    Protocol_Encryption_Cipher getEncryptionCipher();
    std::array<uint8_t, 64> getIVBlock();
    std::string getAlphaHash();
    std::string getBetaHash();

    // Key and nonce for a packet; direction 1 for sent packets, 0 for received ones. Before the crypto state
    // is complete: an empty holder, valid only for COMMAND and ACK of generation 0.
    Crypt_Params getKeyNonce(int32_t direction, uint16_t packetId, uint8_t packetType, uint64_t generation);
    // What a received encrypted packet opens with (see Incoming_Key_Nonce): COMMAND packets before the key
    // switch point keep the built-in pair.
    Incoming_Key_Nonce getIncomingKeyNonce(int32_t direction, uint16_t packetId, uint8_t packetType,
                                           uint64_t generation);
    Incoming_Key_Nonce getDefaultKeyNonce();
    Incoming_Key_Nonce getSessionKeyNonce(int32_t direction, uint16_t packetId, uint8_t packetType,
                                          uint64_t generation);

    // ---- Ping, round-trip time and resend interval ---------------------------------------------------------

    // Remembers when PING `packetId` left (an id already waiting keeps its first time).
    void pingSent(uint16_t packetId);
    // Turns the PONG for PING `packetId` into a round-trip sample; unknown ids are ignored. With 16 or more
    // pings still waiting, those older than three times this round trip are forgotten.
    void pongReceived(uint16_t packetId);
    // How many pings sent are still waiting for their pong.
    size_t pingsWaiting() const;
    // Adds a round-trip sample; the newest 20 give the average and its standard deviation (valid from 6).
    void addPingSample(uint64_t roundTrip);
    // The resend interval after `resendCount` resends: (deviation * 3 + ping + 50, or 500 without valid
    // pings) * 1.4^resendCount, limited to 300..15,000 ms.
    uint32_t getResendTimeout(int32_t resendCount);
    // 0 with the value, or ERROR_currently_not_possible with fewer than 6 samples.
    int32_t getPing(int32_t& ping);
    int32_t getPingDeviation(float& deviation);

    // ---- Receive accounting and statistics -----------------------------------------------------------------

    // Counts an accepted packet, follows the peer's address and measures loss. Returns 0 accepted; 1 failed;
    // 2 accepted from a new address (taken over); 3 refused: a new address within 10 s of the last change,
    // before the handshake's keys are installed, or from a packet that `sealedWithSessionKeys` says was not
    // opened with those keys (anyone can seal a packet with the public pre-handshake key).
    int32_t receivedPacket(uint8_t packetType, uint16_t packetId, uint32_t size, const VL_Endpoint_Both& source,
                           const std::optional<Local_Address>& arrivalInfo, bool sealedWithSessionKeys = true);
    void countSent(uint8_t packetType, uint64_t bytes, uint64_t packets);
    void countReceived(uint8_t packetType, uint64_t bytes, uint64_t packets);
    // Category 0..2, or 3 for the sum of the three.
    uint64_t getPacketsSent(uint32_t category);
    uint64_t getBytesSent(uint32_t category);
    uint64_t getPacketsReceived(uint32_t category);
    uint64_t getBytesReceived(uint32_t category);
    // Loss of the peer's packets as measured here (fraction 0..1). Returns 0.
    int32_t getPacketLoss(uint32_t category, float& loss);
    // `own`: as getPacketLoss. Otherwise the loss of our packets as the server reported it, or
    // ERROR_currently_not_possible before its first report.
    int32_t getReportedPacketLoss(uint32_t category, bool own, float& loss);
    // Milliseconds since construction.
    int64_t getConnectedTime();
    // Adds a sample to the three bandwidth histories (at most one a second).
    void sampleBandwidth(uint64_t now);
    Bandwidth_Rates getBandwidthLastSecond(uint32_t category);
    Bandwidth_Rates getBandwidthLastMinute(uint32_t category);

    // ---- Connection info exchanged with the server ---------------------------------------------------------

    // Our measurements as "connection_..." parameters (no command word). Returns 0.
    int32_t buildConnectionInfo(std::string& out);
    // Takes the server's report about us: address, port, client-to-server losses, idle time. Returns 0, or
    // the record's error at the first missing (1539) or malformed (1540) key; values read before it stay.
    int32_t parseConnectionInfo(ParameterParser& record);
    // The four "connection_server2client_packetloss_*" values into the reported loss, all or none.
    int32_t parseServerToClientLoss(ParameterParser& record);
    // The server's values, current for 5000 ms after a complete report; else ERROR_currently_not_possible.
    int32_t getClientIpText(std::string& ip);
    int32_t getClientPort(uint32_t& port);
    int32_t getIdleTime(uint64_t& idleTime);
    // True within 700 ms of the last complete report.
    bool isServerInfoFresh(uint64_t now);
    // For the other end of a connection: sets the connection properties present in `record` (those whose
    // flags share a bit with `mask`), and on success takes their four server-to-client losses as the reported
    // loss and stamps the report time. Returns the property set's error code.
    int32_t applyConnectionInfo(ParameterParser& record, uint32_t mask);
    // Writes connection_connected_time, connection_client_ip (the peer's address, IPv6 in brackets) and
    // connection_client_port (the peer's port) into the connection properties.
    void updateAddressVariables();
    // A copy of the connection properties.
    Variables getVariables();

private:
    struct Id_Generation {
        uint16_t id = 0xFFFF;
        uint64_t generation = UINT64_MAX;
    };
    using Sorted_List = std::map<uint16_t, std::unique_ptr<IncomingPacket>>;
    struct Fragment_Scan {
        bool active = false;
        Sorted_List::iterator position;
    };
    struct Cached_Key {
        uint64_t generation = 0;
        std::array<uint8_t, 64> digest{};
    };

    static void advance(Id_Generation& counter);
    static uint32_t categoryOf(uint8_t packetType);
    static size_t typeIndex(uint8_t packetType);
    std::unique_ptr<IncomingPacket> continueFragmentRun(uint8_t packetType, Sorted_List::iterator candidate);
    // What a kept packet costs: its buffer, its record and its list entry.
    static size_t heldBytes(const IncomingPacket& packet);
    // Moves the gap-free end of type t's list forward over the ids present behind it; the packets it passes
    // no longer wait for a missing one.
    void advanceGapFreeEnd(size_t t);
    void setCommandInProcess(uint8_t packetType);
    size_t digestSize() const;
    size_t ivBytesUsed() const;
    void rebuildDummySignatureSha1(size_t ivBytes);
    uint64_t statsSum(size_t group, uint32_t category) const;

    std::recursive_mutex m_mutex;            // the object lock: every field not under another lock
    std::recursive_mutex m_packetListMutex;  // ordered receive state; taken after the object lock

    std::string m_connectionToken;
    std::array<uint64_t, 16> m_stats{};  // packets sent, bytes sent, packets received, bytes received x 4
    std::array<float, 4> m_packetLoss{};
    std::array<float, 4> m_reportedLoss{-1.0f, -1.0f, -1.0f, -1.0f};
    std::string m_clientIp;
    uint32_t m_clientPort = 0;
    uint64_t m_idleTime = 0;

    int32_t m_ping = 0;
    float m_pingDeviation = 0.0f;
    bool m_pingValid = false;
    std::deque<uint64_t> m_PingData;  // newest first
    uint64_t m_pingCount = 0;
    uint64_t m_PingDataSum = 0;
    uint64_t m_pingDataSquareSum = 0;

    std::atomic<uint64_t> m_lastReceivedTime{0};
    mutable std::mutex m_pingSentMutex;  // never held while another lock of the connection is taken
    std::unordered_map<uint16_t, uint64_t> m_pingSentTimes;

    uint16_t m_iClientID = 0;
    const uint32_t m_socketID;
    std::string m_alphaHash;
    std::string m_betaHash;
    std::array<uint8_t, 64> m_ivStruct{};
    int32_t m_cryptoMode = 0;
    std::array<uint8_t, 8> m_dummySignature{};
    std::string m_serverPublicKey;
    Protocol_Cipher_Choice m_cipher;  // m_EncryptionCipher and the hash's registry index

    int64_t m_lastAddressChange = 0;
    std::atomic<bool> m_shutdownPending{false};
    std::atomic<uint64_t> m_shutdownTime{0};
    bool m_handShakeConfirmedIP = false;
    bool m_cryptoInitComplete = false;
    const bool m_unencryptedAcks = true;
    std::atomic<bool> m_voiceTrailerAccepted{false};
    std::atomic<bool> m_commandCompressionAccepted{false};
    std::atomic<bool> m_dead{false};
    uint64_t m_lastHandshakeProgress = 0;
    uint64_t m_connectTime = 0;
    uint64_t m_serverInfoTime = 0;
    Variables m_variables;  // built on the connection-property prototype

    // Under m_packetListMutex (the in-process gates are also read before taking it).
    std::array<std::atomic<bool>, 2> m_commandInProcess{};
    std::array<Sorted_List, TYPE_COUNT> m_SortedPacketList;
    std::array<Fragment_Scan, TYPE_COUNT> m_fragmentScan;
    std::array<uint16_t, TYPE_COUNT> m_lastDeliveredID;
    // Every id after the last delivered one up to this one is in the list; the packets after it wait for a
    // missing one and hold m_waitingBytes together (both types).
    std::array<uint16_t, TYPE_COUNT> m_gapFreeEnd;
    size_t m_waitingBytes = 0;
    // Under the object lock.
    std::array<Id_Generation, TYPE_COUNT> m_PacketID;
    std::array<std::deque<bool>, TYPE_COUNT> m_receiveWindow;  // front: the highest received id
    std::array<Id_Generation, TYPE_COUNT> m_highestReceived;
    std::array<std::array<std::deque<Cached_Key>, TYPE_COUNT>, 2> m_keyCache;  // [direction][type]
    std::vector<BandwidthCalculator> m_bandwidth;  // speech, keepalive, control

    std::shared_ptr<GenericSocketData> m_socket;
    VL_Endpoint_Both m_remoteAddress;
    std::optional<Local_Address> m_arrivalInfo;

    uint16_t m_commandKeySwitchID = 0;
    uint64_t m_commandKeySwitchGeneration = 0;
    bool m_commandKeySwitchSet = false;

    std::mutex m_packetCacheMutex;  // never held while another lock of the connection is taken
    std::list<std::unique_ptr<IncomingPacket>> m_packetCache;

    std::shared_ptr<I_Connection_Clock> m_clock;
};

}  // namespace com::velmora
