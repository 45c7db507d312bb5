/*
 * Checks percent-encoding of text byte by byte, first on fixed examples and then against Python's
 * urllib over all 256 byte values and some real-looking texts.
 */
#include "velmora_common_lib/src/strings/url_encode.h"

#include <gtest/gtest.h>

#include "test_tools.h"

#include <string>

namespace strings = com::velmora::strings;

TEST(StringsUrlEncode, EncodesAllButUnreservedBytes)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // Encoding works on bytes, not characters, so the two bytes of e-acute give two escapes. Hex
    // digits are upper case, and the row with a NUL gives its length so that the NUL is kept.
    const Case cases[] = {
        {"", ""},
        {"A-z_0.9~", "A-z_0.9~"},
        {"a b&c", "a%20b%26c"},
        {"\x09", "%09"},
        {"/", "%2F"},
        {"\n", "%0A"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("\0x", 2), "%00x"},
        {"%", "%25"},
        {"\xFF", "%FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strings::url_encode(c.text), c.expected);
}

// Python's quote with no safe characters is the reference form of percent-encoding.
TEST(StringsUrlEncode, AgreesWithPythonQuoteOverEveryByte)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    const std::string texts[] = {all, "https://example.com/a b?x=1&y=ü", "server.example:9987", "日本語"};
    for (const auto& text : texts) {
        // The text travels as hex because a process argument cannot hold the NUL byte that the
        // first sample contains.
        auto r = velmora_test::run_python(
            "import sys, urllib.parse\n"
            "sys.stdout.write(urllib.parse.quote(bytes.fromhex(sys.argv[1]), safe=''))\n",
            {velmora_test::to_hex(text)});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(strings::url_encode(text), r.out);
    }
}
