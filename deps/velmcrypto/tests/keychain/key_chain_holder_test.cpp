// The key-chain object layer: owning pointers, certificate references, the holder and its ephemeral keys,
// exceptions, and the trust anchors (tests use their own roots).
#include "velmcrypto/src/keychain/key_chain_holder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "chain_fixture.h"
#include "test_tools.h"
#include "velmcrypto/src/keychain/built_in_roots.h"

using namespace keychain_test;

namespace {

std::string hex(const vc::Public_Key& k) { return velmora_test::to_hex(k.key.data, 32); }

// A test root holder with a chain root -> INTERMEDIATE "ca" (may issue INTERMEDIATE, WEBSITE, TOKEN, UPDATER)
// valid T0 - 1000 .. T0 + 100000, built through the holder's own issuing calls.
class Holder_Test : public ::testing::Test {
protected:
    void SetUp() override {
        vc::init();
        vc::generate_key_pair(root_pub, root_priv);
        root = vc::make_key_pair();
        ASSERT_EQ(root.set_public_key(root_pub), 0);
        ASSERT_EQ(vc::Key_Chain_Holder::create_root(root_priv, root_pub, root_holder), 0);
        ASSERT_EQ(root_holder.issue(definition(vc::INTERMEDIATE, T0 - 1000, T0 + 100000, "ca", 0x93), ca), 0);
    }
    void TearDown() override { vc::init(); }

    std::string bytes_of(const vc::Key_Chain_Holder& h) {
        std::vector<uint8_t> out(1 + 8 * 128);
        uint32_t size = static_cast<uint32_t>(out.size());
        EXPECT_EQ(h.serialize(out.data(), size), 0);
        return std::string(out.begin(), out.begin() + size);
    }

    vc::Public_Key root_pub;
    vc::Private_Key root_priv;
    vc::Key_Pair_Ptr root;
    vc::Key_Chain_Holder root_holder;
    vc::Key_Chain_Holder ca;
};

}  // namespace

TEST_F(Holder_Test, HolderFromBytesCompletesItsPublicKey) {
    vc::Key_Chain_Holder token;
    ASSERT_EQ(ca.issue(definition(vc::TOKEN, T0, T0 + 10), token), 0);
    const std::string b = bytes_of(token);

    int code = -1;
    vc::Key_Chain_Holder read(root, reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size()),
                              vc::Private_Key(), vc::Public_Key(), code);
    ASSERT_EQ(code, 0);
    std::vector<vc::Public_Key> keys;
    ASSERT_EQ(read.derived_keys(root, keys), 0);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(hex(read.public_key()), hex(keys[1]));
    EXPECT_EQ(hex(read.public_key()), hex(token.public_key()));
    EXPECT_TRUE(signs_for(token.private_key(), read.public_key()));

    // A given private key decides the public key, whatever the chain says.
    vc::Key_Chain_Holder with_key(root, reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size()),
                                  root_priv, vc::Public_Key(), code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(hex(with_key.public_key()), hex(root_pub));

    // A given public key stays.
    vc::Key_Chain_Holder with_pub(root, reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size()),
                                  vc::Private_Key(), root_pub, code);
    EXPECT_EQ(hex(with_pub.public_key()), hex(root_pub));

    const uint8_t one = 1;
    vc::Key_Chain_Holder no_blocks(root, &one, 1, vc::Private_Key(), vc::Public_Key(), code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(no_blocks.public_key().empty());
    uint64_t nb = 0, na = 0;
    EXPECT_EQ(no_blocks.validity(nb, na), 114);

    const uint8_t bad = 2;
    vc::Key_Chain_Holder unread(root, &bad, 1, vc::Private_Key(), vc::Public_Key(), code);
    EXPECT_EQ(code, 105);
    EXPECT_FALSE(unread.has_chain());
    uint32_t n = 0;
    EXPECT_EQ(unread.count(n), 106);
}

TEST_F(Holder_Test, IssueEphemeral) {
    const uint64_t t = T0 + 50;
    vc::Key_Chain_Holder eph;
    const std::string ca_before = bytes_of(ca);
    ASSERT_EQ(ca.issue_ephemeral(3600, eph, t), 0);
    EXPECT_EQ(bytes_of(ca), ca_before);
    uint32_t n = 0;
    ASSERT_EQ(eph.count(n), 0);
    EXPECT_EQ(n, 2u);
    vc::Certificate_Ref last;
    ASSERT_EQ(eph.at_from_end(0, last), 0);
    EXPECT_EQ(last.type(), vc::EPHEMERAL_KEY);
    EXPECT_EQ(last.not_before(), t);
    EXPECT_EQ(last.not_after(), t + 3600);
    EXPECT_EQ(last.check_ephemeral(t), 0);
    EXPECT_EQ(last.check_ephemeral(t + 3600), 113);
    EXPECT_EQ(last.check_ephemeral(t - 1), 112);
    EXPECT_TRUE(signs_for(eph.private_key(), eph.public_key()));
    vc::Public_Key derived;
    ASSERT_EQ(eph.last_derived_key(root, derived), 0);
    EXPECT_EQ(hex(derived), hex(eph.public_key()));

    vc::Certificate_Ref first;
    ASSERT_EQ(eph.at(0, first), 0);
    EXPECT_EQ(first.check_ephemeral(t), 110);

    // A period that leaves the issuing block's is refused.
    vc::Key_Chain_Holder too_long;
    EXPECT_EQ(ca.issue_ephemeral(200000, too_long, t), 108);
    EXPECT_FALSE(too_long.has_chain());
    EXPECT_EQ(ca.issue_ephemeral(-5, too_long, t), 108);
}

TEST_F(Holder_Test, IssueEphemeralWithin) {
    // A chain whose last block is valid T - 2 .. T + 100.
    const uint64_t t = T0 + 500;
    vc::Key_Chain_Holder web;
    ASSERT_EQ(ca.issue(definition(vc::WEBSITE, t - 2, t + 100, "h.example"), web), 0);
    vc::Key_Chain_Holder eph;
    ASSERT_EQ(web.issue_ephemeral_within(7, eph, t), 0);
    uint64_t nb = 0, na = 0;
    ASSERT_EQ(eph.validity(nb, na), 0);
    EXPECT_EQ(nb, t - 2);
    EXPECT_EQ(na, t + 4);

    vc::Key_Chain_Holder late;
    EXPECT_EQ(web.issue_ephemeral_within(7, late, t + 101), 113);
    vc::Key_Chain_Holder clipped;
    ASSERT_EQ(web.issue_ephemeral_within(1000, clipped, t + 50), 0);
    ASSERT_EQ(clipped.validity(nb, na), 0);
    EXPECT_EQ(nb, t - 2);
    EXPECT_EQ(na, t + 100);
    vc::Key_Chain_Holder none;
    EXPECT_EQ(vc::Key_Chain_Holder().issue_ephemeral_within(7, none, t), 106);
}

TEST_F(Holder_Test, AtFromEndAndLogicErrors) {
    vc::Key_Chain_Holder sub, web;
    ASSERT_EQ(ca.issue(definition(vc::INTERMEDIATE, T0, T0 + 1000, "sub", 0x02), sub), 0);
    ASSERT_EQ(sub.issue(definition(vc::WEBSITE, T0, T0 + 1000, "w.example"), web), 0);
    vc::Certificate_Ref ref;
    ASSERT_EQ(web.at_from_end(0, ref), 0);
    EXPECT_EQ(ref.type(), vc::WEBSITE);
    EXPECT_EQ(ref.matches_website("w.example"), 0);
    ASSERT_EQ(web.at_from_end(2, ref), 0);
    EXPECT_STREQ(ref.record()->name, "ca");
    vc::Certificate_Ref untouched = ref;
    EXPECT_EQ(web.at_from_end(3, ref), 114);
    EXPECT_EQ(ref.record(), untouched.record());

    vc::Key_Chain_Holder out;
    ASSERT_EQ(sub.issue(definition(vc::WEBSITE, T0, T0 + 10, "a.b"), out), 0);
    try {
        sub.issue(definition(vc::WEBSITE, T0, T0 + 10, "a.b"), out);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "newKeyChain is already assigned");
    }
    EXPECT_THROW(vc::Key_Chain_Holder::create_root(root_priv, root_pub, out), std::logic_error);
    vc::Key_Chain_Ptr occupied = ca.chain();
    vc::Private_Key priv;
    vc::Public_Key pub;
    EXPECT_THROW(ca.chain().issue(ca.private_key(), ca.public_key(), definition(vc::TOKEN, T0, T0 + 1), occupied, priv,
                                  pub),
                 std::logic_error);
    EXPECT_THROW(vc::make_key_chain(root_pub, occupied), std::logic_error);
}

TEST_F(Holder_Test, AppendAndAcceptThroughTheHolder) {
    vc::Public_Key subject_pub;
    vc::Private_Key subject_priv;
    vc::generate_key_pair(subject_pub, subject_priv);
    vc::Key_Chain_Ptr next;
    vc::Private_Key nonce = vc::Private_Key::zero(), offset = vc::Private_Key::zero();
    nonce.key.data[3] = 9;

    vc::Key_Chain_Holder accepted;
    int rc = 4;
    for (int tries = 0; rc == 4 && tries < 64; ++tries) {
        next = vc::Key_Chain_Ptr();
        ASSERT_EQ(ca.append_random_nonce(subject_pub, definition(vc::TOKEN, T0, T0 + 10), next, offset), 0);
        rc = vc::Key_Chain_Holder::accept(ca.public_key(), subject_priv, offset, next, accepted);
    }
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(next);  // taken over
    ASSERT_TRUE(accepted.has_chain());
    vc::Public_Key derived;
    ASSERT_EQ(accepted.last_derived_key(root, derived), 0);
    EXPECT_EQ(hex(derived), hex(accepted.public_key()));
    EXPECT_TRUE(signs_for(accepted.private_key(), derived));

    // A failed accept leaves the chain with the caller.
    vc::Key_Chain_Ptr chain = ca.chain();
    vc::Key_Chain_Holder refused;
    EXPECT_EQ(vc::Key_Chain_Holder::accept(vc::Public_Key(), subject_priv, offset, chain, refused), 3);
    EXPECT_TRUE(chain);
    EXPECT_FALSE(refused.has_chain());

    vc::Key_Chain_Ptr with_nonce;
    ASSERT_EQ(ca.append(subject_pub, definition(vc::TOKEN, T0, T0 + 10), with_nonce, nonce, offset), 0);
    EXPECT_EQ(nonce.key.data[31] & 0xC0, 0x40);
}

TEST_F(Holder_Test, PointersOwnAndCopy) {
    vc::Key_Chain_Ptr a = ca.chain();
    ASSERT_TRUE(a);
    EXPECT_NE(a.get(), ca.chain().get());
    vc::Key_Chain_Holder copy = ca;
    EXPECT_EQ(bytes_of(copy), bytes_of(ca));
    EXPECT_NE(copy.chain().get(), ca.chain().get());
    vc::Key_Chain_Holder moved = std::move(copy);
    EXPECT_TRUE(moved.has_chain());

    vc::Key_Chain_Ptr empty;
    vc::Key_Chain_Ptr empty_copy = empty;
    EXPECT_FALSE(empty_copy);
    int code = 0;
    const uint8_t bad[] = {1, 0};
    EXPECT_FALSE(vc::Key_Chain_Ptr::parse(root, bad, 2, code));
    EXPECT_EQ(code, 103);

    vc::Key_Pair_Ptr kp = vc::make_key_pair();
    ASSERT_TRUE(kp);
    vc::Key_Pair_Ptr other = vc::make_key_pair();
    kp = std::move(other);  // frees the first record (the leak checker watches)
    EXPECT_TRUE(kp);
    EXPECT_FALSE(other);
    vc::Public_Key p;
    EXPECT_EQ(kp.get_public_key(p), 3);
    EXPECT_EQ(vc::Key_Pair_Ptr().get_public_key(p), 106);
}

TEST_F(Holder_Test, CodesBecomeExceptions) {
    for (int code : {103, 104, 114}) {
        try {
            vc::throw_on_error(code);
            FAIL();
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), vc::error_name(code));
        }
    }
    for (int code : {1, 3, 106, 113, 999}) {
        try {
            vc::throw_on_error(code);
            FAIL();
        } catch (const std::out_of_range&) {
            FAIL() << code;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), vc::error_name(code));
        }
    }
    EXPECT_NO_THROW(vc::throw_on_error(0));

    vc::init([](uint8_t*) { return 1; });
    vc::Public_Key pub;
    vc::Private_Key priv;
    try {
        vc::generate_key_pair(pub, priv);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "RNG_FAIL");
    }
}

TEST_F(Holder_Test, KeyValuesExchange) {
    vc::Public_Key pa, pb;
    vc::Private_Key sa, sb;
    vc::generate_key_pair(pa, sa);
    vc::generate_key_pair(pb, sb);
    EXPECT_EQ(hex(vc::public_key_of(sa)), hex(pa));
    uint8_t ab[64], ba[64];
    ASSERT_EQ(vc::key_exchange(ab, pb, sa), 0);
    ASSERT_EQ(vc::key_exchange(ba, pa, sb), 0);
    EXPECT_EQ(velmora_test::to_hex(ab, 64), velmora_test::to_hex(ba, 64));

    // The server connection's use: derive the server chain's last key and exchange with it.
    vc::Key_Chain_Holder eph;
    ASSERT_EQ(ca.issue_ephemeral(60, eph, T0), 0);
    std::vector<vc::Public_Key> keys;
    ASSERT_EQ(eph.derived_keys(root, keys), 0);
    ASSERT_EQ(vc::key_exchange(ab, keys.back(), sa), 0);
    ASSERT_EQ(vc::key_exchange(ba, pa, eph.private_key()), 0);
    EXPECT_EQ(velmora_test::to_hex(ab, 64), velmora_test::to_hex(ba, 64));
}

TEST_F(Holder_Test, TrustAnchorsComeFromTheSetting) {
    // Defaults: the shipped keys.
    vc::Public_Key p;
    ASSERT_EQ(vc::built_in_root().get_public_key(p), 0);
    EXPECT_EQ(velmora_test::to_hex(p.key.data, 32), velmora_test::to_hex(vc::shipped_root_key.data, 32));
    vc::Key_Pair_Ptr updater;
    ASSERT_EQ(vc::updater_root(updater), 0);
    ASSERT_EQ(updater.get_public_key(p), 0);
    EXPECT_EQ(velmora_test::to_hex(p.key.data, 32), velmora_test::to_hex(vc::shipped_updater_root_key.data, 32));

    // A chain of the test root does not derive to its key under the shipped root.
    vc::Key_Chain_Holder token;
    ASSERT_EQ(ca.issue(definition(vc::TOKEN, T0, T0 + 10), token), 0);
    const std::string b = bytes_of(token);
    int code = 0;
    vc::Key_Chain_Holder shipped(vc::built_in_root(), reinterpret_cast<const uint8_t*>(b.data()),
                                 static_cast<uint32_t>(b.size()), vc::Private_Key(), vc::Public_Key(), code);
    ASSERT_EQ(code, 0);
    EXPECT_NE(hex(shipped.public_key()), hex(token.public_key()));

    // Configured: the test root serves every reader, and the updater root follows its own setting.
    vc::Trust_Anchor_Settings settings;
    std::copy(root_pub.key.data, root_pub.key.data + 32, settings.root.data);
    vc::Public_Key upd_pub;
    vc::Private_Key upd_priv;
    vc::generate_key_pair(upd_pub, upd_priv);
    std::copy(upd_pub.key.data, upd_pub.key.data + 32, settings.updater_root.data);
    vc::apply_trust_anchor_settings(settings);

    vc::Key_Chain_Holder configured(vc::built_in_root(), reinterpret_cast<const uint8_t*>(b.data()),
                                    static_cast<uint32_t>(b.size()), vc::Private_Key(), vc::Public_Key(), code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(hex(configured.public_key()), hex(token.public_key()));

    // The update reader's use: an UPDATER chain read against the updater root verifies a patch signature.
    vc::Key_Chain_Holder upd_root, upd_cert;
    ASSERT_EQ(vc::Key_Chain_Holder::create_root(upd_priv, upd_pub, upd_root), 0);
    ASSERT_EQ(upd_root.issue(definition(vc::UPDATER, T0, T0 + 10), upd_cert), 0);
    const std::string cert = bytes_of(upd_cert);
    ASSERT_EQ(vc::updater_root(updater), 0);
    vc::Key_Chain_Holder reader(updater, reinterpret_cast<const uint8_t*>(cert.data()),
                                static_cast<uint32_t>(cert.size()), vc::Private_Key(), vc::Public_Key(), code);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(signs_for(upd_cert.private_key(), reader.public_key()));

    vc::apply_trust_anchor_settings(vc::Trust_Anchor_Settings());
    ASSERT_EQ(vc::built_in_root().get_public_key(p), 0);
    EXPECT_EQ(velmora_test::to_hex(p.key.data, 32), velmora_test::to_hex(vc::shipped_root_key.data, 32));

    vc::Key_Pair_Ptr replacement = vc::make_key_pair();
    ASSERT_EQ(replacement.set_public_key(root_pub), 0);
    vc::replace_built_in_root(std::move(replacement));
    ASSERT_EQ(vc::built_in_root().get_public_key(p), 0);
    EXPECT_EQ(hex(p), hex(root_pub));
    vc::apply_trust_anchor_settings(vc::Trust_Anchor_Settings());
}
