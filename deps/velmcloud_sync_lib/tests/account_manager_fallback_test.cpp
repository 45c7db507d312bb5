// The account manager's item fallback against the fake account service on 127.0.0.1: a backup key the user kept
// opens the items when the account's ed key no longer does (the backup fetched from the service, or already
// held), and an account reset replaces the key material with a new item master key and identity.
#include "account_manager_fixture.h"
#include "sync_installation.h"

namespace account_manager_test {
namespace {

using com::velmora::sync::encryption::derive_encryption_key;
using com::velmora::sync::encryption::derive_login_key;
using com::velmora::sync::encryption::Encryption;
using velmora_test::from_hex;
using velmora_test::to_hex;

std::string management(Management_Error result)
{
    return "management:" + std::to_string(static_cast<int>(result));
}

class AccountManagerFallback : public Account_Manager_Fixture {
protected:
    // The account's items are sealed with `original`'s item master key, of which the service holds a backup
    // (under the text `backup_text`) and an ed key wrapped for a password the user no longer has: the sign-in
    // connects, but nothing opens.
    AccountManagerFallback()
    {
        const std::string lost = "a password long forgotten";
        const std::string wrapped = original.create_wrapped_password(derive_login_key(lost, kEmail),
                                                                     derive_encryption_key(lost, kEmail), kUuid);
        EXPECT_EQ(original.unlock(wrapped, derive_login_key(lost, kEmail), derive_encryption_key(lost, kEmail), kUuid),
                  0);
        std::string sealed;
        EXPECT_TRUE(original.create_backup(backup_text, sealed));
        service->control({{"op", "account"},
                          {"uuid", kUuid},
                          {"key_hex", to_hex(wrapped)},
                          {"backup_key_hex", to_hex(sealed)}});
    }

    void sign_in_locked()
    {
        ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
        owner.wait_for(code(Account_Status::connected) + " " + code(Error_Common::login_ok));
        drain_io();
        ASSERT_FALSE(manager->encryption()->ready()) << "the ed key does not open with the typed password";
    }

    Account_Error use(const std::string& text)
    {
        return manager->use_backup_key(Const_String(text), std::make_shared<com::velmora::common::Payload>());
    }

    // After a backup key was taken: the service holds the original item master key wrapped for the typed
    // password, the manager has it loaded, and the sign-in after the push brings it back.
    void expect_recovered()
    {
        owner.wait_for_count(code(Error_Common::login_ok), 2);
        ASSERT_TRUE(wait_ready());
        EXPECT_TRUE(same_item_key(original, *manager)) << owner.trace();
        Encryption pushed;
        ASSERT_EQ(pushed.unlock(from_hex(account_state()["key_hex"]), derive_login_key(kPassword, kEmail),
                                derive_encryption_key(kPassword, kEmail), kUuid),
                  0);
        EXPECT_TRUE(same_item_key(original, pushed));
    }

    size_t backup_fetches()
    {
        size_t fetches = 0;
        for (const auto& event : service->events("user"))
            fetches += event["method"] == "getBackupKey";
        return fetches;
    }

    Encryption original;
    std::string backup_text;
};

TEST_F(AccountManagerFallback, ABackupKeyFetchesTheAccountsBackupAndOpensTheItems)
{
    EXPECT_EQ(use(backup_text), Account_Error::not_initialized) << "no account: nothing to fetch for";
    EXPECT_EQ(use(""), Account_Error::invalid_data);
    sign_in_locked();
    ASSERT_EQ(use(backup_text), Account_Error::request_triggered);
    owner.wait_for(management(Management_Error::item_fallback_success));
    expect_recovered();
    EXPECT_EQ(backup_fetches(), 1u);
}

TEST_F(AccountManagerFallback, AHeldBackupIsOpenedAtOnceAndATextThatDoesNotOpenItChangesNothing)
{
    sign_in_locked();
    // A key of the wrong size does not open the fetched backup; the backup is then held here.
    ASSERT_EQ(use(com::velmora::sync::encryption::to_base64("short")), Account_Error::request_triggered);
    owner.wait_for(management(Management_Error::invalid_encryption_key));
    const size_t pushes = service->events("user").size();
    EXPECT_EQ(use("not Base64 at all!"), Account_Error::invalid_data);
    EXPECT_EQ(use(com::velmora::sync::encryption::to_base64("short")), Account_Error::invalid_data);
    drain_io();
    EXPECT_EQ(service->events("user").size(), pushes) << "nothing was sent";

    ASSERT_EQ(use(backup_text), Account_Error::no_error);
    expect_recovered();
    EXPECT_EQ(backup_fetches(), 1u) << "the held backup was used";
    EXPECT_EQ(owner.count(management(Management_Error::item_fallback_success)), 0u)
        << "an answer at once is the whole report";
}

TEST_F(AccountManagerFallback, ABackupKeyThatDoesNotOpenLeavesTheLoadedItemKey)
{
    const std::string ed_key = current_ed_key();
    seed_key(ed_key);
    Encryption loaded;
    ASSERT_EQ(loaded.unlock(ed_key, derive_login_key(kPassword, kEmail), derive_encryption_key(kPassword, kEmail), kUuid),
              0);
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    ASSERT_TRUE(wait_ready());
    ASSERT_EQ(use(com::velmora::sync::encryption::to_base64("short")), Account_Error::request_triggered);
    owner.wait_for(management(Management_Error::invalid_encryption_key));
    EXPECT_TRUE(manager->encryption()->ready());
    EXPECT_TRUE(same_item_key(loaded, *manager));
    EXPECT_EQ(from_hex(account_state()["key_hex"]), ed_key) << "nothing was pushed";
}

TEST_F(AccountManagerFallback, AFailedFetchIsReportedAndTheNextBackupKeyFetchesAgain)
{
    sign_in_locked();
    service->fault("/user", {{"status", 500}, {"body", "<html>down</html>"}});
    ASSERT_EQ(use(backup_text), Account_Error::request_triggered);
    owner.wait_for(management(Management_Error::management_connection_error));
    ASSERT_EQ(use(backup_text), Account_Error::request_triggered);
    owner.wait_for(management(Management_Error::item_fallback_success));
    expect_recovered();
}

// The manager's sync engine reaches the fake's synchronisation service, where one item sealed with the
// original item key waits.
class AccountManagerFallbackSync : public AccountManagerFallback {
protected:
    AccountManagerFallbackSync()
    {
        make_manager(service->url("/api/"));
        com::velmora::sync::proto::Item_Data item;
        item.set_item_uuid("9a8b7c6d-5e4f-4a3b-2c1d-0e0f1a2b3c4d");
        item.set_sync_version_uuid("0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d");
        item.set_item_type(0);
        service->control({{"op", "seed_item"},
                          {"uuid", kUuid},
                          {"class", 0},
                          {"item_uuid", item.item_uuid()},
                          {"version", item.sync_version_uuid()},
                          {"blob_hex", to_hex(original.encrypt_with_hash(item.SerializeAsString()))}});
        EXPECT_EQ(manager->sync_client_lib()->init(&host, com::velmora::interfaces::make_const_string_list({}),
                                                   com::velmora::interfaces::Const_String_Ref(std::string())),
                  com::velmora::sync::Item_Error::no_error);
    }
    void add_services(Cloud_Service_Urls& urls, Account_Manager_Options&) override
    {
        urls.synchronization = {service->url("/synchronization")};
    }

    // The engine reports to the host until the manager is gone.
    ~AccountManagerFallbackSync() override
    {
        manager->shutdown();
        manager.reset();
    }

    sync_engine_test::Recording_Host host;
};

TEST_F(AccountManagerFallbackSync, TheKeptBackupKeyOpensTheSyncedItem)
{
    sign_in_locked();
    const size_t from = host.count();
    ASSERT_EQ(use(backup_text), Account_Error::request_triggered);
    owner.wait_for(management(Management_Error::item_fallback_success));
    ASSERT_TRUE(host.wait_run(from)) << host.trace(from);
    drain_io();
    EXPECT_EQ(owner.count(management(Management_Error::invalid_encryption_key)), 0u) << owner.trace();
    const auto seen = host.seen();
    for (size_t i = from; i < seen.size(); ++i)
        EXPECT_FALSE(seen[i].kind == sync_engine_test::Seen::status &&
                     seen[i].value == static_cast<int>(com::velmora::sync::Sync_Status::unable_to_decrypt_remote_data))
            << host.trace(from);
}

// A sign-in whose key this password does not open says so to the engine (so the interface can offer the backup
// key) and starts no run that would find the items sealed.
TEST_F(AccountManagerFallbackSync, ASignInWithAKeyThePasswordDoesNotOpenTellsTheEngineAndStartsNoRun)
{
    using com::velmora::sync::Sync_Status;
    const size_t from = host.count();
    sign_in_locked();
    EXPECT_TRUE(host.wait_for(from, sync_engine_test::Seen::status,
                              static_cast<int>(Sync_Status::unable_to_decrypt_remote_data)))
        << host.trace(from);
    drain_io();
    for (const auto& seen : host.seen())
        EXPECT_FALSE(seen.kind == sync_engine_test::Seen::status && seen.value == static_cast<int>(Sync_Status::syncing))
            << host.trace(from);
}

TEST_F(AccountManagerFallbackSync, AWellFormedWrongBackupKeyIsFoundOutByTheSyncedItem)
{
    sign_in_locked();
    // A key of the right size opens the backup to some other item key: only the items can tell.
    Encryption any;
    const std::string wrong = com::velmora::sync::encryption::to_base64(any.random_bytes(32));
    const size_t from = host.count();
    ASSERT_EQ(use(wrong), Account_Error::request_triggered);
    const std::string trace = owner.wait_for(management(Management_Error::invalid_encryption_key));
    EXPECT_NE(trace.find(management(Management_Error::item_fallback_success)), std::string::npos) << trace;
    EXPECT_TRUE(host.wait_for(from, sync_engine_test::Seen::status,
                              static_cast<int>(com::velmora::sync::Sync_Status::unable_to_decrypt_remote_data)))
        << host.trace(from);
    EXPECT_FALSE(same_item_key(original, *manager));
}

TEST_F(AccountManagerFallback, AResetGivesTheAccountANewItemKeyBackupAndIdentity)
{
    // Without an account nothing is sent.
    manager->reset_account(nullptr);
    manager->start_item_fallback(nullptr);
    sign_in_locked();
    EXPECT_TRUE(service->events("user").empty());
    ASSERT_TRUE(manager->is_account_data_complete());
    const auto payload = std::make_shared<com::velmora::common::Payload>();
    manager->start_item_fallback(payload);
    owner.wait_for(management(Management_Error::item_fallback_success));
    const auto resets = service->wait_events("user", 1);
    nlohmann::json reset;
    for (const auto& event : resets)
        if (event["method"] == "resetAccount")
            reset = event;
    ASSERT_TRUE(reset["success"].get<bool>()) << reset.dump();

    // The new ed key opens with the typed password, the backup text the owner got opens the new backup, both to
    // the key the manager now seals items with; the old items' key is gone.
    Encryption pushed;
    ASSERT_EQ(pushed.unlock(from_hex(reset["key_hex"]), derive_login_key(kPassword, kEmail),
                            derive_encryption_key(kPassword, kEmail), kUuid),
              0);
    ASSERT_TRUE(manager->encryption()->ready());
    EXPECT_TRUE(same_item_key(pushed, *manager));
    EXPECT_FALSE(same_item_key(original, *manager));
    Encryption restored;
    ASSERT_TRUE(restored.restore_from_backup(owner.backup_key(), from_hex(reset["backup_key_hex"])));
    EXPECT_TRUE(same_item_key(restored, pushed));
    EXPECT_EQ(owner.count("backup:" + std::to_string(static_cast<int>(Management_Error::unknown))), 1u);
    // The new identity's private key is sealed with the new item key.
    com::velmora::sync::encryption::Key_Record record;
    ASSERT_TRUE(pushed.decrypt_key_record(from_hex(reset["encrypted_user_private_key"]), record));
    EXPECT_EQ(from_hex(account_state()["key_hex"]), from_hex(reset["key_hex"]));

    // A refused reset (the session ended at the service) is reported as failed.
    end_session_at_service();
    manager->reset_account(nullptr);
    owner.wait_for(management(Management_Error::item_fallback_failed));
}

}  // namespace
}  // namespace account_manager_test
