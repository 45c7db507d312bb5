/*
 * Makes, solves and checks puzzles that cost the solver `level` squarings modulo N = p q but the
 * maker only a few multiplications. The key step finds d with 3 d = 1 mod lambda, and the init
 * step turns it into a table of pairs w and w^(d - 2^level). Creating a puzzle multiplies random
 * pairs into x and X, the solver returns y = x^(2^level), and the check cubes X y = x^d, which
 * must give x again. Creation and checking share one rsa_puzzle_info, so it must be initialised
 * before them and freed after them.
 */
#include "velmora_common_lib/src/encryption/rsa_puzzle.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/encryption/montgomery_512.h"
#include "velmora_common_lib/src/randomnumber.h"

namespace com::velmora::encryption {

namespace {

const char* const kChannel = "RsaPuzzle";
constexpr int BYTES = RSA_PUZZLE_BYTES;
constexpr int32_t kCancelCheckInterval = 1024;

bool cancelled(const std::atomic<bool>* cancel)
{
    // Relaxed order is enough because the flag carries no other data with it. A null pointer means
    // the run cannot be cancelled.
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// R mod N and R^2 mod N of a context.
void montgomery_constants(const Sse_Number& n, Sse_Number& r_mod_n, Sse_Number& r2_mod_n)
{
    // Squaring the already reduced R mod N and reducing again gives R^2 mod N. A Montgomery
    // multiplication by that constant turns v into v R^2 / R = v R, its Montgomery form.
    sse_montgomery_normalization(n, r_mod_n);
    Sse_Wide_Number square;
    sse_sqr(r_mod_n, square);
    sse_mod(square, n, r2_mod_n);
}

// Brings a value from outside into the range below N that the Montgomery operations need.
void reduce_below(Sse_Number& v, const Sse_Number& n)
{
    if (sse_compare(v, n) >= 0) sse_mod(v, n, v);
}

// Releases the big numbers that are not null.
void clear_all(void** numbers, int count)
{
    for (int i = 0; i < count; ++i) {
        // Null slots are skipped and released ones set to null, so clearing the same array twice
        // does no harm.
        if (numbers[i] != nullptr) {
            ltc_mp.deinit(numbers[i]);
            numbers[i] = nullptr;
        }
    }
}

// Draws a prime of `bytes` bytes whose p - 1 is prime to 3.
int draw_prime(prng_state* prng, int wprng, int bytes, void* p, void* tmp1, void* tmp2, void* e)
{
    int err;
    for (;;) {
        if ((err = rand_prime(p, bytes, prng, wprng)) != CRYPT_OK) return err;
        // The exponent 3 has an inverse modulo lambda only if 3 divides neither p - 1 nor q - 1. A
        // draw of 7 is rejected, since gcd(6, 3) = 3; 11 is kept, since gcd(10, 3) = 1.
        if ((err = ltc_mp.subi(p, 1, tmp1)) != CRYPT_OK) return err;
        if ((err = ltc_mp.gcd(tmp1, e, tmp2)) != CRYPT_OK) return err;
        if (ltc_mp.compare_d(tmp2, 1) == LTC_MP_EQ) return CRYPT_OK;
    }
}

uint32_t draw_u32(RandomNumber& rng)
{
    uint8_t b[4];
    rng.get_bytes(b, sizeof(b));
    // Lowest byte first, so the same random bytes give the same number on every machine.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

const rsa_puzzle_entry& draw_entry(RandomNumber& rng, const rsa_puzzle_info* info)
{
    // scale is (count - 1) / 4294967295, which maps a 32-bit draw onto 0 to count - 1. With count
    // 5, a draw of 2147483648 gives index 2.
    int32_t i = static_cast<int32_t>(static_cast<double>(draw_u32(rng)) * info->scale);
    if (i >= info->count) i = info->count - 1;  // guards the floating-point rounding only
    return info->entries[i];
}

}  // namespace

int rsa_puzzle_solve(const uint8_t* x, unsigned long x_len, const uint8_t* n, unsigned long n_len, int32_t level,
                     uint8_t* y, unsigned long* y_len, const std::atomic<bool>* cancel)
{
    LTC_ARGCHK(x != NULL);
    LTC_ARGCHK(n != NULL);
    LTC_ARGCHK(y != NULL);
    LTC_ARGCHK(x_len != 0);
    LTC_ARGCHK(n_len != 0);
    LTC_ARGCHK(y_len != NULL);

    Sse_Number N, X;
    sse_from_bytes(n, n_len, N);
    sse_from_bytes(x, x_len, X);
    // Montgomery reduction needs an inverse of N modulo a power of two, which exists only for odd
    // N.
    if (sse_is_zero(N) || sse_is_even(N)) return CRYPT_ERROR;
    // The server's x may be any 64 bytes; the squarings need it below N.
    reduce_below(X, N);
    uint8_t n_bytes[BYTES], x_bytes[BYTES];
    sse_to_bytes(N, n_bytes);
    sse_to_bytes(X, x_bytes);
    // The squarings themselves run on 64-bit limbs.
    Montgomery_512 mont;
    if (!mont.set_modulus(n_bytes)) return CRYPT_ERROR;
    Montgomery_512::Value v;
    // Converted once here and back once at the end, so the rounds between need no division.
    mont.to_montgomery(x_bytes, v);
    // After i rounds v stands for x^(2^i): x = 3 runs through 9, 81 and 6561 = 3^8 for level 3. A
    // level of 0 or less returns x mod N. The flag is read before round 0 and then every 1024
    // rounds, which keeps its cost small.
    for (int32_t i = 0; i < level; ++i) {
        if (i % kCancelCheckInterval == 0 && cancelled(cancel)) return CRYPT_NOP;
        mont.square(v);
    }
    // Catches a cancel during the last stretch of rounds; y is then left unwritten.
    if (cancelled(cancel)) return CRYPT_NOP;
    mont.from_montgomery(v, y);
    *y_len = BYTES;
    return CRYPT_OK;
}

int rsa_puzzle_make_key(prng_state* prng, int wprng, int size, rsa_puzzle_key* key)
{
    LTC_ARGCHK(ltc_mp.name != NULL);
    LTC_ARGCHK(key != NULL);
    // size is the length of N in bytes, and each prime gets half of it. rsa_puzzle_init ends the
    // process for an N longer than RSA_PUZZLE_BYTES.
    if (size < 64 || size > 512) return CRYPT_INVALID_KEYSIZE;
    int err;
    if ((err = prng_is_valid(wprng)) != CRYPT_OK) return err;

    // Split by lifetime: the numbers in t, with the primes among them, are released on every way
    // out, while those in k pass to the key on success.
    void* t[5] = {};  // p, q, tmp1, tmp2, e
    void* k[3] = {};  // d, N, lambda
    if ((err = ltc_init_multi(&t[0], &t[1], &t[2], &t[3], &t[4], NULL)) != CRYPT_OK) return err;
    if ((err = ltc_init_multi(&k[0], &k[1], &k[2], NULL)) != CRYPT_OK) {
        clear_all(t, 5);
        return err;
    }
    void *&p = t[0], *&q = t[1], *&tmp1 = t[2], *&tmp2 = t[3], *&e = t[4];
    if ((err = ltc_mp.set_int(e, 3)) != CRYPT_OK) goto fail;
    if ((err = draw_prime(prng, wprng, size / 2, p, tmp1, tmp2, e)) != CRYPT_OK) goto fail;
    if ((err = draw_prime(prng, wprng, size / 2, q, tmp1, tmp2, e)) != CRYPT_OK) goto fail;
    if ((err = ltc_mp.subi(p, 1, tmp1)) != CRYPT_OK) goto fail;
    if ((err = ltc_mp.subi(q, 1, tmp2)) != CRYPT_OK) goto fail;
    // lambda = lcm(p - 1, q - 1) is a period of the exponents modulo N. For p = 11 and q = 17, N
    // is 187, lambda is lcm(10, 16) = 80 and d is 27, because 3 * 27 = 81 = 80 + 1.
    if ((err = ltc_mp.lcm(tmp2, tmp1, k[2])) != CRYPT_OK) goto fail;
    if ((err = ltc_mp.invmod(e, k[2], k[0])) != CRYPT_OK) goto fail;
    if ((err = ltc_mp.mul(p, q, k[1])) != CRYPT_OK) goto fail;
    clear_all(t, 5);
    // The key owns these three from here on, until rsa_puzzle_free_key. It is written only after
    // every step has succeeded.
    key->d = k[0];
    key->N = k[1];
    key->lambda = k[2];
    return CRYPT_OK;
fail:
    clear_all(t, 5);
    clear_all(k, 3);
    return err;
}

int rsa_puzzle_free_key(rsa_puzzle_key* key)
{
    LTC_ARGCHK(key != NULL);
    void* k[3] = {key->d, key->N, key->lambda};
    clear_all(k, 3);
    // clear_all has nulled only the local copies, so the key's own pointers are reset here; a
    // second call then finds nothing to release.
    key->d = key->N = key->lambda = nullptr;
    return CRYPT_OK;
}

int rsa_puzzle_init(prng_state* prng, int wprng, int random_length, const rsa_puzzle_key* key, int N, int l,
                    int level, rsa_puzzle_info* info)
{
    LTC_ARGCHK(ltc_mp.name != NULL);
    LTC_ARGCHK(key != NULL);
    LTC_ARGCHK(info != NULL);
    LTC_ARGCHK(N>l);
    LTC_ARGCHK(N<65536);
    LTC_ARGCHK(l>1);
    int err;
    if ((err = prng_is_valid(wprng)) != CRYPT_OK) return err;
    // No bytes per value would make every w zero and the draw below would never end.
    if (random_length < 1) return CRYPT_INVALID_ARG;

    // An info that still holds a table must go through rsa_puzzle_free first, because this erases
    // the pointer to it.
    std::memset(static_cast<void*>(info), 0, sizeof(*info));
    uint8_t* buffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(random_length), 1));
    if (buffer == nullptr) return CRYPT_MEM;
    info->factors = l;
    info->count = N;
    info->level = level;
    info->scale = static_cast<double>(N - 1) / 4294967295.0;
    // The entries need the alignment of their type, and the size is a multiple of it as
    // aligned_alloc expects. The memory goes back through std::free.
    info->entries = static_cast<rsa_puzzle_entry*>(std::aligned_alloc(alignof(rsa_puzzle_entry),
                                                                      sizeof(rsa_puzzle_entry) * static_cast<size_t>(N)));
    if (info->entries == nullptr) {
        std::free(buffer);
        return CRYPT_MEM;
    }
    std::memset(static_cast<void*>(info->entries), 0, sizeof(rsa_puzzle_entry) * static_cast<size_t>(N));

    const unsigned long n_size = ltc_mp.unsigned_size(key->N);
    if (n_size > static_cast<unsigned long>(BYTES)) {
        logging::logMessage("RSA_PUZZLE N too large " + std::to_string(n_size), logging::LogLevel_CRITICAL, kChannel,
                            0);
        std::abort();  // a CRITICAL entry ends the process
    }

    void* t[4] = {};  // a, two, exponent, power
    bool negative = false;
    Sse_Number n, D, w, v, mont;
    if ((err = ltc_init_multi(&t[0], &t[1], &t[2], &t[3], NULL)) != CRYPT_OK) goto fail;
    // a = d - (2^level mod lambda): the exponent that turns w into w^(d - 2^level).
    if ((err = ltc_mp.set_int(t[1], 2)) != CRYPT_OK) goto fail;
    if ((err = ltc_mp.set_int(t[2], static_cast<ltc_mp_digit>(level > 0 ? level : 0))) != CRYPT_OK) goto fail;
    // 2^level itself would be far too long to store, but exponents that differ by a multiple of
    // lambda give the same power. With lambda 80 and level 10, 1024 becomes 64, and d = 27 gives a
    // = 27 - 64 = -37.
    if ((err = ltc_mp.exptmod(t[1], t[2], key->lambda, t[3])) != CRYPT_OK) goto fail;
    if ((err = ltc_mp.sub(key->d, t[3], t[0])) != CRYPT_OK) goto fail;

    tom_to_sse(key->N, n, "N");
    if (sse_montgomery_context(n, info->ctx) != 0) {
        err = CRYPT_ERROR;
        goto fail;
    }
    montgomery_constants(n, info->r_mod_n, info->r2_mod_n);

    // D holds a magnitude without a sign, so the sign is kept apart and the loop uses the inverse
    // of w: w^(-37) = (w^(-1))^37.
    if (ltc_mp.compare_d(t[0], 0) == LTC_MP_LT) {
        negative = true;
        if ((err = ltc_mp.neg(t[0], t[0])) != CRYPT_OK) goto fail;
    }
    tom_to_sse(t[0], D, "D");

    for (int i = 0; i < N; ++i) {
        rsa_puzzle_entry& entry = info->entries[i];
        for (;;) {
            if (prng_descriptor[wprng].read(buffer, static_cast<unsigned long>(random_length), prng) !=
                static_cast<unsigned long>(random_length)) {
                err = CRYPT_ERROR_READPRNG;
                goto fail;
            }
            Sse_Number raw;
            sse_from_bytes(buffer, static_cast<size_t>(random_length), raw);
            sse_mod(raw, n, w);
            // A zero would make every product it enters zero, so another w is drawn.
            if (sse_is_zero(w)) continue;
            // Both halves of an entry are stored in Montgomery form, so rsa_puzzle_create can
            // multiply them without converting. R mod N, passed to the power below, is the number
            // 1 in that form.
            sse_mulmod(w, info->r2_mod_n, info->ctx, entry.x);
            if (!negative) {
                sse_exptmod(entry.x, D, info->ctx, info->r_mod_n, entry.y);
                break;
            }
            // w^(-|a|): the inverse of w raised to |a|; a w without an inverse is replaced.
            if (sse_invmod(w, n, v) != 0 || sse_is_zero(v)) continue;
            sse_mulmod(v, info->r2_mod_n, info->ctx, mont);
            sse_exptmod(mont, D, info->ctx, info->r_mod_n, entry.y);
            break;
        }
    }
    clear_all(t, 4);
    std::free(buffer);
    return CRYPT_OK;
fail:
    clear_all(t, 4);
    std::free(buffer);
    // Releases the table as well, so the caller has nothing to free after a failed init.
    rsa_puzzle_free(info);
    return err;
}

int rsa_puzzle_create(RandomNumber& rng, const rsa_puzzle_info* info, uint8_t* x, unsigned long* x_len, uint8_t* X,
                      unsigned long* X_len)
{
    LTC_ARGCHK(ltc_mp.name != NULL);
    LTC_ARGCHK(info != NULL);
    LTC_ARGCHK(x != NULL);
    LTC_ARGCHK(X != NULL);
    LTC_ARGCHK(x_len != NULL);
    LTC_ARGCHK(X_len != NULL);
    LTC_ARGCHK(*x_len >= BYTES);
    LTC_ARGCHK(*X_len >= BYTES);

    Sse_Number q, r;
    do {
        // A product of pairs is again a valid pair, since (w1 w2)^a = w1^a w2^a. That is how new
        // puzzles arise without the secret key or any exponentiation.
        const rsa_puzzle_entry& e1 = draw_entry(rng, info);
        const rsa_puzzle_entry& e2 = draw_entry(rng, info);
        sse_mulmod2(e1.x, e2.x, e1.y, e2.y, info->ctx, q, r);
        // Starts at 2 because two factors are already in; rsa_puzzle_init insists on at least two.
        for (int f = 2; f < info->factors; ++f) {
            const rsa_puzzle_entry& e = draw_entry(rng, info);
            sse_mulmod2(q, e.x, r, e.y, info->ctx, q, r);
        }
    } while (sse_is_zero(q));
    // Only x leaves the Montgomery form, because the solver works from the plain number. X goes
    // out in Montgomery form, and rsa_puzzle_verify relies on that.
    sse_montgomery_reduce(q, info->ctx, q);
    sse_to_bytes(q, x);
    sse_to_bytes(r, X);
    *x_len = BYTES;
    *X_len = BYTES;
    return CRYPT_OK;
}

int rsa_puzzle_verify(const uint8_t* x, unsigned long x_len, const uint8_t* X, unsigned long X_len, const uint8_t* y,
                      unsigned long y_len, const rsa_puzzle_info* info)
{
    LTC_ARGCHK(x != NULL);
    LTC_ARGCHK(X != NULL);
    LTC_ARGCHK(y != NULL);
    LTC_ARGCHK(x_len != 0);
    LTC_ARGCHK(X_len != 0);
    LTC_ARGCHK(y_len != 0);
    LTC_ARGCHK(info != NULL);

    const Sse_Number& n = info->ctx.n;
    Sse_Number U, V, W;
    sse_from_bytes(x, x_len, U);
    sse_from_bytes(X, X_len, V);
    sse_from_bytes(y, y_len, W);
    // y comes from the client: bring every operand below N as the Montgomery operations require.
    reduce_below(U, n);
    reduce_below(V, n);
    reduce_below(W, n);
    // One call brings both x and y into Montgomery form. X is left out because it arrives in that
    // form.
    sse_mulmod2(U, info->r2_mod_n, W, info->r2_mod_n, info->ctx, U, W);
    // V = mont(x^(d - 2^level) y); a right answer makes V^3 the Montgomery form of x.
    sse_mulmod(V, W, info->ctx, V);
    // W becomes V^2 and then V^3 = x^(3 d), which equals x.
    sse_sqrmod(V, info->ctx, W);
    sse_mulmod(V, W, info->ctx, W);
    // Comparing raw limbs is valid because both sides are in Montgomery form and reduced below N,
    // where each residue has a single representation.
    return std::memcmp(W.limb, U.limb, sizeof(W.limb)) == 0 ? CRYPT_OK : CRYPT_INVALID_PACKET;
}

int rsa_puzzle_free(rsa_puzzle_info* info)
{
    LTC_ARGCHK(info != NULL);
    // Frees the table only; the info itself stays with its owner and can be initialised again.
    std::free(info->entries);
    info->entries = nullptr;
    return CRYPT_OK;
}

rsa_puzzle_info* rsa_puzzle_alloc(int count)
{
    if (count <= 0) return nullptr;
    const size_t bytes = sizeof(rsa_puzzle_info) * static_cast<size_t>(count);
    void* p = std::aligned_alloc(alignof(rsa_puzzle_info), bytes);
    if (p == nullptr) return nullptr;
    // Zeroed, so rsa_puzzle_free also works on a set that was never initialised.
    std::memset(p, 0, bytes);
    return static_cast<rsa_puzzle_info*>(p);
}

int rsa_puzzle_dealloc(rsa_puzzle_info* sets)
{
    // Releases the array but not the tables its sets point to, so rsa_puzzle_free must have run on
    // each initialised set before.
    std::free(sets);
    return CRYPT_OK;
}

}  // namespace com::velmora::encryption
