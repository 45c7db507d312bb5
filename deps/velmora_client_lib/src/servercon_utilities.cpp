/*
 * Turns keys, passwords, command values and cipher lists into the forms the connection handler
 * works with, keeping no state between calls. The functions build on each other: the key agreement
 * is hashed by the byte digest, a password without a callback goes through the SHA-1 text, and the
 * cipher list runs the generic list parser with the name mapping. Failures mostly come back as an
 * empty or zero result, and the mapping's exception is caught by the cipher list.
 */
#include "velmora_client_lib/src/servercon_utilities.h"

#include <stdexcept>

#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/sha2.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "velmora_common_lib/src/custom_string_helpers.h"
#include "velmora_common_lib/src/encryption/x25519.h"
#include "velmora_common_lib/src/strings/number.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {

// A std::string must not be built from a null pointer, so null is stored as "" and the flag alone
// tells it from a real empty text.
NullableText::NullableText(const char* text) : m_text(text ? text : ""), m_null(text == nullptr) {}

std::string sha1Base64OfText(const std::string& text)
{
    uint8_t digest[sha1_digest_size];
    sha1_digest(digest, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    return base64_encode(digest, sizeof(digest));
}

std::string sha256OfText(const std::string& text)
{
    std::string digest(32, '\0');
    velmcrypto::sha2::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                             reinterpret_cast<uint8_t*>(digest.data()));
    return digest;
}

std::vector<uint8_t> sha256OfBytes(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> digest(32);
    velmcrypto::sha2::sha256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

std::vector<uint8_t> sharedKeyDigest(const std::vector<uint8_t>& privateKey, const std::vector<uint8_t>& peerPublicKey)
{
    const auto secret = encryption::x25519_shared_secret(privateKey, peerPublicKey);
    // A digest has 32 bytes, so callers can take an empty result as failure.
    if (!secret) return {};
    return sha256OfBytes(*secret);
}

std::string toBase64(const std::array<uint8_t, 64>& bytes)
{
    std::string text(velmcrypto::base64_encoded_size(bytes.size()), '\0');
    const size_t written = velmcrypto::base64_encode(bytes.data(), bytes.size(),
                                                     reinterpret_cast<uint8_t*>(text.data()), text.size());
    // Cuts the buffer to what was written, so a count of 0 leaves an empty text.
    text.resize(written);
    return text;
}

uint64_t textToU64(const std::string& text, std::error_code& error, int base)
{
    // A caller may reuse one error object, so an earlier failure is cleared first.
    error.clear();
    const uint64_t value = strings::parse_number<uint64_t>(text.data(), text.size(), error, base);
    return error ? 0 : value;
}

uint16_t textToU16(const std::string& text, std::error_code& error, int base)
{
    error.clear();
    // Parsing directly as 16 bits makes "70000" an error instead of wrapping it to 4464.
    const uint16_t value = strings::parse_number<uint16_t>(text.data(), text.size(), error, base);
    return error ? 0 : value;
}

bool startsWith(const std::string& text, const char* prefix)
{
    const std::string_view p(prefix);
    return text.size() >= p.size() && text.compare(0, p.size(), p) == 0;
}

std::vector<int32_t> parseValueList(const std::string& text, const std::function<int32_t(const std::string&)>& map)
{
    const std::vector<std::string> pieces = split_trimmed(text, ',', " ");
    std::vector<int32_t> values;
    values.reserve(pieces.size());
    for (const std::string& piece : pieces) values.push_back(map(piece));
    return values;
}

int32_t cipherFromName(const std::string& name)
{
    if (name == "AES-128") return 0;
    if (name == "AES-256") return 1;
    throw std::invalid_argument("unknown value");
}

std::vector<int32_t> cipherListOf(const std::string& propertyText, uint64_t logId)
{
    std::vector<int32_t> ciphers;
    try {
        // One unknown name discards the whole list: "AES-256,X" ends as {1, 0}, not {1}. Valid
        // names keep their order, so "AES-128,AES-256" gives {0, 1}.
        ciphers = parseValueList(propertyText, cipherFromName);
    } catch (const std::invalid_argument&) {
        ciphers.clear();
    }
    if (ciphers.empty()) {
        logging::logMessage("Ignored invalid client_encryption_ciphers " + propertyText, logging::LogLevel_ERROR,
                            "SCHandler", logId);
        ciphers = {1, 0};
    }
    return ciphers;
}

std::string encode_password(uint64_t connectionId, Encode_Password_Callback callback, const std::string& password)
{
    if (callback) {
        char buffer[128] = {};
        // The callback also gets empty passwords. The zeroed buffer makes one that writes nothing
        // yield an empty text.
        callback(connectionId, password.c_str(), buffer, sizeof(buffer));
        // A host that fills the whole buffer without a terminator gets its first 127 bytes sent.
        buffer[sizeof(buffer) - 1] = '\0';
        return std::string(buffer);
    }
    // Without this, no password would be sent as the digest of zero bytes.
    if (password.empty()) return {};
    return sha1Base64OfText(password);
}

bool isPropertyOf(const VariablesPrototype& prototype, size_t index)
{
    // The count is tested first so that the entry is looked up only for an index in range.
    return index < prototype.getVariableCount() && prototype.defaultEntry(index).type != vt_none;
}

}  // namespace com::velmora
