// P-256 keys on OpenSSL against the libtomcrypt ECC code that made and checked identity keys before (kept here
// only as the reference): same key records from the same generator state, signatures accepted both ways,
// the same shared secrets and the same verdicts on malformed input; and against python3-cryptography.
#include "velmora_common_lib/src/p256_key.h"

#include <gtest/gtest.h>

#include <tomcrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_tools.h"
#include "velmcrypto/src/sha2.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/randomnumber.h"

using namespace com::velmora;
using velmora_test::to_hex;

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const Bytes& bytes) {
    return to_hex(bytes.data(), bytes.size());
}

Bytes from_hex(const std::string& text) {
    const std::string raw = velmora_test::from_hex(text);
    return Bytes(raw.begin(), raw.end());
}

class P256KeyTest : public ::testing::Test {
protected:
    void SetUp() override { register_crypto_descriptors(); }
    RandomNumber m_Generator;
};

Bytes digest_of(const std::string& text) {
    Bytes digest(32);
    velmcrypto::sha2::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest.data());
    return digest;
}

// The earlier code path: a libtomcrypt key record of the given DER, released on scope exit.
struct Old_Key {
    explicit Old_Key(const Bytes& record) {
        ok = !record.empty() && ecc_import(record.data(), static_cast<unsigned long>(record.size()), &key) == CRYPT_OK;
    }
    ~Old_Key() {
        if (ok) ecc_free(&key);
    }
    Bytes exported(int type) {
        Bytes out(256);
        unsigned long length = out.size();
        EXPECT_EQ(ecc_export(out.data(), &length, type, &key), CRYPT_OK);
        out.resize(length);
        return out;
    }
    Bytes sign(const Bytes& digest, RandomNumber& generator) {
        Bytes out(128);
        unsigned long length = out.size();
        EXPECT_EQ(ecc_sign_hash(digest.data(), digest.size(), out.data(), &length, generator.state(),
                                RandomNumber::prng_index(), &key),
                  CRYPT_OK);
        out.resize(length);
        return out;
    }
    bool verifies(const Bytes& signature, const Bytes& digest) {
        if (signature.empty()) return false;  // libtomcrypt asserts on a null signature
        int valid = 0;
        return ecc_verify_hash(signature.data(), signature.size(), digest.data(), digest.size(), &valid, &key) ==
                   CRYPT_OK &&
               valid == 1;
    }
    ecc_key key{};
    bool ok = false;
};

Bytes old_made_record(RandomNumber& generator, int type) {
    ecc_key key;
    EXPECT_EQ(ecc_make_key(generator.state(), RandomNumber::prng_index(), 32, &key), CRYPT_OK);
    Bytes out(256);
    unsigned long length = out.size();
    EXPECT_EQ(ecc_export(out.data(), &length, type, &key), CRYPT_OK);
    ecc_free(&key);
    out.resize(length);
    return out;
}

P256_Key key_of(const Bytes& record) {
    P256_Key key;
    EXPECT_TRUE(key.read_record(record.data(), record.size()));
    return key;
}

}  // namespace

// Drawing from the same generator state, the OpenSSL path and the old one write the same key records, so an
// identity made from a restored generator comes out as it did. Fifty keys take in leading-zero and high-bit
// coordinates, which change the INTEGER encodings.
TEST_F(P256KeyTest, SameGeneratorStateGivesTheSameRecordsAsTheOldPath) {
    for (int i = 0; i < 50; ++i) {
        prng_state saved;
        std::memcpy(&saved, m_Generator.state(), sizeof saved);
        P256_Key ours;
        ASSERT_TRUE(m_Generator.make_ecc_key(ours));
        prng_state after_ours;
        std::memcpy(&after_ours, m_Generator.state(), sizeof after_ours);
        std::memcpy(m_Generator.state(), &saved, sizeof saved);
        const Bytes old_private = old_made_record(m_Generator, PK_PRIVATE);
        EXPECT_EQ(std::memcmp(&after_ours, m_Generator.state(), sizeof after_ours), 0) << "drew other bytes";
        EXPECT_EQ(hex(ours.record(true)), hex(old_private));
        Old_Key old(old_private);
        ASSERT_TRUE(old.ok);
        EXPECT_EQ(hex(ours.record(false)), hex(old.exported(PK_PUBLIC)));
    }
}

// Keys made before load and give the same texts; signatures of each path pass the other's verifier on the same
// keys, and a changed digest or signature fails in both.
TEST_F(P256KeyTest, SignaturesCrossBetweenOldAndNewPaths) {
    const Bytes digest = digest_of("clientinit proof");
    Bytes other = digest;
    other[5] ^= 0x10;
    for (int i = 0; i < 8; ++i) {
        const Bytes record = old_made_record(m_Generator, PK_PRIVATE);
        Old_Key old(record);
        ASSERT_TRUE(old.ok);
        P256_Key ours = key_of(record);
        ASSERT_TRUE(ours.is_private());
        EXPECT_EQ(hex(ours.record(true)), hex(record));
        EXPECT_EQ(hex(ours.record(false)), hex(old.exported(PK_PUBLIC)));

        const Bytes new_signature = ours.sign_digest(digest.data(), digest.size());
        const Bytes old_signature = old.sign(digest, m_Generator);
        ASSERT_FALSE(new_signature.empty());
        EXPECT_TRUE(old.verifies(new_signature, digest));
        EXPECT_TRUE(ours.verifies(old_signature.data(), old_signature.size(), digest.data(), digest.size()));
        P256_Key public_only = key_of(old.exported(PK_PUBLIC));
        EXPECT_FALSE(public_only.is_private());
        EXPECT_TRUE(public_only.verifies(new_signature.data(), new_signature.size(), digest.data(), digest.size()));

        EXPECT_FALSE(old.verifies(new_signature, other));
        EXPECT_FALSE(ours.verifies(old_signature.data(), old_signature.size(), other.data(), other.size()));
        Bytes bent = new_signature;
        bent[bent.size() / 2] ^= 0x04;
        EXPECT_FALSE(old.verifies(bent, digest));
        EXPECT_FALSE(ours.verifies(bent.data(), bent.size(), digest.data(), digest.size()));
    }
}

TEST_F(P256KeyTest, SharedSecretEqualsTheOldPath) {
    for (int i = 0; i < 8; ++i) {
        const Bytes mine = old_made_record(m_Generator, PK_PRIVATE);
        const Bytes theirs = old_made_record(m_Generator, PK_PUBLIC);
        Old_Key old_mine(mine), old_theirs(theirs);
        uint8_t expected[64];
        unsigned long expected_length = sizeof expected;
        ASSERT_EQ(ecc_shared_secret(&old_mine.key, &old_theirs.key, expected, &expected_length), CRYPT_OK);
        uint8_t secret[P256_Key::secret_size];
        ASSERT_TRUE(key_of(mine).shared_secret(key_of(theirs), secret));
        EXPECT_EQ(to_hex(secret, sizeof secret), to_hex(expected, expected_length));
    }
    uint8_t secret[P256_Key::secret_size];
    EXPECT_FALSE(key_of(old_made_record(m_Generator, PK_PUBLIC)).shared_secret(P256_Key(), secret));
    EXPECT_FALSE(P256_Key().shared_secret(key_of(old_made_record(m_Generator, PK_PUBLIC)), secret));
}

// Malformed signatures get the old verifier's verdict, so what servers' proofs passed before still passes.
TEST_F(P256KeyTest, MalformedSignaturesGetTheOldVerdict) {
    const Bytes digest = digest_of("proof");
    const Bytes record = old_made_record(m_Generator, PK_PRIVATE);
    Old_Key old(record);
    P256_Key ours = key_of(record);
    Bytes good;
    // A signature whose r and s both need 32 bytes without a sign byte, so the rewritten forms below are valid.
    for (int i = 0; i < 200 && good.empty(); ++i) {
        Bytes s = ours.sign_digest(digest.data(), digest.size());
        if (s.size() == 70 && s[3] == 0x20 && s[4] < 0x80 && s[37] == 0x20 && s[38] < 0x80) good = s;
    }
    ASSERT_FALSE(good.empty());
    const Bytes r(good.begin() + 4, good.begin() + 36), s(good.begin() + 38, good.end());
    // A tag and length, then the body (reserved first: GCC 12 misreads an insert behind two bytes as out of bounds).
    auto tagged = [](uint8_t tag, const Bytes& body) {
        Bytes out;
        out.reserve(body.size() + 2);
        out.push_back(tag);
        out.push_back(static_cast<uint8_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    auto sequence = [&](const Bytes& body) { return tagged(0x30, body); };
    auto integer = [&](const Bytes& value) { return tagged(0x02, value); };
    auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    Bytes padded_r{0x00};
    padded_r.insert(padded_r.end(), r.begin(), r.end());
    Bytes long_form{0x30, 0x81, 0x44};
    long_form.insert(long_form.end(), good.begin() + 2, good.end());
    const Bytes order = from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    Bytes trailing = good;
    trailing.push_back(0);
    const struct {
        const char* name;
        Bytes signature;
    } cases[] = {
        {"canonical", good},
        {"r with a needless zero byte", sequence(join(integer(padded_r), integer(s)))},
        {"long-form sequence length", long_form},
        {"trailing byte", trailing},
        {"cut short", Bytes(good.begin(), good.end() - 1)},
        {"s is zero", sequence(join(integer(r), integer({0x00})))},
        {"s is the order", sequence(join(integer(r), integer(join({0x00}, order))))},
        {"s negative", sequence(join(integer(r), integer({0xff})))},
        {"r only", sequence(integer(r))},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ours.verifies(c.signature.data(), c.signature.size(), digest.data(), digest.size()),
                  old.verifies(c.signature, digest))
            << c.name;
    }
    EXPECT_TRUE(ours.verifies(good.data(), good.size(), digest.data(), digest.size()));
}

// Records get the old reader's verdict; a key size other than P-256's, which the old reader took as
// another curve, is refused as well (every identity and server key is P-256).
TEST_F(P256KeyTest, RecordReaderRefusesWhatTheOldOneRefused) {
    const Bytes good = old_made_record(m_Generator, PK_PUBLIC);
    Bytes off_curve = good;
    off_curve.back() ^= 0x01;
    Bytes other_size = good;
    other_size[8] = 24;
    Bytes flag_two = good;
    flag_two[4] = 0x07;
    flag_two[5] = 0x80;  // as private, but without the scalar
    Bytes trailing = good;
    trailing.push_back(0);
    const struct {
        const char* name;
        Bytes record;
        bool old_takes;
    } cases[] = {
        {"public record", good, true},
        {"point off the curve", off_curve, false},
        {"private flag without scalar", flag_two, false},
        {"trailing byte", trailing, true},
        {"cut short", Bytes(good.begin(), good.end() - 3), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        Old_Key old(c.record);
        EXPECT_EQ(old.ok, c.old_takes) << c.name;
        P256_Key ours;
        EXPECT_EQ(ours.read_record(c.record.data(), c.record.size()), c.old_takes) << c.name;
        EXPECT_EQ(ours.has_key(), c.old_takes) << c.name;
    }
    P256_Key ours;
    EXPECT_FALSE(ours.read_record(other_size.data(), other_size.size()));
}

// Random bytes at or above the group order are brought below it, as the old key maker did; zero is no key.
TEST_F(P256KeyTest, ScalarsAreReducedBelowTheOrder) {
    uint8_t all_ones[32];
    std::memset(all_ones, 0xff, sizeof all_ones);
    const Bytes reduced = from_hex("00000000ffffffff00000000000000004319055258e8617b0c46353d039cdaae");
    uint8_t reduced_bytes[32];
    std::memcpy(reduced_bytes, reduced.data(), 32);
    P256_Key high, low;
    ASSERT_TRUE(high.create_from_bytes(all_ones));
    ASSERT_TRUE(low.create_from_bytes(reduced_bytes));
    EXPECT_EQ(hex(high.record(true)), hex(low.record(true)));

    uint8_t order[32];
    std::memcpy(order, from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551").data(), 32);
    uint8_t zero[32] = {};
    for (auto* bytes : {&order, &zero}) {
        P256_Key none;
        EXPECT_FALSE(none.create_from_bytes(*bytes));
        EXPECT_FALSE(none.has_key());
        EXPECT_TRUE(none.sign_digest(reduced.data(), 32).empty());
    }
}

// A third implementation: python3-cryptography's key, public point, signature and key agreement.
TEST_F(P256KeyTest, AgreesWithPythonCryptography) {
    ASSERT_TRUE(velmora_test::python_has_modules({"cryptography"})) << "python3-cryptography missing";
    P256_Key ours;
    ASSERT_TRUE(m_Generator.make_ecc_key(ours));
    const Bytes digest = digest_of("python data");
    const char* script = R"(
import sys, base64
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, utils
der = base64.b64decode(sys.argv[1])
x, y = int.from_bytes(der[11:43], 'big'), int.from_bytes(der[-32:], 'big')
peer = ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()
# A coordinate with a leading zero byte is shorter in the record than its 32 bytes: such keys are drawn again.
while True:
    key = ec.generate_private_key(ec.SECP256R1())
    n = key.public_key().public_numbers()
    if n.x >> 248 and n.y >> 248:
        break
print(key.private_numbers().private_value.to_bytes(32, 'big').hex())
print(n.x.to_bytes(32, 'big').hex() + n.y.to_bytes(32, 'big').hex())
print(key.sign(bytes.fromhex(sys.argv[2]), ec.ECDSA(utils.Prehashed(hashes.SHA256()))).hex())
print(key.exchange(ec.ECDH(), peer).hex())
)";
    // The fixed offsets of x and y hold for records whose coordinates need 32 bytes and no sign byte.
    Bytes record = ours.record(false);
    for (int i = 0; i < 100 && !(record.size() == 77 && record[9] == 0x02 && record[10] == 0x20); ++i) {
        ASSERT_TRUE(m_Generator.make_ecc_key(ours));
        record = ours.record(false);
    }
    ASSERT_EQ(record.size(), 77u);
    const auto result = velmora_test::run_python(
        script, {base64_encode(record.data(), record.size()), to_hex(digest.data(), digest.size())});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> lines;
    for (const auto& fields : velmora_test::tab_fields(result.out)) lines.push_back(fields[0]);
    ASSERT_GE(lines.size(), 4u);

    uint8_t scalar[32];
    std::memcpy(scalar, from_hex(lines[0]).data(), 32);
    P256_Key theirs;
    ASSERT_TRUE(theirs.create_from_bytes(scalar));
    const Bytes their_public = theirs.record(false);
    EccKeyPair pair;
    const Bytes their_private = theirs.record(true);
    ASSERT_EQ(pair.import(base64_encode(their_private.data(), their_private.size())), 0);
    EXPECT_EQ(pair.public_key_text(), base64_encode(their_public.data(), their_public.size()));
    const Bytes point = from_hex(lines[1]);
    P256_Key public_only = key_of(their_public);
    const Bytes their_signature = from_hex(lines[2]);
    EXPECT_TRUE(public_only.verifies(their_signature.data(), their_signature.size(), digest.data(), 32));
    EXPECT_NE(hex(their_public).find(hex(Bytes(point.begin() + 32, point.end()))), std::string::npos);
    EXPECT_NE(hex(their_public).find(hex(Bytes(point.begin(), point.begin() + 32))), std::string::npos);
    uint8_t secret[P256_Key::secret_size];
    ASSERT_TRUE(ours.shared_secret(public_only, secret));
    EXPECT_EQ(to_hex(secret, sizeof secret), lines[3]);
}
