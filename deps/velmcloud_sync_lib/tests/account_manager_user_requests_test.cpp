// The account's single requests against the fake user service: a second factor set up with a time-based code
// the fake checks (python's hmac), listed and removed, the typed password proven by its login key alone; what is
// answered without asking the service; account data by selectors; the push device token.
#include <gtest/gtest.h>

#include <future>
#include <utility>

#include "account_manager_fixture.h"
#include "test_tools.h"
#include "velmcloud_common/Account_Serializing.pb.h"

namespace account_manager_test {
namespace {

namespace upb = com::velmora::myvelmora::proto::user;
using Return_Code = IAccount_Manager::Return_Code;
using Stored_Record = com::velmora::account::proto::Account_Data;

// What a `done` was called with, and whether it ran before the operation returned.
template <typename... Values>
class Answer {
public:
    std::function<void(Return_Code, const Values&...)> done()
    {
        return [this](Return_Code code, const Values&... values) {
            m_early = !m_returned;
            m_promise.set_value({code, values...});
        };
    }
    void returned() { m_returned = true; }
    // Waits at most 60 s.
    std::tuple<Return_Code, Values...> get()
    {
        auto future = m_promise.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    }
    bool early() const { return m_early; }

private:
    std::promise<std::tuple<Return_Code, Values...>> m_promise;
    std::atomic<bool> m_returned{false};
    bool m_early = false;
};

class AccountManagerUserRequests : public Account_Manager_Fixture {
protected:
    Return_Code confirm(const std::string& password, const std::string& otp)
    {
        Answer<> answer;
        manager->confirm_two_factor_auth_type_otp(password, otp, answer.done());
        return std::get<0>(answer.get());
    }
    Return_Code remove(const std::string& password)
    {
        Answer<> answer;
        manager->remove_two_factor_auth_type(password, upb::AUTH_TYPE_OTP, answer.done());
        return std::get<0>(answer.get());
    }
    std::pair<Return_Code, std::string> setup_secret(const std::string& password)
    {
        Answer<std::string, std::string, std::string> answer;
        manager->generate_otp_setup_secret(password, answer.done());
        const auto [code, secret, second, third] = answer.get();
        EXPECT_TRUE(second.empty() && third.empty());
        return {code, secret};
    }
    std::pair<Return_Code, std::vector<unsigned>> active_factors()
    {
        Answer<std::vector<unsigned>> answer;
        manager->get_two_factor_auth_type(answer.done());
        const auto [code, active] = answer.get();
        return {code, active};
    }
    std::pair<Return_Code, upb::UserAccountData> account_data(const std::vector<upb::UserAccountDataSelector>& which)
    {
        Answer<upb::UserAccountData> answer;
        manager->get_account_data(which, answer.done());
        const auto [code, data] = answer.get();
        return {code, data};
    }

    // The stored record as exported.
    Stored_Record exported()
    {
        String out;
        Stored_Record record;
        EXPECT_EQ(manager->export_account_data(out), Account_Error::no_error);
        EXPECT_TRUE(record.ParseFromString(out.text()));
        return record;
    }
    // Takes over `record` as the stored account. The sign-in init starts is answered later, or (a record without
    // e-mail or login key) not sent at all: its result is not looked at.
    void init_with(const Stored_Record& record) { manager->init(Const_String(record.SerializeAsString()), nullptr); }

    // The user-service requests the service received of `method`.
    size_t requests_of(const std::string& method)
    {
        size_t found = 0;
        for (const auto& request : service->events("request"))
            found += request.value("rpc_method", "") == method;
        return found;
    }
};

TEST_F(AccountManagerUserRequests, ASecondFactorIsSetUpWithATimeBasedCodeListedAndRemoved)
{
    sign_in_connected();
    // The wrong password is refused here: nothing goes out.
    for (const auto& answer : {setup_secret("wrong password").first, confirm("wrong password", "123456"),
                               remove("wrong password")})
        EXPECT_EQ(answer, upb::ERROR_LOGIN_FAILED);
    EXPECT_TRUE(service->events("two_factor").empty());

    const auto [code, secret] = setup_secret(kPassword);
    ASSERT_EQ(code, 0);
    ASSERT_FALSE(secret.empty());
    const std::string otp = service->control({{"op", "totp_code"}, {"secret", secret}})["code"];
    const std::string wrong = std::to_string((std::stoi(otp) + 500000) % 1000000);
    EXPECT_EQ(confirm(kPassword, std::string(6 - wrong.size(), '0') + wrong), upb::ERROR_CODE_INVALID);
    EXPECT_EQ(confirm(kPassword, otp), 0) << "a confirmation carries no error code";
    EXPECT_EQ(active_factors(), std::make_pair(Return_Code(0), std::vector<unsigned>{1}));

    Answer<> update;
    manager->update_two_factor_auth_type(upb::AUTH_TYPE_OTP, update.done());
    EXPECT_EQ(std::get<0>(update.get()), 0) << "no password needed";
    EXPECT_EQ(remove(kPassword), 0);
    EXPECT_EQ(active_factors(), std::make_pair(Return_Code(0), std::vector<unsigned>{}));

    // The service proved each login by the key derived from the password; the password itself never left.
    for (const auto& event : service->events("two_factor"))
        EXPECT_NE(event["error_code"], upb::ERROR_LOGIN_FAILED) << event.dump();
    for (const auto& request : service->events("request"))
        EXPECT_EQ(request.value("body_hex", "").find(velmora_test::to_hex(kPassword)), std::string::npos);
}

TEST_F(AccountManagerUserRequests, WithoutSessionOrStoredLoginTheAnswerComesAtOnce)
{
    // No session: each operation answers 109 before it returns.
    const std::vector<std::function<void(Answer<>&)>> operations = {
        [&](Answer<>& a) { manager->confirm_two_factor_auth_type_otp(kPassword, "123456", a.done()); },
        [&](Answer<>& a) { manager->remove_two_factor_auth_type(kPassword, upb::AUTH_TYPE_OTP, a.done()); },
        [&](Answer<>& a) { manager->update_two_factor_auth_type(upb::AUTH_TYPE_OTP, a.done()); },
    };
    for (const auto& operation : operations) {
        Answer<> answer;
        operation(answer);
        answer.returned();
        EXPECT_EQ(std::get<0>(answer.get()), upb::ERROR_SESSION_EXPIRED);
        EXPECT_TRUE(answer.early());
    }
    EXPECT_EQ(setup_secret(kPassword), std::make_pair(upb::ERROR_SESSION_EXPIRED, std::string()));
    EXPECT_EQ(active_factors(), std::make_pair(upb::ERROR_SESSION_EXPIRED, std::vector<unsigned>{}));
    EXPECT_EQ(account_data({upb::BASIC_INFO}).first, upb::ERROR_SESSION_EXPIRED);
    EXPECT_EQ(manager->get_password(), "");
    EXPECT_EQ(manager->get_session_id(), "");

    sign_in_connected();
    EXPECT_EQ(manager->get_session_id(), manager->get_session());
    EXPECT_EQ(manager->get_password(), com::velmora::sync::encryption::derive_login_key(kPassword, kEmail));

    // A stored e-mail or login key that is empty: even the right password gets 116, and nothing is sent.
    struct Case {
        const char* what;
        std::function<void(Stored_Record&)> change;
    } cases[] = {
        {"empty e-mail", [](auto& record) { record.set_email(""); }},
        {"empty login key", [](auto& record) { record.set_password(""); }},
    };
    const auto complete = exported();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = complete;
        c.change(record);
        init_with(record);
        EXPECT_EQ(setup_secret(kPassword).first, upb::ERROR_INTERNAL);
        EXPECT_EQ(confirm(kPassword, "123456"), upb::ERROR_INTERNAL);
        EXPECT_EQ(manager->get_password(), "") << "the stored data is not complete";
        EXPECT_EQ(manager->get_session_id(), "");
    }
    EXPECT_EQ(requests_of("generateOtpSetupSecret") + requests_of("confirmTwoFactorAuthTypeOtp"), 0u);
}

TEST_F(AccountManagerUserRequests, AccountDataIsAskedForByTheSelectorsInTheirOrder)
{
    sign_in_connected();
    struct Case {
        std::vector<upb::UserAccountDataSelector> selectors;
        nlohmann::json sent;
    } cases[] = {
        {{upb::AVATARS, upb::BADGES}, {3, 6}},
        {{upb::BADGES, upb::AVATARS}, {6, 3}},
        {{}, nlohmann::json::array()},
    };
    for (const auto& c : cases) {
        const size_t before = service->events("account_data").size();
        EXPECT_EQ(account_data(c.selectors).first, 0);
        const auto event = service->wait_events("account_data", before + 1).at(before);
        EXPECT_EQ(event["selectors"], c.sent);
        EXPECT_FALSE(event["client_id_given"].get<bool>());
    }
    const auto [code, data] = account_data({upb::BASIC_INFO});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(data.username(), "joe");
    EXPECT_EQ(data.email_address(), kEmail);

    service->fault("/user", {{"status", 500}, {"body", "<html>down</html>"}});
    const auto [failed, nothing] = account_data({upb::BASIC_INFO});
    EXPECT_EQ(failed, upb::ERROR_INTERNAL);
    EXPECT_EQ(nothing.ByteSizeLong(), 0u);
}

TEST_F(AccountManagerUserRequests, ThePushTokenIsKeptEvenWhenItCannotBeSent)
{
    sign_in_connected();
    // A record without a session (its sign-in held at the service): the token is kept, nothing is sent and
    // done never runs.
    service->fault(kPath, {{"hold", "login"}});
    auto record = exported();
    record.clear_session();
    record.clear_auth_token_cache();
    init_with(record);
    bool called = false;
    EXPECT_FALSE(manager->register_firebase_push("device-token-1", [&](Return_Code) { called = true; }));
    EXPECT_EQ(exported().firebase_device_token(), "device-token-1");
    EXPECT_TRUE(service->events("push").empty());

    service->control({{"op", "release"}, {"name", "login"}});
    owner.wait_for_count(code(Error_Common::login_ok), 2);
    drain_io();
    ASSERT_FALSE(manager->get_session().empty());
    Answer<> answer;
    EXPECT_TRUE(manager->register_firebase_push("device-token-2", answer.done()));
    EXPECT_EQ(std::get<0>(answer.get()), 0);
    EXPECT_EQ(exported().firebase_device_token(), "device-token-2");
    const auto sent = service->wait_events("push", 1).at(0);
    EXPECT_EQ(sent["account"], kUuid);
    EXPECT_TRUE(sent["token_given"].get<bool>());
    drain_io();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace account_manager_test
