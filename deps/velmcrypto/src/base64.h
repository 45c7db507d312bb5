// Strict standard Base64 (RFC 4648 alphabet, "=" padding) over Mbed TLS, on caller buffers and on containers.
// The decoder passes over line breaks but rejects every other character outside the alphabet. Nothing logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace com::velmora::velmcrypto {

// A destination size that suffices both ways: for n bytes, at least their text plus a terminating zero; for a
// text of n characters, more than its decoded length. n / 3 * 4 + 5.
size_t base64_encoded_size(size_t n);

// Encodes `source_length` bytes into `destination` (followed by a zero byte). Returns the number of
// characters written, or 0 when the destination is too small or the source is empty.
size_t base64_encode(const uint8_t* source, size_t source_length, uint8_t* destination, size_t capacity);

// Decodes a text of `source_length` characters into `destination`. Returns the number of bytes written, or 0
// for an invalid text, a destination that is too small, or an empty text.
size_t base64_decode(const uint8_t* source, size_t source_length, uint8_t* destination, size_t capacity);

// The bytes of a Base64 text; empty when the text is invalid or empty.
std::vector<uint8_t> base64_decode_to_bytes(const std::string& text);

// The Base64 text of the bytes; empty for no bytes.
std::string base64_encode_to_string(const std::vector<uint8_t>& bytes);

}  // namespace com::velmora::velmcrypto
