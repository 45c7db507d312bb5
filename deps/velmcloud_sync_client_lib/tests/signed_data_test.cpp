// Byte order of signed numbers, and our Ed25519 signatures checked by libsodium's verifier.
#include "velmcloud_sync_client_lib/src/lib/signed_data.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "test_tools.h"
#include "velmcrypto/src/keychain/key_chain_ptr.h"

using namespace com::velmora::account;
using velmora_test::to_hex;

TEST(SignedBytes, NumbersAreWrittenMostSignificantFirst)
{
    EXPECT_EQ(to_hex(to_be_bytes(0)), "0000000000000000");
    EXPECT_EQ(to_hex(to_be_bytes(UINT64_MAX)), "ffffffffffffffff");
    EXPECT_EQ(to_hex(to_be_bytes(0x0102030405060708ULL)), "0102030405060708");
    EXPECT_EQ(to_hex(to_be_bytes32(0x01020304U)), "01020304");
    // Reversing twice gives the number back, and one reversal swaps the outermost bytes first:
    // 01..08 becomes 08..01.
    EXPECT_EQ(reverse_bytes(0x0102030405060708ULL), 0x0807060504030201ULL);
    EXPECT_EQ(reverse_bytes(reverse_bytes(0x1122334455667788ULL)), 0x1122334455667788ULL);
}

TEST(SignedBytes, OurSignaturesVerifyWithLibsodiumAndAnyFlippedBitFails)
{
    // sodium_init answers 0 the first time and 1 when the library is already set up; only a
    // negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    com::velmora3::vl3cert::Public_Key pub;
    com::velmora3::vl3cert::Private_Key priv;
    com::velmora3::vl3cert::generate_key_pair(pub, priv);
    const std::string key(reinterpret_cast<const char*>(pub.key.data), 32);
    const std::string secret(reinterpret_cast<const char*>(priv.key.data), 32);

    // An empty message, one with a zero byte inside, and one longer than a single hash block. The
    // 18 is needed: built from the literal alone, the string would end at the zero byte.
    for (const std::string& message : {std::string(), std::string("with a \0 zero byte", 18), std::string(300, 'x')}) {
        const std::string signature = ed25519_sign(message, key, secret);
        ASSERT_EQ(signature.size(), 64u);
        EXPECT_EQ(signature, ed25519_sign(message, key, secret)) << "deterministic";
        // libsodium verifies independently of our own code. If signing and verifying here shared a
        // mistake, verify_signed_bytes would accept the signature and this check would not.
        EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                              reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                              pub.key.data),
                  0)
            << message.size();
        EXPECT_TRUE(verify_signed_bytes(signature, message, key));

        // The first and last bit of each 32-byte half of the signature. Bit 255, for example, is
        // bit 7 of byte 31, the end of the first half, and bit 256 is bit 0 of byte 32.
        for (size_t bit : {0u, 255u, 256u, 511u}) {
            std::string bad = signature;
            bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
            EXPECT_FALSE(verify_signed_bytes(bad, message, key)) << "signature bit " << bit;
        }
        std::string other_key = key;
        other_key[3] ^= 0x10;
        EXPECT_FALSE(verify_signed_bytes(signature, message, other_key));
        // The empty message has no last byte to change, and back() on an empty string is
        // undefined.
        if (!message.empty()) {
            std::string changed = message;
            changed.back() ^= 0x01;
            EXPECT_FALSE(verify_signed_bytes(signature, changed, key));
        }
    }
}

TEST(SignedBytes, MalformedInputIsRefused)
{
    com::velmora3::vl3cert::Public_Key pub;
    com::velmora3::vl3cert::Private_Key priv;
    com::velmora3::vl3cert::generate_key_pair(pub, priv);
    const std::string key(reinterpret_cast<const char*>(pub.key.data), 32);
    const std::string secret(reinterpret_cast<const char*>(priv.key.data), 32);
    const std::string signature = ed25519_sign("m", key, secret);
    // The second half of an Ed25519 signature is a number below the group order, which is less
    // than 2^253, so the three top bits of byte 63 are clear in a genuine signature. Setting any
    // one of them makes the number too large, and it has to be refused.
    for (uint8_t top : {0x20, 0x40, 0x80}) {
        std::string high = signature;
        high[63] = static_cast<char>(high[63] | top);
        EXPECT_FALSE(verify_signed_bytes(high, "m", key)) << int(top);
    }
    // One byte short and one too many, for the signature and for the keys. Verifying answers
    // false; signing answers an empty string, so a caller has to check for that before it sends
    // the result.
    EXPECT_FALSE(verify_signed_bytes(signature.substr(0, 63), "m", key));
    EXPECT_FALSE(verify_signed_bytes(signature + "x", "m", key));
    EXPECT_FALSE(verify_signed_bytes(signature, "m", key.substr(0, 31)));
    EXPECT_TRUE(ed25519_sign("m", key.substr(0, 31), secret).empty());
    EXPECT_TRUE(ed25519_sign("m", key, secret + "x").empty());
}
