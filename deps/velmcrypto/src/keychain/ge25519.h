// Points of the edwards25519 group: decoding, encoding, addition and the scalar multiplications that the
// Ed25519 operations need. Internal to the key-chain library.
#pragma once

#include <cstdint>

#include "velmcrypto/src/keychain/fe25519.h"

namespace com::velmora3::ed25519::group {

using field::Fe;

// Extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct P3 {
    Fe X, Y, Z, T;
};
// Projective coordinates without T.
struct P2 {
    Fe X, Y, Z;
};

// The identity (0, 1).
P3 identity();

// Reads an encoded point (y little-endian, the sign of x in bit 255). Returns false when no x exists for y.
// Lenient (strict = false): a y of p or more is taken mod p and a set sign bit with x = 0 is accepted.
// Strict: those two non-canonical encodings are refused as well.
bool decode(P3& out, const uint8_t s[32], bool strict);

// Writes the canonical encoding of a point.
void encode(uint8_t s[32], const P3& p);
void encode(uint8_t s[32], const P2& p);

// r = p + q and r = -p.
void add(P3& r, const P3& p, const P3& q);
void negate(P3& r, const P3& p);

// out = a * B for the base point B, in constant time. a is a 256-bit little-endian integer whose bit 255 is
// clear (any such a; B has order L, so a need not be reduced).
void scalarmult_base(P3& out, const uint8_t a[32]);

// out = a * p over all bits of a, in constant time. a's bit 255 must be clear; p may lie outside the
// prime-order subgroup (the full integer a is applied, not a mod L).
void scalarmult(P3& out, const uint8_t a[32], const P3& p);

// out = a * A + b * B for public a and b below 2^255, in variable time (for verification only).
void double_scalarmult_vartime(P2& out, const uint8_t a[32], const P3& A, const uint8_t b[32]);

// The curve constant d, 2d and sqrt(-1), for tests of the constants themselves.
const Fe& constant_d();
const Fe& constant_sqrtm1();

}  // namespace com::velmora3::ed25519::group
