// The cloud factory: a manager it makes signs in against the fake account service on 127.0.0.1; an endpoint
// set that is incomplete or not https is completed in place with the defaults; the two small values.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "account_service_process.h"
#include "https_service_process.h"
#include "tool_server_process.h"
#include "mock/quiet_account_owner.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmcloud_sync_lib/src/lib/velm_cloud_factory.h"
#include "waiting_hand_clock.h"

namespace cloud_factory_test {
namespace {

using namespace com::velmora;
using namespace com::velmora::account;

// The owner: waits for the outcome of a login.
class Outcome_Owner final : public velmora_test::Quiet_Account_Owner {
public:
    // Adds every reported error to the list in order, with the payload dropped. The lock pairs
    // with wait_errors, which reads the same list from the test's thread.
    void on_error_Ptr(Error_Common error, Payload_Ptr) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(error);
        m_changed.notify_all();
    }

    // Returns a copy of everything reported so far, not just the first `count`, so a second error
    // that has already arrived also breaks a comparison with a one-element vector. If 60 seconds
    // pass without enough errors, the shorter list comes back and the test fails on the mismatch
    // instead of hanging.
    std::vector<Error_Common> wait_errors(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_errors.size() >= count; });
        return m_errors;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Error_Common> m_errors;
};

// Gives every list but push one address on the service, so that the factory finds the set complete
// and leaves it alone. Push stays empty; the test that needs it fills it in.
Cloud_Urls urls_of(const velmora_test::Account_Service_Process& service)
{
    Cloud_Urls urls;
    for (auto* list : {&urls.authentication, &urls.session, &urls.synchronization, &urls.user, &urls.management,
                       &urls.addon, &urls.integration, &urls.messenger, &urls.static_integration_info})
        list->push_back(service.url("/unused"));
    // Assigned rather than appended, so the list holds this single endpoint and not the
    // placeholder followed by it.
    urls.synchronization = {service.url("/synchronization")};
    return urls;
}

TEST(CloudFactory, AManagerItMakesSignsInOverTheCallersEndpoints)
{
    const std::string email = "joe@example.test";
    const std::string password = "correct horse battery";
    velmora_test::Account_Service_Config config;
    config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
    // The service is configured with the login key derived from the password and email, not with
    // the password itself. The same two constants go to setup_account, so changing them on one
    // side only leaves the two with different credentials.
    config.accounts = nlohmann::json::array(
        {{{"email", email}, {"login_key", sync::encryption::derive_login_key(password, email)}, {"key_hex", "02aa"}}});
    velmora_test::Account_Service_Process service(config);

    Cloud_Factory_Options options;
    options.ca_file = service.ca_file();
    options.clock = std::make_shared<velmora_test::Waiting_Hand_Clock>();
    Velm_Cloud_Factory_Impl factory(options);
    Outcome_Owner owner;
    Cloud_Urls urls = urls_of(service);
    // Copied before the call because the factory takes `urls` by reference and may rewrite it;
    // without the copy there would be nothing to compare with.
    const Cloud_Urls given = urls;
    IAccount_Manager::WebInfo web;
    web.web_api_url = service.url("/api/");
    // Declared after the owner and the factory, so that it is destroyed before them: the manager
    // is given a raw pointer to the owner.
    std::unique_ptr<IAccount_Manager> manager(
        factory.create_account_manager(&owner, 30, 20, urls, std::move(web), true, true));
    EXPECT_EQ(urls.synchronization, given.synchronization) << "a complete https set is used as it is";
    // A missing push endpoint does not make the set incomplete; if it did, the defaults would have
    // replaced the synchronization list too.
    EXPECT_TRUE(urls.push.empty());

    // no_error here says only that the setup was taken on. The outcome of the login arrives later
    // through on_error_Ptr, where success is reported as login_ok, and the status is read only
    // after that.
    ASSERT_EQ(manager->setup_account(interfaces::Const_String(email), interfaces::Const_String(password),
                                     interfaces::Const_String(std::string()), nullptr),
              Account_Error::no_error);
    EXPECT_EQ(owner.wait_errors(1), std::vector<Error_Common>{Error_Common::login_ok});
    EXPECT_EQ(manager->get_status(), Account_Status::connected);
    manager->shutdown();
}

TEST(CloudFactory, APushEndpointGivesTheManagerASubscriptionOnlyWhenPushIsAsked)
{
    const std::string email = "joe@example.test";
    const std::string password = "correct horse battery";
    velmora_test::Account_Service_Config config;
    config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
    config.accounts = nlohmann::json::array({{{"email", email},
                                              {"login_key", sync::encryption::derive_login_key(password, email)},
                                              {"key_hex", "02aa"},
                                              {"push_token", "the-push-token"}}});
    // One account service serves all three rounds, while each round builds its own push server,
    // factory, owner and manager, so no received call carries over to the next.
    velmora_test::Account_Service_Process service(config);
    // Over TLS the push service is trusted through the factory's extra anchors, as every other service is.
    for (const auto [use_push, tls] : {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
        SCOPED_TRACE(std::string(use_push ? "push" : "no push") + (tls ? ", TLS" : ", plaintext"));
        nlohmann::json push_config = {
            {"calls", nlohmann::json::array({{{"messages", nlohmann::json::array()}, {"end", {{"silence", true}}}}})}};
        if (tls) {
            push_config["cert"] = velmora_test::test_pki().leaf.cert;
            push_config["key"] = velmora_test::test_pki().leaf.key;
        }
        velmora_test::Tool_Server_Process push("push_service/push_service.py", push_config);
        Cloud_Factory_Options options;
        // Needed in the plaintext round as well, because the account service is reached over https
        // whatever the push address says.
        options.ca_file = service.ca_file();
        options.clock = std::make_shared<velmora_test::Waiting_Hand_Clock>();
        Velm_Cloud_Factory_Impl factory(options);
        Outcome_Owner owner;
        Cloud_Urls urls = urls_of(service);
        // The address's scheme asks for the clear; a bare "host:port" is TLS.
        urls.push = {(tls ? "" : "http://") + std::string("127.0.0.1:") + std::to_string(push.port())};
        IAccount_Manager::WebInfo web;
        web.web_api_url = service.url("/api/");
        // The push address is set in every round, so in the first one `use_push` alone keeps the
        // manager from subscribing.
        std::unique_ptr<IAccount_Manager> manager(
            factory.create_account_manager(&owner, 30, 20, urls, std::move(web), use_push, true));
        ASSERT_EQ(manager->setup_account(interfaces::Const_String(email), interfaces::Const_String(password),
                                         interfaces::Const_String(std::string()), nullptr),
                  Account_Error::no_error);
        EXPECT_EQ(owner.wait_errors(1), std::vector<Error_Common>{Error_Common::login_ok});
        // An expected call gets up to 30 seconds. That no call comes can only be shown by waiting,
        // so the round without push spends one second on it.
        const auto call = push.wait_for("call", std::chrono::seconds(use_push ? 30 : 1));
        ASSERT_EQ(call.has_value(), use_push);
        if (call)
            EXPECT_EQ((*call)["authorization"], "the-push-token");
        manager->shutdown();
    }
}

TEST(CloudFactory, AnIncompleteOrPlainHttpSetBecomesTheDefaults)
{
    Cloud_Factory_Options options;
    options.hosts = {"api.example.test", "web.example.test", "push.example.test"};
    Velm_Cloud_Factory_Impl factory(options);
    const Cloud_Urls defaults = default_cloud_urls(options.hosts);
    Outcome_Owner owner;
    Cloud_Urls incomplete;
    // One list is filled and the rest are empty. The checks below expect even this address to be
    // replaced: the set is swapped as a whole, not merged list by list.
    incomplete.authentication = {"https://127.0.0.1:1/authentication"};
    Cloud_Urls plain = defaults;
    // A single http entry among the defaults is enough to have the set replaced.
    plain.user = {"http://api.example.test/user"};
    // Pointers, because the factory writes the defaults back into the caller's own set and the
    // checks read them there.
    for (Cloud_Urls* urls : {&incomplete, &plain}) {
        std::unique_ptr<IAccount_Manager> manager(
            factory.create_account_manager(&owner, 30, -1, *urls, IAccount_Manager::WebInfo{}, true, true));
        EXPECT_EQ(urls->authentication, defaults.authentication);
        EXPECT_EQ(urls->user, defaults.user);
        EXPECT_EQ(urls->push, defaults.push);
        manager->shutdown();
    }
}

// Counts what reaches it.
class Counting_Presence final : public myvelmora::global_presence::Global_Presence_Service {
public:
    // Only counts. The pointer is dropped, so this fake never calls back into a manager or keeps
    // its callbacks alive.
    void set_callbacks(std::shared_ptr<myvelmora::global_presence::Global_Presence_Callbacks>) override { ++callbacks; }
    void login(std::string, std::string, std::string) override {}
    void logout() override { ++logouts; }
    std::string create_token() override { return {}; }
    void set_my_id(std::string) override {}
    void reset_account() override {}
    // Atomic, so that the counts hold whichever thread a manager calls from.
    std::atomic<int> callbacks{0}, logouts{0};
};

TEST(CloudFactory, EveryManagerItMakesGetsThePresenceServiceOfItsOptions)
{
    // Declared first because the options carry a plain pointer to it, so it has to outlive the
    // factory and both managers.
    Counting_Presence presence;
    Cloud_Factory_Options options;
    options.hosts = {"api.example.test", "web.example.test", "push.example.test"};
    options.presence_service = &presence;
    Velm_Cloud_Factory_Impl factory(options);
    Outcome_Owner owner;
    // `made` is also the expected count. Since the counts are never reset, a shutdown that set
    // callbacks or logged out again in round one would make round two read 3 instead of 2.
    for (int made = 1; made <= 2; ++made) {
        Cloud_Urls urls;
        std::unique_ptr<IAccount_Manager> manager(
            factory.create_account_manager(&owner, 30, -1, urls, IAccount_Manager::WebInfo{}, false, true));
        EXPECT_EQ(presence.callbacks, made);
        // No account was set up, so the logout must reach the presence service even without a
        // login before it.
        manager->logout();
        EXPECT_EQ(presence.logouts, made) << "a logout ends the presence login";
        manager->shutdown();
    }
}

TEST(CloudFactory, MakesAZeroUuidAndAnEmptyCollision)
{
    std::unique_ptr<IVelm_Cloud_Factory> factory(create_cloud_factory());
    // release() does not destroy the factory: it goes on being used below, and the unique_ptr
    // still deletes it at the end.
    factory->release();
    std::unique_ptr<sync::UUID> id(factory->create_uuid());
    EXPECT_TRUE(id->is_zero());
    std::unique_ptr<sync::Collision> collision(factory->create_collision());
    interfaces::String remote, local;
    collision->get_remote_item(remote);
    collision->get_local_item(local);
    EXPECT_TRUE(remote.text().empty());
    EXPECT_TRUE(local.text().empty());
}

}  // namespace
}  // namespace cloud_factory_test
