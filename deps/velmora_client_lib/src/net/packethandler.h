// The client's packet handler: the one connection to the server (key 1), the INIT exchange with its
// puzzles, resends and time-out, and the filter that lets only the server's handshake replies through
// before the server has assigned a client id.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmcrypto/src/pow/pow_puzzle.h"
#include "velmora_common_lib/src/net/packethandler_base.h"
#include "velmora_common_lib/src/packet/init_packets.h"

namespace com::velmora {

class GenericSocketData;

class PacketHandler : public PacketHandler_Base {
public:
    // The most trailing zero bits a proof-of-work challenge may ask for. A challenge of s bits takes 2^s
    // attempts on average; the six search jobs make about 2 million attempts a second each on a desktop
    // core, some 60 million (2^25.8) in the step's 5 s. At 25 bits the average search (2.8 s) fits the step;
    // from 26 bits on it is longer than the step, so the attempt would more likely time out than succeed. A
    // harder challenge is refused rather than searched in vain.
    static constexpr uint8_t DEFAULT_MAX_POW_SECURITY = 25;

    // What a test may replace; the defaults are the system's clocks and the library's build number.
    struct Options {
        Packet_Handler_Clocks clocks;
        std::optional<uint64_t> buildNumber;  // carried in every INIT packet
        std::optional<uint8_t> maxPowSecurity;  // DEFAULT_MAX_POW_SECURITY when empty
    };

    // `udp` (the UDP client) and `body` (the server connection handler) must outlive the handler. Starts
    // the 10 ms timer. The owner detaches the handler's sockets (UDPSocket::remove_receiver) before it
    // destroys the handler.
    PacketHandler(I_UDP_Packet_Sender* udp, SCBody* body, SCBody_Pending_Connection_Limiter* limiter,
                  uint64_t serverId, Options options = {});
    // Stops the timer, abandons a puzzle being solved and stops the proof-of-work solver, then the base.
    ~PacketHandler() override;

    // Creates the server's connection (id 1) to `address` (a UDP endpoint) through `socketData`. The handler
    // must not hold a connection yet.
    void addServerConnection(const VL_Endpoint_Both& address, std::shared_ptr<GenericSocketData> socketData);
    // Starts the INIT exchange: `command` is the text that steps 4 and 8 carry (" c=<cipher>" is added),
    // `seed` the first step-0 counter, `ciphers` the acceptable cipher numbers (only 0 and 1 count). Sends
    // step 0.
    void startINIT(const std::string& command, uint32_t seed, const std::vector<int32_t>& ciphers);
    // Ends the exchange well: no more INIT resends or time-out.
    void finishINIT();

    int32_t setClientID(const VL_Endpoint_Both& endpoint, uint16_t clientId, bool keepVoiceTrailer,
                        bool allowCompression) override;
    void dropConnection(uint16_t clientId) override;
    void onConnectionClosing(const VL_Endpoint_Both& endpoint) override {}
    // The connection under key 1, whatever is asked for.
    std::shared_ptr<Connection> getConnection(uint16_t clientId, const VL_Endpoint_Both& endpoint) override;
    void inINITPacket(const IncomingPacket& packet) override;
    void onTimer(uint64_t now) override;
    // While the INIT exchange runs, every 10 ms tick (its resends and time-out); afterwards the base's.
    uint64_t next_due_ms(uint64_t now) const override;
    void inHandshakeCommand(const std::shared_ptr<Connection>& connection,
                            std::unique_ptr<IncomingPacket> packet) override;

private:
    // Builds the next step-0 packet; takes the INIT lock held and releases it.
    std::unique_ptr<OutgoingINITPacket> createINITStart(std::unique_lock<std::recursive_mutex> lock);
    std::unique_ptr<OutgoingINITPacket> makeStep(uint8_t step, const std::string& data) const;
    // Sends `packet` as the exchange's current step. With `attempt`, nothing is sent once that attempt's
    // abandon mark is set (an answer computed for an exchange that has ended meanwhile).
    void sendINITPacket(std::unique_ptr<OutgoingINITPacket> packet, const std::atomic<bool>* attempt = nullptr);
    // Marks the puzzles of the current attempt abandoned and gives the next attempt a fresh mark; the caller
    // holds m_InitLock.
    void abandonPuzzles();
    void inINITPacket_Ciphers(const IncomingINITPacket& packet);
    void inINITPacket_SetPuzzle(const IncomingINITPacket& packet, bool firstPuzzle);
    void inINITPacket_SetPuzzle_2(const IncomingINITPacket& packet);
    // The INIT command text with " c=<chosen cipher>", the cipher selected on the connection; empty when no
    // cipher is common or there is no connection.
    std::optional<std::string> chooseCipherText();
    // Delivers "dummy_connectfailed status=<status>", ends the exchange and drops the server connection it
    // failed on (not one that the receiver of the notice made for a new attempt).
    void reportConnectFailure(int32_t status);

    mutable std::recursive_mutex m_InitLock;
    std::unique_ptr<OutgoingINITPacket> m_LastInitPacket;
    uint32_t m_InitCounter = 0;
    uint32_t m_InitTimestamp = 0;  // wall-clock seconds at startINIT; written big-endian into step 0
    uint64_t m_StepSentTime = 0;
    uint64_t m_LastSendTime = 0;
    std::string m_InitCommand;
    int32_t m_PuzzleLevel = 0;
    int32_t m_InitRestarts = 0;
    uint16_t m_ClientCiphers = 0;
    uint16_t m_ServerCiphers = 1;
    // The puzzle step (3 or 7) the server already answered our current step with: each of our steps takes
    // one puzzle, so repeated puzzle datagrams queue no further work.
    uint8_t m_PuzzleStepTaken = 0;
    // Set when the attempt it belongs to fails, restarts or ends, so that an RSA puzzle of a server-chosen
    // size stops holding the receive thread and a proof-of-work search stops its threads.
    std::shared_ptr<std::atomic<bool>> m_PuzzleCancel = std::make_shared<std::atomic<bool>>(false);
    const uint64_t m_BuildNumber;
    const uint8_t m_MaxPowSecurity;
    velmcrypto::pow::Pow_Puzzle m_PowPuzzle;
};

}  // namespace com::velmora
