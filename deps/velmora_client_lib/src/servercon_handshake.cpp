/*
 * Carries the client through the key handshake: it builds the opening command, checks the server's
 * answer and installs the connection's keys. Both kinds of answer take the same path: finish init,
 * lock the handler, require a connecting state, read the shared fields, then run mode 2 or mode 3.
 * Either mode checks the server's key chain and signature, sends its own signed ephemeral key,
 * sets the packet position for the key switch, installs the secret and only then sends client
 * init. The Connection holds the state between steps, and the alpha has to be stored there before
 * an answer is processed.
 */
#include "velmora_client_lib/src/servercon_handshake.h"

#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmcrypto/src/keychain/key_chain_ptr.h"
#include "velmcrypto/src/sha2.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/p256_key.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/encryption/x25519.h"
#include "velmora_common_lib/src/keychain_error_map.h"
#include "velmora_common_lib/src/packet/incomingpacket.h"
#include "velmora_common_lib/src/packet/packet_types.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/commandbuilder.h"

namespace com::velmora {

namespace {

const char* const kChannel = "SCHandler";
constexpr size_t kAlphaSize = 10;
// In mode 2 alpha and beta lie side by side in the IV block: alpha fills bytes 0 to 9 and beta
// bytes 10 to 63, 64 bytes together.
constexpr size_t kBetaSizeMode2 = 54;
constexpr size_t kBetaSizeMode3 = 32;

using Bytes = std::vector<uint8_t>;

std::string base64_of(const uint8_t* data, size_t size) {
    return velmcrypto::base64_encode_to_string(Bytes(data, data + size));
}

std::array<uint8_t, 32> sha256_of(const uint8_t* data, size_t size) {
    std::array<uint8_t, 32> digest{};
    velmcrypto::sha2::sha256(data, size, digest.data());
    return digest;
}

// Appends the value with its highest byte first, so 258 becomes six zero bytes, then 1 and 2. The
// result is part of signed messages, so a change in width or byte order would make the signatures
// fail.
void put_be64(Bytes& out, uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// A decimal number of digits only that fits 64 bits.
std::optional<uint64_t> parse_decimal(const std::string& text) {
    // The largest 64-bit value has 20 digits, so anything longer is refused, even if the surplus
    // digits are leading zeros.
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so the value never wraps. After 1844674407370955161 a digit 5
        // passes and gives the largest 64-bit value, while a digit 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The key of the last block of the server's chain data, derived from the trusted root, into `key`. Returns the
// key-chain status: 0, or why the data is no chain of at least one block or a key does not derive.
int last_chain_key(const Bytes& chainData, std::array<uint8_t, 32>& key) {
    using namespace com::velmora3::vl3cert;
    // The parser reports its status through this variable, and the chain may be used only when it
    // is OK.
    int code = 0;
    Key_Chain_Ptr chain =
        Key_Chain_Ptr::parse(built_in_root(), chainData.data(), static_cast<uint32_t>(chainData.size()), code);
    if (code != OK) return code;
    uint32_t count = 0;
    if (const int rc = chain.count(count); rc != OK) return rc;
    if (count == 0) return INVALID;  // a chain without blocks has no key to agree on
    Public_Key last;
    // The key is derived block by block starting at the built-in root, so it depends on the whole
    // chain and not just on the last block's bytes.
    if (const int rc = chain.last_derived_key(built_in_root(), last); rc != OK) return rc;
    if (last.empty()) return INVALID_KEY;
    std::memcpy(key.data(), last.key.data, key.size());
    return OK;
}

// The server's identity key from its exported text (Base64 of the key record).
class Server_Identity_Key {
public:
    // Never reports failure itself: text that decodes to nothing, or a record that cannot be read,
    // leaves the key unset. Callers have to ask imported() before they rely on the key.
    explicit Server_Identity_Key(const std::string& omega) {
        register_crypto_descriptors();  // the record is read with the registered math descriptor
        const Bytes raw = velmcrypto::base64_decode_to_bytes(omega);
        if (!raw.empty()) m_key.read_record(raw.data(), raw.size());
    }

    bool imported() const { return m_key.has_key(); }
    // True when `signature` (DER) is this key's signature over the digest.
    bool verifies(const Bytes& signature, const std::array<uint8_t, 32>& digest) const {
        // An empty signature, as left by undecodable Base64, is refused here without asking the
        // key.
        return !signature.empty() && m_key.verifies(signature.data(), signature.size(), digest.data(), digest.size());
    }

private:
    P256_Key m_key;
};

}  // namespace

// Gives the id and generation of the last packet of an answer that may span several packets. If it
// starts at id 65534 in generation 3 and the last delivered id is 1, the ids have wrapped and the
// result is id 1 in generation 4. An answer in a single packet has equal ids and keeps its
// generation.
Reply_Position reply_position(const IncomingPacket& command, Connection& connection) {
    const uint16_t first = command.getPacketId();
    const uint16_t last = connection.getLastDeliveredID(COMMAND);
    // A negative generation counts as 0, since the cast to unsigned would otherwise turn it into a
    // huge number.
    const uint64_t generation = command.getGeneration() < 0 ? 0 : static_cast<uint64_t>(command.getGeneration());
    // A run that crosses id 65535 ends in the next generation.
    return Reply_Position{last, generation + (last < first ? 1 : 0)};
}

// The position right after the answer. Id 9 in generation 0 gives 10 in generation 0, and id 65535
// gives 0 in generation 1, because the 16-bit sum wraps. In this result lastPacketId holds the
// following id, not the last one of the answer.
Reply_Position key_switch_after(const Reply_Position& reply) {
    const uint16_t next = static_cast<uint16_t>(reply.lastPacketId + 1);
    return Reply_Position{next, reply.generation + (next == 0 ? 1 : 0)};
}

std::string clientinitiv_ip(const std::string& dialledAddress) {
    static const char* const kPrivatePrefixes[] = {"10.", "192.168.", "::1", "fe80::", "FE80::"};
    if (dialledAddress == "127.0.0.1") return {};
    for (const char* prefix : kPrivatePrefixes)
        if (dialledAddress.rfind(prefix, 0) == 0) return {};
    return dialledAddress;
}

std::string build_clientinitiv(const std::string& alphaBase64, const std::string& omega,
                               const std::string& dialledAddress) {
    CommandBuilder builder("clientinitiv");
    builder.addParam("alpha", alphaBase64, true);
    builder.addParam("omega", omega, true);
    // The same key type that readCommon demands in the server's answer.
    builder.addParam("ot", uint32_t{1});
    builder.addParam("a", uint32_t{1});
    builder.addParam("ip", clientinitiv_ip(dialledAddress), true);
    return builder.toString();
}

// Stores the alpha in two forms, raw at the start of the IV block and as its SHA-256 hash. A wrong
// length is refused before anything is written. If the IV write fails, the hash is not set, so a
// false result means the connection is not ready for the handshake.
bool prepare_connection_alpha(Connection& connection, const std::string& alpha) {
    if (alpha.size() != kAlphaSize) return false;
    const auto digest = sha256_of(reinterpret_cast<const uint8_t*>(alpha.data()), alpha.size());
    return connection.writeIVBlock(reinterpret_cast<const uint8_t*>(alpha.data()), 0, alpha.size()) &&
           connection.setAlphaHash(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The parameters both answers share, as received, and the server time.
struct Server_Connection_Handshake::Common_Fields {
    std::string l;
    std::string beta;
    std::string omega;
    std::string proof;
    // Filled only for mode 3, and left empty when the answer is an initivexpand2.
    std::string epsilon;
    uint64_t time = 0;
};

// A caller may supply its own clock, which has to count seconds since the Unix epoch like the
// default one. An empty function is replaced here, so m_wallClock can be called without a check
// later.
Server_Connection_Handshake::Server_Connection_Handshake(I_Handshake_Host& host, std::function<int64_t()> wallClock)
    : m_host(host), m_wallClock(std::move(wallClock)) {
    if (!m_wallClock) {
        m_wallClock = [] {
            return static_cast<int64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count());
        };
    }
}

void Server_Connection_Handshake::warn(const std::string& text) {
    logging::logMessage(text, logging::LogLevel_WARNING, kChannel, m_host.handshakeLogId());
}

void Server_Connection_Handshake::info(const std::string& text) {
    logging::logMessage(text, logging::LogLevel_INFO, kChannel, m_host.handshakeLogId());
}

// The oldest form of the answer is turned down without looking at its parameters.
uint32_t Server_Connection_Handshake::onInitivexpand(ParameterParser&) {
    return ERROR_server_version_outdated;
}

// Runs the body and turns a standard exception into an error code. The callers take the handler
// lock before calling this, so it is still held while the failure is logged.
uint32_t Server_Connection_Handshake::guarded(const char* word, const std::function<uint32_t()>& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        // Whatever the server sent, a failure inside the library ends this connection, never the process.
        warn(std::string("exception while processing ") + word + ": " + error.what());
        return ERROR_failed_connection_initialisation;
    }
}

// Reads and checks what both answers have in common. It stops at the first missing parameter and
// returns the parser's error. The strings stay encoded as received, and decoding them is left to
// the two modes.
uint32_t Server_Connection_Handshake::readCommon(ParameterParser& command, bool withEpsilon, Common_Fields& out) {
    uint64_t hint = 0;
    const uint32_t keyType = command.getUInt32("ot", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    if (keyType != 1) {
        warn("received invalid virtual server public key type - abort connection");
        return ERROR_failed_connection_initialisation;
    }
    std::string timeText;
    struct Field {
        const char* key;
        std::string* value;
    };
    const Field fields[] = {{"l", &out.l},           {"beta", &out.beta},
                            {"omega", &out.omega},   {"proof", &out.proof},
                            {"epsilon", &out.epsilon}, {"time", &timeText}};
    for (const Field& field : fields) {
        // Compares the target address and not the key text, to leave out epsilon for mode 2, where
        // asking for it would fail the whole answer.
        if (!withEpsilon && field.value == &out.epsilon) continue;
        *field.value = command.getString(field.key, hint);
        if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    }
    const std::optional<uint64_t> serverTime = parse_decimal(timeText);
    if (!serverTime) {
        warn("invalid server time - abort connection");
        // Unreadable time text gives the same error as a clock that is too far off, and only the
        // log tells the two apart.
        return ERROR_server_time_difference_too_large;
    }
    out.time = *serverTime;
    const int64_t now = m_wallClock();
    const uint64_t ours = now < 0 ? 0 : static_cast<uint64_t>(now);
    // Subtracts the smaller from the larger because the values are unsigned. With 100 on our side
    // and 130 on the server's the difference is 30, where a plain subtraction would wrap to a huge
    // number. A difference of exactly the limit is still accepted.
    const uint64_t difference = ours > out.time ? ours - out.time : out.time - ours;
    if (difference > static_cast<uint64_t>(MAX_CLOCK_DIFFERENCE)) {
        warn("client server time difference too large - abort connection");
        return ERROR_server_time_difference_too_large;
    }
    return ERROR_ok;
}

// Logs the raw key-chain status but returns the mapped client error, so callers deal with one set
// of codes.
uint32_t Server_Connection_Handshake::readChainKey(const std::vector<uint8_t>& chainData,
                                                  std::array<uint8_t, 32>& key) {
    const int status = last_chain_key(chainData, key);
    if (status == 0) return ERROR_ok;
    warn("invalid server key chain (" + std::to_string(status) + ") - abort connection");
    return mapKeyChainError(static_cast<uint32_t>(status));
}

bool Server_Connection_Handshake::identifierRefused(const std::string& omega) {
    // The identifier is the hash of the omega text as received, not of the decoded key, encoded in
    // Base64. The host decides whether it is acceptable, and true means the connection has to end.
    const auto digest = sha256_of(reinterpret_cast<const uint8_t*>(omega.data()), omega.size());
    if (!m_host.refusesServerIdentifier(base64_of(digest.data(), digest.size()))) return false;
    info("Received invalid ServerUniqueIdentifier from server, disconnected");
    return true;
}

uint32_t Server_Connection_Handshake::onInitivexpand2(ParameterParser& command, const Reply_Position& reply) {
    // Comes before the handler lock is taken. The connecting state is then tested under the lock,
    // so an answer that arrives in any other state is dropped before it is parsed.
    m_host.finishInit();
    auto lock = m_host.lockHandler();
    return guarded("initivexpand2", [&]() -> uint32_t {
        if (!m_host.isConnecting()) return ERROR_undefined;
        Common_Fields fields;
        if (const uint32_t rc = readCommon(command, false, fields); rc != 0) return rc;
        return runMode2(fields, reply);
    });
}

uint32_t Server_Connection_Handshake::onInitivxalpha(ParameterParser& command, const Reply_Position& reply) {
    m_host.finishInit();
    auto lock = m_host.lockHandler();
    return guarded("initivxalpha", [&]() -> uint32_t {
        if (!m_host.isConnecting()) return ERROR_undefined;
        Common_Fields fields;
        // Passing true makes epsilon mandatory, which is the only difference from the mode 2 entry
        // point up to the run itself.
        if (const uint32_t rc = readCommon(command, true, fields); rc != 0) return rc;
        return runMode3(fields, reply);
    });
}

// Decodes beta and returns the connection if this answer may still set keys. On null the caller
// has to return rc as it stands, and that need not be an error: for a repeated answer it is
// ERROR_ok, so the running connection goes on.
std::shared_ptr<Connection> Server_Connection_Handshake::connectionForAnswer(const Common_Fields& fields,
                                                                             size_t betaSize, Bytes& beta,
                                                                             uint32_t& rc) {
    beta = velmcrypto::base64_decode_to_bytes(fields.beta);
    // The length must match exactly, because the decoded bytes fill a fixed part of the
    // connection's state: 54 bytes behind the alpha in mode 2, a 32-byte hash in mode 3.
    if (beta.size() != betaSize) {
        warn("iv data invalid - abort connection");
        rc = ERROR_failed_connection_initialisation;
        return nullptr;
    }
    std::shared_ptr<Connection> connection = m_host.serverConnection();
    if (!connection) {
        warn("can not process iv data - abort connection");
        rc = ERROR_failed_connection_initialisation;
        return nullptr;
    }
    if (connection->isCryptoInitComplete()) {
        // The connection keeps the keys of the first answer: a second one must not touch its IV or install
        // a second secret.
        info("ignored a second handshake answer");
        rc = ERROR_ok;
        return nullptr;
    }
    return connection;
}

// The chain supplies the key for the exchange, while the identity key in omega proves that the
// server stands behind that chain. Nothing is sent until both have been checked.
uint32_t Server_Connection_Handshake::runMode2(Common_Fields& fields, const Reply_Position& reply) {
    Bytes beta;
    uint32_t rc = 0;
    const std::shared_ptr<Connection> connection = connectionForAnswer(fields, kBetaSizeMode2, beta, rc);
    if (!connection) return rc;
    connection->setCryptoMode(2);
    // Written behind the alpha, which has to be in place already. Writing at offset 0 would
    // destroy it.
    connection->writeIVBlock(beta.data(), kAlphaSize, beta.size());

    const Bytes chainData = velmcrypto::base64_decode_to_bytes(fields.l);
    std::array<uint8_t, 32> blockKey{};
    if (const uint32_t rc = readChainKey(chainData, blockKey); rc != ERROR_ok) return rc;

    Server_Identity_Key serverKey(fields.omega);
    if (!serverKey.imported()) {
        warn("failed to read server encrytion data - abort connection");
        return ERROR_failed_connection_initialisation;
    }
    // The signature covers the hash of the decoded chain bytes, not of the Base64 text in l. It
    // ties the chain to the identity key in omega.
    if (!serverKey.verifies(velmcrypto::base64_decode_to_bytes(fields.proof),
                            sha256_of(chainData.data(), chainData.size()))) {
        warn("verify encryption failed - abort connection");
        return ERROR_failed_connection_initialisation;
    }

    uint8_t ephemeralPublic[32];
    uint8_t ephemeralPrivate[32];
    uint8_t secret[64];
    // Our fresh private key is combined with the key of the last chain block. The server can reach
    // the same secret once it has received our public half.
    if (com::velmora3::vl3cert::create_key_pair(ephemeralPublic, ephemeralPrivate) != 0 ||
        com::velmora3::vl3cert::key_exchange(secret, blockKey.data(), ephemeralPrivate) != 0) {
        warn("failed to calculate encryption data - abort connection");
        return ERROR_failed_connection_initialisation;
    }
    std::memset(ephemeralPrivate, 0, sizeof ephemeralPrivate);

    // Asked only after the proof was verified, so the host judges the identifier of a key that has
    // really signed this chain.
    if (identifierRefused(fields.omega)) return ERROR_server_invalid_id;

    EccKeyPair* identity = m_host.identity();
    // We sign our public key followed by the server's beta, 32 + 54 = 86 bytes. The beta binds the
    // proof to this handshake, so it cannot be used for one with another beta.
    Bytes signedData(ephemeralPublic, ephemeralPublic + sizeof ephemeralPublic);
    signedData.insert(signedData.end(), beta.begin(), beta.end());
    // A missing identity and a failed signature both end up as an empty proof, so one check covers
    // them.
    const Bytes proof = identity ? identity->sign(signedData.data(), signedData.size()) : Bytes{};
    if (proof.empty()) {
        warn("failed to sign the ephemeral key - abort connection");
        return ERROR_failed_connection_initialisation;
    }
    CommandBuilder clientek("clientek");
    clientek.addParam("ek", base64_of(ephemeralPublic, sizeof ephemeralPublic), true);
    clientek.addParam("proof", base64_of(proof.data(), proof.size()), true);
    // The server needs ek to compute the secret, so the command has to go out before our side
    // installs the new keys. If sending fails, no keys are installed.
    if (const uint32_t rc = m_host.sendHandshakeCommand(clientek.toString()); rc != 0) return rc;

    const Reply_Position switchPoint = key_switch_after(reply);
    // Set before the keys are installed, so the connection already knows the position when they
    // arrive. If the answer ended at id 1, the switch lies at id 2 of the same generation.
    connection->setCommandKeySwitch(switchPoint.lastPacketId, switchPoint.generation);
    const int32_t installed = connection->initCryptoMode2(secret, fields.omega);
    std::memset(secret, 0, sizeof secret);
    if (installed != 0) return ERROR_failed_connection_initialisation;

    // Comes last, when the session keys are in place.
    return m_host.sendClientInit();
}

// In contrast to mode 2, both sides bring a fresh X25519 key. The chain's block key is not part of
// the exchange here but checks the server's signature, and beta is kept as a hash of its own and
// not written into the IV block.
uint32_t Server_Connection_Handshake::runMode3(Common_Fields& fields, const Reply_Position& reply) {
    Bytes beta;
    uint32_t rc = 0;
    const std::shared_ptr<Connection> connection = connectionForAnswer(fields, kBetaSizeMode3, beta, rc);
    if (!connection) return rc;
    connection->setCryptoMode(3);
    if (!connection->setBetaHash(std::string(beta.begin(), beta.end()))) {
        warn("can not process iv data - abort connection");
        return ERROR_failed_connection_initialisation;
    }

    std::array<uint8_t, 32> blockKey{};
    if (const uint32_t rc = readChainKey(velmcrypto::base64_decode_to_bytes(fields.l), blockKey); rc != ERROR_ok)
        return rc;

    if (identifierRefused(fields.omega)) return ERROR_server_invalid_id;

    Bytes serverEpsilon = velmcrypto::base64_decode_to_bytes(fields.epsilon);
    if (serverEpsilon.size() != encryption::X25519_KEY_SIZE) serverEpsilon.assign(encryption::X25519_KEY_SIZE, 0);
    const Bytes signature = velmcrypto::base64_decode_to_bytes(fields.proof);
    // The verifier gets only a pointer to the signature, so the length has to be checked first to
    // keep it from reading past the end.
    if (signature.size() != com::velmora3::ed25519::signature_size) {
        info("Invalid signature size");
        return ERROR_server_invalid_id;
    }
    Bytes signedByServer = serverEpsilon;
    // The signed message is the server's public key and its time as eight bytes, 32 + 8 = 40.
    // Since readCommon has already compared this time with our clock, a signed key from long ago
    // cannot be presented again.
    put_be64(signedByServer, fields.time);
    if (com::velmora3::ed25519::verify_signature(signature.data(), signedByServer.data(), signedByServer.size(),
                                                 blockKey.data()) != 0) {
        info("Failed to verify ephemeral key signature");
        return ERROR_server_invalid_id;
    }

    const int64_t now = m_wallClock();
    // Read once and kept, because the same value is both signed and sent. A second clock reading
    // could be a second later, and the proof would no longer match the time parameter.
    const uint64_t ourTime = now < 0 ? 0 : static_cast<uint64_t>(now);
    Bytes ownPrivate = encryption::x25519_make_private_key();
    const Bytes ownPublic = encryption::x25519_public_key(ownPrivate);
    Bytes signedByUs = ownPublic;
    put_be64(signedByUs, ourTime);
    EccKeyPair* identity = m_host.identity();
    const Bytes proof = identity ? identity->sign(signedByUs.data(), signedByUs.size()) : Bytes{};
    if (proof.empty()) {
        warn("failed to sign the ephemeral key - abort connection");
        return ERROR_failed_connection_initialisation;
    }
    // Uses our private key for the last time, after the public key has been derived from it.
    const std::optional<Bytes> agreed = encryption::x25519_shared_secret(ownPrivate, serverEpsilon);
    std::fill(ownPrivate.begin(), ownPrivate.end(), 0);
    if (!agreed) {
        // A low-order point from the server would give a secret anyone can compute.
        warn("failed to calculate encryption data - abort connection");
        return ERROR_failed_connection_initialisation;
    }

    CommandBuilder answer("clientivxalpha");
    answer.addParam("epsilon", base64_of(ownPublic.data(), ownPublic.size()), true);
    answer.addParam("proof", base64_of(proof.data(), proof.size()), true);
    // Travels as a decimal number, while the signature covers its eight-byte form, so the receiver
    // has to convert it before checking the proof.
    answer.addParam("time", ourTime);
    // As in mode 2, our public key must be on its way before the new keys are installed, and a
    // failed send leaves the connection without them.
    if (const uint32_t rc = m_host.sendHandshakeCommand(answer.toString()); rc != 0) return rc;

    // The agreed value is not used directly: its SHA-256 hash, 32 bytes long, is what the
    // connection receives as secret.
    const auto digest = sha256_of(agreed->data(), agreed->size());
    const Reply_Position switchPoint = key_switch_after(reply);
    connection->setCommandKeySwitch(switchPoint.lastPacketId, switchPoint.generation);
    if (connection->initCryptoMode3(Bytes(digest.begin(), digest.end()), fields.omega) != 0)
        return ERROR_failed_connection_initialisation;

    return m_host.sendClientInit();
}

}  // namespace com::velmora
