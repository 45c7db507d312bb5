// Reading and checking identity data against a test service's key chain: the sizes that make a record
// usable, the exact bytes the service signs, and what makes the check refuse.
#include "velmcloud_sync_client_lib/src/lib/myvlid_data.h"

#include <gtest/gtest.h>

#include "identity_fixture.h"
#include "test_tools.h"

using namespace identity_test;
using namespace com::velmora::myvlid;

TEST(IdentityData, TheSignedMessageIsKeyTimeMostSignificantFirstAndIdentity)
{
    // Key and identity are filled with different letters, so parts that were swapped or cut at the
    // wrong place would show in the comparisons below.
    const std::string key(32, 'K');
    const std::string id(33, 'I');
    const std::string message = signed_identity_message(key, 0x0102030405060708ULL, id);
    // 32 bytes of key, 8 of time and 33 of identity make 73, so the time lies at 32 to 39 and the
    // identity starts at 40. No separators or lengths are in between; the fixed sizes alone keep
    // the message unambiguous.
    ASSERT_EQ(message.size(), 73u);
    EXPECT_EQ(message.substr(0, 32), key);
    EXPECT_EQ(velmora_test::to_hex(message.substr(32, 8)), "0102030405060708");
    EXPECT_EQ(message.substr(40), id);
}

TEST(IdentityData, FieldSizesDecideWhichFlagsAParseGives)
{
    const Signing_Service service(30);
    const auto root = service.trusted_root();
    auto encryption = unlocked_encryption("secret");
    const auto good = service.identity(*encryption, 1600000000);

    // The two flags are separate: a wrong size or an unreadable chain clears only valid, while a
    // private key that does not open clears both. A public signature cut to 64 bytes has nothing
    // left for the chain, which starts at index 64, the byte the unreadable case changes.
    struct Case {
        const char* what;
        std::function<void(pb::MyVelmoraIdData&)> change;
        bool decrypted, valid;
    } cases[] = {
        {"as issued", [](auto&) {}, true, true},
        {"public key of 31 bytes", [](auto& r) { r.mutable_user_public_key()->pop_back(); }, true, false},
        {"identity of 32 bytes", [](auto& r) { r.mutable_my_velmora_id()->pop_back(); }, true, false},
        {"public signature of 64 bytes", [](auto& r) { r.mutable_public_signature()->resize(64); }, true, false},
        {"public signature of 2113 bytes", [](auto& r) { r.mutable_public_signature()->resize(2113); }, true, false},
        {"a chain that does not read", [](auto& r) { (*r.mutable_public_signature())[64] = 9; }, true, false},
        {"private key sealed for another account",
         [](auto& r) {
             // A well-formed key record, but sealed under another account's key: the field is
             // there and only opening it fails.
             com::velmora::sync::encryption::Key_Record key{0, {}};
             r.mutable_user_private_key()->set_encrypted_user_private_key(
                 unlocked_encryption("another")->encrypt_key_record(key));
         },
         false, false},
        {"no sealed private key", [](auto& r) { r.clear_user_private_key(); }, false, false},
    };
    for (const auto& c : cases) {
        // Each case changes its own copy of the good record, so that one change is the only reason
        // for its flags.
        auto record = good;
        c.change(record);
        MyVLID_Data data;
        const auto flags = parse_myvlid_data(record, data, encryption.get(), root);
        EXPECT_EQ(flags.decrypted, c.decrypted) << c.what;
        EXPECT_EQ(flags.valid, c.valid) << c.what;
    }
    // The record is the good one. Without an Encryption the private key cannot be opened, and the
    // record is then not valid either, although its public parts are in order.
    MyVLID_Data data;
    const auto locked = parse_myvlid_data(good, data, nullptr, root);
    EXPECT_FALSE(locked.decrypted || locked.valid) << "no encryption";
}

TEST(IdentityData, VerificationNeedsTheVersionTheSignatureTheRootAndATimelyChain)
{
    const Signing_Service service(30);
    // A second service with a root of its own. Its root is handed in as the trusted one, so a
    // record that is right in every other way has to fail on the root alone.
    const Signing_Service stranger(30);
    auto encryption = unlocked_encryption("secret");
    const auto good = service.identity(*encryption, 0x0102030405060708ULL);

    struct Case {
        const char* what;
        std::function<void(pb::MyVelmoraIdData&)> change;
        const Signing_Service* trusted;
        uint64_t now;
        bool verified;
    } cases[] = {
        {"as issued", [](auto&) {}, &service, kNow, true},
        {"identity version 2, signed as such",
         [&](auto& r) {
             (*r.mutable_my_velmora_id())[0] = 2;
             // Signed again after the change, so the signature fits and only the version can be
             // the reason for refusal. The cases that change the time or an identity byte do not
             // sign again, and fail because both are part of the signed message.
             service.sign(r);
         },
         &service, kNow, false},
        {"another creation time", [](auto& r) { r.set_account_creation_time(r.account_creation_time() + 1); },
         &service, kNow, false},
        {"a changed identity byte", [](auto& r) { (*r.mutable_my_velmora_id())[32] ^= 1; }, &service, kNow, false},
        {"another root", [](auto&) {}, &stranger, kNow, false},
        {"the chain has ended", [](auto&) {}, &service, kNow + 31 * kDay, false},
        {"the chain has not begun", [](auto&) {}, &service, kNow - 2 * kDay, false},
    };
    for (const auto& c : cases) {
        auto record = good;
        c.change(record);
        const auto root = c.trusted->trusted_root();
        MyVLID_Data data;
        // The flags are left unread here: the verdict has to come from verify_myvlid_data, which
        // is asked even after a changed record.
        parse_myvlid_data(record, data, encryption.get(), root);
        EXPECT_EQ(verify_myvlid_data(data, root, c.now), c.verified) << c.what;
    }
}

TEST(IdentityData, CertificateTimeLooksAtTheChainsLastBlock)
{
    // The chain lasts 8 days from kNow, so kNow + 8 * kDay - 1 is the last moment accepted and
    // kNow + 8 * kDay the first one refused.
    const Signing_Service service(8);
    const auto root = service.trusted_root();
    auto encryption = unlocked_encryption("secret");
    MyVLID_Data data;
    EXPECT_FALSE(check_certificate_time(data, kNow)) << "no chain";
    ASSERT_TRUE(parse_myvlid_data(service.identity(*encryption, 1), data, encryption.get(), root).valid);
    EXPECT_TRUE(check_certificate_time(data, kNow + 8 * kDay - 1));
    EXPECT_FALSE(check_certificate_time(data, kNow + 8 * kDay)) << "the end is excluded";

    const MyVLID_Data copy = data;
    EXPECT_TRUE(verify_myvlid_data(copy, root, kNow)) << "a copy holds its own chain";
}
