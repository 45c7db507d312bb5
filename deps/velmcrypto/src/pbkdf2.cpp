#include "velmcrypto/src/pbkdf2.h"

#include <openssl/evp.h>

#include <limits>

namespace com::velmora::velmcrypto {

// OpenSSL's PBKDF2 (with its assembly SHA-512) rather than Mbed TLS's: logins and stored item keys run
// 10,000 rounds each, and Mbed TLS takes about twice as long for them.
bool pbkdf2_hmac_sha512(const uint8_t* password, size_t password_length, const uint8_t* salt, size_t salt_length,
                        size_t key_length, uint32_t iterations, uint8_t* output) {
    constexpr size_t int_max = static_cast<size_t>(std::numeric_limits<int>::max());
    if (password_length > int_max || salt_length > int_max || key_length > int_max || key_length == 0 ||
        iterations == 0 || iterations > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    static const char empty = 0;
    const char* pass = password_length == 0 ? &empty : reinterpret_cast<const char*>(password);
    const unsigned char* salt_bytes = salt_length == 0 ? reinterpret_cast<const unsigned char*>(&empty) : salt;
    return PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password_length), salt_bytes, static_cast<int>(salt_length),
                             static_cast<int>(iterations), EVP_sha512(), static_cast<int>(key_length), output) == 1;
}

}  // namespace com::velmora::velmcrypto
