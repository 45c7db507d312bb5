/*
 * Arithmetic on numbers of up to 64 bytes, held as arrays of 28-bit limbs with the lowest limb
 * first. Products are summed column by column into 64-bit lanes without moving carries; the lanes
 * are then either normalised into a double-length number or reduced modulo N by Montgomery's
 * method. The Montgomery routines read a context that sse_montgomery_context must have filled for
 * an odd modulus. The comparison and the products rely on `used` being exact and on the limbs
 * above it being zero, so a routine that writes limbs trims the result before handing it on.
 * Routines ending in 2 carry two independent calculations through the two halves of each lane
 * pair.
 */
#include "velmora_common_lib/src/encryption/sse_bignum.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <tomcrypt.h>

#include "velmlog/src/lib/log.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace com::velmora::encryption {

namespace {

const char* const kChannel = "RsaPuzzle";

// Room for the 64-bit lanes of a product or reduction: columns 0 to 39 plus the pair that may run over.
constexpr int kLanes = 48;

// --- lane pairs: w[0] += m.lo * b[0], w[1] += m.hi * b[1], all operands taken modulo 2^32 -------------

#if defined(__SSE2__)
using Pair = __m128i;
// _mm_set_epi64x takes the high half first, hence the swapped arguments; lo ends up in the lane
// with the lower address.
inline Pair pair_of(uint64_t lo, uint64_t hi) { return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)); }
inline void mac_aligned(uint64_t* w, Pair m, const uint64_t* b)
{
    // Both pointers must be 16-byte aligned, as _mm_load_si128 and _mm_store_si128 fault
    // otherwise. Each lane sums on its own: nothing carries from w[0] into w[1].
    __m128i acc = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
    acc = _mm_add_epi64(acc, _mm_mul_epu32(m, _mm_load_si128(reinterpret_cast<const __m128i*>(b))));
    _mm_store_si128(reinterpret_cast<__m128i*>(w), acc);
}
// For pairs that may start at an odd lane, 8 bytes off a 16-byte boundary, as happens in
// product_lanes whenever i is odd.
inline void mac_unaligned(uint64_t* w, Pair m, const uint64_t* b)
{
    __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
    acc = _mm_add_epi64(acc, _mm_mul_epu32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), acc);
}
// Montgomery factors of both halves of a lane pair: ((w mod 2^28) rho) mod 2^28.
inline Pair mu_pair(const uint64_t* w, uint32_t rho)
{
    const __m128i mask = _mm_set1_epi64x(SSE_LIMB_MASK);
    __m128i low = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(w)), mask);
    // _mm_mul_epu32 multiplies the low 32 bits of each lane. Both factors are below 2^28, so the
    // 56-bit product is exact before the mask cuts it down.
    return _mm_and_si128(_mm_mul_epu32(low, _mm_set1_epi64x(rho)), mask);
}
// Moves the carries of lane pair w[0..1] into w[2..3].
inline void carry_pair(uint64_t* w)
{
    // In the interleaved layout the next column of the same value lies two lanes further on. The
    // low 28 bits left behind are already zero when reduce_lane_pairs calls this, so nothing is
    // lost.
    __m128i c = _mm_srli_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(w)), SSE_LIMB_BITS);
    __m128i next = _mm_load_si128(reinterpret_cast<const __m128i*>(w + 2));
    _mm_store_si128(reinterpret_cast<__m128i*>(w + 2), _mm_add_epi64(next, c));
}
#else
struct Pair {
    uint64_t lo, hi;
};
inline Pair pair_of(uint64_t lo, uint64_t hi) { return {lo, hi}; }
inline void mac_aligned(uint64_t* w, Pair m, const uint64_t* b)
{
    // The masks copy _mm_mul_epu32, which ignores the upper half of each 64-bit operand.
    w[0] += (m.lo & 0xFFFFFFFFu) * (b[0] & 0xFFFFFFFFu);
    w[1] += (m.hi & 0xFFFFFFFFu) * (b[1] & 0xFFFFFFFFu);
}
inline void mac_unaligned(uint64_t* w, Pair m, const uint64_t* b) { mac_aligned(w, m, b); }
inline Pair mu_pair(const uint64_t* w, uint32_t rho)
{
    return {((w[0] & SSE_LIMB_MASK) * rho) & SSE_LIMB_MASK, ((w[1] & SSE_LIMB_MASK) * rho) & SSE_LIMB_MASK};
}
inline void carry_pair(uint64_t* w)
{
    w[2] += w[0] >> SSE_LIMB_BITS;
    w[3] += w[1] >> SSE_LIMB_BITS;
}
#endif

// Sets `used` to the index of the highest non-zero limb plus one, and to 0 for a zero value. It
// scans down from the top of the array, so a stale limb up there would count as part of the
// number.
template <int L>
void trim(Sse_Num<L>& a)
{
    int used = L;
    while (used > 0 && a.limb[used - 1] == 0) --used;
    a.used = used;
}

int trim_limbs(const uint32_t* limbs, int count)
{
    while (count > 0 && limbs[count - 1] == 0) --count;
    return count;
}

int top_bit_count(uint32_t v)
{
    // __builtin_clz is undefined for 0, so that case is answered separately.
    return v == 0 ? 0 : 32 - __builtin_clz(v);
}

// Magnitude comparison of two limb arrays of `count` limbs.
int compare_limbs(const uint32_t* a, const uint32_t* b, int count)
{
    // Starts at the most significant limb, since the first difference found there decides the
    // order.
    for (int i = count - 1; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// a -= b over `count` limbs; a must not be below b.
void sub_limbs(uint32_t* a, const uint32_t* b, int count)
{
    uint32_t borrow = 0;
    for (int i = 0; i < count; ++i) {
        // Limbs are below 2^28, so a negative difference wraps round and sets bit 31, which is the
        // next borrow. For 0 - 1 this gives 0xFFFFFFFF: borrow 1, limb 0xFFFFFFF.
        uint32_t t = a[i] - b[i] - borrow;
        borrow = t >> 31;
        a[i] = t & SSE_LIMB_MASK;
    }
}

// a += b over `count` limbs; the carry out of the top limb is dropped.
void add_limbs(uint32_t* a, const uint32_t* b, int count)
{
    uint32_t carry = 0;
    for (int i = 0; i < count; ++i) {
        // Two 28-bit limbs and a carry of at most 1 stay below 2^29, so the 32-bit sum cannot
        // overflow.
        uint32_t t = a[i] + b[i] + carry;
        carry = t >> SSE_LIMB_BITS;
        a[i] = t & SSE_LIMB_MASK;
    }
}

void shr1_limbs(uint32_t* a, int count)
{
    // Runs upwards so that a[i + 1] is still unshifted when its lowest bit moves into the top of
    // limb i.
    for (int i = 0; i < count; ++i) {
        uint32_t next = i + 1 < count ? a[i + 1] : 0;
        a[i] = (a[i] >> 1) | ((next & 1u) << (SSE_LIMB_BITS - 1));
    }
}

// a <<= bits over `count` limbs; bits shifted past the top are dropped.
void shl_limbs(uint32_t* a, int count, int bits)
{
    const int whole = bits / SSE_LIMB_BITS;
    const int part = bits % SSE_LIMB_BITS;
    // Runs downwards because the sources lie at the same or a lower index and must be read before
    // they are overwritten. A shift by 30 gives whole = 1 and part = 2.
    for (int i = count - 1; i >= 0; --i) {
        const int src = i - whole;
        uint64_t v = src >= 0 ? a[src] : 0;
        uint64_t below = src - 1 >= 0 ? a[src - 1] : 0;
        // A part of 0 needs no special case: `below` is under 2^28, so shifting it right by 28
        // leaves 0.
        a[i] = static_cast<uint32_t>(((v << part) | (below >> (SSE_LIMB_BITS - part))) & SSE_LIMB_MASK);
    }
}

int count_bits_limbs(const uint32_t* limbs, int used)
{
    if (used == 0) return 0;
    // Correct only for a trimmed number. With used = 2 and a top limb of 5 the result is 28 + 3 =
    // 31 bits.
    return SSE_LIMB_BITS * (used - 1) + top_bit_count(limbs[used - 1]);
}

// Operand limbs as 64-bit lanes, zero-padded so that pairs may run one past the used count.
struct alignas(16) Lanes {
    // When an odd number of limbs is processed in pairs, the last pair also takes in the lane
    // after them; the zero there adds nothing to its column.
    uint64_t v[SSE_LIMBS + 4];
};

template <int L>
void to_lanes(const Sse_Num<L>& a, Lanes& out)
{
    static_assert(L <= SSE_LIMBS);
    std::memset(out.v, 0, sizeof(out.v));
    for (int i = 0; i < a.used; ++i) out.v[i] = a.limb[i];
}

// Two operands interleaved: lane pair j holds (a limb j, b limb j).
struct alignas(16) Lane_Pairs {
    uint64_t v[2 * (SSE_LIMBS + 2)];
};

void to_lane_pairs(const Sse_Number& a, const Sse_Number& b, Lane_Pairs& out)
{
    std::memset(out.v, 0, sizeof(out.v));
    for (int i = 0; i < a.used; ++i) out.v[2 * i] = a.limb[i];
    for (int i = 0; i < b.used; ++i) out.v[2 * i + 1] = b.limb[i];
}

// Unnormalised columns of a b (column sums stay below 2^61: at most 20 products of 56 bits each).
void product_lanes(const Sse_Number& a, const Sse_Number& b, uint64_t* w)
{
    Lanes bl;
    to_lanes(b, bl);
    for (int i = 0; i < a.used; ++i) {
        const Pair m = pair_of(a.limb[i], a.limb[i]);
        // Limb i times limb j belongs to column i + j. The whole pair m holds limb i, so one step
        // feeds columns i + j and i + j + 1.
        for (int j = 0; j < b.used; j += 2) mac_unaligned(w + i + j, m, bl.v + j);
    }
}

// Unnormalised columns of a^2: cross products once, doubled, then the squares on the even columns.
void square_lanes(const Sse_Number& a, uint64_t* w)
{
    Lanes al;
    to_lanes(a, al);
    const int n = a.used;
    for (int i = 0; i + 1 < n; ++i) {
        const Pair m = pair_of(a.limb[i], a.limb[i]);
        for (int j = i + 1; j < n; j += 2) mac_unaligned(w + i + j, m, al.v + j);
    }
    // The doubling must come before the squares are added, because a square occurs only once in
    // the sum. For limbs (3, 2) the cross product 6 in column 1 becomes 12, then 9 and 4 go to
    // columns 0 and 2: 9 + 12 B + 4 B^2 = (3 + 2 B)^2.
    for (int c = 0; c < 2 * n; ++c) w[c] <<= 1;
    for (int i = 0; i < n; ++i) w[2 * i] += static_cast<uint64_t>(a.limb[i]) * a.limb[i];
}

// Moves the carries upwards and cuts the columns to 28-bit limbs. Columns from `count` on are
// taken as zero, and a carry out of the top limb of `out` is dropped, so the value must fit L
// limbs.
template <int L>
void normalise_lanes(uint64_t* w, int count, Sse_Num<L>& out)
{
    uint64_t carry = 0;
    for (int c = 0; c < L; ++c) {
        uint64_t t = (c < count ? w[c] : 0) + carry;
        out.limb[c] = static_cast<uint32_t>(t & SSE_LIMB_MASK);
        carry = t >> SSE_LIMB_BITS;
    }
    trim(out);
}

// Montgomery reduction of the value held in lanes w (each below 2^62): afterwards out = w R^(-1) mod N
// for a value below N R. `top` is one past the highest lane that may be non-zero.
void reduce_lanes(uint64_t* w, int top, const Sse_Montgomery_Context& ctx, Sse_Number& out)
{
    const int k = ctx.n.used;
    const uint32_t rho = ctx.rho;
    for (int i = 0; i < k; ++i) {
        // mu is chosen so that adding mu N clears the low 28 bits of column i. The same step with
        // 4-bit limbs, N = 5 and rho = 3: for w = 7, mu = 21 mod 16 = 5, and 7 + 5 * 5 = 32 is a
        // multiple of 16.
        const uint64_t mu = ((w[i] & SSE_LIMB_MASK) * rho) & SSE_LIMB_MASK;
        const Pair m = pair_of(mu, mu);
        // Aligned access needs an even start lane. For an odd i the pair starts at column i - 1,
        // which meets the zero in table lane 24 and so stays unchanged, while N's lowest limb in
        // lane 25 meets column i.
        if ((i & 1) == 0) {
            for (int j = 0; j < k; j += 2) mac_aligned(w + i + j, m, ctx.table + j);
        } else {
            // Pairs start one lane early so they stay aligned; the table's second copy is shifted to match.
            for (int j = 0; j <= k; j += 2) mac_aligned(w + i - 1 + j, m, ctx.table + 24 + j);
        }
        // The carry has to reach column i + 1 before the next round derives its mu from that
        // column. Column i is not read again; leaving out the k lowest columns is the division by
        // R = 2^(28 k).
        w[i + 1] += w[i] >> SSE_LIMB_BITS;
    }
    // Adding the multiples of N fills columns up to 2 k - 1 and may carry into 2 k, even when the
    // input itself was shorter.
    if (top < 2 * k + 1) top = 2 * k + 1;
    // One limb more than a result has, because the value before the final subtraction may exceed
    // the width of N.
    uint32_t r[SSE_LIMBS + 1] = {};
    uint64_t carry = 0;
    for (int c = k; c < top || carry != 0; ++c) {
        if (c >= kLanes) break;
        uint64_t t = w[c] + carry;
        if (c - k < SSE_LIMBS + 1) r[c - k] = static_cast<uint32_t>(t & SSE_LIMB_MASK);
        carry = t >> SSE_LIMB_BITS;
    }
    uint32_t nn[SSE_LIMBS + 1] = {};
    std::memcpy(nn, ctx.n.limb, sizeof(ctx.n.limb));
    // With an input below N R, the sum of input and added multiples is below 2 N R. The quotient
    // is thus below 2 N, and a single subtraction brings it under N.
    if (compare_limbs(r, nn, SSE_LIMBS + 1) >= 0) sub_limbs(r, nn, SSE_LIMBS + 1);
    std::memcpy(out.limb, r, sizeof(out.limb));
    trim(out);
}

// Two reductions together: lane c of value 1 in w[2 c], of value 2 in w[2 c + 1].
void reduce_lane_pairs(uint64_t* w, int top, const Sse_Montgomery_Context& ctx, Sse_Number& out1,
                       Sse_Number& out2)
{
    const int k = ctx.n.used;
    for (int i = 0; i < k; ++i) {
        // Lane 2 i is even for every i, so these accesses stay aligned without the shifted copy of
        // the table; ctx.dup supplies each limb of N to both halves.
        const Pair m = mu_pair(w + 2 * i, ctx.rho);
        for (int j = 0; j < k; ++j) mac_aligned(w + 2 * (i + j), m, ctx.dup + 2 * j);
        carry_pair(w + 2 * i);
    }
    if (top < 2 * k + 1) top = 2 * k + 1;
    Sse_Number* outs[2] = {&out1, &out2};
    uint32_t nn[SSE_LIMBS + 1] = {};
    std::memcpy(nn, ctx.n.limb, sizeof(ctx.n.limb));
    // The carries are propagated separately per value: h picks the lane of the pair, and each
    // value gets its own final subtraction.
    for (int h = 0; h < 2; ++h) {
        uint32_t r[SSE_LIMBS + 1] = {};
        uint64_t carry = 0;
        for (int c = k; c < top || carry != 0; ++c) {
            if (c >= kLanes) break;
            uint64_t t = w[2 * c + h] + carry;
            if (c - k < SSE_LIMBS + 1) r[c - k] = static_cast<uint32_t>(t & SSE_LIMB_MASK);
            carry = t >> SSE_LIMB_BITS;
        }
        if (compare_limbs(r, nn, SSE_LIMBS + 1) >= 0) sub_limbs(r, nn, SSE_LIMBS + 1);
        std::memcpy(outs[h]->limb, r, sizeof(outs[h]->limb));
        trim(*outs[h]);
    }
}

// Unnormalised columns of a1 b1 and a2 b2 in interleaved lanes.
void product_lane_pairs(const Sse_Number& a1, const Sse_Number& b1, const Sse_Number& a2, const Sse_Number& b2,
                        uint64_t* w)
{
    Lane_Pairs bl;
    to_lane_pairs(b1, b2, bl);
    // The longer operand sets the loop bounds for both products. The shorter one is then read
    // above its `used`, which is why those limbs must be zero.
    const int na = a1.used > a2.used ? a1.used : a2.used;
    const int nb = b1.used > b2.used ? b1.used : b2.used;
    for (int i = 0; i < na; ++i) {
        const Pair m = pair_of(a1.limb[i], a2.limb[i]);
        for (int j = 0; j < nb; ++j) mac_aligned(w + 2 * (i + j), m, bl.v + 2 * j);
    }
}

// --- signed double-length helpers for the inverse -------------------------------------------------------

void signed_from(const Sse_Number& a, Sse_Signed_Number& out)
{
    std::memset(out.limb, 0, sizeof(out.limb));
    std::memcpy(out.limb, a.limb, sizeof(a.limb));
    out.used = trim_limbs(out.limb, SSE_WIDE_LIMBS);
    // A sign of 1 means zero or positive, 0 means negative; the limbs hold the magnitude.
    out.sign = 1;
}

// Halves the magnitude and keeps the sign, which is exact only for an even value; sse_invmod makes
// sure of that before each call. A result of zero gets sign 1, so there is no negative zero.
void signed_halve(Sse_Signed_Number& a)
{
    shr1_limbs(a.limb, SSE_WIDE_LIMBS);
    a.used = trim_limbs(a.limb, SSE_WIDE_LIMBS);
    if (a.used == 0) a.sign = 1;
}

Sse_Signed_Number signed_negated(const Sse_Signed_Number& a)
{
    Sse_Signed_Number r = a;
    // Zero keeps its sign, so that it has one representation only.
    if (r.used != 0) r.sign = r.sign ? 0 : 1;
    return r;
}

bool signed_is_odd(const Sse_Signed_Number& a) { return (a.limb[0] & 1u) != 0; }

}  // namespace

// --- conversion -----------------------------------------------------------------------------------------

void sse_from_bytes(const uint8_t* bytes, size_t length, Sse_Number& out)
{
    // Little-endian copy of the 64-byte big-endian form, with room for the last 7-byte group.
    uint8_t le[70] = {};
    const size_t n = length < SSE_BYTES ? length : SSE_BYTES;
    // Of a longer input the first 64 bytes count; a shorter one is right-aligned.
    for (size_t i = 0; i < n; ++i) le[n - 1 - i] = bytes[i];
    // Seven bytes are 56 bits, exactly two limbs. The bytes 10 00 00 01 give v = 0x10000001, hence
    // limb 0 = 1 and limb 1 = 1. The tenth group holds only one input byte and is filled up from
    // the zeros of `le`.
    for (int g = 0; g < 10; ++g) {
        uint64_t v = 0;
        for (int b = 6; b >= 0; --b) v = (v << 8) | le[7 * g + b];
        out.limb[2 * g] = static_cast<uint32_t>(v & SSE_LIMB_MASK);
        out.limb[2 * g + 1] = static_cast<uint32_t>(v >> SSE_LIMB_BITS);
    }
    trim(out);
}

namespace {
// Reverse of the grouping in sse_from_bytes. The output has a fixed length: a small number gets
// leading zero bytes, and bits above BYTES bytes are left out.
template <int L, int BYTES>
void limbs_to_bytes(const uint32_t* limbs, uint8_t* out)
{
    uint8_t le[L / 2 * 7] = {};
    for (int g = 0; g < L / 2; ++g) {
        uint64_t v = static_cast<uint64_t>(limbs[2 * g] & SSE_LIMB_MASK) |
                     (static_cast<uint64_t>(limbs[2 * g + 1] & SSE_LIMB_MASK) << SSE_LIMB_BITS);
        for (int b = 0; b < 7; ++b) le[7 * g + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    for (int i = 0; i < BYTES; ++i) out[BYTES - 1 - i] = le[i];
}
}  // namespace

void sse_to_bytes(const Sse_Number& a, uint8_t out[SSE_BYTES])
{
    limbs_to_bytes<SSE_LIMBS, SSE_BYTES>(a.limb, out);
}

void sse_to_bytes_wide(const Sse_Wide_Number& a, uint8_t out[SSE_WIDE_BYTES])
{
    limbs_to_bytes<SSE_WIDE_LIMBS, SSE_WIDE_BYTES>(a.limb, out);
}

void tom_to_sse(void* tom_number, Sse_Number& out, const char* label)
{
    // The size is checked before the write, as unsigned_write is given no buffer length and would
    // run past `bytes`.
    const unsigned long size = ltc_mp.unsigned_size(tom_number);
    if (size > static_cast<unsigned long>(SSE_BYTES)) {
        logging::logMessage(std::string("tom_to_sse overflow (") + (label ? label : "") + ") ",
                            logging::LogLevel_CRITICAL, kChannel, 0);
        std::abort();  // a CRITICAL entry ends the process; never continue with a truncated number
    }
    uint8_t bytes[SSE_BYTES] = {};
    ltc_mp.unsigned_write(tom_number, bytes);
    // The number sits at the start of the buffer, so its own size is passed. With the full 64 the
    // unused zero bytes behind it would count as low-order digits, each multiplying the value by
    // 256.
    sse_from_bytes(bytes, size, out);
}

void sse_set_u32(uint32_t value, Sse_Number& out)
{
    std::memset(out.limb, 0, sizeof(out.limb));
    // A 32-bit value needs two limbs: 0xFFFFFFFF becomes 0xFFFFFFF and 0xF.
    out.limb[0] = value & SSE_LIMB_MASK;
    out.limb[1] = value >> SSE_LIMB_BITS;
    trim(out);
}

void sse_set_u32_wide(uint32_t value, Sse_Wide_Number& out)
{
    std::memset(out.limb, 0, sizeof(out.limb));
    out.limb[0] = value & SSE_LIMB_MASK;
    out.limb[1] = value >> SSE_LIMB_BITS;
    trim(out);
}

void sse_set_int(int32_t value, Sse_Signed_Number& out)
{
    std::memset(out.limb, 0, sizeof(out.limb));
    // Negating in unsigned arithmetic also covers INT32_MIN, whose magnitude 0x80000000 does not
    // fit an int32_t.
    const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    out.limb[0] = magnitude & SSE_LIMB_MASK;
    out.limb[1] = magnitude >> SSE_LIMB_BITS;
    out.used = trim_limbs(out.limb, SSE_WIDE_LIMBS);
    out.sign = value < 0 ? 0 : 1;
}

// --- inspection -----------------------------------------------------------------------------------------

template <int L>
int sse_count_bits(const Sse_Num<L>& a)
{
    return count_bits_limbs(a.limb, a.used);
}
// The template bodies live in this .cpp, so other source files can link only to the widths
// instantiated here. A new combination needs its own line; the same goes for the lists further
// down.
template int sse_count_bits(const Sse_Number&);
template int sse_count_bits(const Sse_Wide_Number&);

void sse_copy(const Sse_Number& a, Sse_Number& out)
{
    std::memcpy(out.limb, a.limb, sizeof(a.limb));
    out.used = a.used;
}

void sse_copy_wide(const Sse_Wide_Number& a, Sse_Wide_Number& out)
{
    std::memcpy(out.limb, a.limb, sizeof(a.limb));
    out.used = a.used;
}

template <int A, int B>
int sse_compare(const Sse_Num<A>& a, const Sse_Num<B>& b)
{
    // With both numbers trimmed, the one with more limbs is larger. Equal counts leave a.used
    // limbs to compare, so operands of different widths work too.
    if (a.used != b.used) return a.used < b.used ? -1 : 1;
    return compare_limbs(a.limb, b.limb, a.used);
}
template int sse_compare(const Sse_Number&, const Sse_Number&);
template int sse_compare(const Sse_Wide_Number&, const Sse_Number&);
template int sse_compare(const Sse_Number&, const Sse_Wide_Number&);
template int sse_compare(const Sse_Wide_Number&, const Sse_Wide_Number&);

// --- plain products -------------------------------------------------------------------------------------

void sse_mul(const Sse_Number& a, const Sse_Number& b, Sse_Wide_Number& out)
{
    alignas(16) uint64_t w[kLanes] = {};
    product_lanes(a, b, w);
    normalise_lanes(w, kLanes, out);
}

void sse_sqr(const Sse_Number& a, Sse_Wide_Number& out)
{
    alignas(16) uint64_t w[kLanes] = {};
    square_lanes(a, w);
    normalise_lanes(w, kLanes, out);
}

void sse_mul2(const Sse_Number& a1, const Sse_Number& b1, const Sse_Number& a2, const Sse_Number& b2,
              Sse_Wide_Number& out1, Sse_Wide_Number& out2)
{
    alignas(16) uint64_t w[2 * kLanes] = {};
    product_lane_pairs(a1, b1, a2, b2, w);
    // The two products lie interleaved, so each needs its own carry chain.
    uint64_t c1 = 0, c2 = 0;
    for (int c = 0; c < SSE_WIDE_LIMBS; ++c) {
        uint64_t t1 = w[2 * c] + c1, t2 = w[2 * c + 1] + c2;
        out1.limb[c] = static_cast<uint32_t>(t1 & SSE_LIMB_MASK);
        out2.limb[c] = static_cast<uint32_t>(t2 & SSE_LIMB_MASK);
        c1 = t1 >> SSE_LIMB_BITS;
        c2 = t2 >> SSE_LIMB_BITS;
    }
    trim(out1);
    trim(out2);
}

// Remainder by shift and subtract. Returns 1 for b = 0 with `out` untouched, otherwise 0. The work
// is done on the copies r and d, so `out` may be the same object as a or b.
template <int A, int O>
int sse_mod(const Sse_Num<A>& a, const Sse_Number& b, Sse_Num<O>& out)
{
    if (b.used == 0) return 1;
    uint32_t r[SSE_WIDE_LIMBS] = {};
    std::memcpy(r, a.limb, sizeof(a.limb));
    if (sse_compare(a, b) >= 0) {
        uint32_t d[SSE_WIDE_LIMBS] = {};
        std::memcpy(d, b.limb, sizeof(b.limb));
        // Lines up the top bits of b and a, so the shifted b still fits the wide array. For 23 mod
        // 5 the shift is 2: 23 - 20 leaves 3, then 10 and 5 are too large, and 3 is the remainder.
        const int shift = count_bits_limbs(a.limb, a.used) - count_bits_limbs(b.limb, b.used);
        shl_limbs(d, SSE_WIDE_LIMBS, shift);
        for (int s = shift; s >= 0; --s) {
            if (compare_limbs(r, d, SSE_WIDE_LIMBS) >= 0) sub_limbs(r, d, SSE_WIDE_LIMBS);
            shr1_limbs(d, SSE_WIDE_LIMBS);
        }
    }
    // The remainder is below b, so it fits every output width.
    std::memset(out.limb, 0, sizeof(out.limb));
    std::memcpy(out.limb, r, sizeof(uint32_t) * (O < SSE_WIDE_LIMBS ? O : SSE_WIDE_LIMBS));
    trim(out);
    return 0;
}
template int sse_mod(const Sse_Number&, const Sse_Number&, Sse_Number&);
template int sse_mod(const Sse_Wide_Number&, const Sse_Number&, Sse_Number&);
template int sse_mod(const Sse_Number&, const Sse_Number&, Sse_Wide_Number&);
template int sse_mod(const Sse_Wide_Number&, const Sse_Number&, Sse_Wide_Number&);

// --- Montgomery arithmetic ------------------------------------------------------------------------------

int sse_montgomery_setup(const Sse_Number& n, uint32_t& rho)
{
    const uint32_t m = n.limb[0];
    // An even number has no inverse modulo 2^28. Zero is refused here as well.
    if ((m & 1u) == 0) return 1;
    // Starting value for Newton's iteration, which doubles the number of correct low bits per
    // step; the arithmetic wraps modulo 2^32 on purpose. For m = 5, x = 8 + 5 = 13 and 5 * 13 = 65
    // = 1 mod 16; the next step gives 205 mod 256, and 5 * 205 = 1025 = 1 mod 256.
    uint32_t x = (((m + 2) & 4u) << 1) + m;  // m x = 1 mod 2^4
    x *= 2 - m * x;                          // mod 2^8
    x *= 2 - m * x;                          // mod 2^16
    rho = (x * (m * x - 2)) & SSE_LIMB_MASK; // one more step, negated: -m^(-1) mod 2^28
    return 0;
}

void sse_montgomery_table(const Sse_Number& n, uint64_t table[SSE_TABLE_LANES])
{
    std::memset(table, 0, sizeof(uint64_t) * SSE_TABLE_LANES);
    for (int i = 0; i < n.used && i < SSE_MAX_MODULUS_LIMBS; ++i) {
        table[i] = n.limb[i];
        // The second copy starts at the odd lane 25, leaving lane 24 zero for the odd rounds of
        // reduce_lanes.
        table[25 + i] = n.limb[i];
    }
}

void sse_dup_lanes(const Sse_Number& n, uint64_t dup[2 * SSE_LIMBS])
{
    std::memset(dup, 0, sizeof(uint64_t) * 2 * SSE_LIMBS);
    for (int i = 0; i < n.used; ++i) dup[2 * i] = dup[2 * i + 1] = n.limb[i];
}

// Returns 1 for a modulus that is too long or even. Both checks come before the first write, so
// `ctx` then keeps its former content.
int sse_montgomery_context(const Sse_Number& n, Sse_Montgomery_Context& ctx)
{
    if (n.used > SSE_MAX_MODULUS_LIMBS) return 1;
    if (sse_montgomery_setup(n, ctx.rho) != 0) return 1;
    sse_copy(n, ctx.n);
    sse_montgomery_table(n, ctx.table);
    sse_dup_lanes(n, ctx.dup);
    return 0;
}

// Computes R mod n for R = 2^(28 k), which is the Montgomery form of 1. `out` is cleared while n
// is still needed, so the two must be different objects.
void sse_montgomery_normalization(const Sse_Number& n, Sse_Number& out)
{
    const int k = n.used;
    int b = sse_count_bits(n) % SSE_LIMB_BITS;
    std::memset(out.limb, 0, sizeof(out.limb));
    if (k > 1) {
        // Start at 2^e, just below n, so that few doublings remain. The loop at the end doubles 29
        // - b times, and e + 29 - b = 28 k. If the top limb is full, b is 0 and the start is one
        // bit lower, made up for by a 29th doubling.
        const int e = SSE_LIMB_BITS * (k - 1) + b - 1;
        out.limb[e / SSE_LIMB_BITS] = 1u << (e % SSE_LIMB_BITS);
    } else {
        out.limb[0] = 1;
        b = 1;
    }
    trim(out);
    while (n.used != 0 && sse_compare(out, n) >= 0) {  // only for the degenerate modulus 1
        sub_limbs(out.limb, n.limb, SSE_LIMBS);
        trim(out);
    }
    for (int x = b - 1; x < SSE_LIMB_BITS; ++x) {
        // A value below n doubles to less than 2 n, so one subtraction at most is needed per step.
        add_limbs(out.limb, out.limb, SSE_LIMBS);
        trim(out);
        if (sse_compare(out, n) >= 0) {
            sub_limbs(out.limb, n.limb, SSE_LIMBS);
            trim(out);
        }
    }
}

// out = a b R^(-1) mod n. Two factors in Montgomery form give a product in that form; one plain
// factor gives a plain product. The product a b must stay below n R, which holds when both are
// below n. `out` is written last and may be a or b.
void sse_mulmod(const Sse_Number& a, const Sse_Number& b, const Sse_Montgomery_Context& ctx, Sse_Number& out)
{
    alignas(16) uint64_t w[kLanes] = {};
    product_lanes(a, b, w);
    reduce_lanes(w, a.used + b.used, ctx, out);
}

void sse_sqrmod(const Sse_Number& a, const Sse_Montgomery_Context& ctx, Sse_Number& out)
{
    alignas(16) uint64_t w[kLanes] = {};
    square_lanes(a, w);
    reduce_lanes(w, 2 * a.used, ctx, out);
}

template <int L>
void sse_montgomery_reduce(const Sse_Num<L>& a, const Sse_Montgomery_Context& ctx, Sse_Number& out)
{
    // Same reduction without a multiplication: out = a R^(-1) mod n, which takes a number out of
    // Montgomery form. The value must be below n R.
    alignas(16) uint64_t w[kLanes] = {};
    for (int i = 0; i < a.used; ++i) w[i] = a.limb[i];
    reduce_lanes(w, a.used, ctx, out);
}
template void sse_montgomery_reduce(const Sse_Number&, const Sse_Montgomery_Context&, Sse_Number&);
template void sse_montgomery_reduce(const Sse_Wide_Number&, const Sse_Montgomery_Context&, Sse_Number&);

void sse_mulmod2(const Sse_Number& a1, const Sse_Number& b1, const Sse_Number& a2, const Sse_Number& b2,
                 const Sse_Montgomery_Context& ctx, Sse_Number& out1, Sse_Number& out2)
{
    alignas(16) uint64_t w[2 * kLanes] = {};
    product_lane_pairs(a1, b1, a2, b2, w);
    // Both values share one reduction, so it has to cover the longer of the two.
    const int top1 = a1.used + b1.used, top2 = a2.used + b2.used;
    reduce_lane_pairs(w, top1 > top2 ? top1 : top2, ctx, out1, out2);
}

template <int L>
void sse_montgomery_reduce2(const Sse_Num<L>& a1, const Sse_Num<L>& a2, const Sse_Montgomery_Context& ctx,
                            Sse_Number& out1, Sse_Number& out2)
{
    alignas(16) uint64_t w[2 * kLanes] = {};
    for (int i = 0; i < a1.used; ++i) w[2 * i] = a1.limb[i];
    for (int i = 0; i < a2.used; ++i) w[2 * i + 1] = a2.limb[i];
    reduce_lane_pairs(w, a1.used > a2.used ? a1.used : a2.used, ctx, out1, out2);
}
template void sse_montgomery_reduce2(const Sse_Number&, const Sse_Number&, const Sse_Montgomery_Context&,
                                     Sse_Number&, Sse_Number&);
template void sse_montgomery_reduce2(const Sse_Wide_Number&, const Sse_Wide_Number&,
                                     const Sse_Montgomery_Context&, Sse_Number&, Sse_Number&);

// Square-and-multiply from the lowest exponent bit up. `base` must be in Montgomery form and the
// result is too; r_mod_n is the 1 to start from, so an exponent of 0 returns it unchanged. For
// exponent 5 (binary 101), b is multiplied in at bit 0 and, having become base^4, again at bit 2.
void sse_exptmod(const Sse_Number& base, const Sse_Number& exponent, const Sse_Montgomery_Context& ctx,
                 const Sse_Number& r_mod_n, Sse_Number& out)
{
    Sse_Number result, b;
    sse_copy(r_mod_n, result);
    sse_copy(base, b);
    const int bits = sse_count_bits(exponent);
    for (int i = 0; i < bits; ++i) {
        if ((exponent.limb[i / SSE_LIMB_BITS] >> (i % SSE_LIMB_BITS)) & 1u) {
            // Both products need the old b. This works in place because sse_mulmod2 has read all
            // operands into its lanes before it writes an output.
            sse_mulmod2(result, b, b, b, ctx, result, b);
        } else {
            sse_sqrmod(b, ctx, b);
        }
    }
    sse_copy(result, out);
}

// --- modular inverse ------------------------------------------------------------------------------------

void sse_add(const Sse_Signed_Number& a, const Sse_Signed_Number& b, Sse_Signed_Number& out)
{
    // The sum is built in a local number, so `out` may be one of the operands, as it is throughout
    // sse_invmod.
    Sse_Signed_Number r;
    std::memset(r.limb, 0, sizeof(r.limb));
    if (a.sign == b.sign) {
        std::memcpy(r.limb, a.limb, sizeof(r.limb));
        add_limbs(r.limb, b.limb, SSE_WIDE_LIMBS);
        r.sign = a.sign;
    } else {
        // With different signs the smaller magnitude is taken from the larger, since sub_limbs
        // cannot go below zero; the larger one's sign wins.
        const int c = compare_limbs(a.limb, b.limb, SSE_WIDE_LIMBS);
        const Sse_Signed_Number& big = c >= 0 ? a : b;
        const Sse_Signed_Number& small = c >= 0 ? b : a;
        std::memcpy(r.limb, big.limb, sizeof(r.limb));
        sub_limbs(r.limb, small.limb, SSE_WIDE_LIMBS);
        r.sign = big.sign;
    }
    r.used = trim_limbs(r.limb, SSE_WIDE_LIMBS);
    if (r.used == 0) r.sign = 1;
    out = r;
}

// Inverse of a modulo an odd b by the binary extended Euclidean algorithm. Returns 1 for an even
// b. A return of 0 does not prove an inverse exists: `out` is zero when there is none, so callers
// must look at it. `out` must not be b, which is read again after `out` is cleared.
int sse_invmod(const Sse_Number& a, const Sse_Number& b, Sse_Number& out)
{
    if (sse_is_even(b)) {  // zero included
        logging::logMessage("sse_invmod b is not odd", logging::LogLevel_ERROR, kChannel, 0);
        return 1;
    }
    Sse_Number y;
    if (sse_mod(a, b, y) != 0) return 1;
    std::memset(out.limb, 0, sizeof(out.limb));
    out.used = 0;
    // A multiple of b has no inverse; the halving loop below would never end on a zero v.
    if (y.used == 0) return 0;

    Sse_Signed_Number x, u, v, B, D, t;
    signed_from(b, x);
    const Sse_Signed_Number neg_x = signed_negated(x);
    // Kept true throughout, modulo b: u = B y and v = D y. It holds at the start, as u = b with B
    // = 0 and v = y with D = 1.
    u = x;
    signed_from(y, v);
    sse_set_int(0, B);
    sse_set_int(1, D);
    do {
        while ((u.limb[0] & 1u) == 0) {
            signed_halve(u);
            // Halving B needs an even value. Subtracting the odd b changes the parity but not the
            // residue, so u = B y still holds after both are halved.
            if (signed_is_odd(B)) sse_add(B, neg_x, B);
            signed_halve(B);
        }
        while ((v.limb[0] & 1u) == 0) {
            signed_halve(v);
            if (signed_is_odd(D)) sse_add(D, neg_x, D);
            signed_halve(D);
        }
        // Both are odd here, so the difference is even and the next round can halve it. v is
        // replaced only when it is larger than u and thus never reaches zero; only u does, which
        // ends the loop.
        if (compare_limbs(u.limb, v.limb, SSE_WIDE_LIMBS) >= 0) {
            sse_add(u, signed_negated(v), u);
            sse_add(B, signed_negated(D), B);
        } else {
            sse_add(v, signed_negated(u), v);
            sse_add(D, signed_negated(B), D);
        }
    } while (u.used != 0);

    // v is now the greatest common divisor of y and b, and an inverse exists only if that is 1.
    if (!(v.used == 1 && v.limb[0] == 1)) return 0;  // no inverse: out stays zero
    while (D.sign == 0) sse_add(D, x, D);
    while (compare_limbs(D.limb, x.limb, SSE_WIDE_LIMBS) >= 0) {
        t = neg_x;
        sse_add(D, t, D);
    }
    std::memcpy(out.limb, D.limb, sizeof(out.limb));
    trim(out);
    return 0;
}

}  // namespace com::velmora::encryption
