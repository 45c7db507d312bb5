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

// A field element modulo p = 2^255 - 19 as five limbs of radix 2^51, little-endian. The limbs are not
// carried after an addition or subtraction; the ladder keeps them under 2^53, so the column sums of fe_mul
// and fe_sqr stay below 2^113. Values are not necessarily reduced below p.
struct Fe {
    uint64_t v[5];
};

constexpr uint64_t kLimbMask = (uint64_t(1) << 51) - 1;

uint64_t load64(const uint8_t b[8])
{
    uint64_t w = 0;
    for (int j = 7; j >= 0; --j) w = (w << 8) | b[j];
    return w;
}

// All 256 bits are taken: the top limb holds 52 bits, so a u-coordinate with bit 255 set is reduced modulo p.
Fe fe_from_bytes(const uint8_t b[32])
{
    const uint64_t w0 = load64(b), w1 = load64(b + 8), w2 = load64(b + 16), w3 = load64(b + 24);
    return Fe{{w0 & kLimbMask, ((w0 >> 51) | (w1 << 13)) & kLimbMask, ((w1 >> 38) | (w2 << 26)) & kLimbMask,
               ((w2 >> 25) | (w3 << 39)) & kLimbMask, w3 >> 12}};
}

Fe fe_small(uint64_t x) { return Fe{{x, 0, 0, 0, 0}}; }

Fe fe_add(const Fe& a, const Fe& b)
{
    Fe r;
    for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
    return r;
}

// a - b computed as a + 2p - b. No limb goes negative: b is always a carried product (limbs below
// 2^51 + 2^13), and 2p's limbs are 2^52 - 38 and 2^52 - 2.
Fe fe_sub(const Fe& a, const Fe& b)
{
    constexpr uint64_t two_p0 = (uint64_t(1) << 52) - 38, two_p = (uint64_t(1) << 52) - 2;
    Fe r;
    r.v[0] = a.v[0] + two_p0 - b.v[0];
    for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + two_p - b.v[i];
    return r;
}

// Carries the five 128-bit column sums into limbs; the part above 2^255 folds back with 19.
Fe fe_carry(u128 t0, u128 t1, u128 t2, u128 t3, u128 t4)
{
    Fe r;
    t1 += static_cast<uint64_t>(t0 >> 51);
    r.v[0] = static_cast<uint64_t>(t0) & kLimbMask;
    t2 += static_cast<uint64_t>(t1 >> 51);
    r.v[1] = static_cast<uint64_t>(t1) & kLimbMask;
    t3 += static_cast<uint64_t>(t2 >> 51);
    r.v[2] = static_cast<uint64_t>(t2) & kLimbMask;
    t4 += static_cast<uint64_t>(t3 >> 51);
    r.v[3] = static_cast<uint64_t>(t3) & kLimbMask;
    r.v[4] = static_cast<uint64_t>(t4) & kLimbMask;
    const u128 folded = static_cast<u128>(static_cast<uint64_t>(t4 >> 51)) * 19 + r.v[0];
    r.v[0] = static_cast<uint64_t>(folded) & kLimbMask;
    r.v[1] += static_cast<uint64_t>(folded >> 51);
    return r;
}

Fe fe_mul(const Fe& a, const Fe& b)
{
    const uint64_t b1_19 = b.v[1] * 19, b2_19 = b.v[2] * 19, b3_19 = b.v[3] * 19, b4_19 = b.v[4] * 19;
    auto m = [](uint64_t x, uint64_t y) { return static_cast<u128>(x) * y; };
    return fe_carry(m(a.v[0], b.v[0]) + m(a.v[1], b4_19) + m(a.v[2], b3_19) + m(a.v[3], b2_19) + m(a.v[4], b1_19),
                    m(a.v[0], b.v[1]) + m(a.v[1], b.v[0]) + m(a.v[2], b4_19) + m(a.v[3], b3_19) + m(a.v[4], b2_19),
                    m(a.v[0], b.v[2]) + m(a.v[1], b.v[1]) + m(a.v[2], b.v[0]) + m(a.v[3], b4_19) + m(a.v[4], b3_19),
                    m(a.v[0], b.v[3]) + m(a.v[1], b.v[2]) + m(a.v[2], b.v[1]) + m(a.v[3], b.v[0]) + m(a.v[4], b4_19),
                    m(a.v[0], b.v[4]) + m(a.v[1], b.v[3]) + m(a.v[2], b.v[2]) + m(a.v[3], b.v[1]) + m(a.v[4], b.v[0]));
}

Fe fe_sqr(const Fe& a)
{
    const uint64_t d0 = a.v[0] * 2, d1 = a.v[1] * 2, d2 = a.v[2] * 2 * 19, d4 = a.v[4] * 19, d3 = a.v[3] * 19;
    auto m = [](uint64_t x, uint64_t y) { return static_cast<u128>(x) * y; };
    return fe_carry(m(a.v[0], a.v[0]) + m(d4, d1) + m(d2, a.v[3]),
                    m(d0, a.v[1]) + m(d4, a.v[2] * 2) + m(a.v[3], d3),
                    m(d0, a.v[2]) + m(a.v[1], a.v[1]) + m(d4, a.v[3] * 2),
                    m(d0, a.v[3]) + m(d1, a.v[2]) + m(a.v[4], d4),
                    m(d0, a.v[4]) + m(d1, a.v[3]) + m(a.v[2], a.v[2]));
}

Fe fe_mul_small(const Fe& a, uint32_t k)
{
    auto m = [k](uint64_t x) { return static_cast<u128>(x) * k; };
    return fe_carry(m(a.v[0]), m(a.v[1]), m(a.v[2]), m(a.v[3]), m(a.v[4]));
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

// Subtracts p from a 256-bit value of four words when it is at least p, without branching on the value.
void reduce_once(uint64_t a[4])
{
    static const uint64_t p[4] = {0xFFFFFFFFFFFFFFEDull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull,
                                  0x7FFFFFFFFFFFFFFFull};
    uint64_t t[4];
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = static_cast<u128>(a[i]) - p[i] - borrow;
        t[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 127) & 1u;
    }
    const uint64_t keep = 0 - borrow;  // all ones when a < p
    for (int i = 0; i < 4; ++i) a[i] = (a[i] & keep) | (t[i] & ~keep);
}

void fe_to_bytes(const Fe& a, uint8_t out[32])
{
    // Carry every limb down to 51 bits, folding the part above 2^255 back with 19; what is left is below
    // 2^255 + 2^204 < 2p, so it fits four words and two conditional subtractions reduce it fully.
    uint64_t v[5];
    for (int i = 0; i < 5; ++i) v[i] = a.v[i];
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            v[i + 1] += v[i] >> 51;
            v[i] &= kLimbMask;
        }
        v[0] += (v[4] >> 51) * 19;
        v[4] &= kLimbMask;
    }
    for (int i = 0; i < 4; ++i) {
        v[i + 1] += v[i] >> 51;
        v[i] &= kLimbMask;
    }
    uint64_t w[4] = {v[0] | (v[1] << 51), (v[1] >> 13) | (v[2] << 38), (v[2] >> 26) | (v[3] << 25),
                     (v[3] >> 39) | (v[4] << 12)};
    reduce_once(w);
    reduce_once(w);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<uint8_t>(w[i] >> (8 * j));
    }
}

void fe_cswap(Fe& a, Fe& b, uint64_t swap)
{
    const uint64_t mask = 0 - swap;
    for (int i = 0; i < 5; ++i) {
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
