// The account manager signing in with the JSON login against the fake account service on 127.0.0.1: the
// stored keys and session, the status and error callbacks in posting order on the manager's I/O thread, the
// failure roads, the pseudo-connected mode of a complete account, replies dropped after a logout, and a
// shutdown after which no callback runs.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "account_service_process.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
#include "waiting_hand_clock.h"

namespace account_manager_login_test {
namespace {

using namespace com::velmora::account;
using com::velmora::interfaces::Const_String;
using com::velmora::interfaces::String;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;

constexpr const char* kPath = "/api/client/login";
constexpr const char* kUuid = "0f0e0d0c-0b0a-0908-0706-050403020100";
const std::string kEmail = "Joe@Example.test";
const std::string kPassword = "correct horse battery";

// The owner: every callback as "s:<status>" or "e:<error>" in arrival order, with the threads they came on.
class Recording_Owner final : public IAccount_Manager_Func_Ptr {
public:
    void on_error_Ptr(Error_Common error, Payload_Ptr) override { add("e:" + std::to_string(static_cast<int>(error))); }
    void on_status_Ptr(Account_Status status) override { add("s:" + std::to_string(static_cast<int>(status))); }
    void on_management_Ptr(Management_Error, Payload_Ptr) override { add("management"); }
    void on_backup_Ptr(Management_Error, const com::velmora::interfaces::IConst_String&, Payload_Ptr) override
    {
        add("backup");
    }
    void on_client_update_Ptr(Client_Update_Request) override { add("update"); }
    void on_request_password_Ptr() override { add("password"); }
    void on_contact_avatar_Ptr(Management_Error, const std::string&, Payload_Ptr) override { add("avatar"); }
    void on_file_upload_Ptr(bool, const std::string&, Payload_Ptr) override { add("upload"); }
    void on_file_download_Ptr(bool, std::string&&, Payload_Ptr) override { add("download"); }
    void on_auth_token_used_Ptr(const std::string&) override { add("token"); }

    // The trace once it ends with `tail`, waiting at most 60 s (give the whole expected trace where an earlier
    // part could end the same way).
    std::string wait_for(const std::string& tail)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return m_trace.size() >= tail.size() && m_trace.compare(m_trace.size() - tail.size(), tail.size(), tail) == 0;
        });
        return m_trace;
    }
    std::string trace() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_trace;
    }
    std::set<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_trace += (m_trace.empty() ? "" : " ") + entry;
        m_threads.insert(std::this_thread::get_id());
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_trace;
    std::set<std::thread::id> m_threads;
};

std::string code(Error_Common error)
{
    return "e:" + std::to_string(static_cast<int>(error));
}
std::string code(Account_Status status)
{
    return "s:" + std::to_string(static_cast<int>(status));
}

class AccountManagerLogin : public ::testing::Test {
protected:
    AccountManagerLogin()
    {
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        config.accounts = nlohmann::json::array({{{"uuid", kUuid},
                                                  {"email", kEmail},
                                                  {"login_key", com::velmora::sync::encryption::derive_login_key(
                                                                    kPassword, kEmail)},
                                                  {"username", "joe"},
                                                  {"key_hex", "02a1b2"}}});
        service = std::make_unique<velmora_test::Account_Service_Process>(config);
        make_manager(service->url("/api/"));
    }

    void make_manager(const std::string& web_api_url)
    {
        manager.reset();
        auto io = std::make_unique<boost::asio::io_context>();
        Cloud_Service_Urls urls;
        urls.authentication = {service->url("/authentication")};
        auto cloud = std::make_shared<Cloud_Sync_Impl>(io.get(), urls, 30, Cloud_Transport_Options{service->ca_file(), {}});
        Account_Manager_Options options;
        options.ca_file = service->ca_file();
        options.clock = clock;
        IAccount_Manager::WebInfo web;
        web.web_api_url = web_api_url;
        manager = std::make_unique<Account_Manager_Impl>(&owner, std::move(cloud), std::move(io), 20, web, options);
    }

    Account_Error setup(const std::string& email, const std::string& password)
    {
        return manager->setup_account(Const_String(email), Const_String(password), Const_String(std::string()),
                                      std::make_shared<com::velmora::common::Payload>());
    }

    // Returns once every handler queued on the manager's I/O thread before this call has run.
    void drain_io()
    {
        std::promise<void> done;
        boost::asio::post(manager->io_context(), [&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }

    std::string stored_email()
    {
        String out;
        return manager->get_email(out) == Account_Error::no_error ? out.text() : std::string("(none)");
    }

    Recording_Owner owner;  // outlives the manager
    std::shared_ptr<velmora_test::Waiting_Hand_Clock> clock = std::make_shared<velmora_test::Waiting_Hand_Clock>();
    std::unique_ptr<velmora_test::Account_Service_Process> service;
    std::unique_ptr<Account_Manager_Impl> manager;
};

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

    // Another spelling of the address is another account to the manager (logged out first), yet its salt is
    // the lower-cased address: the same login key signs in.
    ASSERT_EQ(setup("joe@example.TEST", kPassword), Account_Error::no_error);
    EXPECT_EQ(owner.wait_for(expected + " " + code(Account_Status::disconnected) + " " + expected),
              expected + " " + code(Account_Status::disconnected) + " " + expected);
    EXPECT_EQ(stored_email(), "joe@example.TEST");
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

TEST_F(AccountManagerLogin, ACompleteAccountGoesPseudoConnectedWhenTheServiceFails)
{
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    const std::string first = owner.wait_for(code(Error_Common::login_ok));
    service->fault(kPath, {{"status", 500}, {"body", "<html>down</html>"}});
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error) << "the same address: no logout";
    const std::string tail = code(Account_Status::connecting) + " " + code(Error_Common::login_offline) + " " +
                             code(Account_Status::pseudo_connected);
    EXPECT_EQ(owner.wait_for(tail), first + " " + tail);
    EXPECT_EQ(manager->get_status(), Account_Status::pseudo_connected);
    EXPECT_TRUE(manager->is_account_data_complete()) << "the stored account stays usable";
}

TEST_F(AccountManagerLogin, PseudoConnectedSignsInAgainAfter20And80And200Seconds)
{
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    std::string trace = owner.wait_for(code(Error_Common::login_ok));
    service->fault(kPath, {{"status", 500}, {"body", "<html>down</html>"}}, 3);
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    trace += " " + code(Account_Status::connecting) + " " + code(Error_Common::login_offline) + " " +
             code(Account_Status::pseudo_connected);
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
    service->fault(kPath, {{"status", 500}, {"body", "<html>down</html>"}});
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    ASSERT_TRUE(clock->wait_for_pause(4));
    EXPECT_EQ(clock->pauses().back(), 20'000);
    trace += " " + code(Account_Status::connecting) + " " + code(Error_Common::login_offline) + " " +
             code(Account_Status::pseudo_connected);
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
}  // namespace account_manager_login_test
