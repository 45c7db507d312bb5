#include "velmora_common_lib/src/strings/number.h"

#include <boost/spirit/include/qi_numeric.hpp>
#include <boost/spirit/include/qi_parse.hpp>

#include <bit>
#include <charconv>
#include <limits>
#include <type_traits>

namespace com::velmora::strings {

const char* number_error_category_t::name() const noexcept { return "com::velmora::strings::number"; }

static int number_condition_of(int value) noexcept {
    if (value >= 1 && value <= 3) return 2;
    if (value == 4) return 3;
    return 1;
}

std::error_condition number_error_category_t::default_error_condition(int value) const noexcept {
    return std::error_condition(number_condition_of(value), *this);
}

bool number_error_category_t::equivalent(const std::error_code& code, int condition) const noexcept {
    return code.category() == *this && number_condition_of(code.value()) == condition;
}

std::string number_error_category_t::message(int value) const {
    switch (value) {
        case 1: return "INVALID_STRING";
        case 2: return "INTEGER_OVERFLOW";
        case 3: return "INTEGER_UNDERFLOW";
        case 4: return "UNSUPPORTED_RADIX";
        default: return "Unknown error";
    }
}

static const number_error_category_t g_number_error_category;

const std::error_category& number_error_category() noexcept { return g_number_error_category; }

std::error_code make_error_code(number_error value) noexcept {
    return std::error_code(static_cast<int>(value), g_number_error_category);
}

namespace {

// ---- integer to text ----

template <typename T>
std::string integer_to_string(T value, int base) {
    char buffer[32];
    std::to_chars_result r;
    if (base == 16 || base == 8) {
        // No sign in these bases: negative values show the bit pattern of their own width.
        r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::make_unsigned_t<T>>(value), base);
    } else {
        r = std::to_chars(buffer, buffer + sizeof buffer, value, 10);
    }
    return std::string(buffer, r.ptr);
}

// The fixed four-decimal text from the value's bits: value * 10,000 is an exact integer times a power of
// two, rounded to an integer as printf rounds (half to even; the halfway case is exact, so there is no double
// rounding). Null when that integer would not fit 64 bits, or for infinities and NaN.
template <typename F>
char* write_small_fixed4(F value, char* out) {
    using Bits = std::conditional_t<std::is_same_v<F, float>, uint32_t, uint64_t>;
    constexpr int kMantissaBits = std::numeric_limits<F>::digits - 1;
    constexpr int kExponentMask = std::numeric_limits<F>::max_exponent * 2 - 1;
    constexpr int kBias = std::numeric_limits<F>::max_exponent - 1;
    const Bits bits = std::bit_cast<Bits>(value);
    const int biased = static_cast<int>(bits >> kMantissaBits) & kExponentMask;
    if (biased == kExponentMask) return nullptr;
    uint64_t mantissa = bits & ((Bits{1} << kMantissaBits) - 1);
    int exponent = 1 - kBias - kMantissaBits;  // subnormal
    if (biased != 0) {
        mantissa |= uint64_t{1} << kMantissaBits;
        exponent = biased - kBias - kMantissaBits;
    }
    using Wide = unsigned __int128;
    const Wide scaled = static_cast<Wide>(mantissa) * 10000u;  // below 2^67
    Wide fixed = 0;
    if (exponent >= 0) {
        if (exponent > 40) return nullptr;
        fixed = scaled << exponent;
    } else if (exponent > -100) {  // from -100 on, the value is below half a unit of the last decimal
        const int shift = -exponent;
        fixed = scaled >> shift;
        const Wide rest = scaled & ((Wide{1} << shift) - 1);
        const Wide half = Wide{1} << (shift - 1);
        if (rest > half || (rest == half && (fixed & 1) != 0)) ++fixed;
    }
    if ((fixed >> 64) != 0) return nullptr;
    const auto units = static_cast<uint64_t>(fixed);
    if ((bits >> (sizeof(Bits) * 8 - 1)) != 0) *out++ = '-';  // also for -0 and what rounds to 0
    out = std::to_chars(out, out + 20, units / 10000).ptr;
    const auto decimals = static_cast<unsigned>(units % 10000);
    out[0] = '.';
    out[1] = static_cast<char>('0' + decimals / 1000);
    out[2] = static_cast<char>('0' + decimals / 100 % 10);
    out[3] = static_cast<char>('0' + decimals / 10 % 10);
    out[4] = static_cast<char>('0' + decimals % 10);
    return out + 5;
}

template <typename F>
char* write_fixed4(F value, char* out) {
    if (char* end = write_small_fixed4(value, out)) return end;
    // std::to_chars formats as printf does in the C locale, so the user's decimal point never leaks in.
    return std::to_chars(out, out + kMaxRealTextLength, value, std::chars_format::fixed, 4).ptr;
}

template <typename F>
std::string real_to_string(F value) {
    char buffer[kMaxRealTextLength];
    return std::string(buffer, write_fixed4(value, buffer));
}

// ---- text to integer ----

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int decimal_digits(uint64_t v) {
    int d = 1;
    while (v >= 10) {
        v /= 10;
        ++d;
    }
    return d;
}

template <typename T>
T fail(std::error_code& error, number_error why) {
    error = make_error_code(why);
    return 0;
}

template <typename T>
T parse_integer(const char* text, size_t length, std::error_code& error, int base) {
    using U = std::make_unsigned_t<T>;
    if (length == 0) return fail<T>(error, number_error::INVALID_STRING);
    if (base != 10 && base != 16) return fail<T>(error, number_error::UNSUPPORTED_RADIX);

    const char* p = text;
    const char* end = text + length;

    if (base == 16) {
        while (p != end && *p == '0') ++p;
        if (static_cast<size_t>(end - p) > 2 * sizeof(T)) return fail<T>(error, number_error::INVALID_STRING);
        U bits = 0;
        for (; p != end; ++p) {
            int v = hex_value(*p);
            if (v < 0) return fail<T>(error, number_error::INVALID_STRING);
            bits = static_cast<U>((bits << 4) | static_cast<U>(v));
        }
        return static_cast<T>(bits);  // two's-complement reading for signed types
    }

    bool negative = false;
    if (std::is_signed_v<T> && *p == '-') {
        negative = true;
        ++p;
        if (p == end) return fail<T>(error, number_error::INVALID_STRING);
    }
    // Magnitude limit L and its digit count D.
    const uint64_t limit = negative ? static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1u
                                    : static_cast<uint64_t>(std::numeric_limits<T>::max());
    const size_t digits = static_cast<size_t>(decimal_digits(limit));
    const number_error too_big = negative ? number_error::INTEGER_UNDERFLOW : number_error::INTEGER_OVERFLOW;

    while (p != end && *p == '0') ++p;
    const size_t remaining = static_cast<size_t>(end - p);
    if (remaining == 0) return 0;

    auto finish = [&](uint64_t magnitude) -> T {
        if (negative) return static_cast<T>(static_cast<U>(0u - static_cast<U>(magnitude)));
        return static_cast<T>(magnitude);
    };

    // The first D-1 digits can never overflow.
    uint64_t magnitude = 0;
    const size_t head = remaining < digits - 1 ? remaining : digits - 1;
    for (size_t i = 0; i < head; ++i) {
        if (!is_digit(p[i])) return fail<T>(error, number_error::INVALID_STRING);
        magnitude = magnitude * 10 + static_cast<uint64_t>(p[i] - '0');
    }
    if (remaining <= digits - 1) return finish(magnitude);

    if (magnitude > limit / 10) return fail<T>(error, too_big);
    const char last = p[digits - 1];
    if (!is_digit(last)) return fail<T>(error, number_error::INVALID_STRING);
    const uint64_t d = static_cast<uint64_t>(last - '0');
    if (magnitude == limit / 10 && d > limit % 10) return fail<T>(error, too_big);
    magnitude = magnitude * 10 + d;
    if (remaining == digits) return finish(magnitude);

    // One more character: a digit means the text is longer than any value of the type.
    return fail<T>(error, is_digit(p[digits]) ? too_big : number_error::INVALID_STRING);
}

// The real parser keeps the exponent in an int and subtracts the count of fraction digits from it, which
// overflows for an exponent near INT_MIN. Every exponent beyond six digits already means zero or infinity (or
// a failed parse) for float and double, so a longer exponent is read as 999999, which behaves the same.
// Returns an empty string when the text needs no change.
std::string with_bounded_exponent(const char* text, size_t length) {
    size_t i = 0;
    if (i < length && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < length && (is_digit(text[i]) || text[i] == '.')) ++i;
    if (i == 0 || i >= length || (text[i] != 'e' && text[i] != 'E')) return {};
    ++i;
    if (i < length && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < length && text[i] == '0') ++i;
    size_t end = i;
    while (end < length && is_digit(text[end])) ++end;
    if (end - i <= 6) return {};
    return std::string(text, i) + "999999" + std::string(text + end, length - end);
}

template <typename F>
F parse_real(const char* text, size_t length, std::error_code& error, int base) {
    if (length == 0) return fail<F>(error, number_error::INVALID_STRING);
    if (base != 10) return fail<F>(error, number_error::UNSUPPORTED_RADIX);
    namespace qi = boost::spirit::qi;
    const std::string bounded = with_bounded_exponent(text, length);
    if (!bounded.empty()) {
        text = bounded.data();
        length = bounded.size();
    }
    const char* first = text;
    F value = 0;
    bool ok;
    if constexpr (std::is_same_v<F, float>)
        ok = qi::parse(first, text + length, qi::float_, value);
    else
        ok = qi::parse(first, text + length, qi::double_, value);
    if (!ok) return fail<F>(error, number_error::INVALID_STRING);
    return value;
}

}  // namespace

std::string to_string(int8_t value, int base) { return integer_to_string(value, base); }
std::string to_string(int16_t value, int base) { return integer_to_string(value, base); }
std::string to_string(int32_t value, int base) { return integer_to_string(value, base); }
std::string to_string(int64_t value, int base) { return integer_to_string(value, base); }
std::string to_string(uint8_t value, int base) { return integer_to_string(value, base); }
std::string to_string(uint16_t value, int base) { return integer_to_string(value, base); }
std::string to_string(uint32_t value, int base) { return integer_to_string(value, base); }
std::string to_string(uint64_t value, int base) { return integer_to_string(value, base); }
std::string to_string(float value) { return real_to_string(value); }
std::string to_string(double value) { return real_to_string(value); }
char* write_real(char* out, float value) { return write_fixed4(value, out); }
char* write_real(char* out, double value) { return write_fixed4(value, out); }

template <>
int8_t parse_number<int8_t>(const char* text, size_t length, std::error_code& error, int base) {
    return parse_integer<int8_t>(text, length, error, base);
}
template <>
int16_t parse_number<int16_t>(const char* text, size_t length, std::error_code& error, int base) {
    return parse_integer<int16_t>(text, length, error, base);
}
template <>
int32_t parse_number<int32_t>(const char* text, size_t length, std::error_code& error, int base) {
    return parse_integer<int32_t>(text, length, error, base);
}
template <>
int64_t parse_number<int64_t>(const char* text, size_t length, std::error_code& error, int base) {
    return parse_integer<int64_t>(text, length, error, base);
}
template <>
uint8_t parse_number<uint8_t>(const char* text, size_t length, std::error_code& error, int base) {
    return parse_integer<uint8_t>(text, length, error, base);
}
template <>
uint16_t parse_number<uint16_t>(const char* text, size_t length, std::error_code& error, int base) {
    return parse_integer<uint16_t>(text, length, error, base);
}
template <>
uint32_t parse_number<uint32_t>(const char* text, size_t length, std::error_code& error, int base) {
    return parse_integer<uint32_t>(text, length, error, base);
}
template <>
uint64_t parse_number<uint64_t>(const char* text, size_t length, std::error_code& error, int base) {
    return parse_integer<uint64_t>(text, length, error, base);
}
template <>
float parse_number<float>(const char* text, size_t length, std::error_code& error, int base) {
    return parse_real<float>(text, length, error, base);
}
template <>
double parse_number<double>(const char* text, size_t length, std::error_code& error, int base) {
    return parse_real<double>(text, length, error, base);
}

}  // namespace com::velmora::strings
