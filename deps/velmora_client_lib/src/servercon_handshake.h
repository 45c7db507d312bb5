// The client's side of the connection handshake with a voice server: the clientinitiv text, the checks of the
// server's answer (initivexpand2 or initivxalpha), the key agreement whose secret it installs in the
// connection, and the reply (clientek or clientivxalpha) after which clientinit is sent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace com::velmora {

class Connection;
class EccKeyPair;
class IncomingPacket;
class ParameterParser;

// Where the packet that completed a server command sits in the server's COMMAND stream: the id and generation
// of its last fragment (its only packet when the command was not split).
struct Reply_Position {
    uint16_t lastPacketId = 0;
    uint64_t generation = 0;
};

// The position of a command delivered by the connection's ordered delivery. A joined command carries its first
// fragment's id and generation; the connection's last delivered COMMAND id is its last fragment. Call it while
// the command is still in process (before the connection delivers the next one).
Reply_Position reply_position(const IncomingPacket& command, Connection& connection);

// The first received COMMAND id (with generation) that opens with the agreed keys: the one after `reply`.
Reply_Position key_switch_after(const Reply_Position& reply);

// The "ip" value of clientinitiv: the address as the caller dialled it, or empty for "127.0.0.1" and for texts
// that begin with "10.", "192.168.", "::1", "fe80::" or "FE80::".
std::string clientinitiv_ip(const std::string& dialledAddress);

// The clientinitiv text: alpha (`alphaBase64`, the Base64 text of the 10 alpha bytes), omega (the identity's
// public key text), ot=1, a=1 and ip (clientinitiv_ip of the dialled address).
std::string build_clientinitiv(const std::string& alphaBase64, const std::string& omega,
                               const std::string& dialledAddress);

// Gives a new connection the 10 alpha bytes as the start of its shared IV and their SHA-256 digest as its alpha
// digest. False when `alpha` does not have 10 bytes or the connection refuses a value.
bool prepare_connection_alpha(Connection& connection, const std::string& alpha);

// What the handshake needs from the server connection handler that owns it.
class I_Handshake_Host {
public:
    virtual ~I_Handshake_Host() = default;
    // The handler's id, the log id of its lines.
    virtual uint64_t handshakeLogId() = 0;
    // The packet handler's finishINIT: the server has answered, so the INIT packet is no longer resent.
    // Called before the handler mutex is taken.
    virtual void finishInit() = 0;
    // Takes the handler mutex; the handshake holds it until the answer is processed.
    virtual std::unique_lock<std::recursive_mutex> lockHandler() = 0;
    // True while the connection status is STATUS_CONNECTING.
    virtual bool isConnecting() = 0;
    // The packet handler's connection to the server, or null when there is none.
    virtual std::shared_ptr<Connection> serverConnection() = 0;
    // The own identity key pair (owned by the host); null when no connect call has set one.
    virtual EccKeyPair* identity() = 0;
    // Sends a command without a return code through the handler's send operation. 0 or the send's error.
    virtual uint32_t sendHandshakeCommand(const std::string& text) = 0;
    // The server identifier check: `identifier` is the Base64 SHA-256 of the server's omega text as received.
    // True refuses the server. The host runs its callback, or its own default check when the callback is absent.
    virtual bool refusesServerIdentifier(const std::string& identifier) = 0;
    // Builds and sends clientinit (build_clientinit) and updates the own-client copies. 0 or an error code;
    // may throw std::invalid_argument for a connection with an unknown cipher.
    virtual uint32_t sendClientInit() = 0;
};

// Processes the server's handshake answers for one server connection handler. Not thread-safe by itself: the
// host's handler mutex (taken through the host) serialises the answers.
class Server_Connection_Handshake {
public:
    static constexpr int64_t MAX_CLOCK_DIFFERENCE = 43200;  // seconds between the server's and our clock

    // `wallClock` answers seconds since 1970 (null: the system clock); tests inject their own.
    explicit Server_Connection_Handshake(I_Handshake_Host& host, std::function<int64_t()> wallClock = {});

    // "initivexpand": the older exchange it stands for is not supported; always 1037.
    uint32_t onInitivexpand(ParameterParser& command);
    // "initivexpand2" (crypto mode 2) and "initivxalpha" (crypto mode 3). `reply` is where the answer's last
    // packet sits (reply_position); received commands after it open with the agreed keys. 0 when the reply
    // and clientinit were sent, else the error code that ends the connection (1, 1024, 1037, 1039, 1539, 1540,
    // 1797 or the send's code). An answer after the keys were installed is ignored (0, logged).
    uint32_t onInitivexpand2(ParameterParser& command, const Reply_Position& reply);
    uint32_t onInitivxalpha(ParameterParser& command, const Reply_Position& reply);

private:
    struct Common_Fields;
    uint32_t readCommon(ParameterParser& command, bool withEpsilon, Common_Fields& out);
    // Decodes the answer's beta and returns the connection when a first answer of `betaSize` bytes may be
    // applied; otherwise null, with `rc` the result to give (0 for an ignored second answer).
    std::shared_ptr<Connection> connectionForAnswer(const Common_Fields& fields, size_t betaSize,
                                                    std::vector<uint8_t>& beta, uint32_t& rc);
    uint32_t runMode2(Common_Fields& fields, const Reply_Position& reply);
    uint32_t runMode3(Common_Fields& fields, const Reply_Position& reply);
    uint32_t guarded(const char* word, const std::function<uint32_t()>& body);
    // The key of the last block of the server's chain data. ERROR_ok, or the library's number for the
    // key-chain status that says why the data is unreadable (logged).
    uint32_t readChainKey(const std::vector<uint8_t>& chainData, std::array<uint8_t, 32>& key);
    bool identifierRefused(const std::string& omega);
    void warn(const std::string& text);
    void info(const std::string& text);

    I_Handshake_Host& m_host;
    std::function<int64_t()> m_wallClock;
};

}  // namespace com::velmora
