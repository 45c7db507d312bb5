#include "velmora_common_lib/src/strings/utf8.h"

#include <cstdlib>
#include <cstring>

namespace com::velmora::strings {

namespace {

void set_error(std::error_code& ec, utf8_error e) { ec = make_error_code(e); }

// Decodes at `pos` of a text that is NUL-terminated just after `length`: the decoder may see the terminator,
// and a sequence that would run past it is invalid text rather than a short buffer.
size_t decode_terminated(const char* text, size_t pos, size_t length, uint32_t& cp, std::error_code& ec) {
    size_t used = utf8_decode_one(text + pos, length - pos + 1, cp, ec);
    if (used == 0) {
        if (ec == utf8_error::BUFFER_TOO_SMALL) set_error(ec, utf8_error::INVALID_UTF8_STRING);
        return 0;
    }
    if (pos + used > length + (cp == 0 ? 1 : 0)) {
        // Only possible when the byte after `length` is not the terminator the caller promised.
        set_error(ec, utf8_error::INVALID_UTF8_STRING);
        return 0;
    }
    return used;
}

// Shared walk of the validity check and the count. Returns the code points before the first failure or
// U+0000; `ec` holds the decoder's error, or INVALID_UTF8_STRING with `at_nul` set for a U+0000.
size_t walk_utf8(const char* text, size_t length, bool terminated, std::error_code& ec, bool& at_nul) {
    ec.clear();
    at_nul = false;
    if (text == nullptr) return 0;
    if (length == 0) {
        if (!terminated) return 0;
        length = std::strlen(text);
    }
    size_t count = 0;
    size_t pos = 0;
    while (pos < length) {
        uint32_t cp = 0;
        size_t used = terminated ? decode_terminated(text, pos, length, cp, ec)
                                 : utf8_decode_one(text + pos, length - pos, cp, ec);
        if (used == 0) return count;
        if (cp == 0) {
            set_error(ec, utf8_error::INVALID_UTF8_STRING);
            at_nul = true;
            return count;
        }
        ++count;
        pos += used;
    }
    return count;
}

// A malloc'd block of `room` units cut down to the `written` it holds (the block itself when that fails: the
// larger block is still a correct result).
template <typename Unit>
Unit* shrink_block(Unit* block, size_t written, size_t room) {
    if (written >= room) return block;
    auto* exact = static_cast<Unit*>(std::malloc(written * sizeof(Unit)));
    if (exact == nullptr) return block;
    std::memcpy(exact, block, written * sizeof(Unit));
    std::free(block);
    return exact;
}

}  // namespace

const char* utf8_error_category_t::name() const noexcept { return "com::velmora::strings::utf8"; }

std::error_condition utf8_error_category_t::default_error_condition(int value) const noexcept {
    if (value >= 1 && value <= 5) return {2, *this};
    if (value >= 6 && value <= 8) return {3, *this};
    return {1, *this};
}

bool utf8_error_category_t::equivalent(const std::error_code& code, int condition) const noexcept {
    return code.category() == *this && default_error_condition(code.value()).value() == condition;
}

std::string utf8_error_category_t::message(int value) const {
    switch (value) {
    case 1: return "INVALID_UTF8_STRING";
    case 2: return "INVALID_WIDE_STRING";
    case 3: return "INVALID_LOCAL_STRING";
    case 4: return "INVALID_UNICODE_CODEPOINT";
    case 5: return "INVALID_UTF16_STRING";
    case 6: return "INVALID_ICONV_DESCR";
    case 7: return "BUFFER_TOO_SMALL";
    case 8: return "UNREACHABLE_CODE_REACHED";
    default: return "Unknown error";
    }
}

const std::error_category& utf8_error_category() {
    static const utf8_error_category_t instance;
    return instance;
}

std::error_code make_error_code(utf8_error e) { return {static_cast<int>(e), utf8_error_category()}; }

bool is_valid_code_point(uint32_t cp) { return cp < 0xD800 || (cp >= 0xE000 && cp <= 0x10FFFF); }

size_t utf8_decode_one(const char* bytes, size_t n, uint32_t& cp, std::error_code& ec) {
    if (n == 0) {
        set_error(ec, utf8_error::BUFFER_TOO_SMALL);
        return 0;
    }
    ec.clear();
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned lead = b[0];
    if (lead == 0xFF) {
        set_error(ec, utf8_error::INVALID_UTF8_STRING);
        return 0;
    }
    size_t k = 0;
    while (k < 8 && (lead & (0x80u >> k)) != 0) ++k;
    if (n < k) {
        set_error(ec, lead < 0xF8 ? utf8_error::BUFFER_TOO_SMALL : utf8_error::INVALID_UTF8_STRING);
        return 0;
    }
    if (k == 0) {
        cp = lead;
        return 1;
    }
    if (k == 1 || k > 4) {
        set_error(ec, utf8_error::INVALID_UTF8_STRING);
        return 0;
    }
    uint32_t value = lead & (0x7Fu >> k);
    for (size_t i = 1; i < k; ++i) {
        if ((b[i] & 0xC0) != 0x80) {
            set_error(ec, utf8_error::INVALID_UTF8_STRING);
            return 0;
        }
        value = (value << 6) | (b[i] & 0x3Fu);
    }
    // A value written with more bytes than it needs would let "/" or NUL slip past every later check.
    static constexpr uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[k]) {
        set_error(ec, utf8_error::INVALID_UTF8_STRING);
        return 0;
    }
    if (!is_valid_code_point(value)) {
        set_error(ec, utf8_error::INVALID_UNICODE_CODEPOINT);
        return 0;
    }
    cp = value;
    return k;
}

size_t utf8_encode_one(uint32_t cp, char* out, size_t room, std::error_code& ec) {
    if (!is_valid_code_point(cp)) {
        set_error(ec, utf8_error::INVALID_UNICODE_CODEPOINT);
        return 0;
    }
    ec.clear();
    const size_t need = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (room < need) {
        set_error(ec, utf8_error::BUFFER_TOO_SMALL);
        return 0;
    }
    auto* o = reinterpret_cast<unsigned char*>(out);
    switch (need) {
    case 1:
        o[0] = static_cast<unsigned char>(cp);
        break;
    case 2:
        o[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    case 3:
        o[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    default:
        o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    }
    return need;
}

size_t utf16_decode_one(const uint16_t* units, size_t n, uint32_t& cp, std::error_code& ec) {
    if (n == 0) {
        set_error(ec, utf8_error::BUFFER_TOO_SMALL);
        return 0;
    }
    ec.clear();
    const uint32_t first = units[0];
    if (first < 0xD800 || first > 0xDFFF) {
        cp = first;
        return 1;
    }
    if (n == 1) {
        set_error(ec, utf8_error::BUFFER_TOO_SMALL);
        return 0;
    }
    const uint32_t second = units[1];
    if (first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF) {
        cp = 0x10000 + ((first & 0x3FF) << 10) + (second & 0x3FF);
        return 2;
    }
    set_error(ec, utf8_error::INVALID_UTF16_STRING);
    return 0;
}

size_t utf16_encode_one(uint32_t cp, uint16_t* out, size_t room, std::error_code& ec) {
    if (!is_valid_code_point(cp)) {
        set_error(ec, utf8_error::INVALID_UNICODE_CODEPOINT);
        return 0;
    }
    ec.clear();
    if (cp > 0xFFFF) {
        if (room < 2) {
            set_error(ec, utf8_error::BUFFER_TOO_SMALL);
            return 0;
        }
        out[0] = static_cast<uint16_t>(0xD800 | ((cp - 0x10000) >> 10));
        out[1] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
        return 2;
    }
    if (room < 1) {
        set_error(ec, utf8_error::BUFFER_TOO_SMALL);
        return 0;
    }
    out[0] = static_cast<uint16_t>(cp);
    return 1;
}

bool is_valid_utf8(const char* text, size_t length, bool terminated) {
    std::error_code ec;
    bool at_nul = false;
    walk_utf8(text, length, terminated, ec, at_nul);
    return !ec;
}

bool is_valid_utf8(const char* text, size_t length) { return is_valid_utf8(text, length, true); }

bool is_valid_utf8(const std::string& text) { return is_valid_utf8(text.data(), text.size(), false); }

size_t utf8_length(const char* text, size_t length, bool terminated, std::error_code& ec) {
    bool at_nul = false;
    size_t count = walk_utf8(text, length, terminated, ec, at_nul);
    return (!ec || at_nul) ? count : 0;
}

size_t utf8_length(const char* text, size_t length, std::error_code& ec) {
    return utf8_length(text, length, true, ec);
}

size_t utf8_length(const std::string& text, std::error_code& ec) {
    return utf8_length(text.data(), text.size(), false, ec);
}

std::vector<uint32_t> utf8_to_code_points(const char* text, size_t length, size_t& multi_byte_count,
                                          std::error_code& ec) {
    multi_byte_count = 0;
    ec.clear();
    std::vector<uint32_t> result;
    if (text == nullptr) return result;
    result.reserve(length + 1);
    size_t pos = 0;
    while (pos < length) {
        uint32_t cp = 0;
        size_t used = utf8_decode_one(text + pos, length - pos, cp, ec);
        if (used == 0) break;
        result.push_back(cp);
        if (used > 1) ++multi_byte_count;
        pos += used;
    }
    return result;
}

std::vector<uint32_t> utf8_to_code_points(const std::string& text, size_t& multi_byte_count,
                                          std::error_code& ec) {
    return utf8_to_code_points(text.data(), text.size(), multi_byte_count, ec);
}

std::string code_points_to_utf8(const uint32_t* code_points, size_t count, std::error_code& ec) {
    ec.clear();
    std::string out(count * 4, '\0');
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t used = utf8_encode_one(code_points[i], out.data() + written, out.size() - written, ec);
        if (used == 0) return {};
        written += used;
    }
    out.resize(written);
    return out;
}

uint16_t* utf8_to_utf16(const char* text, std::error_code& ec, size_t length, bool shrink) {
    ec.clear();
    if (text == nullptr) return nullptr;
    if (length == 0) length = std::strlen(text);
    const size_t room = length + 1;
    auto* block = static_cast<uint16_t*>(std::malloc(room * sizeof(uint16_t)));
    if (block == nullptr) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return nullptr;
    }
    size_t pos = 0;
    size_t written = 0;
    for (;;) {
        uint32_t cp = 0;
        size_t used = decode_terminated(text, pos, length, cp, ec);
        size_t units = used == 0 ? 0 : utf16_encode_one(cp, block + written, room - written, ec);
        if (units == 0) {
            std::free(block);
            return nullptr;
        }
        written += units;
        pos += used;
        if (cp == 0) break;
    }
    return shrink ? shrink_block(block, written, room) : block;
}

uint16_t* utf8_to_utf16(const std::string& text, std::error_code& ec, bool shrink) {
    return utf8_to_utf16(text.c_str(), ec, text.size(), shrink);
}

char* utf16_to_utf8(const uint16_t* units, std::error_code& ec, size_t length, bool shrink) {
    ec.clear();
    if (units == nullptr) return nullptr;
    if (length == 0) {
        while (units[length] != 0) ++length;
    }
    const size_t room = length * 4 + 1;
    auto* block = static_cast<char*>(std::malloc(room));
    if (block == nullptr) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return nullptr;
    }
    size_t pos = 0;
    size_t written = 0;
    for (;;) {
        uint32_t cp = 0;
        size_t used = utf16_decode_one(units + pos, length - pos + 1, cp, ec);
        if (used != 0 && pos + used > length + (cp == 0 ? 1 : 0)) {
            // A pair completed by the unit that should have been the terminator.
            set_error(ec, utf8_error::INVALID_UTF16_STRING);
            used = 0;
        }
        size_t bytes = used == 0 ? 0 : utf8_encode_one(cp, block + written, room - written, ec);
        if (bytes == 0) {
            std::free(block);
            return nullptr;
        }
        written += bytes;
        pos += used;
        if (cp == 0) break;
    }
    return shrink ? shrink_block(block, written, room) : block;
}

std::string utf8_to_html_entities(const char* text, std::error_code& ec, size_t length) {
    ec.clear();
    if (text == nullptr) return {};
    if (length == 0) length = std::strlen(text);
    std::string out;
    out.reserve(length);
    size_t pos = 0;
    for (;;) {
        uint32_t cp = 0;
        size_t used = decode_terminated(text, pos, length, cp, ec);
        if (used == 0) return {};
        if (cp == 0) break;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else {
            out += "&#";
            out += std::to_string(cp);
            out += ';';
        }
        pos += used;
    }
    return out;
}

std::string utf8_to_html_entities(const std::string& text, std::error_code& ec) {
    return utf8_to_html_entities(text.c_str(), ec, text.size());
}

std::string latin1_to_utf8(const std::string& text) {
    std::string out(text.size() * 3, '\0');
    size_t written = 0;
    std::error_code ec;
    for (unsigned char c : text) {
        written += utf8_encode_one(c, out.data() + written, out.size() - written, ec);
    }
    out.resize(written);
    return out;
}

}  // namespace com::velmora::strings
