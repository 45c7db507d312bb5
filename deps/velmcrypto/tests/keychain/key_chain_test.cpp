// Key-chain operations: key-pair records, reading and writing, derivation, appending, issuing, accepting,
// validity and host-name matching, and a mutation loop over the reader.
#include "velmcrypto/src/keychain/key_chain.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "chain_fixture.h"
#include "test_tools.h"

using namespace keychain_test;

namespace {

struct Key_Pair_Values {
    vc::Public_Key pub = vc::Public_Key::zero();
    vc::Private_Key priv = vc::Private_Key::zero();
    Key_Pair_Values() { EXPECT_EQ(vc::create_key_pair(pub.key.data, priv.key.data), 0); }
};

// A test root and a chain built on it with append + accept, keeping every block's derived key pair.
class Chain_Test : public ::testing::Test {
protected:
    void SetUp() override {
        vc::init();
        ASSERT_EQ(vc::key_pair_create(&root), 0);
        ASSERT_EQ(vc::key_pair_set_private_key(root, root_keys.priv), 0);
        ASSERT_EQ(vc::new_key_chain(root_keys.pub, &empty), 0);
    }
    void TearDown() override {
        for (auto* c : owned) vc::free_key_chain(c);
        vc::free_key_chain(empty);
        vc::key_pair_free(root);
        vc::init();
    }

    // Appends a block to `chain` issued by `issuer` and accepted by a fresh subject; 0 with the new chain and
    // its key pair, or the code of the first failing step.
    int extend(const vc::Key_Chain* chain, const vc::Private_Key& issuer, const vc::Certificate& def,
               vc::Key_Chain** out, vc::Private_Key& priv, vc::Public_Key& pub) {
        for (int tries = 0; tries < 64; ++tries) {
            Key_Pair_Values subject;
            vc::Private_Key nonce = vc::Private_Key::zero(), offset = vc::Private_Key::zero();
            EXPECT_EQ(vc::random_bytes(nonce.key.data), 0);
            vc::Key_Chain* next = nullptr;
            const int rc = vc::append_certificate(chain, issuer, subject.pub, def, &next, nonce, offset);
            if (rc != 0) return rc;
            const vc::Public_Key issuer_pub = vc::Public_Key::zero();
            const int ac = vc::accept_certificate(next, issuer_pub, subject.priv, offset, priv, pub);
            if (ac == 4) {  // the issuer must issue again
                vc::free_key_chain(next);
                continue;
            }
            owned.push_back(next);
            *out = next;
            return ac;
        }
        return -1;
    }

    // Root -> INTERMEDIATE "ca" (may issue INTERMEDIATE, WEBSITE, TOKEN) -> INTERMEDIATE "sub" (WEBSITE only)
    // -> WEBSITE "*.example.org".
    void build_three(vc::Key_Chain*& c1, vc::Key_Chain*& c2, vc::Key_Chain*& c3) {
        ASSERT_EQ(extend(empty, root_keys.priv, definition(vc::INTERMEDIATE, T0, T0 + 1000, "ca", 0x13), &c1,
                         priv1, pub1),
                  0);
        ASSERT_EQ(extend(c1, priv1, definition(vc::INTERMEDIATE, T0 + 10, T0 + 900, "sub", 0x02), &c2, priv2, pub2),
                  0);
        ASSERT_EQ(extend(c2, priv2, definition(vc::WEBSITE, T0 + 20, T0 + 800, "*.example.org"), &c3, priv3, pub3),
                  0);
    }

    Key_Pair_Values root_keys;
    vc::Key_Pair* root = nullptr;
    vc::Key_Chain* empty = nullptr;
    std::vector<vc::Key_Chain*> owned;
    vc::Private_Key priv1, priv2, priv3;
    vc::Public_Key pub1, pub2, pub3;
};

std::string hex(const vc::Public_Key& k) { return velmora_test::to_hex(k.key.data, 32); }

vc::Public_Key public_of_issuer(const vc::Private_Key& k) {
    vc::Public_Key p = vc::Public_Key::zero();
    vc::public_from_private(p.key.data, k.key.data);
    return p;
}

}  // namespace

TEST_F(Chain_Test, KeyPairRecords) {
    vc::Key_Pair* kp = nullptr;
    ASSERT_EQ(vc::key_pair_create(&kp), 0);
    vc::Public_Key pub;
    vc::Private_Key priv;
    EXPECT_EQ(vc::key_pair_get_public_key(kp, pub), 3);
    EXPECT_TRUE(pub.empty());
    EXPECT_EQ(vc::key_pair_get_private_key(kp, priv), 3);
    EXPECT_EQ(vc::key_pair_set_private_key(kp, vc::Private_Key()), 3);

    Key_Pair_Values v;
    ASSERT_EQ(vc::key_pair_set_private_key(kp, v.priv), 0);
    ASSERT_EQ(vc::key_pair_get_public_key(kp, pub), 0);
    EXPECT_EQ(hex(pub), hex(v.pub));  // filled from the private key
    EXPECT_EQ(vc::key_pair_set_public_key(kp, v.pub), 102);
    EXPECT_EQ(vc::key_pair_set_private_key(kp, v.priv), 102);
    ASSERT_EQ(vc::key_pair_get_private_key(kp, priv), 0);
    EXPECT_EQ(velmora_test::to_hex(priv.key.data, 32), velmora_test::to_hex(v.priv.key.data, 32));
    vc::key_pair_free(kp);

    // A public key set first stays when a private key follows.
    ASSERT_EQ(vc::key_pair_create(&kp), 0);
    Key_Pair_Values other;
    ASSERT_EQ(vc::key_pair_set_public_key(kp, other.pub), 0);
    EXPECT_EQ(vc::key_pair_set_public_key(kp, vc::Public_Key()), 3);
    ASSERT_EQ(vc::key_pair_set_private_key(kp, v.priv), 0);
    ASSERT_EQ(vc::key_pair_get_public_key(kp, pub), 0);
    EXPECT_EQ(hex(pub), hex(other.pub));
    vc::key_pair_free(kp);
}

TEST_F(Chain_Test, ChainWithoutBlocks) {
    const uint8_t one = 1;
    vc::Key_Chain* chain = nullptr;
    ASSERT_EQ(vc::parse_key_chain(&chain, root, &one, 1), 0);
    uint32_t n = 99;
    EXPECT_EQ(vc::key_chain_count(chain, n), 0);
    EXPECT_EQ(n, 0u);
    std::vector<vc::Public_Key> keys(3);
    EXPECT_EQ(vc::derive_keys(chain, root, keys), 0);
    EXPECT_TRUE(keys.empty());
    vc::Public_Key untouched = vc::Public_Key::of(root_keys.pub.key.data);
    EXPECT_EQ(vc::last_derived_key(chain, root, untouched), 0);
    EXPECT_EQ(hex(untouched), hex(root_keys.pub));
    EXPECT_EQ(hex(chain->root), hex(root_keys.pub));
    const vc::Certificate* c = nullptr;
    EXPECT_EQ(vc::key_chain_at(chain, 0, c), 114);
    vc::free_key_chain(chain);

    EXPECT_EQ(vc::new_key_chain(vc::Public_Key(), &chain), 3);
    uint32_t count = 0;
    EXPECT_EQ(vc::key_chain_count(nullptr, count), 106);
}

TEST_F(Chain_Test, DerivedKeysMatchAcceptedKeysAndSign) {
    vc::Key_Chain *c1, *c2, *c3;
    build_three(c1, c2, c3);
    std::vector<vc::Public_Key> keys;
    ASSERT_EQ(vc::derive_keys(c3, root, keys), 0);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(hex(keys[0]), hex(pub1));
    EXPECT_EQ(hex(keys[1]), hex(pub2));
    EXPECT_EQ(hex(keys[2]), hex(pub3));
    EXPECT_TRUE(signs_for(priv3, keys[2]));
    EXPECT_FALSE(signs_for(priv2, keys[2]));

    vc::Public_Key last;
    ASSERT_EQ(vc::last_derived_key(c3, root, last), 0);
    EXPECT_EQ(hex(last), hex(pub3));

    std::vector<vc::Public_Key> tail;
    ASSERT_EQ(vc::derive_keys_from(c3, 0, keys[0], tail), 0);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(hex(tail[1]), hex(pub3));
    ASSERT_EQ(vc::derive_keys_from(c3, 2, keys[2], tail), 0);
    EXPECT_TRUE(tail.empty());
    EXPECT_EQ(vc::derive_keys_from(c3, 3, keys[2], tail), 114);

    // Another root gives other keys; a root without a public key gives none.
    vc::Key_Pair* other = nullptr;
    ASSERT_EQ(vc::key_pair_create(&other), 0);
    EXPECT_EQ(vc::derive_keys(c3, other, keys), 3);
    EXPECT_TRUE(keys[0].empty() && keys[2].empty());
    Key_Pair_Values v;
    ASSERT_EQ(vc::key_pair_set_public_key(other, v.pub), 0);
    ASSERT_EQ(vc::derive_keys(c3, other, keys), 0);
    EXPECT_NE(hex(keys[2]), hex(pub3));
    vc::key_pair_free(other);
}

TEST_F(Chain_Test, SerializeGivesTheBytesBackAndCopiesAreIndependent) {
    vc::Key_Chain *c1, *c2, *c3;
    build_three(c1, c2, c3);
    const std::string bytes = serialized(c3);
    vc::Key_Chain* read = nullptr;
    ASSERT_EQ(vc::parse_key_chain(&read, root, reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size())),
              0);
    EXPECT_EQ(serialized(read), bytes);
    EXPECT_STREQ(read->blocks[2].name, "*.example.org");

    std::vector<uint8_t> out(bytes.size());
    uint32_t size = static_cast<uint32_t>(bytes.size()) - 1;
    EXPECT_EQ(vc::serialize_key_chain(read, out.data(), size), 104);
    EXPECT_EQ(size, bytes.size() - 1);
    size = 0;
    EXPECT_EQ(vc::serialize_key_chain(read, out.data(), size), 104);
    size = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(vc::serialize_key_chain(read, out.data(), size), 0);
    EXPECT_EQ(size, bytes.size());

    vc::Key_Chain* copy = vc::copy_key_chain(read);
    vc::free_key_chain(read);  // the copy keeps its own names
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(serialized(copy), bytes);
    EXPECT_STREQ(copy->blocks[1].name, "sub");
    EXPECT_EQ(copy->blocks[1].name, reinterpret_cast<const char*>(copy->blocks[1].raw) + 46);
    vc::free_key_chain(copy);
    EXPECT_EQ(vc::copy_key_chain(nullptr), nullptr);
}

TEST_F(Chain_Test, AppendRules) {
    vc::Key_Chain *c1, *c2, *c3;
    build_three(c1, c2, c3);  // c3 ends in a WEBSITE block valid T0+20 .. T0+800
    const std::string before = serialized(c3);
    Key_Pair_Values subject;
    struct Case {
        const char* what;
        const vc::Key_Chain* chain;
        vc::Certificate def;
        int expect;
    };
    const Case cases[] = {
        {"ephemeral inside a website block", c3, definition(vc::EPHEMERAL_KEY, T0 + 20, T0 + 800), 0},
        {"code under a website block", c3, definition(vc::CODE, T0 + 20, T0 + 800, "c"), 109},
        {"ephemeral starting early", c3, definition(vc::EPHEMERAL_KEY, T0 + 19, T0 + 800), 108},
        {"ephemeral ending late", c3, definition(vc::EPHEMERAL_KEY, T0 + 20, T0 + 801), 108},
        {"token without the option", c2, definition(vc::TOKEN, T0 + 20, T0 + 30), 109},
        {"website with the option", c2, definition(vc::WEBSITE, T0 + 20, T0 + 30, "a.b"), 0},
        {"type 9", c2, definition(9, T0 + 20, T0 + 30), 106},
        {"type 31", c2, definition(31, T0 + 20, T0 + 30), 106},
        {"ends before it starts", c2, definition(vc::WEBSITE, T0 + 30, T0 + 20, "a.b"), 108},
        {"first block before 2013", empty, definition(vc::TOKEN, 1000, T0), 108},
        {"first block past 2106", empty, definition(vc::TOKEN, T0, uint64_t(1) << 33), 108},
        {"first block of any type", empty, definition(vc::TOKEN, T0, T0 + 1), 0},
    };
    for (const auto& c : cases) {
        vc::Private_Key nonce = vc::Private_Key::zero(), offset = vc::Private_Key::zero();
        nonce.key.data[0] = 0xFF;
        vc::Key_Chain* out = nullptr;
        // The issuer key of c3 is priv3, of c2 priv2; the rule checks come before any key use.
        const vc::Private_Key& issuer = c.chain == c3 ? priv3 : c.chain == c2 ? priv2 : root_keys.priv;
        EXPECT_EQ(vc::append_certificate(c.chain, issuer, subject.pub, c.def, &out, nonce, offset), c.expect) << c.what;
        if (c.expect == 0) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(nonce.key.data[0] & 7, 0);  // clamped in place
            vc::free_key_chain(out);
        } else {
            EXPECT_EQ(out, nullptr) << c.what;
        }
    }
    EXPECT_EQ(serialized(c3), before);

    vc::Private_Key nonce = vc::Private_Key::zero(), offset = vc::Private_Key::zero();
    vc::Key_Chain* out = nullptr;
    const auto def = definition(vc::EPHEMERAL_KEY, T0 + 20, T0 + 30);
    EXPECT_EQ(vc::append_certificate(c3, vc::Private_Key(), subject.pub, def, &out, nonce, offset), 3);
    EXPECT_EQ(vc::append_certificate(c3, priv3, vc::Public_Key(), def, &out, nonce, offset), 3);
    vc::Private_Key empty_offset;
    EXPECT_EQ(vc::append_certificate(c3, priv3, subject.pub, def, &out, nonce, empty_offset), 3);
    Bytes off_curve(32, 0);
    off_curve[0] = 2;
    EXPECT_EQ(vc::append_certificate(c3, priv3, vc::Public_Key::of(off_curve.data()), def, &out, nonce, offset), 3);
    EXPECT_EQ(vc::append_certificate_random_nonce(c3, vc::Private_Key(), subject.pub, def, &out, offset), 110);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Chain_Test, ANinthBlockIsRefused) {
    const vc::Key_Chain* chain = empty;
    vc::Private_Key issuer = root_keys.priv;
    for (int i = 0; i < 8; ++i) {
        vc::Key_Chain* next = nullptr;
        vc::Private_Key priv;
        vc::Public_Key pub;
        ASSERT_EQ(extend(chain, issuer, definition(vc::INTERMEDIATE, T0, T0 + 100, "i", 1), &next, priv, pub), 0);
        chain = next;
        issuer = priv;
    }
    vc::Key_Chain* out = nullptr;
    vc::Private_Key priv;
    vc::Public_Key pub;
    EXPECT_EQ(extend(chain, issuer, definition(vc::EPHEMERAL_KEY, T0, T0 + 100), &out, priv, pub), 114);
    std::vector<vc::Public_Key> keys;
    ASSERT_EQ(vc::derive_keys(chain, root, keys), 0);
    EXPECT_EQ(keys.size(), 8u);
    EXPECT_EQ(hex(keys[7]), hex(public_of_issuer(issuer)));
}

TEST_F(Chain_Test, IssuedChainsMatchTheirKeyPair) {
    vc::Key_Chain *c1, *c2, *c3;
    build_three(c1, c2, c3);
    for (int i = 0; i < 12; ++i) {
        vc::Key_Chain* out = nullptr;
        vc::Private_Key priv;
        vc::Public_Key pub;
        ASSERT_EQ(vc::issue_certificate(c3, priv3, pub3, definition(vc::EPHEMERAL_KEY, T0 + 100, T0 + 200), &out, priv,
                                        pub),
                  0);
        vc::Public_Key last;
        ASSERT_EQ(vc::last_derived_key(out, root, last), 0);
        EXPECT_EQ(hex(last), hex(pub));
        EXPECT_TRUE(signs_for(priv, last));
        vc::free_key_chain(out);
    }
    vc::Key_Chain* out = nullptr;
    vc::Private_Key priv;
    vc::Public_Key pub;
    const auto def = definition(vc::EPHEMERAL_KEY, T0 + 100, T0 + 200);
    EXPECT_EQ(vc::issue_certificate(c3, priv3, vc::Public_Key(), def, &out, priv, pub), 110);
    EXPECT_EQ(vc::issue_certificate(c3, vc::Private_Key(), pub3, def, &out, priv, pub), 110);
    EXPECT_EQ(vc::issue_certificate(c3, priv3, pub3, definition(vc::CODE, T0 + 100, T0 + 200), &out, priv, pub), 109);
    vc::init([](uint8_t*) { return 1; });
    EXPECT_EQ(vc::issue_certificate(c3, priv3, pub3, def, &out, priv, pub), 1);
    EXPECT_EQ(vc::append_certificate_random_nonce(c3, priv3, pub3, def, &out, priv), 1);
    // A source that always gives the same bytes cannot make the loop spin for ever.
    vc::init([](uint8_t* o) {
        for (int i = 0; i < 32; ++i) o[i] = static_cast<uint8_t>(i * 7);
        return 0;
    });
    const int rc = vc::issue_certificate(c3, priv3, pub3, def, &out, priv, pub);
    EXPECT_TRUE(rc == 0 || rc == 4) << rc;
    if (rc == 0) vc::free_key_chain(out);
    EXPECT_EQ(out == nullptr, rc != 0);
}

TEST_F(Chain_Test, AcceptChecks) {
    vc::Key_Chain *c1, *c2, *c3;
    build_three(c1, c2, c3);
    vc::Private_Key priv;
    vc::Public_Key pub;
    const vc::Private_Key offset = vc::Private_Key::zero();
    EXPECT_EQ(vc::accept_certificate(empty, pub3, priv3, offset, priv, pub), 114);
    EXPECT_EQ(vc::accept_certificate(c3, vc::Public_Key(), priv3, offset, priv, pub), 3);
    EXPECT_EQ(vc::accept_certificate(c3, pub3, vc::Private_Key(), offset, priv, pub), 3);
    EXPECT_EQ(vc::accept_certificate(c3, pub3, priv3, vc::Private_Key(), priv, pub), 3);
    EXPECT_EQ(vc::accept_certificate(nullptr, pub3, priv3, offset, priv, pub), 106);
}

TEST_F(Chain_Test, ValidityAndHostNames) {
    vc::Key_Chain *c1, *c2, *c3;
    build_three(c1, c2, c3);
    const vc::Certificate& web = c3->blocks[2];
    EXPECT_EQ(vc::check_validity(web, T0 + 19, 0, 0), 112);
    EXPECT_EQ(vc::check_validity(web, T0 + 20, 0, 0), 0);
    EXPECT_EQ(vc::check_validity(web, T0 + 799, 0, 0), 0);
    EXPECT_EQ(vc::check_validity(web, T0 + 800, 0, 0), 113);
    EXPECT_EQ(vc::check_validity(web, T0 + 20, 1, 0), 112);
    EXPECT_EQ(vc::check_validity(web, T0 + 800, 0, 1), 0);

    struct Case {
        const char* name;
        const char* host;
        int expect;
    };
    const Case cases[] = {
        {"*.example.org", "www.example.org", 0},  {"*.example.org", "a.b.example.org", 0},
        {"*.example.org", "example.org", 111},    {"*.example.org", ".example.org", 111},
        {"*.example.org", "www.Example.org", 111}, {"*.a", "b.a", 0},
        {"*.a", "a", 111},                         {"*.a", ".a", 111},
        {"host.example", "host.example", 0},      {"host.example", "x.host.example", 111},
        {"*.", "a.", 111},                         {"*.", "*.", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        vc::Certificate w = definition(vc::WEBSITE, T0, T0 + 1, c.name);
        EXPECT_EQ(vc::website_matches(w, c.host), c.expect) << c.name << " / " << c.host;
    }
    EXPECT_EQ(vc::website_matches(definition(vc::CODE, T0, T0 + 1, "x"), "x"), 110);
    EXPECT_EQ(vc::website_matches(web, "shop.example.org"), 0);
}

TEST_F(Chain_Test, MutatedChainBytesNeverCrashTheReader) {
    vc::Key_Chain *c1, *c2, *c3;
    build_three(c1, c2, c3);
    vc::Key_Chain* c4 = nullptr;
    vc::Private_Key p4;
    vc::Public_Key k4;
    ASSERT_EQ(extend(c3, priv3, definition(vc::EPHEMERAL_KEY, T0 + 30, T0 + 40), &c4, p4, k4), 0);
    const std::string good = serialized(c4);
    std::mt19937 gen(7);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string b = good;
        const int edits = 1 + static_cast<int>(gen() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (gen() % 4) {
                case 0: b[gen() % b.size()] = static_cast<char>(gen()); break;
                case 1: b.resize(gen() % (b.size() + 1)); break;
                case 2: b.insert(gen() % (b.size() + 1), 1, static_cast<char>(gen())); break;
                case 3: if (!b.empty()) b.erase(gen() % b.size(), 1); break;
            }
            if (b.empty()) break;
        }
        vc::Key_Chain* chain = nullptr;
        const int rc = vc::parse_key_chain(&chain, root, reinterpret_cast<const uint8_t*>(b.data()),
                                           static_cast<uint32_t>(b.size()));
        if (rc != 0) {
            EXPECT_EQ(chain, nullptr);
            EXPECT_STRNE(vc::error_name(rc), "unknown ERROR");
            continue;
        }
        ++accepted;
        EXPECT_EQ(serialized(chain), b);
        std::vector<vc::Public_Key> keys;
        const int dk = vc::derive_keys(chain, root, keys);
        EXPECT_TRUE(dk == 0 || dk == 3) << dk;
        vc::free_key_chain(chain);
    }
    EXPECT_GT(accepted, 0);
}
