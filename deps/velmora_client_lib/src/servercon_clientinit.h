// The client's introduction after the handshake and the server's acceptance: the clientinit text with the
// optional proof of the user's account identity, and the checks and values of the server's initserver answer.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <string>

#include "velmora_client_lib/src/servercon_server_variables.h"
#include "velmora_common_lib/src/variables.h"

namespace com::velmora {

class CommandBuilder;
class Connection;
class ParameterParser;

// The user's account identity, taken from the own client's account data at connect time; it serves one
// clientinit.
struct Account_Identity {
    std::string accountId;
    uint64_t creationTime = 0;
    std::string userPublicKey;         // 32 bytes
    std::string userPrivateKey;        // 32 bytes, the signing scalar
    std::string publicSignature;       // 64 bytes
    std::string signatureCertificate;  // what followed the signature in the account data

    // Fills the record from the account message's fields; `publicSignature` is split after 64 bytes. Returns 0,
    // or 4608 ("myVelmora ID is invalid") when the record would not be valid (then `out` is left empty).
    static uint32_t fromFields(const std::string& accountId, uint64_t creationTime, const std::string& userPublicKey,
                               const std::string& userPrivateKey, const std::string& publicSignature,
                               Account_Identity& out);
    // A non-empty account id, a creation time, both keys of 32 bytes and a 64-byte signature.
    bool isValid() const;

    Account_Identity() = default;
    Account_Identity(const Account_Identity&) = default;
    Account_Identity(Account_Identity&&) noexcept = default;
    Account_Identity& operator=(const Account_Identity&) = default;
    Account_Identity& operator=(Account_Identity&&) noexcept = default;
    // Wipes the private key.
    ~Account_Identity();
};

// Reads a client_myvelmora_id text, the Base64 of a serialised MyVelmoraIdData of the account schema with its
// private key open, into `out`: 0, or 4608 when the text is not Base64, the message does not parse or the record
// is not valid (then `out` is left empty). The buffers that held the private key are wiped.
uint32_t read_account_identity_text(const std::string& text, Account_Identity& out);

// The 64-byte proof that binds the account identity to `message`: an Ed25519 signature made with the user's
// private key used directly as the secret scalar and as the nonce prefix (r = SHA-512(k || message) mod L).
std::array<uint8_t, 64> account_identity_proof(const Account_Identity& identity, const std::string& message);

// The message the connection proof signs: the connection's key and nonce for the server-to-client direction,
// packet type 8, id 0, generation 0, followed by the 13-byte context label. Empty while the connection's
// crypto set-up is not complete. Throws std::invalid_argument for a connection with an unknown cipher.
std::string connection_proof_message(Connection& connection);

// Adds myVelmoraId, acTime, userPubKey, authSign, pubSign and pubSignCert: the identity and its proof bound to
// the connection's keys. False (nothing added) while the connection's crypto set-up is not complete. Throws
// std::invalid_argument for a connection with an unknown cipher.
bool add_account_identity_proof(CommandBuilder& builder, const Account_Identity& identity, Connection& connection);

// The clientinit text: the own client's properties that clientinit carries and that hold a value, `hwid`,
// and, with an identity, myVelmoraId, acTime, userPubKey, authSign, pubSign and pubSignCert. The identity
// parameters need a connection with complete crypto (none: 4608; set-up incomplete: they are left out).
// Returns 0 with `out` set, or 4608. Throws std::invalid_argument for a connection with an unknown cipher.
uint32_t build_clientinit(const Variables& ownClient, const std::string& hardwareId, const Account_Identity* identity,
                          Connection* connection, std::string& out);

// The property flag that marks what clientinit sends.
inline constexpr uint32_t CLIENTINIT_PROPERTY_FLAG = 0x100;

// The built-in key that signs server versions (VELMORA_VERSION_SIGNING_KEY).
std::array<uint8_t, 32> default_version_signing_key();
// The key against which initserver's version signature is checked: the built-in one until a host sets another
// (the library setting "version_signing_key"). Process-wide; any thread.
std::array<uint8_t, 32> version_signing_key();
// Replaces it; none restores the built-in key.
void set_version_signing_key(const std::optional<std::array<uint8_t, 32>>& key);

// What initserver told the client, for the server connection handler to apply.
struct Server_Acceptance {
    std::string acceptedNickname;  // acn
    uint16_t clientId = 0;         // aclid
    uint16_t protocolVersion = 0;  // pv
    int32_t talkPower = 0;         // client_talk_power
    uint64_t serverBuild = 0;      // from virtualserver_version
    std::string myVelmoraId;       // client_myvelmora_id, empty when absent
    std::string integrationRequestData;

    // The switches of the packet handler's setClientID.
    bool keepsVoiceTrailer() const { return serverBuild > 14782; }
    bool compressesCommands() const { return serverBuild > 1338364251; }
};

inline constexpr uint64_t MIN_SERVER_BUILD = 1573118010;

// Reads initserver into `out` and `serverVariables`: acn, aclid, pv and client_talk_power (required: 1539 or
// 1540), every virtual-server property (through server_variables_input_transform of pv, with
// virtualserver_capability_extensions cleared first), virtualserver_unique_identifier from the connection's
// server key, then checks the version signature against `versionKey` when one is sent (525) and the build
// number (1037 when absent, not a number or below MIN_SERVER_BUILD). Returns 0 or that code; changes nothing
// outside `out` and `serverVariables`.
uint32_t read_initserver(ParameterParser& command, Connection& connection, Variables& serverVariables,
                         const std::array<uint8_t, 32>& versionKey, Server_Acceptance& out);

// The build number in a server version text: from two characters after its first ":" to before the first "]"
// (the rest when there is none). False when there is no such number.
bool server_build_of(const std::string& version, uint64_t& build);

// True when `signText` (optionally in the b'...' form) is the version key's Ed25519 signature over platform
// followed by version.
bool version_signature_valid(const std::string& signText, const std::string& platform, const std::string& version,
                             const std::array<uint8_t, 32>& versionKey);

}  // namespace com::velmora
