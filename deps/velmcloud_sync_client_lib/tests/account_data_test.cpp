// The account data store: a fresh store, the accessors' codes, limits, tokens, the storage form without the
// decrypted key, and the integration cache's expiry at the current second.
#include "velmcloud_sync_client_lib/src/lib/account_data.h"

#include <gtest/gtest.h>

#include "velmcloud_sync_client_lib/src/lib/Item_Observer.h"
#include "velmcloud_sync_client_lib/src/lib/enum_names.h"

using namespace com::velmora;
using account::Account_Data;
using account::Account_Error;
using sync::Item_Type;

namespace {

TEST(AccountData, AFreshStore)
{
    Account_Data data;
    std::string text = "untouched";
    EXPECT_EQ(data.email(text), Account_Error::not_initialized);
    EXPECT_EQ(data.uuid(text), Account_Error::not_initialized);
    EXPECT_EQ(data.session(text), Account_Error::not_initialized);
    EXPECT_EQ(text, "untouched");
    sync::Item_Limits limits;
    EXPECT_EQ(data.limits(limits), Account_Error::not_initialized);
    EXPECT_TRUE(limits.empty());
    EXPECT_FALSE(data.is_complete());
    std::string stored;
    data.serialize_for_storage(stored);
    account::proto::Account_Data parsed;
    ASSERT_TRUE(parsed.ParseFromString(stored));
    EXPECT_TRUE(parsed.has_myvelmoraid_data());
    EXPECT_TRUE(parsed.myvelmoraid_data().has_user_private_key());
    EXPECT_EQ(parsed.myvelmoraid_data().ByteSizeLong(), 2u) << "an empty identity with an empty key, nothing else";
    parsed.clear_myvelmoraid_data();
    EXPECT_EQ(parsed.ByteSizeLong(), 0u);
}

TEST(AccountData, TextAndIdentifierCodes)
{
    Account_Data data;
    std::string text;
    data.set_email("");
    EXPECT_EQ(data.email(text), Account_Error::property_not_set);
    data.set_firebase_device_token("");
    EXPECT_EQ(data.firebase_device_token(text), Account_Error::no_error);
    const sync::UUID id = sync::UUID::random();
    data.set_uuid(id);
    ASSERT_EQ(data.uuid(text), Account_Error::no_error);
    EXPECT_EQ(text, id.to_string());
    sync::UUID read;
    ASSERT_EQ(data.uuid_value(read), Account_Error::no_error);
    EXPECT_EQ(read, id);
    ASSERT_EQ(data.load([] {
                  account::proto::Account_Data record;
                  record.set_uuid("not an identifier");
                  return record.SerializeAsString();
              }()),
              Account_Error::no_error);
    EXPECT_EQ(data.uuid_value(read), Account_Error::invalid_data);
    EXPECT_EQ(data.load("\xff\xff\xff"), Account_Error::invalid_item_string);
}

TEST(AccountData, AuthTokensKeepTheRenewalToken)
{
    Account_Data data;
    EXPECT_FALSE(data.has_auth_tokens());
    data.set_auth_tokens("auth-1", "renew-1");
    data.set_auth_tokens("auth-2", "");
    std::string auth, renew;
    ASSERT_EQ(data.auth_tokens(auth, renew), Account_Error::no_error);
    EXPECT_EQ(auth, "auth-2");
    EXPECT_EQ(renew, "renew-1");
    EXPECT_TRUE(data.has_auth_tokens());
}

TEST(AccountData, LimitsAndCompleteness)
{
    Account_Data data;
    ASSERT_EQ(data.load([] {
                  account::proto::Account_Data record;
                  auto* a = record.add_limits();
                  a->set_limitid(3);
                  a->set_value(10);
                  auto* b = record.add_limits();
                  b->set_limitid(12);
                  b->set_value(9);
                  return record.SerializeAsString();
              }()),
              Account_Error::no_error);
    sync::Item_Limits limits;
    ASSERT_EQ(data.limits(limits), Account_Error::no_error);
    EXPECT_EQ(limits.map(), (std::map<Item_Type, int>{{Item_Type::hotkey_profile, 10}, {Item_Type::unknown, 9}}));

    sync::Item_Limits set;
    set.map() = {{Item_Type::bookmark, 5}, {Item_Type::unknown, 7}};
    data.set_limits(set);
    const auto record = data.snapshot();
    ASSERT_EQ(record.limits_size(), 2);
    EXPECT_EQ(record.limits(0).limitid(), 0u);
    EXPECT_EQ(record.limits(0).value(), 5);
    EXPECT_EQ(record.limits(1).ByteSizeLong(), 0u) << "a key beyond the classes gives an entry without fields";

    data.set_email("a@b.c");
    data.set_password("login-key");
    data.set_key("ed key");
    data.set_push_token("push");
    sync::Item_Limits eight;
    for (int type = 0; type <= 7; ++type)
        eight.map()[static_cast<Item_Type>(type)] = 10;
    data.set_limits(eight);
    EXPECT_FALSE(data.is_complete()) << "classes 0 to 7 only";
    eight.map()[Item_Type::contacts] = 10;
    data.set_limits(eight);
    EXPECT_TRUE(data.is_complete());
}

TEST(AccountData, ClassVersions)
{
    Account_Data data;
    const sync::UUID version = sync::UUID::random();
    data.set_class_version(Item_Type::config, version);
    data.set_global_items_version(version);
    sync::UUID read;
    ASSERT_EQ(data.class_version(Item_Type::config, read), Account_Error::no_error);
    EXPECT_EQ(read, version);
    data.clear_class_version(Item_Type::unknown);
    EXPECT_EQ(data.class_version(Item_Type::config, read), Account_Error::no_error);
    data.clear_class_versions();
    EXPECT_EQ(data.class_version(Item_Type::config, read), Account_Error::not_initialized);
    EXPECT_EQ(data.global_items_version(read), Account_Error::no_error) << "the global version stays";
}

TEST(AccountData, StorageFormHasNoDecryptedKey)
{
    using namespace sync::encryption;
    const std::string key = derive_encryption_key("secret", "user@example.org");
    auto encryption = std::make_shared<Encryption>();
    ASSERT_EQ(encryption->unlock(encryption->create_wrapped_password("login", key, "u"), "login", key, "u"), 0);
    Key_Record record;
    record.kind = 0;
    record.key.fill(0x5a);
    myvelmora::proto::MyVelmoraIdData identity;
    identity.set_my_velmora_id(std::string(33, 'i'));
    identity.mutable_user_private_key()->set_encrypted_user_private_key(encryption->encrypt_key_record(record));
    Account_Data data;
    data.set_myvlid_data(identity);
    data.unlock_private_key(encryption);
    EXPECT_EQ(data.myvlid_data().user_private_key().decrypted_user_private_key(), std::string(32, 'Z'));
    std::string stored;
    data.serialize_for_storage(stored);
    account::proto::Account_Data parsed;
    ASSERT_TRUE(parsed.ParseFromString(stored));
    EXPECT_FALSE(parsed.myvelmoraid_data().user_private_key().encrypted_user_private_key().empty());
    EXPECT_TRUE(parsed.myvelmoraid_data().user_private_key().decrypted_user_private_key().empty());
    EXPECT_EQ(stored.find(std::string(32, 'Z')), std::string::npos);
    EXPECT_EQ(data.myvlid_data().user_private_key().decrypted_user_private_key(), std::string(32, 'Z'))
        << "the live record keeps it";
}

TEST(AccountData, IntegrationCacheExpiresAtTheCurrentSecond)
{
    namespace integ = myvelmora::proto::integration;
    const auto now = static_cast<uint64_t>(now_seconds());
    integ::IntegrationResponseList list;
    list.set_signature("sig");
    auto* kept = list.mutable_data()->add_list();
    kept->set_integration_id("A");
    kept->set_cache_valid_timestamp(now + 60);
    auto* second = list.mutable_data()->add_list();
    second->set_integration_id("B");
    second->set_cache_valid_timestamp(now + 60);
    integ::IntegrationInfo asked;
    asked.add_entry()->set_integration_id("A");
    asked.add_entry()->set_integration_id("B");

    Account_Data data;
    data.set_integration_cache(list, {"bound"});
    EXPECT_EQ(data.integration_cache(asked, {"bound"}).signature(), "sig");
    EXPECT_EQ(data.integration_cache(asked, {}).signature(), "") << "an entry for ids no longer bound is dropped";

    second->set_cache_valid_timestamp(now - 1);
    data.set_integration_cache(list, {});
    data.set_integration_cache(list, {});
    EXPECT_EQ(data.snapshot().integration_cache_size(), 1) << "the same signature replaces";
    EXPECT_EQ(data.integration_cache(asked, {}).signature(), "") << "a response a second old no longer matches";
    EXPECT_EQ(data.snapshot().integration_cache(0).integration_cache().data().list_size(), 1);
}

}  // namespace
