// Property sets: the conversion matrix of reads and writes, text blocks, the command-text writers and reader,
// merging updates, saving to a file, and the misuse that ends the process.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "test_tools.h"
#include "velmlog/src/lib/logconsole.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/variables.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"
#include "recording_log_sink.h"

namespace com::velmora {
namespace {

using ::testing::ExitedWithCode;

// The compiler supplies the length, so no terminator is searched for, and the literal lives as
// long as the program, so the StringRef cannot outlive its text.
constexpr StringRef operator""_n(const char* text, size_t size) { return StringRef(text, size); }

// One property of each type, and one that ignores unconvertible text.
enum : size_t { I_INT, I_UINT, I_U64, I_STR, I_BOOL, I_DBL, I_LENIENT, I_COUNT };

// The function-local static is built once, on first use, and returned by reference. Sets made from
// it therefore share one prototype address, which assignment, updates and change lists compare
// before they work.
const VariablesPrototype& testPrototype() {
    static const VariablesPrototype prototype = [] {
        VariablesPrototype p;
        // The count comes first because a registration asserts that its index is below it. The hex
        // argument holds the flags: 0x402 joins the selectable bit 0x2 with 0x400, which makes
        // setFromCommand ignore an unconvertible value. The last call marks t_u64 secret, so
        // saveToFile leaves it out although it has bit 0.
        p.setVariableCount(I_COUNT)
            .registerVariableAsInt("t_int"_n, I_INT, 0x3, -5)
            .registerVariableAsUInt("t_uint"_n, I_UINT, 0x2, 7)
            .registerVariableAsUInt64("t_u64"_n, I_U64, 0x1, 9)
            .registerVariableAsString("t_str"_n, I_STR, 0x3, "dflt"_n)
            .registerVariableAsBool("t_bool"_n, I_BOOL, 0x4, true)
            .registerVariableAsDouble("t_dbl"_n, I_DBL, 0x2, 1.5)
            .registerVariableAsUInt("t_lenient"_n, I_LENIENT, 0x402, 3)
            .markSecret(I_U64);
        return p;
    }();
    return prototype;
}

// A prototype whose index 1 was never registered.
const VariablesPrototype& holeyPrototype() {
    static const VariablesPrototype prototype = [] {
        VariablesPrototype p;
        // Two slots and one registration leave index 1 at type vt_none. Reading, writing or
        // querying it through a Variables object ends the process, as the misuse cases at the end
        // expect.
        p.setVariableCount(2).registerVariableAsInt("h_int"_n, 0, 0x1, 0);
        return p;
    }();
    return prototype;
}

// A second prototype of the same shape, for the checks that refuse to mix prototypes.
const VariablesPrototype& otherPrototype() {
    // The misuse tests need no more than a different object here, since the assertions compare the
    // addresses of prototypes and not their contents.
    static const VariablesPrototype prototype = [] {
        VariablesPrototype p;
        p.setVariableCount(1).registerVariableAsInt("o_int"_n, 0, 0x1, 0);
        return p;
    }();
    return prototype;
}

// Hands name and value on unchanged, so the command tests that use it see plain property names.
const VariableTransform kPlain = toNameValuePair;

// ---- reads ----

using Value = std::variant<int32_t, uint32_t, uint64_t, std::string, bool, double>;

// Writes through the setter that matches the alternative held by the variant. A row whose
// alternative agrees with the entry's type is stored without a conversion, so the test that
// follows exercises the read side alone.
void store(Variables& v, size_t index, const Value& value) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // The branches need if constexpr because each alternative instantiates the whole
            // lambda, and a string passed to the int setter would not compile. decay_t strips the
            // const reference from decltype(x); without it none of the comparisons would match and
            // nothing would be stored.
            if constexpr (std::is_same_v<T, int32_t>) v.setVariableAsInt(index, x);
            if constexpr (std::is_same_v<T, uint32_t>) v.setVariableAsUInt(index, x);
            if constexpr (std::is_same_v<T, uint64_t>) v.setVariableAsUInt64(index, x);
            if constexpr (std::is_same_v<T, std::string>) {
                // Text is the one setter that returns a result, and a text entry has to accept it
                // with 0.
                EXPECT_EQ(v.setVariableAsString(index, StringRef(x)), 0);
            }
            if constexpr (std::is_same_v<T, bool>) v.setVariableAsBool(index, x);
            if constexpr (std::is_same_v<T, double>) v.setVariableAsDouble(index, x);
        },
        value);
}

// Every reader on one stored value; an empty optional means the read fails with 1540.
struct Read_Case {
    const char* what;
    size_t index;
    Value stored;
    std::optional<int32_t> asInt;
    std::optional<uint32_t> asUInt;
    std::optional<uint64_t> asU64;
    std::optional<double> asDouble;
    // This field and the text are not optional: the loop expects these two reads to succeed for
    // each row, even for an empty or non-numeric text.
    bool asBool;
    std::string asString;
};

// NaN compares unequal to itself, so rows holding it need isnan() or a text comparison in place of
// EXPECT_EQ on the number.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Stores one value per row and reads it with each getter, checking the value and the error code
// together. Integer reads of wider values keep the low 32 bits and do not report an error;
// failures arise only from text in this table.
TEST(VariablesRead, ConversionMatrix) {
    // 4000000000 read as int is 4000000000 - 2^32 = -294967296, and 5e9 read as uint is 5000000000
    // - 2^32 = 705032704. 2^53 + 1 has no exact double and becomes 2^53. Text is parsed at single
    // precision, so "0.1" reads as 0.10000000149011612. As a bool, only the exact text "0" is
    // false: "00", "false" and the empty text read true. A stored double is cut to an integer
    // first, so 0.5 reads false.
    const std::vector<Read_Case> cases = {
        {"int negative", I_INT, int32_t{-5}, -5, 0xFFFFFFFBu, 0xFFFFFFFFFFFFFFFBull, -5.0, true, "-5"},
        {"int zero", I_INT, int32_t{0}, 0, 0u, 0ull, 0.0, false, "0"},
        {"uint above int range", I_UINT, uint32_t{4000000000u}, -294967296, 4000000000u, 4000000000ull, 4e9, true,
         "4000000000"},
        {"uint64 low half", I_U64, uint64_t{0x100000005ull}, 5, 5u, 0x100000005ull, 4294967301.0, true,
         "4294967301"},
        {"uint64 max", I_U64, kU64Max, -1, 0xFFFFFFFFu, kU64Max, 18446744073709551616.0, true,
         "18446744073709551615"},
        {"uint64 nearest double", I_U64, uint64_t{(1ull << 53) + 1}, 1, 1u, (1ull << 53) + 1, 9007199254740992.0,
         true, "9007199254740993"},
        {"bool true", I_BOOL, true, 1, 1u, 1ull, 1.0, true, "1"},
        {"bool false", I_BOOL, false, 0, 0u, 0ull, 0.0, false, "0"},
        {"double negative", I_DBL, -2.7, -2, 0xFFFFFFFEu, 0xFFFFFFFFFFFFFFFEull, -2.7, true, "-2.7000"},
        {"double half truncates to false", I_DBL, 0.5, 0, 0u, 0ull, 0.5, false, "0.5000"},
        {"double single-precision text", I_DBL, 0.1, 0, 0u, 0ull, 0.1, false, "0.1000"},
        {"double beyond 32 bits", I_DBL, 5e9, 705032704, 705032704u, 5000000000ull, 5e9, true,
         "5000000000.0000"},
        {"double NaN reads true", I_DBL, kNan, 0, 0u, 0ull, std::nullopt, true, "nan"},
        {"string number", I_STR, std::string("42"), 42, 42u, 42ull, 42.0, true, "42"},
        {"string zero", I_STR, std::string("0"), 0, 0u, 0ull, 0.0, false, "0"},
        {"string double zero", I_STR, std::string("00"), 0, 0u, 0ull, 0.0, true, "00"},
        {"string minus one", I_STR, std::string("-1"), -1, std::nullopt, std::nullopt, -1.0, true, "-1"},
        {"string empty", I_STR, std::string(""), std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, ""},
        {"string trailing text", I_STR, std::string("12abc"), std::nullopt, std::nullopt, std::nullopt, 12.0, true,
         "12abc"},
        {"string 3.5kb", I_STR, std::string("3.5kb"), std::nullopt, std::nullopt, std::nullopt, 3.5, true, "3.5kb"},
        {"string 0.1 at single precision", I_STR, std::string("0.1"), std::nullopt, std::nullopt, std::nullopt,
         0.10000000149011612, true, "0.1"},
        {"string leading blank", I_STR, std::string(" 7"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         true, " 7"},
        {"string plus sign", I_STR, std::string("+5"), std::nullopt, std::nullopt, std::nullopt, 5.0, true, "+5"},
        {"string beyond 32 bits", I_STR, std::string("4294967296"), std::nullopt, std::nullopt, 4294967296ull,
         4294967296.0, true, "4294967296"},
        {"string int minimum", I_STR, std::string("-2147483648"), std::numeric_limits<int32_t>::min(), std::nullopt,
         std::nullopt, -2147483648.0, true, "-2147483648"},
        {"string int overflow", I_STR, std::string("2147483648"), std::nullopt, 2147483648u, 2147483648ull,
         2147483648.0, true, "2147483648"},
        {"string false", I_STR, std::string("false"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, true,
         "false"},
        {"string infinity", I_STR, std::string("-Infinity"), std::nullopt, std::nullopt, std::nullopt, -kInf, true,
         "-Infinity"},
    };
    for (const Read_Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new set for each row keeps the value and marks of one case out of the next.
        Variables v(testPrototype());
        store(v, c.index, c.stored);
        // -1 is neither of the expected codes, so a getter that leaves the out-parameter untouched
        // on success is caught.
        int error = -1;
        // With an error pointer a failed conversion returns 0 and a code. The same kind of read
        // without the pointer ends the process when the text does not convert, so the pointer is
        // needed for the failing rows.
        const int32_t i = v.getVariableAsInt(c.index, &error);
        EXPECT_EQ(error, c.asInt ? 0 : ERROR_parameter_convert);
        EXPECT_EQ(i, c.asInt.value_or(0));
        const uint32_t u = v.getVariableAsUInt(c.index, &error);
        EXPECT_EQ(error, c.asUInt ? 0 : ERROR_parameter_convert);
        EXPECT_EQ(u, c.asUInt.value_or(0));
        const uint64_t u64 = v.getVariableAsUInt64(c.index, &error);
        EXPECT_EQ(error, c.asU64 ? 0 : ERROR_parameter_convert);
        EXPECT_EQ(u64, c.asU64.value_or(0));
        const double d = v.getVariableAsDouble(c.index, &error);
        // In the NaN row the empty asDouble does not mean failure: the read succeeds, but its
        // value cannot be compared by equality. Text rows with an empty asDouble take the other
        // branch and expect the convert error.
        if (c.index == I_DBL && !c.asDouble) {
            EXPECT_TRUE(std::isnan(d));  // a stored NaN reads back as NaN
            EXPECT_EQ(error, 0);
        } else {
            EXPECT_EQ(error, c.asDouble ? 0 : ERROR_parameter_convert);
            EXPECT_EQ(d, c.asDouble.value_or(0.0));
        }
        // The double read may have left 0 behind, which would hide a bool read that never sets the
        // code, so it is reset.
        error = -1;
        EXPECT_EQ(v.getVariableAsBool(c.index, &error), c.asBool);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(v.getVariableAsString(c.index, &error), c.asString);
        EXPECT_EQ(error, 0);
        std::string scratch;
        // The overload with a scratch string has to give the same text as the one that returns its
        // own string.
        EXPECT_EQ(v.getVariableAsString(c.index, scratch).view(), c.asString);
    }
}

// Pins down who owns the returned view. For a text entry it points at stored text and the scratch
// is not used; for other types the number is formatted into the scratch, and the view is good only
// while that string is alive and unchanged.
TEST(VariablesRead, TextViewPointsIntoTheEntryOrTheScratch) {
    Variables v(testPrototype());
    std::string scratch = "untouched";
    // Nothing was written to t_str, so this also shows that a default text is returned without
    // passing through the scratch.
    const StringRef text = v.getVariableAsString(I_STR, scratch);
    EXPECT_EQ(text.view(), "dflt");
    EXPECT_EQ(scratch, "untouched");
    const StringRef number = v.getVariableAsString(I_INT, scratch);
    EXPECT_EQ(scratch, "-5");
    // Equal addresses show that the view refers to the caller's string and not to a hidden buffer.
    EXPECT_EQ(number.data(), scratch.data());
}

// ---- writes ----

struct Write_Case {
    // A row is one write on a fresh set, the value it must leave and the code it must return.
    const char* what;
    size_t index;
    std::function<int(Variables&)> write;  // returns the last write's result (0 for the void setters)
    Value expected;                         // read back with the entry's own type
    // Rows that leave this out expect success.
    int result = 0;
};

// Picks the getter of the entry's own type so that no read conversion can blur what the write
// stored. The returned variant also carries the type: comparing two variants checks the
// alternative before the value, so int32_t 1 does not equal true.
Value readNative(const Variables& v, size_t index) {
    switch (v.getVariableType(index)) {
        case vt_int: return v.getVariableAsInt(index);
        case vt_uint: return v.getVariableAsUInt(index);
        case vt_uint64: return v.getVariableAsUInt64(index);
        case vt_string: return v.getVariableAsString(index);
        case vt_bool: return v.getVariableAsBool(index);
        default: return v.getVariableAsDouble(index);
    }
}

// The captures are copies, so the closure stays usable after this helper has returned. The added
// return 0 gives the void setters the same signature as the text setter, whose result matters.
auto setInt(size_t i, int32_t x) { return [=](Variables& v) { v.setVariableAsInt(i, x); return 0; }; }
auto setUInt(size_t i, uint32_t x) { return [=](Variables& v) { v.setVariableAsUInt(i, x); return 0; }; }
auto setU64(size_t i, uint64_t x) { return [=](Variables& v) { v.setVariableAsUInt64(i, x); return 0; }; }
auto setBool(size_t i, bool x) { return [=](Variables& v) { v.setVariableAsBool(i, x); return 0; }; }
auto setDbl(size_t i, double x) { return [=](Variables& v) { v.setVariableAsDouble(i, x); return 0; }; }
// The closure owns the string and forms the StringRef only during the call, so the view refers to
// text that is still alive.
auto setStr(size_t i, std::string x) { return [=](Variables& v) { return v.setVariableAsString(i, StringRef(x)); }; }
// Two writes, reporting the second: shows what a refused text leaves behind.
auto then(std::function<int(Variables&)> a, std::function<int(Variables&)> b) {
    // The result of the first write is dropped. The bool rows need the first write because t_bool
    // defaults to true: without setting it to false first, a write that did nothing would still
    // leave the expected true.
    return [=](Variables& v) { a(v); return b(v); };
}

// Covers each entry type against each kind of source value. A refused number text stores 0 and
// reports the error, while a refused bool text keeps the previous value.
TEST(VariablesWrite, ConversionMatrix) {
    const int convert = ERROR_parameter_convert;
    // Wide integers are cut to their low bits: 0x1FFFFFFFE leaves 0xFFFFFFFE, which is -2 as an
    // int. Doubles are truncated and then wrapped, so -1.5 becomes -1 and then 0xFFFFFFFF. The
    // unsigned entries trim blanks but not tabs and accept "-1" as all ones, though not "-2"; the
    // int entry trims nothing. These rules differ from reads: a text entry holding "-1" cannot be
    // read as unsigned, and 0.5 written to a bool gives true although a stored 0.5 reads as false.
    const std::vector<Write_Case> cases = {
        {"int from int", I_INT, setInt(I_INT, -7), int32_t{-7}},
        {"int from uint bits", I_INT, setUInt(I_INT, 0xFFFFFFFFu), int32_t{-1}},
        {"int from uint64 low bits", I_INT, setU64(I_INT, 0x1FFFFFFFEull), int32_t{-2}},
        {"int from double truncates", I_INT, setDbl(I_INT, -3.9), int32_t{-3}},
        {"int from bool", I_INT, setBool(I_INT, true), int32_t{1}},
        {"int from text", I_INT, setStr(I_INT, "-12"), int32_t{-12}},
        {"int from leading zeros", I_INT, setStr(I_INT, "007"), int32_t{7}},
        {"int from trailing text", I_INT, setStr(I_INT, "12abc"), int32_t{0}, convert},
        {"int does not trim", I_INT, setStr(I_INT, " 5"), int32_t{0}, convert},
        {"int overflow", I_INT, setStr(I_INT, "2147483648"), int32_t{0}, convert},
        {"int from empty", I_INT, setStr(I_INT, ""), int32_t{0}, convert},
        {"int from minus alone", I_INT, setStr(I_INT, "-"), int32_t{0}, convert},
        {"uint from int bits", I_UINT, setInt(I_UINT, -1), uint32_t{0xFFFFFFFFu}},
        {"uint from uint64 low bits", I_UINT, setU64(I_UINT, 0x100000003ull), uint32_t{3}},
        {"uint from negative double", I_UINT, setDbl(I_UINT, -1.5), uint32_t{0xFFFFFFFFu}},
        {"uint from double", I_UINT, setDbl(I_UINT, 7.9), uint32_t{7}},
        {"uint from bool", I_UINT, setBool(I_UINT, false), uint32_t{0}},
        {"uint minus one with blanks", I_UINT, setStr(I_UINT, "  -1 "), uint32_t{0xFFFFFFFFu}},
        {"uint trims blanks", I_UINT, setStr(I_UINT, " 42  "), uint32_t{42}},
        {"uint refuses other negatives", I_UINT, setStr(I_UINT, "-2"), uint32_t{0}, convert},
        {"uint does not trim tabs", I_UINT, setStr(I_UINT, "\t4"), uint32_t{0}, convert},
        {"uint overflow", I_UINT, setStr(I_UINT, "4294967296"), uint32_t{0}, convert},
        {"uint64 sign-extends int", I_U64, setInt(I_U64, -1), kU64Max},
        {"uint64 zero-extends uint", I_U64, setUInt(I_U64, 0xFFFFFFFFu), uint64_t{0xFFFFFFFFull}},
        {"uint64 from negative double", I_U64, setDbl(I_U64, -2.5), uint64_t{0xFFFFFFFFFFFFFFFEull}},
        {"uint64 from large double", I_U64, setDbl(I_U64, 1e19), uint64_t{10000000000000000000ull}},
        {"uint64 minus one", I_U64, setStr(I_U64, " -1"), kU64Max},
        {"uint64 from text", I_U64, setStr(I_U64, "18446744073709551615"), kU64Max},
        {"uint64 overflow", I_U64, setStr(I_U64, "18446744073709551616"), uint64_t{0}, convert},
        {"text from int", I_STR, setInt(I_STR, -7), std::string("-7")},
        {"text from uint", I_STR, setUInt(I_STR, 4000000000u), std::string("4000000000")},
        {"text from uint64", I_STR, setU64(I_STR, kU64Max), std::string("18446744073709551615")},
        {"text from double", I_STR, setDbl(I_STR, 0.1), std::string("0.1000")},
        {"text from whole double", I_STR, setDbl(I_STR, -2.0), std::string("-2.0000")},
        {"text from bool", I_STR, setBool(I_STR, false), std::string("0")},
        {"text unchanged", I_STR, setStr(I_STR, "a b|c\\"), std::string("a b|c\\")},
        {"text emptied", I_STR, setStr(I_STR, ""), std::string("")},
        {"bool from int", I_BOOL, then(setBool(I_BOOL, false), setInt(I_BOOL, 2)), true},
        {"bool from uint zero", I_BOOL, setUInt(I_BOOL, 0), false},
        {"bool from uint64", I_BOOL, then(setBool(I_BOOL, false), setU64(I_BOOL, 1ull << 40)), true},
        {"bool from half", I_BOOL, then(setBool(I_BOOL, false), setDbl(I_BOOL, 0.5)), true},
        {"bool from NaN", I_BOOL, then(setBool(I_BOOL, false), setDbl(I_BOOL, kNan)), true},
        {"bool from minus zero", I_BOOL, setDbl(I_BOOL, -0.0), false},
        {"bool from empty text", I_BOOL, setStr(I_BOOL, ""), false},
        {"bool from 0", I_BOOL, setStr(I_BOOL, "0"), false},
        {"bool from 1", I_BOOL, then(setBool(I_BOOL, false), setStr(I_BOOL, "1")), true},
        {"bool keeps true on bad text", I_BOOL, setStr(I_BOOL, "true"), true, convert},
        {"bool keeps false on bad text", I_BOOL, then(setBool(I_BOOL, false), setStr(I_BOOL, "yes")), false, convert},
        {"double from int", I_DBL, setInt(I_DBL, -3), -3.0},
        {"double from uint", I_DBL, setUInt(I_DBL, 4000000000u), 4e9},
        {"double from uint64 nearest", I_DBL, setU64(I_DBL, (1ull << 53) + 1), 9007199254740992.0},
        {"double from bool", I_DBL, setBool(I_DBL, true), 1.0},
        {"double from text at single precision", I_DBL, setStr(I_DBL, "0.1"), 0.10000000149011612},
        {"double ignores trailing text", I_DBL, setStr(I_DBL, "12abc"), 12.0},
        {"double with exponent", I_DBL, setStr(I_DBL, "-1e3"), -1000.0},
        {"double from point", I_DBL, setStr(I_DBL, ".5"), 0.5},
        {"double refuses a word", I_DBL, setStr(I_DBL, "abc"), 0.0, convert},
        {"double refuses empty", I_DBL, setStr(I_DBL, ""), 0.0, convert},
    };
    for (const Write_Case& c : cases) {
        SCOPED_TRACE(c.what);
        Variables v(testPrototype());
        // The write has to run before the checks below, which look at what it left in the set.
        EXPECT_EQ(c.write(v), c.result);
        EXPECT_EQ(readNative(v, c.index), c.expected);
        EXPECT_EQ(v.isVariableSet(c.index), 1);  // marked also when the text was refused
    }
}

// ---- text blocks ----

TEST(VariablesText, BlocksGrowInStepsOf16AndAreReused) {
    // Works on a bare entry to reach the block behind the text, which the getters of Variables do
    // not show.
    VariableEntry e;
    e.type = vt_string;
    e.storeText(StringRef(std::string(240, 'a')));
    // Stops the test here if no block exists, because the next lines dereference the pointer.
    ASSERT_NE(e.value.text, nullptr);
    // The expected sizes fit text length plus 16, rounded up to a multiple of 16. 240 + 16 is
    // exactly 256, while 241 + 16 = 257 moves up to 272.
    EXPECT_EQ(e.value.text->blockSize, 256u);
    const auto* first = e.value.text;
    e.storeText(StringRef(std::string(240, 'b')));
    // The same pointer shows that a text which fits is written into the existing block.
    EXPECT_EQ(e.value.text, first);

    const std::string big(241, 'c');
    e.storeText(StringRef(big));
    EXPECT_EQ(e.value.text->blockSize, 272u);
    // The content is checked as well as the size, since growing replaces the block that held the
    // previous text.
    EXPECT_EQ(e.text().view(), big);
    const auto* second = e.value.text;
    e.storeText("short"_n);
    // A shorter text does not shrink the block: five characters stay in the 272-byte one.
    EXPECT_EQ(e.value.text, second);
    EXPECT_EQ(e.value.text->blockSize, 272u);
    EXPECT_EQ(e.text().view(), "short");

    // A copy gets a block of its own; a copy of an empty text gets none.
    VariableEntry copy(e);
    // Two entries sharing one block would overwrite each other's text, and both would try to
    // release it.
    EXPECT_NE(copy.value.text, e.value.text);
    EXPECT_EQ(copy.text().view(), "short");
    // The source may still hold its block after being emptied; the copy must not allocate one, and
    // text() has to cope with the null pointer that results.
    e.storeText(StringRef());
    VariableEntry emptyCopy(e);
    EXPECT_EQ(emptyCopy.value.text, nullptr);
    EXPECT_EQ(emptyCopy.text().view(), "");
    // Even an empty text is given a full step of 16 when a size is asked for. The last two checks
    // sit on either side of a step: 496 + 16 = 512 and 497 + 16 = 513, which rounds up to 528.
    EXPECT_EQ(VariableEntry::blockSizeFor(0), 16u);
    EXPECT_EQ(VariableEntry::blockSizeFor(12), 32u);
    EXPECT_EQ(VariableEntry::blockSizeFor(496), 512u);
    EXPECT_EQ(VariableEntry::blockSizeFor(497), 528u);
}

TEST(VariablesText, StoringAViewOfItsOwnTextIsSafe) {
    Variables v(testPrototype());
    ASSERT_EQ(v.setVariableAsString(I_STR, "abcdef"_n), 0);
    std::string scratch;
    // For a text entry the view points into the entry itself, so the next write reads from the
    // very storage it is about to change.
    const StringRef own = v.getVariableAsString(I_STR, scratch);
    // Offset 2 and length 3 select "cde" from "abcdef". Source and target overlap, so a store that
    // cleared or released the old text before copying would lose the input.
    ASSERT_EQ(v.setVariableAsString(I_STR, StringRef(own.data() + 2, 3)), 0);
    EXPECT_EQ(v.getVariableAsString(I_STR), "cde");
}

// Follows one text through copy construction, copy assignment, move construction and move
// assignment. All the sets use testPrototype(), because assignment between different prototypes is
// an assertion failure.
TEST(VariablesLifetime, CopiesAreIndependentAndMovesEmptyTheSource) {
    Variables a(testPrototype());
    ASSERT_EQ(a.setVariableAsString(I_STR, "first"_n), 0);
    Variables b(a);
    ASSERT_EQ(b.setVariableAsString(I_STR, "second"_n), 0);
    // The write to b must not reach a, which would happen if the copy shared its text block.
    EXPECT_EQ(a.getVariableAsString(I_STR), "first");
    EXPECT_EQ(b.isVariableSet(I_STR), 1);

    Variables c(testPrototype());
    c = b;
    EXPECT_EQ(c.getVariableAsString(I_STR), "second");
    // Releasing the old entries before copying would destroy the source here, as both sides are
    // the same object.
    c = c;  // self-assignment keeps the set
    EXPECT_EQ(c.getVariableAsString(I_STR), "second");

    Variables d(std::move(c));
    EXPECT_EQ(d.getVariableAsString(I_STR), "second");
    // The moved-from set reports a count of 0, which leaves it without a valid index; reading a
    // property from it is no longer allowed.
    EXPECT_EQ(c.getVariableCount(), 0u);
    // The target already holds "first", which the moved entries must replace.
    a = std::move(d);
    EXPECT_EQ(a.getVariableAsString(I_STR), "second");
    EXPECT_EQ(d.getVariableCount(), 0u);
}

// A set keeps entries only for what was written; the rest read as the prototype's defaults. Writes in any
// order, on both sides of the 64th index, must land on their own index, survive copies and updates, and
// leave the views of other texts in place.
TEST(VariablesLifetime, WrittenEntriesInAnyOrderKeepTheirIndexes) {
    const VariablesPrototype& prototype = clientPrototype();
    // The test has a point only if indexes exist on both sides of 64, so a smaller prototype stops
    // it here.
    ASSERT_GT(prototype.getVariableCount(), 64u);
    Variables v(prototype);
    ASSERT_EQ(v.setVariableAsString(CLIENT_USER_TAG, "tag"_n), 0);
    std::string scratch;
    // The view is taken before further entries are added, so it would dangle if adding them moved
    // the text already stored.
    const StringRef tag = v.getVariableAsString(CLIENT_USER_TAG, scratch);
    ASSERT_EQ(v.setVariableAsString(CLIENT_NICKNAME, "Ann"_n), 0);
    v.setVariableAsUInt(CLIENT_AWAY, 1);
    v.setVariableAsUInt64(CLIENT_DATABASE_ID, 42);
    EXPECT_EQ(tag.view(), "tag");  // entries added before it did not move its text
    EXPECT_EQ(v.getVariableAsString(CLIENT_USER_TAG), "tag");
    EXPECT_EQ(v.getVariableAsString(CLIENT_NICKNAME), "Ann");
    EXPECT_EQ(v.getVariableAsUInt(CLIENT_AWAY), 1u);
    EXPECT_EQ(v.getVariableAsUInt64(CLIENT_DATABASE_ID), 42u);
    // Neither this property nor the permission hints were written, so both values come from the
    // prototype, and the set mark stays 0.
    EXPECT_EQ(v.getVariableAsString(CLIENT_ENCRYPTION_CIPHERS), "AES-256,AES-128");
    EXPECT_EQ(v.getVariableAsInt(CLIENT_PERMISSION_HINTS), -1);
    EXPECT_EQ(v.isVariableSet(CLIENT_PERMISSION_HINTS), 0);
    v.clearVariableSet(CLIENT_PERMISSION_HINTS);  // nothing held, nothing to clear
    EXPECT_EQ(v.getVariableAsInt(CLIENT_PERMISSION_HINTS), -1);

    // The update brings one property that v has already written and one that it has not, so the
    // merge has to both replace an entry and insert one.
    Variables update(prototype);
    ASSERT_EQ(update.setVariableAsString(CLIENT_COUNTRY, "DE"_n), 0);
    ASSERT_EQ(update.setVariableAsString(CLIENT_NICKNAME, "Bea"_n), 0);
    // The merge goes into a copy so that v stays as the baseline for the change list below.
    Variables copy(v);
    copy.applyUpdate(update, 0xffff);
    EXPECT_EQ(copy.getVariableAsString(CLIENT_NICKNAME), "Bea");
    EXPECT_EQ(copy.getVariableAsString(CLIENT_COUNTRY), "DE");
    EXPECT_EQ(copy.getVariableAsString(CLIENT_USER_TAG), "tag");
    EXPECT_EQ(copy.isVariableSet(CLIENT_COUNTRY), 1);
    EXPECT_EQ(v.getVariableAsString(CLIENT_NICKNAME), "Ann");  // the original stays
    // Comparing the merged copy with v leaves only the two differences; the tag, equal on both
    // sides, is omitted. The nickname comes first although the country was written first, so the
    // output does not follow the order of writes.
    EXPECT_EQ(Variables::addChangesToCommand(v, copy, 0xffff, kPlain), "client_nickname=Bea client_country=DE");
}

// ---- fresh sets and marks ----

TEST(VariablesFresh, DefaultsUnsetAndNothingToSend) {
    Variables v(testPrototype());
    EXPECT_EQ(v.getVariableAsInt(I_INT), -5);
    EXPECT_EQ(v.getVariableAsUInt(I_UINT), 7u);
    EXPECT_EQ(v.getVariableAsUInt64(I_U64), 9u);
    EXPECT_EQ(v.getVariableAsString(I_STR), "dflt");
    EXPECT_TRUE(v.getVariableAsBool(I_BOOL));
    EXPECT_EQ(v.getVariableAsDouble(I_DBL), 1.5);
    // The second argument restricts the output to marked entries. Defaults carry no mark, so even
    // a mask that overlaps the flags of all seven properties selects nothing.
    EXPECT_EQ(v.addToCommand(0xffff, true, kPlain), "");
    EXPECT_FALSE(v.hasSetVariables(0xffffffff));

    v.setVariableAsBool(I_BOOL, false);
    // t_bool has flag 0x4, so the query needs that bit in its mask; 0x3 has no bit in common and
    // misses the mark. Writing false counts as a write like any other.
    EXPECT_TRUE(v.hasSetVariables(0x4));
    EXPECT_FALSE(v.hasSetVariables(0x3));
    v.clearVariableSet(I_BOOL);
    EXPECT_EQ(v.isVariableSet(I_BOOL), 0);
    EXPECT_FALSE(v.getVariableAsBool(I_BOOL));  // clearing the mark keeps the value
    // Flags come back exactly as registered, including the 0x400 bit.
    EXPECT_EQ(v.getVariableFlags(I_LENIENT), 0x402u);
    EXPECT_EQ(v.getVariableCount(), size_t{I_COUNT});
}

// ---- command text ----

TEST(VariablesCommand, AddToCommandSelectsByMaskAndMark) {
    Variables v(testPrototype());
    // With false as the second argument the marks are ignored and the mask alone decides. The
    // secret t_u64 is written here too: the secret mark keeps a property out of saved files, not
    // out of command text.
    EXPECT_EQ(v.addToCommand(0x1, false, kPlain), "t_int=-5 t_u64=9 t_str=dflt");
    ASSERT_EQ(v.setVariableAsString(I_STR, "a b/c|d"_n), 0);
    v.setVariableAsDouble(I_DBL, 0.1);
    // A blank becomes \s, a slash \/ and a pipe \p, so that values cannot be taken for separators.
    // t_uint and t_lenient share bit 0x2 but were never written, so they are left out.
    EXPECT_EQ(v.addToCommand(0x2, true, kPlain), "t_str=a\\sb\\/c\\pd t_dbl=0.1000");
    ASSERT_EQ(v.setVariableAsString(I_STR, ""_n), 0);
    EXPECT_EQ(v.addToCommand(0x2, true, kPlain), "t_str t_dbl=0.1000");  // an empty value is the bare key

    const VariableTransform rename = [](StringRef name, const std::string& value) {
        return std::make_tuple("x_" + name.str(), value + "!");
    };
    // The transform sees the value already formatted as text, 0.1000. Whether a key stays bare is
    // decided on its result: the empty t_str becomes "!" and so gets an equals sign.
    EXPECT_EQ(v.addToCommand(0x2, true, rename), "x_t_str=! x_t_dbl=0.1000!");
    // An empty std::function throws when called, and two marked entries match the mask, so the
    // call is reached.
    EXPECT_THROW(v.addToCommand(0x2, true, VariableTransform()), std::bad_function_call);
}

// An entry is sent when it is marked in the edited set, overlaps the mask and differs in value
// from the live set. Each write below fails one of these conditions except the new name.
TEST(VariablesCommand, AddChangesToCommandSendsOnlyRealChanges) {
    Variables live(testPrototype());
    live.setVariableAsDouble(I_DBL, -0.0);
    Variables edit(testPrototype());
    edit.setVariableAsInt(I_INT, -5);             // written with its current value: nothing to send
    ASSERT_EQ(edit.setVariableAsString(I_STR, "new name"_n), 0);
    edit.setVariableAsDouble(I_DBL, 0.0);         // 0.0 equals -0.0
    edit.setVariableAsBool(I_BOOL, false);        // outside the mask
    EXPECT_EQ(Variables::addChangesToCommand(live, edit, 0x3, kPlain), "t_str=new\\sname");

    Variables nan(testPrototype());
    nan.setVariableAsDouble(I_DBL, kNan);
    live.setVariableAsDouble(I_DBL, kNan);
    EXPECT_EQ(Variables::addChangesToCommand(live, nan, 0x2, kPlain), "t_dbl=nan");  // a NaN always differs
    // The live set holds a NaN, but the edited side has no marks, so nothing is compared or sent.
    EXPECT_EQ(Variables::addChangesToCommand(live, Variables(testPrototype()), 0xffff, kPlain), "");
}

// Entries are applied in the order received, with no rollback: what was stored before a refusal
// stays, and what follows it is not read.
TEST(VariablesCommand, SetFromCommandAppliesUntilTheFirstRefusal) {
    // For incoming text the transform runs before the lookup, so a foreign name can be mapped to a
    // registered one. Here "alias" reaches t_str and other names pass unchanged.
    const VariableTransform rename = [](StringRef name, const std::string& value) {
        return std::make_tuple(name.view() == "alias" ? std::string("t_str") : name.str(), value);
    };
    // In "t_int=7 t_int=abc t_str=late" the first entry stores 7, the second is refused and leaves
    // 0, and t_str keeps "dflt" because processing stops there. Names the prototype does not know,
    // such as "unknown" and "cmdword", are skipped without an error.
    struct Case {
        const char* command;
        uint32_t mask;
        int result;
        std::string str;
        int32_t i;
        uint32_t lenient;
    } cases[] = {
        {"t_str=hello\\sworld unknown=5 t_int=12", 0x2, 0, "hello world", 12, 3},
        {"alias=renamed", 0x2, 0, "renamed", -5, 3},
        {"t_int=1 t_bool=0 t_str=late", 0x3, ERROR_parameter_invalid, "dflt", 1, 3},  // t_bool outside the mask
        {"t_int=7 t_int=abc t_str=late", 0x3, ERROR_parameter_convert, "dflt", 0, 3},
        {"t_lenient=abc t_str=after", 0x2, 0, "after", -5, 0},  // flag 0x400: the bad value is ignored
        {"t_str", 0x2, 0, "", -5, 3},                            // a bare key sets the empty text
        {"", 0x2, 0, "dflt", -5, 3},
        {"cmdword t_int=2|t_int=3", 0x2, 0, "dflt", 2, 3},      // only the first group
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Variables v(testPrototype());
        // The result is compared along with the three values, since a refusal still leaves the
        // earlier entries changed.
        EXPECT_EQ(v.setFromCommand(std::string(c.command), c.mask, rename), c.result);
        EXPECT_EQ(v.getVariableAsString(I_STR), c.str);
        EXPECT_EQ(v.getVariableAsInt(I_INT, nullptr), c.i);
        EXPECT_EQ(v.getVariableAsUInt(I_LENIENT), c.lenient);
    }
}

TEST(VariablesCommand, SetFromCommandMarksExactlyTheReceivedEntries) {
    Variables v(testPrototype());
    bool parsed = false;
    // The parser reports success through its second argument, which is checked before the record
    // is used.
    ParameterParser record(std::string("t_uint=9 t_dbl=2.5"), parsed);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(v.setFromCommand(record, 0xffff, kPlain), 0);
    // These five were not in the record; a mark on one of them would make the next addToCommand
    // send a default as if it had been received.
    for (size_t i : {I_INT, I_U64, I_STR, I_BOOL, I_LENIENT}) EXPECT_EQ(v.isVariableSet(i), 0) << i;
    EXPECT_EQ(v.isVariableSet(I_UINT), 1);
    EXPECT_EQ(v.isVariableSet(I_DBL), 1);
    // Sending the marked entries gives back just the two that arrived, with the double now in its
    // four-decimal form.
    EXPECT_EQ(v.addToCommand(0xffff, true, kPlain), "t_uint=9 t_dbl=2.5000");
}

// Round trip: what addToCommand escapes, setFromCommand has to restore, including the pipe that
// would otherwise end the group and the backslash that introduces the escapes.
TEST(VariablesCommand, WrittenTextReadsBackThroughTheParser) {
    Variables out(testPrototype());
    ASSERT_EQ(out.setVariableAsString(I_STR, "tab\there | pipe / slash \\ back"_n), 0);
    out.setVariableAsInt(I_INT, -42);
    Variables in(testPrototype());
    // Both properties written above carry bit 0x1, so mask 0x1 sends them both. The receiving mask
    // overlaps the flags of all properties, so none is refused.
    EXPECT_EQ(in.setFromCommand(out.addToCommand(0x1, true, kPlain), 0xffff, kPlain), 0);
    EXPECT_EQ(in.getVariableAsString(I_STR), "tab\there | pipe / slash \\ back");
    EXPECT_EQ(in.getVariableAsInt(I_INT), -42);
}

// ---- updates ----

TEST(VariablesUpdate, ApplyUpdateCopiesTheSetEntriesInTheMask) {
    Variables live(testPrototype());
    Variables update(testPrototype());
    // 300 characters need a larger block than the default text "dflt", so the live entry cannot
    // simply reuse a small one.
    ASSERT_EQ(update.setVariableAsString(I_STR, StringRef(std::string(300, 'x'))), 0);
    update.setVariableAsUInt(I_UINT, 99);
    update.setVariableAsBool(I_BOOL, false);  // flags 0x4: outside the mask below
    // One common bit is enough for the mask: t_uint has 0x2 only and is still copied under 0x3,
    // while t_bool with 0x4 is passed over without an error.
    live.applyUpdate(update, 0x3);
    EXPECT_EQ(live.getVariableAsString(I_STR), std::string(300, 'x'));
    EXPECT_EQ(live.getVariableAsUInt(I_UINT), 99u);
    EXPECT_TRUE(live.getVariableAsBool(I_BOOL));
    // The mark travels with the value. Entries the update did not write keep both their value and
    // their unset mark in the live set.
    EXPECT_EQ(live.isVariableSet(I_STR), 1);
    EXPECT_EQ(live.isVariableSet(I_BOOL), 0);
    EXPECT_EQ(live.isVariableSet(I_INT), 0);
    EXPECT_EQ(update.getVariableAsString(I_STR), std::string(300, 'x'));  // the update itself is unchanged

    // Source and target are the same object here, so a merge that released the old text before
    // copying would lose it.
    live.applyUpdate(live, 0xffff);
    EXPECT_EQ(live.getVariableAsString(I_STR), std::string(300, 'x'));
}

// ---- saving ----

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an
    // empty string, so the comparisons after it fail instead of crashing.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Saving selects by flag bit 0 and ignores the set marks: t_int appears with its default although
// it was never written.
TEST(VariablesSave, WritesFlagBitZeroEntriesButNoSecrets) {
    velmora_test::Temp_Dir dir;
    Variables v(testPrototype());
    // The literal ends in a backslash and the letter n, not in a line break. The file is expected
    // to hold both characters and the blank unescaped, unlike command text.
    ASSERT_EQ(v.setVariableAsString(I_STR, "two words\\n"_n), 0);
    const auto path = dir.path() / "set.ini";
    { std::ofstream(path) << "old content that must go\n"; }
    // The file already has longer content, so a save that overwrote without truncating would leave
    // a piece of it behind.
    ASSERT_TRUE(v.saveToFile(path.string()));
    // t_u64 carries bit 0 but is marked secret.
    EXPECT_EQ(readFile(path), "t_int=-5\nt_str=two words\\n\n");
}

TEST(VariablesSave, VirtualServerPasswordsAndKeysStayOffDisk) {
    velmora_test::Temp_Dir dir;
    Variables server(virtualServerPrototype());
    // Each value is distinctive, so a plain search of the saved file shows whether it was written,
    // whatever key it would stand under.
    ASSERT_EQ(server.setVariableAsString(VIRTUALSERVER_NAME, "Our server"_n), 0);
    ASSERT_EQ(server.setVariableAsString(VIRTUALSERVER_PASSWORD, "hunter2"_n), 0);
    ASSERT_EQ(server.setVariableAsString(VIRTUALSERVER_KEYPAIR, "PRIVATEKEY"_n), 0);
    ASSERT_EQ(server.setVariableAsString(VIRTUALSERVER_AUTOGENERATED_PRIVILEGEKEY, "PRIVILEGE"_n), 0);
    ASSERT_EQ(server.setVariableAsString(VIRTUALSERVER_ACCOUNTING_TOKEN, "TOKEN"_n), 0);
    ASSERT_EQ(server.setVariableAsString(VIRTUALSERVER_PROTOCOL_VERIFY_KEYPAIR, "VERIFYKEY"_n), 0);
    ASSERT_EQ(server.setVariableAsString(VIRTUALSERVER_WEBRTC_PRIVATE_KEY, "WEBRTCKEY"_n), 0);
    const auto path = dir.path() / "server.ini";
    ASSERT_TRUE(server.saveToFile(path.string()));
    const std::string text = readFile(path);
    EXPECT_NE(text.find("virtualserver_name=Our server\n"), std::string::npos);
    // The file base was not set by the test, which shows that defaults are saved as well.
    EXPECT_NE(text.find("virtualserver_filebase=files\n"), std::string::npos);
    // The last item is a key and not a value: the password line must be missing altogether, not
    // just be empty.
    for (const char* secret : {"hunter2", "PRIVATEKEY", "PRIVILEGE", "TOKEN", "VERIFYKEY", "WEBRTCKEY",
                               "virtualserver_password"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    // Order is the index order, one line each.
    EXPECT_LT(text.find("virtualserver_unique_identifier="), text.find("virtualserver_name="));
}

TEST(VariablesSave, UnopenableFileIsReportedAndReturnsFalse) {
    // The sink is created before the first save so that it is in place when the errors are logged.
    velmora_test::Recording_Sink sink;
    velmora_test::Temp_Dir dir;
    Variables v(testPrototype());
    // The "missing" directory is never created, so the file cannot be opened for writing inside
    // it.
    const std::string path = (dir.path() / "missing" / "set.ini").string();
    EXPECT_FALSE(v.saveToFile(path));
    // /dev/full is a device and not a directory, so a path below it cannot be opened either.
    EXPECT_FALSE(v.saveToFile("/dev/full/x"));
    const auto entries = sink.snapshot();
    // One entry is expected for each failed save. The check has to stop the test on a mismatch
    // because the lines below index into the list.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "saveToFile() unable to open file " + path);
    EXPECT_EQ(entries[0].level, 1);
    EXPECT_EQ(entries[0].channel, "Variables");
}

// ---- prototypes ----

TEST(VariablesPrototypeTest, LookupsAndFlagSelection) {
    const VariablesPrototype& p = testPrototype();
    EXPECT_EQ(p.getVariableIndex("t_dbl"_n), size_t{I_DBL});
    // "t_db" is a prefix of "t_dbl", so the lookup has to compare whole names.
    EXPECT_EQ(p.getVariableIndex("t_db"_n), Variables::kNoIndex);
    EXPECT_EQ(p.getVariableIndex(""_n), Variables::kNoIndex);
    EXPECT_EQ(p.getVariableName(I_STR).view(), "t_str");
    // Asking a prototype for the name of an unregistered or out-of-range index gives an empty
    // name. The same indexes are fatal when used on a Variables object.
    EXPECT_TRUE(holeyPrototype().getVariableName(1).empty());
    EXPECT_TRUE(p.getVariableName(I_COUNT).empty());
    EXPECT_TRUE(p.getVariableName(Variables::kNoIndex).empty());
    // This selection wants all the given bits, unlike the masks of the command writers, where one
    // common bit is enough. t_uint has only 0x2 and t_u64 only 0x1, so neither matches 0x3.
    EXPECT_EQ(p.getIndicesWithFlags(0x3), (std::vector<size_t>{I_INT, I_STR}));
    EXPECT_EQ(p.getIndicesWithFlags(0x402), (std::vector<size_t>{I_LENIENT}));
    // Zero asks for no bits, a condition each entry meets, so all indexes come back.
    EXPECT_EQ(p.getIndicesWithFlags(0).size(), size_t{I_COUNT});
    EXPECT_TRUE(p.isSecret(I_U64));
    EXPECT_FALSE(p.isSecret(I_STR));
    EXPECT_EQ(toNameValuePair("k"_n, "v a"), std::make_tuple(std::string("k"), std::string("v a")));
}

TEST(VariablesPrototypeTest, ShrinkingDropsEntriesNamesAndTexts) {
    VariablesPrototype p;
    // Index 2 is registered before index 1, which shows that the order of registration is free
    // once the count is set. The long default text gives shrinking a real block to drop.
    p.setVariableCount(3)
        .registerVariableAsString("keep"_n, 0, 0x1, "a"_n)
        .registerVariableAsString("drop"_n, 2, 0x1, StringRef(std::string(1000, 'z')))
        .registerVariableAsInt("drop2"_n, 1, 0x1, 4);
    EXPECT_EQ(p.getVariableIndex("drop"_n), 2u);
    p.setVariableCount(1);
    EXPECT_EQ(p.getVariableCount(), 1u);
    // The names have to go along with the entries, or a lookup would return an index beyond the
    // new count.
    EXPECT_EQ(p.getVariableIndex("drop"_n), Variables::kNoIndex);
    EXPECT_EQ(p.getVariableIndex("drop2"_n), Variables::kNoIndex);
    p.setVariableCount(2);  // a regrown index is unregistered again
    EXPECT_EQ(p.defaultEntry(1).type, vt_none);
    // Registration asserts that the slot is still vt_none, so this call works only because
    // shrinking and regrowing cleared the old int entry.
    p.registerVariableAsUInt("again"_n, 1, 0x8, 5);

    // A name registered again is remapped; a moved prototype keeps everything.
    p.registerVariableName("keep"_n, 1);
    // The name now leads to index 1 in place of 0. Entry 0 itself is not touched, and its default
    // "a" is read by index further down.
    EXPECT_EQ(p.getVariableIndex("keep"_n), 1u);
    VariablesPrototype moved(std::move(p));
    EXPECT_EQ(moved.getVariableCount(), 2u);
    EXPECT_EQ(moved.getVariableIndex("again"_n), 1u);
    // The set refers to its prototype and does not copy it, so it is declared after "moved" and
    // destroyed before it.
    Variables v(moved);
    EXPECT_EQ(v.getVariableAsString(0), "a");
    EXPECT_EQ(v.getVariableAsUInt(1), 5u);
}

// ---- misuse ends the process ----

TEST(VariablesMisuseDeathTest, BrokenInvariantsAreCritical) {
    // Each row holds a misuse, run later in a child process, and a regular expression for the
    // critical message it must print. Line numbers in the assertion texts are matched as [0-9]+,
    // so that edits to the sources do not break the rows.
    struct Case {
        const char* what;
        std::function<void()> run;
        const char* message;
    } cases[] = {
        {"index beyond the set", [] { Variables(testPrototype()).getVariableAsInt(I_COUNT); },
         "\\|Variables +\\|.*checkItemIndexValid\\(\\) on unregistered variable \\| Index:7\n"},
        {"unregistered index read", [] { Variables(holeyPrototype()).getVariableAsUInt64(1); },
         "getVariableAsUInt64\\(\\) on uninitialized variable \\| Index:1\n"},
        {"unregistered index write", [] { Variables(holeyPrototype()).setVariableAsString(1, "1"_n); },
         "setVariableAsString\\(\\) on uninitialized variable \\| Index:1\n"},
        {"unregistered index query", [] { Variables(holeyPrototype()).getVariableFlags(1); },
         "checkIsValidItem\\(\\) on uninitialized variable \\| Index:1\n"},
        {"unregistered index in a change list",
         [] { Variables a(holeyPrototype()); Variables::addChangesToCommand(a, a, 0xffff, kPlain); },
         "checkIsValidItem\\(\\) on uninitialized variable \\| Index:1\n"},
        {"text read as a number without an error out-parameter",
         [] {
             // "abc" is a valid text for t_str, so the write succeeds. The read ends the process
             // because it has no error pointer through which to report the failed conversion.
             Variables v(testPrototype());
             v.setVariableAsString(I_STR, "abc"_n);
             v.getVariableAsUInt(I_STR);
         },
         "Could not convert string to unsigned int: \"abc\"\n"},
        {"copy between prototypes",
         [] {
             // Both sets are valid on their own; it is the copy assignment between them that trips
             // the assertion.
             Variables a(testPrototype());
             Variables b(otherPrototype());
             a = b;
         },
         "Assertion \"&original.m_Prototype == &this->m_Prototype\" failed at "
         "deps/velmora_common_lib/src/variables:[0-9]+; \n"},
        {"move between prototypes",
         [] {
             // The right-hand side is a temporary, so this reaches move assignment, which has its
             // own check with a different message.
             Variables a(testPrototype());
             a = Variables(otherPrototype());
         },
         "Assertion \"&other.m_Prototype == &this->m_Prototype\" failed"},
        {"changes across prototypes",
         [] { Variables::addChangesToCommand(Variables(testPrototype()), Variables(otherPrototype()), 1, kPlain); },
         "Assertion \"&original.m_Prototype == &updated.m_Prototype\" failed"},
        {"update across prototypes",
         [] { Variables(testPrototype()).applyUpdate(Variables(otherPrototype()), 1); },
         "Assertion \"&m_Prototype == &update.m_Prototype\" failed"},
        {"second registration",
         [] {
             // The second call uses a new name and another type, but index 0 is already taken, and
             // that alone makes it fail.
             VariablesPrototype p;
             p.setVariableCount(1).registerVariableAsInt("a"_n, 0, 0, 0).registerVariableAsBool("b"_n, 0, 0, false);
         },
         "\\|Variables +\\|.*Assertion \"m_DefaultVariables\\[aIndex\\].type == vt_none\" failed at "
         "deps/velmora_common_lib/src/variables_prototype:[0-9]+; \n"},
        {"registration beyond the count",
         [] { VariablesPrototype().setVariableCount(1).registerVariableAsInt("a"_n, 1, 0, 0); },
         "Assertion \"aIndex < m_DefaultVariables.size\\(\\)\" failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT_EXIT runs the block in a child process, so the exit does not stop the other rows.
        // The console is created inside the block and before run(), so that the critical message
        // reaches stderr, where it is matched. ExitedWithCode(1) accepts an ordinary exit with
        // that status, not death by a signal.
        EXPECT_EXIT(
            {
                logging::LogConsole console;
                c.run();
            },
            ExitedWithCode(1), c.message);
    }
}

}  // namespace
}  // namespace com::velmora
