#include "velmora_common_lib/src/encryption/x25519.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "velmcrypto/src/base64.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::encryption {

namespace {

using u128 = unsigned __int128;

// A field element modulo p = 2^255 - 19 as four 64-bit words, little-endian. Values stay below 2^256 but
// are not necessarily reduced below p; the part above bit 255 folds back with 19 and above bit 256 with 38.
struct Fe {
    uint64_t v[4];
};

Fe fe_from_bytes(const uint8_t b[32])
{
    Fe r;
    for (int i = 0; i < 4; ++i) {
        uint64_t w = 0;
        for (int j = 7; j >= 0; --j) w = (w << 8) | b[8 * i + j];
        r.v[i] = w;
    }
    return r;
}

Fe fe_small(uint64_t x) { return Fe{{x, 0, 0, 0}}; }

// Adds c * 38 to t (a 256-bit value); c is small. The result stays below 2^256.
void fold38(uint64_t t[4], uint64_t c)
{
    u128 acc = static_cast<u128>(t[0]) + static_cast<u128>(c) * 38;
    t[0] = static_cast<uint64_t>(acc);
    for (int i = 1; i < 4; ++i) {
        acc = static_cast<u128>(t[i]) + (acc >> 64);
        t[i] = static_cast<uint64_t>(acc);
    }
    // A second carry leaves t tiny, so adding 38 once more cannot carry again.
    t[0] += static_cast<uint64_t>(acc >> 64) * 38;
}

Fe fe_add(const Fe& a, const Fe& b)
{
    Fe r;
    u128 acc = 0;
    for (int i = 0; i < 4; ++i) {
        acc += static_cast<u128>(a.v[i]) + b.v[i];
        r.v[i] = static_cast<uint64_t>(acc);
        acc >>= 64;
    }
    fold38(r.v, static_cast<uint64_t>(acc));
    return r;
}

Fe fe_sub(const Fe& a, const Fe& b)
{
    Fe r;
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = static_cast<u128>(a.v[i]) - b.v[i] - borrow;
        r.v[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 127) & 1u;
    }
    // A borrow means the word value is a - b + 2^256, which is 38 too much modulo p.
    for (int round = 0; round < 2; ++round) {
        uint64_t sub = borrow * 38;
        borrow = 0;
        for (int i = 0; i < 4; ++i) {
            const u128 d = static_cast<u128>(r.v[i]) - sub - borrow;
            r.v[i] = static_cast<uint64_t>(d);
            borrow = static_cast<uint64_t>(d >> 127) & 1u;
            sub = 0;
        }
    }
    return r;
}

Fe fe_mul(const Fe& a, const Fe& b)
{
    uint64_t t[8] = {};
    for (int i = 0; i < 4; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            const u128 p = static_cast<u128>(a.v[i]) * b.v[j] + t[i + j] + carry;
            t[i + j] = static_cast<uint64_t>(p);
            carry = static_cast<uint64_t>(p >> 64);
        }
        t[i + 4] = carry;
    }
    // 2^256 = 38 modulo p: fold the high half.
    Fe r;
    u128 acc = 0;
    for (int i = 0; i < 4; ++i) {
        acc += static_cast<u128>(t[i + 4]) * 38 + t[i];
        r.v[i] = static_cast<uint64_t>(acc);
        acc >>= 64;
    }
    fold38(r.v, static_cast<uint64_t>(acc));
    return r;
}

Fe fe_sqr(const Fe& a) { return fe_mul(a, a); }

Fe fe_mul_small(const Fe& a, uint32_t k)
{
    Fe r;
    u128 acc = 0;
    for (int i = 0; i < 4; ++i) {
        acc += static_cast<u128>(a.v[i]) * k;
        r.v[i] = static_cast<uint64_t>(acc);
        acc >>= 64;
    }
    fold38(r.v, static_cast<uint64_t>(acc));
    return r;
}

Fe fe_sqr_n(Fe a, int n)
{
    for (int i = 0; i < n; ++i) a = fe_sqr(a);
    return a;
}

// z^(p - 2) = z^(2^255 - 21): the inverse of a non-zero z (and 0 for z = 0).
Fe fe_invert(const Fe& z)
{
    const Fe z2 = fe_sqr(z);
    const Fe z9 = fe_mul(fe_sqr_n(z2, 2), z);
    const Fe z11 = fe_mul(z9, z2);
    const Fe z_5_0 = fe_mul(fe_sqr(z11), z9);                 // 2^5 - 1
    const Fe z_10_0 = fe_mul(fe_sqr_n(z_5_0, 5), z_5_0);      // 2^10 - 1
    const Fe z_20_0 = fe_mul(fe_sqr_n(z_10_0, 10), z_10_0);   // 2^20 - 1
    const Fe z_40_0 = fe_mul(fe_sqr_n(z_20_0, 20), z_20_0);   // 2^40 - 1
    const Fe z_50_0 = fe_mul(fe_sqr_n(z_40_0, 10), z_10_0);   // 2^50 - 1
    const Fe z_100_0 = fe_mul(fe_sqr_n(z_50_0, 50), z_50_0);  // 2^100 - 1
    const Fe z_200_0 = fe_mul(fe_sqr_n(z_100_0, 100), z_100_0);  // 2^200 - 1
    const Fe z_250_0 = fe_mul(fe_sqr_n(z_200_0, 50), z_50_0);    // 2^250 - 1
    return fe_mul(fe_sqr_n(z_250_0, 5), z11);                    // 2^255 - 32 + 11
}

// Subtracts p when the value is at least p, without branching on the value.
void fe_reduce_once(Fe& a)
{
    static const uint64_t p[4] = {0xFFFFFFFFFFFFFFEDull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull,
                                  0x7FFFFFFFFFFFFFFFull};
    uint64_t t[4];
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = static_cast<u128>(a.v[i]) - p[i] - borrow;
        t[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 127) & 1u;
    }
    const uint64_t keep = 0 - borrow;  // all ones when a < p
    for (int i = 0; i < 4; ++i) a.v[i] = (a.v[i] & keep) | (t[i] & ~keep);
}

void fe_to_bytes(Fe a, uint8_t out[32])
{
    // Below 2^256 < 3p: two conditional subtractions reduce fully.
    fe_reduce_once(a);
    fe_reduce_once(a);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<uint8_t>(a.v[i] >> (8 * j));
    }
}

void fe_cswap(Fe& a, Fe& b, uint64_t swap)
{
    const uint64_t mask = 0 - swap;
    for (int i = 0; i < 4; ++i) {
        const uint64_t x = mask & (a.v[i] ^ b.v[i]);
        a.v[i] ^= x;
        b.v[i] ^= x;
    }
}

void secure_zero(void* p, size_t n)
{
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    while (n--) *b++ = 0;
}

bool fill_random(uint8_t* out, size_t n)
{
    while (n > 0) {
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
    k[31] = static_cast<uint8_t>((k[31] & 0x7F) | 0x40);

    const Fe x1 = fe_from_bytes(u);
    Fe x2 = fe_small(1), z2 = fe_small(0), x3 = x1, z3 = fe_small(1);
    uint64_t swap = 0;
    // Montgomery ladder; bit 254 is always set, so the first step is the same for every scalar.
    for (int t = 254; t >= 0; --t) {
        const uint64_t bit = (k[t >> 3] >> (t & 7)) & 1u;
        swap ^= bit;
        fe_cswap(x2, x3, swap);
        fe_cswap(z2, z3, swap);
        swap = bit;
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
        z2 = fe_mul(e, fe_add(aa, fe_mul_small(e, 121665)));
    }
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);
    fe_to_bytes(fe_mul(x2, fe_invert(z2)), out);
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
    key[0] &= 0xF8;
    key[31] = static_cast<uint8_t>((key[31] & 0x3F) | 0x40);
    return key;
}

std::vector<uint8_t> x25519_public_key(const std::vector<uint8_t>& private_key)
{
    static const uint8_t base_point[32] = {9};
    std::vector<uint8_t> out(X25519_KEY_SIZE, 0);
    if (private_key.size() != X25519_KEY_SIZE) return out;
    x25519(out.data(), base_point, private_key.data());
    return out;
}

std::optional<std::vector<uint8_t>> x25519_shared_secret(const std::vector<uint8_t>& own_private_key,
                                                         const std::vector<uint8_t>& peer_public_key)
{
    if (own_private_key.size() != X25519_KEY_SIZE || peer_public_key.size() != X25519_KEY_SIZE) return std::nullopt;
    std::vector<uint8_t> secret(X25519_KEY_SIZE);
    x25519(secret.data(), peer_public_key.data(), own_private_key.data());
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
