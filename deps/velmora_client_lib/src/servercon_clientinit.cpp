#include "velmora_client_lib/src/servercon_clientinit.h"

#include <openssl/crypto.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmcrypto/src/sha2.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/packet/packet_types.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/protocol_settings.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kKeySize = 32;
constexpr size_t kSignatureSize = 64;
constexpr std::string_view kProofLabel = VELMORA_IDENTITY_PROOF_LABEL;
static_assert(kProofLabel.size() == 13, "the identity proof label has 13 bytes");

std::string base64_text(const std::string& bytes) {
    return velmcrypto::base64_encode_to_string(Bytes(bytes.begin(), bytes.end()));
}

std::optional<uint64_t> parse_decimal(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

constexpr int hex_value(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// SHA-512 of the concatenated parts, reduced modulo the group order, into 32 bytes.
void reduced_digest(uint8_t out[32], std::initializer_list<std::string_view> parts) {
    std::string input;
    for (std::string_view part : parts) input.append(part);
    uint8_t digest[64];
    velmcrypto::sha2::sha512(reinterpret_cast<const uint8_t*>(input.data()), input.size(), digest);
    com::velmora3::ed25519::sc_reduce(digest);
    std::memcpy(out, digest, 32);
}

}  // namespace

Account_Identity::~Account_Identity() {
    if (!userPrivateKey.empty()) OPENSSL_cleanse(userPrivateKey.data(), userPrivateKey.size());
}

bool Account_Identity::isValid() const {
    return !accountId.empty() && creationTime != 0 && userPublicKey.size() == kKeySize &&
           userPrivateKey.size() == kKeySize && publicSignature.size() == kSignatureSize;
}

uint32_t Account_Identity::fromFields(const std::string& accountId, uint64_t creationTime,
                                      const std::string& userPublicKey, const std::string& userPrivateKey,
                                      const std::string& publicSignature, Account_Identity& out) {
    out = Account_Identity{};
    if (publicSignature.size() <= kSignatureSize) return ERROR_invalid_myvlid_data;
    Account_Identity made;
    made.accountId = accountId;
    made.creationTime = creationTime;
    made.userPublicKey = userPublicKey;
    made.userPrivateKey = userPrivateKey;
    made.publicSignature = publicSignature.substr(0, kSignatureSize);
    made.signatureCertificate = publicSignature.substr(kSignatureSize);
    if (!made.isValid()) return ERROR_invalid_myvlid_data;
    out = std::move(made);
    return ERROR_ok;
}

std::array<uint8_t, 64> account_identity_proof(const Account_Identity& identity, const std::string& message) {
    const std::string_view k = identity.userPrivateKey;
    uint8_t r[32];
    reduced_digest(r, {k, message});
    uint8_t encodedR[32];
    com::velmora3::vl3cert::public_from_private(encodedR, r);
    uint8_t h[32];
    reduced_digest(h, {std::string_view(reinterpret_cast<const char*>(encodedR), 32), identity.userPublicKey, message});
    std::array<uint8_t, 64> proof{};
    std::memcpy(proof.data(), encodedR, 32);
    com::velmora3::ed25519::sc_muladd(proof.data() + 32, h, reinterpret_cast<const uint8_t*>(k.data()), r);
    std::memset(r, 0, sizeof r);
    return proof;
}

std::string connection_proof_message(Connection& connection) {
    const Crypt_Params params = connection.getKeyNonce(0, 0, INIT1, 0);
    if (!params.valid || params.keyNonce.empty()) return {};
    const size_t length = cipherKeyLength(connection.getEncryptionCipher());  // throws for an unknown cipher
    std::string message(reinterpret_cast<const char*>(params.keyNonce.key()), length);
    message.append(reinterpret_cast<const char*>(params.keyNonce.nonce()), length);
    message.append(kProofLabel);
    return message;
}

uint32_t build_clientinit(const Variables& ownClient, const std::string& hardwareId, const Account_Identity* identity,
                          Connection* connection, std::string& out) {
    CommandBuilder builder("clientinit");
    // The property text is already "name=value" pairs, escaped.
    builder.addToken(ownClient.addToCommand(CLIENTINIT_PROPERTY_FLAG, true, toNameValuePair));
    builder.addParam("hwid", hardwareId, true);
    if (identity) {
        if (!connection) return ERROR_invalid_myvlid_data;
        add_account_identity_proof(builder, *identity, *connection);
    }
    out = builder.toString();
    return ERROR_ok;
}

bool add_account_identity_proof(CommandBuilder& builder, const Account_Identity& identity, Connection& connection) {
    const std::string message = connection_proof_message(connection);
    if (message.empty()) return false;
    const std::array<uint8_t, 64> proof = account_identity_proof(identity, message);
    builder.addParam("myVelmoraId", base64_text(identity.accountId), true);
    builder.addParam("acTime", identity.creationTime);
    builder.addParam("userPubKey", base64_text(identity.userPublicKey), true);
    builder.addParam("authSign", base64_text(std::string(reinterpret_cast<const char*>(proof.data()), 64)), true);
    builder.addParam("pubSign", base64_text(identity.publicSignature), true);
    builder.addParam("pubSignCert", base64_text(identity.signatureCertificate), true);
    return true;
}

std::array<uint8_t, 32> default_version_signing_key() {
    constexpr std::string_view hex = VELMORA_VERSION_SIGNING_KEY;
    static_assert(hex.size() == 64, "the version signing key is 32 bytes of hex");
    std::array<uint8_t, 32> key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(hex_value(hex[2 * i]) * 16 + hex_value(hex[2 * i + 1]));
    return key;
}

namespace {

std::mutex g_versionKeyLock;
std::optional<std::array<uint8_t, 32>> g_versionKey;  // none: the built-in key

}  // namespace

std::array<uint8_t, 32> version_signing_key() {
    std::lock_guard lock(g_versionKeyLock);
    return g_versionKey ? *g_versionKey : default_version_signing_key();
}

void set_version_signing_key(const std::optional<std::array<uint8_t, 32>>& key) {
    std::lock_guard lock(g_versionKeyLock);
    g_versionKey = key;
}

bool server_build_of(const std::string& version, uint64_t& build) {
    build = 0;
    const size_t colon = version.find(':');
    if (colon == std::string::npos || colon + 2 > version.size()) return false;
    std::string_view rest = std::string_view(version).substr(colon + 2);
    const size_t bracket = rest.find(']');
    if (bracket != std::string_view::npos) rest = rest.substr(0, bracket);
    const std::optional<uint64_t> parsed = parse_decimal(rest);
    if (!parsed) return false;
    build = *parsed;
    return true;
}

bool version_signature_valid(const std::string& signText, const std::string& platform, const std::string& version,
                             const std::array<uint8_t, 32>& versionKey) {
    std::string text = signText;
    if (text.size() >= 3 && text[0] == 'b' && text[1] == '\'') text = text.substr(2, text.size() - 3);
    const Bytes signature = velmcrypto::base64_decode_to_bytes(text);
    // A signature is exactly 64 bytes; anything longer or shorter is no signature of this key.
    if (signature.size() != kSignatureSize) return false;
    const std::string message = platform + version;
    return com::velmora3::ed25519::verify_signature(signature.data(),
                                                    reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                                                    versionKey.data()) == 0;
}

uint32_t read_initserver(ParameterParser& command, Connection& connection, Variables& serverVariables,
                         const std::array<uint8_t, 32>& versionKey, Server_Acceptance& out) {
    uint64_t hint = 0;
    out.acceptedNickname = command.getString("acn", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    out.clientId = command.getUInt16("aclid", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    out.protocolVersion = command.getUInt16("pv", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());
    out.talkPower = command.getInt32("client_talk_power", hint);
    if (command.lastError() != 0) return static_cast<uint32_t>(command.lastError());

    serverVariables.setVariableAsString(VIRTUALSERVER_CAPABILITY_EXTENSIONS, StringRef());
    if (const int rc = serverVariables.setFromCommand(command, 0xFFFFFFFFu,
                                                      server_variables_input_transform(out.protocolVersion));
        rc != 0)
        return static_cast<uint32_t>(rc);

    const std::string serverKey = connection.getServerPublicKey();
    serverVariables.setVariableAsString(
        VIRTUALSERVER_UNIQUE_IDENTIFIER,
        sha1_base64(reinterpret_cast<const uint8_t*>(serverKey.data()), serverKey.size()));

    auto optional = [&](std::string_view key) {
        uint64_t at = 0;
        return command.getOptionalString(key, at).value_or(std::string());
    };
    out.myVelmoraId = optional("client_myvelmora_id");
    const std::string version = optional("virtualserver_version");
    const std::string platform = optional("virtualserver_platform");
    const std::string versionSign = optional("virtualserver_version_sign");
    out.integrationRequestData = optional("integrationrequestdata");

    if (!versionSign.empty() && !version_signature_valid(versionSign, platform, version, versionKey))
        return ERROR_client_hacked;
    if (!server_build_of(version, out.serverBuild) || out.serverBuild < MIN_SERVER_BUILD)
        return ERROR_server_version_outdated;
    return ERROR_ok;
}

}  // namespace com::velmora
