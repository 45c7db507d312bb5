/*
 * Holds a P-256 key as an OpenSSL EVP_PKEY next to its public coordinates, and converts it to and
 * from the key record. Both ways in, from random bytes or from a record, drop the old key, fill
 * m_X and m_Y and end in assemble(), which builds the OpenSSL key from them. DER input is parsed
 * by libtomcrypt, whose math descriptor must be registered before a record or signature can be
 * read, while OpenSSL does the curve arithmetic. A null m_Key marks an object without a key,
 * whatever the other members hold.
 */
#include "velmora_common_lib/src/p256_key.h"

#include <tomcrypt.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace com::velmora {

namespace {

constexpr unsigned long p256_key_size = 32;
// Not const because OSSL_PARAM_construct_utf8_string takes a plain char pointer.
char p256_group_name[] = "prime256v1";

// The order n of the P-256 group, big-endian.
constexpr uint8_t group_order[32] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                                     0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

struct Pkey_Ctx_Free {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey_Ctx = std::unique_ptr<EVP_PKEY_CTX, Pkey_Ctx_Free>;

// A number read by the record decoder (libtomcrypt's DER over its math descriptor).
class Mp_Int {
public:
    // ltc_mp.init is null until a math descriptor is registered. That case and a failed init both
    // leave m_Value null, which ok() reports and the destructor skips. Check ok() before passing
    // get() on or calling to_bytes().
    Mp_Int() {
        if (ltc_mp.init == nullptr || ltc_mp.init(&m_Value) != CRYPT_OK) m_Value = nullptr;
    }
    ~Mp_Int() {
        if (m_Value != nullptr) ltc_mp.deinit(m_Value);
    }
    // Each object owns its number; a copy would release the same number twice.
    Mp_Int(const Mp_Int&) = delete;
    Mp_Int& operator=(const Mp_Int&) = delete;
    void* get() const { return m_Value; }
    bool ok() const { return m_Value != nullptr; }

    // The value as 32 big-endian bytes; false when it is negative or longer.
    bool to_bytes(uint8_t (&out)[32]) const {
        std::memset(out, 0, sizeof out);
        // The size and write calls below work on the magnitude, so without this test -5 would come
        // out as 5.
        if (ltc_mp.compare_d(m_Value, 0) == LTC_MP_LT) return false;
        const unsigned long size = ltc_mp.unsigned_size(m_Value);
        if (size > sizeof out) return false;
        // Right-aligned in the zeroed buffer: a 30-byte value is written from out + 2 and keeps
        // two leading zero bytes.
        return ltc_mp.unsigned_write(m_Value, out + (sizeof out - size)) == CRYPT_OK;
    }

private:
    void* m_Value = nullptr;
};

// Brings a 32-byte big-endian number below the group order: any such number is below 2n, so at most one
// subtraction, chosen by mask rather than by branch since the number is a secret scalar.
void reduce_below_order(uint8_t (&k)[32]) {
    uint8_t difference[32];
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        // Schoolbook subtraction from the last byte up. For k[31] = 0x10, v is 0x10 - 0x51 = -65:
        // the byte stored is 0xbf, and bit 8 of the negative number gives a borrow of 1.
        const int v = k[i] - group_order[i] - borrow;
        difference[i] = static_cast<uint8_t>(v);
        borrow = (v >> 8) & 1;
    }
    // A final borrow of 1 means k < n and gives mask 0x00, which keeps k. For k equal to n the
    // borrow is 0, the mask 0xff, and k becomes zero, so callers test for zero after this call.
    const uint8_t take_difference = static_cast<uint8_t>(borrow - 1);  // 0xff when k >= n
    for (int i = 0; i < 32; ++i) {
        k[i] = static_cast<uint8_t>((k[i] & ~take_difference) | (difference[i] & take_difference));
    }
    // The difference can be the reduced secret itself, and OPENSSL_cleanse is not optimised away
    // as a plain memset of a dying array may be.
    OPENSSL_cleanse(difference, sizeof difference);
}

// Reads all 32 bytes without an early exit, so the time taken does not tell where the first
// nonzero byte of the secret lies.
bool is_zero(const uint8_t (&k)[32]) {
    uint8_t any = 0;
    for (uint8_t b : k) any |= b;
    return any == 0;
}

// Built on the first call and shared by later ones; it lives until the process ends, so callers
// must not free it. Null when OpenSSL could not create it.
const EC_GROUP* p256_group() {
    static const EC_GROUP* const group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    return group;
}

// The public point of scalar k (big-endian, below n), as x and y.
bool public_point(const uint8_t (&k)[32], std::array<uint8_t, 32>& x, std::array<uint8_t, 32>& y) {
    const EC_GROUP* group = p256_group();
    if (group == nullptr) return false;
    BIGNUM* scalar = BN_secure_new();
    EC_POINT* point = EC_POINT_new(group);
    BN_CTX* ctx = BN_CTX_secure_new();
    bool ok = false;
    uint8_t octets[65];
    if (scalar != nullptr && point != nullptr && ctx != nullptr && BN_bin2bn(k, 32, scalar) != nullptr) {
        // Asks OpenSSL to use its constant-time code for this number, which is the private scalar.
        BN_set_flags(scalar, BN_FLG_CONSTTIME);
        // The uncompressed form is one format byte, then x and y, 65 bytes in all. A zero scalar
        // would give the point at infinity, which encodes to a single byte and so fails the size
        // comparison.
        ok = EC_POINT_mul(group, point, scalar, nullptr, nullptr, ctx) == 1 &&
             EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, octets, sizeof octets, ctx) ==
                 sizeof octets;
    }
    if (ok) {
        std::memcpy(x.data(), octets + 1, 32);
        std::memcpy(y.data(), octets + 33, 32);
    }
    // These calls accept null, so one exit path serves every failed allocation above.
    // BN_clear_free also wipes the scalar before giving its memory back.
    BN_CTX_free(ctx);
    EC_POINT_free(point);
    BN_clear_free(scalar);
    return ok;
}

}  // namespace

P256_Key::~P256_Key() {
    release();
}

// The source keeps its m_Private and coordinates but loses m_Key, which is enough for has_key()
// and is_private() to answer false.
P256_Key::P256_Key(P256_Key&& other) noexcept
    : m_Key(std::exchange(other.m_Key, nullptr)), m_Private(other.m_Private), m_X(other.m_X), m_Y(other.m_Y) {}

P256_Key& P256_Key::operator=(P256_Key&& other) noexcept {
    // Without this test a self-move would free the key and then keep nothing.
    if (this != &other) {
        release();
        m_Key = std::exchange(other.m_Key, nullptr);
        m_Private = other.m_Private;
        m_X = other.m_X;
        m_Y = other.m_Y;
    }
    return *this;
}

// May be called with no key held, since EVP_PKEY_free ignores null. The coordinates stay behind
// and mean nothing until the next key is set.
void P256_Key::release() {
    EVP_PKEY_free(m_Key);
    m_Key = nullptr;
    m_Private = false;
}

// Builds the OpenSSL key from m_X and m_Y, plus the 32-byte scalar when one is given; a null
// scalar makes a public-only key. Callers must have run release() first, because m_Key is
// overwritten without being freed, and must have filled both coordinates.
bool P256_Key::assemble(const uint8_t* scalar_be) {
    uint8_t point[65];
    point[0] = POINT_CONVERSION_UNCOMPRESSED;
    std::memcpy(point + 1, m_X.data(), 32);
    std::memcpy(point + 33, m_Y.data(), 32);
    // OpenSSL takes the scalar parameter as a native-endian unsigned number.
    uint8_t scalar_native[32];
    // Room for group, public point, optional scalar and end mark. The entries point at the local
    // arrays rather than copying them, so those must outlive the EVP_PKEY_fromdata call.
    OSSL_PARAM params[4];
    size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, p256_group_name, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
    if (scalar_be != nullptr) {
        // Last byte first: a scalar ending in 0x05 starts with 0x05 here, the order of a
        // little-endian machine.
        std::reverse_copy(scalar_be, scalar_be + 32, scalar_native);
        params[n++] = OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, scalar_native, sizeof scalar_native);
    }
    params[n] = OSSL_PARAM_construct_end();

    Pkey_Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // Setting the public point checks that it lies on the curve.
    const bool ok = ctx != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                    EVP_PKEY_fromdata(ctx.get(), &key, scalar_be != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                                      params) == 1;
    OPENSSL_cleanse(scalar_native, sizeof scalar_native);
    if (!ok) {
        EVP_PKEY_free(key);
        return false;
    }
    m_Key = key;
    m_Private = scalar_be != nullptr;
    return true;
}

bool P256_Key::create_from_bytes(const uint8_t (&random)[scalar_size]) {
    release();
    uint8_t k[32];
    std::memcpy(k, random, sizeof k);
    reduce_below_order(k);
    // The order matters: public_point() needs a nonzero scalar and fills the coordinates that
    // assemble() then reads.
    const bool ok = !is_zero(k) && public_point(k, m_X, m_Y) && assemble(k);
    OPENSSL_cleanse(k, sizeof k);
    return ok;
}

bool P256_Key::read_record(const uint8_t* data, size_t length) {
    release();
    if (data == nullptr || length == 0) return false;
    Mp_Int x, y, k;
    if (!x.ok() || !y.ok() || !k.ok()) return false;
    // The decoder stores one byte per bit, 0 or 1, so 0xff cannot be mistaken for a decoded flag.
    unsigned char flags[1] = {0xff};
    unsigned long key_size = 0;
    const auto in = static_cast<unsigned long>(length);
    // A first pass reads just the flag, since it decides how many integers follow. Stopping before
    // the end of the sequence is expected here, hence CRYPT_INPUT_TOO_LONG is accepted.
    int rc = der_decode_sequence_multi(data, in, LTC_ASN1_BIT_STRING, 1UL, flags, LTC_ASN1_EOL, 0UL, nullptr);
    if (rc != CRYPT_OK && rc != CRYPT_INPUT_TOO_LONG) return false;
    const bool private_form = flags[0] == 1;
    if (private_form) {
        rc = der_decode_sequence_multi(data, in, LTC_ASN1_BIT_STRING, 1UL, flags, LTC_ASN1_SHORT_INTEGER, 1UL,
                                       &key_size, LTC_ASN1_INTEGER, 1UL, x.get(), LTC_ASN1_INTEGER, 1UL, y.get(),
                                       LTC_ASN1_INTEGER, 1UL, k.get(), LTC_ASN1_EOL, 0UL, nullptr);
    } else if (flags[0] == 0) {
        rc = der_decode_sequence_multi(data, in, LTC_ASN1_BIT_STRING, 1UL, flags, LTC_ASN1_SHORT_INTEGER, 1UL,
                                       &key_size, LTC_ASN1_INTEGER, 1UL, x.get(), LTC_ASN1_INTEGER, 1UL, y.get(),
                                       LTC_ASN1_EOL, 0UL, nullptr);
    } else {
        return false;
    }
    if (rc != CRYPT_OK || key_size != p256_key_size) return false;
    uint8_t xb[32], yb[32], scalar[32];
    if (!x.to_bytes(xb) || !y.to_bytes(yb)) return false;
    // Copied only once both numbers are known to fit. assemble() may still refuse the point; m_Key
    // then stays null and these bytes are ignored.
    std::memcpy(m_X.data(), xb, 32);
    std::memcpy(m_Y.data(), yb, 32);
    if (!private_form) return assemble(nullptr);
    bool ok = k.to_bytes(scalar);
    if (ok) {
        reduce_below_order(scalar);
        ok = !is_zero(scalar) && assemble(scalar);
    }
    OPENSSL_cleanse(scalar, sizeof scalar);
    return ok;
}

namespace {

// A DER INTEGER of a 32-byte big-endian unsigned number, in its shortest form (a zero byte in front when the
// top bit is set), as the record has always been written.
void append_integer(std::vector<uint8_t>& out, const uint8_t* value) {
    // Stops at the last byte, so that zero is still written as one 0x00 byte.
    size_t skip = 0;
    while (skip < 31 && value[skip] == 0) ++skip;
    // DER integers are signed. A value of 0x80 is therefore written as 02 02 00 80, since 02 01 80
    // would read back as -128.
    const bool sign_byte = (value[skip] & 0x80) != 0;
    out.push_back(0x02);
    out.push_back(static_cast<uint8_t>(32 - skip + (sign_byte ? 1 : 0)));
    if (sign_byte) out.push_back(0x00);
    out.insert(out.end(), value + skip, value + 32);
}

}  // namespace

std::vector<uint8_t> P256_Key::record(bool private_form) const {
    if (m_Key == nullptr || (private_form && !m_Private)) return {};
    uint8_t scalar[32];
    if (private_form) {
        BIGNUM* k = nullptr;
        // BN_bn2binpad pads on the left to the full 32 bytes, so a scalar with leading zero bytes
        // lands where append_integer() expects it.
        const bool got = EVP_PKEY_get_bn_param(m_Key, OSSL_PKEY_PARAM_PRIV_KEY, &k) == 1 &&
                         BN_bn2binpad(k, scalar, sizeof scalar) == sizeof scalar;
        BN_clear_free(k);
        if (!got) return {};
    }
    // SEQUENCE { BIT STRING of one bit (1: private), INTEGER key size, INTEGER x, INTEGER y [, INTEGER k] };
    // at most 3 + 4 + 3 + 3 * 35 bytes, so its length always takes the short form.
    std::vector<uint8_t> out;
    // The longest record fits in this reservation, so the vector does not reallocate and leave a
    // partial copy of the scalar in freed memory.
    out.reserve(128);
    // The second byte is a placeholder for the length, patched at the end. In the bit string, 0x07
    // counts the unused low bits, which leaves the top bit as the flag.
    out.insert(out.end(), {0x30, 0x00, 0x03, 0x02, 0x07, static_cast<uint8_t>(private_form ? 0x80 : 0x00), 0x02,
                           0x01, static_cast<uint8_t>(p256_key_size)});
    append_integer(out, m_X.data());
    append_integer(out, m_Y.data());
    if (private_form) {
        append_integer(out, scalar);
        OPENSSL_cleanse(scalar, sizeof scalar);
    }
    out[1] = static_cast<uint8_t>(out.size() - 2);
    return out;
}

std::vector<uint8_t> P256_Key::sign_digest(const uint8_t* digest, size_t length) const {
    if (!is_private() || digest == nullptr) return {};
    Pkey_Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_Key, nullptr));
    // Larger than any P-256 signature in DER. The call takes the room available in
    // signature_length and returns the number of bytes written, to which the vector is then cut.
    std::vector<uint8_t> signature(128);
    size_t signature_length = signature.size();
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), signature.data(), &signature_length, digest, length) != 1) {
        return {};
    }
    signature.resize(signature_length);
    return signature;
}

bool P256_Key::verifies(const uint8_t* signature, size_t signature_length, const uint8_t* digest,
                        size_t length) const {
    if (m_Key == nullptr || signature == nullptr || signature_length == 0 || digest == nullptr) return false;
    // The DER is read by the record codec and written again canonically: OpenSSL refuses encodings that are
    // not exactly DER, which earlier verifiers of these signatures accepted.
    Mp_Int r_int, s_int;
    if (!r_int.ok() || !s_int.ok()) return false;
    if (der_decode_sequence_multi(signature, static_cast<unsigned long>(signature_length), LTC_ASN1_INTEGER, 1UL,
                                  r_int.get(), LTC_ASN1_INTEGER, 1UL, s_int.get(), LTC_ASN1_EOL, 0UL,
                                  nullptr) != CRYPT_OK) {
        return false;
    }
    uint8_t rb[32], sb[32];
    if (!r_int.to_bytes(rb) || !s_int.to_bytes(sb)) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(rb, 32, nullptr);
    BIGNUM* s = BN_bin2bn(sb, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only on success, so this branch frees all three
    // and the normal path frees just sig.
    if (sig == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
        ECDSA_SIG_free(sig);
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, so it must be released with
    // OPENSSL_free.
    const int der_length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    bool valid = false;
    if (der_length > 0) {
        Pkey_Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_Key, nullptr));
        // OpenSSL refuses r or s outside [1, n-1] itself.
        valid = ctx != nullptr && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(der_length), digest, length) == 1;
    }
    OPENSSL_free(der);
    return valid;
}

bool P256_Key::shared_secret(const P256_Key& peer, uint8_t (&out)[secret_size]) const {
    // The peer needs just its public half, while this side must hold the scalar.
    if (!is_private() || peer.m_Key == nullptr) return false;
    Pkey_Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_Key, nullptr));
    // Passed in as the room in out and returned as the length written; the final comparison
    // rejects a result of another size.
    size_t length = secret_size;
    return ctx != nullptr && EVP_PKEY_derive_init(ctx.get()) == 1 &&
           EVP_PKEY_derive_set_peer(ctx.get(), peer.m_Key) == 1 &&
           EVP_PKEY_derive(ctx.get(), out, &length) == 1 && length == secret_size;
}

}  // namespace com::velmora
