// AES-EAX protection of one datagram: the key/nonce holder a connection hands to the packet code, the
// pre-handshake pair used before the handshake has produced keys, and the in-place encrypt and verify steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "velmora_common_lib/src/crypto_registry.h"

namespace com::velmora {

// Key and nonce for one packet, in one owned block (key first, nonce behind it). An empty holder asks for the
// pre-handshake pair of the cipher.
class Key_Nonce {
public:
    static constexpr size_t MAX_BLOCK = 64;

    Key_Nonce() = default;
    // Copies key_length + nonce_length bytes of `block` (at most 64): key first, then nonce.
    Key_Nonce(const uint8_t* block, size_t key_length, size_t nonce_length);

    bool empty() const { return m_key_length == 0; }
    const uint8_t* key() const { return m_block.data(); }
    uint8_t* key() { return m_block.data(); }
    size_t key_length() const { return m_key_length; }
    const uint8_t* nonce() const { return m_block.data() + m_key_length; }
    size_t nonce_length() const { return m_nonce_length; }

private:
    std::array<uint8_t, MAX_BLOCK> m_block{};
    uint8_t m_key_length = 0;
    uint8_t m_nonce_length = 0;
};

// What a connection answers for one packet: whether the packet may be processed, and with which key.
struct Crypt_Params {
    bool valid = false;
    Key_Nonce keyNonce;
};

// Key and nonce length of a protocol cipher (16 for AES_128, 32 for AES_256). Any other value throws
// std::invalid_argument("unknown value for Protocol_Encryption_Cipher").
size_t cipherKeyLength(int32_t cipher);

// The pre-handshake pair of a cipher: the first K bytes of the build's pre-handshake constant as key and the
// next K as nonce. Throws like cipherKeyLength for an unknown cipher.
Key_Nonce preHandshakeKeyNonce(int32_t cipher);

// Chooses the AES implementation that sealing and opening use (AES-NI when the CPU has it), so that the check
// does not fall on a connection's first packet. Cheap after the first call; any thread.
void preparePacketCrypto();

namespace packet_crypto_testing {
// Makes sealing and opening use OpenSSL's portable block function even where AES-NI is there, so that tests
// cover the path of CPUs without it. Not for use while other threads seal or open packets.
void usePortableAes(bool portable);
}  // namespace packet_crypto_testing

// Encrypts `payload` in place with AES-EAX under the holder (or the cipher's pre-handshake pair when it is
// empty), authenticating `header` as associated data, and writes the 8-byte tag to `tag`. A library failure is
// a broken invariant (logged at critical level: "Received Error (1) <code>").
void eaxEncryptPacket(const Key_Nonce& keyNonce, int32_t cipher, const uint8_t* header, size_t header_length,
                      uint8_t* payload, size_t payload_length, uint8_t* tag);

// Verifies and decrypts `payload` in place. True when the 8-byte `tag` matches; on a mismatch the payload is
// left exactly as it was and nothing is logged. A library failure is logged at critical level
// ("Received Error (2) <code>").
bool eaxDecryptPacket(const Key_Nonce& keyNonce, int32_t cipher, const uint8_t* header, size_t header_length,
                      uint8_t* payload, size_t payload_length, const uint8_t* tag);

}  // namespace com::velmora
