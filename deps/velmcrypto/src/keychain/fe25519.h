// Arithmetic in the field GF(2^255 - 19) with five 51-bit limbs; the ground floor of the Ed25519 group code.
// Internal to the key-chain library: values are not kept canonical between operations.
#pragma once

#include <cstdint>
#include <cstring>

namespace com::velmora3::ed25519::field {

// A field element: value = v[0] + v[1]*2^51 + ... + v[4]*2^204, limbs "weakly reduced" (a little above 2^51
// is allowed). Outputs of mul, sq, sq2, sub, carry and from_bytes have every limb below 2^52; add may
// reach 2^53. mul and sq accept inputs with limbs up to 2^54.
struct Fe {
    uint64_t v[5];
};

using u128 = unsigned __int128;
inline constexpr uint64_t mask51 = (uint64_t(1) << 51) - 1;

inline Fe zero() { return Fe{{0, 0, 0, 0, 0}}; }
inline Fe one() { return Fe{{1, 0, 0, 0, 0}}; }
inline Fe from_small(uint64_t n) { return Fe{{n, 0, 0, 0, 0}}; }  // n below 2^51

// Propagates carries so every limb is below 2^51 (+ a tiny excess in limb 0); the value is unchanged mod p.
inline void carry(Fe& h) {
    uint64_t c;
    c = h.v[0] >> 51; h.v[0] &= mask51; h.v[1] += c;
    c = h.v[1] >> 51; h.v[1] &= mask51; h.v[2] += c;
    c = h.v[2] >> 51; h.v[2] &= mask51; h.v[3] += c;
    c = h.v[3] >> 51; h.v[3] &= mask51; h.v[4] += c;
    c = h.v[4] >> 51; h.v[4] &= mask51; h.v[0] += 19 * c;
}

// h = f + g, without carrying.
inline void add(Fe& h, const Fe& f, const Fe& g) {
    for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
}

// h = f - g. g's limbs must stay below 2^54 - 152; f's below 2^63.
inline void sub(Fe& h, const Fe& f, const Fe& g) {
    // Add 8p limb by limb so no limb goes negative, then carry.
    h.v[0] = f.v[0] + 0x3FFFFFFFFFFF68ULL - g.v[0];
    h.v[1] = f.v[1] + 0x3FFFFFFFFFFFF8ULL - g.v[1];
    h.v[2] = f.v[2] + 0x3FFFFFFFFFFFF8ULL - g.v[2];
    h.v[3] = f.v[3] + 0x3FFFFFFFFFFFF8ULL - g.v[3];
    h.v[4] = f.v[4] + 0x3FFFFFFFFFFFF8ULL - g.v[4];
    carry(h);
}

inline void neg(Fe& h, const Fe& f) { sub(h, zero(), f); }

inline void carry_wide(Fe& h, u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
    r1 += static_cast<uint64_t>(r0 >> 51);
    h.v[0] = static_cast<uint64_t>(r0) & mask51;
    r2 += static_cast<uint64_t>(r1 >> 51);
    h.v[1] = static_cast<uint64_t>(r1) & mask51;
    r3 += static_cast<uint64_t>(r2 >> 51);
    h.v[2] = static_cast<uint64_t>(r2) & mask51;
    r4 += static_cast<uint64_t>(r3 >> 51);
    h.v[3] = static_cast<uint64_t>(r3) & mask51;
    h.v[4] = static_cast<uint64_t>(r4) & mask51;
    // The top carry times 19 can pass 2^64 for large inputs: fold it in 128 bits.
    const u128 t = (u128)h.v[0] + (r4 >> 51) * 19;
    h.v[0] = static_cast<uint64_t>(t) & mask51;
    h.v[1] += static_cast<uint64_t>(t >> 51);
}

// h = f * g.
inline void mul(Fe& h, const Fe& f, const Fe& g) {
    const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
    const uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
    const u128 r0 = (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19;
    const u128 r1 = (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19;
    const u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19;
    const u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19;
    const u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;
    carry_wide(h, r0, r1, r2, r3, r4);
}

// h = f^2, doubled when `twice` (the "2 * f^2" of the doubling formula).
inline void sq_impl(Fe& h, const Fe& f, bool twice) {
    const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1;
    const uint64_t f1_38 = 38 * f1, f2_38 = 38 * f2, f3_38 = 38 * f3;
    const uint64_t f3_19 = 19 * f3, f4_19 = 19 * f4;
    u128 r0 = (u128)f0 * f0 + (u128)f1_38 * f4 + (u128)f2_38 * f3;
    u128 r1 = (u128)f0_2 * f1 + (u128)f2_38 * f4 + (u128)f3_19 * f3;
    u128 r2 = (u128)f0_2 * f2 + (u128)f1 * f1 + (u128)f3_38 * f4;
    u128 r3 = (u128)f0_2 * f3 + (u128)f1_2 * f2 + (u128)f4_19 * f4;
    u128 r4 = (u128)f0_2 * f4 + (u128)f1_2 * f3 + (u128)f2 * f2;
    if (twice) {
        r0 <<= 1; r1 <<= 1; r2 <<= 1; r3 <<= 1; r4 <<= 1;
    }
    carry_wide(h, r0, r1, r2, r3, r4);
}

inline void sq(Fe& h, const Fe& f) { sq_impl(h, f, false); }
inline void sq2(Fe& h, const Fe& f) { sq_impl(h, f, true); }

// h = f^(2^n): n squarings.
inline void sq_n(Fe& h, const Fe& f, int n) {
    sq(h, f);
    for (int i = 1; i < n; ++i) sq(h, h);
}

// Constant-time: f = g when b is 1, unchanged when b is 0.
inline void cmov(Fe& f, const Fe& g, uint64_t b) {
    const uint64_t m = uint64_t(0) - b;
    for (int i = 0; i < 5; ++i) f.v[i] ^= m & (f.v[i] ^ g.v[i]);
}

// Reads 32 little-endian bytes, ignoring bit 255. A value of p or more is accepted (it is taken mod p).
inline Fe from_bytes(const uint8_t s[32]) {
    uint64_t w[4];
    std::memcpy(w, s, 32);  // the targets are little-endian x86-64
    Fe h;
    h.v[0] = w[0] & mask51;
    h.v[1] = ((w[0] >> 51) | (w[1] << 13)) & mask51;
    h.v[2] = ((w[1] >> 38) | (w[2] << 26)) & mask51;
    h.v[3] = ((w[2] >> 25) | (w[3] << 39)) & mask51;
    h.v[4] = (w[3] >> 12) & mask51;
    return h;
}

// Writes the canonical (fully reduced, below p) 32-byte little-endian form.
inline void to_bytes(uint8_t s[32], const Fe& f) {
    Fe h = f;
    carry(h);
    carry(h);  // every limb now below 2^51, the value below 2^255
    // q = 1 exactly when h >= p, i.e. when h + 19 reaches 2^255.
    uint64_t q = (h.v[0] + 19) >> 51;
    q = (h.v[1] + q) >> 51;
    q = (h.v[2] + q) >> 51;
    q = (h.v[3] + q) >> 51;
    q = (h.v[4] + q) >> 51;
    h.v[0] += 19 * q;
    uint64_t c;
    c = h.v[0] >> 51; h.v[0] &= mask51; h.v[1] += c;
    c = h.v[1] >> 51; h.v[1] &= mask51; h.v[2] += c;
    c = h.v[2] >> 51; h.v[2] &= mask51; h.v[3] += c;
    c = h.v[3] >> 51; h.v[3] &= mask51; h.v[4] += c;
    h.v[4] &= mask51;  // drops 2^255, completing the subtraction of p
    const uint64_t w[4] = {
        h.v[0] | (h.v[1] << 51),
        (h.v[1] >> 13) | (h.v[2] << 38),
        (h.v[2] >> 26) | (h.v[3] << 25),
        (h.v[3] >> 39) | (h.v[4] << 12),
    };
    std::memcpy(s, w, 32);
}

// 1 when the canonical value is odd (the "negative" x of RFC 8032's sign bit).
inline int is_negative(const Fe& f) {
    uint8_t s[32];
    to_bytes(s, f);
    return s[0] & 1;
}

// 1 when the value is 0 mod p.
inline int is_zero(const Fe& f) {
    uint8_t s[32];
    to_bytes(s, f);
    uint8_t acc = 0;
    for (uint8_t b : s) acc |= b;
    return acc == 0;
}

// 1 when f and g are the same value mod p.
inline int equal(const Fe& f, const Fe& g) {
    uint8_t a[32], b[32];
    to_bytes(a, f);
    to_bytes(b, g);
    uint8_t acc = 0;
    for (int i = 0; i < 32; ++i) acc |= a[i] ^ b[i];
    return acc == 0;
}

// z^(2^250 - 1), and z^11 on the side; the shared start of inversion and the square-root power.
inline void pow_2_250_1(Fe& out, Fe& z11, const Fe& z) {
    Fe z2, z9, t, z_5_0, z_10_0, z_20_0, z_50_0, z_100_0;
    sq(z2, z);                 // 2
    sq_n(t, z2, 2);            // 8
    mul(z9, t, z);             // 9
    mul(z11, z9, z2);          // 11
    sq(t, z11);                // 22
    mul(z_5_0, t, z9);         // 2^5 - 1
    sq_n(t, z_5_0, 5);
    mul(z_10_0, t, z_5_0);     // 2^10 - 1
    sq_n(t, z_10_0, 10);
    mul(z_20_0, t, z_10_0);    // 2^20 - 1
    sq_n(t, z_20_0, 20);
    mul(t, t, z_20_0);         // 2^40 - 1
    sq_n(t, t, 10);
    mul(z_50_0, t, z_10_0);    // 2^50 - 1
    sq_n(t, z_50_0, 50);
    mul(z_100_0, t, z_50_0);   // 2^100 - 1
    sq_n(t, z_100_0, 100);
    mul(t, t, z_100_0);        // 2^200 - 1
    sq_n(t, t, 50);
    mul(out, t, z_50_0);       // 2^250 - 1
}

// out = z^(p - 2) = 1 / z (0 for z = 0).
inline void invert(Fe& out, const Fe& z) {
    Fe t, z11;
    pow_2_250_1(t, z11, z);
    sq_n(t, t, 5);             // 2^255 - 32
    mul(out, t, z11);          // 2^255 - 21
}

// out = z^((p - 5) / 8) = z^(2^252 - 3), the power used for square roots.
inline void pow22523(Fe& out, const Fe& z) {
    Fe t, z11;
    pow_2_250_1(t, z11, z);
    sq_n(t, t, 2);             // 2^252 - 4
    mul(out, t, z);            // 2^252 - 3
}

}  // namespace com::velmora3::ed25519::field
