#include "velmcrypto/src/base64.h"

#include <mbedtls/base64.h>

namespace com::velmora::velmcrypto {

size_t base64_encoded_size(size_t n) {
    return n / 3 * 4 + 5;
}

size_t base64_encode(const uint8_t* source, size_t source_length, uint8_t* destination, size_t capacity) {
    size_t written = 0;
    if (mbedtls_base64_encode(destination, capacity, &written, source, source_length) != 0) {
        return 0;
    }
    return written;
}

size_t base64_decode(const uint8_t* source, size_t source_length, uint8_t* destination, size_t capacity) {
    size_t written = 0;
    if (mbedtls_base64_decode(destination, capacity, &written, source, source_length) != 0) {
        return 0;
    }
    return written;
}

std::vector<uint8_t> base64_decode_to_bytes(const std::string& text) {
    std::vector<uint8_t> bytes(base64_encoded_size(text.size()));
    size_t n = base64_decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), bytes.data(), bytes.size());
    bytes.resize(n);
    return bytes;
}

std::string base64_encode_to_string(const std::vector<uint8_t>& bytes) {
    std::string text(base64_encoded_size(bytes.size()), '\0');
    size_t n = base64_encode(bytes.data(), bytes.size(), reinterpret_cast<uint8_t*>(text.data()), text.size());
    text.resize(n);
    return text;
}

}  // namespace com::velmora::velmcrypto
