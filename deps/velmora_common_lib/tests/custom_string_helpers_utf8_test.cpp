#include "velmora_common_lib/src/custom_string_helpers.h"

#include <gtest/gtest.h>

#include "recording_log_sink.h"
#include "test_tools.h"
#include "velmlog/src/lib/log.h"

#include <string>
#include <vector>

using com::velmora::strip_unwanted_characters;
using com::velmora::trim_unicode_whitespace;
using com::velmora::utf8_truncate;
using velmora_test::from_hex;
using velmora_test::to_hex;

namespace {

constexpr unsigned int kInvalid = 0x0602;

// UTF-8 of one code point, written out here so the tests do not lean on the code under test.
std::string u8(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

}  // namespace

TEST(Utf8Truncate, KeepsWholeCodePoints)
{
    const std::string text = "a" + u8(0xE9) + u8(0x20AC) + u8(0x1F600);  // 10 bytes
    ASSERT_EQ(text.size(), 10u);
    struct Case {
        size_t limit;
        size_t bytes;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 10}, {5, 10}, {10, 10}, {100, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(utf8_truncate(text, c.limit), text.substr(0, c.bytes)) << "limit " << c.limit;
}

TEST(Utf8Truncate, ShortTextComesBackUnexamined)
{
    const std::string bad = from_hex("ff c0 80");
    EXPECT_EQ(utf8_truncate(bad, 3), bad);
    EXPECT_EQ(utf8_truncate(bad, 10), bad);
}

TEST(Utf8Truncate, InvalidTextGivesBytePrefixThatNeverSplitsASequence)
{
    struct Case {
        std::string hex;
        size_t limit;
        std::string expected_hex;
    };
    const Case cases[] = {
        {"61 ff 62", 2, "61ff"},
        // The byte prefix would end inside the well-formed e-acute: it stops before it instead.
        {"61 ff c3 a9 62", 3, "61ff"},
        {"ff e2 82 ac 62 63", 3, "ff"},
        {"ff e2 82 ac 62 63", 4, "ffe282ac"},
        {"ff f0 9f 98 80 61", 4, "ff"},
        {"ff 80 80 80 80 80", 4, "ff808080"},
    };
    for (const auto& c : cases) {
        velmora_test::Recording_Sink sink;
        EXPECT_EQ(to_hex(utf8_truncate(from_hex(c.hex), c.limit)), c.expected_hex) << c.hex << " / " << c.limit;
        ASSERT_EQ(sink.entries.size(), 1u);
        EXPECT_EQ(sink.entries[0].message, "Invalid UTF-8 string passed to function, using std::string::substr");
        EXPECT_EQ(sink.entries[0].level, com::velmora::logging::LogLevel_WARNING);
        EXPECT_EQ(sink.entries[0].channel, "StringHelp");
    }
}

TEST(Utf8Truncate, AcceptsEncodedSurrogatesAsCodePoints)
{
    EXPECT_EQ(to_hex(utf8_truncate(from_hex("eda080 eda080 61"), 2)), "eda080eda080");
}

TEST(StripUnwantedCharacters, HonoursNewlineAndTabFlags)
{
    struct Case {
        bool newlines;
        bool tabs;
        std::string expected;
    };
    const Case cases[] = {
        {false, false, "a\tb\nc\r"},
        {true, true, "abc"},
        {true, false, "a\tbc"},
        {false, true, "ab\nc\r"},
    };
    for (const auto& c : cases) {
        std::string text = "a\tb\nc\r";
        EXPECT_EQ(strip_unwanted_characters(text, c.newlines, c.tabs), 0u);
        EXPECT_EQ(text, c.expected) << c.newlines << c.tabs;
    }
}

TEST(StripUnwantedCharacters, RemovesUnwantedCodePointsAndKeepsTheRest)
{
    struct Case {
        uint32_t cp;
        bool kept;
    };
    const Case cases[] = {
        {0x00, false}, {0x08, false}, {0x0B, false}, {0x0C, false}, {0x0E, false}, {0x1F, false},
        {0x7F, false}, {0x20, true}, {0x7E, true},
        {0x80, false}, {0x85, false}, {0x9F, false}, {0xA0, true},
        {0x200D, true}, {0x200E, false}, {0x200F, false}, {0x2027, true}, {0x2028, false}, {0x202E, false},
        {0x202F, true}, {0x2603, true}, {0x2700, true}, {0xFE0F, true}, {0xFFF8, true}, {0xFFF9, false},
        {0xFFFD, false}, {0x10000, false}, {0xE0001, false}, {0x10FFFF, false},
        {0x1F300, true}, {0x1F600, true}, {0x1F64F, true}, {0x1F650, false}, {0x1F680, true},
        {0x1F6FF, true}, {0x1F700, false}, {0x1F900, true}, {0x1F9FF, true}, {0x1F1E5, false},
        {0x1F1E6, true}, {0x1F1FF, true},
    };
    for (const auto& c : cases) {
        std::string text = "x" + u8(c.cp) + u8(c.cp) + "y";
        EXPECT_EQ(strip_unwanted_characters(text, false, false), 0u);
        EXPECT_EQ(text, c.kept ? "x" + u8(c.cp) + u8(c.cp) + "y" : "xy") << std::hex << "U+" << c.cp;
    }
}

TEST(StripUnwantedCharacters, InvalidSequenceStopsWithRemovalsKept)
{
    struct Case {
        std::string hex;
        std::string expected_hex;
    };
    const Case cases[] = {
        {"eda080", "eda080"},                          // encoded surrogate
        {"01 61 c0 80 01", "61c08001"},                // overlong: stop, the rest untouched
        {"e2808f 61 ff 7f e2808f", "61ff7fe2808f"},
        {"61 e282", "61e282"},                         // cut off by the end
        {"f4 90 80 80", "f4908080"},                   // above U+10FFFF
        {"e0 9f bf", "e09fbf"},                        // overlong three-byte form
    };
    for (const auto& c : cases) {
        std::string text = from_hex(c.hex);
        EXPECT_EQ(strip_unwanted_characters(text, true, true), kInvalid) << c.hex;
        EXPECT_EQ(to_hex(text), c.expected_hex) << c.hex;
    }
}

TEST(TrimUnicodeWhitespace, TrimsBlankCodePointsAtBothEnds)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"  " + u8(0x3000) + "Name" + u8(0xA0) + " ", "Name"},
        {"\nName\n", "\nName\n"},
        {" " + u8(0xFEFF) + u8(0x2800) + "\t", ""},
        {"", ""},
        {u8(0x200B) + "a b" + u8(0x3164) + u8(0xFFA0), "a b"},
        {u8(0x115F) + u8(0x1160) + u8(0x1680) + u8(0x180E) + "x" + u8(0x2000) + u8(0x200D) + u8(0x202F), "x"},
        {u8(0x205F) + u8(0x2060) + u8(0x2063) + u8(0x206A) + "x" + u8(0x206F), "x"},
        // Not blank: other spaces, controls and the neighbours of the blank ranges.
        {u8(0x2061) + "x" + u8(0x200E), u8(0x2061) + "x" + u8(0x200E)},
        {"\rx\x0b", "\rx\x0b"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(trim_unicode_whitespace(text), 0u);
        EXPECT_EQ(to_hex(text), to_hex(c.expected)) << to_hex(c.text);
    }
}

TEST(TrimUnicodeWhitespace, InvalidSequenceKeepsLeadingTrimOnly)
{
    struct Case {
        std::string hex;
        unsigned int result;
        std::string expected_hex;
    };
    const Case cases[] = {
        {"20 61 c0", kInvalid, "61c0"},
        {"20 20 ff 20", kInvalid, "ff20"},
        {"61 20 80 20", kInvalid, "612080 20"},
        {"eda080", 0, "eda080"},  // surrogates are accepted here
    };
    for (const auto& c : cases) {
        std::string text = from_hex(c.hex);
        EXPECT_EQ(trim_unicode_whitespace(text), c.result) << c.hex;
        EXPECT_EQ(to_hex(text), to_hex(from_hex(c.expected_hex))) << c.hex;
    }
}
