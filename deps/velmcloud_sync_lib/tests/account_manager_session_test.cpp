// The account manager keeping a sign-in alive against the fake account service on 127.0.0.1: a restarted client
// takes the road its stored record allows (the session refresh, then the renewal token, then the JSON login),
// failed calls leave a complete account pseudo-connected, logout ends the session at the service, a session
// refresh is one at a time and its answer is dropped after a logout, stored records that cannot be used, and
// the request for a new activation e-mail.
#include "account_manager_fixture.h"
#include "mock/forwarding_cloud.h"

namespace account_manager_test {
namespace {

using AccountManagerSession = Account_Manager_Fixture;

constexpr const char* kLoginPath = "/authentication";

// Changes of a stored record: its session kept or dropped, a token pair cached or not.
std::string edited_record(const std::string& bytes, bool keep_session, bool with_tokens)
{
    Account_Data record;
    EXPECT_EQ(record.load(bytes), Account_Error::no_error);
    if (!keep_session)
        record.clear_session();
    if (with_tokens)
        record.set_auth_tokens("a-1", "r-1");
    std::string out;
    record.serialize_for_storage(out);
    return out;
}

class Session_Fixture : public Account_Manager_Fixture {
protected:
    // Signs in on a new manager with the JSON login and answers its exported record.
    std::string signed_in_record()
    {
        make_manager(service->url("/api/"));
        const size_t logins = owner.count(code(Error_Common::login_ok));
        EXPECT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
        owner.wait_for_count(code(Error_Common::login_ok), logins + 1);
        service->wait_events("json_login", ++json_logins);
        String record;
        EXPECT_EQ(manager->export_account_data(record), Account_Error::no_error);
        return record.text();
    }

    size_t json_logins = 0;  // the JSON logins the service has answered so far

    // The trace entries added since `before` (a trace taken earlier), waiting until they end with `tail`.
    std::string added_since(const std::string& before, const std::string& tail)
    {
        const std::string trace = owner.wait_for(tail);
        return trace.substr(before.empty() ? 0 : before.size() + 1);
    }

    Account_Error init(const std::string& record)
    {
        return manager->init(Const_String(record), std::make_shared<com::velmora::common::Payload>());
    }

    std::vector<std::string> login_methods_since(size_t before, size_t expected)
    {
        const auto events = service->wait_events("login", before + expected);
        std::vector<std::string> methods;
        for (size_t i = before; i < events.size(); ++i)
            methods.push_back(events[i]["method"].get<std::string>());
        return methods;
    }

    void wait_refresh_done()
    {
        for (int i = 0; i < 6000 && Account_Manager_Impl::session_refresh_in_flight(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(Account_Manager_Impl::session_refresh_in_flight());
    }
};

using AccountManagerRestart = Session_Fixture;

TEST_F(AccountManagerRestart, ARestartedClientTakesTheRoadItsRecordAllows)
{
    struct Case {
        const char* name;
        bool keep_session;       // in the record
        bool with_tokens;        // a cached token pair in the record
        bool session_ended;      // at the service, before the restart
        bool renewal_accepted;   // the service knows the record's token pair
        std::string trace;       // the callbacks of the restart
        std::vector<std::string> methods;  // the login service's calls
        size_t json_logins;
        bool signed_in;  // the manager holds the service's current session afterwards
    };
    const std::string connecting = code(Account_Status::connecting) + " ";
    const std::string signed_in = code(Account_Status::connected) + " " + code(Error_Common::login_ok);
    const Case cases[] = {
        {"the session still holds", true, false, false, false,
         connecting + code(Account_Status::connected) + " " + code(Error_Common::session_ok), {"session"}, 0, true},
        {"the session ended: the renewal token signs in", true, true, true, true,
         connecting + code(Error_Common::session_expired) + " " + signed_in, {"session", "loginWithRenewalToken"}, 0, true},
        {"the session ended, no token pair: the JSON login", true, false, true, false,
         connecting + code(Error_Common::session_expired) + " " + signed_in, {"session"}, 1, true},
        // A refused token pair is the service's answer, not an outage: the account is signed out.
        {"no session, a refused token pair", false, true, false, false, code(Error_Common::unknown),
         {"loginWithRenewalToken"}, 0, false},
    };
    for (const auto& c : cases) {
        const std::string record = edited_record(signed_in_record(), c.keep_session, c.with_tokens);
        if (c.session_ended)
            end_session_at_service();
        service->control({{"op", "account"},
                          {"uuid", kUuid},
                          {"renewal_tokens", c.renewal_accepted ? nlohmann::json{{"r-1", "a-1"}} : nlohmann::json::object()}});
        const size_t logins = service->events("login").size();
        make_manager(service->url("/api/"));  // the restart
        const std::string before = owner.trace();
        ASSERT_EQ(init(record), Account_Error::no_error) << c.name;
        EXPECT_EQ(added_since(before, c.trace), c.trace) << c.name;
        EXPECT_EQ(login_methods_since(logins, c.methods.size()), c.methods) << c.name;
        json_logins += c.json_logins;
        EXPECT_EQ(service->wait_events("json_login", json_logins).size(), json_logins) << c.name;
        const std::string session = service->control({{"op", "account"}, {"uuid", kUuid}})["session"];
        EXPECT_EQ(manager->get_session() == session, c.signed_in) << c.name;
    }
    EXPECT_EQ(manager->get_status(), Account_Status::disconnected);
}

TEST_F(AccountManagerRestart, AFailedCallLeavesACompleteAccountPseudoConnected)
{
    struct Case {
        const char* name;
        bool keep_session;
        nlohmann::json fault;
        std::string trace;
    };
    const std::string pseudo = code(Account_Status::pseudo_connected);
    const nlohmann::json down = {{"status", 500}, {"body", "<html>down</html>"}};
    const Case cases[] = {
        {"session refresh, 500", true, down,
         code(Account_Status::connecting) + " " + code(Error_Common::session_server_offline) + " " + pseudo},
        {"session refresh, 502", true, {{"status", 502}},
         code(Account_Status::connecting) + " " + code(Error_Common::session_connection_error_blocked) + " " + pseudo},
        // The renewal-token login's own failure is an outage, not a refusal: the stored account keeps working.
        {"renewal token, 500", false, down, code(Error_Common::login_offline) + " " + pseudo},
    };
    size_t pauses = 0;
    for (const auto& c : cases) {
        const std::string record = edited_record(signed_in_record(), c.keep_session, true);
        make_manager(service->url("/api/"));
        service->fault(kLoginPath, c.fault);
        const std::string before = owner.trace();
        ASSERT_EQ(init(record), Account_Error::no_error) << c.name;
        EXPECT_EQ(added_since(before, c.trace), c.trace) << c.name;
        EXPECT_EQ(manager->get_status(), Account_Status::pseudo_connected) << c.name;
        ASSERT_TRUE(clock->wait_for_pause(++pauses)) << c.name;
        EXPECT_EQ(clock->pauses().back(), 20'000) << c.name << ": the re-login is armed";
    }
}

// The request channel reports the renewal-token sign-in never sent (code 3, as when the connection is shut down):
// its caller still hears an answer, an outage, and the account's state stays as it was.
class AccountManagerUnsentRenewal : public Session_Fixture {
protected:
    AccountManagerUnsentRenewal()
    {
        wrap_cloud = [this](auto inner) {
            auto made = std::make_shared<velmora_test::Unsent_Renewal_Cloud>(std::move(inner));
            unsent = made.get();
            return made;
        };
    }
    velmora_test::Unsent_Renewal_Cloud* unsent = nullptr;  // the current manager's
};

TEST_F(AccountManagerUnsentRenewal, TheSignInIsAnsweredAsAnOutageAndNothingElseChanges)
{
    const std::string record = edited_record(signed_in_record(), false, true);
    make_manager(service->url("/api/"));
    unsent->renewal_never_sent = true;
    const Account_Status was = manager->get_status();
    const std::string before = owner.trace();
    ASSERT_EQ(init(record), Account_Error::no_error);
    EXPECT_EQ(added_since(before, code(Error_Common::login_offline)), code(Error_Common::login_offline));
    EXPECT_EQ(unsent->renewals_not_sent.load(), 1) << "the sign-in went another road";
    drain_io();
    EXPECT_EQ(manager->get_status(), was);
    const std::string now = owner.trace();
    EXPECT_EQ(now.substr(before.empty() ? 0 : before.size() + 1), code(Error_Common::login_offline))
        << "nothing else is reported";
}

TEST_F(AccountManagerSession, LogoutEndsTheSessionAtTheService)
{
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    owner.wait_for(code(Error_Common::login_ok));
    const std::string session = manager->get_session();
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(manager->logout(), Account_Error::no_error);
    const std::string expected = code(Account_Status::connecting) + " " + code(Account_Status::connected) + " " +
                                 code(Error_Common::login_ok) + " " + code(Account_Status::disconnected) + " " +
                                 code(Error_Common::session_delete_ok);
    EXPECT_EQ(owner.wait_for(code(Error_Common::session_delete_ok)), expected);
    const auto events = service->wait_events("login", 1);
    EXPECT_EQ(events.at(0)["method"], "deleteSession");
    EXPECT_EQ(events.at(0)["account"], kUuid);
    EXPECT_EQ(service->control({{"op", "account"}, {"uuid", kUuid}})["session"], "")
        << "the service no longer accepts the session";
    EXPECT_TRUE(manager->get_session().empty());
}

TEST_F(AccountManagerSession, ANewActivationMailIsAskedForWithoutSigningIn)
{
    namespace management = com::velmora::myvelmora::proto::management::user;
    struct Case {
        const char* name;
        std::string email;
        bool fail;  // the call fails
        bool success;
        std::string error;
    };
    const Case cases[] = {
        {"the account's address", kEmail, false, true, ""},
        {"an unknown address", "nobody@example.test", false, false, "unknown e-mail address"},
        {"a failed call: an empty answer", kEmail, true, false, ""},
    };
    for (const auto& c : cases) {
        if (c.fail)
            service->fault("/management", {{"status", 500}, {"body", "<html>down</html>"}});
        std::promise<std::shared_ptr<management::UserManagementReturnCode>> answered;
        manager->request_new_activation(c.email, [&](std::shared_ptr<management::UserManagementReturnCode> reply) {
            answered.set_value(std::move(reply));
        });
        auto future = answered.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.name;
        const auto reply = future.get();
        ASSERT_NE(reply, nullptr) << c.name;
        EXPECT_EQ(reply->success(), c.success) << c.name;
        EXPECT_EQ(reply->error(), c.error) << c.name;
    }
    EXPECT_EQ(service->wait_events("management", 2).size(), 2u);
    EXPECT_EQ(owner.trace(), "") << "no owner callback";
}

using AccountManagerRefresh = Session_Fixture;

TEST_F(AccountManagerRefresh, OneRefreshAtATimeAndItsAnswerIsDroppedAfterALogout)
{
    // Nothing to refresh: nothing is sent.
    manager->refresh_session();
    EXPECT_FALSE(Account_Manager_Impl::session_refresh_in_flight());

    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    std::string trace = owner.wait_for(code(Error_Common::login_ok));
    service->fault(kLoginPath, {{"hold", "first"}});
    manager->refresh_session();
    service->wait_events("held", 1);
    manager->refresh_session();  // refused while the first is out
    service->control({{"op", "release"}, {"name", "first"}});
    trace += " " + code(Error_Common::session_ok);
    EXPECT_EQ(owner.wait_for(trace), trace) << "the status stays connected";
    wait_refresh_done();
    EXPECT_EQ(service->events("login").size(), 1u) << "one refresh went out";

    // The next refresh goes; its answer, held across a logout, changes nothing of the state after it.
    service->fault(kLoginPath, {{"hold", "late"}});
    manager->refresh_session();
    service->wait_events("held", 2);
    EXPECT_EQ(manager->logout(), Account_Error::no_error);
    service->control({{"op", "release"}, {"name", "late"}});
    trace += " " + code(Account_Status::disconnected) + " " + code(Error_Common::session_delete_ok);
    EXPECT_EQ(owner.wait_for(trace), trace);
    wait_refresh_done();
    drain_io();
    EXPECT_EQ(owner.trace(), trace) << "the late session_ok was dropped";
    EXPECT_EQ(manager->get_status(), Account_Status::disconnected);
}

TEST_F(AccountManagerRestart, UnusableRecordsStartNoLogin)
{
    String out;
    out.assign("kept", 4);
    EXPECT_EQ(manager->export_account_data(out), Account_Error::not_initialized) << "nothing to export";
    EXPECT_EQ(out.text(), "kept");

    EXPECT_EQ(init(std::string("\xff\xff", 2)), Account_Error::invalid_item_string);
    Account_Data without_key;
    without_key.set_email(kEmail);
    without_key.set_password("login key");
    without_key.set_uuid([] {
        com::velmora::sync::UUID id;
        id.parse(kUuid);
        return id;
    }());
    std::string bytes;
    without_key.serialize_for_storage(bytes);
    EXPECT_EQ(init(bytes), Account_Error::invalid_data);
    String email;
    EXPECT_EQ(manager->get_email(email), Account_Error::no_error) << "the record is taken over";
    EXPECT_EQ(email.text(), kEmail);
    drain_io();
    EXPECT_EQ(owner.trace(), "");
    EXPECT_TRUE(service->events("login").empty());
    EXPECT_TRUE(service->events("json_login").empty());
}

}  // namespace
}  // namespace account_manager_test
