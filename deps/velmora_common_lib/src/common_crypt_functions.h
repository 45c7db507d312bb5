// Digest, Base64 and identifier text functions of the common library over libtomcrypt: SHA-1, lenient Base64,
// XOR of buffers, public key texts and unique-identifier conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace com::velmora {

class RandomNumber;

inline constexpr size_t sha1_digest_size = 20;

// SHA-1 of `length` bytes into the 20-byte `out`, through the registered "sha1".
void sha1_digest(uint8_t* out, const uint8_t* data, uint32_t length);

// Base64 of the SHA-1 of the data (28 characters); the empty string when `length` is 0.
std::string sha1_base64(const uint8_t* data, size_t length);

// Standard Base64 text (with padding, no line breaks) of the data.
std::string base64_encode(const uint8_t* data, size_t length);

// Lenient Base64 decoding: characters outside the alphabet are skipped. Writes at most `capacity` bytes to
// `out` and returns their number with `error` 0; on a bad text, a too small buffer or a text longer than
// 2 * capacity + 6 characters returns 0 with `error` 1.
uint32_t base64_decode(const char* text, size_t text_length, uint8_t* out, uint32_t capacity, int& error);

// target[i] ^= source[i] for every i below `length`.
void xor_bytes(uint8_t* target, const uint8_t* source, size_t length);

// The public key text of a private or public ECC key text; any text that is not a key comes back unchanged.
std::string to_public_key_text(const std::string& key_text);

// A unique identifier (Base64 of 20 or 32 bytes) as letters "a".."p", two per byte (high nibble first).
// `error` is 0, or ERROR_parameter_convert (1540) with an empty result for any other text.
std::string unique_id_to_letters(const std::string& text, int32_t& error);

// A 20-byte unique identifier as 40 lower-case hex digits: (0, digits); (1, "") when the text does not decode;
// (ERROR_parameter_invalid, "") for another length.
std::pair<int32_t, std::string> unique_id_to_hex(const std::string& text);

// True for exactly 27 Base64 alphabet characters followed by "=".
bool is_unique_identifier(const std::string& text);

// `length` (1 to 40) characters of letters, digits and "+" drawn from `generator`. Other lengths or a null
// generator are broken invariants that end the process.
std::string random_text(RandomNumber* generator, int length);

}  // namespace com::velmora
