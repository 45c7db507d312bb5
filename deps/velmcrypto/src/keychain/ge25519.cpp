/*
 * Works on points of the Ed25519 curve: decodes and encodes them, adds them and multiplies them by
 * scalars, using the field arithmetic of fe25519.h. An addition or doubling leaves its result in
 * P1P1, which goes to P2 when a doubling follows and to P3 when an addition does, since additions
 * also read T. The point being added is first put in Precomp or Cached form. Curve constants and
 * base point tables are built on first use and only read afterwards. scalarmult_base and
 * scalarmult scan whole table rows for every digit, while double_scalarmult_vartime branches on
 * its digits and so suits public scalars only.
 */
#include "velmcrypto/src/keychain/ge25519.h"

#include <cstring>

namespace com::velmora3::ed25519::group {

using namespace field;

namespace {

// Completed coordinates, the result of an addition or doubling before it is converted back.
struct P1P1 {
    // Stands for x = X/Z and y = Y/T: two separate denominators, which to_p2 and to_p3 bring
    // together.
    Fe X, Y, Z, T;
};
// An affine point prepared for mixed addition: (y + x, y - x, 2 d x y).
struct Precomp {
    // Z is taken as 1. Negating the point swaps the first two members and negates the third, which
    // is how the select and sub functions get -q from the entry for q.
    Fe yplusx, yminusx, xy2d;
};
// A projective point prepared for addition: (Y + X, Y - X, Z, 2 d T).
struct Cached {
    Fe YplusX, YminusX, Z, T2d;
};

// The d of the curve equation -x^2 + y^2 = 1 + d x^2 y^2, little-endian as from_bytes reads it.
constexpr uint8_t d_bytes[32] = {0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41,
                                 0x41, 0x4d, 0x0a, 0x70, 0x00, 0x98, 0xe8, 0x79, 0x77, 0x79, 0x40,
                                 0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};
// A square root of -1 mod p; decode uses it to correct its candidate x.
constexpr uint8_t sqrtm1_bytes[32] = {0xb0, 0xa0, 0x0e, 0x4a, 0x27, 0x1b, 0xee, 0xc4, 0x78, 0xe4, 0x2f,
                                      0xad, 0x06, 0x18, 0x43, 0x2f, 0xa7, 0xd7, 0xfb, 0x3d, 0x99, 0x00,
                                      0x4d, 0x2b, 0x0b, 0xdf, 0xc1, 0x4f, 0x80, 0x24, 0x83, 0x2b};

struct Constants {
    Fe d, d2, sqrtm1;
    Constants() {
        d = from_bytes(d_bytes);
        add(d2, d, d);
        carry(d2);
        sqrtm1 = from_bytes(sqrtm1_bytes);
    }
};

// The function-local static is initialized once even when several threads arrive together.
// Base_Tables calls this from its constructor, so nothing here may call base_tables().
const Constants& constants() {
    static const Constants c;
    return c;
}

// Widens both fractions to the common denominator Z*T. This takes three multiplications against
// the four of to_p3, and the missing T does no harm before a doubling.
void to_p2(P2& r, const P1P1& p) {
    mul(r.X, p.X, p.T);
    mul(r.Y, p.Y, p.Z);
    mul(r.Z, p.Z, p.T);
}

void to_p3(P3& r, const P1P1& p) {
    mul(r.X, p.X, p.T);
    mul(r.Y, p.Y, p.Z);
    mul(r.Z, p.Z, p.T);
    mul(r.T, p.X, p.Y);
}

void to_p2(P2& r, const P3& p) {
    r.X = p.X;
    r.Y = p.Y;
    r.Z = p.Z;
}

void to_cached(Cached& r, const P3& p, const Fe& d2) {
    add(r.YplusX, p.Y, p.X);
    sub(r.YminusX, p.Y, p.X);
    r.Z = p.Z;
    mul(r.T2d, p.T, d2);
}

// Divides by Z to get affine x and y. Each call costs a field inversion, so it is used only for
// the fixed tables, not inside a multiplication.
void to_precomp(Precomp& r, const P3& p, const Fe& d2) {
    Fe zi, x, y, xy;
    invert(zi, p.Z);
    mul(x, p.X, zi);
    mul(y, p.Y, zi);
    add(r.yplusx, y, x);
    carry(r.yplusx);
    sub(r.yminusx, y, x);
    mul(xy, x, y);
    mul(r.xy2d, xy, d2);
}

// Computes x = 2XY / (Y^2 - X^2) and y = (Y^2 + X^2) / (2Z^2 - (Y^2 - X^2)). The numerator 2XY
// comes from (X + Y)^2 - (X^2 + Y^2), so a squaring replaces a multiplication.
void dbl(P1P1& r, const P2& p) {
    Fe t0;
    sq(r.X, p.X);
    sq(r.Z, p.Y);
    sq2(r.T, p.Z);
    add(r.Y, p.X, p.Y);
    sq(t0, r.Y);
    add(r.Y, r.Z, r.X);
    sub(r.Z, r.Z, r.X);
    sub(r.X, t0, r.Y);
    sub(r.T, r.T, r.Z);
}

// With A = (Y1+X1)(Y2+X2), B = (Y1-X1)(Y2-X2), C = 2d T1 T2 and D = 2 Z1 Z2, the result is X =
// A-B, Y = A+B, Z = D+C, T = D-C. The formula also holds when p equals q or either is the
// identity, so callers need no special cases.
void add_cached(P1P1& r, const P3& p, const Cached& q) {
    Fe t0;
    add(r.X, p.Y, p.X);
    sub(r.Y, p.Y, p.X);
    mul(r.Z, r.X, q.YplusX);
    mul(r.Y, r.Y, q.YminusX);
    mul(r.T, q.T2d, p.T);
    mul(r.X, p.Z, q.Z);
    add(t0, r.X, r.X);
    sub(r.X, r.Z, r.Y);
    add(r.Y, r.Z, r.Y);
    // Not carried: t0 has limbs below 2^53 and r.T below 2^52, so the sum stays under the 2^54
    // that mul accepts.
    add(r.Z, t0, r.T);
    sub(r.T, t0, r.T);
}

// Adds -q: the two factors of q trade places and the sign of the T product flips in Z and T.
void sub_cached(P1P1& r, const P3& p, const Cached& q) {
    Fe t0;
    add(r.X, p.Y, p.X);
    sub(r.Y, p.Y, p.X);
    mul(r.Z, r.X, q.YminusX);
    mul(r.Y, r.Y, q.YplusX);
    mul(r.T, q.T2d, p.T);
    mul(r.X, p.Z, q.Z);
    add(t0, r.X, r.X);
    sub(r.X, r.Z, r.Y);
    add(r.Y, r.Z, r.Y);
    sub(r.Z, t0, r.T);
    add(r.T, t0, r.T);
}

// As add_cached, but q has Z = 1, so 2 Z1 Z2 is just p.Z doubled and one multiplication is saved.
void add_precomp(P1P1& r, const P3& p, const Precomp& q) {
    Fe t0;
    add(r.X, p.Y, p.X);
    sub(r.Y, p.Y, p.X);
    mul(r.Z, r.X, q.yplusx);
    mul(r.Y, r.Y, q.yminusx);
    mul(r.T, q.xy2d, p.T);
    add(t0, p.Z, p.Z);
    sub(r.X, r.Z, r.Y);
    add(r.Y, r.Z, r.Y);
    add(r.Z, t0, r.T);
    sub(r.T, t0, r.T);
}

void sub_precomp(P1P1& r, const P3& p, const Precomp& q) {
    Fe t0;
    add(r.X, p.Y, p.X);
    sub(r.Y, p.Y, p.X);
    mul(r.Z, r.X, q.yminusx);
    mul(r.Y, r.Y, q.yplusx);
    mul(r.T, q.xy2d, p.T);
    add(t0, p.Z, p.Z);
    sub(r.X, r.Z, r.Y);
    add(r.Y, r.Z, r.Y);
    sub(r.Z, t0, r.T);
    add(r.T, t0, r.T);
}

// 1 when b == c, in constant time (both small).
uint64_t equal_small(int8_t b, int8_t c) {
    const uint8_t x = static_cast<uint8_t>(b ^ c);
    // Only x = 0 wraps to all ones and leaves a top bit of 1; any x from 1 to 255 gives 0.
    return (static_cast<uint64_t>(x) - 1) >> 63;
}

// 1 when b < 0, in constant time.
uint64_t negative_small(int8_t b) {
    return static_cast<uint64_t>(static_cast<int64_t>(b)) >> 63;
}

void cmov(Precomp& t, const Precomp& u, uint64_t b) {
    field::cmov(t.yplusx, u.yplusx, b);
    field::cmov(t.yminusx, u.yminusx, b);
    field::cmov(t.xy2d, u.xy2d, b);
}

void cmov(Cached& t, const Cached& u, uint64_t b) {
    field::cmov(t.YplusX, u.YplusX, b);
    field::cmov(t.YminusX, u.YminusX, b);
    field::cmov(t.Z, u.Z, b);
    field::cmov(t.T2d, u.T2d, b);
}

// Splits a (bit 255 clear) into 64 signed radix-16 digits in [-8, 8]: a = sum e[i] * 16^i.
void signed_radix16(int8_t e[64], const uint8_t a[32]) {
    for (int i = 0; i < 32; ++i) {
        e[2 * i] = static_cast<int8_t>(a[i] & 15);
        e[2 * i + 1] = static_cast<int8_t>((a[i] >> 4) & 15);
    }
    int8_t c = 0;
    for (int i = 0; i < 63; ++i) {
        e[i] = static_cast<int8_t>(e[i] + c);
        // Digits of 8 or more become negative and carry 1 upwards. For a = 127 the nibbles 15, 7
        // become -1, then 7 + 1 = 8 becomes -8, then 1: -1 - 8*16 + 256 = 127.
        c = static_cast<int8_t>((e[i] + 8) >> 4);
        e[i] = static_cast<int8_t>(e[i] - c * 16);
    }
    // The top digit is not recoded. With bit 255 clear it is at most 7 + 1 = 8, the last multiple
    // a table row holds; a larger digit would match no entry.
    e[63] = static_cast<int8_t>(e[63] + c);
}

// Width-w non-adjacent form of s: s = sum naf[i] * 2^i, every non-zero digit odd and below 2^(w-1) in size.
void wnaf(int8_t naf[258], const uint8_t s[32], int w) {
    // The fifth limb holds the carry when a negative digit is subtracted from a k close to 2^256.
    uint64_t k[5] = {0, 0, 0, 0, 0};
    std::memcpy(k, s, 32);
    std::memset(naf, 0, 258);
    const int64_t window = int64_t(1) << w;
    for (int i = 0; i < 258 && (k[0] | k[1] | k[2] | k[3] | k[4]) != 0; ++i) {
        if (k[0] & 1) {
            int64_t dgt = static_cast<int64_t>(k[0] & static_cast<uint64_t>(window - 1));
            // With w = 5 and low bits 29 the digit is 29 - 32 = -3; k + 3 then ends in five zero
            // bits, so at least four zero digits follow.
            if (dgt >= window / 2) dgt -= window;
            naf[i] = static_cast<int8_t>(dgt);
            // k -= dgt, as a 320-bit number.
            if (dgt > 0) {
                uint64_t borrow = static_cast<uint64_t>(dgt);
                for (int j = 0; j < 5 && borrow; ++j) {
                    const uint64_t before = k[j];
                    k[j] -= borrow;
                    borrow = k[j] > before ? 1 : 0;
                }
            } else {
                uint64_t c = static_cast<uint64_t>(-dgt);
                for (int j = 0; j < 5 && c; ++j) {
                    k[j] += c;
                    c = k[j] < c ? 1 : 0;
                }
            }
        }
        for (int j = 0; j < 4; ++j) k[j] = (k[j] >> 1) | (k[j + 1] << 63);
        k[4] >>= 1;
    }
}

// Fixed tables of the base point, made once on first use.
struct Base_Tables {
    // comb[i][j] = (j + 1) * 256^i * B, for the constant-time fixed-base multiplication.
    Precomp comb[32][8];
    // odd[k] = (2k + 1) * B, for the verification's width-8 NAF.
    Precomp odd[64];

    // Makes 256 comb entries and 64 odd ones, 320 inversions in all, so the first multiplication
    // that needs the tables is much slower than later ones.
    Base_Tables() {
        const Fe& d2 = constants().d2;
        static constexpr uint8_t base_encoding[32] = {
            0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
            0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};
        P3 b;
        decode(b, base_encoding, true);

        P3 row = b;
        for (int i = 0; i < 32; ++i) {
            P3 m = row;
            for (int j = 0; j < 8; ++j) {
                to_precomp(comb[i][j], m, d2);
                add(m, m, row);
            }
            // m is now 9 * row; the next row is 256 * row.
            for (int k = 0; k < 8; ++k) add(row, row, row);
        }

        // Stepping by 2B gives B, 3B, 5B, up to 127B, the largest digit of a width-8 NAF.
        P3 twice, m = b;
        add(twice, b, b);
        for (int k = 0; k < 64; ++k) {
            to_precomp(odd[k], m, d2);
            add(m, m, twice);
        }
    }
};

const Base_Tables& base_tables() {
    static const Base_Tables t;
    return t;
}

// Sets t to b times the row's point for b in [-8, 8]. All eight entries are read whatever b is, so
// the memory access pattern does not reveal a secret digit.
void select_precomp(Precomp& t, const Precomp row[8], int8_t b) {
    const uint64_t negative = negative_small(b);
    // Absolute value without a branch: for b = -3 the mask keeps b, giving -3 - (-6) = 3; for b >=
    // 0 the mask is zero.
    const int8_t babs = static_cast<int8_t>(b - static_cast<int8_t>(((-static_cast<int>(negative)) & b) * 2));
    // The identity in this form; it remains when b is 0, as no entry matches.
    t.yplusx = one();
    t.yminusx = one();
    t.xy2d = zero();
    for (int k = 0; k < 8; ++k) cmov(t, row[k], equal_small(babs, static_cast<int8_t>(k + 1)));
    Precomp minus;
    minus.yplusx = t.yminusx;
    minus.yminusx = t.yplusx;
    neg(minus.xy2d, t.xy2d);
    cmov(t, minus, negative);
}

void select_cached(Cached& t, const Cached table[8], int8_t b) {
    const uint64_t negative = negative_small(b);
    const int8_t babs = static_cast<int8_t>(b - static_cast<int8_t>(((-static_cast<int>(negative)) & b) * 2));
    t.YplusX = one();
    t.YminusX = one();
    t.Z = one();
    t.T2d = zero();
    for (int k = 0; k < 8; ++k) cmov(t, table[k], equal_small(babs, static_cast<int8_t>(k + 1)));
    Cached minus;
    minus.YplusX = t.YminusX;
    minus.YminusX = t.YplusX;
    minus.Z = t.Z;
    neg(minus.T2d, t.T2d);
    cmov(t, minus, negative);
}

// r = 16 * p.
void times16(P3& r, const P3& p) {
    P1P1 t;
    P2 s;
    to_p2(s, p);
    dbl(t, s);
    to_p2(s, t);
    dbl(t, s);
    to_p2(s, t);
    dbl(t, s);
    to_p2(s, t);
    dbl(t, s);
    to_p3(r, t);
}

}  // namespace

P3 identity() {
    P3 p;
    p.X = zero();
    p.Y = one();
    p.Z = one();
    p.T = zero();
    return p;
}

const Fe& constant_d() { return constants().d; }
const Fe& constant_sqrtm1() { return constants().sqrtm1; }

// Recovers x from x^2 = u/v and the sign bit. Returns false, with out untouched, when no such x
// exists. Without strict, a y of p or more is taken mod p and a sign bit on x = 0 is ignored.
bool decode(P3& out, const uint8_t s[32], bool strict) {
    if (strict) {
        // y must be below p = 2^255 - 19: refuse 0x7fff...ffed and above.
        bool all_ones = (s[31] & 0x7f) == 0x7f;
        for (int i = 1; i < 31 && all_ones; ++i) all_ones = s[i] == 0xff;
        if (all_ones && s[0] >= 0xed) return false;
    }
    const Constants& c = constants();
    Fe y = from_bytes(s);
    Fe u, v, v3, vxx, x, t;
    sq(u, y);
    mul(v, u, c.d);
    sub(u, u, one());        // u = y^2 - 1
    add(v, v, one());        // v = d y^2 + 1
    carry(v);
    sq(v3, v);
    mul(v3, v3, v);          // v^3
    sq(x, v3);
    mul(x, x, v);
    mul(x, x, u);            // u v^7
    pow22523(x, x);
    mul(x, x, v3);
    mul(x, x, u);            // u v^3 (u v^7)^((p-5)/8)

    sq(vxx, x);
    mul(vxx, vxx, v);
    // The candidate satisfies v x^2 = u, or v x^2 = -u, which multiplying x by sqrt(-1) repairs;
    // otherwise u/v has no root. equal compares canonical bytes because limbs may differ for one
    // value.
    if (!equal(vxx, u)) {
        neg(t, u);
        if (!equal(vxx, t)) return false;
        mul(x, x, c.sqrtm1);
    }
    const int sign = s[31] >> 7;
    if (strict && sign && is_zero(x)) return false;
    if (is_negative(x) != sign) neg(x, x);

    out.X = x;
    out.Y = y;
    carry(out.Y);
    out.Z = one();
    mul(out.T, x, y);
    return true;
}

void encode(uint8_t s[32], const P2& p) {
    Fe recip, x, y;
    invert(recip, p.Z);
    mul(x, p.X, recip);
    mul(y, p.Y, recip);
    to_bytes(s, y);
    // to_bytes gives y below 2^255, so bit 255 is free for the parity of x.
    s[31] ^= static_cast<uint8_t>(is_negative(x) << 7);
}

void encode(uint8_t s[32], const P3& p) {
    P2 q;
    to_p2(q, p);
    encode(s, q);
}

// r may be p, q or both, as in add(row, row, row): q is copied into c and the sum is built in t
// before r is written.
void add(P3& r, const P3& p, const P3& q) {
    Cached c;
    to_cached(c, q, constants().d2);
    P1P1 t;
    add_cached(t, p, c);
    to_p3(r, t);
}

void negate(P3& r, const P3& p) {
    neg(r.X, p.X);
    r.Y = p.Y;
    r.Z = p.Z;
    neg(r.T, p.T);
}

// The scalar a must have bit 255 clear. Odd digits are summed first and multiplied by 16 together,
// so one row serves two digits: digit 3 uses comb[1], 256 * B, and 16 * 256 = 16^3. That leaves 64
// additions and only four doublings.
void scalarmult_base(P3& out, const uint8_t a[32]) {
    const Base_Tables& tables = base_tables();
    int8_t e[64];
    signed_radix16(e, a);

    P3 h = identity();
    P1P1 r;
    Precomp t;
    for (int i = 1; i < 64; i += 2) {
        select_precomp(t, tables.comb[i / 2], e[i]);
        add_precomp(r, h, t);
        to_p3(h, r);
    }
    times16(h, h);
    for (int i = 0; i < 64; i += 2) {
        select_precomp(t, tables.comb[i / 2], e[i]);
        add_precomp(r, h, t);
        to_p3(h, r);
    }
    out = h;
    std::memset(e, 0, sizeof e);
}

// Takes four bits at a time from the top, h = 16h + e[i] * p, over a table of p to 8p made on each
// call. Bit 255 of a must be clear here too.
void scalarmult(P3& out, const uint8_t a[32], const P3& p) {
    const Fe& d2 = constants().d2;
    Cached table[8];
    P3 m = p;
    to_cached(table[0], p, d2);
    for (int k = 1; k < 8; ++k) {
        add(m, m, p);
        to_cached(table[k], m, d2);
    }
    int8_t e[64];
    signed_radix16(e, a);

    P3 h = identity();
    P1P1 r;
    Cached t;
    for (int i = 63; i >= 0; --i) {
        if (i != 63) times16(h, h);
        select_cached(t, table, e[i]);
        add_cached(r, h, t);
        to_p3(h, r);
    }
    out = h;
    std::memset(e, 0, sizeof e);
}

// Computes a * A + b * B with one shared run of doublings. verify_signature passes the negated key
// as A, so the result can be compared with R.
void double_scalarmult_vartime(P2& out, const uint8_t a[32], const P3& A, const uint8_t b[32]) {
    const Base_Tables& tables = base_tables();
    const Fe& d2 = constants().d2;
    int8_t naf_a[258], naf_b[258];
    // Width 5 keeps the table of A, rebuilt on each call, to 8 entries; B can afford width 8
    // because its 64 entries are kept.
    wnaf(naf_a, a, 5);
    wnaf(naf_b, b, 8);

    // Odd multiples A, 3A, ..., 15A.
    Cached odd_a[8];
    P3 twice, m = A;
    add(twice, A, A);
    to_cached(odd_a[0], A, d2);
    for (int k = 1; k < 8; ++k) {
        add(m, m, twice);
        to_cached(odd_a[k], m, d2);
    }

    // Skips leading zero digits. If both scalars are zero, i ends at -1, the loop does not run and
    // the identity is returned.
    int i = 257;
    while (i >= 0 && naf_a[i] == 0 && naf_b[i] == 0) --i;

    P2 r;
    r.X = zero();
    r.Y = one();
    r.Z = one();
    P1P1 t;
    P3 u;
    for (; i >= 0; --i) {
        dbl(t, r);
        if (naf_a[i] > 0) {
            to_p3(u, t);
            // An odd digit n finds n * A at index n / 2: 7 gives index 3, and 15 gives index 7,
            // the last.
            add_cached(t, u, odd_a[naf_a[i] / 2]);
        } else if (naf_a[i] < 0) {
            to_p3(u, t);
            sub_cached(t, u, odd_a[-naf_a[i] / 2]);
        }
        if (naf_b[i] > 0) {
            to_p3(u, t);
            add_precomp(t, u, tables.odd[naf_b[i] / 2]);
        } else if (naf_b[i] < 0) {
            to_p3(u, t);
            sub_precomp(t, u, tables.odd[-naf_b[i] / 2]);
        }
        to_p2(r, t);
    }
    out = r;
}

}  // namespace com::velmora3::ed25519::group
