// UTF-8 and UTF-16 coding of single code points, validity checks and conversions of whole texts, and the
// "com::velmora::strings::utf8" error category in which the string layer reports invalid text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace com::velmora::strings {

// Error values of the UTF-8 category. 1 to 5 mean that the input was not valid text.
enum class utf8_error : int {
    INVALID_UTF8_STRING = 1,
    INVALID_WIDE_STRING = 2,
    INVALID_LOCAL_STRING = 3,
    INVALID_UNICODE_CODEPOINT = 4,
    INVALID_UTF16_STRING = 5,
    INVALID_ICONV_DESCR = 6,
    BUFFER_TOO_SMALL = 7,
    UNREACHABLE_CODE_REACHED = 8,
};

// The category of utf8_error values. Conditions: values 1-5 map to 2 (invalid text), 6-8 to 3, others to 1.
class utf8_error_category_t : public std::error_category {
public:
    const char* name() const noexcept override;
    std::error_condition default_error_condition(int value) const noexcept override;
    using std::error_category::equivalent;
    // True when `code` belongs to this category and its default condition has the value `condition`.
    bool equivalent(const std::error_code& code, int condition) const noexcept override;
    std::string message(int value) const override;
};

// The one instance of the category, alive for the whole process.
const std::error_category& utf8_error_category();
std::error_code make_error_code(utf8_error e);

// True for U+0000-U+D7FF and U+E000-U+10FFFF.
bool is_valid_code_point(uint32_t cp);

// Decodes one code point from `n` bytes. Returns the bytes consumed (1-4), or 0 with `ec` set:
// BUFFER_TOO_SMALL when the sequence needs more than `n` bytes, INVALID_UTF8_STRING for a malformed or
// overlong sequence, INVALID_UNICODE_CODEPOINT for a surrogate or a value above U+10FFFF.
size_t utf8_decode_one(const char* bytes, size_t n, uint32_t& cp, std::error_code& ec);

// Writes the shortest UTF-8 form of `cp` into `out` (room `room` bytes). Returns the bytes written (1-4), or
// 0 with INVALID_UNICODE_CODEPOINT or BUFFER_TOO_SMALL; nothing is written on failure.
size_t utf8_encode_one(uint32_t cp, char* out, size_t room, std::error_code& ec);

// Decodes one code point from `n` native-order UTF-16 units. Returns the units consumed (1-2), or 0 with
// BUFFER_TOO_SMALL (no units, or a surrogate as the last unit) or INVALID_UTF16_STRING (unpaired surrogate).
size_t utf16_decode_one(const uint16_t* units, size_t n, uint32_t& cp, std::error_code& ec);

// Writes `cp` as one unit or a surrogate pair. Returns the units written, or 0 with
// INVALID_UNICODE_CODEPOINT or BUFFER_TOO_SMALL.
size_t utf16_encode_one(uint32_t cp, uint16_t* out, size_t room, std::error_code& ec);

// Validity: every code point decodes and none is U+0000. A null pointer is valid.
// (a) `length` bytes; with `terminated` the text is NUL-terminated just after them (length 0 then means
//     "up to the first NUL") and a sequence cut off by the terminator is invalid text.
bool is_valid_utf8(const char* text, size_t length, bool terminated);
// (b) a NUL-terminated text: form (a) with `terminated` set.
bool is_valid_utf8(const char* text, size_t length);
// (c) exactly the bytes of `text`.
bool is_valid_utf8(const std::string& text);

// Number of code points, in the same three forms. A decoding failure returns 0 with the decoder's error;
// a U+0000 stops the count and sets INVALID_UTF8_STRING, returning the code points before it.
size_t utf8_length(const char* text, size_t length, bool terminated, std::error_code& ec);
size_t utf8_length(const char* text, size_t length, std::error_code& ec);
size_t utf8_length(const std::string& text, std::error_code& ec);

// Decodes exactly `length` bytes, U+0000 included. `multi_byte_count` receives the number of sequences
// longer than one byte (0 means ASCII only). On a failure the result holds what decoded before it.
std::vector<uint32_t> utf8_to_code_points(const char* text, size_t length, size_t& multi_byte_count,
                                          std::error_code& ec);
std::vector<uint32_t> utf8_to_code_points(const std::string& text, size_t& multi_byte_count,
                                          std::error_code& ec);

// Encodes code points; an invalid one gives the empty string with INVALID_UNICODE_CODEPOINT.
std::string code_points_to_utf8(const uint32_t* code_points, size_t count, std::error_code& ec);

// A new malloc'd, NUL-terminated UTF-16 array of the text (which must be NUL-terminated just after
// `length`; 0 means "up to the first NUL"); the caller frees it. With `shrink` the block is exactly as large
// as needed. Null on failure (decoder's error) and for a null text (error cleared).
uint16_t* utf8_to_utf16(const char* text, std::error_code& ec, size_t length, bool shrink);
uint16_t* utf8_to_utf16(const std::string& text, std::error_code& ec, bool shrink);

// A new malloc'd, NUL-terminated UTF-8 array of the units (terminated by a 0 unit just after `length`; 0
// means "up to the first 0 unit"); the caller frees it. Null on failure and for a null pointer.
char* utf16_to_utf8(const uint16_t* units, std::error_code& ec, size_t length, bool shrink);

// ASCII text: U+0001-U+007F as themselves, everything from U+0080 as "&#<decimal>;". Ends at the first
// U+0000. A decoding failure gives the empty string with the decoder's error. The pointer form expects the
// text NUL-terminated just after `length` (0 means "up to the first NUL").
std::string utf8_to_html_entities(const char* text, std::error_code& ec, size_t length);
std::string utf8_to_html_entities(const std::string& text, std::error_code& ec);

// Every byte is taken as the code point of its value (ISO-8859-1).
std::string latin1_to_utf8(const std::string& text);

}  // namespace com::velmora::strings

template <>
struct std::is_error_code_enum<com::velmora::strings::utf8_error> : std::true_type {};
