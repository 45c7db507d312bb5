// ECC identity key pairs: texts, re-import, signatures checked by an outside implementation, shared secrets.
#include "velmora_common_lib/src/ecckeypair.h"

#include <gtest/gtest.h>

#include "python_ecdsa_verify.h"

#include <string>
#include <thread>

#include "recording_log_sink.h"
#include "test_tools.h"
#include "velmlog/src/lib/log.h"
#include "velmcrypto/src/sha2.h"
#include "velmora_common_lib/src/common_crypt_functions.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/randomnumber.h"

using namespace com::velmora;
using velmora_test::to_hex;

namespace {

// googletest builds a new fixture object for each test, so every test starts with its own
// generator. Registration runs again before each body, so it has to tolerate being repeated within
// one process.
class EccKeyPairTest : public ::testing::Test {
protected:
    void SetUp() override { register_crypto_descriptors(); }
    RandomNumber m_Generator;
};

const std::string message = "clientinit handshake data";

// The pointer borrows the string's buffer and is valid only while that string lives unchanged.
const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Verifies with libtomcrypt, using a key imported from the public key text.
bool tomcrypt_verifies(const std::string& public_text, const std::string& data, const std::vector<uint8_t>& sig) {
    // The size passed in limits what the decoder may write. A failure comes back through error, so
    // n counts as a length only once error is known to be 0.
    uint8_t raw[256];
    int error = 0;
    uint32_t n = base64_decode(public_text.data(), public_text.size(), raw, sizeof raw, error);
    ecc_key key;
    // The decode result is tested first, so a failed decode never reaches ecc_import. The early
    // return skips ecc_free because key holds nothing to release at that point.
    if (error != 0 || ecc_import(raw, n, &key) != CRYPT_OK) {
        return false;
    }
    // ecc_verify_hash takes a digest, not the message. Hashing here with SHA-256 pins down which
    // hash the signer must apply to its input.
    uint8_t hash[32];
    com::velmora::velmcrypto::sha2::sha256(bytes(data), data.size(), hash);
    int valid = 0;
    // Two results matter: rc tells whether the signature could be processed, valid whether it
    // matches. A well-formed signature over other data gives CRYPT_OK with valid 0, so testing rc
    // alone would accept it.
    int rc = ecc_verify_hash(sig.data(), sig.size(), hash, sizeof hash, &valid, &key);
    ecc_free(&key);
    return rc == CRYPT_OK && valid == 1;
}


// Message and signature travel as hex because raw bytes would not survive a command line. The
// script's output is returned with its line end, hence the comparisons with "valid\n". EXPECT is
// used since an ASSERT cannot return from a function with a result.
std::string python_verdict(const std::string& public_text, const std::string& data, const std::vector<uint8_t>& sig) {
    auto r = velmora_test::run_python(velmora_test::kPythonEcdsaVerify, {public_text, to_hex(data), to_hex(sig.data(), sig.size())});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

}  // namespace

TEST_F(EccKeyPairTest, CreateExportReimport) {
    EccKeyPair pair;
    pair.create(m_Generator);
    ASSERT_FALSE(pair.public_key_text().empty());
    ASSERT_FALSE(pair.private_key_text().empty());
    EXPECT_NE(pair.public_key_text(), pair.private_key_text());

    // Only the private text is handed over, so matching texts show that it carries enough to
    // rebuild the public half as well.
    EccKeyPair restored;
    ASSERT_EQ(restored.import(pair.private_key_text()), 0);
    EXPECT_EQ(restored.public_key_text(), pair.public_key_text());
    EXPECT_EQ(restored.private_key_text(), pair.private_key_text());

    // A second draw from the same generator must give another key, which catches a generator that
    // repeats itself.
    EccKeyPair other;
    other.create(m_Generator);
    EXPECT_NE(other.public_key_text(), pair.public_key_text());
}

TEST_F(EccKeyPairTest, ImportRefusesWhatIsNotAKey) {
    EccKeyPair pair;
    pair.create(m_Generator);
    // Forty is a multiple of four, so the cut does not break a base64 group; the refusal has to
    // come from the key data ending early.
    std::string truncated = pair.private_key_text().substr(0, 40);
    // This makes 391 characters, which is both far too long and not a multiple of four.
    std::string too_long(2 * 192 + 7, 'A');
    for (const std::string& text : {std::string(), std::string("not base64 at all!"), std::string("Zm9vYmFy"),
                                    truncated, too_long}) {
        EccKeyPair bad;
        // A refused import still keeps the text it was given, while the public text stays empty. A
        // non-empty private text is therefore no proof that a key was loaded.
        EXPECT_EQ(bad.import(text), 1538) << text;
        EXPECT_EQ(bad.public_key_text(), "");
        EXPECT_EQ(bad.private_key_text(), text);
        EXPECT_TRUE(bad.sign(bytes(message), message.size()).empty());   // no key, no signature, no crash
    }
}

TEST_F(EccKeyPairTest, SignaturesVerifyOutsideAndTamperingIsCaught) {
    ASSERT_TRUE(velmora_test::python_has_modules({"cryptography"})) << "python3-cryptography missing";
    EccKeyPair pair;
    pair.create(m_Generator);
    const std::string pub = pair.public_key_text();
    auto sig1 = pair.sign(bytes(message), message.size());
    auto sig2 = pair.sign_with(bytes(message), message.size(), m_Generator);
    // These must stop the test, because sig1[0] and bent.size() - 1 below would reach outside an
    // empty vector.
    ASSERT_FALSE(sig1.empty());
    ASSERT_FALSE(sig2.empty());
    EXPECT_NE(sig1, sig2);   // random nonces
    EXPECT_LE(sig1.size(), 128u);
    // 0x30 is the DER tag of a SEQUENCE, the wrapper around the two integers of an ECDSA
    // signature.
    EXPECT_EQ(sig1[0], 0x30);

    for (const auto& sig : {sig1, sig2}) {
        EXPECT_TRUE(tomcrypt_verifies(pub, message, sig));
        EXPECT_EQ(python_verdict(pub, message, sig), "valid\n");
    }
    // Flipping the lowest bit turns the leading 'c' (0x63) into 'b' (0x62); the length stays the
    // same, so only the digest can give the change away.
    std::string other_message = message;
    other_message[0] ^= 1;
    EXPECT_EQ(python_verdict(pub, other_message, sig1), "invalid\n");
    EXPECT_FALSE(tomcrypt_verifies(pub, other_message, sig1));
    auto bent = sig1;
    // The last byte belongs to the second integer's value, not to a DER tag or length. The
    // signature still parses and has to fail on the arithmetic.
    bent[bent.size() - 1] ^= 0x01;
    EXPECT_EQ(python_verdict(pub, message, bent), "invalid\n");
    EXPECT_FALSE(tomcrypt_verifies(pub, message, bent));
}

TEST_F(EccKeyPairTest, ConcurrentSignersShareTheLazyGenerator) {
    EccKeyPair pair;
    pair.create(m_Generator);
    std::vector<uint8_t> sigs[4];
    std::vector<std::thread> threads;
    for (auto& sig : sigs) {
        // Each thread writes its own array element, so the key pair is the only object they share.
        // sig is a reference, so the capture binds to the element and not to the loop variable.
        threads.emplace_back([&pair, &sig] { sig = pair.sign(bytes(message), message.size()); });
    }
    // All threads must be joined before sigs is read, or the checks would race with the writes.
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& sig : sigs) {
        EXPECT_TRUE(tomcrypt_verifies(pair.public_key_text(), message, sig));
    }
}

// A pair restored from a public key text cannot sign: the caller gets an empty signature and a warning.
TEST_F(EccKeyPairTest, PublicOnlyPairDoesNotSign) {
    EccKeyPair pair;
    pair.create(m_Generator);
    EccKeyPair public_only;
    // Import reports success for a public text too, so a 0 here does not mean that the pair can
    // sign.
    ASSERT_EQ(public_only.import(pair.public_key_text()), 0);
    // The sink has to exist before the call to sign, or the warning would go unrecorded.
    velmora_test::Recording_Sink sink;
    EXPECT_TRUE(public_only.sign(bytes(message), message.size()).empty());
    auto entries = sink.snapshot();
    ASSERT_EQ(entries.size(), 1u);
    // rfind with position 0 tests for a prefix, which leaves the error text after the colon open.
    EXPECT_EQ(entries[0].message.rfind("sign hash failed with error: ", 0), 0u) << entries[0].message;
    EXPECT_EQ(entries[0].level, logging::LogLevel_WARNING);
    EXPECT_EQ(entries[0].channel, "KeyManager");
}

TEST_F(EccKeyPairTest, SharedSecretAgreesAndRefusesBadPeers) {
    EccKeyPair a, b;
    a.create(m_Generator);
    b.create(m_Generator);
    uint8_t s1[64], s2[64];
    // The length is passed by reference: buffer size on the way in, secret length on the way out.
    unsigned long n1 = sizeof s1, n2 = sizeof s2;
    ASSERT_EQ(a.shared_secret(b.public_key_text(), s1, n1), 0);
    ASSERT_EQ(b.shared_secret(a.public_key_text(), s2, n2), 0);
    EXPECT_EQ(to_hex(s1, n1), to_hex(s2, n2));
    EXPECT_EQ(n1, 32u);

    // The peer's point moved off the curve: the last byte of y changed.
    uint8_t raw[128];
    int error = 0;
    uint32_t len = base64_decode(b.public_key_text().data(), b.public_key_text().size(), raw, sizeof raw, error);
    ASSERT_EQ(error, 0);
    // For one x only y and p - y lie on the curve, so a y that differs in its lowest bit leaves
    // it. The text still decodes, and the refusal depends on the point being checked.
    raw[len - 1] ^= 0x01;
    const std::string off_curve = base64_encode(raw, len);

    for (const std::string& peer : {std::string(), std::string("garbage"), off_curve}) {
        // The length is set afresh for each peer, since the call before may have changed it.
        unsigned long n = sizeof s1;
        EXPECT_EQ(a.shared_secret(peer, s1, n), 1538) << peer;
    }
    // The buffer still has 64 bytes; only the announced size is smaller than the 32 needed. The
    // shortage is reported with the same code as a bad peer.
    unsigned long tiny = 8;
    EXPECT_EQ(a.shared_secret(b.public_key_text(), s1, tiny), 1538);
}
