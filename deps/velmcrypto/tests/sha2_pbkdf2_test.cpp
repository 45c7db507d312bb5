// SHA-2 against FIPS 180-4 examples and PBKDF2-HMAC-SHA-512 against Python's hashlib.
#include "velmcrypto/src/pbkdf2.h"
#include "velmcrypto/src/sha2.h"

#include <gtest/gtest.h>

#include <string>

#include "test_tools.h"

namespace sha2 = com::velmora::velmcrypto::sha2;
using velmora_test::to_hex;

namespace {

// The cast views the string's own storage without copying, so the pointer holds only while the
// string lives unchanged. Lengths are passed separately, because a message may contain NUL bytes.
const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

const std::string abc = "abc";
// These 56 bytes fit one 64-byte block, but with the 0x80 padding byte and the 8-byte length they
// need 65, so the padding spills into a second block.
const std::string two_block_256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for the 128-byte block of SHA-512: 112 message bytes, one padding byte and a
// 16-byte length make 129.
const std::string two_block_512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

}  // namespace

TEST(Sha2, OneShotFips180Examples) {
    struct Case {
        int (*fn)(const uint8_t*, size_t, uint8_t*);
        size_t size;
        const std::string* message;
        const char* digest;
    };
    const Case cases[] = {
        {sha2::sha224, 28, &abc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {sha2::sha256, 32, &abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {sha2::sha256, 32, &two_block_256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {sha2::sha384, 48, &abc,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {sha2::sha512, 64, &abc,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {sha2::sha512, 64, &two_block_512,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    };
    for (const Case& c : cases) {
        // Sized for the longest digest. Only the first c.size bytes are compared, so SHA-224 uses
        // 28 of the 64.
        uint8_t out[64] = {};
        EXPECT_EQ(c.fn(bytes(*c.message), c.message->size(), out), 0);
        EXPECT_EQ(to_hex(out, c.size), c.digest);
    }
}

// The incremental objects over the FIPS 180-4 million-'a' message fed in uneven pieces.
TEST(Sha2, IncrementalMillionA) {
    struct Case {
        int kind;
        const char* digest;
    };
    const Case cases[] = {
        {sha2::kind_sha256, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {sha2::kind_sha512,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
         "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    // 997 is odd, so piece ends drift through the 64-byte and 128-byte blocks instead of always
    // meeting their edges. The million bytes arrive as 1003 full pieces and a last one of 9.
    const std::string piece(997, 'a');
    for (const Case& c : cases) {
        std::unique_ptr<sha2::Sha2::Impl> sha;
        sha2::Sha2::create(c.kind, sha);
        // A fatal check, since the loop below dereferences the pointer.
        ASSERT_NE(sha, nullptr);
        size_t left = 1000000;
        while (left > 0) {
            size_t n = std::min(left, piece.size());
            ASSERT_TRUE(sha->update(bytes(piece), n));
            left -= n;
        }
        auto [digest, size] = sha->finish();
        ASSERT_NE(digest, nullptr);
        // The size comes from the object itself, so a wrong digest length fails here too.
        EXPECT_EQ(to_hex(digest.get(), size), c.digest);
    }
}

TEST(Sha2, UnknownKindGivesNull) {
    std::unique_ptr<sha2::Sha2::Impl> sha;
    // The pointer is filled first, so the final check proves that an unknown kind clears an
    // earlier object rather than leaving it in place.
    sha2::Sha2::create(sha2::kind_sha256, sha);
    sha2::Sha2::create(2, sha);
    EXPECT_EQ(sha, nullptr);
}

TEST(Sha2, AlgorithmIdentifiers) {
    // The last number does not follow digest size: SHA-224 ends in 4, while SHA-256, SHA-384 and
    // SHA-512 end in 1, 2 and 3.
    EXPECT_EQ(sha2::sha224_oid(), (std::vector<uint32_t>{2, 16, 840, 1, 101, 3, 4, 2, 4}));
    EXPECT_EQ(sha2::sha256_oid(), (std::vector<uint32_t>{2, 16, 840, 1, 101, 3, 4, 2, 1}));
    EXPECT_EQ(sha2::sha384_oid(), (std::vector<uint32_t>{2, 16, 840, 1, 101, 3, 4, 2, 2}));
    EXPECT_EQ(sha2::sha512_oid(), (std::vector<uint32_t>{2, 16, 840, 1, 101, 3, 4, 2, 3}));
}

TEST(Pbkdf2, MatchesPythonHashlib) {
    struct Case {
        std::string password;
        std::string salt;
        uint32_t iterations;
        size_t key_length;
    };
    // One output block is 64 bytes. Lengths 20, 32 and 48 cut the first block short, 64 takes it
    // whole, and 100 takes it plus 36 bytes of the second. The explicit lengths 5 keep the
    // embedded NULs, where a plain literal would stop at "pa".
    const Case cases[] = {
        {"password", "salt", 1, 64},
        {"password", "salt", 2, 20},
        {"correct horse battery staple", "user@example.org", 10000, 48},   // login key shape
        {"", "salt", 3, 32},
        {std::string("pa\0ss", 5), std::string("sa\0lt", 5), 4, 100},     // more than one output block
    };
    for (const Case& c : cases) {
        // Password and salt travel as hex because a command-line argument cannot carry a NUL byte.
        auto ref = velmora_test::run_python(
            "import sys, hashlib\n"
            "p, s = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])\n"
            "print(hashlib.pbkdf2_hmac('sha512', p, s, int(sys.argv[3]), int(sys.argv[4])).hex())\n",
            {to_hex(c.password), to_hex(c.salt), std::to_string(c.iterations), std::to_string(c.key_length)});
        ASSERT_EQ(ref.exit_code, 0) << ref.err;
        std::vector<uint8_t> key(c.key_length);
        ASSERT_TRUE(com::velmora::velmcrypto::pbkdf2_hmac_sha512(bytes(c.password), c.password.size(), bytes(c.salt),
                                                                 c.salt.size(), c.key_length, c.iterations, key.data()));
        // Python's print ends its output with a line feed, so one is added before comparing.
        EXPECT_EQ(to_hex(key.data(), key.size()) + "\n", ref.out) << c.password;
    }
}
