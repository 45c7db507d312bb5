// The two helpers every signed record of the account service needs (identity data, verification tokens, avatar
// data): 64-bit numbers in the byte order they are signed in, and Ed25519 signing and checking over byte
// strings. Keys are the key-chain library's: a private key is the scalar itself (as the chain blocks derive it),
// not a seed. Nothing here keeps state or throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace com::velmora::account {

inline constexpr size_t signature_size = 64;
inline constexpr size_t key_size = 32;

// 8 bytes, most significant first.
std::string to_be_bytes(uint64_t value);
// 4 bytes, most significant first.
std::string to_be_bytes32(uint32_t value);
// The same 8 bytes in the other order: the account record keeps some times this way; applying it twice gives
// the value back.
uint64_t reverse_bytes(uint64_t value);

// True exactly when `signature` is 64 bytes, `public_key` 32 bytes, and the signature verifies over all of
// `message`.
bool verify_signed_bytes(std::string_view signature, std::string_view message, std::string_view public_key);

// The 64-byte Ed25519 signature over `message` by the 32-byte scalar `private_key` whose public key is
// `public_key`; empty when a key has another size. The nonce is SHA-512 of the scalar and the message, so the
// same input signs the same way.
std::string ed25519_sign(std::string_view message, std::string_view public_key, std::string_view private_key);

}  // namespace com::velmora::account
