/*
 * Checks lower-casing of UTF-8 text and of single code points against fixed examples and against
 * Python. The library works from its own table, which differs from current Unicode in known
 * places. Those places are written down here as runs of code points the table leaves alone and as
 * a map of entries with another partner. The last test collects every real difference from Python
 * and requires the set to equal these two lists together, so a change to the table must be matched
 * by a change to the lists.
 */
#include "velmora_common_lib/src/strings/to_lower.h"
#include "velmora_common_lib/src/strings/utf8.h"

#include <gtest/gtest.h>

#include "test_tools.h"

#include <map>
#include <set>
#include <sstream>
#include <string>

namespace strings = com::velmora::strings;
using strings::utf8_error;

namespace {

// Passes the size along with the pointer, so a NUL inside the text does not end it.
std::string lower(const std::string& text, std::error_code& ec)
{
    return strings::utf8_to_lower(text.data(), text.size(), ec);
}

// A run of code points with both ends included. For example, {0x0218, 0x0232, 2} stands for the 14
// even code points from U+0218 to U+0232.
struct Cp_Run {
    uint32_t first;
    uint32_t last;
    uint32_t step;
};

// Upper-case letters up to U+FF3A that Unicode (as Debian's Python knows it) lower-cases and the library's
// table leaves unchanged: later additions to Unicode, title-case digraphs, and U+0130 (whose lower case is
// two code points).
const Cp_Run kNotInTable[] = {
    {0x0130, 0x0130, 1}, {0x0189, 0x0189, 1}, {0x01A6, 0x01A6, 1}, {0x01C5, 0x01C5, 1}, {0x01C8, 0x01C8, 1},
    {0x01CB, 0x01CB, 1}, {0x01F2, 0x01F2, 1}, {0x01F6, 0x01F8, 1}, {0x0218, 0x0232, 2}, {0x023A, 0x023B, 1},
    {0x023D, 0x023E, 1}, {0x0241, 0x0243, 2}, {0x0244, 0x0246, 1}, {0x0248, 0x024E, 2}, {0x0370, 0x0372, 2},
    {0x0376, 0x0376, 1}, {0x037F, 0x037F, 1}, {0x03CF, 0x03CF, 1}, {0x03D8, 0x03E0, 2}, {0x03F4, 0x03F4, 1},
    {0x03F7, 0x03F9, 2}, {0x03FA, 0x03FA, 1}, {0x03FD, 0x0400, 1}, {0x040D, 0x040D, 1}, {0x048A, 0x048E, 2},
    {0x04C0, 0x04C0, 1}, {0x04C5, 0x04C5, 1}, {0x04C9, 0x04C9, 1}, {0x04CD, 0x04CD, 1}, {0x04EC, 0x04EC, 1},
    {0x04F6, 0x04F6, 1}, {0x04FA, 0x052E, 2}, {0x10C7, 0x10C7, 1}, {0x10CD, 0x10CD, 1}, {0x13A0, 0x13F5, 1},
    {0x1C90, 0x1CBA, 1}, {0x1CBD, 0x1CBF, 1}, {0x1E9E, 0x1E9E, 1}, {0x1EFA, 0x1EFE, 2}, {0x1FBA, 0x1FBC, 1},
    {0x1FC8, 0x1FCC, 1}, {0x1FDA, 0x1FDB, 1}, {0x1FEA, 0x1FEC, 1}, {0x1FF8, 0x1FFC, 1}, {0x2126, 0x2126, 1},
    {0x212A, 0x212B, 1}, {0x2132, 0x2132, 1}, {0x2160, 0x216F, 1}, {0x2183, 0x2183, 1}, {0x2C00, 0x2C2F, 1},
    {0x2C60, 0x2C62, 2}, {0x2C63, 0x2C64, 1}, {0x2C67, 0x2C6D, 2}, {0x2C6E, 0x2C70, 1}, {0x2C72, 0x2C72, 1},
    {0x2C75, 0x2C75, 1}, {0x2C7E, 0x2C80, 1}, {0x2C82, 0x2CE2, 2}, {0x2CEB, 0x2CED, 2}, {0x2CF2, 0x2CF2, 1},
    {0xA640, 0xA66C, 2}, {0xA680, 0xA69A, 2}, {0xA722, 0xA72E, 2}, {0xA732, 0xA76E, 2}, {0xA779, 0xA77D, 2},
    {0xA77E, 0xA786, 2}, {0xA78B, 0xA78D, 2}, {0xA790, 0xA792, 2}, {0xA796, 0xA7AA, 2}, {0xA7AB, 0xA7AE, 1},
    {0xA7B0, 0xA7B4, 1}, {0xA7B6, 0xA7C4, 2}, {0xA7C5, 0xA7C7, 1}, {0xA7C9, 0xA7C9, 1}, {0xA7D0, 0xA7D0, 1},
    {0xA7D6, 0xA7D8, 2}, {0xA7F5, 0xA7F5, 1},
};

// Table entries whose partner differs from Unicode's current simple lower-case mapping.
const std::map<uint32_t, uint32_t> kTableDeviations = [] {
    // Unicode pairs U+018E with U+01DD, while the table gives U+0258.
    std::map<uint32_t, uint32_t> m = {{0x018E, 0x0258}};
    // These Georgian capitals go to the letters 0x30 higher, such as U+10A0 to U+10D0, where
    // Unicode now maps them into the block at U+2D00.
    for (uint32_t cp = 0x10A0; cp <= 0x10C5; ++cp)
        m[cp] = cp + 0x30;
    return m;
}();

}  // namespace

TEST(Utf8ToLower, LowerCasesByTheTable)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // Some literals are broken before a plain "e" because a hex escape takes in every hex digit
    // that follows, so "\x9Fe" would be read as one oversized escape. The row with an inner NUL
    // gives its length for a similar reason: a bare literal would end at the NUL.
    const Case cases[] = {
        {"\xC3\x84\xC3\x96\xC3\x9C Stra\xC3\x9F" "e", "\xC3\xA4\xC3\xB6\xC3\xBC stra\xC3\x9F" "e"},
        {"\xCE\x91\xCE\x92\xCE\x93", "\xCE\xB1\xCE\xB2\xCE\xB3"},
        {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3", "\xEF\xBD\x81\xEF\xBD\x82\xEF\xBD\x83"},
        {"\xE2\x92\xB6", "\xE2\x93\x90"},                    // circled A
        {"I", "i"},
        {"\xC4\xB0", "\xC4\xB0"},                            // U+0130 stays
        {"\xC5\xB8", "\xC3\xBF"},                            // U+0178 -> U+00FF
        {"\xC6\x8E", "\xC9\x98"},                            // U+018E -> U+0258
        {"\xE1\x82\xA0", "\xE1\x83\x90"},                    // U+10A0 -> U+10D0
        {"\xF0\x9F\x98\x80 \xF0\x90\x90\x80", "\xF0\x9F\x98\x80 \xF0\x90\x90\x80"},  // outside the table
        {std::string("A\0B", 3), std::string("a\0b", 3)},
        {"", ""},
        {"Voice.Example.COM", "voice.example.com"},
    };
    for (const auto& c : cases) {
        // Starts with an error set, so the check below also proves that success clears an old one.
        std::error_code ec = utf8_error::BUFFER_TOO_SMALL;
        // Comparing hex keeps a failure readable when the bytes are not printable.
        EXPECT_EQ(velmora_test::to_hex(lower(c.text, ec)), velmora_test::to_hex(c.expected))
            << velmora_test::to_hex(c.text);
        EXPECT_FALSE(ec);
    }
}

TEST(Utf8ToLower, InvalidTextGivesPrefixAndError)
{
    struct Case {
        std::string hex;
        std::string expected;
        std::error_code error;
    };
    // Text before the bad sequence is returned already lower-cased, and nothing after it is looked
    // at. In the third row C3 84 becomes C3 A4, then the encoded surrogate ED A0 80 stops the work
    // and the final 41 is never reached.
    const Case cases[] = {
        {"41 c3", "a", utf8_error::BUFFER_TOO_SMALL},
        {"41 ff 42", "a", utf8_error::INVALID_UTF8_STRING},
        {"c3 84 ed a0 80 41", "\xC3\xA4", utf8_error::INVALID_UNICODE_CODEPOINT},
        {"80", "", utf8_error::INVALID_UTF8_STRING},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        EXPECT_EQ(lower(velmora_test::from_hex(c.hex), ec), c.expected) << c.hex;
        EXPECT_EQ(ec, c.error) << c.hex;
    }
}

TEST(ToLowerCodePoint, LeavesLowerCaseAndUnknownCodePoints)
{
    // Surrogates and values above U+10FFFF come back unchanged. The function has no way to report
    // an error, so callers must check the range themselves if it matters.
    for (uint32_t cp : {0x61u, 0xE4u, 0x3B1u, 0x10FFFFu, 0xD800u, 0x110000u, 0xFFFFFFFFu, 0x0u})
        EXPECT_EQ(strings::to_lower_code_point(cp), cp);
    // U+FF3A is the last code point the table changes, and its neighbour U+FF3B must stay as it
    // is.
    EXPECT_EQ(strings::to_lower_code_point(0xFF3A), 0xFF5Au);
    EXPECT_EQ(strings::to_lower_code_point(0xFF3B), 0xFF3Bu);
    EXPECT_EQ(strings::to_lower_code_point(0x1F59), 0x1F51u);
    EXPECT_EQ(strings::to_lower_code_point(0x1F5A), 0x1F5Au);  // every second code point of that run only
}

// Compares the table with Python's str.lower over the table's range and requires the differences to be
// exactly the listed ones, so a table entry gained, lost or changed by mistake shows up.
TEST(ToLowerCodePoint, AgreesWithPythonExceptListedDeviations)
{
    // Python prints only the code points it changes, one pair of decimal numbers per line. The
    // range ends before 0xFF3B, which matches the loop up to 0xFF3A below.
    auto r = velmora_test::run_python(
        "for c in range(0, 0xFF3B):\n"
        "    if 0xD800 <= c <= 0xDFFF: continue\n"
        "    l = chr(c).lower()\n"
        "    if l != chr(c): print(c, ord(l) if len(l) == 1 else -1)\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::map<uint32_t, int64_t> python;  // -1: more than one code point
    std::istringstream in(r.out);
    uint32_t cp = 0;
    int64_t lowered = 0;
    while (in >> cp >> lowered)
        python[cp] = lowered;
    // Guards against a listing that is empty or breaks off early, which would make correct table
    // entries look like deviations.
    ASSERT_GT(python.size(), 1000u);

    std::set<uint32_t> expected;
    for (const auto& run : kNotInTable)
        for (uint32_t c = run.first; c <= run.last; c += run.step)
            expected.insert(c);
    for (const auto& [c, _] : kTableDeviations)
        expected.insert(c);

    std::set<uint32_t> deviations;
    for (uint32_t c = 0; c <= 0xFF3A; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        auto it = python.find(c);
        // A code point missing from Python's listing is one it leaves unchanged, so it is its own
        // reference. The value -1 can never equal a widened uint32_t, so a letter with a longer
        // lower case, such as U+0130, always counts as a deviation.
        const int64_t reference = it == python.end() ? c : it->second;
        const uint32_t ours = strings::to_lower_code_point(c);
        if (static_cast<int64_t>(ours) != reference) {
            deviations.insert(c);
            // A deviation must be one of two kinds: a listed entry with exactly its listed
            // partner, or a code point the table does not touch. A changed code point that is not
            // listed fails here with its number.
            auto documented = kTableDeviations.find(c);
            if (documented != kTableDeviations.end())
                EXPECT_EQ(ours, documented->second) << std::hex << "U+" << c;
            else
                EXPECT_EQ(ours, c) << std::hex << "U+" << c << " is changed but Python disagrees";
        }
    }
    // Equality works in both directions: a new difference fails, and so does a listed one that no
    // longer occurs.
    EXPECT_EQ(deviations, expected);
}
