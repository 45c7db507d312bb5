// A voice server's question about the user's subscriptions, asked by a real connection of the voice library (a
// host in C) when the test voice server's initserver carries request data, answered by the integration service
// against the fake account service on 127.0.0.1: the first connection's answer comes from the service, the next
// one's from the account's cache, each sent back to the server in the own client's update.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "account_service_process.h"
#include "clientlib_host.h"
#include "io_thread.h"
#include "mock/test_account.h"
#include "recording_log_sink.h"
#include "velmcloud_common/myvelmora_integration_static_info.pb.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
#include "velmcloud_sync_lib/src/lib/integration_service.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "velmora_common_lib/src/time/customtime.h"
#include "voice_server_process.h"

namespace {

using com::velmora::client_test::eventually;
using com::velmora::client_test::kRootPrivateHex;
using nlohmann::json;
namespace ipb = com::velmora::myvelmora::proto::integration;
namespace cloud = com::velmora::cloud;

// Reports nothing the test looks at: only the subscription questions are under test.
class Quiet_Integrations final : public com::velmora::integration::IIntegration_Service_Func_Ptr {
public:
    void on_user_integration_information(const std::string& data) override { users.set_value(data); }
    void on_static_integration_information(const std::string&, uint64_t) override {}
    void on_bind_integration(ipb::IntegrationError, std::shared_ptr<com::velmora::common::Payload>) override {}
    void on_unbind_integration(ipb::IntegrationError) override {}
    std::promise<std::string> users;
};

// The question a server asks for the user's integration "A" (type 1). Every byte of it is below 0x80, so that
// the server's command text carries it unchanged.
std::string question()
{
    ipb::UserIntegrationSubscriptionInfoRequestData data;
    auto* asked = data.mutable_integrations()->add_entry();
    asked->set_integration_id("A");
    asked->set_type(ipb::TWITCH);
    data.set_virtualserver_id("vs-1");
    data.set_signature("server signature");
    return data.SerializeAsString();
}

velmora_test::Voice_Server_Process::Options server_options()
{
    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 120;
    options.config = {{"init", {{"level", 50}}},
                      {"handshake",
                       {{"mode", 3},
                        {"root_private_hex", kRootPrivateHex},
                        {"initserver", {{"integrationrequestdata", question()}}}}}};
    return options;
}

class Integration_Subscription_Test : public ::testing::Test {
protected:
    Integration_Subscription_Test()
    {
        com::velmora::client_test::trust_test_root();
        host_clear_journal();
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        config.accounts = json::array({{{"uuid", "0f0e0d0c-0b0a-0908-0706-050403020100"},
                                        {"session", "s-joe"},
                                        {"integrations", {{{"id_hex", "41"}, {"type", 1}, {"text", "streams"}}}}}});
        account_service = std::make_unique<velmora_test::Account_Service_Process>(config);
        com::velmora::myvelmora::sync::Cloud_Service_Urls urls;
        urls.integration = {account_service->url("/integration")};
        cloud_sync = std::make_shared<com::velmora::myvelmora::sync::Cloud_Sync_Impl>(
            &io.io, urls, 30, com::velmora::myvelmora::sync::Cloud_Transport_Options{account_service->ca_file(), {}});
        account.set_session("s-joe");
        account.set_status(com::velmora::account::Account_Status::connected);
        // The static list is never fetched: the one handed to init is valid for an hour.
        service = std::make_unique<com::velmora::integration::Integration_Service>(
            false, std::make_unique<cloud::Integration_Service_Requester_Protobuf_Rpc>(cloud_sync, &account),
            std::make_unique<cloud::Integration_Service_Requester_Http>(io.io, "https://127.0.0.1:1/unused"),
            std::make_unique<cloud::Integration_Action_Requester_Protobuf_Rpc>(cloud_sync, &account), &account);
        service->init(&callbacks, ipb::StaticIntegrationInformationList().SerializeAsString(),
                      static_cast<uint64_t>(com::velmora::now_seconds()) + 3600);
    }
    ~Integration_Subscription_Test() override
    {
        host_finish();
        cloud_sync->shutdown();
        io.run([this] {
            service.reset();
            cloud_sync.reset();
        });
    }

    // Connects to a new server and returns the own client's update carrying the answer ("<none>" when none came).
    std::string answered_update()
    {
        velmora_test::Voice_Server_Process server(server_options());
        uint64_t id = 0;
        EXPECT_EQ(host_connect(server.port(), "tester", &id), 0u);
        const auto update = server.wait_for("command", std::chrono::seconds(30), [](const json& event) {
            return event["text"].get<std::string>().rfind("clientupdate ", 0) == 0 &&
                   event["text"].get<std::string>().find("client_active_integrations_info=") != std::string::npos;
        });
        EXPECT_EQ(host_stop(id, "bye"), 0u);
        EXPECT_TRUE(eventually([&] { return host_status(id) == 0; }, std::chrono::seconds(20)));
        return update ? (*update)["text"].get<std::string>() : std::string("<none>");
    }

    size_t subscription_calls()
    {
        size_t count = 0;
        for (const auto& event : account_service->events("integration"))
            if (event["method"] == "getUserIntegrationSubscriptionInfo")
                ++count;
        return count;
    }

    velmora_test::Io_Thread io;
    std::unique_ptr<velmora_test::Account_Service_Process> account_service;
    std::shared_ptr<com::velmora::myvelmora::sync::Cloud_Sync_Impl> cloud_sync;
    velmora_test::Test_Account account;
    velmora_test::Recording_Sink sink;
    Quiet_Integrations callbacks;
    std::unique_ptr<com::velmora::integration::Integration_Service> service;
};

TEST_F(Integration_Subscription_Test, TheServersQuestionIsAnsweredFromTheServiceThenFromTheCache)
{
    // The user's integrations are what the cache is kept for.
    service->request_user_integration_information();
    auto users = callbacks.users.get_future();
    ASSERT_EQ(users.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(users.get().empty());
    ASSERT_EQ(host_init(1), 0u);

    const std::string first = answered_update();
    EXPECT_NE(first.find("subscriber"), std::string::npos) << first;
    EXPECT_EQ(subscription_calls(), 1u) << "nothing was cached yet: the service was asked";

    const std::string second = answered_update();
    EXPECT_NE(second.find("subscriber"), std::string::npos) << second;
    EXPECT_EQ(subscription_calls(), 1u) << "the second answer came from the cache";
    const auto info = sink.messages(com::velmora::logging::LogLevel_INFO, "");
    EXPECT_TRUE(std::find(info.begin(), info.end(), "load integration subscription data from cache") != info.end())
        << "no log line of the cached answer";
}

}  // namespace
