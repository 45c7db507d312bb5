// The account manager's key material against the fake account service on 127.0.0.1: a new account's first ed
// key and its backup, a first key the service already holds (logout), the stored ed key's version on sign-in,
// the password asked for when the stored record lacks the encryption key, a new backup key, an older ed key
// wrapped for the current version, and changes of password and name.
#include "account_manager_fixture.h"

namespace account_manager_test {
namespace {

using com::velmora::sync::encryption::Encryption;
using velmora_test::from_hex;

using AccountManagerKeys = Account_Manager_Fixture;

// The account passes through two sign-ins. The first ends in update_key instead of connected,
// because the service sent no ed key. The manager then makes one, pushes it, and signs in again,
// and only that second pass reaches connected. The order of the trace therefore is the order of
// the steps.
TEST_F(AccountManagerKeys, ANewAccountSendsItsFirstEdKeyWithABackupAndSignsInWithIt)
{
    seed_key("");
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    const std::string expected = code(Account_Status::connecting) + " " + code(Account_Status::update_key) + " " +
                                 code(Error_Common::login_ok) + " backup:" +
                                 std::to_string(static_cast<int>(Management_Error::user_data_change_success)) + " " +
                                 code(Account_Status::connecting) + " " + code(Account_Status::connected) + " " +
                                 code(Error_Common::login_ok);
    // wait_for hands back the whole trace, so comparing it with the same text also fails on an
    // extra, missing or reordered entry, not just on a timeout.
    EXPECT_EQ(owner.wait_for(expected), expected);
    ASSERT_TRUE(manager->encryption()->ready()) << "the item master key is loaded";

    const nlohmann::json state = account_state();
    // The first byte of an ed key is its version and the sealed item master key follows; an empty
    // one would make the index below invalid, hence the ASSERT before it.
    const std::string ed_key = from_hex(state["key_hex"]);
    ASSERT_FALSE(ed_key.empty());
    EXPECT_EQ(ed_key[0], '\x02') << "the current version";
    // The key the service keeps opens with the typed password, and the backup text the owner got opens the
    // backup: both give the key the manager seals items with.
    Encryption other;
    // unlock answers 0 only for a key of the current version that opens; an older one that still
    // opens gives 2, as the version 1 test below shows. So this checks the version and both
    // derived keys at once.
    EXPECT_EQ(other.unlock(ed_key, com::velmora::sync::encryption::derive_login_key(kPassword, kEmail),
                           com::velmora::sync::encryption::derive_encryption_key(kPassword, kEmail), kUuid),
              0);
    EXPECT_TRUE(same_item_key(other, *manager));
    Encryption restored;
    // A restore takes two parts: the text shown to the owner and the sealed backup held by the
    // service. They reach the test by different ways, so a mismatch between what was shown and
    // what was stored fails here.
    ASSERT_TRUE(restored.restore_from_backup(owner.backup_key(), from_hex(state["backup_key_hex"])));
    EXPECT_TRUE(same_item_key(restored, *manager));

    // Exactly one push carries both fields, so the service at no moment holds a first key without
    // its backup.
    const auto pushes = service->wait_events("user", 1);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0]["changed"], (nlohmann::json{"key", "backup_key"}));
    EXPECT_TRUE(pushes[0]["session_given"].get<bool>());
}

// One account signed out, a key-less one signed in on the same installation: its first identity waits for its
// own item key (the login after the key's push), and the key of the account signed out went with the logout.
TEST_F(AccountManagerKeys, AKeylessAccountAfterALogoutSealsItsIdentityUnderItsOwnKey)
{
    sign_in_connected();
    // A second reader of the first account's key, taken while that account is still signed in. It
    // is needed after the logout, when the manager no longer has this key, to show that the next
    // account's records do not open under it.
    Encryption first;
    ASSERT_EQ(first.unlock(from_hex(account_state()["key_hex"]),
                           com::velmora::sync::encryption::derive_login_key(kPassword, kEmail),
                           com::velmora::sync::encryption::derive_encryption_key(kPassword, kEmail), kUuid),
              0);
    ASSERT_EQ(manager->logout(), Account_Error::no_error);
    EXPECT_FALSE(manager->encryption()->ready()) << "the logout kept the item key";

    const std::string uuid = "1f1e1d1c-1b1a-1918-1716-151413121110", email = "bea@example.test";
    const std::string password = "another battery staple";
    const auto login_key = com::velmora::sync::encryption::derive_login_key(password, email);
    service->control({{"op", "account"}, {"uuid", uuid}, {"email", email}, {"login_key", login_key},
                      {"username", "bea"}});
    // Both counts are taken before the second setup, since the first account has already left
    // entries of its own. The new account adds two login_ok, one before its key is pushed and one
    // after, hence logins + 2 below.
    const size_t logins = owner.count(code(Error_Common::login_ok));
    const size_t identities = service->events("identity").size();
    ASSERT_EQ(setup(email, password), Account_Error::no_error);
    owner.wait_for_count(code(Error_Common::login_ok), logins + 2);
    const auto requests = service->wait_events("identity", identities + 1);
    // Without a new request the loop below would run zero times and the test would pass having
    // checked nothing.
    ASSERT_GT(requests.size(), identities) << owner.trace();
    Encryption second;
    // This is the key the manager made and pushed during this sign-in, read back from the service,
    // so it can only be opened after the push was accepted.
    ASSERT_EQ(second.unlock(from_hex(account_state(uuid)["key_hex"]), login_key,
                            com::velmora::sync::encryption::derive_encryption_key(password, email), uuid),
              0);
    // Starting at the old count skips the first account's requests, which are rightly sealed under
    // the first key. Every later one is checked, so an identity sent too early, before the new key
    // was loaded, shows up too.
    for (size_t i = identities; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i]["account"], uuid);
        const std::string sealed = from_hex(requests[i]["encrypted_user_private_key"]);
        com::velmora::sync::encryption::Key_Record record;
        EXPECT_TRUE(second.decrypt_key_record(sealed, record)) << "request " << i << " is not under its own key";
        EXPECT_FALSE(first.decrypt_key_record(sealed, record)) << "request " << i << " is under the last account's";
    }
    const auto pushes = service->events("user");
    ASSERT_FALSE(pushes.empty());
    EXPECT_EQ(pushes.back()["changed"], (nlohmann::json{"key", "backup_key"})) << "its first key went up";
}

TEST_F(AccountManagerKeys, AFirstKeyTheServiceAlreadyHoldsEndsInALogout)
{
    // The service holds a key but hides it in the login reply, so the manager believes the account
    // is new, makes a key and pushes it. The service refuses that push, and the manager answers by
    // logging out rather than working on with a key the service does not have.
    const std::string ed_key = current_ed_key();
    seed_key(ed_key);
    service->fault(kPath, {{"hide_key", true}});  // the sign-in comes back as if the account had no key
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    const std::string expected = code(Account_Status::connecting) + " " + code(Account_Status::update_key) + " " +
                                 code(Error_Common::login_ok) + " " + code(Account_Status::disconnected) + " " +
                                 code(Error_Common::session_delete_ok);
    EXPECT_EQ(owner.wait_for(code(Error_Common::session_delete_ok)), expected);
    // Had the push replaced the stored key, whatever is sealed under the old item master key could
    // no longer be opened with the account's key.
    EXPECT_EQ(from_hex(account_state()["key_hex"]), ed_key) << "the service's key stays";
    EXPECT_EQ(service->wait_events("user", 1).at(0)["error_code"], 113);
    String email;
    EXPECT_EQ(manager->get_email(email), Account_Error::not_initialized) << "the account data is gone";
}

// Trouble with the key does not fail the sign-in: every case still reaches connected and login_ok.
// An unknown version is reported by an update entry, while a key of the current version that does
// not open leaves no entry here and shows only in ready().
TEST_F(AccountManagerKeys, TheStoredEdKeyDecidesWhatTheSignInCanOpen)
{
    struct Case {
        const char* name;
        std::string ed_key;
        std::string between;  // entries between connecting and connected
        bool ready;
    };
    const Case cases[] = {
        {"the current version", current_ed_key(), "", true},
        {"a version this client cannot read", std::string("\x03\xaa\xbb", 3), "update:1 ", false},
        {"a key that does not open", std::string("\x02\xa1\xb2", 3), "", false},
    };
    for (const auto& c : cases) {
        // Each case gets a new manager, so no account stored by the previous case can influence
        // the sign-in. The owner is shared, though, and its trace keeps growing.
        make_manager(service->url("/api/"));
        seed_key(c.ed_key);
        // The earlier cases' entries become the prefix of the expected trace. In the first case
        // there are none, and the separating space is left out as well.
        const std::string before = owner.trace().empty() ? "" : owner.trace() + " ";
        ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error) << c.name;
        const std::string expected = before + code(Account_Status::connecting) + " " + c.between +
                                     code(Account_Status::connected) + " " + code(Error_Common::login_ok);
        EXPECT_EQ(owner.wait_for(expected), expected) << c.name;
        EXPECT_EQ(manager->encryption()->ready(), c.ready) << c.name;
    }
}

TEST_F(AccountManagerKeys, AMissingEncryptionKeyIsAskedForAndTheRightPasswordOpensTheItems)
{
    seed_key(current_ed_key());
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    owner.wait_for(code(Error_Common::login_ok));
    String exported;
    ASSERT_EQ(manager->export_account_data(exported), Account_Error::no_error);
    Account_Data record;
    ASSERT_EQ(record.load(exported.text()), Account_Error::no_error);
    record.set_encryption_password("");
    std::string bytes;
    record.serialize_for_storage(bytes);

    // The new manager knows only what the serialized record gives it. It can still sign in by the
    // stored session, so session_ok is awaited below instead of login_ok.
    make_manager(service->url("/api/"));  // the restart
    const Const_String wrong(std::string("wrong horse battery")), right(kPassword);
    EXPECT_FALSE(manager->use_entered_password(right)) << "no account yet";
    ASSERT_EQ(manager->init(Const_String(bytes), nullptr), Account_Error::no_error);
    owner.wait_for(code(Error_Common::session_ok));
    // How often the sign-in asks is not fixed, only that it asks at least once. Later checks count
    // from this number: the wrong password adds one more request, the right one none.
    const size_t asked = owner.count("password");
    ASSERT_GE(asked, 1u);
    EXPECT_FALSE(manager->encryption()->ready());

    EXPECT_FALSE(manager->use_entered_password(wrong));
    owner.wait_for_count("password", asked + 1);
    EXPECT_FALSE(manager->encryption()->ready());
    // The answer is immediate, but the item master key is loaded later in a continuation, so
    // readiness is waited for rather than read at once.
    EXPECT_TRUE(manager->use_entered_password(right));
    EXPECT_TRUE(wait_ready()) << "the continuation loaded the item master key";

    // Nothing asked for: the answer says whether the password is the account's.
    EXPECT_FALSE(manager->use_entered_password(wrong));
    EXPECT_TRUE(manager->use_entered_password(right));
    // Callbacks already queued on the I/O thread must run before the count, or a late password
    // request would go unnoticed.
    drain_io();
    EXPECT_EQ(owner.count("password"), asked + 1);
}

TEST_F(AccountManagerKeys, AChangedPasswordRewrapsTheItemKeyAndSignsInWithTheNewLoginKey)
{
    seed_key(current_ed_key());
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    std::string trace = owner.wait_for(code(Error_Common::login_ok));
    const std::string next = "a brand new horse battery";
    const auto change = [&](const std::string& current, const std::string& wanted) {
        return manager->change_password(Const_String(current), Const_String(wanted), nullptr);
    };
    // The first two are refused for the current password and the third for the new one. None
    // leaves an entry in the trace, which the full comparison further down confirms.
    EXPECT_EQ(change("", next), Account_Error::invalid_password);
    EXPECT_EQ(change("wrong horse battery", next), Account_Error::invalid_password);
    EXPECT_EQ(change(kPassword, "short"), Account_Error::invalid_data);
    EXPECT_TRUE(service->events("user").empty()) << "refused changes send nothing";

    ASSERT_EQ(change(kPassword, next), Account_Error::no_error);
    // A changed password is followed by a complete sign-in ending in login_ok, not session_ok: the
    // manager goes through the JSON login again, now with the new login key. Setup made the first
    // json_login event, so index 1 below is this one.
    trace += " management:" + std::to_string(static_cast<int>(Management_Error::user_data_change_success)) + " " +
             code(Account_Status::connecting) + " " + code(Account_Status::connected) + " " +
             code(Error_Common::login_ok);
    EXPECT_EQ(owner.wait_for(trace), trace);
    EXPECT_EQ(service->wait_events("json_login", 2).at(1)["result"], "ok") << "the service took the new login key";
    EXPECT_TRUE(manager->encryption()->ready());

    // The service's ed key now opens with the new password only, to the same item master key.
    const std::string ed_key = from_hex(account_state()["key_hex"]);
    // A fresh Encryption for each call keeps a successful unlock from leaking into the next try.
    // The item master key is compared as well, because items sealed before the change must stay
    // readable.
    const auto opens_with = [&](const std::string& password) {
        Encryption other;
        return other.unlock(ed_key, com::velmora::sync::encryption::derive_login_key(password, kEmail),
                            com::velmora::sync::encryption::derive_encryption_key(password, kEmail), kUuid) == 0 &&
               same_item_key(other, *manager);
    };
    EXPECT_TRUE(opens_with(next));
    EXPECT_FALSE(opens_with(kPassword));

    EXPECT_TRUE(manager->check_current_password(Const_String(next)));
    EXPECT_FALSE(manager->check_current_password(Const_String(kPassword)));
    EXPECT_TRUE(manager->check_current_password(
        Const_String(com::velmora::sync::encryption::derive_login_key(next, kEmail))))
        << "the stored login key itself is accepted";
}

TEST_F(AccountManagerKeys, ANewBackupKeyIsShownOnceTheServiceHoldsItAndOpensTheItems)
{
    auto request = [&](const std::string& current) {
        return manager->request_new_backup_key(Const_String(current), std::make_shared<com::velmora::common::Payload>());
    };
    EXPECT_EQ(request(kPassword), Account_Error::not_initialized) << "no account";
    seed_key(current_ed_key());
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    owner.wait_for(code(Account_Status::connected) + " " + code(Error_Common::login_ok));
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(request("not the password"), Account_Error::invalid_password);

    // One new backup key at a time: the second request waits for the first one's answer.
    service->fault("/user", {{"hold", "backup"}});
    ASSERT_EQ(request(kPassword), Account_Error::no_error);
    // Only once the service reports the request as held is it certain that the first one is still
    // unanswered when the second is made.
    service->wait_events("held", 1);
    EXPECT_EQ(request(kPassword), Account_Error::in_process);
    EXPECT_EQ(owner.count("backup:5"), 0u) << "the text is not shown before the service holds its backup";
    service->control({{"op", "release"}, {"name", "backup"}});
    owner.wait_for_count("backup:" + std::to_string(static_cast<int>(Management_Error::user_data_change_success)), 1);
    // The session is confirmed afterwards, not replaced.
    owner.wait_for(code(Error_Common::session_ok));
    Encryption restored;
    ASSERT_TRUE(restored.restore_from_backup(owner.backup_key(), from_hex(account_state()["backup_key_hex"])));
    EXPECT_TRUE(same_item_key(restored, *manager));

    // A call that fails ends the unanswered key: the next request is taken.
    service->fault("/user", {{"status", 500}, {"body", "<html>down</html>"}});
    ASSERT_EQ(request(kPassword), Account_Error::no_error);
    // Both reports are awaited before asking again; a request made while the failed call was still
    // open would return in_process, as above.
    const std::string failed =
        "management:" + std::to_string(static_cast<int>(Management_Error::management_connection_error)) +
        " management:" + std::to_string(static_cast<int>(Management_Error::user_data_change_failed));
    owner.wait_for(failed);
    ASSERT_EQ(request(kPassword), Account_Error::no_error);
    owner.wait_for_count("backup:5", 2);
    // Two texts in all, from the held request and from this last one; the failed call showed none.
    EXPECT_EQ(owner.count("backup:5"), 2u);
}

// An ed key of version 1, as older clients made it: the item master key under a key derived from the login key
// and a salt of the uuid, the version's label and the login key.
std::string version_one_ed_key()
{
    auto cipher = com::velmora::sync::encryption::create_encryption_impl(1);
    const std::string login_key = com::velmora::sync::encryption::derive_login_key(kPassword, kEmail);
    // Order and spelling of the parts matter: any other label, uuid or login key gives another
    // salt, so another wrapping key, and unlock could not open the result.
    const std::string salt = cipher->hash(std::string(kUuid) + "vlm-wrap-v1.0" + login_key);
    const std::string wrapping = cipher->derive_key(login_key, salt, com::velmora::sync::encryption::kIterations);
    // The version byte comes first, then 32 random bytes sealed under the wrapping key. Each call
    // makes a new item master key, so a test must keep the result instead of calling again.
    return std::string(1, '\x01') + cipher->gcm_seal(cipher->random_bytes(32), wrapping);
}

TEST_F(AccountManagerKeys, AnOlderEdKeyIsWrappedForTheCurrentVersionAfterASyncInStep)
{
    const std::string old_key = version_one_ed_key();
    const std::string login_key = com::velmora::sync::encryption::derive_login_key(kPassword, kEmail);
    const std::string encryption_key = com::velmora::sync::encryption::derive_encryption_key(kPassword, kEmail);
    seed_key(old_key);
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    owner.wait_for(code(Account_Status::connected) + " " + code(Error_Common::login_ok));
    ASSERT_TRUE(wait_ready()) << "an older version still opens the items";
    Encryption older;
    // 2 means opened, but of an older version. That is why the manager can use the items at once
    // and still has something to renew.
    ASSERT_EQ(older.unlock(old_key, login_key, encryption_key, kUuid), 2);
    EXPECT_TRUE(same_item_key(older, *manager));

    // The return value is 0 both here, where a new key is pushed, and on the later run that pushes
    // nothing; only the service's events tell the two apart.
    EXPECT_EQ(manager->update_ed_key_if_deprecated(), 0);
    const std::string backup = "backup:" + std::to_string(static_cast<int>(Management_Error::user_data_change_success));
    owner.wait_for_count(backup, 1);
    // Setup gave the first login_ok; the second belongs to the sign-in after the push, so the
    // state read below is the settled one.
    owner.wait_for_count(code(Error_Common::login_ok), 2);
    const std::string pushed = from_hex(account_state()["key_hex"]);
    Encryption current;
    ASSERT_EQ(current.unlock(pushed, login_key, encryption_key, kUuid), 0) << "the service holds the current version";
    EXPECT_TRUE(same_item_key(current, *manager)) << "of the same item master key";
    Encryption restored;
    ASSERT_TRUE(restored.restore_from_backup(owner.backup_key(), from_hex(account_state()["backup_key_hex"])));
    EXPECT_TRUE(same_item_key(restored, *manager)) << "and a new backup opens it";

    // The current version loaded, a later run in step pushes nothing.
    const size_t pushes = service->wait_events("user", 2).size();  // the key, then its new backup
    ASSERT_EQ(pushes, 2u);
    EXPECT_EQ(manager->update_ed_key_if_deprecated(), 0);
    drain_io();
    EXPECT_EQ(service->events("user").size(), pushes);

    manager->report_invalid_encryption_key();
    const std::string invalid =
        "management:" + std::to_string(static_cast<int>(Management_Error::invalid_encryption_key));
    const std::string trace = owner.wait_for(invalid);
    // Only the end is compared, since the entries between the pushes and this report are not
    // spelled out in this test.
    EXPECT_TRUE(trace.ends_with(invalid)) << trace;
}

TEST_F(AccountManagerKeys, ANewUserNameIsTakenOverAfterTheServiceAcceptsIt)
{
    EXPECT_EQ(manager->change_username(Const_String(std::string("joe")), nullptr), Account_Error::not_initialized);
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    std::string trace = owner.wait_for(code(Error_Common::login_ok));
    EXPECT_EQ(manager->change_username(Const_String(std::string()), nullptr), Account_Error::invalid_data);
    // With the accepted name of 100 characters further down, these two mark the limits: 1 to 100
    // characters, checked before anything is sent.
    EXPECT_EQ(manager->change_username(Const_String(std::string(101, 'j')), nullptr), Account_Error::invalid_data);

    // A failed call is reported twice: what went wrong, then that the change failed.
    service->fault("/user", {{"status", 500}, {"body", "<html>down</html>"}});
    ASSERT_EQ(manager->change_username(Const_String(std::string("joseph")), nullptr), Account_Error::no_error);
    // No connecting follows the failure, whereas the accepted change below is followed by a full
    // sign-in. The name is read after that sign-in, so it must have survived the service's reply.
    trace += " management:" + std::to_string(static_cast<int>(Management_Error::management_connection_error)) +
             " management:" + std::to_string(static_cast<int>(Management_Error::user_data_change_failed));
    EXPECT_EQ(owner.wait_for(trace), trace);

    ASSERT_EQ(manager->change_username(Const_String(std::string(100, 'j')), nullptr), Account_Error::no_error);
    trace += " management:" + std::to_string(static_cast<int>(Management_Error::user_data_change_success)) + " " +
             code(Account_Status::connecting) + " " + code(Account_Status::connected) + " " +
             code(Error_Common::login_ok);
    EXPECT_EQ(owner.wait_for(trace), trace);
    String name;
    ASSERT_EQ(manager->get_user_name(name), Account_Error::no_error);
    EXPECT_EQ(name.text(), std::string(100, 'j'));
}

}  // namespace
}  // namespace account_manager_test
