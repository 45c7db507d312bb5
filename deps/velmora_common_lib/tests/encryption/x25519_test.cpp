// X25519: RFC 7748 vectors, agreement with libsodium and python3-cryptography on random keys, the scalar and
// u-coordinate decoding, and refusal of keys that would give a predictable secret.
#include "velmora_common_lib/src/encryption/x25519.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_tools.h"

using namespace com::velmora::encryption;
using velmora_test::from_hex;
using velmora_test::to_hex;

namespace {

// The hex helper hands back raw bytes in a string, while the x25519 functions take byte vectors.
// Each char is converted to uint8_t, so 0xa5 stays 0xa5 whether or not char is signed.
std::vector<uint8_t> bytes(const std::string& hex)
{
    const std::string raw = from_hex(hex);
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

std::string hex(const std::vector<uint8_t>& v) { return to_hex(v.data(), v.size()); }

// RFC 7748's decodeScalar25519: our primitive expects an already clamped scalar.
std::vector<uint8_t> clamp(std::vector<uint8_t> k)
{
    // Clearing the low three bits makes the scalar a multiple of 8, and byte 31 gets bit 255
    // cleared and bit 254 set. In the second vector below 0x4b becomes 0x48 and the last byte 0x0d
    // becomes 0x4d. The vector is taken by value, so the caller's raw scalar stays as it was.
    k[0] &= 0xF8;
    k[31] = static_cast<uint8_t>((k[31] & 0x7F) | 0x40);
    return k;
}

// RFC 7748's decodeUCoordinate for 255-bit keys masks the top bit.
std::vector<uint8_t> mask_top(std::vector<uint8_t> u)
{
    // x25519_scalarmult does not ignore bit 255 of u but reduces it modulo p, so RFC inputs must
    // be masked first. The second vector ends in 0x93, which becomes 0x13; unmasked, it would act
    // as a u that is 19 larger.
    u[31] &= 0x7F;
    return u;
}

}  // namespace

TEST(X25519, Rfc7748Section5_2Vectors)
{
    struct Row {
        const char* scalar;
        const char* u;
        const char* out;
    } rows[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(hex(x25519_scalarmult(clamp(bytes(row.scalar)), mask_top(bytes(row.u)))), row.out) << row.scalar;
    }
}

TEST(X25519, Rfc7748Section5_2Iterations)
{
    std::vector<uint8_t> k(32, 0), u(32, 0);
    // Scalar and u both start as the little-endian number 9, which is also the base point.
    k[0] = u[0] = 9;
    for (int i = 1; i <= 1000; ++i) {
        // The result needs the old k and the old u, so it is held in r until u has taken over k.
        // Clamping and masking work on copies: the raw values are carried to the next round, and
        // storing the decoded ones would change the chain.
        std::vector<uint8_t> r = x25519_scalarmult(clamp(k), mask_top(u));
        u = k;
        k = r;
        if (i == 1) {
            EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, Rfc7748Section6_1DiffieHellman)
{
    const auto alice = bytes("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob = bytes("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const auto alice_pub = x25519_public_key(clamp(alice));
    const auto bob_pub = x25519_public_key(clamp(bob));
    EXPECT_EQ(hex(alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const auto k1 = x25519_shared_secret(clamp(alice), bob_pub);
    const auto k2 = x25519_shared_secret(clamp(bob), alice_pub);
    // Both results must hold a value before they are dereferenced below, hence ASSERT and not
    // EXPECT.
    ASSERT_TRUE(k1 && k2);
    EXPECT_EQ(hex(*k1), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(*k1, *k2);
}

TEST(X25519, AgreesWithLibsodiumOnRandomKeys)
{
    // sodium_init returns 0 the first time, 1 when the library is already initialised and -1 on
    // failure, so another test having called it first is fine.
    ASSERT_GE(sodium_init(), 0);
    for (int i = 0; i < 200; ++i) {
        const auto own = x25519_make_private_key();
        const auto peer = x25519_make_private_key();
        const auto own_pub = x25519_public_key(own);
        // One buffer serves all three libsodium calls in a round; each comparison has to come
        // before the next call overwrites it.
        std::vector<uint8_t> want(32);
        ASSERT_EQ(crypto_scalarmult_base(want.data(), own.data()), 0);
        EXPECT_EQ(own_pub, want);
        const auto peer_pub = x25519_public_key(peer);
        ASSERT_EQ(crypto_scalarmult(want.data(), own.data(), peer_pub.data()), 0);
        const auto secret = x25519_shared_secret(own, peer_pub);
        ASSERT_TRUE(secret);
        EXPECT_EQ(*secret, want);
        // Any u below 2^255, not only points of the curve.
        auto u = random_bytes(32);
        // libsodium masks bit 255 while x25519_scalarmult counts it as 19, so the two agree on
        // random input only with the bit cleared.
        u[31] &= 0x7F;
        // libsodium returns non-zero when the result is all zero, as for a point of small order.
        // Such a u is passed over here; SharedSecretRefusesPredictableResults covers those points.
        if (crypto_scalarmult(want.data(), own.data(), u.data()) == 0) {
            EXPECT_EQ(x25519_scalarmult(own, u), want);
        }
    }
}

TEST(X25519, AgreesWithPythonCryptography)
{
    ASSERT_TRUE(velmora_test::python_has_modules({"cryptography"})) << "python3-cryptography missing";
    std::vector<std::vector<uint8_t>> own, peer;
    std::string args;
    for (int i = 0; i < 16; ++i) {
        own.push_back(x25519_make_private_key());
        peer.push_back(x25519_make_private_key());
        // One line per pair, private keys only. The script reads them from standard input and
        // answers with one line of three words: both public keys and the secret.
        args += hex(own.back()) + " " + hex(peer.back()) + "\n";
    }
    const char* script = R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
for line in sys.stdin:
    a, b = (X25519PrivateKey.from_private_bytes(bytes.fromhex(w)) for w in line.split())
    pub = lambda k: k.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    print(pub(a).hex(), pub(b).hex(), a.exchange(b.public_key()).hex())
)PY";
    const auto result = velmora_test::run_python(script, {}, args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream lines(result.out);
    for (int i = 0; i < 16; ++i) {
        std::string own_pub, peer_pub, secret;
        // Answers come back in the order the pairs were written, so the i-th line belongs to
        // own[i] and peer[i]. Output that is too short fails here and is not compared as empty
        // strings.
        ASSERT_TRUE(lines >> own_pub >> peer_pub >> secret);
        EXPECT_EQ(hex(x25519_public_key(own[i])), own_pub);
        EXPECT_EQ(hex(x25519_public_key(peer[i])), peer_pub);
        const auto ours = x25519_shared_secret(own[i], x25519_public_key(peer[i]));
        ASSERT_TRUE(ours);
        EXPECT_EQ(hex(*ours), secret);
    }
}

TEST(X25519, ScalarBit254IsForcedAndBit255Ignored)
{
    const auto key = x25519_make_private_key();
    const auto u = x25519_public_key(x25519_make_private_key());
    auto with_255 = key;
    // A made key has bit 255 clear and bit 254 set, so each change really alters the input. A last
    // byte of 0x5a becomes 0xda here and 0x1a below, and both must decode to 0x5a again.
    with_255[31] |= 0x80;
    auto without_254 = key;
    without_254[31] &= static_cast<uint8_t>(~0x40);
    EXPECT_EQ(x25519_scalarmult(with_255, u), x25519_scalarmult(key, u));
    EXPECT_EQ(x25519_scalarmult(without_254, u), x25519_scalarmult(key, u));
}

TEST(X25519, PublicKeyIsTheScalarTimesNineForAnyScalar)
{
    // Unclamped scalars too: the low three bits count, bit 254 is forced and bit 255 ignored.
    const std::vector<uint8_t> nine = bytes("0900000000000000000000000000000000000000000000000000000000000000");
    for (int i = 0; i < 32; ++i) {
        auto k = random_bytes(32);
        // ORing in i & 7 makes sure that unclamped low bits occur: with i = 7 a first byte of 0x50
        // becomes 0x57. Both functions must treat them alike.
        k[0] = static_cast<uint8_t>(k[0] | (i & 7));
        if (i & 8) k[31] = static_cast<uint8_t>(k[31] ^ 0xC0);
        EXPECT_EQ(hex(x25519_public_key(k)), hex(x25519_scalarmult(k, nine))) << hex(k);
    }
    // A multiple of the group order (4L, within the decoded scalars) gives the identity's u = 0 on both paths.
    const auto four_l = bytes("b44fd773698c49605973de8b7ae77b5300000000000000000000000000000040");
    // The last byte of 4L is 0x40, so bit 254 is already set and decoding leaves the number
    // unchanged. The base point has order L, so any multiple of L takes it to the identity.
    EXPECT_EQ(hex(x25519_public_key(four_l)), std::string(64, '0'));
    EXPECT_EQ(hex(x25519_scalarmult(four_l, nine)), std::string(64, '0'));
}

TEST(X25519, UCoordinateTopBitIsReducedModuloP)
{
    // u + 2^255 is u + 19 modulo 2^255 - 19.
    const auto key = x25519_make_private_key();
    auto u = random_bytes(32);
    // With bits 254 and 255 clear, u + 19 stays below p, so plus19 is a canonical encoding.
    u[31] &= 0x3F;
    // The largest first byte is then 127, and 127 + 19 = 146 still fits.
    u[0] &= 0x7F;  // u + 19 needs no carry out of byte 0
    auto high = u;
    high[31] |= 0x80;
    auto plus19 = u;
    plus19[0] = static_cast<uint8_t>(plus19[0] + 19);
    EXPECT_EQ(x25519_scalarmult(key, high), x25519_scalarmult(key, plus19));
    // Non-canonical encodings below 2^255: p + 9 acts as 9.
    auto p_plus_9 = bytes("f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    // p is stored as 0xed, thirty bytes of 0xff and 0x7f; 0xed + 9 = 0xf6 gives the first byte
    // above. Since u = 9 is the base point, the result has to be the public key.
    EXPECT_EQ(x25519_scalarmult(key, p_plus_9), x25519_public_key(key));
    // The largest encoding, 2^256 - 1, is 2p + 37.
    std::vector<uint8_t> thirty_seven(32, 0);
    thirty_seven[0] = 37;
    // 2p is 2^256 - 38, so (2^256 - 1) - 2p = 37.
    EXPECT_EQ(x25519_scalarmult(key, std::vector<uint8_t>(32, 0xff)), x25519_scalarmult(key, thirty_seven));
}

TEST(X25519, SharedSecretRefusesPredictableResults)
{
    const auto key = x25519_make_private_key();
    // Points of small order (and their non-canonical forms) give an all-zero result.
    const char* small_order[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    for (const char* u : small_order) {
        // A made key is a multiple of 8, which cancels the order of each of these points. The last
        // three rows are p - 1, p and p + 1, so the final two are 0 and 1 again in another
        // encoding. The plain multiplication returns the zeros; only x25519_shared_secret turns
        // them into a refusal.
        EXPECT_EQ(hex(x25519_scalarmult(key, bytes(u))), std::string(64, '0')) << u;
        EXPECT_FALSE(x25519_shared_secret(key, bytes(u))) << u;
    }
    const auto peer = x25519_public_key(x25519_make_private_key());
    EXPECT_FALSE(x25519_shared_secret(key, std::vector<uint8_t>(peer.begin(), peer.end() - 1)));
    auto longer = peer;
    // The added zero byte leaves the little-endian number unchanged, yet 33 bytes are refused: the
    // length itself is checked.
    longer.push_back(0);
    EXPECT_FALSE(x25519_shared_secret(key, longer));
    EXPECT_FALSE(x25519_shared_secret(std::vector<uint8_t>(31, 1), peer));
    // The same key and peer at their right lengths are accepted, so the refusals above come from
    // the lengths.
    EXPECT_TRUE(x25519_shared_secret(key, peer));
}

// These two functions return a plain vector and answer a wrong length with 32 zero bytes, where
// x25519_shared_secret returns no value. From x25519_scalarmult a caller cannot tell this apart
// from the result for a small-order point.
TEST(X25519, WrongLengthsGiveZeroKeys)
{
    EXPECT_EQ(x25519_public_key(std::vector<uint8_t>(31, 7)), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(x25519_public_key({}), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(x25519_scalarmult(std::vector<uint8_t>(32, 7), std::vector<uint8_t>(33, 9)), std::vector<uint8_t>(32, 0));
}

TEST(X25519, KeysFromBase64)
{
    const auto key = x25519_public_key(x25519_make_private_key());
    const std::string text = bytes_to_base64(key);
    // 32 bytes make 11 groups of three, the last one padded, and 11 * 4 = 44 characters.
    EXPECT_EQ(text.size(), 44u);
    const auto back = x25519_key_from_base64(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, key);
    struct Row {
        std::string text;
        const char* why;
    } refused[] = {
        {bytes_to_base64(std::vector<uint8_t>(31, 1)), "31 bytes"},
        {bytes_to_base64(std::vector<uint8_t>(33, 1)), "33 bytes"},
        {text.substr(0, 20) + "*" + text.substr(21), "character outside the alphabet"},
        {"", "empty"},
        {"not base64 at all!", "garbage"},
    };
    // Encodings of 31 and 33 bytes are 44 characters long as well, so the text's length cannot
    // expose them; the decoded size has to be checked. The row with "*" also keeps 44 characters
    // and differs from a valid key in one place.
    for (const auto& row : refused) EXPECT_FALSE(x25519_key_from_base64(row.text)) << row.why;
    EXPECT_EQ(bytes_to_base64({}), "");
}

TEST(X25519, PrivateKeysAreClampedAndFresh)
{
    // Kept as texts: GCC 12 sees an impossible size in the comparison of byte vectors in a set.
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto key = x25519_make_private_key();
        ASSERT_EQ(key.size(), 32u);
        EXPECT_EQ(key[0] & 0x07, 0);
        EXPECT_EQ(key[31] & 0x80, 0);
        EXPECT_EQ(key[31] & 0x40, 0x40);
        // Built from iterators, the string keeps all 32 bytes, including zero bytes that would end
        // a C string.
        seen.insert(std::string(key.begin(), key.end()));
    }
    // A repeated key would be dropped by the set and leave fewer than 100 entries.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(X25519, RandomBytes)
{
    EXPECT_TRUE(random_bytes(0).empty());
    EXPECT_EQ(random_bytes(1000).size(), 1000u);
    EXPECT_EQ(random_string(10).size(), 10u);
    // Two equal draws of 16 uniformly random bytes have a chance of 2^-128, so a match means the
    // generator repeats itself.
    EXPECT_NE(random_bytes(16), random_bytes(16));
}
