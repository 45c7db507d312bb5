#include "velmora_common_lib/src/packet/packet_crypto.h"

#include <tomcrypt.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/packet/packet_types.h"
// The pre-handshake constant (VELMORA_PRE_HANDSHAKE_CONSTANT) is a setting of the build, kept with the
// protocol's other settings.
#include "velmora_common_lib/src/protocol_settings.h"

namespace com::velmora {

using logging::logMessage;

namespace {

constexpr int hexValue(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

struct Pre_Handshake_Constant {
    std::array<uint8_t, 64> bytes{};
    constexpr Pre_Handshake_Constant() {
        constexpr const char* hex = VELMORA_PRE_HANDSHAKE_CONSTANT;
        static_assert(std::char_traits<char>::length(VELMORA_PRE_HANDSHAKE_CONSTANT) == 128,
                      "the pre-handshake constant is 64 bytes of hex");
        for (size_t i = 0; i < bytes.size(); ++i) {
            const int hi = hexValue(hex[2 * i]);
            const int lo = hexValue(hex[2 * i + 1]);
            if (hi < 0 || lo < 0) throw "the pre-handshake constant is not hex";
            bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
    }
};

constexpr Pre_Handshake_Constant kPreHandshake;

// The registry index of "rijndael", looked up once per process.
int aesCipherIndex() {
    static const int index = [] {
        int found = find_cipher("rijndael");
        if (found == -1) {
            register_crypto_descriptors();
            found = find_cipher("rijndael");
        }
        VL_ASSERT(found != -1, "InPacket");
        return found;
    }();
    return index;
}

// The holder itself, or the pre-handshake pair when it is empty.
const Key_Nonce& effectiveKeyNonce(const Key_Nonce& keyNonce, int32_t cipher, Key_Nonce& storage) {
    if (!keyNonce.empty()) return keyNonce;
    storage = preHandshakeKeyNonce(cipher);
    return storage;
}

}  // namespace

Key_Nonce::Key_Nonce(const uint8_t* block, size_t key_length, size_t nonce_length) {
    VL_ASSERT(key_length + nonce_length <= MAX_BLOCK && key_length > 0, "InPacket");
    std::memcpy(m_block.data(), block, key_length + nonce_length);
    m_key_length = static_cast<uint8_t>(key_length);
    m_nonce_length = static_cast<uint8_t>(nonce_length);
}

size_t cipherKeyLength(int32_t cipher) {
    switch (cipher) {
    case AES_128: return 16;
    case AES_256: return 32;
    default: throw std::invalid_argument("unknown value for Protocol_Encryption_Cipher");
    }
}

Key_Nonce preHandshakeKeyNonce(int32_t cipher) {
    const size_t k = cipherKeyLength(cipher);
    return Key_Nonce(kPreHandshake.bytes.data(), k, k);
}

void eaxEncryptPacket(const Key_Nonce& keyNonce, int32_t cipher, const uint8_t* header, size_t header_length,
                      uint8_t* payload, size_t payload_length, uint8_t* tag) {
    Key_Nonce storage;
    const Key_Nonce& kn = effectiveKeyNonce(keyNonce, cipher, storage);
    unsigned char fullTag[MAXBLOCKSIZE];
    unsigned long taglen = TAG_LENGTH;
    // CTR mode allows the plaintext and the ciphertext to share their buffer.
    const int err = eax_encrypt_authenticate_memory(aesCipherIndex(), kn.key(), kn.key_length(), kn.nonce(),
                                                    kn.nonce_length(), header, header_length, payload,
                                                    payload_length, payload, fullTag, &taglen);
    if (err != CRYPT_OK) {
        logMessage("Received Error (1) " + std::to_string(err), logging::LogLevel_CRITICAL, "OutPacket", 0);
        return;
    }
    VL_ASSERT(taglen == TAG_LENGTH, "OutPacket");
    std::memcpy(tag, fullTag, TAG_LENGTH);
}

bool eaxDecryptPacket(const Key_Nonce& keyNonce, int32_t cipher, const uint8_t* header, size_t header_length,
                      uint8_t* payload, size_t payload_length, const uint8_t* tag) {
    Key_Nonce storage;
    const Key_Nonce& kn = effectiveKeyNonce(keyNonce, cipher, storage);
    // The MAC is computed over the ciphertext, so verify before touching the payload: a refused packet keeps
    // its received bytes and may be tried again under other parameters.
    eax_state state;
    int err = eax_init(&state, aesCipherIndex(), kn.key(), kn.key_length(), kn.nonce(), kn.nonce_length(),
                       header, header_length);
    if (err == CRYPT_OK) {
        // Decrypting into a scratch buffer keeps the received bytes until the tag is known to match.
        uint8_t small[1536];
        std::unique_ptr<uint8_t[]> large;
        uint8_t* plain = small;
        if (payload_length > sizeof(small)) {
            large = std::make_unique<uint8_t[]>(payload_length);
            plain = large.get();
        }
        if (payload_length != 0) err = eax_decrypt(&state, payload, plain, payload_length);
        unsigned char computed[MAXBLOCKSIZE];
        unsigned long taglen = sizeof(computed);
        if (err == CRYPT_OK) err = eax_done(&state, computed, &taglen);
        if (err == CRYPT_OK) {
            if (taglen < TAG_LENGTH || mem_neq(computed, tag, TAG_LENGTH) != 0) return false;
            if (payload_length != 0) std::memcpy(payload, plain, payload_length);
            return true;
        }
    }
    logMessage("Received Error (2) " + std::to_string(err), logging::LogLevel_CRITICAL, "InPacket", 0);
    return false;
}

}  // namespace com::velmora
