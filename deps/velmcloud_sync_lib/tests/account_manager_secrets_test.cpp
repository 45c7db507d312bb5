// What of the account's secrets leaves the account manager, against the fake account service on 127.0.0.1: the
// exported record under a master item password (sealed, opened only under that password), and the log lines of
// a whole sign-in, password change and authentication-token exchange, none of which carries a password, key,
// session, token or package.
#include <future>
#include <optional>

#include "account_manager_fixture.h"
#include "recording_log_sink.h"
#include "velmcloud_sync_client_lib/src/lib/Sync_Client_Lib_Impl.h"
#include "velmlog/src/lib/log.h"

namespace account_manager_test {
namespace {

using com::velmora::sync::I_Local_Sealing;
using com::velmora::sync::Sync_Client_Lib_Impl;
namespace encryption = com::velmora::sync::encryption;

constexpr const char* kMasterPassword = "master-item-password-1";
constexpr const char* kNewPassword = "a brand new horse battery";
constexpr const char* kPackageSecret = "a long and private package secret";

// A sync client library that only seals: its master item password set, or none.
class Sealing_Engine {
public:
    explicit Sealing_Engine(const std::string& password = {})
    {
        if (!password.empty()) {
            EXPECT_EQ(engine.set_master_item_password(password), com::velmora::sync::Password_Change_Error::no_error);
        }
    }
    boost::asio::io_context io;  // never run: sealing posts nothing
    Sync_Client_Lib_Impl engine{&io, std::make_shared<encryption::Encryption>(), nullptr, nullptr};
};

// The secrets an account's run handed around, with the names a failure shows.
using Secrets = std::vector<std::pair<std::string, std::string>>;

class Secrets_Fixture : public Account_Manager_Fixture {
protected:
    Secrets_Fixture()
    {
        seed_key(current_ed_key());
        local_sealing = &sealing.engine;
        make_manager(service->url("/api/"));
    }
    ~Secrets_Fixture() override
    {
        manager.reset();
        second.reset();
    }

    void sign_in()
    {
        ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
        owner.wait_for(code(Account_Status::connected) + " " + code(Error_Common::login_ok));
        ASSERT_TRUE(wait_ready());
        note("session", manager->get_session());
    }

    // The password change, and the sign-in with the new login key that follows it.
    void change_password()
    {
        const std::string signed_in = code(Account_Status::connected) + " " + code(Error_Common::login_ok);
        const size_t logins = owner.count(code(Error_Common::login_ok));
        ASSERT_EQ(manager->change_password(Const_String(kPassword), Const_String(kNewPassword), nullptr),
                  Account_Error::no_error);
        owner.wait_for_count(code(Error_Common::login_ok), logins + 1);
        ASSERT_EQ(service->wait_events("json_login", 2).at(1)["result"], "ok");
        note("session after the change", manager->get_session());
    }

    // A package made here signs a second installation in; its next sign-in takes the renewal token.
    void exchange_token()
    {
        std::promise<std::string> made;
        manager->create_authentication_token(kPackageSecret, [&](const std::string& text) { made.set_value(text); });
        auto future = made.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const std::string package = future.get();
        ASSERT_FALSE(package.empty());
        note("package", package);
        second = new_manager(second_owner, service->url("/api/"));
        ASSERT_EQ(second->setup_sync_account_using_authentication_token(
                      package, kPackageSecret, std::make_shared<com::velmora::common::Payload>()),
                  Account_Error::no_error);
        const std::string signed_in = code(Account_Status::connected) + " " + code(Error_Common::login_ok);
        ASSERT_EQ(second_owner.wait_for(signed_in), signed_in);
        ASSERT_TRUE(wait_ready(*second));
        second->renew_session([&] { second_owner.note("renewed"); });
        second_owner.wait_for("renewed " + code(Error_Common::login_ok));
        note("second session", second->get_session());
    }

    // The plain record `sealed` opens to under `opener`, parsed (fails the test when it does not open).
    static void open_record(I_Local_Sealing& opener, const std::string& sealed, Account_Data& record)
    {
        std::string plain;
        ASSERT_TRUE(opener.decrypt_local(sealed, plain));
        ASSERT_EQ(record.load(plain), Account_Error::no_error);
    }

    // The record's own session, tokens and push token, as secrets.
    void note_record(const Account_Data& record, const std::string& whose)
    {
        std::string value, renewal;
        if (record.session(value) == Account_Error::no_error)
            note(whose + " stored session", value);
        if (record.push_token(value) == Account_Error::no_error)
            note(whose + " push token", value);
        if (record.auth_tokens(value, renewal) == Account_Error::no_error) {
            note(whose + " auth token", value);
            note(whose + " renewal token", renewal);
        }
    }

    void note(const std::string& name, const std::string& value)
    {
        ASSERT_FALSE(value.empty()) << name;
        secrets.emplace_back(name, value);
    }

    // Every key derived from either password, raw and as the record keeps it.
    void note_derived_keys()
    {
        for (const std::string& password : {kPassword, std::string(kNewPassword)}) {
            note("login key of " + password, encryption::derive_login_key(password, kEmail));
            const std::string key = encryption::derive_encryption_key(password, kEmail);
            note("encryption key of " + password, key);
            note("encryption key text of " + password, encryption::to_base64(key));
            note("typed password " + password, password);
        }
    }

    Sealing_Engine sealing{kMasterPassword};
    Recording_Owner second_owner;  // outlives `second`
    std::unique_ptr<Account_Manager_Impl> second;
    Secrets secrets;
};

using AccountManagerSealing = Secrets_Fixture;

TEST_F(AccountManagerSealing, UnderAMasterItemPasswordTheRecordHoldsNoSecretAndOpensOnlyUnderIt)
{
    sign_in();
    exchange_token();  // the second installation keeps a token pair
    String first, other;
    ASSERT_EQ(manager->export_account_data(first), Account_Error::no_error);
    ASSERT_EQ(second->export_account_data(other), Account_Error::no_error);
    Account_Data record, other_record;
    open_record(sealing.engine, first.text(), record);
    open_record(sealing.engine, other.text(), other_record);
    note_record(record, "first");
    note_record(other_record, "second");
    note_derived_keys();
    std::string key;
    ASSERT_EQ(record.password(key), Account_Error::no_error);
    EXPECT_EQ(key, encryption::derive_login_key(kPassword, kEmail)) << "the opened record is the account's";
    for (const auto& [name, value] : secrets) {
        EXPECT_EQ(first.text().find(value), std::string::npos) << name;
        EXPECT_EQ(other.text().find(value), std::string::npos) << name;
    }

    // Other starts of the first installation: an opened record signs in with what it holds (its stored session
    // is still valid at the service, so it is taken up again: "session_ok", no new login).
    second->shutdown();
    Sealing_Engine same(kMasterPassword), another("another-master-password"), none;
    std::string plain;
    ASSERT_TRUE(sealing.engine.decrypt_local(first.text(), plain));
    struct Case {
        const char* name;
        I_Local_Sealing* sealing;
        std::string stored;
        std::optional<Account_Error> result;  // none: any refusal (the bytes are no record)
    } cases[] = {
        {"the same password", &same.engine, first.text(), Account_Error::no_error},
        {"another password", &another.engine, first.text(), Account_Error::invalid_data},
        {"no sealing at all", nullptr, first.text(), std::nullopt},
        {"a library without a password, the record plain", &none.engine, plain, Account_Error::no_error},
        {"a password, the record stored plain before it was set", &same.engine, plain, Account_Error::invalid_data},
    };
    for (const Case& c : cases) {
        local_sealing = c.sealing;
        make_manager(service->url("/api/"));
        const std::string signed_in = code(Account_Status::connected);
        const size_t connects = owner.count(signed_in);
        const auto sent = [&] { return service->events("login").size() + service->events("json_login").size(); };
        const size_t before = sent();
        const Account_Error result = manager->init(Const_String(c.stored), nullptr);
        if (c.result == Account_Error::no_error) {
            EXPECT_EQ(result, Account_Error::no_error) << c.name;
            EXPECT_EQ(stored_email(), kEmail) << c.name;
            const std::string trace = owner.wait_for_count(signed_in, connects + 1);
            EXPECT_GT(owner.count(signed_in), connects) << c.name << ": not signed in\n" << trace;
        } else {
            if (c.result) {
                EXPECT_EQ(result, *c.result) << c.name;
            }
            EXPECT_NE(result, Account_Error::no_error) << c.name;
            EXPECT_EQ(stored_email(), "(none)") << c.name << ": nothing is taken over";
            drain_io();
            EXPECT_EQ(sent(), before) << c.name << ": no sign-in";
        }
        manager->shutdown();
        for (int i = 0; i < 6000 && Account_Manager_Impl::session_refresh_in_flight(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A library that holds a master item password and cannot seal.
class Failing_Sealing final : public I_Local_Sealing {
public:
    bool has_master_item_password() override { return true; }
    bool encrypt_local(const std::string&, std::string& out) override
    {
        out.clear();
        return false;
    }
    bool decrypt_local(const std::string& sealed, std::string& out) override
    {
        out = sealed;
        return true;
    }
};

TEST_F(AccountManagerSealing, ARecordThatCannotBeSealedIsNotHandedOut)
{
    sign_in();
    String sealed;
    ASSERT_EQ(manager->export_account_data(sealed), Account_Error::no_error);
    std::string plain;
    ASSERT_TRUE(sealing.engine.decrypt_local(sealed.text(), plain));

    Failing_Sealing failing;
    local_sealing = &failing;
    make_manager(service->url("/api/"));
    ASSERT_EQ(manager->init(Const_String(plain), nullptr), Account_Error::no_error);
    ASSERT_TRUE(manager->is_account_data_complete());
    String out;
    out.assign("kept", 4);
    EXPECT_EQ(manager->export_account_data(out), Account_Error::invalid_data);
    EXPECT_EQ(out.text(), "kept");
}

using AccountManagerLogs = Secrets_Fixture;

TEST_F(AccountManagerLogs, ASignInPasswordChangeAndTokenExchangeLogNoSecret)
{
    const std::string basic_password = "basic-auth-secret-pw";
    service->control({{"op", "basic_auth"}, {"value", "gate-user:" + basic_password}});
    web_info.basic_user = "gate-user";
    web_info.basic_password = basic_password;
    local_sealing = nullptr;  // the second installation's tokens are read from its plain record
    velmora_test::Recording_Sink sink;
    make_manager(service->url("/api/"));

    sign_in();
    change_password();
    exchange_token();
    String first, other;
    ASSERT_EQ(manager->export_account_data(first), Account_Error::no_error);
    ASSERT_EQ(second->export_account_data(other), Account_Error::no_error);
    Account_Data record, other_record;
    ASSERT_EQ(record.load(first.text()), Account_Error::no_error);
    ASSERT_EQ(other_record.load(other.text()), Account_Error::no_error);
    note_record(record, "first");
    note_record(other_record, "second");
    note_derived_keys();
    note("package secret", kPackageSecret);
    note("basic password", basic_password);
    note("basic credentials", encryption::to_base64("gate-user:" + basic_password));
    manager->shutdown();
    second->shutdown();

    const auto entries = sink.snapshot();
    bool develop_line = false;
    for (const auto& entry : entries) {
        develop_line |= entry.level == com::velmora::logging::LogLevel_DEVEL &&
                        entry.message.find("data json:") != std::string::npos;
        for (const auto& [name, value] : secrets)
            EXPECT_EQ(entry.fullLine.find(value), std::string::npos) << name << " in: " << entry.fullLine;
    }
    EXPECT_TRUE(develop_line) << "the reply's DEVELOP line was written (masked)";
}

}  // namespace
}  // namespace account_manager_test
