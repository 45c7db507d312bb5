#include "velmora_common_lib/src/common_crypt_functions.h"

#include <tomcrypt.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/p256_key.h"
#include "velmora_common_lib/src/randomnumber.h"

namespace com::velmora {

namespace {

const char* const channel = "Crypt";

int sha1_index() {
    static std::once_flag once;
    static int index = -1;
    std::call_once(once, [] { index = find_hash("sha1"); });
    return index;
}

bool is_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

void sha1_digest(uint8_t* out, const uint8_t* data, uint32_t length) {
    static const uint8_t nothing = 0;   // libtomcrypt rejects a null pointer even for no bytes
    unsigned long outlen = sha1_digest_size;
    if (hash_memory(sha1_index(), data != nullptr ? data : &nothing, length, out, &outlen) != CRYPT_OK) {
        logging::logMessage("Received Error (1)", logging::LogLevel_CRITICAL, channel, 0);
    }
    VL_ASSERT(outlen == 20, channel);
}

std::string sha1_base64(const uint8_t* data, size_t length) {
    if (length == 0) {
        return {};
    }
    uint8_t digest[sha1_digest_size];
    sha1_digest(digest, data, static_cast<uint32_t>(length));
    return base64_encode(digest, sizeof digest);
}

std::string base64_encode(const uint8_t* data, size_t length) {
    if (length == 0) {
        return {};
    }
    std::vector<unsigned char> text(2 * length + 6);
    unsigned long outlen = text.size();
    if (::base64_encode(data, length, text.data(), &outlen) != CRYPT_OK) {
        logging::logMessage("Received Error (2)", logging::LogLevel_CRITICAL, channel, 0);
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text.data()), outlen);
}

uint32_t base64_decode(const char* text, size_t text_length, uint8_t* out, uint32_t capacity, int& error) {
    error = 1;
    // Computed wide so that a large capacity cannot wrap the bound.
    if (static_cast<uint64_t>(text_length) > 2 * static_cast<uint64_t>(capacity) + 6) {
        return 0;
    }
    static const char nothing[1] = {0};   // libtomcrypt rejects null pointers even for no bytes
    uint8_t no_room = 0;
    unsigned long outlen = capacity;
    if (::base64_decode(reinterpret_cast<const unsigned char*>(text != nullptr ? text : nothing), text_length,
                        out != nullptr ? out : &no_room, &outlen) != CRYPT_OK) {
        return 0;
    }
    error = 0;
    return static_cast<uint32_t>(outlen);
}

void xor_bytes(uint8_t* target, const uint8_t* source, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        target[i] ^= source[i];
    }
}

std::string to_public_key_text(const std::string& key_text) {
    uint8_t raw[1024];
    int error = 0;
    uint32_t n = base64_decode(key_text.data(), key_text.size(), raw, sizeof raw, error);
    if (error != 0) {
        return key_text;
    }
    P256_Key key;
    if (!key.read_record(raw, n)) {
        return key_text;
    }
    const std::vector<uint8_t> exported = key.record(false);
    if (exported.empty()) {
        return key_text;
    }
    return base64_encode(exported.data(), exported.size());
}

std::string unique_id_to_letters(const std::string& text, int32_t& error) {
    uint8_t raw[32];
    int decode_error = 0;
    uint32_t n = base64_decode(text.data(), text.size(), raw, sizeof raw, decode_error);
    if (n != 20 && n != 32) {
        error = ERROR_parameter_convert;
        return {};
    }
    std::string letters;
    letters.reserve(2 * n);
    for (uint32_t i = 0; i < n; ++i) {
        letters.push_back(static_cast<char>('a' + (raw[i] >> 4)));
        letters.push_back(static_cast<char>('a' + (raw[i] & 0x0f)));
    }
    error = ERROR_ok;
    return letters;
}

std::pair<int32_t, std::string> unique_id_to_hex(const std::string& text) {
    uint8_t raw[20];
    int decode_error = 0;
    uint32_t n = base64_decode(text.data(), text.size(), raw, sizeof raw, decode_error);
    if (decode_error != 0) {
        return {ERROR_undefined, {}};
    }
    if (n != 20) {
        return {ERROR_parameter_invalid, {}};
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(40);
    for (uint8_t b : raw) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0x0f]);
    }
    return {ERROR_ok, hex};
}

bool is_unique_identifier(const std::string& text) {
    return text.size() == 28 && std::all_of(text.begin(), text.begin() + 27, is_alphabet) && text[27] == '=';
}

std::string random_text(RandomNumber* generator, int length) {
    VL_ASSERT(generator != nullptr, channel);
    VL_ASSERT(length <= 40, channel);
    VL_ASSERT(length > 0, channel);
    uint8_t raw[80];
    generator->get_bytes(raw, sizeof raw);
    std::string text = base64_encode(raw, sizeof raw).substr(0, static_cast<size_t>(length));
    std::replace(text.begin(), text.end(), '/', 'R');
    return text;
}

}  // namespace com::velmora
