#include "velmora_common_lib/src/encryption/montgomery_512.h"

#include <cstring>

namespace com::velmora::encryption {

namespace {

using u128 = unsigned __int128;
constexpr int L = Montgomery_512::LIMBS;

void load_be(const uint8_t* bytes, uint64_t* out) {
    for (int i = 0; i < L; ++i) {
        uint64_t v = 0;
        for (int b = 0; b < 8; ++b) v = (v << 8) | bytes[(L - 1 - i) * 8 + b];
        out[i] = v;
    }
}

void store_be(const uint64_t* v, uint8_t* out) {
    for (int i = 0; i < L; ++i) {
        for (int b = 0; b < 8; ++b) out[(L - 1 - i) * 8 + b] = static_cast<uint8_t>(v[i] >> (56 - 8 * b));
    }
}

// a >= b over L limbs.
bool not_below(const uint64_t* a, const uint64_t* b) {
    for (int i = L - 1; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return true;
}

// a -= b over L limbs; returns the borrow.
uint64_t subtract(uint64_t* a, const uint64_t* b) {
    uint64_t borrow = 0;
#pragma GCC unroll 8
    for (int i = 0; i < L; ++i) {
        const u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
        a[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    return borrow;
}

// a = 2 a mod N for a below N.
void double_mod(uint64_t* a, const uint64_t* n) {
    const uint64_t top = a[L - 1] >> 63;
    for (int i = L - 1; i > 0; --i) a[i] = (a[i] << 1) | (a[i - 1] >> 63);
    a[0] <<= 1;
    if (top != 0 || not_below(a, n)) subtract(a, n);
}

}  // namespace

bool Montgomery_512::set_modulus(const uint8_t n[64]) {
    load_be(n, m_n);
    if ((m_n[0] & 1) == 0) return false;
    // Newton's iteration for N^(-1) mod 2^64: each step doubles the correct low bits (N itself is right to 3).
    uint64_t inv = m_n[0];
    for (int i = 0; i < 5; ++i) inv *= 2 - m_n[0] * inv;
    m_n0inv = 0 - inv;

    // R mod N from the highest power of two below N by doublings, then R^2 = (2^512)^R in Montgomery form:
    // nine Montgomery squarings of 2 R take 2^(2^k) R to 2^(2^(k+1)) R, ending at 2^512 R = R^2 mod N.
    int top = L - 1;
    while (top > 0 && m_n[top] == 0) --top;
    const int bits = 64 * top + (64 - __builtin_clzll(m_n[top]));
    Value r{};
    if (bits > 1) {
        r[(bits - 2) / 64] = uint64_t{1} << ((bits - 2) % 64);  // 2^(bits - 2) < N
        for (int i = bits - 2; i < 64 * L + 1; ++i) double_mod(r, m_n);  // 2^513 mod N = 2 R mod N
    }
    for (int i = 0; i < 9; ++i) square(r);
    std::memcpy(m_r2, r, sizeof r);
    return true;
}

void Montgomery_512::to_montgomery(const uint8_t x[64], Value out) const {
    Value v;
    load_be(x, v);
    multiply(v, m_r2, out);
}

void Montgomery_512::from_montgomery(const Value a, uint8_t out[64]) const {
    uint64_t t[2 * L] = {};
    std::memcpy(t, a, L * sizeof(uint64_t));
    Value v;
    reduce(t, v);
    store_be(v, out);
}

void Montgomery_512::multiply(const Value a, const Value b, Value out) const {
    uint64_t t[2 * L] = {};
    for (int i = 0; i < L; ++i) {
        uint64_t carry = 0;
#pragma GCC unroll 8
        for (int j = 0; j < L; ++j) {
            const u128 p = static_cast<u128>(a[i]) * b[j] + t[i + j] + carry;
            t[i + j] = static_cast<uint64_t>(p);
            carry = static_cast<uint64_t>(p >> 64);
        }
        t[i + L] = carry;
    }
    reduce(t, out);
}

void Montgomery_512::square(Value a) const {
    uint64_t t[2 * L] = {};
    // The products a_i a_j with i < j once ...
#pragma GCC unroll 8
    for (int i = 0; i < L - 1; ++i) {
        uint64_t carry = 0;
#pragma GCC unroll 8
        for (int j = i + 1; j < L; ++j) {
            const u128 p = static_cast<u128>(a[i]) * a[j] + t[i + j] + carry;
            t[i + j] = static_cast<uint64_t>(p);
            carry = static_cast<uint64_t>(p >> 64);
        }
        t[i + L] = carry;
    }
    // ... doubled, plus the squares a_i^2 on the diagonal.
    uint64_t shifted_out = 0;
    uint64_t carry = 0;
#pragma GCC unroll 8
    for (int i = 0; i < L; ++i) {
        const u128 d = static_cast<u128>(a[i]) * a[i];
        const uint64_t lo = (t[2 * i] << 1) | shifted_out;
        const uint64_t hi = (t[2 * i + 1] << 1) | (t[2 * i] >> 63);
        shifted_out = t[2 * i + 1] >> 63;
        const u128 s0 = static_cast<u128>(lo) + static_cast<uint64_t>(d) + carry;
        const u128 s1 = static_cast<u128>(hi) + static_cast<uint64_t>(d >> 64) + static_cast<uint64_t>(s0 >> 64);
        t[2 * i] = static_cast<uint64_t>(s0);
        t[2 * i + 1] = static_cast<uint64_t>(s1);
        carry = static_cast<uint64_t>(s1 >> 64);
    }
    reduce(t, a);
}

// out = t R^(-1) mod N for t below N R (one word-by-word Montgomery reduction and a final subtraction).
void Montgomery_512::reduce(uint64_t t[2 * L], Value out) const {
    uint64_t extra = 0;  // the carry out of the top word, worth 2^(64 (i + L)) at step i
#pragma GCC unroll 8
    for (int i = 0; i < L; ++i) {
        const uint64_t m = t[i] * m_n0inv;
        uint64_t carry = 0;
#pragma GCC unroll 8
        for (int j = 0; j < L; ++j) {
            const u128 p = static_cast<u128>(m) * m_n[j] + t[i + j] + carry;
            t[i + j] = static_cast<uint64_t>(p);
            carry = static_cast<uint64_t>(p >> 64);
        }
        const u128 s = static_cast<u128>(t[i + L]) + carry + extra;
        t[i + L] = static_cast<uint64_t>(s);
        extra = static_cast<uint64_t>(s >> 64);
    }
    // t / R is below 2 N: one subtraction at most.
    std::memcpy(out, t + L, L * sizeof(uint64_t));
    if (extra != 0 || not_below(out, m_n)) subtract(out, m_n);
}

}  // namespace com::velmora::encryption
