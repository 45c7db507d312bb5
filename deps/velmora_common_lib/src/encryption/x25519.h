// X25519 key agreement on Curve25519 for the connection handshake, with the random bytes and Base64
// conveniences around it. All functions are reentrant and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace com::velmora::encryption {

inline constexpr size_t X25519_KEY_SIZE = 32;

// n bytes from the operating system's random source. A source that cannot deliver is a broken platform:
// logged at CRITICAL, which ends the process (no predictable bytes are ever returned).
std::vector<uint8_t> random_bytes(size_t n);
// The same as a string of n bytes.
std::string random_string(size_t n);

// A new private key: 32 random bytes with the low three bits of byte 0 cleared, bit 7 of byte 31 cleared
// and bit 6 of byte 31 set.
std::vector<uint8_t> x25519_make_private_key();

// x25519(private key, base point 9). A private key that is not exactly 32 bytes gives 32 zero bytes.
std::vector<uint8_t> x25519_public_key(const std::vector<uint8_t>& private_key);

// The 32-byte shared secret x25519(own private key, peer public key). Empty (no value) when either key is
// not exactly 32 bytes or when the result is all zero (the peer sent a point of small order), so a caller can
// never go on with a predictable secret.
std::optional<std::vector<uint8_t>> x25519_shared_secret(const std::vector<uint8_t>& own_private_key,
                                                         const std::vector<uint8_t>& peer_public_key);

// x25519(scalar, u). Arguments that are not exactly 32 bytes give 32 zero bytes.
std::vector<uint8_t> x25519_scalarmult(const std::vector<uint8_t>& scalar, const std::vector<uint8_t>& u);

// Writes the u-coordinate of k times the point with u-coordinate `u`, where k = 2^254 + (scalar mod 2^254)
// (bit 254 taken as set, bit 255 ignored, the low bits used as they are; a clamped private key is thus
// decoded as RFC 7748 decodes it). `u` is read as a 256-bit little-endian number reduced modulo 2^255 - 19
// (its top bit is not cleared). The result is fully reduced. Runs in constant time with respect to the
// scalar. `out` may alias the inputs.
void x25519(uint8_t out[X25519_KEY_SIZE], const uint8_t u[X25519_KEY_SIZE], const uint8_t scalar[X25519_KEY_SIZE]);

// The 32 bytes of a key sent as Base64 text (standard alphabet, padded). No value when the text does not
// decode or decodes to another length.
std::optional<std::vector<uint8_t>> x25519_key_from_base64(const std::string& text);

// Base64 text of the bytes; the empty string for no bytes.
std::string bytes_to_base64(const std::vector<uint8_t>& bytes);

}  // namespace com::velmora::encryption
