// Conversions between the ten number types and text: integers in base 8, 10 or 16, floats with four decimals,
// and strict parsers that report what is wrong with a text in the "com::velmora::strings::number" category.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace com::velmora::strings {

// Why a text could not be read as a number.
enum class number_error : int {
    INVALID_STRING = 1,
    INTEGER_OVERFLOW = 2,
    INTEGER_UNDERFLOW = 3,
    UNSUPPORTED_RADIX = 4,
};

// The error category of number_error values. Values 1-3 map to condition 2 (bad input), 4 to condition 3,
// every other value to condition 1; conditions belong to this same category.
class number_error_category_t : public std::error_category {
public:
    ~number_error_category_t() override = default;
    const char* name() const noexcept override;
    std::error_condition default_error_condition(int value) const noexcept override;
    using std::error_category::equivalent;
    // True when `code` belongs to this category and its mapped condition value equals `condition`.
    bool equivalent(const std::error_code& code, int condition) const noexcept override;
    // "INVALID_STRING", "INTEGER_OVERFLOW", "INTEGER_UNDERFLOW", "UNSUPPORTED_RADIX" or "Unknown error".
    std::string message(int value) const override;
};

// The one instance of the category; lives from static initialisation to process exit.
const std::error_category& number_error_category() noexcept;
std::error_code make_error_code(number_error value) noexcept;

// Integer to text. Base 16 gives lower-case hex digits and base 8 octal digits, both of the value's
// two's-complement bit pattern of its own width and without prefix; any other base gives decimal with a
// leading '-' for negative values. The text is exactly what snprintf writes with the matching length modifier.
std::string to_string(int8_t value, int base = 10);
std::string to_string(int16_t value, int base = 10);
std::string to_string(int32_t value, int base = 10);
std::string to_string(int64_t value, int base = 10);
std::string to_string(uint8_t value, int base = 10);
std::string to_string(uint16_t value, int base = 10);
std::string to_string(uint32_t value, int base = 10);
std::string to_string(uint64_t value, int base = 10);
// Fixed notation with exactly four decimals and '.' as the point, whatever the locale ("%.4f" in the C
// locale); infinities and NaN as "inf", "-inf", "nan", "-nan".
std::string to_string(float value);
std::string to_string(double value);
// Room that write_real needs: the largest double has 309 integer digits.
constexpr size_t kMaxRealTextLength = 400;
// Writes to_string(value)'s text to `out` (room for kMaxRealTextLength bytes) and returns its end.
char* write_real(char* out, float value);
char* write_real(char* out, double value);

// Text to number, one specialisation per number type: parse_number<uint16_t>(text, length, error).
// Reads exactly `length` bytes of `text` (no NUL needed). On failure `error` is set to a number_error and 0
// is returned; on success `error` is left as the caller set it, so clear it first.
// Integers accept base 10 (an optional '-' on signed types only, leading zeros, no blanks or '+') and base 16
// (no sign or prefix, at most two hex digits per byte of the type after leading zeros, read as the bit
// pattern). Any other base fails with UNSUPPORTED_RADIX, except that an empty text fails with INVALID_STRING.
// Overflow past the type's range fails with INTEGER_OVERFLOW (positive) or INTEGER_UNDERFLOW (negative);
// which error a text that is both too long and malformed gets follows the order the digits are examined in.
// Floats accept base 10 only: the longest prefix that is a real number (optional sign, digits with an
// optional point, optional exponent; or nan, inf, infinity in any case) is read and the rest ignored.
// No number at the first byte, or an exponent beyond the type's range, fails with INVALID_STRING.
template <typename T>
T parse_number(const char* text, size_t length, std::error_code& error, int base = 10) = delete;

template <> int8_t parse_number<int8_t>(const char* text, size_t length, std::error_code& error, int base);
template <> int16_t parse_number<int16_t>(const char* text, size_t length, std::error_code& error, int base);
template <> int32_t parse_number<int32_t>(const char* text, size_t length, std::error_code& error, int base);
template <> int64_t parse_number<int64_t>(const char* text, size_t length, std::error_code& error, int base);
template <> uint8_t parse_number<uint8_t>(const char* text, size_t length, std::error_code& error, int base);
template <> uint16_t parse_number<uint16_t>(const char* text, size_t length, std::error_code& error, int base);
template <> uint32_t parse_number<uint32_t>(const char* text, size_t length, std::error_code& error, int base);
template <> uint64_t parse_number<uint64_t>(const char* text, size_t length, std::error_code& error, int base);
template <> float parse_number<float>(const char* text, size_t length, std::error_code& error, int base);
template <> double parse_number<double>(const char* text, size_t length, std::error_code& error, int base);

}  // namespace com::velmora::strings

template <>
struct std::is_error_code_enum<com::velmora::strings::number_error> : std::true_type {};
