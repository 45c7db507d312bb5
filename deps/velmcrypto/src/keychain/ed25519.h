// Ed25519 operations for the key chains: signature verification, key pairs, the key exchange, the additive
// key derivation of chain blocks, and scalar arithmetic modulo the group order L.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmcrypto/src/keychain/result_codes.h"

namespace com::velmora3::ed25519 {

inline constexpr size_t key_size = 32;
inline constexpr size_t signature_size = 64;
inline constexpr size_t shared_secret_size = 64;
inline constexpr size_t seed_size = 32;

// An encoded point (32 bytes: y little-endian, the sign of x in bit 255).
struct Public_Key_t {
    uint8_t data[key_size];
};
// A little-endian scalar (the scalar itself, not an RFC 8032 seed); keys made here are in clamped form.
struct Private_Key_t {
    uint8_t data[key_size];
};

// Checks an RFC 8032 signature (R || S, 64 bytes) over `message` (may be null when length is 0) with the
// 32-byte public key. Returns 0 when valid, 2 (SIGNATURE_INVALID) otherwise. Strict: S must be below L and
// the public key must be canonically encoded; a key that does not decode is also 2.
int verify_signature(const uint8_t* signature, const uint8_t* message, size_t length, const uint8_t* public_key);

// Reduces the 64-byte little-endian value in `s` modulo L; the result is in s[0..31] (s[32..63] unchanged).
void sc_reduce(uint8_t* s);

// s = (a * b + c) mod L over 32-byte little-endian scalars (any 256-bit values). s may alias an input.
void sc_muladd(uint8_t* s, const uint8_t* a, const uint8_t* b, const uint8_t* c);

// 1 when the 32-byte little-endian scalar is below L.
bool sc_is_canonical(const uint8_t* s);

// Clamps 32 bytes in place: byte 0 AND 0xF8, byte 31 AND 0x3F then OR 0x40.
void clamp(uint8_t* k);

}  // namespace com::velmora3::ed25519

namespace com::velmora3::vl3cert {

// Fills 32 bytes with random data; returns 0, or a non-zero result code (1, RNG_FAIL) on failure.
using Random_Source = int (*)(uint8_t* out32);

// public = s * B for the private bytes s as given (neither clamped nor reduced).
void public_from_private(uint8_t* public_key, const uint8_t* private_key);

// private = clamp(SHA-512(seed)[0..31]), public = private * B. Deterministic.
void key_pair_from_seed(uint8_t* public_key, uint8_t* private_key, const uint8_t* seed);

// Makes a key pair from 32 bytes of the installed random source. Returns 0, or the source's non-zero code
// with both outputs untouched.
int create_key_pair(uint8_t* public_key, uint8_t* private_key);

// shared = SHA-512(encoding of clamp(own_private) * other_public), 64 bytes. Returns 0, or 3 (INVALID_KEY)
// when the other side's key does not decode (then `shared` is untouched). Parties with clamped private keys
// obtain the same secret.
int key_exchange(uint8_t* shared, const uint8_t* other_public, const uint8_t* own_private);

// The derived key of a chain block: h * K + P with h = clamp(SHA-512(K || data)[0..31]). Returns 0, or 3
// when K or P does not decode (then `out` is untouched).
int derive_public_key(uint8_t* out, const uint8_t* block_key, const uint8_t* data, size_t length,
                      const uint8_t* parent_public);

// The issuer's side of a block: clamps `nonce` in place (r), writes K = Q + r * B to `block_key` and
// offset = (h * r + issuer_private) mod L to `offset`, h being the block hash of K and data. Returns 0, or 3
// when Q does not decode (outputs untouched; the nonce is clamped all the same only on success).
int issue_key(uint8_t* block_key, uint8_t* offset, const uint8_t* subject_public, const uint8_t* data,
              size_t length, const uint8_t* issuer_private, uint8_t* nonce);

// The subject's side: d = (h * subject_private + offset) mod L brought into clamped form by adding L, and
// public = d * B. Returns 0, or 4 (UNABLE_TO_CREATE_VALID_KEY) when no clamped value is reached; then both
// outputs are zeroed.
int derive_private_key(uint8_t* private_out, uint8_t* public_out, const uint8_t* block_key, const uint8_t* offset,
                       const uint8_t* subject_private, const uint8_t* data, size_t length);

// Installs the default random source, or the given one (null means the default). Call before concurrent
// use begins; a later call replaces the source for every later key generation in the process.
void init();
void init(Random_Source source);
// Does nothing: the hooks stay as they are.
void deinit();

// A fresh CTR-DRBG generator per call fills 32 bytes. Returns 0, or 1 (RNG_FAIL) when seeding or filling
// failed.
int default_random_source(uint8_t* out32);

// Fills 32 bytes from the installed random source; returns its code.
int random_bytes(uint8_t* out32);

}  // namespace com::velmora3::vl3cert
