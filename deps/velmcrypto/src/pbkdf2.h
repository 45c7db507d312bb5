// PBKDF2 with HMAC-SHA-512 over Mbed TLS, the key derivation of logins and stored item keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace com::velmora::velmcrypto {

// Derives `key_length` bytes into `output` from the password and salt with `iterations` rounds.
// True when the key was derived; false on any library failure (the output is then undefined).
bool pbkdf2_hmac_sha512(const uint8_t* password, size_t password_length, const uint8_t* salt, size_t salt_length,
                        size_t key_length, uint32_t iterations, uint8_t* output);

}  // namespace com::velmora::velmcrypto
