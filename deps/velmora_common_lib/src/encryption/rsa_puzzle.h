// RSA time-lock puzzle of the connection handshake: the client's solver (level successive modular squarings)
// and the issuer's side (key, precomputed puzzle set, drawing puzzles, checking answers cheaply).
// Results are libtomcrypt error codes; pointer and size arguments are checked with LTC_ARGCHK, which ends the
// process on a caller's mistake.
#pragma once

#include <tomcrypt.h>

#include <atomic>
#include <cstdint>

#include "velmora_common_lib/src/encryption/sse_bignum.h"

namespace com::velmora {
class RandomNumber;
}

namespace com::velmora::encryption {

// Size of the puzzle numbers x, n, y and the check value X, big-endian.
inline constexpr int RSA_PUZZLE_BYTES = SSE_BYTES;

// Issuer's key: d = 3^(-1) mod lambda, N = p q, lambda = lcm(p - 1, q - 1), as libtomcrypt big numbers.
// The public exponent is always 3.
struct rsa_puzzle_key {
    void* d = nullptr;
    void* N = nullptr;
    void* lambda = nullptr;
};

// One precomputed pair: x is the Montgomery form of a random w (0 < w < N), y that of w^(d - 2^level) mod N.
struct alignas(16) rsa_puzzle_entry {
    Sse_Number x;
    Sse_Number y;
};

// A puzzle set for one key and one level, filled by rsa_puzzle_init and emptied by rsa_puzzle_free.
struct alignas(16) rsa_puzzle_info {
    int32_t factors;           // entries multiplied into one puzzle (at least 2)
    int32_t count;             // number of entries (above factors, below 65536)
    int32_t level;
    double scale;              // (count - 1) / 4294967295.0: a 32-bit random number onto an entry index
    Sse_Montgomery_Context ctx;  // N (ctx.n, k = ctx.n.used), rho, reduction table, doubled copy
    Sse_Number r_mod_n;        // R mod N
    Sse_Number r2_mod_n;       // R^2 mod N
    rsa_puzzle_entry* entries; // owned, 16-byte aligned, count entries
};

// y = x^(2^level) mod n by level Montgomery squarings (none for a level of 0 or below). x and n are
// big-endian, up to 64 bytes count (shorter ones are left-padded, of longer ones the first 64 bytes count);
// an x not below n is reduced first. Writes 64 bytes to y and sets *y_len to 64.
// Returns CRYPT_OK; CRYPT_ERROR (1) when n is even or zero (y untouched); CRYPT_NOP (2) when `cancel` was
// seen set (checked every 1024 squarings and before the first; y untouched), so an owner can abandon a
// server-chosen level at disconnect or shutdown.
int rsa_puzzle_solve(const uint8_t* x, unsigned long x_len, const uint8_t* n, unsigned long n_len, int32_t level,
                     uint8_t* y, unsigned long* y_len, const std::atomic<bool>* cancel = nullptr);

// Makes a key whose N has about 8 size bits, drawing primes from the PRNG `wprng` with `prng` as its state.
// Returns CRYPT_OK, CRYPT_INVALID_KEYSIZE for a size outside 64 to 512 bytes, the PRNG index's error, or a
// big-number error (the key is then left empty). Release the key with rsa_puzzle_free_key.
int rsa_puzzle_make_key(prng_state* prng, int wprng, int size, rsa_puzzle_key* key);
// Releases d, N and lambda. Returns CRYPT_OK.
int rsa_puzzle_free_key(rsa_puzzle_key* key);

// Fills `info` with N (count) entries of l (factors) for `key` and `level` (a negative level counts as 0,
// as in the solver), drawing `random_length` bytes per random value. A key whose N exceeds 64 bytes is a
// broken invariant of the issuer (CRITICAL log line, which ends the process).
// Returns CRYPT_OK, CRYPT_MEM, CRYPT_ERROR_READPRNG (a short PRNG read), CRYPT_ERROR (an even N),
// CRYPT_INVALID_ARG (random_length below 1), the PRNG index's error, or a big-number error; on failure the
// set owns nothing.
int rsa_puzzle_init(prng_state* prng, int wprng, int random_length, const rsa_puzzle_key* key, int N, int l,
                    int level, rsa_puzzle_info* info);

// Draws a puzzle from the set: x (what the client gets, with the set's N and level) and X (what the issuer
// keeps to check the answer), 64 bytes each; *x_len and *X_len give the room (at least 64) and are set to 64.
// Returns CRYPT_OK. Safe on several threads at once, each with its own generator.
int rsa_puzzle_create(RandomNumber& rng, const rsa_puzzle_info* info, uint8_t* x, unsigned long* x_len, uint8_t* X,
                      unsigned long* X_len);

// Checks an answer y (from the client) to the puzzle (x, X) of this set. Returns CRYPT_OK when y = x^(2^level)
// mod N, else CRYPT_INVALID_PACKET (7).
int rsa_puzzle_verify(const uint8_t* x, unsigned long x_len, const uint8_t* X, unsigned long X_len, const uint8_t* y,
                      unsigned long y_len, const rsa_puzzle_info* info);

// Releases the entries and everything else the set owns. Returns CRYPT_OK; the set may be filled again.
int rsa_puzzle_free(rsa_puzzle_info* info);

// A zeroed, 16-byte aligned array of `count` sets, or null. Release it with rsa_puzzle_dealloc (after
// rsa_puzzle_free of every filled set). rsa_puzzle_dealloc returns CRYPT_OK.
rsa_puzzle_info* rsa_puzzle_alloc(int count);
int rsa_puzzle_dealloc(rsa_puzzle_info* sets);

}  // namespace com::velmora::encryption
