// AES-256 little-endian counter mode and AES-256-GCM against published vectors and a reference peer.
#include "velmcrypto/src/aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_tools.h"

namespace aes = com::velmora::velmcrypto::aes;
using velmora_test::from_hex;
using velmora_test::to_hex;

namespace {

// The pointer borrows from the string, so it is valid only while that string lives and is not
// changed. A temporary such as from_hex(c.plain) passed to crypt lasts until the end of the full
// expression, which is long enough for one call.
const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// set_key takes a bare pointer, so key_hex must decode to the full 32 bytes; nothing here checks
// the length. The decoded key is a local that is gone when the object is returned, so later crypt
// calls run without those bytes.
std::unique_ptr<aes::Ctr_Using_Little_Endian::Impl> ctr_with_key(const std::string& key_hex) {
    std::unique_ptr<aes::Ctr_Using_Little_Endian::Impl> ctr;
    aes::Ctr_Using_Little_Endian::create(ctr);
    std::string key = from_hex(key_hex);
    EXPECT_TRUE(ctr->set_key(bytes(key)));
    return ctr;
}

// The counter is both input and output: the 16 bytes in the caller's string are advanced in place,
// so a caller that needs the starting value keeps its own copy. A null result is recorded as a
// failure and turned into an empty string instead of being dereferenced. Counter mode XORs with a
// key stream, so this one helper both encrypts and decrypts.
std::string crypt(aes::Ctr_Using_Little_Endian::Impl& ctr, const std::string& input, std::string& counter) {
    auto out = ctr.crypt(bytes(input), reinterpret_cast<uint8_t*>(counter.data()), input.size());
    EXPECT_NE(out, nullptr);
    return out ? std::string(reinterpret_cast<const char*>(out.get()), input.size()) : std::string();
}

const char* const sp800_38a_key = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

}  // namespace

// FIPS-197 appendix C.3: the key stream of one block is AES-256 of the counter block itself.
TEST(AesCtrLittleEndian, KeyStreamBlockIsFips197Cipher) {
    auto ctr = ctr_with_key("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    std::string counter = from_hex("00112233445566778899aabbccddeeff");
    // Sixteen zero bytes XORed with the key stream leave the key stream itself, so the output can
    // be compared directly with the cipher of the counter block.
    EXPECT_EQ(to_hex(crypt(*ctr, std::string(16, '\0'), counter)), "8ea2b7ca516745bfeafc49904b496089");
}

// SP 800-38A F.5.5 (CTR-AES256). Its counter blocks count big-endian, ours little-endian, so each block is
// checked from its own counter block; the counter must then have advanced by one from byte 0.
TEST(AesCtrLittleEndian, Sp800_38aBlocksFromTheirCounterBlocks) {
    struct Case {
        const char* counter;
        const char* plain;
        const char* cipher;
    };
    // Read big-endian, f0...fdfeff plus one is f0...fdff00, which gives the rows their last bytes
    // ff, 00, 01, 02. A little-endian step from the first row changes byte 0 from f0 to f1
    // instead, so one 64-byte call could not reproduce these four rows.
    const Case cases[] = {
        {"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "6bc1bee22e409f96e93d7e117393172a", "601ec313775789a5b7a7f504bbf3d228"},
        {"f0f1f2f3f4f5f6f7f8f9fafbfcfdff00", "ae2d8a571e03ac9c9eb76fac45af8e51", "f443e3ca4d62b59aca84e990cacaf5c5"},
        {"f0f1f2f3f4f5f6f7f8f9fafbfcfdff01", "30c81c46a35ce411e5fbc1191a0a52ef", "2b0930daa23de94ce87017ba2d84988d"},
        {"f0f1f2f3f4f5f6f7f8f9fafbfcfdff02", "f69f2445df4f9b17ad2b417be66c3710", "dfc9c58db67aada613c2dd08457941a6"},
    };
    // One object serves all rows in both directions. That works because the position in the key
    // stream comes from the counter passed in, not from earlier calls.
    auto ctr = ctr_with_key(sp800_38a_key);
    for (const Case& c : cases) {
        std::string counter = from_hex(c.counter);
        EXPECT_EQ(to_hex(crypt(*ctr, from_hex(c.plain), counter)), c.cipher);
        std::string advanced = from_hex(c.counter);
        // The cast to uint8_t matters where char is signed: f0 would read as a negative number. As
        // unsigned it is 240, plus one is 241, stored as f1.
        advanced[0] = static_cast<char>(static_cast<uint8_t>(advanced[0]) + 1);   // byte 0 is below 0xff here
        EXPECT_EQ(to_hex(counter), to_hex(advanced));
        // Decryption needs the starting counter again, and the string used for encryption has
        // already moved on by one.
        std::string back = from_hex(c.counter);
        EXPECT_EQ(to_hex(crypt(*ctr, from_hex(c.cipher), back)), c.plain);
    }
}

// Long messages across a counter carry, compared with pycryptodome's counter mode in little-endian layout: one
// shorter than a run of key stream the implementation makes per library call, and one across two such runs.
TEST(AesCtrLittleEndian, MatchesReferenceAcrossCarry) {
    ASSERT_TRUE(velmora_test::python_has_modules({"Cryptodome"})) << "python3-pycryptodome missing";
    const std::string counter_hex = "fdffffffffffffffffffffffffffff7f";
    struct Case {
        size_t length;
        const char* counter_after;
    };
    // The counter grows by the number of blocks, rounded up. 2053 bytes are 128 full blocks and 5
    // bytes, so 129 steps: 0xfd + 0x81 = 0x17e leaves 7e in byte 0, and the carry runs through the
    // ff bytes to turn 7f into 80.
    const Case cases[] = {
        // 7 blocks: 0x7f ff..ff fd + 7 carries into the top byte.
        {100, "04000000000000000000000000000080"},
        // 129 blocks.
        {2053, "7e000000000000000000000000000080"},
    };
    for (const Case& c : cases) {
        std::string plain;
        for (size_t i = 0; i < c.length; ++i) {
            plain.push_back(static_cast<char>(i * 7));
        }
        // Key, counter and plaintext go over as hex arguments, and the script reads the counter as
        // a little-endian integer to match the layout used here. Its print adds a newline, which
        // is why the comparison below appends one to our hex.
        auto ref = velmora_test::run_python(
            "import sys\n"
            "from Cryptodome.Cipher import AES\n"
            "from Cryptodome.Util import Counter\n"
            "k, c, p = (bytes.fromhex(a) for a in sys.argv[1:4])\n"
            "ctr = Counter.new(128, initial_value=int.from_bytes(c, 'little'), little_endian=True)\n"
            "print(AES.new(k, AES.MODE_CTR, counter=ctr).encrypt(p).hex())\n",
            {sp800_38a_key, counter_hex, to_hex(plain)});
        ASSERT_EQ(ref.exit_code, 0) << ref.err;

        auto ctr = ctr_with_key(sp800_38a_key);
        std::string counter = from_hex(counter_hex);
        EXPECT_EQ(to_hex(crypt(*ctr, plain, counter)) + "\n", ref.out) << c.length;
        EXPECT_EQ(to_hex(counter), c.counter_after) << c.length;
    }
}

TEST(AesCtrLittleEndian, CounterAdvancesPerStartedBlock) {
    auto ctr = ctr_with_key(sp800_38a_key);
    struct Case {
        size_t length;
        const char* counter_after;
    };
    // A partly used block costs a whole counter step. From ff, one step gives 0x100, stored as 00
    // 01; 17 bytes take two steps and give 0x101, stored as 01 01. Zero bytes start no block, so
    // the counter stays as it was.
    const Case cases[] = {
        {0, "ff000000000000000000000000000000"},
        {1, "00010000000000000000000000000000"},
        {16, "00010000000000000000000000000000"},
        {17, "01010000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        std::string counter = from_hex("ff000000000000000000000000000000");
        std::string input(c.length, 'x');
        auto out = ctr->crypt(bytes(input), reinterpret_cast<uint8_t*>(counter.data()), c.length);
        // An empty message still yields a pointer, so null remains the sign of a refused call, as
        // in NoKeyGivesNull.
        EXPECT_NE(out, nullptr) << c.length;   // also for length 0
        EXPECT_EQ(to_hex(counter), c.counter_after) << c.length;
    }
    // The counter is a 128-bit number that wraps: all ones plus one block is zero, with no error.
    // Only the counter is of interest here, so the output is dropped.
    std::string top = from_hex("ffffffffffffffffffffffffffffffff");
    crypt(*ctr, "a", top);
    EXPECT_EQ(to_hex(top), std::string(32, '0'));
}

// The split must fall on a multiple of 16. After a first part of 8 bytes the counter would already
// have advanced by one, so the second part would start with the next key stream block and skip the
// unused 8 bytes.
TEST(AesCtrLittleEndian, SplitCallsEqualOneCallOnWholeBlocks) {
    auto ctr = ctr_with_key(sp800_38a_key);
    std::string plain(32, 'q');
    std::string c1 = from_hex("0102030405060708090a0b0c0d0e0f10");
    std::string c2 = c1;
    std::string whole = crypt(*ctr, plain, c1);
    std::string parts = crypt(*ctr, plain.substr(0, 16), c2);
    parts += crypt(*ctr, plain.substr(16), c2);
    EXPECT_EQ(whole, parts);
    EXPECT_EQ(c1, c2);
}

// Without a key the call returns null and leaves the counter alone, so a refused call uses up no
// key stream position.
TEST(AesCtrLittleEndian, NoKeyGivesNull) {
    std::unique_ptr<aes::Ctr_Using_Little_Endian::Impl> ctr;
    aes::Ctr_Using_Little_Endian::create(ctr);
    uint8_t counter[16] = {};
    uint8_t in[4] = {};
    EXPECT_EQ(ctr->crypt(in, counter, sizeof in), nullptr);
    EXPECT_EQ(to_hex(counter, 16), std::string(32, '0'));
}

namespace {

// All fields are hex text: a 32-byte key, 12-byte nonce and 16-byte tag, with cipher as long as
// plain. The order of gcm_vectors matters, because other tests pick entries 0 and 2 by index.
struct Gcm_Vector {
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
    const char* tag;
};

// The GCM paper's AES-256 test cases 13, 14 and 15 (no additional data).
const Gcm_Vector gcm_vectors[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

std::unique_ptr<aes::Gcm::Impl> gcm_with_key(const std::string& key_hex) {
    std::unique_ptr<aes::Gcm::Impl> gcm;
    aes::Gcm::create(gcm);
    std::string key = from_hex(key_hex);
    EXPECT_TRUE(gcm->set_key(bytes(key)));
    return gcm;
}

}  // namespace

TEST(AesGcm, PaperVectorsBothWays) {
    for (const Gcm_Vector& v : gcm_vectors) {
        auto gcm = gcm_with_key(v.key);
        std::string iv = from_hex(v.iv), plain = from_hex(v.plain), cipher = from_hex(v.cipher), tag = from_hex(v.tag);
        auto [out, out_tag] = gcm->encrypt(bytes(plain), bytes(iv), plain.size());
        ASSERT_NE(out, nullptr);   // non-null also for the empty message
        ASSERT_NE(out_tag, nullptr);
        EXPECT_EQ(to_hex(out.get(), plain.size()), v.cipher);
        EXPECT_EQ(to_hex(out_tag.get(), 16), v.tag);

        // Decryption starts from the published ciphertext and tag, not from the output above, so
        // an error shared by both directions cannot cancel itself out.
        auto dec = gcm->decrypt(bytes(cipher), bytes(iv), cipher.size(), bytes(tag));
        ASSERT_EQ(dec.status, aes::Gcm_Status::ok);
        ASSERT_NE(dec.output, nullptr);
        EXPECT_EQ(to_hex(dec.output.get(), cipher.size()), v.plain);
    }
}

// Any change to ciphertext, tag or nonce is an authentication failure and hands out no plaintext.
TEST(AesGcm, TamperedInputIsRefused) {
    const Gcm_Vector& v = gcm_vectors[2];
    auto gcm = gcm_with_key(v.key);
    const std::string iv = from_hex(v.iv), cipher = from_hex(v.cipher), tag = from_hex(v.tag);
    for (int what = 0; what < 3; ++what) {
        // Fresh copies keep it to one changed field per round: ciphertext byte 5, then the last
        // tag byte, then the first nonce byte. The last tag byte shows that the comparison covers
        // the tag to its end.
        std::string c = cipher, t = tag, n = iv;
        (what == 0 ? c[5] : what == 1 ? t[15] : n[0]) ^= 0x01;
        auto dec = gcm->decrypt(bytes(c), bytes(n), c.size(), bytes(t));
        EXPECT_EQ(dec.status, aes::Gcm_Status::authentication_failed) << what;
        EXPECT_EQ(dec.output, nullptr) << what;
    }
    // The object keeps working after refusals: the untouched message still opens, and sealing again matches.
    auto dec = gcm->decrypt(bytes(cipher), bytes(iv), cipher.size(), bytes(tag));
    ASSERT_EQ(dec.status, aes::Gcm_Status::ok);
    EXPECT_EQ(to_hex(dec.output.get(), cipher.size()), v.plain);
    const std::string plain = from_hex(v.plain);
    auto [out, out_tag] = gcm->encrypt(bytes(plain), bytes(iv), plain.size());
    ASSERT_NE(out_tag, nullptr);
    EXPECT_EQ(to_hex(out_tag.get(), 16), v.tag);
}

TEST(AesGcm, NoKeyIsReported) {
    std::unique_ptr<aes::Gcm::Impl> gcm;
    aes::Gcm::create(gcm);
    uint8_t iv[12] = {}, tag[16] = {}, data[8] = {};
    auto [out, out_tag] = gcm->encrypt(data, iv, sizeof data);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(out_tag, nullptr);
    auto dec = gcm->decrypt(data, iv, sizeof data, tag);
    // A missing key has its own status, so a caller can tell it from authentication_failed, which
    // speaks about the message.
    EXPECT_EQ(dec.status, aes::Gcm_Status::no_key);
    EXPECT_EQ(dec.output, nullptr);
}

// A new key replaces the old one.
TEST(AesGcm, SetKeyAgainReplacesKey) {
    // Sixty-four hex digits make 32 bytes of 0x11, a key whose tag would differ from the one
    // expected below. The message there is a null pointer with length 0, which encrypt accepts.
    auto gcm = gcm_with_key(std::string(64, '1'));
    std::string key = from_hex(gcm_vectors[0].key);
    ASSERT_TRUE(gcm->set_key(bytes(key)));
    uint8_t iv[12] = {};
    auto [out, tag] = gcm->encrypt(nullptr, iv, 0);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(to_hex(tag.get(), 16), gcm_vectors[0].tag);
}
