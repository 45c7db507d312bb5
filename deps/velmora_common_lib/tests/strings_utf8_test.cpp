/*
 * Checks the UTF-8 and UTF-16 routines from single code points up to whole texts, and the error
 * category they report through. Tables cover the borders between sequence lengths and each kind of
 * bad input, while Python's codec serves as reference for the full code point range and for random
 * bytes. Many tests reuse one error_code across calls, so they also depend on success clearing
 * what an earlier failure left. The numbers in the error columns are utf8_error values: 1 is
 * invalid UTF-8, 4 an invalid code point, 5 invalid UTF-16 and 7 a buffer that is too small.
 */
#include "velmora_common_lib/src/strings/utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_tools.h"

namespace s = com::velmora::strings;
using s::utf8_error;
using velmora_test::from_hex;
using velmora_test::to_hex;

namespace {

// The array conversions hand over memory that the caller must release with free, so the default
// delete of unique_ptr would be wrong for it.
struct Free_Deleter {
    void operator()(void* p) const { std::free(p); }
};

// ---- decoding one code point ----

struct Decode_Case {
    const char* hex;
    size_t available;  // bytes the decoder may look at
    uint32_t cp;       // expected code point when `used` > 0
    size_t used;
    int error;         // expected error value when `used` == 0
};

TEST(Utf8DecodeOne, TableOfForms) {
    // The valid rows sit on both sides of each change in length: 7F and 80, 7FF and 800, FFFF and
    // 10000. As an example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    const Decode_Case cases[] = {
        {"41", 1, 0x41, 1, 0},
        {"00", 1, 0x0, 1, 0},
        {"7f", 1, 0x7F, 1, 0},
        {"c3a9", 2, 0xE9, 2, 0},
        {"c280", 2, 0x80, 2, 0},
        {"dfbf", 2, 0x7FF, 2, 0},
        {"e0a080", 3, 0x800, 3, 0},
        {"e282ac", 3, 0x20AC, 3, 0},
        {"efbfbf", 3, 0xFFFF, 3, 0},
        {"f0908080", 4, 0x10000, 4, 0},
        {"f48fbfbf", 4, 0x10FFFF, 4, 0},
        {"c3a941", 3, 0xE9, 2, 0},      // reads only its own sequence
        {"", 0, 0, 0, 7},               // nothing available
        {"c3", 1, 0, 0, 7},             // cut off
        {"e282", 2, 0, 0, 7},
        {"f09080", 3, 0, 0, 7},
        {"c300", 2, 0, 0, 1},           // NUL where a continuation belongs
        {"e28241", 3, 0, 0, 1},
        {"80", 1, 0, 0, 1},             // continuation byte in lead position
        {"bf", 1, 0, 0, 1},
        {"ff", 1, 0, 0, 1},
        {"fe", 1, 0, 0, 1},             // seven leading ones, short: still invalid, not "too small"
        {"f888808080", 5, 0, 0, 1},
        {"fc8480808080", 6, 0, 0, 1},
        {"eda080", 3, 0, 0, 4},         // encoded surrogate
        {"edbfbf", 3, 0, 0, 4},
        {"f4908080", 4, 0, 0, 4},       // above U+10FFFF
        {"f7bfbfbf", 4, 0, 0, 4},
        // Overlong forms are refused.
        {"c080", 2, 0, 0, 1},
        {"c1bf", 2, 0, 0, 1},
        {"e080af", 3, 0, 0, 1},
        {"e09fbf", 3, 0, 0, 1},
        {"f0808080", 4, 0, 0, 1},
        {"f08fbfbf", 4, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const std::string bytes = from_hex(c.hex);
        // A filler value no row expects, so a decoder that reports success without storing the
        // code point is noticed.
        uint32_t cp = 0xDEADBEEF;
        // Starts with an error that no row expects, so both outcomes must overwrite it.
        std::error_code ec = s::make_error_code(utf8_error::UNREACHABLE_CODE_REACHED);
        size_t used = s::utf8_decode_one(bytes.data(), c.available, cp, ec);
        EXPECT_EQ(used, c.used);
        // The code point is compared only on success; after a failure its value is left open.
        if (c.used > 0) {
            EXPECT_EQ(cp, c.cp);
            EXPECT_FALSE(ec) << ec.message();
        } else {
            EXPECT_EQ(ec, s::make_error_code(static_cast<utf8_error>(c.error))) << ec.message();
        }
    }
}

// ---- encoding one code point ----

TEST(Utf8EncodeOne, FormsRoomAndInvalidCodePoints) {
    struct Case {
        uint32_t cp;
        size_t room;
        const char* hex;  // expected bytes, empty on failure
        int error;
    };
    // Each length is tried with exactly the room it needs, and some with one byte less: U+20AC
    // needs three bytes, so room for two gives error 7. Invalid code points get the full four
    // bytes of room, so the code point is the only possible reason for failure.
    const Case cases[] = {
        {0x24, 1, "24", 0},          {0x7F, 4, "7f", 0},           {0x80, 2, "c280", 0},
        {0xE9, 2, "c3a9", 0},        {0x7FF, 2, "dfbf", 0},        {0x800, 3, "e0a080", 0},
        {0x20AC, 3, "e282ac", 0},    {0xFFFF, 3, "efbfbf", 0},     {0x10000, 4, "f0908080", 0},
        {0x10FFFF, 4, "f48fbfbf", 0}, {0x20AC, 2, "", 7},         {0x10000, 3, "", 7},
        {0x41, 0, "", 7},            {0xD800, 4, "", 4},           {0xDFFF, 4, "", 4},
        {0x110000, 4, "", 4},        {0xFFFFFFFF, 4, "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        // The filler shows a partial write: on failure all four bytes must still be 'x'.
        char out[4] = {'x', 'x', 'x', 'x'};
        std::error_code ec = s::make_error_code(utf8_error::UNREACHABLE_CODE_REACHED);
        size_t written = s::utf8_encode_one(c.cp, out, c.room, ec);
        EXPECT_EQ(to_hex(out, written), c.hex);
        if (c.error == 0) {
            EXPECT_FALSE(ec);
        } else {
            EXPECT_EQ(written, 0u);
            EXPECT_EQ(ec, s::make_error_code(static_cast<utf8_error>(c.error)));
            EXPECT_EQ(std::string(out, 4), "xxxx");  // nothing written
        }
    }
}

// Every valid code point encodes exactly as Python's UTF-8 codec writes it, and decodes back.
TEST(Utf8EncodeOne, AllCodePointsMatchPythonCodec) {
    ASSERT_TRUE(velmora_test::python_has_modules({"sys"})) << "Debian's python3 is not available";
    std::string ours;
    // Four bytes is the longest form, so this upper bound of about 4.5 MB avoids regrowing the
    // string in the loop.
    ours.reserve(4 * 0x110000);
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates have no UTF-8 form. The script below skips the same range, which keeps the
        // two byte streams aligned.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        char buf[4];
        std::error_code ec;
        size_t n = s::utf8_encode_one(cp, buf, sizeof buf, ec);
        ASSERT_GT(n, 0u) << cp;
        uint32_t back = 0;
        // The decoder must consume exactly the bytes the encoder wrote, not merely return the
        // right code point.
        ASSERT_EQ(s::utf8_decode_one(buf, n, back, ec), n) << cp;
        ASSERT_EQ(back, cp);
        ours.append(buf, n);
    }
    auto r = velmora_test::run_python(
        "import sys\n"
        "s = ''.join(chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF)\n"
        "sys.stdout.buffer.write(s.encode('utf-8'))\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.out.size(), ours.size());
    // Comparing to a bool keeps a mismatch from printing two strings of several megabytes.
    EXPECT_TRUE(r.out == ours);
}

// Random byte strings are valid exactly when Python's strict decoder accepts them and they hold no NUL.
TEST(Utf8Validity, RandomBytesAgreeWithPythonStrictDecoder) {
    ASSERT_TRUE(velmora_test::python_has_modules({"sys"})) << "Debian's python3 is not available";
    // The fixed seed gives the same samples on every run. The raw generator output is used because
    // the standard fixes its values, while those of the distributions may differ between
    // libraries.
    std::mt19937 rng(20240131);
    // Bytes that make interesting sequences: leads, continuations, boundaries of the overlong and surrogate
    // ranges, and a little ASCII and NUL.
    const unsigned char pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                  0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};
    std::vector<std::string> samples;
    std::string input;
    for (int i = 0; i < 4000; ++i) {
        std::string sample;
        // Lengths run from 1 to 6. A sample must not be empty, since the script splits its input
        // on whitespace; an empty line would vanish and shift all later answers.
        const int len = 1 + static_cast<int>(rng() % 6);
        for (int j = 0; j < len; ++j) sample.push_back(static_cast<char>(pool[rng() % sizeof pool]));
        samples.push_back(sample);
        input += to_hex(sample) + "\n";
    }
    auto r = velmora_test::run_python(
        "import sys\n"
        "out = []\n"
        "for line in sys.stdin.read().split():\n"
        "    b = bytes.fromhex(line)\n"
        "    try:\n"
        "        ok = '\\x00' not in b.decode('utf-8', 'strict')\n"
        "    except UnicodeDecodeError:\n"
        "        ok = False\n"
        "    out.append('1' if ok else '0')\n"
        "print(''.join(out))\n",
        {}, input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The script prints one digit per sample and then a newline, so the output is longer than the
    // number of samples.
    ASSERT_GE(r.out.size(), samples.size());
    int disagreements = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const bool expected = r.out[i] == '1';
        // The counter goes up only on a mismatch, because && evaluates it last. The first nine
        // mismatches are reported one by one and the rest are only counted.
        if (s::is_valid_utf8(samples[i]) != expected && ++disagreements < 10) {
            ADD_FAILURE() << to_hex(samples[i]) << " python says " << expected;
        }
    }
    EXPECT_EQ(disagreements, 0);
}

// ---- UTF-16 ----

TEST(Utf16DecodeOne, PairsAndUnpairedSurrogates) {
    struct Case {
        std::vector<uint16_t> units;
        uint32_t cp;
        size_t used;
        int error;
    };
    // D83D DE00 decodes as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate that is the last
    // unit gives error 7, even a low one, while a surrogate followed by the wrong unit gives 5.
    // The FC00 row has all the bits of DC00 set, so it catches a low-surrogate test that masks too
    // few bits.
    const Case cases[] = {
        {{0x0041}, 0x41, 1, 0},
        {{0xFFFF, 0xD83D}, 0xFFFF, 1, 0},
        {{0xD83D, 0xDE00}, 0x1F600, 2, 0},
        {{0xDBFF, 0xDFFF}, 0x10FFFF, 2, 0},
        {{0xD800, 0xDC00}, 0x10000, 2, 0},
        {{}, 0, 0, 7},
        {{0xD83D}, 0, 0, 7},
        {{0xDE00}, 0, 0, 7},
        {{0xD83D, 0x0041}, 0, 0, 5},
        {{0xDE00, 0x0041}, 0, 0, 5},
        {{0xD83D, 0xD83D}, 0, 0, 5},
        {{0xD83D, 0xFC00}, 0, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_hex(c.units.data(), c.units.size() * 2));
        uint32_t cp = 0;
        std::error_code ec;
        size_t used = s::utf16_decode_one(c.units.data(), c.units.size(), cp, ec);
        EXPECT_EQ(used, c.used);
        if (c.used > 0) {
            EXPECT_EQ(cp, c.cp);
            EXPECT_FALSE(ec);
        } else {
            EXPECT_EQ(ec, s::make_error_code(static_cast<utf8_error>(c.error)));
        }
    }
}

TEST(Utf16EncodeOne, UnitsRoomAndInvalidCodePoints) {
    uint16_t out[2] = {0, 0};
    std::error_code ec;
    // 0x1F600 - 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten bits 0x200
    // give DE00.
    EXPECT_EQ(s::utf16_encode_one(0x1F600, out, 2, ec), 2u);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0xDE00);
    EXPECT_EQ(s::utf16_encode_one(0x10FFFF, out, 2, ec), 2u);
    EXPECT_EQ(out[0], 0xDBFF);
    EXPECT_EQ(out[1], 0xDFFF);
    EXPECT_EQ(s::utf16_encode_one(0xE9, out, 1, ec), 1u);
    EXPECT_EQ(out[0], 0xE9);
    // A pair is never cut in half: room for one unit gives 0 units and an error.
    EXPECT_EQ(s::utf16_encode_one(0x1F600, out, 1, ec), 0u);
    EXPECT_EQ(ec, utf8_error::BUFFER_TOO_SMALL);
    EXPECT_EQ(s::utf16_encode_one(0x41, out, 0, ec), 0u);
    EXPECT_EQ(ec, utf8_error::BUFFER_TOO_SMALL);
    // A surrogate value would fit into one unit but is not a code point, so it is refused although
    // there is room.
    EXPECT_EQ(s::utf16_encode_one(0xDC00, out, 2, ec), 0u);
    EXPECT_EQ(ec, utf8_error::INVALID_UNICODE_CODEPOINT);
}

// ---- validity and length of whole texts ----

TEST(Utf8Validity, ThreeFormsOfTheCheckAndTheCount) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        size_t length;
        int error;  // of utf8_length
    };
    using std::string_literals::operator""s;
    // On most errors the length is 0, even after good characters, as in "ab\x80". A NUL inside the
    // text is the exception: it is an error too, but the characters counted before it are
    // returned, so "a\0b" gives 1.
    const Case cases[] = {
        {"empty", "", true, 0, 0},
        {"ascii", "hello", true, 5, 0},
        {"a e-acute", "a\xC3\xA9", true, 2, 0},
        {"mixed scripts", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, 4, 0},
        {"inner NUL", "a\0b"s, false, 1, 1},
        {"leading NUL", "\0"s, false, 0, 1},
        {"overlong NUL", "a\xC0\x80", false, 0, 1},
        {"overlong slash", "\xE0\x80\xAF", false, 0, 1},
        {"surrogate", "x\xED\xA0\x80", false, 0, 4},
        {"stray continuation", "ab\x80", false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        EXPECT_EQ(s::is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(s::utf8_length(c.bytes, ec), c.length);
        if (c.error == 0) {
            EXPECT_FALSE(ec);
        } else {
            EXPECT_EQ(ec, s::make_error_code(static_cast<utf8_error>(c.error)));
        }
        // The terminated forms agree on texts without a cut-off sequence at the end.
        EXPECT_EQ(s::is_valid_utf8(c.bytes.c_str(), c.bytes.size()), c.valid);
        EXPECT_EQ(s::is_valid_utf8(c.bytes.c_str(), c.bytes.size(), false), c.valid);
        EXPECT_EQ(s::utf8_length(c.bytes.c_str(), c.bytes.size(), ec), c.length);
    }
}

TEST(Utf8Validity, CutOffSequenceIsShortBufferInStringFormAndInvalidWhenTerminated) {
    const std::string cut = "a\xC3";
    std::error_code ec;
    EXPECT_FALSE(s::is_valid_utf8(cut));
    EXPECT_EQ(s::utf8_length(cut, ec), 0u);
    EXPECT_EQ(ec, utf8_error::BUFFER_TOO_SMALL);
    // With a terminator behind the text the result is the same as for decoding C3 00: a NUL stands
    // where a continuation byte belongs, so more bytes could not complete the sequence.
    EXPECT_EQ(s::utf8_length(cut.c_str(), cut.size(), ec), 0u);
    EXPECT_EQ(ec, utf8_error::INVALID_UTF8_STRING);
    EXPECT_FALSE(s::is_valid_utf8(cut.c_str(), cut.size()));
    // A longer cut-off sequence before the terminator is invalid text too.
    const std::string cut4 = "\xF0\x9F";
    EXPECT_EQ(s::utf8_length(cut4.c_str(), cut4.size(), ec), 0u);
    EXPECT_EQ(ec, utf8_error::INVALID_UTF8_STRING);
}

TEST(Utf8Validity, NullPointerZeroLengthAndMeasuredTexts) {
    std::error_code ec = s::make_error_code(utf8_error::BUFFER_TOO_SMALL);
    EXPECT_TRUE(s::is_valid_utf8(nullptr, 0));
    EXPECT_TRUE(s::is_valid_utf8(nullptr, 0, false));
    // A null text has length 0 whatever length is claimed, and this counts as success, so the
    // error set above is cleared.
    EXPECT_EQ(s::utf8_length(nullptr, 5, ec), 0u);
    EXPECT_FALSE(ec);
    // Length 0 with the terminated flag measures up to the first NUL; without it, it is the empty text.
    const char* text = "\xC3\xA9t\xC3\xA9";
    // The five bytes are e-acute, "t" and e-acute, hence three code points.
    EXPECT_EQ(s::utf8_length(text, 0, true, ec), 3u);
    EXPECT_EQ(s::utf8_length(text, 0, false, ec), 0u);
    // FF is seen only when the length is measured. With the flag off, length 0 covers no byte and
    // the text is valid.
    EXPECT_FALSE(s::is_valid_utf8("\xFF", 0, true));
    EXPECT_TRUE(s::is_valid_utf8("\xFF", 0, false));
    // A shorter length counts only what it covers.
    EXPECT_EQ(s::utf8_length(text, 2, false, ec), 1u);
}

// ---- whole-text conversions ----

TEST(Utf8CodePoints, DecodesCountsMultiByteSequencesAndStopsAtFailure) {
    // Starts at a wrong value to show that the count is set by the call and not added to.
    size_t multi = 99;
    std::error_code ec;
    EXPECT_EQ(s::utf8_to_code_points("a\xC3\xA9\xE2\x82\xAC", multi, ec),
              (std::vector<uint32_t>{0x61, 0xE9, 0x20AC}));
    // Counts sequences longer than one byte, here e-acute and the euro sign, not the extra bytes.
    EXPECT_EQ(multi, 2u);
    EXPECT_FALSE(ec);
    EXPECT_EQ(s::utf8_to_code_points("ab", multi, ec), (std::vector<uint32_t>{0x61, 0x62}));
    EXPECT_EQ(multi, 0u);
    // U+0000 is a code point like any other here.
    EXPECT_EQ(s::utf8_to_code_points(std::string("a\0b", 3), multi, ec), (std::vector<uint32_t>{0x61, 0, 0x62}));
    EXPECT_FALSE(ec);
    // A failure keeps what was decoded before it. The count covers only the complete e-acute, not
    // the cut-off sequence at the end.
    EXPECT_EQ(s::utf8_to_code_points("\xC3\xA9x\xE2\x82", multi, ec), (std::vector<uint32_t>{0xE9, 0x78}));
    EXPECT_EQ(multi, 1u);
    EXPECT_EQ(ec, utf8_error::BUFFER_TOO_SMALL);
    EXPECT_EQ(s::utf8_to_code_points("a\xC0\xAFz", multi, ec), (std::vector<uint32_t>{0x61}));
    EXPECT_EQ(ec, utf8_error::INVALID_UTF8_STRING);
}

TEST(Utf8CodePoints, EncodeRoundTripAndInvalidCodePoint) {
    std::error_code ec;
    const uint32_t cps[] = {0x61, 0xE9, 0x20AC, 0x1F600, 0};
    const std::string text = s::code_points_to_utf8(cps, 5, ec);
    EXPECT_FALSE(ec);
    // The bytes are 61, c3a9, e282ac, f09f9880 and 00. The final zero is encoded like the others
    // because the array is measured by its count, not by a terminator.
    EXPECT_EQ(to_hex(text), "61c3a9e282acf09f988000");
    size_t multi = 0;
    EXPECT_EQ(s::utf8_to_code_points(text, multi, ec), std::vector<uint32_t>(cps, cps + 5));
    const uint32_t bad[] = {0x61, 0xD800};
    // Unlike decoding, encoding drops the good part: the valid 0x61 before the surrogate is not
    // returned.
    EXPECT_EQ(s::code_points_to_utf8(bad, 2, ec), "");
    EXPECT_EQ(ec, utf8_error::INVALID_UNICODE_CODEPOINT);
    EXPECT_EQ(s::code_points_to_utf8(nullptr, 0, ec), "");
    EXPECT_FALSE(ec);
}

TEST(Utf16Arrays, Utf8ToUtf16AndBack) {
    std::error_code ec;
    // Length 0 has the text measured up to its terminator.
    std::unique_ptr<uint16_t, Free_Deleter> units(s::utf8_to_utf16("a\xF0\x9F\x98\x80", ec, 0, true));
    ASSERT_TRUE(units) << ec.message();
    // Four units of two bytes each are compared: "a", the surrogate pair and the terminating zero.
    EXPECT_EQ(to_hex(units.get(), 8), to_hex(std::vector<uint16_t>{0x61, 0xD83D, 0xDE00, 0}.data(), 8));
    std::unique_ptr<char, Free_Deleter> back(s::utf16_to_utf8(units.get(), ec, 0, false));
    ASSERT_TRUE(back);
    EXPECT_STREQ(back.get(), "a\xF0\x9F\x98\x80");
    // Explicit lengths, with and without shrinking, and the string form.
    const std::string text = "\xC3\xA9t\xC3\xA9";
    for (bool shrink : {false, true}) {
        std::unique_ptr<uint16_t, Free_Deleter> u(s::utf8_to_utf16(text, ec, shrink));
        ASSERT_TRUE(u);
        EXPECT_EQ(to_hex(u.get(), 8), to_hex(std::vector<uint16_t>{0xE9, 0x74, 0xE9, 0}.data(), 8));
        // The length of 3 leaves out the terminator, yet the result must be terminated again for
        // the string below to be built from it.
        std::unique_ptr<char, Free_Deleter> b(s::utf16_to_utf8(u.get(), ec, 3, shrink));
        ASSERT_TRUE(b);
        EXPECT_EQ(std::string(b.get()), text);
    }
}

TEST(Utf16Arrays, FailuresReturnNull) {
    std::error_code ec = s::make_error_code(utf8_error::BUFFER_TOO_SMALL);
    // Null input gives null without an error, so a null result alone does not mean that the
    // conversion failed; the error code tells the two apart.
    EXPECT_EQ(s::utf8_to_utf16(nullptr, ec, 0, true), nullptr);
    EXPECT_FALSE(ec);
    EXPECT_EQ(s::utf8_to_utf16("ab\xC3", ec, 0, true), nullptr);
    EXPECT_EQ(ec, utf8_error::INVALID_UTF8_STRING);
    EXPECT_EQ(s::utf8_to_utf16("\xED\xA0\x80", ec, 0, false), nullptr);
    EXPECT_EQ(ec, utf8_error::INVALID_UNICODE_CODEPOINT);
    // The high surrogate is followed only by the terminator, so it has no partner.
    const uint16_t lone_high[] = {0x61, 0xD83D, 0};
    EXPECT_EQ(s::utf16_to_utf8(lone_high, ec, 0, true), nullptr);
    EXPECT_EQ(ec, utf8_error::INVALID_UTF16_STRING);
    const uint16_t lone_low[] = {0xDE00, 0x61, 0};
    EXPECT_EQ(s::utf16_to_utf8(lone_low, ec, 2, true), nullptr);
    EXPECT_EQ(ec, utf8_error::INVALID_UTF16_STRING);
    // Conversion stops at an inner U+0000.
    const uint16_t inner_nul[] = {0x61, 0, 0x62, 0};
    std::unique_ptr<char, Free_Deleter> b(s::utf16_to_utf8(inner_nul, ec, 3, true));
    ASSERT_TRUE(b);
    EXPECT_STREQ(b.get(), "a");
}

TEST(Utf8HtmlEntities, NumericReferencesAboveAscii) {
    std::error_code ec;
    // The references are decimal code points: u-umlaut is 0xFC = 252 and sharp s is 0xDF = 223.
    EXPECT_EQ(s::utf8_to_html_entities("Gr\xC3\xBC\xC3\x9F" "e", ec), "Gr&#252;&#223;e");
    EXPECT_FALSE(ec);
    // ASCII passes through as it is, markup characters such as "<" included.
    EXPECT_EQ(s::utf8_to_html_entities("\xF0\x9F\x98\x80<", ec), "&#128512;<");
    // A NUL ends the conversion without an error, even when the string goes on behind it.
    EXPECT_EQ(s::utf8_to_html_entities(std::string("ab\0cd", 5), ec), "ab");
    EXPECT_EQ(s::utf8_to_html_entities(nullptr, ec, 0), "");
    EXPECT_FALSE(ec);
    // An error discards the whole result, so the good "ok" is not returned.
    EXPECT_EQ(s::utf8_to_html_entities("ok\xFF", ec), "");
    EXPECT_EQ(ec, utf8_error::INVALID_UTF8_STRING);
    // The length of 3 ends right after the lead byte C3, and this cut-off sequence is reported as
    // invalid text, not as a short buffer.
    EXPECT_EQ(s::utf8_to_html_entities("ok\xC3", ec, 3), "");
    EXPECT_EQ(ec, utf8_error::INVALID_UTF8_STRING);
}

TEST(Latin1ToUtf8, EveryByteIsItsCodePoint) {
    EXPECT_EQ(to_hex(s::latin1_to_utf8("\xE9")), "c3a9");
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string utf8 = s::latin1_to_utf8(all);
    // The lower 128 bytes stay single and the upper 128 take two bytes each, 384 in all.
    EXPECT_EQ(utf8.size(), 128u + 2 * 128u);
    size_t multi = 0;
    std::error_code ec;
    const auto cps = s::utf8_to_code_points(utf8, multi, ec);
    ASSERT_EQ(cps.size(), 256u);
    for (uint32_t b = 0; b < 256; ++b) EXPECT_EQ(cps[b], b);
}

// ---- the error category ----

TEST(Utf8ErrorCategory, NamesMessagesAndConditions) {
    const auto& cat = s::utf8_error_category();
    EXPECT_STREQ(cat.name(), "com::velmora::strings::utf8");
    // Error categories are compared by address, so both ways of reaching this one must lead to the
    // same object.
    EXPECT_EQ(&cat, &s::make_error_code(utf8_error::BUFFER_TOO_SMALL).category());
    // The position is the error value. 0 and 9 lie just outside the defined values 1 to 8 and
    // share the fallback text.
    const char* messages[] = {"Unknown error",          "INVALID_UTF8_STRING",       "INVALID_WIDE_STRING",
                              "INVALID_LOCAL_STRING",   "INVALID_UNICODE_CODEPOINT", "INVALID_UTF16_STRING",
                              "INVALID_ICONV_DESCR",    "BUFFER_TOO_SMALL",          "UNREACHABLE_CODE_REACHED",
                              "Unknown error"};
    for (int v = 0; v <= 9; ++v) {
        EXPECT_EQ(cat.message(v), messages[v]) << v;
        // Values 1 to 5, the errors in the text itself, map to condition 2, values 6 to 8 to
        // condition 3, and anything else to 1.
        const int condition = (v >= 1 && v <= 5) ? 2 : (v >= 6 && v <= 8) ? 3 : 1;
        EXPECT_EQ(cat.default_error_condition(v), std::error_condition(condition, cat)) << v;
        EXPECT_TRUE(cat.equivalent(std::error_code(v, cat), condition)) << v;
        // Asks for a condition that is wrong for each value: 3 where 2 is right, otherwise 2.
        EXPECT_FALSE(cat.equivalent(std::error_code(v, cat), condition == 2 ? 3 : 2)) << v;
    }
    // Same value, other category: not equivalent.
    EXPECT_FALSE(cat.equivalent(std::error_code(1, std::generic_category()), 2));
    // The enum converts to an error_code without a call to make_error_code, which needs the
    // library to register it as an error code enum.
    EXPECT_EQ(std::error_code(utf8_error::INVALID_UTF16_STRING).message(), "INVALID_UTF16_STRING");
}

}  // namespace
