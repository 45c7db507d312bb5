// The presence login's state, against a recording presence service (the system has none) and a real sync engine
// and cloud connection on the fake account service: the token made once and found by the account's other
// installation through the synchronised config item, logins handed over only when the credentials change, and
// the messenger connector's answers when the presence account is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "recording_log_sink.h"
#include "sync_installation.h"
#include "velmcloud_sync_client_lib/tests/item_fixtures.h"
#include "velmcloud_sync_lib/src/lib/global_presence_manager.h"
#include "velmlog/src/lib/log.h"

namespace presence_test {
namespace {

using com::velmora::global_presence::Global_Presence_Manager;
using com::velmora::myvelmora::global_presence::Account_Reset_Error;
using com::velmora::myvelmora::global_presence::Global_Presence_Callbacks;
using com::velmora::myvelmora::global_presence::Global_Presence_Error;
using com::velmora::myvelmora::global_presence::Global_Presence_Service;
using sync_engine_test::Installation;
using sync_engine_test::Shared_Account;
using namespace com::velmora::sync;
using State = Global_Presence_Manager::State;

// Notes every call as text ("login:<user>:<password>:<token>", "logout", "create_token", "my_id:<id>"); the
// tokens it makes are taken from `tokens` in order (empty once they run out).
class Recording_Presence final : public Global_Presence_Service {
public:
    void set_callbacks(std::shared_ptr<Global_Presence_Callbacks> given) override
    {
        std::lock_guard lock(m_mutex);
        callbacks = std::move(given);
    }
    void login(std::string user, std::string password, std::string token) override
    {
        note("login:" + user + ":" + password + ":" + token);
    }
    void logout() override { note("logout"); }
    std::string create_token() override
    {
        note("create_token");
        std::lock_guard lock(m_mutex);
        if (tokens.empty())
            return {};
        std::string token = tokens.front();
        tokens.erase(tokens.begin());
        return token;
    }
    void set_my_id(std::string id) override { note("my_id:" + id); }
    void reset_account() override { note("reset_account"); }

    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    size_t count(const std::string& prefix) const
    {
        const auto all = calls();
        return std::count_if(all.begin(), all.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; });
    }

    std::vector<std::string> tokens;
    std::shared_ptr<Global_Presence_Callbacks> callbacks;

private:
    void note(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class GlobalPresence : public ::testing::Test {
protected:
    GlobalPresence()
    {
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        config.accounts = nlohmann::json::array({{{"uuid", account.uuid}, {"session", account.session}},
                                                 {{"session", "s-failing"}, {"messenger_code", 100}}});
        service = std::make_unique<velmora_test::Account_Service_Process>(config);
    }

    std::unique_ptr<Installation> installation()
    {
        auto made = std::make_unique<Installation>(*service, account, std::make_shared<velmora_test::Waiting_Hand_Clock>());
        made->activate();
        return made;
    }
    static void attach(Global_Presence_Manager& manager, Recording_Presence& presence, Installation& at)
    {
        manager.init(&presence, at.cloud.get(), &at.owner.data, at.engine.get());
        manager.mark_account_ready();
    }
    // The service makes "token-1" on the first login; it is stored and reaches the fake.
    static void store_first_token(Global_Presence_Manager& manager, Recording_Presence& presence, Installation& at)
    {
        presence.tokens = {"token-1"};
        attach(manager, presence, at);
        manager.relogin_if_ready();
        ASSERT_TRUE(at.window_run(at.host.count()));
    }
    std::string login_call(const std::string& token) const
    {
        return "login:" + account.uuid + ":login key:" + token;
    }
    // The stored config item's token ("(none)" without one).
    static std::string stored_token(Installation& at)
    {
        proto::Config_data config;
        std::string token;
        const auto [item, location] = at.engine->get_config_item();
        if (item->get_config_data(config) != Item_Error::no_error ||
            get_global_presence_token(config, token) != Item_Error::no_error)
            return "(none)";
        return token;
    }
    bool logged(const std::string& line) const
    {
        const auto lines = sink.messages(com::velmora::logging::LogLevel_INFO, "");
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Waits at most 60 s for the line.
    bool wait_logged(const std::string& line) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!logged(line) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return logged(line);
    }
    velmora_test::Recording_Sink sink;
    Shared_Account account;
    std::unique_ptr<velmora_test::Account_Service_Process> service;
};

TEST(GlobalPresenceStates, WithoutAServiceTheStateStillFollowsTheAccount)
{
    velmora_test::Recording_Sink sink;
    using Step = void (Global_Presence_Manager::*)();
    const Step ready = &Global_Presence_Manager::mark_account_ready, idle_login = &Global_Presence_Manager::login_if_idle,
               relogin = &Global_Presence_Manager::relogin_if_ready, reset = &Global_Presence_Manager::reset_state,
               logout = &Global_Presence_Manager::logout, detach = &Global_Presence_Manager::detach;
    struct Case {
        std::vector<Step> steps;
        State expected;
    } cases[] = {
        {{}, State::idle},
        {{ready}, State::account_ready},
        {{ready, ready}, State::account_ready},
        {{idle_login}, State::logging_in},
        {{ready, idle_login}, State::account_ready},
        {{relogin}, State::idle},
        {{ready, relogin}, State::logging_in},
        {{ready, relogin, relogin}, State::logging_in},
        {{idle_login, logout, reset}, State::idle},
        {{ready, detach}, State::account_ready},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Global_Presence_Manager manager;
        com::velmora::account::Account_Data data;
        manager.init(nullptr, nullptr, &data, nullptr);
        const std::string id = "my id";
        manager.set_my_id(&id);
        for (const Step step : cases[i].steps)
            (manager.*step)();
        EXPECT_EQ(manager.state(), cases[i].expected);
    }
    EXPECT_TRUE(sink.snapshot().empty()) << "nothing to tell without a service";
}

TEST(GlobalPresenceStates, ResetErrorNames)
{
    using com::velmora::myvelmora::global_presence::account_reset_error_name;
    EXPECT_STREQ(account_reset_error_name(Account_Reset_Error::no_error), "no_error");
    try {
        account_reset_error_name(static_cast<Account_Reset_Error>(3));
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid Account_Reset_Error");
    }
}

TEST_F(GlobalPresence, TheTokenIsMadeOnceAndTheOtherInstallationLogsInWithIt)
{
    auto a = installation();
    Recording_Presence presence_a;
    presence_a.tokens = {"token-1", "token-2"};
    Global_Presence_Manager manager_a;
    attach(manager_a, presence_a, *a);
    ASSERT_TRUE(presence_a.callbacks);
    EXPECT_EQ(manager_a.state(), State::account_ready);

    // No token in the (synchronised) config item: one is made and stored; the login waits for the service.
    manager_a.relogin_if_ready();
    EXPECT_TRUE(logged("global presence - tried to login but no valid config"));
    EXPECT_EQ(presence_a.calls(), std::vector<std::string>{"create_token"});
    EXPECT_EQ(manager_a.state(), State::creating_token);
    EXPECT_EQ(stored_token(*a), "token-1");
    ASSERT_TRUE(a->window_run(a->host.count()));
    EXPECT_EQ(service->account_state(account.uuid)["classes"]["5"]["items"].size(), 1u) << "the config item";

    // The next in-sync reply logs in; the same credentials again are not handed over a second time.
    manager_a.relogin_if_ready();
    manager_a.relogin_if_ready();
    EXPECT_EQ(presence_a.calls(), (std::vector<std::string>{"create_token", login_call("token-1")}));
    EXPECT_EQ(manager_a.state(), State::login_sent);

    // The account's other installation reads the token from the item and makes none.
    auto b = installation();
    EXPECT_EQ(stored_token(*b), "token-1");
    Recording_Presence presence_b;
    Global_Presence_Manager manager_b;
    manager_b.init(&presence_b, b->cloud.get(), &b->owner.data, b->engine.get());
    manager_b.login_if_idle();
    EXPECT_EQ(presence_b.calls(), std::vector<std::string>{login_call("token-1")});

    // A reset ends with a new token: stored, then the earlier login is ended before the new one.
    EXPECT_TRUE(presence_a.callbacks->reset_result(Account_Reset_Error::no_error, "token-2"));
    EXPECT_EQ(stored_token(*a), "token-2");
    EXPECT_EQ(presence_a.calls(),
              (std::vector<std::string>{"create_token", login_call("token-1"), "logout", login_call("token-2")}));
    // A failed reset stores nothing, and its unnamed error does not reach the service as an exception.
    EXPECT_TRUE(presence_a.callbacks->reset_result(static_cast<Account_Reset_Error>(7), "token-3"));
    EXPECT_TRUE(logged("global prsence - account reset failed: 7"));
    EXPECT_EQ(stored_token(*a), "token-2");

    // Once detached, the service finds empty handlers; state and credentials stay.
    manager_a.detach();
    EXPECT_FALSE(presence_a.callbacks->login_result(Global_Presence_Error::success));
    EXPECT_FALSE(presence_a.callbacks->reset_result(Account_Reset_Error::no_error, "token-4"));
    EXPECT_EQ(manager_a.state(), State::login_sent);
    EXPECT_EQ(stored_token(*a), "token-2");
}

TEST_F(GlobalPresence, ALocallyKeptItemIsLoggedInWithAtOnceAndAnEmptyTokenIsTriedAgain)
{
    auto a = installation();
    ASSERT_EQ(a->engine->add_item(Sync_Location::local,
                                  com::velmora::interfaces::Const_String_Ref(
                                      sync_test::item_text({Item_Type::config, "config", false}))),
              Item_Error::no_error);
    Recording_Presence presence;
    presence.tokens = {""};  // the first try makes none
    Global_Presence_Manager manager;
    attach(manager, presence, *a);

    manager.relogin_if_ready();
    EXPECT_TRUE(logged("global presence - failed to create token"));
    EXPECT_EQ(manager.state(), State::creating_token);
    EXPECT_EQ(stored_token(*a), "(none)");

    presence.tokens = {"local-token"};
    manager.relogin_if_ready();
    EXPECT_EQ(presence.calls(), (std::vector<std::string>{"create_token", "create_token", login_call("local-token")}));
    EXPECT_EQ(manager.state(), State::login_sent);
    EXPECT_EQ(stored_token(*a), "local-token");
    // That login came from the token just made and is not remembered: the next one is handed over again.
    manager.relogin_if_ready();
    EXPECT_EQ(presence.count("login:"), 2u);
    EXPECT_EQ(presence.count("logout"), 0u);
}

TEST_F(GlobalPresence, LoginResultsAndTheMissingPresenceAccount)
{
    auto a = installation();
    Recording_Presence presence;
    Global_Presence_Manager manager;
    ASSERT_NO_FATAL_FAILURE(store_first_token(manager, presence, *a));
    manager.relogin_if_ready();
    ASSERT_EQ(presence.count("login:"), 1u);

    struct Result {
        Global_Presence_Error error;
        const char* line;
        size_t logins_after_relogin;  // a permission denial forgets the credentials
    } results[] = {
        {Global_Presence_Error::success, "global presence - login successfull", 1},
        {Global_Presence_Error::invalid_credentials, "global presence - invalid credentials", 1},
        {Global_Presence_Error::critical, "global presence - login critical", 1},
        {static_cast<Global_Presence_Error>(9), "global presence - invalid login error", 1},
        {Global_Presence_Error::permission_denied, "global presence - permission denied", 2},
    };
    for (const auto& r : results) {
        SCOPED_TRACE(r.line);
        const State before = manager.state();
        EXPECT_TRUE(presence.callbacks->login_result(r.error));
        EXPECT_TRUE(logged(r.line));
        EXPECT_EQ(manager.state(), before) << "a result leaves the state";
        manager.relogin_if_ready();
        EXPECT_EQ(presence.count("login:"), r.logins_after_relogin);
    }

    // A missing presence account is created through the messenger connector, then logged in again (the
    // credentials forgotten, so without a logout); a second time the connector answers that it exists.
    struct Creation {
        const char* what;
        const char* line;  // nullptr: none
        size_t logins;
    } creations[] = {
        {"created", nullptr, 3},
        {"already there", "global presence - tried to create account but already exists", 4},
    };
    for (const auto& c : creations) {
        SCOPED_TRACE(c.what);
        const size_t answers = service->events("messenger").size();
        EXPECT_TRUE(presence.callbacks->login_result(Global_Presence_Error::account_missing));
        const auto event = service->wait_events("messenger", answers + 1).at(answers);
        EXPECT_EQ(event["account"], account.uuid);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (presence.count("login:") < c.logins && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(presence.count("login:"), c.logins);
        if (c.line != nullptr) {
            EXPECT_TRUE(wait_logged(c.line));
        }
        EXPECT_EQ(manager.state(), State::login_sent);
    }
    EXPECT_EQ(presence.count("logout"), 0u);

    // Answers that lead to no login: creation failed, a session the connector does not know (code 0), a call
    // that fails in transport (the reply left at 0), and no session at all (nothing sent).
    com::velmora::account::Account_Data other;
    struct Failure {
        const char* session;  // nullptr: none stored
        nlohmann::json fault;
        const char* line;
    } failures[] = {
        {"s-failing", nullptr, "global presence - failed to create account"},
        {"s-unknown", nullptr, "global presence - invalid account creation error"},
        {account.session.c_str(), {{"status", 500}, {"body", "<html>down</html>"}},
         "global presence - invalid account creation error"},
        {nullptr, nullptr, "global presence - failed to get session"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.line);
        sink.clear();
        if (f.session != nullptr)
            other.set_session(f.session);
        else
            other.clear_session();
        other.set_uuid(UUID::random());
        other.set_password("login key");
        manager.set_dependencies(a->cloud.get(), &other, a->engine.get());
        if (!f.fault.is_null())
            service->fault("/messenger", f.fault);
        const size_t logins = presence.count("login:");
        EXPECT_TRUE(presence.callbacks->login_result(Global_Presence_Error::account_missing));
        EXPECT_TRUE(wait_logged(f.line));
        a->io->run([] {});  // the completion has returned
        EXPECT_EQ(presence.count("login:"), logins);
    }
}

TEST_F(GlobalPresence, NoLoginWithoutTheAccountsUserIdOrPassword)
{
    auto a = installation();
    Recording_Presence presence;
    Global_Presence_Manager manager;
    ASSERT_NO_FATAL_FAILURE(store_first_token(manager, presence, *a));

    struct Case {
        bool with_uuid;
        const char* line;
    } cases[] = {
        {false, "global presence - tried to login but no user_id present"},
        {true, "global presence - tried to login but no password present"},
    };
    com::velmora::account::Account_Data data;  // the account's, with what the case leaves out
    manager.set_dependencies(a->cloud.get(), &data, a->engine.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.with_uuid)
            data.set_uuid(UUID::random());
        manager.relogin_if_ready();
        EXPECT_TRUE(logged(c.line));
        EXPECT_EQ(manager.state(), State::logging_in) << "left as it was";
        EXPECT_EQ(presence.count("login:"), 0u);
        manager.reset_state();
        manager.mark_account_ready();
    }
}

}  // namespace
}  // namespace presence_test
