// The account manager's cloud services against the fake account service on 127.0.0.1: made once through the
// makers the cloud factory uses, their replies dropped after a logout, the chat service renewing an expired
// session through the manager and sealing group sessions with the account's key, a redeemed badge refreshing
// the session, the home-base notice, and the hosted servers' service.
#include <atomic>

#include "account_manager_fixture.h"
#include "recording_log_sink.h"
#include "velmcloud_common/myvelmora_addon.pb.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmcloud_sync_lib/src/lib/account_cloud_services.h"
#include "velmcloud_sync_lib/src/lib/addon_service.h"
#include "velmcloud_sync_lib/src/lib/badges_service.h"
#include "velmcloud_sync_lib/src/lib/integration_service.h"
#include "velmcloud_sync_lib/src/lib/server_provisioning_service.h"
#include "velmcloud_sync_lib/src/lib/vlchat_service.h"

namespace account_manager_test {
namespace {

constexpr auto kWait = std::chrono::seconds(60);

class Recording_Add_On final : public com::velmora::add_ons::IAdd_On_Func_Ptr {
public:
    void on_download(unsigned, const com::velmora::interfaces::IConst_String& download) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_downloads.emplace_back(download.data(), download.size());
        m_changed.notify_all();
    }
    // The first download reported, waiting at most a minute.
    std::string first()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, kWait, [&] { return !m_downloads.empty(); });
        return m_downloads.empty() ? "(none)" : m_downloads.front();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_downloads;
};

class Recording_Badges final : public com::velmora::cloud::IBadges_Func_Ptr {
public:
    void on_global_badge_list(unsigned, const std::string&, uint64_t) override {}
    void on_user_badges(unsigned, const std::string&) override {}
    void on_redeem_badge_code(unsigned code, const std::string&, std::shared_ptr<com::velmora::common::Payload>) override
    {
        redeemed.set_value(code);
    }
    std::promise<unsigned> redeemed;
};

class Recording_Integrations final : public com::velmora::integration::IIntegration_Service_Func_Ptr {
public:
    void on_user_integration_information(const std::string& data) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        users.push_back(data);
    }
    void on_static_integration_information(const std::string&, uint64_t) override {}
    void on_bind_integration(com::velmora::myvelmora::proto::integration::IntegrationError,
                             std::shared_ptr<com::velmora::common::Payload>) override
    {
    }
    void on_unbind_integration(com::velmora::myvelmora::proto::integration::IntegrationError) override {}
    std::mutex mutex;
    std::vector<std::string> users;
};

class AccountServices : public Account_Manager_Fixture {
protected:
    AccountServices()
    {
        service->control({{"op", "account"},
                          {"uuid", kUuid},
                          {"integrations", {{{"id_hex", "01"}, {"type", 100}, {"text", "test"}}}}});
        make_manager(service->url("/api/"));
    }

    void add_services(Cloud_Service_Urls& urls, Account_Manager_Options& options) override
    {
        urls.addon = {service->url("/addon")};
        urls.integration = {service->url("/integration")};
        urls.vlchat = {service->url("/vlchat")};
        com::velmora::cloud::Cloud_Service_Settings settings;
        settings.ca_file = service->ca_file();
        options.service_makers = com::velmora::cloud::make_cloud_service_makers(settings);
    }

    void sign_in()
    {
        ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
        owner.wait_for(code(Error_Common::login_ok));
    }

    // A download request as the user-interface side sends it: for the fake's catalogue entry (an update is
    // answered), or naming no add-on (the empty reply).
    static std::string get_download(bool known)
    {
        com::velmora::myvelmora::proto::addon::GetDownload request;
        if (known) {
            request.set_addonuuid("7c1f0e2a-style-dark");
            request.set_currentversion(4);
        }
        request.set_platform(com::velmora::myvelmora::proto::addon::LINUX_X86_64);
        return request.SerializeAsString();
    }
};

TEST_F(AccountServices, EachServiceIsMadeOnceAndKept)
{
    auto* addon = manager->get_addon_service();
    auto* badges = manager->get_badges_service();
    auto* integration = manager->get_integration_service();
    auto* chat = manager->get_chat_service();
    auto* provisioning = manager->get_server_provisioning_service();
    for (const void* made : {static_cast<const void*>(addon), static_cast<const void*>(badges),
                             static_cast<const void*>(integration), static_cast<const void*>(chat),
                             static_cast<const void*>(provisioning)})
        EXPECT_NE(made, nullptr);
    EXPECT_EQ(manager->get_addon_service(), addon);
    EXPECT_EQ(manager->get_badges_service(), badges);
    EXPECT_EQ(manager->get_integration_service(), integration);
    EXPECT_EQ(manager->get_chat_service(), chat);
    EXPECT_EQ(manager->get_server_provisioning_service(), provisioning);
}

TEST_F(AccountServices, RepliesOfRequestsMadeBeforeALogoutAreDropped)
{
    sign_in();
    Recording_Add_On add_on;
    auto* addon = dynamic_cast<com::velmora::add_ons::Addon_Service*>(manager->get_addon_service());
    ASSERT_NE(addon, nullptr);
    ASSERT_EQ(addon->init(&add_on), 0u);
    auto* integration = dynamic_cast<com::velmora::integration::Integration_Service*>(manager->get_integration_service());
    ASSERT_NE(integration, nullptr);
    Recording_Integrations integrations;
    integration->init(&integrations, "cached", static_cast<uint64_t>(com::velmora::now_seconds()) + 3600);

    // The user's integrations are held...
    std::promise<std::string> types;
    integration->get_serialized_client_integrations([&](const std::string& text) { types.set_value(text); });
    ASSERT_EQ(types.get_future().wait_for(kWait), std::future_status::ready);
    service->wait_events("integration", 1);  // the fake's events come through its output, after its reply
    EXPECT_EQ(service->events("integration").size(), 1u);

    // ...and a download request is held at the service while the account logs out.
    service->fault("/addon", {{"hold", "late"}});
    ASSERT_EQ(addon->request_download(Const_String(get_download(true))), 0u);
    service->wait_events("held", 1);
    manager->logout();
    service->control({{"op", "release"}, {"name", "late"}});

    // The channel runs its calls in order: the first download reported is the later request's (the empty
    // reply), the one held before the logout was dropped.
    ASSERT_EQ(addon->request_download(Const_String(get_download(false))), 0u);
    EXPECT_EQ(add_on.first(), "");
    // The logout dropped what was held: without a session nothing is asked for, so nothing is answered.
    integration->get_serialized_client_integrations([](const std::string&) { ADD_FAILURE() << "answered"; });
    EXPECT_EQ(service->events("integration").size(), 1u);
}

TEST_F(AccountServices, AChangeOfTheConnectionStateDropsTheUsersIntegrations)
{
    sign_in();
    auto* integration = dynamic_cast<com::velmora::integration::Integration_Service*>(manager->get_integration_service());
    ASSERT_NE(integration, nullptr);
    Recording_Integrations integrations;
    integration->init(&integrations, "cached", static_cast<uint64_t>(com::velmora::now_seconds()) + 3600);
    const auto types = [&] {
        std::promise<std::string> text;
        integration->get_serialized_client_integrations([&](const std::string& got) { text.set_value(got); });
        auto future = text.get_future();
        EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
        return future.get();
    };
    EXPECT_EQ(types(), "100");
    EXPECT_EQ(types(), "100");
    service->wait_events("integration", 1);  // the fake's events come through its output, after its reply
    EXPECT_EQ(service->events("integration").size(), 1u) << "the second answer came from what is held";

    // The service ended the session: the account signs in again and is connected anew. The first sign-in's key
    // step can still report "connected" late, so what counts is a "connecting" after this point and a
    // "connected" after that.
    const size_t from = owner.trace().size();
    end_session_at_service();
    manager->refresh_session();
    const auto reconnected = [&] {
        const std::string since = " " + owner.trace().substr(from) + " ";
        const size_t connecting = since.find(" " + code(Account_Status::connecting) + " ");
        return connecting != std::string::npos && since.find(" " + code(Account_Status::connected) + " ", connecting) != std::string::npos;
    };
    for (int i = 0; i < 6000 && !reconnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(reconnected()) << owner.trace();
    EXPECT_EQ(types(), "100");
    service->wait_events("integration", 2);
    EXPECT_EQ(service->events("integration").size(), 2u) << "asked for again after the state changed";
}

TEST_F(AccountServices, TheChatServiceRenewsTheSessionAndSealsWithTheAccountsKey)
{
    seed_key(current_ed_key());
    sign_in();
    ASSERT_TRUE(wait_ready());
    auto* chat = manager->get_chat_service();
    ASSERT_NE(chat, nullptr);

    service->fault("/vlchat", {{"expire_session", true}});
    std::promise<std::string> contacts;
    chat->get_contact_list([&](const std::string& text) { contacts.set_value(text); });
    auto listed = contacts.get_future();
    ASSERT_EQ(listed.wait_for(kWait), std::future_status::ready);
    EXPECT_NE(listed.get(), "") << "repeated with the renewed session";
    // The service's record of a call can reach this process after the call's answer.
    std::vector<nlohmann::json> calls;
    for (int i = 0; i < 1000 && calls.size() < 2; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        calls.clear();
        for (const auto& event : service->events("chat"))
            if (event["method"] == "getContactList")
                calls.push_back(event);
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0]["session"], calls[1]["session"]) << "the manager signed in again in between";

    std::promise<bool> uploaded;
    chat->upload_group_session_data({{"room", "s1", "the group key"}}, [&](bool ok) { uploaded.set_value(ok); });
    ASSERT_EQ(uploaded.get_future().get(), true);
    std::promise<com::velmora::cloud::Group_Sessions> fetched;
    chat->get_group_session_data({{"room", "s1", ""}},
                                 [&](com::velmora::cloud::Group_Sessions sessions) { fetched.set_value(sessions); });
    const auto sessions = fetched.get_future().get();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].payload, "the group key");
}

TEST_F(AccountServices, ARedeemedBadgeRefreshesTheSession)
{
    sign_in();
    auto* badges = manager->get_badges_service();
    Recording_Badges results;
    badges->init(&results, "cached", static_cast<uint64_t>(com::velmora::now_seconds()) + 3600, "https://127.0.0.1:1/");
    const size_t sessions = service->events("login").size();
    ASSERT_TRUE(badges->redeem_badge_code("VELM-2027-FOUNDER", std::make_shared<com::velmora::common::Payload>()));
    auto redeemed = results.redeemed.get_future();
    ASSERT_EQ(redeemed.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(redeemed.get(), 0u);
    const auto events = service->wait_events("login", sessions + 1);
    ASSERT_GT(events.size(), sessions);
    EXPECT_EQ(events.back()["method"], "session");
}

TEST_F(AccountServices, TheHomeBaseNoticeReachesTheChatService)
{
    sign_in();
    manager->on_contact_homebase_changed(false);  // no chat service yet: nothing to tell
    std::atomic<int> told{0};
    manager->get_chat_service()->set_homebase_changed_callback([&] { ++told; });

    manager->on_contact_homebase_changed(false);
    EXPECT_EQ(told, 1);
    manager->on_contact_homebase_changed(true);
    EXPECT_EQ(told, 2);
    owner.wait_for_count(code(Error_Common::login_ok), 2);
    EXPECT_EQ(owner.count(code(Error_Common::login_ok)), 2u) << "the notice that asked for it signed in again";
}

TEST_F(AccountServices, HostedServersAreAskedForWithTheSession)
{
    auto* provisioning = manager->get_server_provisioning_service();
    EXPECT_FALSE(provisioning->list_spawned_voice_servers([](uint32_t, const auto&) { ADD_FAILURE(); }))
        << "no session: nothing is sent";
    sign_in();
    std::promise<uint32_t> listed;
    ASSERT_TRUE(provisioning->list_spawned_voice_servers(
        [&](uint32_t error, const std::vector<com::velmora::server_provisioning::Voice_Server_Data>&) {
            listed.set_value(error);
        }));
    auto future = listed.get_future();
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(future.get(), 0u);
}

}  // namespace
}  // namespace account_manager_test
