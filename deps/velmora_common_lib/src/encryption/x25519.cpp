/*
 * Multiplies Curve25519 points by two routes that decode the scalar alike and so agree: a
 * Montgomery ladder for an arbitrary point, and the fixed-base Edwards tables for the base point.
 * Private keys start as kernel random bytes, go through the fixed-base route to give the public
 * key, and meet the peer's key in the ladder. The ladder function assumes 32-byte buffers, so the
 * vector functions check sizes before calling it.
 */
#include "velmora_common_lib/src/encryption/x25519.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/keychain/fe25519.h"
#include "velmcrypto/src/keychain/ge25519.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::encryption {

namespace {

// The field arithmetic is the Ed25519 code's (five limbs of radix 2^51).
namespace field = com::velmora3::ed25519::field;
using field::Fe;

// All 256 bits of u are taken: bit 255 is 2^255, which is 19 modulo p.
Fe fe_from_bytes(const uint8_t b[32])
{
    Fe r = field::from_bytes(b);
    // For example, u = 2^255 (only the top bit of b[31] set) becomes 19.
    r.v[0] += 19 * static_cast<uint64_t>(b[31] >> 7);
    return r;
}

Fe fe_add(const Fe& a, const Fe& b)
{
    Fe r;
    field::add(r, a, b);
    return r;
}

Fe fe_sub(const Fe& a, const Fe& b)
{
    Fe r;
    field::sub(r, a, b);
    return r;
}

Fe fe_mul(const Fe& a, const Fe& b)
{
    Fe r;
    field::mul(r, a, b);
    return r;
}

Fe fe_sqr(const Fe& a)
{
    Fe r;
    field::sq(r, a);
    return r;
}

Fe fe_mul_small(const Fe& a, uint32_t k)
{
    Fe r;
    // A 51-bit limb times the 17-bit constant used here needs about 68 bits, hence the 128-bit
    // products before the carry.
    field::carry_wide(r, field::u128(a.v[0]) * k, field::u128(a.v[1]) * k, field::u128(a.v[2]) * k,
                      field::u128(a.v[3]) * k, field::u128(a.v[4]) * k);
    return r;
}

void fe_cswap(Fe& a, Fe& b, uint64_t swap)
{
    // `swap` must be 0 or 1: it turns into a mask of all zeros or all ones, so both cases run the
    // same instructions and the secret bit never steers a branch.
    const uint64_t mask = 0 - swap;
    for (int i = 0; i < 5; ++i) {
        const uint64_t x = mask & (a.v[i] ^ b.v[i]);
        a.v[i] ^= x;
        b.v[i] ^= x;
    }
}

void secure_zero(void* p, size_t n)
{
    // Volatile keeps the compiler from dropping these stores, which nothing reads afterwards.
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    while (n--) *b++ = 0;
}

bool fill_random(uint8_t* out, size_t n)
{
    while (n > 0) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from where it stopped; after a false return the buffer may be partly filled.
        const ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

void x25519(uint8_t out[X25519_KEY_SIZE], const uint8_t u[X25519_KEY_SIZE], const uint8_t scalar[X25519_KEY_SIZE])
{
    uint8_t k[32];
    std::memcpy(k, scalar, 32);
    // Bit 255 is cleared and bit 254 set, so 0x00 becomes 0x40 and 0xFF becomes 0x7F. Bits 0 to 2
    // stay as given.
    k[31] = static_cast<uint8_t>((k[31] & 0x7F) | 0x40);

    const Fe x1 = fe_from_bytes(u);
    Fe x2 = field::one(), z2 = field::zero(), x3 = x1, z3 = field::one();
    uint64_t swap = 0;
    // Montgomery ladder; bit 254 is always set, so the first step is the same for every scalar.
    for (int t = 254; t >= 0; --t) {
        const uint64_t bit = (k[t >> 3] >> (t & 7)) & 1u;
        // Swaps are deferred: the pairs are exchanged only when a bit differs from the one before.
        // Bits 1, 1, 0 give swap, no swap, swap.
        swap ^= bit;
        fe_cswap(x2, x3, swap);
        fe_cswap(z2, z3, swap);
        swap = bit;
        // The two points always differ by the input point, which is why x1 enters the addition
        // below. Each step doubles one of them (x2, z2) and puts their sum in the other.
        const Fe a = fe_add(x2, z2);
        const Fe aa = fe_sqr(a);
        const Fe b = fe_sub(x2, z2);
        const Fe bb = fe_sqr(b);
        const Fe e = fe_sub(aa, bb);
        const Fe c = fe_add(x3, z3);
        const Fe d = fe_sub(x3, z3);
        const Fe da = fe_mul(d, a);
        const Fe cb = fe_mul(c, b);
        x3 = fe_sqr(fe_add(da, cb));
        z3 = fe_mul(x1, fe_sqr(fe_sub(da, cb)));
        x2 = fe_mul(aa, bb);
        // 121665 is (486662 - 2) / 4, from the curve coefficient 486662.
        z2 = fe_mul(e, fe_add(aa, fe_mul_small(e, 121665)));
    }
    // The swap of the last bit is still pending; it matters for an odd scalar, which is possible
    // as the low bits are not cleared here.
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);
    Fe inverse;
    field::invert(inverse, z2);
    // `out` is first written here, after the inputs have been read, which is what permits
    // aliasing.
    field::to_bytes(out, fe_mul(x2, inverse));
    secure_zero(k, sizeof(k));
}

std::vector<uint8_t> random_bytes(size_t n)
{
    std::vector<uint8_t> out(n);
    if (n != 0 && !fill_random(out.data(), n)) {
        logging::logMessage("random source failed", logging::LogLevel_CRITICAL, "Crypt", 0);
        std::abort();  // never hand out predictable bytes
    }
    return out;
}

std::string random_string(size_t n)
{
    const std::vector<uint8_t> bytes = random_bytes(n);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> x25519_make_private_key()
{
    std::vector<uint8_t> key = random_bytes(X25519_KEY_SIZE);
    // Makes the scalar a multiple of 8, the curve's cofactor, so that any small-order part of a
    // peer's point cancels out.
    key[0] &= 0xF8;
    key[31] = static_cast<uint8_t>((key[31] & 0x3F) | 0x40);
    return key;
}

std::vector<uint8_t> x25519_public_key(const std::vector<uint8_t>& private_key)
{
    std::vector<uint8_t> out(X25519_KEY_SIZE, 0);
    if (private_key.size() != X25519_KEY_SIZE) return out;
    // The base point u = 9 is the Ed25519 base point on the birationally equivalent curve, so k times it is
    // the u-coordinate (Z + Y) / (Z - Y) of k times the Ed25519 base point, which the fixed-base tables compute
    // in constant time far faster than the ladder (the identity, for k a multiple of the order, gives 0 as the
    // ladder does).
    uint8_t k[32];
    std::memcpy(k, private_key.data(), 32);
    // Must stay the same masking as in x25519(), or the public key would no longer match the
    // ladder's result for the same private key.
    k[31] = static_cast<uint8_t>((k[31] & 0x7F) | 0x40);
    com::velmora3::ed25519::group::P3 point;
    com::velmora3::ed25519::group::scalarmult_base(point, k);
    secure_zero(k, sizeof(k));
    Fe denominator, inverse;
    // With y = Y / Z, scaling (1 + y) / (1 - y) by Z leaves a single inversion. The base point has
    // y = 4/5, giving (5 + 4) / (5 - 4) = 9.
    field::sub(denominator, point.Z, point.Y);
    field::invert(inverse, denominator);
    field::to_bytes(out.data(), fe_mul(fe_add(point.Z, point.Y), inverse));
    return out;
}

std::optional<std::vector<uint8_t>> x25519_shared_secret(const std::vector<uint8_t>& own_private_key,
                                                         const std::vector<uint8_t>& peer_public_key)
{
    if (own_private_key.size() != X25519_KEY_SIZE || peer_public_key.size() != X25519_KEY_SIZE) return std::nullopt;
    std::vector<uint8_t> secret(X25519_KEY_SIZE);
    x25519(secret.data(), peer_public_key.data(), own_private_key.data());
    // ORs all bytes without an early exit, so the timing does not tell where the first non-zero
    // byte is.
    uint8_t any = 0;
    for (uint8_t b : secret) any |= b;
    if (any == 0) return std::nullopt;
    return secret;
}

std::vector<uint8_t> x25519_scalarmult(const std::vector<uint8_t>& scalar, const std::vector<uint8_t>& u)
{
    std::vector<uint8_t> out(X25519_KEY_SIZE, 0);
    if (scalar.size() != X25519_KEY_SIZE || u.size() != X25519_KEY_SIZE) return out;
    x25519(out.data(), u.data(), scalar.data());
    return out;
}

std::optional<std::vector<uint8_t>> x25519_key_from_base64(const std::string& text)
{
    std::vector<uint8_t> key = velmcrypto::base64_decode_to_bytes(text);
    if (key.size() != X25519_KEY_SIZE) return std::nullopt;
    return key;
}

std::string bytes_to_base64(const std::vector<uint8_t>& bytes)
{
    return velmcrypto::base64_encode_to_string(bytes);
}

}  // namespace com::velmora::encryption
