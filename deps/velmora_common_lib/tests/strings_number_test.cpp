/*
 * Checks number formatting and parsing against independent references: snprintf and string streams
 * for to_string, std::from_chars for decimal integers. Hand-written tables then pin down what the
 * references do not cover, above all which error a malformed or out-of-range text gets. Formatting
 * and parsing also meet in round trips, where text written by to_string must read back as the same
 * or nearly the same value. The random sweeps use fixed seeds, so a failure repeats on the next
 * run.
 */
#include "velmora_common_lib/src/strings/number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace s = com::velmora::strings;
using s::number_error;

namespace {

// The value goes through a variadic call, so nothing converts it to what the format expects. The
// longest text is the negated largest double under "%.4f": a sign, 309 digits, a point and 4
// decimals, 315 characters in all.
template <typename T>
std::string printf_of(const char* format, T value) {
    char buffer[400];  // the largest double has 309 integer digits
    int n = std::snprintf(buffer, sizeof buffer, format, value);
    return std::string(buffer, static_cast<size_t>(n));
}

// The snprintf formats the integer forms must match, per type: base 8, base 16, decimal.
template <typename T> struct Formats;
// Bases 8 and 16 use unsigned formats even for signed types, since to_string writes the bit
// pattern in the type's own width there: int8_t -1 is "ff" and not "ffffffff". Only the decimal
// form carries a sign.
template <> struct Formats<int8_t> { static constexpr const char* f[3] = {"%hho", "%hhx", "%hhd"}; };
template <> struct Formats<int16_t> { static constexpr const char* f[3] = {"%ho", "%hx", "%hd"}; };
template <> struct Formats<int32_t> { static constexpr const char* f[3] = {"%o", "%x", "%d"}; };
template <> struct Formats<int64_t> { static constexpr const char* f[3] = {"%llo", "%llx", "%lld"}; };
template <> struct Formats<uint8_t> { static constexpr const char* f[3] = {"%hho", "%hhx", "%hhu"}; };
template <> struct Formats<uint16_t> { static constexpr const char* f[3] = {"%ho", "%hx", "%hu"}; };
template <> struct Formats<uint32_t> { static constexpr const char* f[3] = {"%o", "%x", "%u"}; };
template <> struct Formats<uint64_t> { static constexpr const char* f[3] = {"%llo", "%llx", "%llu"}; };

// Values of every magnitude: random bit patterns with a random number of high bits cleared, plus the limits.
template <typename T>
void sweep_integer(std::mt19937_64& rng) {
    using L = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
    std::vector<T> values = {0, 1, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             static_cast<T>(std::numeric_limits<T>::max() - 1), static_cast<T>(-1)};
    for (int i = 0; i < 20000; ++i) {
        // Without the shift nearly all 64-bit values would have 19 or 20 digits, and short numbers
        // would hardly be tested.
        uint64_t bits = rng() >> (rng() % 64);
        values.push_back(static_cast<T>(bits));
    }
    for (T v : values) {
        const L wide = static_cast<L>(v);
        ASSERT_EQ(s::to_string(v, 8), printf_of(Formats<T>::f[0], wide)) << +wide;
        ASSERT_EQ(s::to_string(v, 16), printf_of(Formats<T>::f[1], wide)) << +wide;
        ASSERT_EQ(s::to_string(v, 10), printf_of(Formats<T>::f[2], wide)) << +wide;
        // A base other than 8 or 16 falls back to decimal, so 36 gives the same text as 10.
        ASSERT_EQ(s::to_string(v, 36), printf_of(Formats<T>::f[2], wide)) << +wide;

        // And every text written in base 10 or 16 reads back as the same value.
        for (int base : {10, 16}) {
            // Base 8 is left out because the parser does not support it. A negative value survives
            // base 16 because the parser reads hex as a bit pattern: int8_t -1 is written "ff" and
            // read back as -1.
            std::string text = s::to_string(v, base);
            std::error_code ec;
            ASSERT_EQ(s::parse_number<T>(text.data(), text.size(), ec, base), v) << text;
            ASSERT_FALSE(ec) << text;
        }
    }
}

}  // namespace

TEST(NumberErrorCategory, NamesMessagesAndConditions) {
    const std::error_category& cat = s::number_error_category();
    EXPECT_STREQ(cat.name(), "com::velmora::strings::number");
    EXPECT_EQ(&cat, &s::number_error_category());
    EXPECT_EQ(cat.message(1), "INVALID_STRING");
    EXPECT_EQ(cat.message(2), "INTEGER_OVERFLOW");
    EXPECT_EQ(cat.message(3), "INTEGER_UNDERFLOW");
    EXPECT_EQ(cat.message(4), "UNSUPPORTED_RADIX");
    EXPECT_EQ(cat.message(0), "Unknown error");
    EXPECT_EQ(cat.message(5), "Unknown error");

    // Indexed by the code value: the three parse errors 1 to 3 share condition 2, the unsupported
    // radix 4 has condition 3, and 0 and values past the enum get 1.
    const int expected_condition[] = {1, 2, 2, 2, 3, 1, 1};
    for (int v = 0; v <= 6; ++v) {
        std::error_condition c = cat.default_error_condition(v);
        EXPECT_EQ(c.value(), expected_condition[v]) << v;
        EXPECT_EQ(&c.category(), &cat);
    }
    std::error_code overflow = number_error::INTEGER_OVERFLOW;  // implicit, through make_error_code
    EXPECT_EQ(&overflow.category(), &cat);
    EXPECT_TRUE(cat.equivalent(overflow, 2));
    EXPECT_FALSE(cat.equivalent(overflow, 3));
    EXPECT_FALSE(cat.equivalent(std::make_error_code(std::errc::invalid_argument), 2));
    // This is the other overload, from a plain code value to a condition object: code 4 maps to
    // condition 3.
    EXPECT_TRUE(cat.equivalent(4, std::error_condition(3, cat)));
}

TEST(NumberToString, IntegersMatchSnprintfOverRandomSweep) {
    // All eight sweeps draw from one generator, so adding or moving a call changes the values that
    // the later types see.
    std::mt19937_64 rng(20240601);
    sweep_integer<int8_t>(rng);
    sweep_integer<int16_t>(rng);
    sweep_integer<int32_t>(rng);
    sweep_integer<int64_t>(rng);
    sweep_integer<uint8_t>(rng);
    sweep_integer<uint16_t>(rng);
    sweep_integer<uint32_t>(rng);
    sweep_integer<uint64_t>(rng);
}

TEST(NumberToString, IntegerExamples) {
    EXPECT_EQ(s::to_string(int32_t{-1}, 10), "-1");
    EXPECT_EQ(s::to_string(int32_t{-1}, 16), "ffffffff");
    // In octal 32 set bits make ten groups of three and a remainder of two, hence a leading 3 and
    // ten 7s; 8 bits split as 2, 3 and 3 and give 377.
    EXPECT_EQ(s::to_string(int32_t{-1}, 8), "37777777777");
    // Base 2 is no binary output: it takes the decimal fallback, sign included.
    EXPECT_EQ(s::to_string(int32_t{-1}, 2), "-1");
    EXPECT_EQ(s::to_string(int8_t{-1}, 16), "ff");
    EXPECT_EQ(s::to_string(int8_t{-1}, 8), "377");
    EXPECT_EQ(s::to_string(uint8_t{255}, 16), "ff");
    EXPECT_EQ(s::to_string(uint8_t{10}, 16), "a");
}

TEST(NumberToString, RealsHaveFourDecimalsMatchingSnprintf) {
    EXPECT_EQ(s::to_string(1.5), "1.5000");
    EXPECT_EQ(s::to_string(0.0), "0.0000");
    EXPECT_EQ(s::to_string(-2.0), "-2.0000");
    EXPECT_EQ(s::to_string(1e10), "10000000000.0000");
    EXPECT_EQ(s::to_string(0.1f), "0.1000");
    EXPECT_EQ(s::to_string(0.00005), "0.0001");  // 0.00005 lies just above the tie
    EXPECT_EQ(s::to_string(std::numeric_limits<double>::max()),
              printf_of("%.4f", std::numeric_limits<double>::max()));
    // Exact halfway cases round to the even last decimal; a negative value keeps its sign when it rounds to 0.
    for (double v : {0.03125, 0.09375, -0.03125, 1.00005000000000001, -0.0, -0.00001, 4.9e-324, 9.2e14, 1.9e15}) {
        // 0.03125 is exactly 1/32 and lies midway between 0.0312 and 0.0313, so it gives 0.0312;
        // 0.09375 is 3/32 and gives 0.0938. A value of -0.00001 becomes "-0.0000".
        EXPECT_EQ(s::to_string(v), printf_of("%.4f", v)) << v;
        // The expected text is made from the float widened to double, as narrowing may move a
        // value off the tie: the reference must format the number the float really holds.
        EXPECT_EQ(s::to_string(static_cast<float>(v)), printf_of("%.4f", static_cast<double>(static_cast<float>(v))))
            << v;
    }

    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns cover every exponent; scaled decimals cover rounding at the fourth place.
        uint64_t bits = rng();
        double d;
        // Copies the bits because reading the integer through a double pointer would break the
        // aliasing rules.
        std::memcpy(&d, &bits, sizeof d);
        // Infinities and NaNs are compared with a stream in a test of their own.
        if (!std::isfinite(d)) continue;
        // Gives -10 to 9.99999 in steps of 0.00001, so about one value in ten ends in 5 at the
        // fifth decimal, for example 1.23455, where rounding is hardest.
        double rounded = static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000) / 100000.0;
        float f = static_cast<float>(rounded);
        ASSERT_EQ(s::to_string(d), printf_of("%.4f", d));
        ASSERT_EQ(s::to_string(rounded), printf_of("%.4f", rounded));
        ASSERT_EQ(s::to_string(f), printf_of("%.4f", static_cast<double>(f)));
    }
}

TEST(NumberToString, RealsIgnoreTheUserLocaleAndWriteSpecialsLikeAStream) {
    // A locale with a decimal comma, when the machine has one.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the setlocale calls below may overwrite the text that the returned pointer
    // refers to.
    std::string saved = old ? old : "C";
    // A null result means the locale is not installed; with neither present the comma check does
    // not run, and the test still goes on to the special values.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        EXPECT_EQ(s::to_string(1.5), "1.5000");
    }
    // Must run before the test ends, since the locale belongs to the whole process and the
    // snprintf references in later tests would otherwise write a comma.
    std::setlocale(LC_NUMERIC, saved.c_str());

    for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()}) {
        std::ostringstream stream;
        stream << std::fixed << std::setprecision(4) << v;
        EXPECT_EQ(s::to_string(v), stream.str());
        // Narrowing keeps infinity, NaN and the sign, so the stream text of the double serves for
        // the float too.
        EXPECT_EQ(s::to_string(static_cast<float>(v)), stream.str());
    }
}

namespace {

// One parse with its expected outcome. The error numbers are those of the category: 1 invalid
// text, 2 overflow, 3 underflow, 4 unsupported radix. As `value` is a long long, the largest
// uint64_t does not fit and is tested separately.
struct IntCase {
    const char* text;
    int base;
    long long value;  // expected value when error == 0
    int error;        // expected number_error value, 0 for success
};

// Runs the table for one type, which the caller must name because it cannot be deduced from the
// cases. A failed parse has to return 0 as well as the right code, so no partly read number gets
// out.
template <typename T>
void check_int_cases(const std::vector<IntCase>& cases) {
    for (const IntCase& c : cases) {
        std::error_code ec;
        T v = s::parse_number<T>(c.text, std::strlen(c.text), ec, c.base);
        SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.base) + " as " +
                     (std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8));
        if (c.error == 0) {
            EXPECT_FALSE(ec);
            EXPECT_EQ(static_cast<long long>(v), c.value);
        } else {
            EXPECT_EQ(ec, std::error_code(c.error, s::number_error_category()));
            EXPECT_EQ(v, 0);
        }
    }
}

}  // namespace

TEST(NumberParse, SignedEightBitBoundaries) {
    // Hex is read as the bit pattern of the type, so "80" is -128 and "ff" is -1, while a third
    // significant digit is invalid text and not an overflow. Decimal has separate errors for
    // either end: 128 overflows, -129 underflows. Leading zeros do not count towards the length.
    check_int_cases<int8_t>({
        {"127", 10, 127, 0},   {"128", 10, 0, 2},   {"-128", 10, -128, 0}, {"-129", 10, 0, 3},
        {"130", 10, 0, 2},     {"-0", 10, 0, 0},    {"-", 10, 0, 1},       {"-000", 10, 0, 0},
        {"80", 16, -128, 0},   {"ff", 16, -1, 0},   {"100", 16, 0, 1},     {"1000", 10, 0, 2},
        {"-1000", 10, 0, 3},   {"0000000000000000000042", 10, 42, 0},
    });
}

TEST(NumberParse, UnsignedEightBitStepOrder) {
    // Which error a too-long, malformed text gets follows the order in which digits are examined.
    check_int_cases<uint8_t>({
        {"255", 10, 255, 0}, {"256", 10, 0, 2},  {"300x", 10, 0, 2}, {"25x", 10, 0, 1},
        {"2555x", 10, 0, 2}, {"255x", 10, 0, 1}, {"-0", 10, 0, 1},   {"-1", 10, 0, 1},
        {"1a", 10, 0, 1},    {"00ff", 16, 255, 0}, {"100", 16, 0, 1}, {"000", 16, 0, 0},
        {"0000000000000000000042", 10, 42, 0},
    });
}

TEST(NumberParse, SixteenAndThirtyTwoBit) {
    check_int_cases<uint16_t>({{"65535", 10, 65535, 0}, {"65536", 10, 0, 2}, {"ffff", 16, 65535, 0},
                               {"1ffff", 16, 0, 1}, {"1234a", 10, 0, 1}, {"0000000000000000000042", 10, 42, 0}});
    // The magnitude 32768 is accepted only behind a minus sign, so the limit depends on the sign.
    check_int_cases<int16_t>({{"ffff", 16, -1, 0}, {"-32768", 10, -32768, 0}, {"-32769", 10, 0, 3},
                              {"32767", 10, 32767, 0}, {"32768", 10, 0, 2}});
    check_int_cases<int32_t>({{"-2147483648", 10, -2147483648LL, 0}, {"-2147483649", 10, 0, 3},
                              {"2147483647", 10, 2147483647, 0}, {"2147483648", 10, 0, 2},
                              {"80000000", 16, -2147483648LL, 0}, {"0000000000000000000042", 10, 42, 0}});
    // The second overflow has 11 digits, one more than the largest value, and must be caught by
    // its length as surely as 4294967296 is by its last digit.
    check_int_cases<uint32_t>({{"4294967295", 10, 4294967295LL, 0}, {"4294967296", 10, 0, 2},
                               {"42949672950", 10, 0, 2}, {"-1", 10, 0, 1}});
}

TEST(NumberParse, SixtyFourBit) {
    std::error_code ec;
    const char* max = "18446744073709551615";
    // Checked outside the table because the expected value does not fit the table's long long.
    EXPECT_EQ(s::parse_number<uint64_t>(max, std::strlen(max), ec, 10), std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(ec);
    // These pass the limit by one, by a wide margin with the same 20 digits, and by one digit
    // more; arithmetic that wrapped around would return a wrong number here. With the x as the
    // 20th character the 19 digits before it still fit, so the text is invalid.
    check_int_cases<uint64_t>({{"18446744073709551616", 10, 0, 2}, {"99999999999999999999", 10, 0, 2},
                               {"184467440737095516150", 10, 0, 2}, {"1844674407370955161x", 10, 0, 1},
                               {"0000000000000000000042", 10, 42, 0}, {"10000000000000000", 16, 0, 1}});
    // The smallest value needs care, as its magnitude, 9223372036854775808, has no positive
    // int64_t.
    check_int_cases<int64_t>({
        {"9223372036854775807", 10, std::numeric_limits<int64_t>::max(), 0},
        {"9223372036854775808", 10, 0, 2},
        {"-9223372036854775808", 10, std::numeric_limits<int64_t>::min(), 0},
        {"-9223372036854775809", 10, 0, 3},
        {"ffffffffffffffff", 16, -1, 0},
        {"0000000000000000000042", 10, 42, 0},
    });
}

TEST(NumberParse, RefusedForms) {
    // Every integer type refuses blanks, "+", trailing junk and prefixes; bases other than 10 and 16 are
    // unsupported, but an empty text is invalid first.
    std::vector<IntCase> cases = {
        {" 5", 10, 0, 1}, {"5 ", 10, 0, 1}, {"+5", 10, 0, 1},  {"12a", 10, 0, 1}, {"", 10, 0, 1},
        {"0x1f", 16, 0, 1}, {"1F", 16, 31, 0}, {"-1", 16, 0, 1}, {"g", 16, 0, 1},  {"", 16, 0, 1},
        {"17", 8, 0, 4},  {"", 8, 0, 1},    {"1", 2, 0, 4},    {"1", 0, 0, 4},
    };
    // One table serves all widths because its only accepted value, "1F" or 31, fits even int8_t.
    check_int_cases<int8_t>(cases);
    check_int_cases<uint8_t>(cases);
    check_int_cases<int32_t>(cases);
    check_int_cases<uint64_t>(cases);
}

TEST(NumberParse, DecimalAgreesWithFromCharsOverRandomDigits) {
    // Digit strings of every length up to 22: from_chars is the reference for value and range.
    std::mt19937_64 rng(99);
    // The argument is a dummy that only carries the type, since a templated lambda is awkward to
    // call with an explicit type.
    auto check = [&]<typename T>(T) {
        for (int i = 0; i < 20000; ++i) {
            std::string text;
            // Unsigned types get no minus sign, because it would make the text invalid and not
            // merely out of range.
            if (std::is_signed_v<T> && rng() % 2) text = "-";
            // Up to 22 digits go past the 20 of the largest uint64_t, so every type meets texts
            // that are too long.
            size_t n = 1 + rng() % 22;
            for (size_t k = 0; k < n; ++k) text.push_back(static_cast<char>('0' + rng() % 10));
            T expected{};
            auto r = std::from_chars(text.data(), text.data() + text.size(), expected);
            std::error_code ec;
            T got = s::parse_number<T>(text.data(), text.size(), ec, 10);
            if (r.ec == std::errc()) {
                ASSERT_FALSE(ec) << text;
                ASSERT_EQ(got, expected) << text;
            } else {
                // The text is an optional minus and at least one digit, so from_chars can fail
                // only on range, and the sign tells which end was passed.
                ASSERT_EQ(ec, text[0] == '-' ? number_error::INTEGER_UNDERFLOW : number_error::INTEGER_OVERFLOW)
                    << text;
            }
        }
    };
    check(int8_t{});
    check(int16_t{});
    check(int32_t{});
    check(int64_t{});
    check(uint8_t{});
    check(uint16_t{});
    check(uint32_t{});
    check(uint64_t{});
}

TEST(NumberParse, ReadsExactlyTheGivenBytes) {
    std::error_code ec;
    // Only the first 3 bytes count, so text need not end in a zero byte. In the real case below,
    // reading on into "e3" would give 1250 instead of 1.25.
    EXPECT_EQ(s::parse_number<uint32_t>("12345", 3, ec, 10), 123u);
    EXPECT_FALSE(ec);
    EXPECT_FLOAT_EQ(s::parse_number<double>("1.25e3", 4, ec, 10), 1.25);
    EXPECT_FALSE(ec);
}

// The parser writes the error code only on failure. Callers that reuse one must clear it first, as
// the tests below do, or an old error looks like a new one.
TEST(NumberParse, SuccessLeavesACallerErrorUntouched) {
    const std::error_code preset = std::make_error_code(std::errc::io_error);
    std::error_code ec = preset;
    EXPECT_EQ(s::parse_number<int32_t>("42", 2, ec, 10), 42);
    EXPECT_EQ(ec, preset);
    EXPECT_EQ(s::parse_number<double>("4.5", 3, ec, 10), 4.5);
    EXPECT_EQ(ec, preset);
    EXPECT_EQ(s::parse_number<int32_t>("x", 1, ec, 10), 0);
    EXPECT_EQ(ec, number_error::INVALID_STRING);
}

TEST(NumberParse, Reals) {
    struct Case {
        const char* text;
        double value;  // NaN means "expect NaN"
        int error;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Reals are read more loosely than integers: a leading "+" is allowed and the longest valid
    // start is taken, so "1.5abc" is 1.5 and "1e" is 1. A leading blank or a text without digits
    // is still invalid, apart from the names for infinity and NaN, which are accepted in any case.
    const Case cases[] = {
        {"1.5", 1.5, 0},   {".5", 0.5, 0},     {"5.", 5, 0},         {"-2e3", -2000, 0},   {"+2.5", 2.5, 0},
        {"1.5abc", 1.5, 0}, {"1e", 1, 0},      {"1e+", 1, 0},        {"2E-1", 0.2, 0},     {"abc", 0, 1},
        {"NaN", nan, 0},   {"nan(123)", nan, 0}, {"-Infinity", -inf, 0}, {"INF", inf, 0},  {"inFinity", inf, 0},
        {"", 0, 1},        {" 1", 0, 1},       {".", 0, 1},          {"-", 0, 1},          {"e5", 0, 1},
        {"0", 0, 0},       {"-0.0", -0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::error_code ef, ed;
        float f = s::parse_number<float>(c.text, std::strlen(c.text), ef, 10);
        double d = s::parse_number<double>(c.text, std::strlen(c.text), ed, 10);
        if (c.error) {
            EXPECT_EQ(ef, std::error_code(c.error, s::number_error_category()));
            EXPECT_EQ(ed, std::error_code(c.error, s::number_error_category()));
            EXPECT_EQ(f, 0.0f);
            // NaN needs the branch that follows, because it compares unequal even to itself.
            EXPECT_EQ(d, 0.0);
        } else if (std::isnan(c.value)) {
            EXPECT_FALSE(ef);
            EXPECT_FALSE(ed);
            EXPECT_TRUE(std::isnan(f));
            EXPECT_TRUE(std::isnan(d));
        } else {
            EXPECT_FALSE(ef);
            EXPECT_FALSE(ed);
            EXPECT_FLOAT_EQ(f, static_cast<float>(c.value));
            EXPECT_DOUBLE_EQ(d, c.value);
        }
    }

    std::error_code ec;
    // The largest float is about 3.4e38, so this is out of range for float and fine for double.
    // Reals report range errors as INVALID_STRING; the overflow code is for integers.
    EXPECT_EQ(s::parse_number<float>("1e39", 4, ec, 10), 0.0f);
    EXPECT_EQ(ec, number_error::INVALID_STRING);
    ec.clear();
    EXPECT_DOUBLE_EQ(s::parse_number<double>("1e39", 4, ec, 10), 1e39);
    EXPECT_FALSE(ec);
    EXPECT_EQ(s::parse_number<double>("1e400", 5, ec, 10), 0.0);
    EXPECT_EQ(ec, number_error::INVALID_STRING);
    ec.clear();
    // Base 16 is supported for integers only.
    EXPECT_EQ(s::parse_number<double>("1.5", 3, ec, 16), 0.0);
    EXPECT_EQ(ec, number_error::UNSUPPORTED_RADIX);
    ec.clear();
    // Exponents far beyond any float or double, up to and past the int range, are out of range like "1e400"
    // (near INT_MIN they once overflowed inside the real parser).
    for (const char* text : {"-2.5e-2147483648", "2.5e-2147483649", "2.5e-0000000999999", "2.5e+99999999999",
                             "1.5e-99999999999999999999"}) {
        // Values too small fail as well instead of becoming 0. Leading zeros in an exponent carry
        // no weight: "2.5e-0000000999999" means 2.5e-999999.
        SCOPED_TRACE(text);
        std::error_code ef, ed;
        EXPECT_EQ(s::parse_number<float>(text, std::strlen(text), ef, 10), 0.0f);
        EXPECT_EQ(ef, number_error::INVALID_STRING);
        EXPECT_EQ(s::parse_number<double>(text, std::strlen(text), ed, 10), 0.0);
        EXPECT_EQ(ed, number_error::INVALID_STRING);
    }
    // Full double precision, not a float in disguise.
    EXPECT_DOUBLE_EQ(s::parse_number<double>("0.1", 3, ec, 10), 0.1);
    // The float nearest to 0.1 is about 0.1000000015, so widening it must not give the double 0.1.
    EXPECT_NE(static_cast<double>(s::parse_number<float>("0.1", 3, ec, 10)), 0.1);
}

TEST(NumberParse, RealsReadBackWhatToStringWrites) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 5000; ++i) {
        // Whole multiples of 0.0001 between -100000 and 100000, so the four decimals that
        // to_string keeps are enough to hold the value.
        double v = static_cast<double>(static_cast<int64_t>(rng() % 2000000000) - 1000000000) / 10000.0;
        std::string text = s::to_string(v);
        std::error_code ec;
        double back = s::parse_number<double>(text.data(), text.size(), ec, 10);
        ASSERT_FALSE(ec) << text;
        // The tolerance is 1e-9 up to a magnitude of 1 and grows with the value beyond that: for
        // 50000 it is 0.00005.
        ASSERT_NEAR(back, v, 1e-9 * std::max(1.0, std::fabs(v))) << text;
    }
}
