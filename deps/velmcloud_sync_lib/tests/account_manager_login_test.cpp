// The account manager signing in with the JSON login against the fake account service on 127.0.0.1: the
// stored keys and session, the status and error callbacks in posting order on the manager's I/O thread, the
// failure roads, the pseudo-connected mode of a complete account, replies dropped after a logout, and a
// shutdown after which no callback runs.
#include "account_manager_fixture.h"

namespace account_manager_test {
namespace {

using AccountManagerLogin = Account_Manager_Fixture;

TEST_F(AccountManagerLogin, SetupAccountSignsInWithTheDerivedKeyAndStoresTheSession)
{
    EXPECT_EQ(manager->get_status(), Account_Status::disconnected);
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    const std::string expected = code(Account_Status::connecting) + " " + code(Account_Status::connected) + " " +
                                 code(Error_Common::login_ok);
    EXPECT_EQ(owner.wait_for(code(Error_Common::login_ok)), expected);
    EXPECT_EQ(manager->get_status(), Account_Status::connected);
    const auto threads = owner.threads();
    ASSERT_EQ(threads.size(), 1u) << "every callback on the one I/O thread";
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());

    const nlohmann::json account = service->control({{"op", "account"}, {"uuid", kUuid}});
    EXPECT_EQ(manager->get_session(), account["session"].get<std::string>());
    EXPECT_TRUE(manager->is_account_data_complete());
    String name;
    ASSERT_EQ(manager->get_user_name(name), Account_Error::no_error);
    EXPECT_EQ(name.text(), "joe");
    EXPECT_EQ(service->events("json_login").back()["user_agent"].get<std::string>().rfind("VLClient/5.0.0/Desktop/Linux", 0),
              0u);

    // Another spelling of the address is another account to the manager (logged out first, which ends the old
    // session at the service, reported whenever its answer comes), yet its salt is the lower-cased address: the
    // same login key signs in.
    ASSERT_EQ(setup("joe@example.TEST", kPassword), Account_Error::no_error);
    const std::string deleted = " " + code(Error_Common::session_delete_ok);
    const std::string again = expected + " " + code(Account_Status::disconnected) + " " + expected;
    owner.wait_for_count(code(Error_Common::session_delete_ok), 1);
    std::string trace = owner.wait_for_count(code(Error_Common::login_ok), 2);
    const size_t at = trace.find(deleted);
    ASSERT_NE(at, std::string::npos) << trace;
    EXPECT_EQ(trace.erase(at, deleted.size()), again);
    EXPECT_EQ(stored_email(), "joe@example.TEST");
    EXPECT_EQ(service->wait_events("login", 1).at(0)["method"], "deleteSession");
}

TEST_F(AccountManagerLogin, FailureRoadsReportTheOutcomeAndTheStatus)
{
    struct Case {
        const char* name;
        nlohmann::json fault;  // null: none
        std::string password;
        std::string trace;
    };
    const std::string connecting = code(Account_Status::connecting) + " ";
    const Case cases[] = {
        {"wrong password", nullptr, "wrong horse battery",
         connecting + code(Account_Status::disconnected) + " " + code(Error_Common::login_failed)},
        {"lower-case error name", {{"lower_case_error", true}}, "wrong horse battery",
         connecting + code(Error_Common::login_offline) + " " + code(Account_Status::disconnected)},
        {"500 page", {{"status", 500}, {"body", "<html>down</html>"}}, kPassword,
         connecting + code(Error_Common::login_offline) + " " + code(Account_Status::disconnected)},
        // A bare object is a login_ok without an account: nothing is stored and the status stays.
        {"bare object", {{"empty_object", true}}, kPassword, connecting + code(Error_Common::login_ok)},
    };
    for (const auto& c : cases) {
        make_manager(service->url("/api/"));
        const std::string before = owner.trace().empty() ? "" : owner.trace() + " ";
        if (!c.fault.is_null())
            service->fault(kPath, c.fault);
        ASSERT_EQ(setup(kEmail, c.password), Account_Error::no_error) << c.name;
        EXPECT_EQ(owner.wait_for(before + c.trace), before + c.trace) << c.name;
        EXPECT_TRUE(manager->get_session().empty()) << c.name;
    }
}

// Signed in with a stored session, the same address typed again: the stored password's key takes the session
// road, any other goes to the service by the JSON login, so a mistyped one is refused rather than stored.
TEST_F(AccountManagerLogin, TheStoredAddressWithAnotherPasswordIsCheckedByTheService)
{
    sign_in_connected();
    struct Case {
        const char* what;
        std::string password;
        bool json_login;
        std::string tail;
    } cases[] = {
        {"the stored password", kPassword, false,
         code(Account_Status::connecting) + " " + code(Account_Status::connected) + " " +
             code(Error_Common::session_ok)},
        {"a mistyped one", "correct horse batteyr", true,
         code(Account_Status::connecting) + " " + code(Account_Status::disconnected) + " " +
             code(Error_Common::login_failed)},
        {"the right one after it", kPassword, true,
         code(Account_Status::connecting) + " " + code(Account_Status::connected) + " " +
             code(Error_Common::login_ok)},
    };
    // The service's event lines reach the test through a pipe of their own, at times after the answer reached the
    // manager: a login is waited for; one that should not have come shows in the next case's count at the latest.
    size_t logins = service->events("json_login").size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = owner.trace() + " " + c.tail;
        ASSERT_EQ(setup(kEmail, c.password), Account_Error::no_error);
        EXPECT_EQ(owner.wait_for(expected), expected);
        drain_io();
        if (c.json_login) service->wait_events("json_login", ++logins);
        EXPECT_EQ(service->events("json_login").size(), logins);
    }
    EXPECT_EQ(manager->get_status(), Account_Status::connected);
}

TEST_F(AccountManagerLogin, ACompleteAccountGoesPseudoConnectedWhenTheServiceFails)
{
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    const std::string first = owner.wait_for(code(Error_Common::login_ok));
    // The stored session ended at the service: the refresh learns it and the JSON login follows.
    end_session_at_service();
    service->fault(kPath, {{"status", 500}, {"body", "<html>down</html>"}});
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error) << "the same address: no logout";
    const std::string tail = code(Account_Status::connecting) + " " + code(Error_Common::session_expired) + " " +
                             code(Error_Common::login_offline) + " " + code(Account_Status::pseudo_connected);
    EXPECT_EQ(owner.wait_for(tail), first + " " + tail);
    EXPECT_EQ(manager->get_status(), Account_Status::pseudo_connected);
    EXPECT_TRUE(manager->is_account_data_complete()) << "the stored account stays usable";
}

TEST_F(AccountManagerLogin, PseudoConnectedSignsInAgainAfter20And80And200Seconds)
{
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    std::string trace = owner.wait_for(code(Error_Common::login_ok));
    const std::string outage = " " + code(Account_Status::connecting) + " " + code(Error_Common::session_expired) +
                               " " + code(Error_Common::login_offline) + " " + code(Account_Status::pseudo_connected);
    end_session_at_service();
    service->fault(kPath, {{"status", 500}, {"body", "<html>down</html>"}}, 3);
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    trace += outage;
    EXPECT_EQ(owner.wait_for(trace), trace);

    // Each failed re-login is reported (the status stays) and waits longer; the service's answer ends it.
    for (size_t step = 1; step <= 3; ++step) {
        ASSERT_TRUE(clock->wait_for_pause(step));
        clock->advance_ms(static_cast<uint64_t>(clock->pauses().back()));
        trace += step < 3 ? " " + code(Error_Common::login_offline)
                          : " " + code(Account_Status::connected) + " " + code(Error_Common::login_ok);
        EXPECT_EQ(owner.wait_for(trace), trace) << "step " << step;
    }
    EXPECT_EQ(clock->pauses(), (std::vector<int32_t>{20'000, 80'000, 200'000}));

    // The processed reply reset the back-off: the next outage starts again at 20 s, and a shutdown ends the wait.
    end_session_at_service();
    service->fault(kPath, {{"status", 500}, {"body", "<html>down</html>"}});
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    ASSERT_TRUE(clock->wait_for_pause(4));
    EXPECT_EQ(clock->pauses().back(), 20'000);
    trace += outage;
    EXPECT_EQ(owner.wait_for(trace), trace);
    manager->shutdown();
    clock->advance_ms(20'000);
    manager.reset();
    EXPECT_EQ(owner.trace(), trace) << "the cancelled re-login reported nothing";
}

TEST_F(AccountManagerLogin, AReplyToALoginBeforeALogoutIsDropped)
{
    service->fault(kPath, {{"hold", "late"}});
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    service->wait_events("held", 1);
    EXPECT_EQ(setup(kEmail, kPassword), Account_Error::in_process) << "one JSON login at a time";
    const auto generation = manager->get_request_generation();
    EXPECT_EQ(manager->logout(), Account_Error::no_error);
    EXPECT_FALSE(manager->get_request_generation() == generation);
    const std::string after_logout = code(Account_Status::connecting) + " " + code(Account_Status::disconnected);
    EXPECT_EQ(owner.wait_for(after_logout), after_logout);

    service->control({{"op", "release"}, {"name", "late"}});
    for (int i = 0; i < 6000 && Json_Login::in_flight(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(Json_Login::in_flight());
    drain_io();
    EXPECT_EQ(owner.trace(), after_logout) << "the late login_ok changed nothing";
    EXPECT_TRUE(manager->get_session().empty());

    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    EXPECT_EQ(owner.wait_for(code(Error_Common::login_ok)),
              after_logout + " " + code(Account_Status::connecting) + " " + code(Account_Status::connected) + " " +
                  code(Error_Common::login_ok));
}

TEST_F(AccountManagerLogin, NoCallbackAfterShutdown)
{
    service->fault(kPath, {{"hold", "after"}});
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    service->wait_events("held", 1);
    manager->shutdown();
    manager.reset();
    service->control({{"op", "release"}, {"name", "after"}});
    EXPECT_FALSE(Json_Login::in_flight()) << "the dropped login lets the next one go";
    EXPECT_EQ(owner.trace(), code(Account_Status::connecting));
}

TEST_F(AccountManagerLogin, RefusedInputSendsNothing)
{
    EXPECT_EQ(setup("", kPassword), Account_Error::invalid_data);
    EXPECT_EQ(setup(kEmail, ""), Account_Error::invalid_data);
    make_manager("http://127.0.0.1:" + std::to_string(service->port()) + "/api/");
    EXPECT_EQ(setup(kEmail, kPassword), Account_Error::invalid_data);
    drain_io();
    EXPECT_EQ(manager->get_status(), Account_Status::disconnected);
    EXPECT_EQ(owner.trace(), "");
    EXPECT_TRUE(service->events("json_login").empty());
}

}  // namespace
}  // namespace account_manager_test
