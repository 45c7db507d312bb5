// Classifying typed server addresses: the kinds, hosts and ports of parse, the nickname test, the numeric test
// against Python's socket module, and the printed kind names.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_tools.h"
#include "velmora_vldns/src/client/impl/address_checker.h"

using com::velmora::vldns::Address_Checker;
using Type = Address_Checker::Address_Type;
using Ip = Address_Checker::Ip_Type;

namespace {

// One input for parse and the three fields it must return. Rows whose text gives no port expect
// 9987, and Invalid rows expect an empty host.
struct Parse_Case {
    std::string text;
    Type type;
    std::string host;
    uint16_t port;
};

// Counts pieces, not bytes: 64 copies of a three-byte character make a text of 192 bytes.
std::string repeat(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

}  // namespace

TEST(AddressCheckerParse, KindsHostsAndPorts)
{
    // Used to show that the nickname length limit counts code points. 64 of these are 192 bytes
    // and still a VLServerName, while 65 plain letters, only 65 bytes, fall to DNS.
    const std::string hiragana = "\xE3\x81\x82";  // one code point, three bytes
    const std::vector<Parse_Case> cases = {
        {"", Type::DNS, "", 9987},
        {"    ", Type::DNS, "", 9987},
        {"myserver", Type::VLServerName, "myserver", 9987},
        {"  myserver  ", Type::VLServerName, "myserver", 9987},
        {"my server", Type::VLServerName, "my server", 9987},
        {"ab", Type::DNS, "ab", 9987},
        {repeat("a", 64), Type::VLServerName, repeat("a", 64), 9987},
        {repeat("a", 65), Type::DNS, repeat("a", 65), 9987},
        {repeat(hiragana, 64), Type::VLServerName, repeat(hiragana, 64), 9987},
        {"localhost", Type::DNS, "localhost", 9987},
        {"LocalHost", Type::DNS, "LocalHost", 9987},
        {"12345", Type::VLServerName, "12345", 9987},
        {"example.com", Type::DNS, "example.com", 9987},
        {"example.com:1234", Type::DNS, "example.com", 1234},
        {"example.com:0", Type::Invalid, "", 9987},
        {"example.com:65536", Type::Invalid, "", 9987},
        {"example.com:", Type::Invalid, "", 9987},
        {"example.com:abc", Type::Invalid, "", 9987},
        {"example.com:80abc", Type::DNS, "example.com", 80},
        {"example.com:-80", Type::Invalid, "", 9987},
        {"example.com:99999999999", Type::Invalid, "", 9987},
        {"1.2.3.4", Type::IPv4, "1.2.3.4", 9987},
        {"1.2.3.4:9988", Type::IPv4, "1.2.3.4", 9988},
        {"::1", Type::IPv6, "::1", 9987},
        {"[::1]", Type::IPv6, "::1", 9987},
        {"[::1]:9988", Type::IPv6, "::1", 9988},
        {"[::1]:", Type::Invalid, "", 9987},
        {"[::1]x", Type::Invalid, "", 9987},
        {"[::1]:0", Type::Invalid, "", 9987},
        {"[1.2.3.4]", Type::Invalid, "", 9987},
        {"[::1", Type::Invalid, "", 9987},
        {"fe80::1:9987", Type::IPv6, "fe80::1:9987", 9987},
        {"a:b:c", Type::Invalid, "", 9987},
        {"vl3server://example.com:9988?x=1", Type::DNS, "example.com", 9988},
        {"vl3server://myserver", Type::DNS, "myserver", 9987},
        {"vl3server://[2001:db8::1]:4000?port=1", Type::IPv6, "2001:db8::1", 4000},
        {"-example.com", Type::Invalid, "", 9987},
        {"_example.com", Type::Invalid, "", 9987},
        {"a b.example:80", Type::Invalid, "", 80},
        {"-example.com:80", Type::Invalid, "", 80},
        {std::string("1.2.3.4\0.evil", 13), Type::DNS, std::string("1.2.3.4\0.evil", 13), 9987},
    };
    for (const auto& c : cases) {
        // All rows share the same expectation lines, so the trace is what tells which text failed.
        SCOPED_TRACE("text: \"" + c.text + "\"");
        const auto result = Address_Checker::parse(c.text);
        // These are EXPECT and not ASSERT, so one wrong field hides neither the other fields nor
        // the later rows.
        EXPECT_EQ(result.type, c.type);
        EXPECT_EQ(result.host, c.host);
        EXPECT_EQ(result.port, c.port);
    }
}

TEST(AddressCheckerNickname, RefusesForbiddenCharactersAndBadText)
{
    // The literals are split before "c" because a hex escape takes every hex digit that follows:
    // "\x82c" would be read as one escape, not as a byte and a letter. The "localhost" rows show
    // that the word is refused in any case and with spaces around it, but only as the whole text,
    // so "localhost2" passes.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"abc", true},
        {"a.bc", false},
        {"ab:c", false},
        {"ab\xE3\x80\x82" "c", false},   // ideographic full stop
        {"ab\xEF\xBC\x8E" "c", false},   // full-width full stop
        {"ab\xEF\xBD\xA1" "c", false},   // half-width full stop
        {"ab\tc", false},
        {"ab\x7f" "c", false},
        {"ab\xC2\x85" "c", false},       // U+0085, a C1 control
        {"ab\xE2\x81\xA0" "c", false},   // U+2060 word joiner
        {"ab\xEF\xBB\xBF" "c", false},   // U+FEFF
        {"ab\xE2\x81\xAC" "c", false},   // U+206C
        {"ab\xE2\x81\xA4" "c", true},    // U+2064 is not in the table
        {"ab\xFF" "c", false},           // not UTF-8
        {"LOCALHOST", false},
        {" localhost ", false},
        {"localhost2", true},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("text: \"" + text + "\"");
        EXPECT_EQ(Address_Checker::is_servername(text), expected);
    }
}

TEST(AddressCheckerIpType, EdgeTexts)
{
    const std::vector<std::pair<std::string, Ip>> cases = {
        {" ::1 ", Ip::IPv6}, {"example.com", Ip::Invalid}, {"", Ip::Invalid},     {"   ", Ip::Invalid},
        {"1.2.3.4", Ip::IPv4}, {"127.1", Ip::IPv4},        {"12345", Ip::Invalid}, {"\t1.2.3.4", Ip::Invalid},
        {"1.2.3.4.5", Ip::Invalid}, {"::ffff:1.2.3.4", Ip::IPv6},
        {std::string("::1\0x", 5), Ip::Invalid},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("text: \"" + text + "\"");
        EXPECT_EQ(Address_Checker::ip_type(text), expected);
    }
}

TEST(AddressCheckerIpType, AgreesWithPythonSocketOverRandomTexts)
{
    // Texts near the address forms: digits, dots, colons, hex letters, a few others.
    std::mt19937 gen(26);
    // Dots and colons stand in here four times each, so each is drawn four times as often as a
    // single digit and more texts come close to an address. A newline must not be added, since the
    // texts are sent to Python one per line.
    const std::string alphabet = "0123456789....::::abcdefABCDEFx% ";
    // Fixed texts for forms that random draws seldom hit, such as a hex part, a leading zero and
    // an address of three parts.
    std::vector<std::string> texts = {"1.2.3.4", "::", "1::", "::1.2.3.4", "0x7f.1", "1.2.3", "08.1.1.1"};
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // The length starts at 1, but a text may still consist of spaces alone, which both sides
        // must call Invalid.
        const int length = std::uniform_int_distribution<int>(1, 14)(gen);
        for (int j = 0; j < length; ++j)
            text += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(gen)];
        texts.push_back(text);
    }
    // Each text ends with a newline, the last one too; the script drops the empty piece that its
    // split leaves after it.
    std::string input;
    for (const auto& t : texts)
        input += t + "\n";
    // The same rule on the platform parser as Python sees it: numeric-host getaddrinfo, first entry's family,
    // IPv4 only with a dot.
    const auto python = velmora_test::run_python(R"(
import socket, sys
for line in sys.stdin.read().split("\n")[:-1]:
    text = line.strip(" ")
    kind = 0
    if text:
        try:
            family = socket.getaddrinfo(text, None, 0, 0, 0, socket.AI_NUMERICHOST)[0][0]
            kind = 2 if family == socket.AF_INET6 else (1 if family == socket.AF_INET and "." in text else 0)
        except (socket.gaierror, UnicodeError, ValueError):
            kind = 0
    print(kind)
)",
                                                 {}, input);
    // Stops here if the script failed, since without its output every comparison below would fail
    // and bury the cause.
    ASSERT_EQ(python.exit_code, 0) << python.err;
    std::istringstream lines(python.out);
    for (const auto& text : texts) {
        // Stays -1 if the output ends early. That is no kind, so a missing line shows as a
        // mismatch and not as Invalid.
        int expected = -1;
        lines >> expected;
        // The cast ties the test to the enumerator values: Invalid, IPv4 and IPv6 must stay 0, 1
        // and 2, the numbers the script prints. Lines and texts are paired by order alone.
        EXPECT_EQ(static_cast<int>(Address_Checker::ip_type(text)), expected) << "text: \"" << text << "\"";
    }
}

TEST(AddressCheckerBrackets, BracketIpv6)
{
    // Brackets are added only where they are missing, so a second call changes nothing. The text
    // is not checked to be an address: an empty one gives "[]".
    EXPECT_EQ(Address_Checker::bracket_ipv6("::1"), "[::1]");
    EXPECT_EQ(Address_Checker::bracket_ipv6(" ::1 "), "[::1]");
    EXPECT_EQ(Address_Checker::bracket_ipv6("[::1]"), "[::1]");
    EXPECT_EQ(Address_Checker::bracket_ipv6(""), "[]");
}

TEST(AddressCheckerPrinting, KindNames)
{
    // A generic lambda, so that both enums go through their own stream operators.
    auto text = [](auto value) {
        std::ostringstream out;
        out << value;
        return out.str();
    };
    EXPECT_EQ(text(Type::Invalid), "Invalid");
    EXPECT_EQ(text(Type::VLServerName), "VLServerName");
    EXPECT_EQ(text(Type::IPv4), "IPv4");
    EXPECT_EQ(text(Type::IPv6), "IPv6");
    EXPECT_EQ(text(Type::DNS), "DNS");
    // A value without an enumerator prints as empty text, not as its number.
    EXPECT_EQ(text(static_cast<Type>(9)), "");
    EXPECT_EQ(text(Ip::Invalid), "Invalid");
    EXPECT_EQ(text(Ip::IPv4), "IPv4");
    EXPECT_EQ(text(Ip::IPv6), "IPv6");
    EXPECT_EQ(text(static_cast<Ip>(7)), "");
}
