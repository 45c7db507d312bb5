// Simple lower-casing of code points and UTF-8 text by the library's own fixed case table (one code point
// to one code point; letters outside the table stay as they are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace com::velmora::strings {

// The lower-case partner of `cp` from the case table, or `cp` itself when it is not an upper-case entry.
uint32_t to_lower_code_point(uint32_t cp);

// `length` bytes of UTF-8 lower-cased code point by code point (U+0000 included). On a decoding failure the
// result is the lower-cased prefix before it and `ec` holds the UTF-8 error (BUFFER_TOO_SMALL for a sequence
// cut off by the end, INVALID_UTF8_STRING or INVALID_UNICODE_CODEPOINT otherwise); callers treat any error as
// a failure. `ec` is cleared on success.
std::string utf8_to_lower(const char* text, size_t length, std::error_code& ec);

}  // namespace com::velmora::strings
