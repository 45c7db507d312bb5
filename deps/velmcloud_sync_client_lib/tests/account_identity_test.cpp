// What the account decides about identity data it receives, and the chat side's tokens passed between two
// installations that trust the same root.
#include "velmcloud_sync_client_lib/src/lib/account_identity.h"

#include <gtest/gtest.h>

#include "identity_fixture.h"
#include "velmcrypto/src/base64.h"

using namespace identity_test;
using namespace com::velmora::account;

namespace {

// The record as the account keeps it after accepting it: storage form, private key opened.
pb::MyVelmoraIdData stored_form(const pb::MyVelmoraIdData& natural, Encryption& encryption)
{
    auto stored = swap_creation_time(natural);
    com::velmora::sync::encryption::Key_Record key;
    EXPECT_TRUE(encryption.decrypt_key_record(stored.user_private_key().encrypted_user_private_key(), key));
    stored.mutable_user_private_key()->set_decrypted_user_private_key(bytes_of(key.key.data(), key.key.size()));
    return stored;
}

std::string flip_byte(const std::string& token, size_t from_end)
{
    auto bytes = com::velmora::velmcrypto::base64_decode_to_bytes(token);
    bytes[bytes.size() - 1 - from_end] ^= 0x01;
    return com::velmora::velmcrypto::base64_encode_to_string(bytes);
}

}  // namespace

// What a sign-in decides about identity data (keep it, or ask for new data), and why data that cannot sign a voice
// server's proof now cannot: its chain ended (a run after the renewal lead) or starts later (a clock far behind),
// its key does not open, or its signature does not check.
TEST(IdentityCheck, TheVerdictAndTheSigningObstacleFollowValidityExpiryAndTheKey)
{
    auto encryption = unlocked_encryption("secret");
    auto other = unlocked_encryption("another");
    struct Case {
        const char* what;
        double days_left;
        uint64_t issued;  // the chain is valid from a day before this to `days_left` days after
        bool break_signature;
        bool own_key;
        Identity_Verdict verdict;
        Signing_Obstacle obstacle;
    } cases[] = {
        {"ends in 9.5 days", 9.5, kNow, false, true, Identity_Verdict::accepted, Signing_Obstacle::none},
        {"ends in 8 days", 8, kNow, false, true, Identity_Verdict::expiring, Signing_Obstacle::none},
        {"expired", 1, kNow - 10 * kDay, false, true, Identity_Verdict::invalid, Signing_Obstacle::not_valid_now},
        {"not valid yet", 1, kNow + 10 * kDay, false, true, Identity_Verdict::invalid,
         Signing_Obstacle::not_valid_now},
        {"bad signature, key opens", 30, kNow, true, true, Identity_Verdict::invalid, Signing_Obstacle::damaged},
        {"bad signature, key does not open", 30, kNow, true, false, Identity_Verdict::blocked,
         Signing_Obstacle::key_closed},
        {"key does not open", 30, kNow, false, false, Identity_Verdict::blocked, Signing_Obstacle::key_closed},
    };
    for (const auto& c : cases) {
        const Signing_Service service(c.days_left, c.issued);
        auto record = service.identity(c.own_key ? *encryption : *other, 1600000000);
        if (c.break_signature)
            (*record.mutable_public_signature())[5] ^= 0x40;
        const auto check = check_identity(record, encryption.get(), service.trusted_root(), kNow);
        EXPECT_EQ(check.verdict, c.verdict) << c.what;
        EXPECT_EQ(signing_obstacle(check.flags, check.data, service.trusted_root(), kNow), c.obstacle) << c.what;
    }
}

TEST(IdentityCheck, StorageFormReversesTheCreationTime)
{
    pb::MyVelmoraIdData record;
    record.set_account_creation_time(0x0102030405060708ULL);
    EXPECT_EQ(swap_creation_time(record).account_creation_time(), 0x0807060504030201ULL);
    EXPECT_EQ(swap_creation_time(swap_creation_time(record)).account_creation_time(), 0x0102030405060708ULL);
}

class VerificationTokens : public ::testing::Test {
protected:
    Signing_Service service{30};
    std::shared_ptr<Encryption> alice_keys = unlocked_encryption("alice");
    std::shared_ptr<Encryption> bob_keys = unlocked_encryption("bob");
    pb::MyVelmoraIdData alice = stored_form(service.identity(*alice_keys, 0x0000000061A2B3C4ULL, 0xA1), *alice_keys);
    pb::MyVelmoraIdData bob = stored_form(service.identity(*bob_keys, 1500000000, 0xB0), *bob_keys);
    // Bob's installation: its own record of the same root.
    vl3cert::Key_Pair_Ptr bobs_root = service.trusted_root();
};

TEST_F(VerificationTokens, ATokenMadeOnOneAccountPassesOnAnotherAndOnlyWithItsTexts)
{
    const std::string token = create_verification_token(alice, "room", "bob", kNow);
    ASSERT_FALSE(token.empty());
    EXPECT_TRUE(verify_verification_token(token, "room", "bob", bobs_root, kNow));
    EXPECT_FALSE(verify_verification_token(token, "room", "eve", bobs_root, kNow));
    EXPECT_FALSE(verify_verification_token(token, "room", "bob", Signing_Service(30).trusted_root(), kNow))
        << "another root";
    // The last bytes are the identity; the changed byte must break the service's signature.
    EXPECT_FALSE(verify_verification_token(flip_byte(token, 0), "room", "bob", bobs_root, kNow));
    EXPECT_FALSE(verify_verification_token(flip_byte(token, 40), "room", "bob", bobs_root, kNow));
    EXPECT_FALSE(verify_verification_token("not base64!", "room", "bob", bobs_root, kNow));
    EXPECT_FALSE(verify_verification_token("", "room", "bob", bobs_root, kNow));

    EXPECT_TRUE(token_made_with(alice, token));
    EXPECT_FALSE(token_made_with(bob, token)) << "another account's token";
    EXPECT_FALSE(token_made_with(alice, "garbage"));
}

TEST_F(VerificationTokens, AgeAndClockAheadLimits)
{
    const std::string token = create_verification_token(alice, "a", "b", kNow);
    struct Case {
        const char* what;
        uint64_t checked_at;
        bool valid;
    } cases[] = {
        {"2,629,746 s old", kNow + token_age_limit, true},
        {"2,629,747 s old", kNow + token_age_limit + 1, false},
        {"made an hour ahead of the checker", kNow - token_clock_skew, true},
        {"made more than an hour ahead", kNow - token_clock_skew - 1, false},
    };
    // The service's chain must still hold when the token is checked.
    const Signing_Service long_lived(60);
    auto keys = unlocked_encryption("carol");
    const auto carol = stored_form(long_lived.identity(*keys, 1500000000), *keys);
    const std::string carols = create_verification_token(carol, "a", "b", kNow);
    for (const auto& c : cases)
        EXPECT_EQ(verify_verification_token(carols, "a", "b", long_lived.trusted_root(), c.checked_at), c.valid)
            << c.what;
    EXPECT_FALSE(verify_verification_token(token, "a", "b", bobs_root, kNow + 31 * kDay))
        << "the maker's chain has ended";
}

TEST_F(VerificationTokens, IdentityTokensNameTheMakerAndAreNoVerificationTokens)
{
    const std::string token = create_identity_token(alice, "hello", kNow);
    const auto [valid, identity] = verify_identity_token(token, "hello", bobs_root, kNow);
    EXPECT_TRUE(valid);
    const auto decoded = com::velmora::velmcrypto::base64_decode_to_bytes(identity);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), alice.my_velmora_id());

    EXPECT_EQ(verify_identity_token(token, "hellO", bobs_root, kNow), std::make_tuple(false, std::string()));
    EXPECT_EQ(verify_identity_token("%%%", "hello", bobs_root, kNow), std::make_tuple(false, std::string()));
    EXPECT_FALSE(verify_verification_token(token, "hello", "", bobs_root, kNow));
    const std::string verification = create_verification_token(alice, "hello", "", kNow);
    EXPECT_FALSE(std::get<0>(verify_identity_token(verification, "hello", bobs_root, kNow)));
}

TEST_F(VerificationTokens, NoTokenWithoutTheOpenedPrivateKey)
{
    auto locked = alice;
    locked.mutable_user_private_key()->clear_decrypted_user_private_key();
    EXPECT_TRUE(create_verification_token(locked, "a", "b", kNow).empty());
    EXPECT_TRUE(create_identity_token(pb::MyVelmoraIdData(), "a", kNow).empty());
}
