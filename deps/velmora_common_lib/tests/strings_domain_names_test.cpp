/*
 * Checks the Punycode coder, the conversion of domain names and single labels to and from their
 * ASCII form, and the error category for failed Punycode steps. Small helpers wrap the C-style
 * coder calls, which take a buffer and an in/out length, so that the tests can work with strings
 * and a status. Expected values come from the RFC samples, from tables in the tests and from
 * Python's own codecs, whose printed lines are compared with lines built here. Several tests start
 * with an error already set or a flag already true, to show that a successful call resets it.
 */
#include "velmora_common_lib/src/strings/domain_names.h"
#include "velmora_common_lib/src/strings/punycode.h"
#include "velmora_common_lib/src/strings/utf8.h"

#include <gtest/gtest.h>

#include "test_tools.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace strings = com::velmora::strings;
using strings::dns_error;
using strings::utf8_error;

namespace {

// One sample: the label only names it in failure messages, the code points are the plain text, and
// the Punycode goes to the decoder as it stands but is compared with encoder output only after
// both are lowered.
struct Rfc_Sample {
    const char* label;
    std::u32string code_points;
    std::string punycode;
};

// RFC 3492 section 7.1. The Punycode column is the RFC's, whose mixed case carries case flags; without them
// the encoder writes lower-case digits.
const Rfc_Sample kRfcSamples[] = {
    {"A", U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F", "egbpdaj6bu4bxfgehfvwxn"},
    {"B", U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
    {"C", U"\u4ED6\u5011\u7232\u4EC0\u9EBD\u4E0D\u8AAA\u4E2D\u6587", "ihqwctvzc91f659drss3x8bo0yb"},
    {"D", U"Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
    {"E", U"\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE\u05D3\u05D1\u05E8\u05D9\u05DD\u05E2\u05D1\u05E8\u05D9\u05EA", "4dbcagdahymbxekheh6e0a7fei0b"},
    {"F", U"\u092F\u0939\u0932\u094B\u0917\u0939\u093F\u0928\u094D\u0926\u0940\u0915\u094D\u092F\u094B\u0902\u0928\u0939\u0940\u0902\u092C\u094B\u0932\u0938\u0915\u0924\u0947\u0939\u0948\u0902", "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
    {"G", U"\u306A\u305C\u307F\u3093\u306A\u65E5\u672C\u8A9E\u3092\u8A71\u3057\u3066\u304F\u308C\u306A\u3044\u306E\u304B", "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
    {"H", U"\uC138\uACC4\uC758\uBAA8\uB4E0\uC0AC\uB78C\uB4E4\uC774\uD55C\uAD6D\uC5B4\uB97C\uC774\uD574\uD55C\uB2E4\uBA74\uC5BC\uB9C8\uB098\uC88B\uC744\uAE4C", "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
    {"I", U"\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433\u043E\u0432\u043E\u0440\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438", "b1abfaaepdrnnbgefbaDotcwatmq2g4l"},
    {"J", U"Porqu\u00E9nopuedensimplementehablarenEspa\u00F1ol", "PorqunopuedensimplementehablarenEspaol-fmd56a"},
    {"K", U"T\u1EA1isaoh\u1ECDkh\u00F4ngth\u1EC3ch\u1EC9n\u00F3iti\u1EBFngVi\u1EC7t", "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
    {"L", U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
    {"M", U"\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
    {"N", U"Hello-Another-Way-\u305D\u308C\u305E\u308C\u306E\u5834\u6240", "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
    {"O", U"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B2", "2-u9tlzr9756bt3uc0v"},
    {"P", U"Maji\u3067Koi\u3059\u308B5\u79D2\u524D", "MajiKoi5-783gue6qz075azm5e"},
    {"Q", U"\u30D1\u30D5\u30A3\u30FCde\u30EB\u30F3\u30D0", "de-jg4avhby1noc0d"},
    {"R", U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
    {"S", U"-> $1.00 <-", "-> $1.00 <--"},
};

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// bytes from 0x80 up would become where char is signed.
std::string lower_ascii(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Encodes into a buffer of `room` characters; 0 picks a default that grows with the input, so a
// buffer of no room at all cannot be asked for. On failure the result is empty, so a caller has to
// look at the status to tell that from an empty encoding.
std::string encode(const std::u32string& cps, strings::punycode_status& status, size_t room = 0)
{
    std::string out(room ? room : 4 * cps.size() + 1, '\0');
    // Goes in as the room available and comes back as the number of characters written, which is
    // why the string is cut to it afterwards.
    size_t length = out.size();
    status = strings::punycode_encode(cps.size(), reinterpret_cast<const uint32_t*>(cps.data()), nullptr, &length,
                                     out.data());
    out.resize(status == strings::punycode_success ? length : 0);
    return out;
}

// Here SIZE_MAX is the marker for the default, which leaves 0 usable as a real size. The default
// of one code point for each input character is enough, since every decoded code point uses up at
// least one character: "bcher-kva" has 9 characters and gives 6 code points.
std::u32string decode(const std::string& text, strings::punycode_status& status, size_t room = SIZE_MAX)
{
    std::u32string out(room == SIZE_MAX ? text.size() : room, U'\0');
    size_t length = out.size();
    status = strings::punycode_decode(text.size(), text.data(), &length, reinterpret_cast<uint32_t*>(out.data()),
                                     nullptr);
    out.resize(status == strings::punycode_success ? length : 0);
    return out;
}

// Drops the error code, so it suits only valid code points such as those of the RFC samples.
std::string to_utf8(const std::u32string& cps)
{
    std::error_code ec;
    return strings::code_points_to_utf8(reinterpret_cast<const uint32_t*>(cps.data()), cps.size(), ec);
}

}  // namespace

TEST(Punycode, RfcSamplesEncodeAndDecode)
{
    for (const auto& sample : kRfcSamples) {
        strings::punycode_status status;
        const std::string encoded = encode(sample.code_points, status);
        ASSERT_EQ(status, strings::punycode_success) << sample.label;
        // Both sides are lowered because the RFC column may hold capital digits, such as the D in
        // sample I, where the encoder writes d.
        EXPECT_EQ(lower_ascii(encoded), lower_ascii(sample.punycode)) << sample.label;
        // Basic code points keep their case; only the digits are lower case.
        for (char32_t c : sample.code_points)
            if (c < 0x80 && std::isupper(static_cast<int>(c))) {
                EXPECT_NE(encoded.find(static_cast<char>(c)), std::string::npos) << sample.label;
            }

        // Punycode digits have the same value in either case, so the RFC's mixed-case text must
        // decode to the same code points as the encoder's own output below.
        EXPECT_EQ(decode(sample.punycode, status), sample.code_points) << sample.label;
        EXPECT_EQ(status, strings::punycode_success);
        EXPECT_EQ(decode(encoded, status), sample.code_points) << sample.label;
    }
}

// Python's punycode codec is an independent implementation of the same RFC without case flags.
TEST(Punycode, RfcSamplesAgreeWithPythonCodec)
{
    // The samples travel as hex of their UTF-8, which keeps the command line plain ASCII whatever
    // the locale of the Python process.
    std::vector<std::string> args;
    for (const auto& sample : kRfcSamples)
        args.push_back(velmora_test::to_hex(to_utf8(sample.code_points)));
    auto r = velmora_test::run_python(
        "import sys\n"
        "for h in sys.argv[1:]:\n"
        "    print(bytes.fromhex(h).decode('utf-8').encode('punycode').decode('ascii'))\n",
        args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string expected;
    for (const auto& sample : kRfcSamples) {
        strings::punycode_status status;
        // One line for each sample, as Python's print writes them. The status needs no check here:
        // a failed encoding is empty and would leave a blank line that differs from Python's.
        expected += encode(sample.code_points, status) + "\n";
    }
    EXPECT_EQ(r.out, expected);
}

// Exercises each way the encoder can end: success, too little room, and arithmetic overflow.
TEST(Punycode, EncoderStatuses)
{
    strings::punycode_status status;
    const std::u32string mixed = U"b\u00FCcher";  // "bcher-kva", 9 characters
    // Nine places for nine characters are enough, so the encoder needs no room for a terminating
    // zero; with 8 the last digit no longer fits.
    EXPECT_EQ(encode(mixed, status, 9), "bcher-kva");
    EXPECT_EQ(status, strings::punycode_success);
    encode(mixed, status, 8);
    EXPECT_EQ(status, strings::punycode_big_output);
    // With room 2 the "a" is accepted, but then one place is left where "b" needs two.
    encode(U"ab", status, 2);  // a basic code point needs two places of room (itself and the delimiter)
    EXPECT_EQ(status, strings::punycode_big_output);
    // The largest valid code point stays far from overflow even after three others: its distance
    // from U+0081 is multiplied by 4, giving 4455928, which fits easily in 32 bits.
    encode(U"\U0010FFFF\u0080\u0080\u0080", status);
    EXPECT_EQ(status, strings::punycode_success);
    // Once U+0080 is written, the distance to 0xFFFFFFFF is multiplied by 2 and no longer fits in
    // 32 bits.
    const std::u32string huge = {0x80, 0xFFFFFFFFu};  // code points are not checked, the arithmetic is
    encode(huge, status);
    EXPECT_EQ(status, strings::punycode_overflow);
}

TEST(Punycode, DecoderStatuses)
{
    struct Case {
        std::string text;
        strings::punycode_status status;
    };
    // In the overflow case each 9 is the digit 35, above the highest threshold of 26, so the
    // integer never ends; its weight grows by 35, 35 and then 10 a step, and the sum passes 32
    // bits at the eighth digit.
    const Case cases[] = {
        {"bcher-kva", strings::punycode_success},
        {"BCHER-KVA", strings::punycode_success},
        {"", strings::punycode_success},
        {"\xC3\xBC-abc", strings::punycode_bad_input},  // non-basic before the delimiter
        {"a\xE2\x82\xAC", strings::punycode_bad_input},  // no digit
        {"-abc", strings::punycode_bad_input},          // a lone leading delimiter is read as a digit
        {"bcher-kv", strings::punycode_bad_input},      // input ends inside an integer
        {"99999999999", strings::punycode_overflow},
    };
    for (const auto& c : cases) {
        strings::punycode_status status;
        decode(c.text, status);
        EXPECT_EQ(status, c.status) << c.text;
    }
    strings::punycode_status status;
    // Room for five code points holds the basic "bcher" but not the sixth, the inserted U+00FC.
    decode("bcher-kva", status, 5);
    EXPECT_EQ(status, strings::punycode_big_output);
    EXPECT_EQ(decode("bcher-kva", status), U"b\u00FCcher");
}

TEST(DnsErrorCategory, NamesMessagesAndConditions)
{
    const auto& cat = strings::dns_error_category();
    EXPECT_STREQ(cat.name(), "com::velmora::strings::dns");
    EXPECT_EQ(cat.message(1), "PUNY_ENCODE_ERROR");
    EXPECT_EQ(cat.message(2), "PUNY_DECODE_ERROR");
    EXPECT_EQ(cat.message(0), "Unknown error");
    EXPECT_EQ(cat.message(3), "Unknown error");
    struct Case {
        int value;
        int condition;
    };
    // Values 1 and 2 map to conditions 2 and 3, and values outside the enum map to 1, so code and
    // condition numbers must not be mixed up.
    for (const auto& c : {Case{1, 2}, Case{2, 3}, Case{0, 1}, Case{7, 1}}) {
        EXPECT_EQ(cat.default_error_condition(c.value).value(), c.condition);
        // Categories are compared by address, since std::error_category defines equality that way.
        EXPECT_EQ(&cat.default_error_condition(c.value).category(), &cat);
        EXPECT_TRUE(cat.equivalent(std::error_code(c.value, cat), c.condition));
        // The same number under another category must not match, or an unrelated system error
        // could pass for a DNS one.
        EXPECT_FALSE(cat.equivalent(std::error_code(c.value, std::generic_category()), c.condition));
    }
    // Compiles only while dns_error is registered with std::is_error_code_enum, so this line also
    // guards the implicit conversion.
    std::error_code ec = dns_error::PUNY_DECODE_ERROR;
    EXPECT_EQ(&ec.category(), &cat);
    EXPECT_EQ(&strings::make_error_code(dns_error::PUNY_ENCODE_ERROR).category(), &cat);
}

TEST(DomainToAscii, ConvertsNonAsciiLabelsOnly)
{
    struct Case {
        std::string name;
        std::string expected;
    };
    // Some literals are split, as in "\xBC" "cher", because a hex escape takes every hex digit
    // that follows and would swallow the c.
    const Case cases[] = {
        {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
        {"m\xC3\xBCnchen.de", "xn--mnchen-3ya.de"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "xn--wgv71a"},
        {"M\xC3\xBCnchen.de", "xn--Mnchen-3ya.de"},
        {"Example.COM", "Example.COM"},
        {"xn--abc.com", "xn--abc.com"},
        {"b\xC3\xBC" "cher..example.", "xn--bcher-kva..example."},
        {".b\xC3\xBC" "cher", ".xn--bcher-kva"},
        {"", ""},
        {"Voice.\xC3\xA9t\xC3\xA9.Example", "Voice.xn--t-9fab.Example"},
    };
    for (const auto& c : cases) {
        // Starts as an error so that the check below proves that success clears it.
        std::error_code ec = dns_error::PUNY_DECODE_ERROR;
        EXPECT_EQ(strings::domain_to_ascii(c.name, ec), c.expected) << c.name;
        EXPECT_FALSE(ec) << c.name;
    }
}

TEST(DomainToAscii, InvalidUtf8FailsWithEmptyResult)
{
    struct Case {
        std::string name;
        std::error_code expected;
    };
    // The three failures differ: 28 cannot continue a sequence begun by C3, ED A0 80 spells the
    // surrogate U+D800, and the last name ends in the middle of a sequence.
    const Case cases[] = {
        {"a\xC3\x28.com", utf8_error::INVALID_UTF8_STRING},
        {"ok.\xC3\xA9\xED\xA0\x80", utf8_error::INVALID_UNICODE_CODEPOINT},
        {"\xC3\xA9.x\xC3", utf8_error::BUFFER_TOO_SMALL},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // The result is empty even where an earlier label, such as "ok", was fine; no
        // half-converted name comes back.
        EXPECT_EQ(strings::domain_to_ascii(c.name, ec), "");
        EXPECT_EQ(ec, c.expected) << velmora_test::to_hex(c.name);
    }
}

TEST(DomainToUnicode, DecodesLowerCaseAcePrefixOnly)
{
    struct Case {
        std::string name;
        std::string expected;
    };
    // The prefix is matched exactly, so "XN--" stays as it is. A bare "xn--" has an empty Punycode
    // part, which is valid and decodes to an empty label.
    const Case cases[] = {
        {"xn--bcher-kva.example", "b\xC3\xBC" "cher.example"},
        {"XN--bcher-kva.example", "XN--bcher-kva.example"},
        {"xn--.com", ".com"},
        {"xn--wgv71a", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"a.xn--mnchen-3ya..", "a.m\xC3\xBCnchen.."},
        {"plain.example", "plain.example"},
        {"axn--b.com", "axn--b.com"},  // the prefix must start the label
    };
    for (const auto& c : cases) {
        std::error_code ec = dns_error::PUNY_ENCODE_ERROR;
        EXPECT_EQ(strings::domain_to_unicode(c.name, ec), c.expected) << c.name;
        EXPECT_FALSE(ec) << c.name;
    }
}

TEST(DomainToUnicode, BadPunycodeFailsWithEmptyResult)
{
    struct Case {
        std::string name;
        std::error_code expected;
    };
    const Case cases[] = {
        {"xn--\xC3\xBC-abc", dns_error::PUNY_DECODE_ERROR},
        {"xn--a\xE2\x82\xAC", dns_error::PUNY_DECODE_ERROR},
        {"ok.xn--99999999999", dns_error::PUNY_DECODE_ERROR},
        {"xn--ls8h", {}},  // U+1F4A9, valid
        // Decodes to a surrogate, which is no code point.
        {"xn--" + [] {
             // The encoder does not check code points, so it can build the Punycode of a lone
             // surrogate. Decoding the digits then succeeds, and the error arises only when the
             // result is turned into UTF-8, hence the utf8_error.
             strings::punycode_status status;
             return encode(std::u32string(1, char32_t(0xD800)), status);
         }(),
         utf8_error::INVALID_UNICODE_CODEPOINT},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        const std::string result = strings::domain_to_unicode(c.name, ec);
        EXPECT_EQ(ec, c.expected) << c.name;
        // The valid entry expects no error, so the rule of an empty result does not apply to it.
        if (c.expected) {
            EXPECT_EQ(result, "") << c.name;
        }
    }
}

TEST(LabelToPunycode, ReportsAsciiLabels)
{
    std::error_code ec;
    bool ascii = false;
    // When the flag is passed, an ASCII label gives an empty string and a true flag, so the caller
    // must read the flag before using the result.
    EXPECT_EQ(strings::label_to_punycode("abc", ec, &ascii), "");
    EXPECT_TRUE(ascii);
    EXPECT_EQ(strings::label_to_punycode("abc", ec), "abc-");  // without the flag ASCII is encoded too
    // The flag is still true from the first call, so the next check proves that it is written in
    // both cases.
    EXPECT_EQ(strings::label_to_punycode("b\xC3\xBC" "cher", ec, &ascii), "bcher-kva");
    EXPECT_FALSE(ascii);
    EXPECT_FALSE(ec);
    // Takes the bare Punycode; the "xn--" prefix belongs to the domain functions.
    EXPECT_EQ(strings::punycode_to_label("bcher-kva", ec), "b\xC3\xBC" "cher");
}

// Python's idna codec adds nameprep, which leaves lower-case NFC names as they are; for those both must agree.
TEST(DomainNames, AgreeWithPythonIdnaCodecOnLowerCaseNames)
{
    const std::vector<std::string> names = {
        "b\xC3\xBC" "cher.example", "m\xC3\xBCnchen.de", "\xE6\x97\xA5\xE6\x9C\xAC.jp", "plain.example.com",
        "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.\xD1\x80\xD1\x84", "caf\xC3\xA9.fr",
        "\xEC\x84\xB8\xEA\xB3\x84.example", "a.b\xC3\xA9.c", "\xCE\xB5\xCE\xBB.gr",
    };
    std::vector<std::string> args;
    for (const auto& n : names)
        args.push_back(velmora_test::to_hex(n));
    // For each name Python prints the ASCII form, a space and the hex of the name decoded back;
    // the expected text below must keep that exact layout.
    auto r = velmora_test::run_python(
        "import sys\n"
        "for h in sys.argv[1:]:\n"
        "    a = bytes.fromhex(h).decode('utf-8').encode('idna')\n"
        "    print(a.decode('ascii'), a.decode('idna').encode('utf-8').hex())\n",
        args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string expected;
    for (const auto& n : names) {
        std::error_code ec;
        const std::string ascii = strings::domain_to_ascii(n, ec);
        EXPECT_FALSE(ec) << n;
        const std::string back = strings::domain_to_unicode(ascii, ec);
        EXPECT_FALSE(ec) << n;
        // Checked apart from Python, so a name that fails the round trip is reported by itself.
        EXPECT_EQ(back, n);
        expected += ascii + " " + velmora_test::to_hex(back) + "\n";
    }
    EXPECT_EQ(r.out, expected);
}
