// Scalar arithmetic modulo the group order L = 2^252 + 27742317777372353535851937790883648493, by Barrett
// reduction over 64-bit limbs. Runs in constant time (it also handles private keys).
#include <cstring>

#include "velmcrypto/src/keychain/ed25519.h"

namespace com::velmora3::ed25519 {

namespace {

using u128 = unsigned __int128;

constexpr uint64_t L[4] = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0x0000000000000000ULL,
                           0x1000000000000000ULL};
// floor(2^512 / L)
constexpr uint64_t MU[5] = {0xed9ce5a30a2c131bULL, 0x2106215d086329a7ULL, 0xffffffffffffffebULL,
                            0xffffffffffffffffULL, 0x000000000000000fULL};

void load(uint64_t* w, const uint8_t* s, int limbs) {
    std::memcpy(w, s, static_cast<size_t>(limbs) * 8);  // little-endian target
}

void store(uint8_t* s, const uint64_t* w) { std::memcpy(s, w, 32); }

// r (5 limbs) -= L when r >= L, without branching on the value.
void conditional_subtract(uint64_t r[5]) {
    uint64_t t[5];
    uint64_t borrow = 0;
    for (int i = 0; i < 5; ++i) {
        const uint64_t li = i < 4 ? L[i] : 0;
        const u128 diff = (u128)r[i] - li - borrow;
        t[i] = static_cast<uint64_t>(diff);
        borrow = static_cast<uint64_t>(diff >> 64) & 1;
    }
    const uint64_t keep = uint64_t(0) - borrow;  // all ones when r < L
    for (int i = 0; i < 5; ++i) r[i] = (r[i] & keep) | (t[i] & ~keep);
}

// r = x mod L for a 512-bit x (8 limbs).
void reduce512(uint64_t r[4], const uint64_t x[8]) {
    // q3 = floor(floor(x / 2^192) * MU / 2^320)
    const uint64_t* q1 = x + 3;  // 5 limbs
    uint64_t q2[10] = {};
    for (int i = 0; i < 5; ++i) {
        uint64_t c = 0;
        for (int j = 0; j < 5; ++j) {
            const u128 t = (u128)q1[i] * MU[j] + q2[i + j] + c;
            q2[i + j] = static_cast<uint64_t>(t);
            c = static_cast<uint64_t>(t >> 64);
        }
        q2[i + 5] = c;
    }
    const uint64_t* q3 = q2 + 5;
    // r2 = (q3 * L) mod 2^320
    uint64_t r2[5] = {};
    for (int i = 0; i < 5; ++i) {
        uint64_t c = 0;
        for (int j = 0; j < 4 && i + j < 5; ++j) {
            const u128 t = (u128)q3[i] * L[j] + r2[i + j] + c;
            r2[i + j] = static_cast<uint64_t>(t);
            c = static_cast<uint64_t>(t >> 64);
        }
        if (i + 4 < 5) r2[i + 4] += c;
    }
    // r = (x mod 2^320) - r2 mod 2^320; the true remainder is below 3L, so two subtractions finish it.
    uint64_t rr[5];
    uint64_t borrow = 0;
    for (int i = 0; i < 5; ++i) {
        const u128 diff = (u128)x[i] - r2[i] - borrow;
        rr[i] = static_cast<uint64_t>(diff);
        borrow = static_cast<uint64_t>(diff >> 64) & 1;
    }
    conditional_subtract(rr);
    conditional_subtract(rr);
    std::memcpy(r, rr, 32);
}

void reduce256(uint64_t r[4], const uint8_t* s) {
    uint64_t x[8] = {};
    load(x, s, 4);
    reduce512(r, x);
}

}  // namespace

void sc_reduce(uint8_t* s) {
    uint64_t x[8];
    load(x, s, 8);
    uint64_t r[4];
    reduce512(r, x);
    store(s, r);
}

void sc_muladd(uint8_t* s, const uint8_t* a, const uint8_t* b, const uint8_t* c) {
    uint64_t ar[4], br[4], cr[4];
    reduce256(ar, a);
    reduce256(br, b);
    reduce256(cr, c);
    // a * b + c < L^2 + L < 2^512
    uint64_t x[8] = {cr[0], cr[1], cr[2], cr[3], 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            const u128 t = (u128)ar[i] * br[j] + x[i + j] + carry;
            x[i + j] = static_cast<uint64_t>(t);
            carry = static_cast<uint64_t>(t >> 64);
        }
        for (int k = i + 4; k < 8 && carry; ++k) {
            const u128 t = (u128)x[k] + carry;
            x[k] = static_cast<uint64_t>(t);
            carry = static_cast<uint64_t>(t >> 64);
        }
    }
    uint64_t r[4];
    reduce512(r, x);
    store(s, r);
    std::memset(ar, 0, sizeof ar);
    std::memset(br, 0, sizeof br);
    std::memset(x, 0, sizeof x);
}

bool sc_is_canonical(const uint8_t* s) {
    uint64_t w[4];
    load(w, s, 4);
    for (int i = 3; i >= 0; --i) {
        if (w[i] < L[i]) return true;
        if (w[i] > L[i]) return false;
    }
    return false;  // equal to L
}

void clamp(uint8_t* k) {
    k[0] &= 0xF8;
    k[31] &= 0x3F;
    k[31] |= 0x40;
}

}  // namespace com::velmora3::ed25519
