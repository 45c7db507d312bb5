// Fixed-width unsigned numbers of up to 512 bits (28-bit limbs) with Montgomery arithmetic for the RSA
// time-lock puzzle. Every operation works on fixed-size storage: nothing allocates, locks or logs on success.
#pragma once

#include <cstddef>
#include <cstdint>

namespace com::velmora::encryption {

inline constexpr int SSE_LIMB_BITS = 28;
inline constexpr uint32_t SSE_LIMB_MASK = (1u << SSE_LIMB_BITS) - 1;
inline constexpr int SSE_LIMBS = 20;        // single length: 560 bits of room, residues below 2^512
inline constexpr int SSE_WIDE_LIMBS = 40;   // double length: products and squares before reduction
inline constexpr int SSE_BYTES = 64;        // byte form of a single-length number
inline constexpr int SSE_WIDE_BYTES = 128;  // byte form of a double-length number
inline constexpr int SSE_MAX_MODULUS_LIMBS = 19;  // a modulus below 2^512
inline constexpr int SSE_TABLE_LANES = 48;

// A number as limb[0] + limb[1] 2^28 + ...; `used` counts limbs up to the highest non-zero one (0 for zero)
// and every limb above it is zero.
template <int L>
struct alignas(16) Sse_Num {
    uint32_t limb[L];
    int32_t used;
};
using Sse_Number = Sse_Num<SSE_LIMBS>;
using Sse_Wide_Number = Sse_Num<SSE_WIDE_LIMBS>;

// Double-length magnitude with a sign word: 1 for zero or positive, 0 for negative.
struct alignas(16) Sse_Signed_Number {
    uint32_t limb[SSE_WIDE_LIMBS];
    int32_t used;
    int32_t sign;
};

// Precomputed values of one odd modulus N (0 < N < 2^512), built once per modulus.
struct alignas(16) Sse_Montgomery_Context {
    Sse_Number n;                          // N; n.used is k, and R = 2^(28 k)
    uint32_t rho;                          // -N^(-1) mod 2^28
    alignas(16) uint64_t table[SSE_TABLE_LANES];  // reduction table (sse_montgomery_table)
    alignas(16) uint64_t dup[2 * SSE_LIMBS];      // each limb of N twice (sse_dup_lanes)
};

// --- conversion ---------------------------------------------------------------------------------------

// Reads `length` big-endian bytes: shorter inputs count as left-padded to 64 bytes, of longer ones only the
// first 64 bytes are read. `bytes` may be null when `length` is 0.
void sse_from_bytes(const uint8_t* bytes, size_t length, Sse_Number& out);
// Writes the number modulo 2^512 as 64 big-endian bytes.
void sse_to_bytes(const Sse_Number& a, uint8_t out[SSE_BYTES]);
// Writes the number modulo 2^1024 as 128 big-endian bytes.
void sse_to_bytes_wide(const Sse_Wide_Number& a, uint8_t out[SSE_WIDE_BYTES]);
// Converts a general big number of libtomcrypt's math descriptor (which must be registered). A number of
// more than 64 bytes is a broken invariant of the caller: it is logged at CRITICAL with `label`, which ends
// the process.
void tom_to_sse(void* tom_number, Sse_Number& out, const char* label);

void sse_set_u32(uint32_t value, Sse_Number& out);
void sse_set_u32_wide(uint32_t value, Sse_Wide_Number& out);
void sse_set_int(int32_t value, Sse_Signed_Number& out);

// --- inspection and copies ----------------------------------------------------------------------------

// 0 for zero, else the position of the highest set bit plus one.
template <int L>
int sse_count_bits(const Sse_Num<L>& a);
void sse_copy(const Sse_Number& a, Sse_Number& out);
void sse_copy_wide(const Sse_Wide_Number& a, Sse_Wide_Number& out);
template <int L>
inline bool sse_is_zero(const Sse_Num<L>& a) { return a.used == 0; }
template <int L>
inline bool sse_is_odd(const Sse_Num<L>& a) { return (a.limb[0] & 1u) != 0; }
template <int L>
inline bool sse_is_even(const Sse_Num<L>& a) { return (a.limb[0] & 1u) == 0; }
// -1, 0 or 1 as a is below, equal to or above b (any widths).
template <int A, int B>
int sse_compare(const Sse_Num<A>& a, const Sse_Num<B>& b);

// --- plain products -----------------------------------------------------------------------------------

// out = a b. `out` must not alias a or b.
void sse_mul(const Sse_Number& a, const Sse_Number& b, Sse_Wide_Number& out);
// out = a^2. `out` must not alias a.
void sse_sqr(const Sse_Number& a, Sse_Wide_Number& out);
// out1 = a1 b1 and out2 = a2 b2, computed together; the outputs must not alias any input.
void sse_mul2(const Sse_Number& a1, const Sse_Number& b1, const Sse_Number& a2, const Sse_Number& b2,
              Sse_Wide_Number& out1, Sse_Wide_Number& out2);

// out = a mod b for a dividend of up to 1024 bits (single or double length). Returns 1 when b is zero
// (out untouched), else 0. The output's width is its capacity; it is zero-filled above its used count.
template <int A, int O>
int sse_mod(const Sse_Num<A>& a, const Sse_Number& b, Sse_Num<O>& out);

// --- Montgomery arithmetic ----------------------------------------------------------------------------

// rho = -N^(-1) mod 2^28. Returns 1 when N is even (zero included) and leaves rho untouched, else 0.
int sse_montgomery_setup(const Sse_Number& n, uint32_t& rho);
// The reduction table of N: lane i and lane 25 + i hold limb i of N for i < k, every other lane is zero.
void sse_montgomery_table(const Sse_Number& n, uint64_t table[SSE_TABLE_LANES]);
// Each limb of N in both halves of a 128-bit entry: dup[2 i] = dup[2 i + 1] = limb i.
void sse_dup_lanes(const Sse_Number& n, uint64_t dup[2 * SSE_LIMBS]);
// Fills a whole context (N, rho, table, doubled copy). Returns 1 when N is even, zero or wider than 19
// limbs, else 0.
int sse_montgomery_context(const Sse_Number& n, Sse_Montgomery_Context& ctx);
// out = R mod N with R = 2^(28 k). `out` must not alias n.
void sse_montgomery_normalization(const Sse_Number& n, Sse_Number& out);

// out = a b R^(-1) mod N; needs a b < N R (both below N, or one below N and the other below R).
void sse_mulmod(const Sse_Number& a, const Sse_Number& b, const Sse_Montgomery_Context& ctx, Sse_Number& out);
// out = a^2 R^(-1) mod N for a below N.
void sse_sqrmod(const Sse_Number& a, const Sse_Montgomery_Context& ctx, Sse_Number& out);
// out = a R^(-1) mod N for a below N R: leaves the Montgomery form.
template <int L>
void sse_montgomery_reduce(const Sse_Num<L>& a, const Sse_Montgomery_Context& ctx, Sse_Number& out);
// Two Montgomery products computed together, one in each half of every 128-bit lane.
void sse_mulmod2(const Sse_Number& a1, const Sse_Number& b1, const Sse_Number& a2, const Sse_Number& b2,
                 const Sse_Montgomery_Context& ctx, Sse_Number& out1, Sse_Number& out2);
// Two Montgomery reductions computed together.
template <int L>
void sse_montgomery_reduce2(const Sse_Num<L>& a1, const Sse_Num<L>& a2, const Sse_Montgomery_Context& ctx,
                            Sse_Number& out1, Sse_Number& out2);
// out = base^exponent, base and result in Montgomery form; `r_mod_n` is R mod N (the result for exponent 0).
void sse_exptmod(const Sse_Number& base, const Sse_Number& exponent, const Sse_Montgomery_Context& ctx,
                 const Sse_Number& r_mod_n, Sse_Number& out);

// --- modular inverse ----------------------------------------------------------------------------------

// out = a^(-1) mod b for an odd modulus b. Returns 1 when b is even or zero (after an ERROR log line).
// A value without an inverse (a multiple of a common factor, zero included) gives 0 and out = zero.
int sse_invmod(const Sse_Number& a, const Sse_Number& b, Sse_Number& out);
// out = a + b on signed double-length numbers; the magnitudes must stay below 2^1120.
void sse_add(const Sse_Signed_Number& a, const Sse_Signed_Number& b, Sse_Signed_Number& out);

}  // namespace com::velmora::encryption
