// The account manager's push connection end to end: the fake account service signs the account in and hands out
// its push token, the test push service (python3-grpcio) subscribes it and sends the notices, and the manager
// reacts (a new sign-in, a sync run, the owner's slot, a contacts' avatar request); the subscription follows the
// session's token, restart_push and logout.
#include <atomic>
#include <chrono>

#include "account_manager_fixture.h"
#include "tool_server_process.h"
#include "velmcloud_common/myvelmora_push.pb.h"
#include "velmcloud_sync_lib/src/lib/account_cloud_services.h"
#include "velmcloud_sync_lib/src/lib/push_wrapper.h"
#include "velmcloud_sync_lib/src/lib/vlchat_service.h"
#include "velmcrypto/src/base64.h"

namespace account_manager_test {
namespace {

namespace pb = com::velmora::myvelmora::proto::push;
using nlohmann::json;
using velmora_test::Tool_Server_Process;

// The fake's push token for the fixture's account.
const std::string kPushToken = std::string("push-") + std::string(kUuid).substr(0, 8);

std::string notice(const google::protobuf::Message& body)
{
    pb::PushNotification made;
    made.mutable_payload()->PackFrom(body);
    return made.SerializeAsString();
}
std::string simple(int type, bool relogin)
{
    pb::SimpleNotification made;
    made.set_type(static_cast<pb::SimpleNotificationType>(type));
    made.set_relogin_neccessary(relogin);
    return notice(made);
}

// One script per subscription, in order: the notices it sends (each `delay` s after the one before), then it
// stays open (the first ends with `first_end` when one is given). A last, empty script repeats for any further
// subscription.
json push_calls(const std::vector<std::vector<std::string>>& scripts, double delay, const json& first_end = nullptr)
{
    json calls = json::array();
    for (const auto& notices : scripts) {
        json messages = json::array();
        for (const auto& payload : notices)
            messages.push_back({{"payload", {{"hex", velmora_test::to_hex(payload)}}}, {"delay", delay}});
        const bool first = calls.empty();
        calls.push_back({{"messages", messages}, {"end", first && !first_end.is_null() ? first_end : json{{"silence", true}}}});
    }
    calls.push_back({{"messages", json::array()}, {"end", {{"silence", true}}}});
    return {{"calls", calls}};
}

// The sync engine's host: the statuses it reported, for failure messages (the fake's events show the runs).
class Status_Host final : public com::velmora::sync::ISync_Client_Lib_Func_Ptr {
public:
    void on_sync_error_Ptr(com::velmora::sync::Sync_Error_Type) override {}
    void on_sync_status_Ptr(com::velmora::sync::Sync_Status status) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses += std::to_string(static_cast<int>(status)) + " ";
    }
    std::string statuses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }
    void on_item_events_Ptr(const com::velmora::sync::IItem_Event_List&) override {}
    void on_collision_event_Ptr(const com::velmora::sync::IConst_Collision&) override {}

private:
    std::mutex m_mutex;
    std::string m_statuses;
};

class AccountManagerPush : public Account_Manager_Fixture {
protected:
    // The push service runs `scripts`; the manager is made again with a push connection to it.
    void serve_push(const std::vector<std::vector<std::string>>& scripts, double delay = 0,
                    const json& first_end = nullptr)
    {
        push = std::make_unique<Tool_Server_Process>("push_service/push_service.py",
                                                     push_calls(scripts, delay, first_end));
        make_manager(service->url("/api/"));
    }
    void add_services(Cloud_Service_Urls& urls, Account_Manager_Options& options) override
    {
        urls.synchronization = {service->url("/synchronization")};
        urls.vlchat = {service->url("/vlchat")};
        com::velmora::cloud::Cloud_Service_Settings settings;
        settings.ca_file = service->ca_file();
        options.service_makers = com::velmora::cloud::make_cloud_service_makers(settings);
        if (!push)
            return;
        com::velmora::push::Push_Transport transport;
        transport.plaintext = true;
        options.push_connection =
            com::velmora::push::push_connection_maker("127.0.0.1:" + std::to_string(push->port()), transport);
    }

    // The authorization the subscription number `index` carried, waiting at most 30 s for it.
    std::string subscription(int index)
    {
        const auto call = push->wait_for("call", std::chrono::seconds(30),
                                         [index](const json& event) { return event["index"] == index; });
        return call ? call->value("authorization", std::string("(none)")) : std::string("(no call)");
    }
    size_t json_logins() { return service->events("json_login").size(); }

    void sign_in()
    {
        seed_key(current_ed_key());
        ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
        owner.wait_for_count(code(Error_Common::login_ok), 1);
        ASSERT_EQ(subscription(0), kPushToken) << "the login's token subscribes";
    }

    std::unique_ptr<Tool_Server_Process> push;
};

TEST_F(AccountManagerPush, SessionExpiredSignsInAgainAndLogoutEndsTheSubscription)
{
    serve_push({{simple(2, false)}});
    sign_in();
    owner.wait_for_count(code(Error_Common::login_ok), 2);
    EXPECT_EQ(owner.count(code(Error_Common::login_ok)), 2u) << owner.trace();
    EXPECT_EQ(json_logins(), 2u) << "the stored session was dropped: the JSON login again";
    EXPECT_EQ(subscription(1), kPushToken) << "the new login's token subscribes again";
    EXPECT_FALSE(manager->get_session().empty());

    manager->logout();
    EXPECT_TRUE(push->wait_for("end", std::chrono::seconds(30), [](const json& e) { return e["index"] == 1; }))
        << "logout cancels the stream; the push service saw: " << nlohmann::json(push->events()).dump();
    EXPECT_EQ(push->events("call").size(), 2u);
}

TEST_F(AccountManagerPush, RestartPushSubscribesWithTheStoredTokenThenTheNewLoginsToken)
{
    serve_push({{}});
    sign_in();
    wait_ready();
    drain_io();
    service->control({{"op", "account"}, {"uuid", kUuid}, {"push_token", "second-token"}});
    end_session_at_service();

    manager->restart_push();
    EXPECT_EQ(subscription(1), kPushToken) << "the stored token, at once";
    // The session refresh finds the session ended: the login that follows brings the new token.
    EXPECT_EQ(subscription(2), "second-token");
    owner.wait_for_count(code(Error_Common::login_ok), 2);
    EXPECT_EQ(push->events("call").size(), 3u);
}

// A sync data notice starts a run; so does a stream that connects again after it was lost, as notices sent
// while it was down never come.
TEST_F(AccountManagerPush, SyncDataChangedOrAStreamThatConnectsAgainStartsARun)
{
    const std::string dropped = notice(pb::IntermediateData());  // a notice of no kind the manager handles
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> scripts;
        json first_end;
        std::function<bool()> came;  // the push service's side of it
    } cases[] = {
        // The notice comes 4 s into the subscription, after the runs that the sign-in starts.
        {"sync data changed", {{simple(1, false)}}, nullptr,
         [&] { return push->wait_for("sent", std::chrono::seconds(30)).has_value(); }},
        // The stream ends 4 s in; the push client comes back after its first back-off step (5 s).
        {"connected again", {{dropped}, {dropped}}, json{{"status", "UNAVAILABLE"}, {"delay", 4.0}},
         [&] {
             return push->wait_for("call", std::chrono::seconds(30), [](const json& e) { return e["index"] == 1; })
                 .has_value();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve_push(c.scripts, c.first_end.is_null() ? 4.0 : 0.0, c.first_end);
        Status_Host host;
        ASSERT_EQ(manager->sync_client_lib()->init(&host, com::velmora::interfaces::make_const_string_list({}),
                                                   Const_String(std::string())),
                  com::velmora::sync::Item_Error::no_error);
        const size_t logins = owner.count(code(Error_Common::login_ok));
        seed_key(current_ed_key());
        ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
        owner.wait_for_count(code(Error_Common::login_ok), logins + 1);
        ASSERT_EQ(subscription(0), kPushToken);
        const size_t runs = service->events("sync").size();
        ASSERT_FALSE(service->wait_events("sync", runs + 1).empty()) << host.statuses();
        // Runs the sign-in left waiting for the end of a window go first.
        size_t before = 0;
        for (int i = 0; i < 5 && service->events("sync").size() != before; ++i) {
            before = service->events("sync").size();
            clock->advance_ms(3000);
            drain_io();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ASSERT_TRUE(push->events("sent").size() <= (c.first_end.is_null() ? 0u : 1u) &&
                    push->events("call").size() == 1u)
            << "the sign-in's run took longer than the push side's delay";

        ASSERT_TRUE(c.came());
        // A start inside the window of the first run runs at the window's end.
        for (int i = 0; i < 200 && service->events("sync").size() == before; ++i) {
            drain_io();
            clock->advance_ms(3000);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_GT(service->events("sync").size(), before) << host.statuses();
        manager->shutdown();
        manager.reset();
    }
}

TEST_F(AccountManagerPush, AuthTokenUsedAndChatAvatarsReachTheOwnerAlsoFromBase64Text)
{
    pb::AuthTokenUsed used;
    used.set_id_hash("hash-of-the-token");
    pb::VlChatAvatarChanged avatars;
    avatars.add_myvlid(std::string(1, '\x01') + std::string(32, '\x07'));
    serve_push({{notice(used), notice(avatars)}});
    sign_in();
    const std::string trace = owner.wait_for_count("avatar:22", 1);
    EXPECT_EQ(owner.count("token"), 1u) << trace;
    EXPECT_EQ(owner.count("avatar:22"), 1u) << "no request payload: none reported" << trace;
    // The service's note of the request reaches the test through its output, which can come after the answer.
    EXPECT_EQ(service->wait_events("avatars", 1).size(), 1u);

    // The same notice handed over as Base64 text, as when it reached the client by another channel.
    const std::string bytes = notice(used);
    manager->handle_push_message(
        com::velmora::velmcrypto::base64_encode_to_string(std::vector<uint8_t>(bytes.begin(), bytes.end())));
    owner.wait_for_count("token", 2);
    EXPECT_EQ(owner.count("token"), 2u) << owner.trace();
}

TEST_F(AccountManagerPush, TheHomeBaseNoticeReachesTheChatService)
{
    serve_push({{simple(3, false), simple(3, true)}});
    std::atomic<int> told{0};
    manager->get_chat_service()->set_homebase_changed_callback([&] { ++told; });
    sign_in();
    for (int i = 0; i < 6000 && told < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(told, 2) << "each notice told the chat service";
    owner.wait_for_count(code(Error_Common::login_ok), 2);
    EXPECT_EQ(owner.count(code(Error_Common::login_ok)), 2u) << "only the notice that asked for it signed in again"
                                                             << owner.trace();
}

}  // namespace
}  // namespace account_manager_test
