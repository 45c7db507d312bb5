#include "velmcrypto/src/sha2.h"

#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

namespace com::velmora::velmcrypto::sha2 {

namespace {

// Binds a tag type to its Mbed TLS context and functions.
template <typename Tag>
struct Sha2_Traits;

template <>
struct Sha2_Traits<mbedtls_sha256_> {
    using Context = mbedtls_sha256_context;
    static void init(Context* c) { mbedtls_sha256_init(c); }
    static void free(Context* c) { mbedtls_sha256_free(c); }
    static int starts(Context* c) { return mbedtls_sha256_starts_ret(c, 0); }
    static int update(Context* c, const uint8_t* d, size_t n) { return mbedtls_sha256_update_ret(c, d, n); }
    static int finish(Context* c, uint8_t* out) { return mbedtls_sha256_finish_ret(c, out); }
};

template <>
struct Sha2_Traits<mbedtls_sha512_> {
    using Context = mbedtls_sha512_context;
    static void init(Context* c) { mbedtls_sha512_init(c); }
    static void free(Context* c) { mbedtls_sha512_free(c); }
    static int starts(Context* c) { return mbedtls_sha512_starts_ret(c, 0); }
    static int update(Context* c, const uint8_t* d, size_t n) { return mbedtls_sha512_update_ret(c, d, n); }
    static int finish(Context* c, uint8_t* out) { return mbedtls_sha512_finish_ret(c, out); }
};

}  // namespace

template <typename Tag>
class Sha2_Impl final : public Sha2::Impl {
    using Traits = Sha2_Traits<Tag>;

public:
    Sha2_Impl() {
        Traits::init(&m_ctx);
        m_ok = Traits::starts(&m_ctx) == 0;
    }
    ~Sha2_Impl() override { Traits::free(&m_ctx); }
    Sha2_Impl(const Sha2_Impl&) = delete;
    Sha2_Impl& operator=(const Sha2_Impl&) = delete;

    bool update(const uint8_t* data, size_t length) override {
        return m_ok && Traits::update(&m_ctx, data, length) == 0;
    }

    std::pair<std::unique_ptr<uint8_t[]>, uint64_t> finish() override {
        auto digest = std::make_unique<uint8_t[]>(Tag::digest_size);
        if (!m_ok || Traits::finish(&m_ctx, digest.get()) != 0) {
            return {nullptr, 0};
        }
        return {std::move(digest), Tag::digest_size};
    }

private:
    typename Traits::Context m_ctx;
    bool m_ok = false;
};

void Sha2::create(int kind, std::unique_ptr<Impl>& out) {
    switch (kind) {
    case kind_sha256:
        out = std::make_unique<Sha2_Impl<mbedtls_sha256_>>();
        break;
    case kind_sha512:
        out = std::make_unique<Sha2_Impl<mbedtls_sha512_>>();
        break;
    default:
        out.reset();
        break;
    }
}

int sha224(const uint8_t* input, size_t length, uint8_t* output) {
    return mbedtls_sha256_ret(input, length, output, 1);
}

int sha256(const uint8_t* input, size_t length, uint8_t* output) {
    return mbedtls_sha256_ret(input, length, output, 0);
}

int sha384(const uint8_t* input, size_t length, uint8_t* output) {
    return mbedtls_sha512_ret(input, length, output, 1);
}

int sha512(const uint8_t* input, size_t length, uint8_t* output) {
    return mbedtls_sha512_ret(input, length, output, 0);
}

std::vector<uint32_t> sha224_oid() { return {2, 16, 840, 1, 101, 3, 4, 2, 4}; }
std::vector<uint32_t> sha256_oid() { return {2, 16, 840, 1, 101, 3, 4, 2, 1}; }
std::vector<uint32_t> sha384_oid() { return {2, 16, 840, 1, 101, 3, 4, 2, 2}; }
std::vector<uint32_t> sha512_oid() { return {2, 16, 840, 1, 101, 3, 4, 2, 3}; }

}  // namespace com::velmora::velmcrypto::sha2
