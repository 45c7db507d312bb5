// SHA-1, lenient Base64, XOR and the identifier text functions.
#include "velmora_common_lib/src/common_crypt_functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_tools.h"
#include "velmlog/src/lib/logconsole.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/randomnumber.h"

using namespace com::velmora;
using velmora_test::from_hex;
using velmora_test::to_hex;

namespace {

// Each test runs SetUp first, so the descriptors are registered before a digest or key function is
// called. Registration repeats for each test in the same process and has to tolerate that.
class CommonCrypt : public ::testing::Test {
protected:
    void SetUp() override { register_crypto_descriptors(); }
};

// The pointer borrows the string's storage and copies nothing. A temporary argument is fine inside
// one call expression, since it lives until that expression ends; storing the pointer would leave
// it dangling.
const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Decodes with the given capacity; returns the bytes, or "<error>" when the error flag was set.
std::string decode(const std::string& text, uint32_t capacity = 64) {
    std::string out(capacity, '\0');
    // Starts at a non-zero value, so a decoder that never writes the flag shows up as "<error>"
    // and not as success.
    int error = -1;
    uint32_t n = base64_decode(text.data(), text.size(), reinterpret_cast<uint8_t*>(out.data()), capacity, error);
    if (error != 0) {
        // A failed decode must also report zero bytes, so a caller that looks only at the length
        // takes nothing from the buffer.
        EXPECT_EQ(n, 0u);
        return "<error>";
    }
    EXPECT_EQ(error, 0);
    return out.substr(0, n);
}

}  // namespace

// FIPS 180 examples.
TEST_F(CommonCrypt, Sha1Digests) {
    // The second message is 56 bytes long: with the padding byte and the 8-byte length it needs 65
    // bytes, one more than a block, so the padding spills into a second block. The empty message
    // still has a digest.
    const std::pair<std::string, const char*> cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const auto& [message, digest] : cases) {
        uint8_t out[20];
        sha1_digest(out, bytes(message), static_cast<uint32_t>(message.size()));
        EXPECT_EQ(to_hex(out, 20), digest);
    }
    EXPECT_EQ(sha1_base64(bytes(std::string("abc")), 3), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    // Differs from sha1_digest, which hashes an empty message: here length 0 gives an empty text,
    // even with a valid pointer.
    EXPECT_EQ(sha1_base64(bytes(std::string("abc")), 0), "");   // no digest of nothing
}

TEST_F(CommonCrypt, Base64Rfc4648Vectors) {
    // Lengths 0 to 6 cover each remainder of a division by three twice or more: one byte left over
    // ends in "==", two end in "=", none needs no padding.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(base64_encode(bytes(plain), plain.size()), text);
        EXPECT_EQ(decode(text), plain);
    }
}

// The decoder skips what is not in the alphabet; it fails only on a dangling character or a lack of room.
TEST_F(CommonCrypt, Base64LenientDecoding) {
    // In the last case "Zm9v" alone would give "foo", but the fifth character carries only 6 bits,
    // too few for a byte, and the whole decode fails rather than returning the first three bytes.
    const std::pair<const char*, const char*> cases[] = {
        {"Zm9v\nYmFy", "foobar"},
        {"Zm9v\r\nYmFy\r\n", "foobar"},
        {"Zm9v YmFy", "foobar"},
        {"Zm9v*Ym@Fy", "foobar"},
        {"\tZm9vYg==", "foob"},
        {"Zm9vY", "<error>"},   // one dangling character
    };
    for (const auto& [text, plain] : cases) {
        EXPECT_EQ(decode(text), plain) << text;
    }
}

TEST_F(CommonCrypt, Base64DecodeCapacity) {
    // Four characters make three bytes, so a capacity of exactly 3 is enough: no room is needed
    // for a terminator.
    EXPECT_EQ(decode("YWJj", 3), "abc");
    EXPECT_EQ(decode("YWJj", 2), "<error>");
    // 2 * capacity + 6 characters is the longest text looked at; one more is refused before decoding, even
    // when most of it would be skipped.
    EXPECT_EQ(decode("YWJj" + std::string(2 * 3 + 6 - 4, '\n'), 3), "abc");
    // For capacity 3 the limit is 12 characters. Four characters and 8 newlines reach it above and
    // pass; 9 newlines make 13 and fail, although the decoded bytes would still fit.
    EXPECT_EQ(decode("YWJj" + std::string(2 * 3 + 7 - 4, '\n'), 3), "<error>");
    EXPECT_EQ(decode("", 0), "");
}

TEST_F(CommonCrypt, XorTwiceRestores) {
    // Both texts are 19 characters long. xor_bytes gets a single length for the two buffers, so
    // the source must hold at least as many bytes as the target.
    std::string target = "the quick brown fox", source = "0123456789abcdefghi";
    const std::string original = target;
    xor_bytes(reinterpret_cast<uint8_t*>(target.data()), bytes(source), target.size());
    EXPECT_NE(target, original);
    // 0x74 ^ 0x30 is 0x44, which shows that bytes are paired from index 0.
    EXPECT_EQ(static_cast<uint8_t>(target[0]), 't' ^ '0');
    xor_bytes(reinterpret_cast<uint8_t*>(target.data()), bytes(source), target.size());
    EXPECT_EQ(target, original);
}

TEST_F(CommonCrypt, PublicKeyTextOfAnyKeyText) {
    RandomNumber generator;
    EccKeyPair pair;
    pair.create(generator);
    EXPECT_EQ(to_public_key_text(pair.private_key_text()), pair.public_key_text());
    EXPECT_EQ(to_public_key_text(pair.public_key_text()), pair.public_key_text());
    // Text that is no key comes back unchanged instead of raising an error. "Zm9vYmFy" is valid
    // Base64 for "foobar", so decoding alone does not make a text a key.
    for (const char* other : {"", "not a key", "Zm9vYmFy", "@@@"}) {
        EXPECT_EQ(to_public_key_text(other), other);
    }
}

TEST_F(CommonCrypt, UniqueIdToLettersAndHex) {
    const std::string id = "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=";   // SHA-1 of "abc"
    int32_t error = -1;
    std::string letters = unique_id_to_letters(id, error);
    EXPECT_EQ(error, 0);
    // Each nibble becomes the letter at that distance from 'a', high nibble first: 0xa9 gives "kj"
    // and 0x99 gives "jj". Twenty bytes make 40 letters.
    EXPECT_EQ(letters, "kjjjdodgehagibgklkdocfhbhifamcgmjmnanijn");
    EXPECT_EQ(unique_id_to_hex(id), std::make_pair(int32_t{0}, std::string("a9993e364706816aba3e25717850c26c9cd0d89d")));

    // The letter form also takes 32-byte ids, while the hex form below refuses the same id.
    std::string id32 = base64_encode(bytes(std::string(32, '\x1f')), 32);
    std::string bp;
    for (int i = 0; i < 32; ++i) {
        bp += "bp";   // 0x1f: high nibble 1, low nibble 15
    }
    EXPECT_EQ(unique_id_to_letters(id32, error), bp);
    EXPECT_EQ(error, 0);

    const std::string id16 = base64_encode(bytes(std::string(16, 'x')), 16);
    EXPECT_EQ(unique_id_to_letters(id16, error), "");
    EXPECT_EQ(error, 1540);
    EXPECT_EQ(unique_id_to_letters("Zm9vY", error), "");   // does not decode
    EXPECT_EQ(error, 1540);

    // The hex form tells two failures apart: 1538 for an id that decodes to too few bytes, 1 for
    // one that cannot be decoded into the buffer. The letter form answers 1540 for both a 16-byte
    // id and undecodable text.
    EXPECT_EQ(unique_id_to_hex(id16).first, 1538);
    EXPECT_EQ(unique_id_to_hex("Zm9vY").first, 1);
    EXPECT_EQ(unique_id_to_hex(id32).first, 1);   // too long for the 20-byte buffer
}

TEST_F(CommonCrypt, IsUniqueIdentifier) {
    const std::string good = "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=";
    EXPECT_TRUE(is_unique_identifier(good));
    std::string equals_inside = good;
    equals_inside[10] = '=';
    std::string wrong_end = good;
    wrong_end[27] = 'A';
    std::string bad_char = good;
    bad_char[3] = '-';
    // A valid id has 28 characters with '=' at index 27 and nowhere else. The list tries 27 and 29
    // characters, a wrong last character, an early '=', a '-' in place of '+', and the empty text.
    for (const std::string& bad : {good.substr(1), good + "=", wrong_end, equals_inside, bad_char, std::string()}) {
        EXPECT_FALSE(is_unique_identifier(bad)) << bad;
    }
}

TEST_F(CommonCrypt, RandomText) {
    RandomNumber generator;
    for (int length : {1, 17, 40}) {
        std::string text = random_text(&generator, length);
        EXPECT_EQ(text.size(), static_cast<size_t>(length));
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+'; }))
            << text;
    }
    // Uses the longest length, where two equal draws are practically impossible; at length 1 they
    // would be common.
    EXPECT_NE(random_text(&generator, 40), random_text(&generator, 40));
}

TEST_F(CommonCrypt, RandomTextLengthOutsideRangeIsABrokenInvariant) {
    RandomNumber generator;
    // EXPECT_EXIT runs the block in a child process and matches its standard error. The console
    // logger is created inside the block so that it exists in the child, where the assertion text
    // has to be printed before the exit with code 1.
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            random_text(&generator, 0);
        },
        ::testing::ExitedWithCode(1), "Crypt.*Assertion \"length > 0\"");
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            random_text(&generator, 41);
        },
        ::testing::ExitedWithCode(1), "Crypt.*Assertion \"length <= 40\"");
}
