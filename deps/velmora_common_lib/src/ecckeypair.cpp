#include "velmora_common_lib/src/ecckeypair.h"

#include "velmcrypto/src/sha2.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/randomnumber.h"

namespace com::velmora {

namespace {

const char* const channel = "KeyManager";
constexpr unsigned long public_export_size = 128;
constexpr unsigned long private_export_size = 192;
constexpr unsigned long signature_size = 128;

void critical(const std::string& message) {
    logging::logMessage(message, logging::LogLevel_CRITICAL, channel, 0);
}

// Base64 of the key's export record in the given form, or empty when the export failed.
std::string export_text(ecc_key& key, int type, unsigned long capacity) {
    std::vector<uint8_t> raw(capacity);
    unsigned long length = capacity;
    if (ecc_export(raw.data(), &length, type, &key) != CRYPT_OK) {
        return {};
    }
    return base64_encode(raw.data(), length);
}

}  // namespace

EccKeyPair::~EccKeyPair() {
    release_key();
    if (m_PrngStarted) {
        yarrow_done(&m_Prng);
    }
}

void EccKeyPair::release_key() {
    if (m_HasKey) {
        ecc_free(&m_Key);
        m_HasKey = false;
    }
}

void EccKeyPair::create(RandomNumber& generator) {
    release_key();
    m_PublicKeyText.clear();
    m_PrivateKeyText.clear();
    if (!generator.make_ecc_key(m_Key)) {
        return;
    }
    m_HasKey = true;
    m_PublicKeyText = export_text(m_Key, PK_PUBLIC, public_export_size);
    if (m_PublicKeyText.empty()) {
        critical("Received Error (4)");
    }
    m_PrivateKeyText = export_text(m_Key, PK_PRIVATE, private_export_size);
    if (m_PrivateKeyText.empty()) {
        critical("Received Error (5)");
    }
}

int32_t EccKeyPair::import(const std::string& private_key_text) {
    release_key();
    m_PublicKeyText.clear();
    m_PrivateKeyText = private_key_text;

    uint8_t raw[private_export_size];
    int error = 0;
    uint32_t n = base64_decode(private_key_text.data(), private_key_text.size(), raw, sizeof raw, error);
    if (error != 0 || ecc_import(raw, n, &m_Key) != CRYPT_OK) {
        return ERROR_parameter_invalid;
    }
    m_HasKey = true;
    // The record came from outside: a key whose public form cannot be written is refused, not fatal.
    std::string public_text = export_text(m_Key, PK_PUBLIC, public_export_size);
    if (public_text.empty()) {
        release_key();
        return ERROR_parameter_invalid;
    }
    m_PublicKeyText = std::move(public_text);
    return ERROR_ok;
}

void EccKeyPair::init_prng() {
    if (yarrow_start(&m_Prng) != CRYPT_OK) {
        critical("init_prngyarrow_start failed");
    }
    unsigned char entropy[32];
    if (rng_get_bytes(entropy, sizeof entropy, nullptr) < sizeof entropy) {
        critical("init_prngerror getting bytes");
    }
    if (yarrow_add_entropy(entropy, sizeof entropy, &m_Prng) != CRYPT_OK) {
        critical("init_prngyarrow add entropy failed");
    }
    zeromem(entropy, sizeof entropy);
    if (yarrow_ready(&m_Prng) != CRYPT_OK) {
        critical("init_prngyarrow isn't ready");
    }
    m_PrngStarted = 1;
}

std::vector<uint8_t> EccKeyPair::sign(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(m_SignLock);
    if (!m_PrngStarted) {
        init_prng();
    }
    return sign_hash(data, length, &m_Prng);
}

std::vector<uint8_t> EccKeyPair::sign_with(const uint8_t* data, size_t length, RandomNumber& generator) {
    return sign_hash(data, length, generator.state());
}

std::vector<uint8_t> EccKeyPair::sign_hash(const uint8_t* data, size_t length, prng_state* prng) {
    int rc = CRYPT_PK_NOT_PRIVATE;
    std::vector<uint8_t> signature(signature_size);
    unsigned long signature_length = signature_size;
    if (m_HasKey) {
        static const uint8_t nothing = 0;
        uint8_t hash[32];
        velmcrypto::sha2::sha256(data != nullptr ? data : &nothing, length, hash);
        // Looked up by name: the registry index of the generator is not fixed.
        rc = ecc_sign_hash(hash, sizeof hash, signature.data(), &signature_length, prng, RandomNumber::prng_index(),
                           &m_Key);
    }
    if (rc != CRYPT_OK) {
        logging::logMessage("sign hash failed with error: " + std::to_string(rc), logging::LogLevel_WARNING, channel,
                            0);
        return {};
    }
    signature.resize(signature_length);
    return signature;
}

int32_t EccKeyPair::shared_secret(const std::string& peer_public_key_text, uint8_t* out, unsigned long& length) {
    if (!m_HasKey || out == nullptr) {
        return ERROR_parameter_invalid;
    }
    uint8_t raw[public_export_size];
    int error = 0;
    uint32_t n = base64_decode(peer_public_key_text.data(), peer_public_key_text.size(), raw, sizeof raw, error);
    if (error != 0) {
        return ERROR_parameter_invalid;
    }
    ecc_key peer;
    if (ecc_import(raw, n, &peer) != CRYPT_OK) {
        return ERROR_parameter_invalid;
    }
    int rc = ecc_shared_secret(&m_Key, &peer, out, &length);
    ecc_free(&peer);
    return rc == CRYPT_OK ? ERROR_ok : ERROR_parameter_invalid;
}

}  // namespace com::velmora
