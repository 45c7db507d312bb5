// The libtomcrypt registries the voice protocol relies on (cipher, hashes, generator, big-number math), and the
// choice of a connection's protocol cipher with the hash that goes with it.
#pragma once

#include <cstdint>

namespace com::velmora {

enum Protocol_Encryption_Cipher : int32_t {
    AES_128 = 0,
    AES_256 = 1,
};

// The two connection fields that select_cipher writes.
struct Protocol_Cipher_Choice {
    Protocol_Encryption_Cipher m_EncryptionCipher = AES_128;
    int32_t m_HashIndex = -1;   // libtomcrypt registry index of the cipher's hash
};

// Registers "rijndael", "sha1", "sha256", "sha512" and "yarrow" and sets libtommath as libtomcrypt's math.
// Call once at library start before any crypto use; calling it again is harmless. A failed registration is a
// broken build and ends the process (logged at CRITICAL).
void register_crypto_descriptors();

// Stores `cipher` and the registry index of its hash ("sha256" for AES_128, "sha512" for AES_256) in `choice`.
// Returns 0, or ERROR_parameter_invalid (1538) for any other value, leaving `choice` unchanged. The hash must be
// registered (register_crypto_descriptors); a missing one is a broken invariant that ends the process.
int32_t select_cipher(Protocol_Cipher_Choice& choice, int32_t cipher);

}  // namespace com::velmora
