// The JSON login against the fake account service's "client/login" on 127.0.0.1: the body and headers it
// checks, the login key as the account's password, the service's failure answers and the second factor, Basic
// authentication, one login at a time with the HTTP client's deadline ending a login whose reply never comes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "account_service_process.h"
#include "io_thread.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/json_login.h"

namespace json_login_service_test {
namespace {

using namespace com::velmora::account;
namespace mpb = com::velmora::myvelmora::proto;
using com::velmora::sync::encryption::derive_login_key;

// The path as the fake service sees it: the base URL's "/api/" followed by the login's own
// "client/login". A fault set for another path would not touch the login.
constexpr const char* kPath = "/api/client/login";
// Mixed case on purpose, so that a sign-in with another spelling shows the key does not depend on
// it.
const std::string kEmail = "Joe@Example.test";
const std::string kPassword = "correct horse battery";

// Code 0 means a login session was read from the reply, which can still be a refusal in
// session->error(); 1 is a failed call with its reason in `text`. The start value 99 is neither.
struct Outcome {
    unsigned code = 99;
    std::string text;
    std::shared_ptr<mpb::LoginSession> session;
    bool on_io_thread = false;
};

class JsonLoginService : public ::testing::Test {
protected:
    void SetUp() override { start_service(""); }

    // Replaces the running service and takes its URL anew. Call it before the first login of a
    // test: a client that exists already keeps the CA file of the earlier service.
    void start_service(const std::string& basic_auth)
    {
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        config.basic_auth = basic_auth;
        config.accounts = nlohmann::json::array({{{"uuid", "0f0e0d0c-0b0a-0908-0706-050403020100"},
                                                  {"email", kEmail},
                                                  {"login_key", derive_login_key(kPassword, kEmail)},
                                                  {"username", "joe"},
                                                  {"key_hex", "02a1b2"}}});
        service.reset();
        service = std::make_unique<velmora_test::Account_Service_Process>(config);
        web.web_api_url = service->url("/api/");
    }

    // Json_Login is built on the client, so both are replaced together. No login may be
    // outstanding at this point, as the old client goes first.
    void use_client_timeout(uint16_t seconds)
    {
        com::velmora::http_v2::Client_Settings settings;
        settings.timeout_seconds = seconds;
        settings.ca_file = service->ca_file();
        client = std::make_unique<com::velmora::http_v2::Http_Client>(io.io, settings);
        login = std::make_unique<Json_Login>(*client, io.io);
    }

    // The password field carries the derived key, not the password. The address goes into that
    // derivation, so the same one has to be used for both fields.
    static LoginDataJson data_for(const std::string& email, const std::string& password, const std::string& otp = {})
    {
        LoginDataJson data;
        data.email = email;
        data.password = derive_login_key(password, email);
        data.otp = otp;
        return data;
    }

    // Sends and waits (bounded) for the one completion.
    Outcome attempt(const LoginDataJson& data)
    {
        std::future<Outcome> result = start(data);
        // Longer than the client's default deadline of 30 seconds, so a reply that never comes
        // arrives here as an outcome with code 1 and not as a test timeout.
        EXPECT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return result.get();
    }

    std::future<Outcome> start(const LoginDataJson& data)
    {
        // Made on first use, so that a test can restart the service or choose another deadline
        // beforehand.
        if (!login)
            use_client_timeout(30);
        auto promise = std::make_shared<std::promise<Outcome>>();
        std::future<Outcome> future = promise->get_future();
        const auto io_thread = io.id();
        // The return value only says whether the login was accepted. The result comes later
        // through the completion, which also notes whether it runs on the I/O thread.
        const Account_Error sent = login->send(
            web, "VLClient/5.0.0/Desktop/Linux", data,
            [promise, io_thread](unsigned code, const std::string& text, std::shared_ptr<mpb::LoginSession> session) {
                promise->set_value({code, text, std::move(session), std::this_thread::get_id() == io_thread});
            });
        EXPECT_EQ(sent, Account_Error::no_error);
        return future;
    }

    // Waits for one more event than the previous call did, because the service's records may come
    // after its HTTP reply. Call it in step with the logins: with no new login since, it waits for
    // an event that does not come.
    nlohmann::json last_event() const
    {
        const auto events = service->wait_events("json_login", ++m_seen);
        return events.empty() ? nlohmann::json() : events.back();
    }

    velmora_test::Io_Thread io;
    std::unique_ptr<velmora_test::Account_Service_Process> service;
    std::unique_ptr<com::velmora::http_v2::Http_Client> client;
    std::unique_ptr<Json_Login> login;
    Web_Info web;
    // Number of events waited for so far; mutable because last_event() is const.
    mutable size_t m_seen = 0;
};

TEST_F(JsonLoginService, TheLoginKeySignsInWithTheBodyAndHeadersTheServiceChecks)
{
    const Outcome ok = attempt(data_for(kEmail, kPassword));
    ASSERT_EQ(ok.code, 0u) << ok.text;
    EXPECT_TRUE(ok.on_io_thread) << "the completion runs on the owner's I/O context";
    EXPECT_EQ(ok.session->error(), mpb::ERROR_LOGIN_OK);
    EXPECT_EQ(ok.session->uuid(), "0f0e0d0c-0b0a-0908-0706-050403020100");
    // The bytes of the account's key_hex, so the key arrives in binary form and not as hex text.
    EXPECT_EQ(ok.session->key(), std::string("\x02\xa1\xb2"));
    EXPECT_EQ(ok.session->username(), "joe");
    EXPECT_EQ(ok.session->limits_size(), 9);
    EXPECT_FALSE(ok.session->session().empty());

    const nlohmann::json event = last_event();
    EXPECT_EQ(event["result"], "ok");
    EXPECT_EQ(event["sorted_compact"], true);
    // All five keys are sent, although this login sets only the address and the key: the fields of
    // the second factor are present even when unused.
    EXPECT_EQ(event["keys"], nlohmann::json({"deviceId", "email", "otp", "otpRenewalToken", "password"}));
    EXPECT_EQ(event["content_type"], "application/json");
    EXPECT_EQ(event["user_agent"], "VLClient/5.0.0/Desktop/Linux");
    EXPECT_EQ(event["authorization"], false);

    // The salt takes the address lower-cased: another spelling of it derives the same key.
    const Outcome again = attempt(data_for("joe@example.TEST", kPassword));
    ASSERT_EQ(again.code, 0u) << again.text;
    EXPECT_EQ(again.session->error(), mpb::ERROR_LOGIN_OK);
    EXPECT_NE(again.session->session(), ok.session->session()) << "each login gets a new session";
}

TEST_F(JsonLoginService, FailureAnswersOfTheService)
{
    struct Case {
        const char* name;
        nlohmann::json fault;  // null: none
        std::string password;
        unsigned code;
        std::string text;
        mpb::ErrorCommon error;  // when code is 0
    };
    // A refusal is a session with an error, hence code 0. The same refusal with its error name in
    // lower case is not accepted as a session and becomes code 1, though its text survives. For
    // the 500 page the status is reported, not the HTML. An object without fields reads as
    // ERROR_LOGIN_OK.
    const Case cases[] = {
        {"wrong password", nullptr, "wrong horse battery", 0, "refused", mpb::ERROR_LOGIN_FAILED},
        {"lower-case error name", {{"lower_case_error", true}}, "wrong horse battery", 1, "refused", {}},
        {"500 page", {{"status", 500}, {"body", "<html><body>down</body></html>"}}, kPassword, 1,
         "http status code: 500", {}},
        {"bare object", {{"empty_object", true}}, kPassword, 0, "", mpb::ERROR_LOGIN_OK},
    };
    for (const auto& c : cases) {
        if (!c.fault.is_null())
            service->fault(kPath, c.fault);
        const Outcome outcome = attempt(data_for(kEmail, c.password));
        EXPECT_EQ(outcome.code, c.code) << c.name;
        EXPECT_EQ(outcome.text, c.text) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(outcome.session->error(), c.error) << c.name;
            // Only a login without error may carry a session. The bare object shows that one can
            // also lack it, so error() alone does not prove a sign-in.
            EXPECT_TRUE(outcome.session->session().empty() || c.error == mpb::ERROR_LOGIN_OK) << c.name;
        }
    }
}

TEST_F(JsonLoginService, SecondFactorGivesADeviceAndARenewalTokenThatReplacesTheCode)
{
    service->control({{"op", "account"}, {"uuid", "0f0e0d0c-0b0a-0908-0706-050403020100"}, {"otp", "123456"}});
    // The password was right, so the missing code is reported as a session error and not as a
    // failed call.
    const Outcome needs = attempt(data_for(kEmail, kPassword));
    ASSERT_EQ(needs.code, 0u);
    EXPECT_EQ(needs.session->error(), mpb::ERROR_AUTH_REQUIRES_OTP);

    const Outcome wrong = attempt(data_for(kEmail, kPassword, "654321"));
    ASSERT_EQ(wrong.code, 0u);
    EXPECT_EQ(wrong.session->error(), mpb::ERROR_2FA_OTP_INVALID);

    const Outcome coded = attempt(data_for(kEmail, kPassword, "123456"));
    ASSERT_EQ(coded.code, 0u);
    ASSERT_EQ(coded.session->error(), mpb::ERROR_LOGIN_OK);
    const auto& info = coded.session->alternative_login_info();
    ASSERT_FALSE(info.otp_renewal_token().empty());
    ASSERT_FALSE(info.device_id().empty());

    // No code this time: the device id and the renewal token from the coded login go together in
    // its place.
    LoginDataJson renewed = data_for(kEmail, kPassword);
    renewed.deviceId = info.device_id();
    renewed.otpRenewalToken = info.otp_renewal_token();
    const Outcome by_token = attempt(renewed);
    ASSERT_EQ(by_token.code, 0u);
    EXPECT_EQ(by_token.session->error(), mpb::ERROR_LOGIN_OK);
    EXPECT_EQ(by_token.session->alternative_login_info().device_id(), info.device_id());
}

TEST_F(JsonLoginService, BasicAuthenticationOnlyWhenConfigured)
{
    start_service("web:pass word");
    const Outcome without = attempt(data_for(kEmail, kPassword));
    EXPECT_EQ(without.code, 1u);
    // The refusal happens at the HTTP level, before the login is looked at, so it is a failed call
    // with code 1, unlike a wrong password.
    EXPECT_EQ(without.text, "http status code: 401");
    EXPECT_EQ(last_event()["authorization"], false);

    // The web settings are passed with each send, so the existing client and login pick these up
    // without being rebuilt.
    web.basic_user = "web";
    web.basic_password = "pass word";
    const Outcome with = attempt(data_for(kEmail, kPassword));
    ASSERT_EQ(with.code, 0u) << with.text;
    EXPECT_EQ(with.session->error(), mpb::ERROR_LOGIN_OK);
    EXPECT_EQ(last_event()["result"], "ok");
}

TEST_F(JsonLoginService, OneLoginAtATimeAndTheDeadlineEndsOneThatIsNeverAnswered)
{
    service->fault(kPath, {{"hold", "first"}});
    std::future<Outcome> held = start(data_for(kEmail, kPassword));
    service->wait_events("held", 1);
    // The flag is static: it covers the whole process, not one Json_Login.
    EXPECT_TRUE(Json_Login::in_flight());
    EXPECT_EQ(login->send(web, "agent", data_for(kEmail, kPassword), [](unsigned, const std::string&, auto) {
        ADD_FAILURE() << "a refused login never completes";
    }),
              Account_Error::in_process);
    service->control({{"op", "release"}, {"name", "first"}});
    ASSERT_EQ(held.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(held.get().code, 0u);

    // A login started from the completion of another (a sign-in after a refusal) holds the flag alone: the
    // first login's state going afterwards does not clear it.
    service->fault(kPath, {{"delay", 0}});
    // Each request uses up one fault, in the order they were set. The zero delay is there for the
    // first login to take, which leaves the hold for the one started from its completion.
    service->fault(kPath, {{"hold", "second"}});
    auto second = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> second_done = second->get_future();
    // The inner send can be accepted only if the first login has given up the flag before its
    // completion runs.
    ASSERT_EQ(login->send(web, "agent", data_for(kEmail, kPassword),
                          [&, second](unsigned, const std::string&, auto) {
                              EXPECT_EQ(login->send(web, "agent", data_for(kEmail, kPassword),
                                                    [second](unsigned code, const std::string& text, auto) {
                                                        second->set_value({code, text, nullptr, true});
                                                    }),
                                        Account_Error::no_error);
                          }),
              Account_Error::no_error);
    // The count includes the login held at the start of the test, so 2 means the inner one has
    // arrived.
    service->wait_events("held", 2);
    // An empty task on the I/O thread runs after what was busy there, so the first completion has
    // returned and its state is gone before the flag is read.
    io.run([] {});
    EXPECT_TRUE(Json_Login::in_flight()) << "the second login is outstanding";
    EXPECT_EQ(login->send(web, "agent", data_for(kEmail, kPassword), [](unsigned, const std::string&, auto) {
        ADD_FAILURE() << "a third login at once";
    }),
              Account_Error::in_process);
    service->control({{"op", "release"}, {"name", "second"}});
    ASSERT_EQ(second_done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(second_done.get().code, 0u);
    // The promise is set inside the completion, so the test can wake while that is still running;
    // this lets it finish first.
    io.run([] {});
    EXPECT_FALSE(Json_Login::in_flight());

    // A reply that does not come within the client's deadline ends the login as a failed call.
    use_client_timeout(1);
    service->fault(kPath, {{"hold", "never"}});
    const Outcome late = attempt(data_for(kEmail, kPassword));
    // After one second the client gives up. The login then ends with code 1 and frees the flag
    // while the service still holds the request.
    EXPECT_EQ(late.code, 1u);
    EXPECT_FALSE(Json_Login::in_flight());
    service->control({{"op", "release"}, {"name", "never"}});

    // Same client and same login: a deadline that ran out does not stop the next attempt.
    const Outcome next = attempt(data_for(kEmail, kPassword));
    EXPECT_EQ(next.code, 0u) << next.text;
}

TEST_F(JsonLoginService, OnlyAnHttpsWebApiGetsTheLoginKey)
{
    use_client_timeout(30);
    // The first URL names the service's real port, so only the scheme speaks against it and a
    // request sent anyway would show among its events. The second is a web API that was never set.
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(service->port()) + "/api/", std::string()}) {
        web.web_api_url = url;
        EXPECT_EQ(login->send(web, "agent", data_for(kEmail, kPassword), [](unsigned, const std::string&, auto) {
            ADD_FAILURE() << "nothing was sent";
        }),
                  Account_Error::invalid_data);
    }
    // A login refused for its URL must not leave the flag set, or no later one could start.
    EXPECT_FALSE(Json_Login::in_flight());
    EXPECT_TRUE(service->events("request").empty());
}

}  // namespace
}  // namespace json_login_service_test
