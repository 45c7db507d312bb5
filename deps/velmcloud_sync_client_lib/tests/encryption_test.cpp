// Item encryption and key derivation against independent references: hashlib's PBKDF2, python3-cryptography's
// AES (a little-endian counter built from its ECB) and AESGCM, and SHA-512. Both ways for every format: what we
// seal, Python opens; what Python seals, we open.
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <nlohmann/json.hpp>

#include "test_tools.h"

using namespace com::velmora::sync::encryption;
using velmora_test::from_hex;
using velmora_test::to_hex;

namespace {

// Answers one JSON object per line of commands on standard input.
const char* const kOracle = R"(
import hashlib, json, os, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

def ctr_le(key, iv, data):
    # AES-256 counter mode whose 16-byte counter block is a little-endian number.
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    start = int.from_bytes(iv, 'little')
    out = bytearray()
    for i in range(0, len(data), 16):
        block = ((start + i // 16) % (1 << 128)).to_bytes(16, 'little')
        stream = enc.update(block)
        out += bytes(a ^ b for a, b in zip(data[i:i + 16], stream))
    return bytes(out)

def pbkdf2(password, salt, length):
    return hashlib.pbkdf2_hmac('sha512', password, salt, 10000, length)

for line in sys.stdin:
    c = json.loads(line)
    op = c['op']
    h = lambda k: bytes.fromhex(c[k])
    if op == 'login_key':
        r = pbkdf2(h('password'), h('email').lower() + b'qz7Entry' + h('password'), 48)
    elif op == 'encryption_key':
        r = pbkdf2(h('password'), h('email').lower() + b'qz7Wrapperlbl' + h('password'), 32)
    elif op == 'open_wrapped':   # version byte, tag 16, iv 12, ciphertext
        w = h('wrapped')
        r = AESGCM(h('key')).decrypt(w[17:29], w[29:] + w[1:17], None)
    elif op == 'make_wrapped':
        iv = os.urandom(12)
        sealed = AESGCM(h('key')).encrypt(iv, h('plain'), None)
        r = bytes([c.get('version', 2)]) + sealed[-16:] + iv + sealed[:-16]
    elif op == 'make_wrapped_v1':
        p, u = h('password'), h('uuid')
        salt = hashlib.sha512(u + b'vlm-wrap-v1.0' + p).digest()
        key = pbkdf2(p, salt, 32)
        iv = os.urandom(12)
        sealed = AESGCM(key).encrypt(iv, h('plain'), None)
        r = bytes([1]) + sealed[-16:] + iv + sealed[:-16]
    elif op == 'open_payload':   # iv 16, ciphertext, sha512
        p = h('payload')
        plain = ctr_le(h('key'), p[:16], p[16:-64])
        r = plain if hashlib.sha512(plain).digest() == p[-64:] else b''
    elif op == 'make_payload':
        iv = h('iv') if 'iv' in c else os.urandom(16)
        r = iv + ctr_le(h('key'), iv, h('plain')) + hashlib.sha512(h('plain')).digest()
    elif op == 'open_local':     # salt 20, iv 12, ciphertext, tag 16
        b = h('blob')
        key = pbkdf2(h('secret'), b[:20], 32)
        r = AESGCM(key).decrypt(b[20:32], b[32:], None)
    else:
        r = b''
    print(json.dumps({'hex': r.hex()}), flush=True)
)";

// Runs the oracle over `commands` (hex fields) and answers the bytes of each reply.
std::vector<std::string> oracle(const std::vector<nlohmann::json>& commands)
{
    std::string input;
    for (const auto& command : commands)
        input += command.dump() + "\n";
    const auto result = velmora_test::run_python(kOracle, {}, input, std::chrono::seconds(120));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> out;
    size_t start = 0;
    while (start < result.out.size()) {
        const size_t end = result.out.find('\n', start);
        out.push_back(from_hex(nlohmann::json::parse(result.out.substr(start, end - start))["hex"]));
        start = end == std::string::npos ? result.out.size() : end + 1;
    }
    return out;
}

const std::string kUuid = "0a1b2c3d-0000-4000-8000-00000000abcd";

TEST(KeyDerivation, LoginAndEncryptionKeysMatchHashlib)
{
    struct Case {
        std::string password;
        std::string email;
    };
    const Case cases[] = {
        {"correct horse battery staple", "User@Example.ORG"},
        {"p", "a@b.c"},
        {std::string("nul\0in", 6), "x@y.z"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89@example.org"},  // only ASCII letters change case
    };
    std::vector<nlohmann::json> commands;
    for (const Case& c : cases) {
        commands.push_back({{"op", "login_key"}, {"password", to_hex(c.password)}, {"email", to_hex(c.email)}});
        commands.push_back({{"op", "encryption_key"}, {"password", to_hex(c.password)}, {"email", to_hex(c.email)}});
    }
    const auto expected = oracle(commands);
    ASSERT_EQ(expected.size(), commands.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string login = derive_login_key(cases[i].password, cases[i].email);
        EXPECT_EQ(login.size(), 64u);
        EXPECT_EQ(from_base64(login), expected[2 * i]) << cases[i].email;
        EXPECT_EQ(derive_encryption_key(cases[i].password, cases[i].email), expected[2 * i + 1]) << cases[i].email;
    }
    EXPECT_EQ(derive_login_key("pw", "A@B.C"), derive_login_key("pw", "a@b.c"));
    EXPECT_NE(derive_login_key("pw", "a@b.c"), derive_login_key("pw2", "a@b.c"));
}

TEST(WrappedPassword, OpensBothWaysAndUnlocksItemPayloads)
{
    const std::string key = derive_encryption_key("secret", "user@example.org");
    Encryption ours;
    const std::string wrapped = ours.create_wrapped_password("login-key", key, kUuid);
    ASSERT_EQ(wrapped.size(), 61u);
    EXPECT_EQ(static_cast<uint8_t>(wrapped[0]), 2);
    EXPECT_FALSE(ours.ready()) << "making a wrapping does not adopt it";
    ASSERT_EQ(ours.unlock(wrapped, "login-key", key, kUuid), 0);
    ASSERT_TRUE(ours.ready());
    const std::string plain = "an item body";
    const std::string payload = ours.encrypt_with_hash(plain);

    const std::string python_password = from_hex("9f7e6d5c4b3a29180716253443526170809fa0b1c2d3e4f5061728394a5b6c7d");
    const auto opened = oracle({{{"op", "open_wrapped"}, {"wrapped", to_hex(wrapped)}, {"key", to_hex(key)}},
                                {{"op", "make_wrapped"}, {"plain", to_hex(python_password)}, {"key", to_hex(key)}}});
    ASSERT_EQ(opened.size(), 2u);
    ASSERT_EQ(opened[0].size(), 32u);
    EXPECT_EQ(oracle({{{"op", "open_payload"}, {"payload", to_hex(payload)}, {"key", to_hex(opened[0])}}})[0], plain);

    Encryption theirs;
    ASSERT_EQ(opened[1].size(), 61u);
    ASSERT_EQ(theirs.unlock(opened[1], "login-key", key, kUuid), 0);
    const std::string sealed = theirs.encrypt_with_hash(plain);
    EXPECT_EQ(oracle({{{"op", "open_payload"}, {"payload", to_hex(sealed)}, {"key", to_hex(python_password)}}})[0],
              plain);
    const std::string rewrapped = theirs.wrap_encryption_password("login-key", key, kUuid);
    EXPECT_EQ(oracle({{{"op", "open_wrapped"}, {"wrapped", to_hex(rewrapped)}, {"key", to_hex(key)}}})[0],
              python_password);
}

TEST(WrappedPassword, UnlockCodes)
{
    const std::string key = derive_encryption_key("secret", "user@example.org");
    const std::string good = Encryption().create_wrapped_password("login-key", key, kUuid);
    const std::string short_password = oracle(
        {{{"op", "make_wrapped"}, {"plain", to_hex(std::string(16, 'k'))}, {"key", to_hex(key)}}})[0];
    const std::string version_one = oracle({{{"op", "make_wrapped_v1"},
                                             {"plain", to_hex(std::string(32, 'v'))},
                                             {"password", to_hex(std::string("login-key"))},
                                             {"uuid", to_hex(kUuid)}}})[0];
    std::string high = good;
    high[0] = static_cast<char>(0x80);
    std::string three = good;
    three[0] = 3;
    std::string zero = good;
    zero[0] = 0;
    std::string damaged = good;
    damaged.back() = static_cast<char>(damaged.back() ^ 1);
    struct Case {
        const char* what;
        std::string wrapped;
        std::string key;
        int code;
        bool ready;
    };
    const Case cases[] = {
        {"current version", good, key, 0, true},
        {"version 1 with the right password and uuid", version_one, "", 2, true},
        {"version byte 0x80", high, key, 1, false},
        {"version byte 3", three, key, 1, false},
        {"empty", "", key, 5, false},
        {"version byte 0", zero, key, 5, false},
        {"version 2 without encryption key", good, "", 4, false},
        {"wrong encryption key", good, derive_encryption_key("other", "user@example.org"), 6, false},
        {"damaged ciphertext", damaged, key, 6, false},
        {"unwrapped password not 32 bytes", short_password, key, 5, false},
    };
    for (const Case& c : cases) {
        Encryption encryption;
        EXPECT_EQ(encryption.unlock(c.wrapped, "login-key", c.key, kUuid), c.code) << c.what;
        EXPECT_EQ(encryption.ready(), c.ready) << c.what;
        EXPECT_EQ(encryption.encrypt_with_hash("x").empty(), !c.ready) << c.what;
    }
}

TEST(ItemPayload, BothWaysAndTheCounterCarry)
{
    const std::string key = derive_encryption_key("secret", "user@example.org");
    const std::string wrapped = Encryption().create_wrapped_password("login-key", key, kUuid);
    Encryption ours;
    ASSERT_EQ(ours.unlock(wrapped, "login-key", key, kUuid), 0);
    const std::string password = oracle({{{"op", "open_wrapped"}, {"wrapped", to_hex(wrapped)}, {"key", to_hex(key)}}})[0];

    const std::string plain(300, 'p');
    // A counter whose byte 0 is 0xff carries into byte 1 at the second block (and 0xff..ff wraps to zero).
    std::string carry_iv(16, '\0');
    carry_iv[0] = static_cast<char>(0xff);
    const std::string wrap_iv(16, static_cast<char>(0xff));
    const auto made = oracle({{{"op", "make_payload"}, {"plain", to_hex(plain)}, {"key", to_hex(password)}},
                              {{"op", "make_payload"}, {"plain", to_hex(plain)}, {"key", to_hex(password)},
                               {"iv", to_hex(carry_iv)}},
                              {{"op", "make_payload"}, {"plain", to_hex(plain)}, {"key", to_hex(password)},
                               {"iv", to_hex(wrap_iv)}},
                              {{"op", "open_payload"}, {"payload", to_hex(ours.encrypt_with_hash(plain))},
                               {"key", to_hex(password)}}});
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(ours.decrypt_with_hash(made[0]), plain);
    EXPECT_EQ(ours.decrypt_with_hash(made[1]), plain);
    EXPECT_EQ(ours.decrypt_with_hash(made[2]), plain);
    EXPECT_EQ(made[3], plain);
    EXPECT_EQ(ours.decrypt_from_base64(to_base64(made[0])), plain);

    std::string flipped = made[0];
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    EXPECT_EQ(ours.decrypt_with_hash(flipped), "");
    EXPECT_EQ(ours.decrypt_with_hash(std::string(64, 'x')), "");
    EXPECT_EQ(ours.encrypt_with_hash(""), "");
    EXPECT_EQ(ours.encrypt_to_base64(""), "");
}

// The account's key seals items on the manager's thread while the chat service seals its group sessions on the
// caller's: one unlocked key used from two threads at once keeps every payload whole.
TEST(ItemPayload, TwoThreadsSealAndOpenWithOneKeyAtOnce)
{
    const std::string key = derive_encryption_key("secret", "user@example.org");
    const std::string wrapped = Encryption().create_wrapped_password("login-key", key, kUuid);
    Encryption ours;
    ASSERT_EQ(ours.unlock(wrapped, "login-key", key, kUuid), 0);
    std::atomic<int> broken{0};
    auto work = [&](char fill) {
        for (int i = 0; i < 3000; ++i) {
            const std::string plain(64 + i % 200, fill);
            if (ours.decrypt_with_hash(ours.encrypt_with_hash(plain)) != plain ||
                ours.decrypt_from_base64(ours.encrypt_to_base64(plain)) != plain)
                ++broken;
        }
    };
    std::thread first(work, 'a'), second(work, 'b');
    first.join();
    second.join();
    EXPECT_EQ(broken.load(), 0);
}

// The manager replaces the account's key (a sign-in unlocks, a backup key restores, a logout forgets it) on its
// I/O thread while the sync engine and the chat service seal and open on theirs: every payload made meanwhile
// is whole under one of the keys, and none is made while the object is locked.
TEST(ItemPayload, TheKeyIsReplacedWhileAnotherThreadSealsAndOpens)
{
    const std::string key = derive_encryption_key("secret", "user@example.org");
    const std::string first = Encryption().create_wrapped_password("login-key", key, kUuid);
    const std::string second = Encryption().create_wrapped_password("login-key", key, kUuid);
    const std::string wrong_key = derive_encryption_key("other", "user@example.org");
    Encryption with_first, with_second, shared;
    ASSERT_EQ(with_first.unlock(first, "login-key", key, kUuid), 0);
    ASSERT_EQ(with_second.unlock(second, "login-key", key, kUuid), 0);
    std::string backup_text, backup;
    ASSERT_TRUE(with_second.create_backup(backup_text, backup));
    ASSERT_EQ(shared.unlock(first, "login-key", key, kUuid), 0);

    std::atomic<bool> done{false};
    std::atomic<int> broken{0}, sealed{0};
    std::thread sealing([&] {
        for (int i = 0; !done.load() || i < 200; ++i) {
            const std::string plain(80 + i % 50, static_cast<char>('a' + i % 26));
            const std::string payload = shared.encrypt_with_hash(plain);
            if (payload.empty())
                continue;  // locked at that moment
            ++sealed;
            if (with_first.decrypt_with_hash(payload) != plain && with_second.decrypt_with_hash(payload) != plain)
                ++broken;
            const std::string opened = shared.decrypt_with_hash(payload);
            if (!opened.empty() && opened != plain)
                ++broken;
        }
    });
    for (int i = 0; i < 600; ++i) {
        switch (i % 4) {
        case 0: EXPECT_EQ(shared.unlock(second, "login-key", key, kUuid), 0); break;
        case 1: EXPECT_TRUE(shared.restore_from_backup(backup_text, backup)); break;
        case 2: EXPECT_EQ(shared.unlock(first, "login-key", wrong_key, kUuid), 6); break;
        default: EXPECT_EQ(shared.unlock(first, "login-key", key, kUuid), 0); break;
        }
    }
    done = true;
    sealing.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_GT(sealed.load(), 0);

    shared.forget_account_key();
    EXPECT_FALSE(shared.ready());
    EXPECT_EQ(shared.encrypt_with_hash("x"), "") << "nothing is sealed once the key is forgotten";
    EXPECT_EQ(shared.decrypt_with_hash(with_first.encrypt_with_hash("an item")), "");
    std::string text, sealed_password;
    EXPECT_FALSE(shared.create_backup(text, sealed_password));
}

TEST(Backup, MadeAfterUnlockAndRestoredElsewhere)
{
    const std::string key = derive_encryption_key("secret", "user@example.org");
    const std::string wrapped = Encryption().create_wrapped_password("login-key", key, kUuid);
    Encryption first;
    std::string text = "untouched", sealed;
    EXPECT_FALSE(first.create_backup(text, sealed));
    EXPECT_EQ(text, "untouched");
    ASSERT_EQ(first.unlock(wrapped, "login-key", key, kUuid), 0);
    ASSERT_TRUE(first.create_backup(text, sealed));
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(sealed.size(), 16u + 32u);

    Encryption second;
    EXPECT_FALSE(second.restore_from_backup("", sealed));
    EXPECT_FALSE(second.restore_from_backup("not base64!", sealed));
    ASSERT_TRUE(second.restore_from_backup(text, sealed));
    EXPECT_EQ(second.decrypt_with_hash(first.encrypt_with_hash("shared")), "shared");
}

TEST(LocalRecords, SaltRulesAndPythonOpensThem)
{
    Encryption encryption;
    EXPECT_FALSE(encryption.set_salt("local secret", std::string(19, 's')));
    EXPECT_FALSE(encryption.set_salt("local secret", std::string(21, 's')));
    EXPECT_EQ(encryption.encrypt_with_salt("x"), "") << "no key yet";
    ASSERT_TRUE(encryption.set_salt("local secret", std::string(20, 's')));
    const std::string blob = encryption.encrypt_with_salt("stored item");
    EXPECT_EQ(blob.size(), 20u + 12u + 11u + 16u);
    EXPECT_EQ(blob.substr(0, 20), std::string(20, 's'));
    std::string plain;
    ASSERT_TRUE(encryption.decrypt_with_salt(blob, plain));
    EXPECT_EQ(plain, "stored item");
    EXPECT_EQ(oracle({{{"op", "open_local"}, {"blob", to_hex(blob)}, {"secret", to_hex(std::string("local secret"))}}})[0],
              "stored item");

    ASSERT_TRUE(encryption.set_salt("local secret", std::string(20, 't')));
    EXPECT_FALSE(encryption.decrypt_with_salt(blob, plain)) << "another salt";
    Encryption other;
    ASSERT_TRUE(other.open_local("local secret", blob, plain));
    EXPECT_EQ(plain, "stored item");
    EXPECT_FALSE(other.open_local("wrong secret", blob, plain));
    std::string damaged = blob;
    damaged[25] = static_cast<char>(damaged[25] ^ 1);
    EXPECT_FALSE(other.open_local("local secret", damaged, plain));
}

TEST(RandomBytes, CountsAndTheFailureValue)
{
    Encryption encryption;
    EXPECT_EQ(encryption.random_bytes(0), "");
    EXPECT_EQ(encryption.random_bytes(3000).size(), 3000u);
    EXPECT_NE(encryption.random_bytes(16), encryption.random_bytes(16));
}

}  // namespace
