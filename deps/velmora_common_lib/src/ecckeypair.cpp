/*
 * Keeps a P-256 key together with its Base64 texts and uses it to sign and to derive shared
 * secrets. create and import replace the key and both texts, so one object can be filled again;
 * sign and shared_secret read the key alone. Key texts from outside, the own private one and the
 * peer's public one, pass through the same decoding step, which hands back an empty key on
 * failure. Nothing here locks, so create or import must have finished before other threads use the
 * pair.
 */
#include "velmora_common_lib/src/ecckeypair.h"

#include <tomcrypt.h>

#include <openssl/crypto.h>

#include <cstring>

#include "velmcrypto/src/sha2.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/randomnumber.h"

namespace com::velmora {

namespace {

const char* const channel = "KeyManager";
constexpr size_t public_record_capacity = 128;
constexpr size_t private_record_capacity = 192;

void critical(const std::string& message) {
    logging::logMessage(message, logging::LogLevel_CRITICAL, channel, 0);
}

// Base64 of the key's record in the given form, or empty when it cannot be written.
std::string record_text(const P256_Key& key, bool private_form) {
    const std::vector<uint8_t> record = key.record(private_form);
    if (record.empty()) {
        return {};
    }
    return base64_encode(record.data(), record.size());
}

// The key of a Base64 key text decoded into at most `capacity` bytes; holds no key when the text is not one.
P256_Key key_from_text(const std::string& text, size_t capacity) {
    P256_Key key;
    std::vector<uint8_t> raw(capacity);
    int error = 0;
    const uint32_t n = base64_decode(text.data(), text.size(), raw.data(), static_cast<uint32_t>(raw.size()), error);
    if (error == 0) {
        key.read_record(raw.data(), n);
    }
    return key;
}

}  // namespace

EccKeyPair::~EccKeyPair() = default;

void EccKeyPair::create(RandomNumber& generator) {
    // Emptied before the draw, so that a failed make_ecc_key cannot leave the old key or its texts
    // behind.
    m_Key = P256_Key();
    m_PublicKeyText.clear();
    m_PrivateKeyText.clear();
    if (!generator.make_ecc_key(m_Key)) {
        return;
    }
    m_PublicKeyText = record_text(m_Key, false);
    if (m_PublicKeyText.empty()) {
        critical("Received Error (4)");
    }
    m_PrivateKeyText = record_text(m_Key, true);
    if (m_PrivateKeyText.empty()) {
        critical("Received Error (5)");
    }
}

int32_t EccKeyPair::import(const std::string& private_key_text) {
    m_PublicKeyText.clear();
    m_PrivateKeyText = private_key_text;
    m_Key = key_from_text(private_key_text, private_record_capacity);
    if (!m_Key.has_key()) {
        return ERROR_parameter_invalid;
    }
    // The record came from outside: a key whose public form cannot be written is refused, not fatal.
    std::string public_text = record_text(m_Key, false);
    if (public_text.empty()) {
        // Dropping the key keeps the pair consistent: with no public text there is no key to sign
        // with either.
        m_Key = P256_Key();
        return ERROR_parameter_invalid;
    }
    m_PublicKeyText = std::move(public_text);
    return ERROR_ok;
}

std::vector<uint8_t> EccKeyPair::sign(const uint8_t* data, size_t length) {
    static const uint8_t nothing = 0;
    uint8_t hash[32];
    velmcrypto::sha2::sha256(data != nullptr ? data : &nothing, length, hash);
    std::vector<uint8_t> signature = m_Key.sign_digest(hash, sizeof hash);
    if (signature.empty()) {
        // libtomcrypt's error numbers, as the earlier signer logged them.
        const int rc = m_Key.is_private() ? CRYPT_ERROR : CRYPT_PK_NOT_PRIVATE;
        logging::logMessage("sign hash failed with error: " + std::to_string(rc), logging::LogLevel_WARNING, channel,
                            0);
    }
    return signature;
}

std::vector<uint8_t> EccKeyPair::sign_with(const uint8_t* data, size_t length, RandomNumber&) {
    return sign(data, length);
}

int32_t EccKeyPair::shared_secret(const std::string& peer_public_key_text, uint8_t* out, unsigned long& length) {
    // Checked before any work, so too small a buffer leaves both out and length unchanged.
    if (!m_Key.is_private() || out == nullptr || length < P256_Key::secret_size) {
        return ERROR_parameter_invalid;
    }
    const P256_Key peer = key_from_text(peer_public_key_text, public_record_capacity);
    uint8_t secret[P256_Key::secret_size];
    // A peer text that did not decode has left an empty key, and that case is refused here
    // together with a failed derivation.
    if (!m_Key.shared_secret(peer, secret)) {
        return ERROR_parameter_invalid;
    }
    std::memcpy(out, secret, sizeof secret);
    // The stack copy is wiped with OPENSSL_cleanse because a plain memset on a buffer that is not
    // read again may be optimised away.
    OPENSSL_cleanse(secret, sizeof secret);
    length = sizeof secret;
    return ERROR_ok;
}

}  // namespace com::velmora
