#include "velmcrypto/src/pbkdf2.h"

#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

namespace com::velmora::velmcrypto {

bool pbkdf2_hmac_sha512(const uint8_t* password, size_t password_length, const uint8_t* salt, size_t salt_length,
                        size_t key_length, uint32_t iterations, uint8_t* output) {
    mbedtls_md_context_t ctx;
    mbedtls_md_init(&ctx);
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
    if (info == nullptr || mbedtls_md_setup(&ctx, info, 1) != 0) {
        mbedtls_md_free(&ctx);
        return false;
    }
    int rc = mbedtls_pkcs5_pbkdf2_hmac(&ctx, password, password_length, salt, salt_length, iterations,
                                       static_cast<uint32_t>(key_length), output);
    mbedtls_md_free(&ctx);
    return rc == 0;
}

}  // namespace com::velmora::velmcrypto
