#include "velmcrypto/src/aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace com::velmora::velmcrypto::aes {

namespace {

struct Cipher_Context_Free {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher_Context = std::unique_ptr<EVP_CIPHER_CTX, Cipher_Context_Free>;

// Adds one to a 16-byte little-endian number, wrapping to zero past the top.
void increment_little_endian(uint8_t* counter) {
    for (size_t i = 0; i < counter_size; ++i) {
        if (++counter[i] != 0) {
            break;
        }
    }
}

// Counter blocks encrypted in one library call: enough for the pipelined AES instructions to pay off, small
// enough to stay on the stack.
constexpr size_t kStreamBlocks = 64;

// The library takes lengths as int.
constexpr size_t kLargestCall = static_cast<size_t>(std::numeric_limits<int>::max()) - 16;

}  // namespace

// The key stream is AES-256-ECB over a run of counter blocks laid out beforehand (the little-endian counter is
// no mode the library has), then XORed with the input.
class Aes_LE_Impl final : public Ctr_Using_Little_Endian::Impl {
public:
    bool set_key(const uint8_t* key) override {
        m_ctx.reset();
        Cipher_Context ctx(EVP_CIPHER_CTX_new());
        if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
            return false;
        }
        m_ctx = std::move(ctx);
        return true;
    }

    std::unique_ptr<uint8_t[]> crypt(const uint8_t* input, uint8_t* counter, size_t length) override {
        if (!m_ctx) {
            return nullptr;
        }
        auto output = std::make_unique<uint8_t[]>(length);
        uint8_t blocks[kStreamBlocks * counter_size];
        uint8_t stream[kStreamBlocks * counter_size];
        bool failed = false;
        for (size_t done = 0; done < length && !failed;) {
            const size_t left = length - done;
            const size_t count = std::min(kStreamBlocks, (left + counter_size - 1) / counter_size);
            for (size_t block = 0; block < count; ++block) {
                std::memcpy(blocks + block * counter_size, counter, counter_size);
                increment_little_endian(counter);
            }
            int written = 0;
            if (EVP_EncryptUpdate(m_ctx.get(), stream, &written, blocks, static_cast<int>(count * counter_size)) !=
                    1 ||
                written != static_cast<int>(count * counter_size)) {
                failed = true;
                break;
            }
            const size_t chunk = std::min(left, count * counter_size);
            for (size_t i = 0; i < chunk; ++i) {
                output[done + i] = input[done + i] ^ stream[i];
            }
            done += chunk;
        }
        OPENSSL_cleanse(stream, sizeof stream);
        if (failed) {
            return nullptr;
        }
        return output;
    }

private:
    Cipher_Context m_ctx;
};

void Ctr_Using_Little_Endian::create(std::unique_ptr<Impl>& out) {
    out = std::make_unique<Aes_LE_Impl>();
}

// One context per object, keyed once; every call sets its nonce anew.
class Gcm_Impl final : public Gcm::Impl {
public:
    bool set_key(const uint8_t* key) override {
        m_encrypt.reset();
        m_decrypt.reset();
        Cipher_Context encrypt(EVP_CIPHER_CTX_new());
        Cipher_Context decrypt(EVP_CIPHER_CTX_new());
        if (!encrypt || !decrypt ||
            EVP_EncryptInit_ex(encrypt.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(encrypt.get(), EVP_CTRL_GCM_SET_IVLEN, gcm_nonce_size, nullptr) != 1 ||
            EVP_EncryptInit_ex(encrypt.get(), nullptr, nullptr, key, nullptr) != 1 ||
            EVP_DecryptInit_ex(decrypt.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(decrypt.get(), EVP_CTRL_GCM_SET_IVLEN, gcm_nonce_size, nullptr) != 1 ||
            EVP_DecryptInit_ex(decrypt.get(), nullptr, nullptr, key, nullptr) != 1) {
            return false;
        }
        m_encrypt = std::move(encrypt);
        m_decrypt = std::move(decrypt);
        return true;
    }

    std::pair<std::unique_ptr<uint8_t[]>, std::unique_ptr<uint8_t[]>> encrypt(const uint8_t* input,
                                                                              const uint8_t* nonce,
                                                                              size_t length) override {
        if (!m_encrypt || length > kLargestCall) {
            return {};
        }
        auto output = std::make_unique<uint8_t[]>(length);
        auto tag = std::make_unique<uint8_t[]>(gcm_tag_size);
        int written = 0;
        int final_written = 0;
        if (EVP_EncryptInit_ex(m_encrypt.get(), nullptr, nullptr, nullptr, nonce) != 1 ||
            (length > 0 && (EVP_EncryptUpdate(m_encrypt.get(), output.get(), &written, input,
                                              static_cast<int>(length)) != 1 ||
                            written != static_cast<int>(length))) ||
            EVP_EncryptFinal_ex(m_encrypt.get(), output.get() + written, &final_written) != 1 ||
            final_written != 0 ||
            EVP_CIPHER_CTX_ctrl(m_encrypt.get(), EVP_CTRL_GCM_GET_TAG, gcm_tag_size, tag.get()) != 1) {
            return {};
        }
        return {std::move(output), std::move(tag)};
    }

    Gcm_Decrypted decrypt(const uint8_t* input, const uint8_t* nonce, size_t length, const uint8_t* tag) override {
        Gcm_Decrypted result;
        if (!m_decrypt) {
            result.status = Gcm_Status::no_key;
            return result;
        }
        if (length > kLargestCall) {
            result.status = Gcm_Status::library_error;
            return result;
        }
        auto output = std::make_unique<uint8_t[]>(length);
        uint8_t expected[gcm_tag_size];
        std::memcpy(expected, tag, gcm_tag_size);
        int written = 0;
        int final_written = 0;
        if (EVP_DecryptInit_ex(m_decrypt.get(), nullptr, nullptr, nullptr, nonce) != 1 ||
            (length > 0 && (EVP_DecryptUpdate(m_decrypt.get(), output.get(), &written, input,
                                              static_cast<int>(length)) != 1 ||
                            written != static_cast<int>(length))) ||
            EVP_CIPHER_CTX_ctrl(m_decrypt.get(), EVP_CTRL_GCM_SET_TAG, gcm_tag_size, expected) != 1) {
            OPENSSL_cleanse(output.get(), length);
            result.status = Gcm_Status::library_error;
            return result;
        }
        // The library compares the tag in constant time.
        if (EVP_DecryptFinal_ex(m_decrypt.get(), output.get() + written, &final_written) != 1) {
            OPENSSL_cleanse(output.get(), length);
            result.status = Gcm_Status::authentication_failed;
            return result;
        }
        result.status = Gcm_Status::ok;
        result.output = std::move(output);
        return result;
    }

private:
    Cipher_Context m_encrypt;
    Cipher_Context m_decrypt;
};

void Gcm::create(std::unique_ptr<Impl>& out) {
    out = std::make_unique<Gcm_Impl>();
}

}  // namespace com::velmora::velmcrypto::aes
