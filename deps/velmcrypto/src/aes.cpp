#include "velmcrypto/src/aes.h"

#include <mbedtls/aes.h>
#include <mbedtls/gcm.h>

#include <algorithm>
#include <cstring>

namespace com::velmora::velmcrypto::aes {

namespace {

struct Aes_Context_Free {
    void operator()(mbedtls_aes_context* ctx) const {
        mbedtls_aes_free(ctx);
        delete ctx;
    }
};

struct Gcm_Context_Free {
    void operator()(mbedtls_gcm_context* ctx) const {
        mbedtls_gcm_free(ctx);
        delete ctx;
    }
};

// Adds one to a 16-byte little-endian number, wrapping to zero past the top.
void increment_little_endian(uint8_t* counter) {
    for (size_t i = 0; i < counter_size; ++i) {
        if (++counter[i] != 0) {
            break;
        }
    }
}

}  // namespace

class Aes_LE_Impl final : public Ctr_Using_Little_Endian::Impl {
public:
    bool set_key(const uint8_t* key) override {
        std::unique_ptr<mbedtls_aes_context, Aes_Context_Free> ctx(new mbedtls_aes_context);
        mbedtls_aes_init(ctx.get());
        int rc = mbedtls_aes_setkey_enc(ctx.get(), key, key_size * 8);
        m_ctx = std::move(ctx);
        return rc == 0;
    }

    std::unique_ptr<uint8_t[]> crypt(const uint8_t* input, uint8_t* counter, size_t length) override {
        if (!m_ctx) {
            return nullptr;
        }
        auto output = std::make_unique<uint8_t[]>(length);
        uint8_t stream[counter_size];
        for (size_t done = 0; done < length; done += counter_size) {
            if (mbedtls_aes_crypt_ecb(m_ctx.get(), MBEDTLS_AES_ENCRYPT, counter, stream) != 0) {
                return nullptr;
            }
            size_t chunk = std::min(counter_size, length - done);
            for (size_t i = 0; i < chunk; ++i) {
                output[done + i] = input[done + i] ^ stream[i];
            }
            increment_little_endian(counter);
        }
        std::memset(stream, 0, sizeof stream);
        return output;
    }

private:
    std::unique_ptr<mbedtls_aes_context, Aes_Context_Free> m_ctx;
};

void Ctr_Using_Little_Endian::create(std::unique_ptr<Impl>& out) {
    out = std::make_unique<Aes_LE_Impl>();
}

class Gcm_Impl final : public Gcm::Impl {
public:
    bool set_key(const uint8_t* key) override {
        std::unique_ptr<mbedtls_gcm_context, Gcm_Context_Free> ctx(new mbedtls_gcm_context);
        mbedtls_gcm_init(ctx.get());
        int rc = mbedtls_gcm_setkey(ctx.get(), MBEDTLS_CIPHER_ID_AES, key, key_size * 8);
        m_ctx = std::move(ctx);
        return rc == 0;
    }

    std::pair<std::unique_ptr<uint8_t[]>, std::unique_ptr<uint8_t[]>> encrypt(const uint8_t* input,
                                                                              const uint8_t* nonce,
                                                                              size_t length) override {
        if (!m_ctx) {
            return {};
        }
        auto output = std::make_unique<uint8_t[]>(length);
        auto tag = std::make_unique<uint8_t[]>(gcm_tag_size);
        int rc = mbedtls_gcm_crypt_and_tag(m_ctx.get(), MBEDTLS_GCM_ENCRYPT, length, nonce, gcm_nonce_size,
                                           nullptr, 0, input, output.get(), gcm_tag_size, tag.get());
        if (rc != 0) {
            return {};
        }
        return {std::move(output), std::move(tag)};
    }

    Gcm_Decrypted decrypt(const uint8_t* input, const uint8_t* nonce, size_t length, const uint8_t* tag) override {
        Gcm_Decrypted result;
        if (!m_ctx) {
            result.status = Gcm_Status::no_key;
            return result;
        }
        auto output = std::make_unique<uint8_t[]>(length);
        int rc = mbedtls_gcm_auth_decrypt(m_ctx.get(), length, nonce, gcm_nonce_size, nullptr, 0, tag,
                                          gcm_tag_size, input, output.get());
        if (rc == MBEDTLS_ERR_GCM_AUTH_FAILED) {
            result.status = Gcm_Status::authentication_failed;   // the library already wiped the output
            return result;
        }
        if (rc != 0) {
            result.status = Gcm_Status::library_error;
            return result;
        }
        result.status = Gcm_Status::ok;
        result.output = std::move(output);
        return result;
    }

private:
    std::unique_ptr<mbedtls_gcm_context, Gcm_Context_Free> m_ctx;
};

void Gcm::create(std::unique_ptr<Impl>& out) {
    out = std::make_unique<Gcm_Impl>();
}

}  // namespace com::velmora::velmcrypto::aes
