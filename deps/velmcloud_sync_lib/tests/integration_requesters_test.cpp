// The integration requesters: the static list from nginx on 127.0.0.1 (TLS with the test PKI) with the
// cache-control variants; the user's integrations, binding, unbinding and subscription questions against the
// fake account service's IntegrationUserService, with their log lines, the refusals that send nothing, a
// transport failure and a reply that comes after a logout.
#include "velmcloud_sync_lib/src/lib/integration_requesters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account_service_process.h"
#include "io_thread.h"
#include "mock/test_account.h"
#include "nginx_process.h"
#include "recording_log_sink.h"
#include "velmcloud_common/myvelmora_integration_static_info.pb.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace {

using namespace com::velmora::cloud;
using com::velmora::now_seconds;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;
namespace ipb = com::velmora::myvelmora::proto::integration;

constexpr auto kWait = std::chrono::seconds(60);
const std::string kBoundId = std::string("\x01\x02\x03\x04", 4);

std::string static_list_bytes()
{
    ipb::StaticIntegrationInformationList list;
    auto* entry = list.add_static_integrations();
    entry->set_integration_name("Streams");
    entry->set_type(ipb::TWITCH);
    entry->set_version(1);
    return list.SerializeAsString();
}

std::vector<std::string> info_lines(const velmora_test::Recording_Sink& sink)
{
    return sink.messages(com::velmora::logging::LogLevel_INFO, "");
}

// Waits (bounded) until the sink holds `line` at info level.
bool wait_line(const velmora_test::Recording_Sink& sink, const std::string& line)
{
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        const auto lines = info_lines(sink);
        if (std::find(lines.begin(), lines.end(), line) != lines.end())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(IntegrationStaticList, OneCacheControlValueGivesTheValidity)
{
    const std::string list = static_list_bytes();
    velmora_test::Nginx_Process nginx({
        {"/hour", list, {{"Cache-Control", "max-age=3600"}}},
        {"/public", list, {{"Cache-Control", "public, max-age=60"}}},
        {"/plain", list, {{"Cache-Control", "120"}}},
        {"/abc", list, {{"Cache-Control", "max-age=abc"}}},
        {"/none", list, {}},
        {"/empty", "", {{"Cache-Control", "max-age=60"}}},
        {"/garbage", std::string("\xff\xff\xff", 3), {{"Cache-Control", "max-age=60"}}},
    });
    struct Row {
        const char* path;
        bool body;
        std::optional<int64_t> max_age;  // none: valid-until 0
    };
    const Row rows[] = {
        {"/hour", true, 3600}, {"/public", true, 60}, {"/plain", true, 120}, {"/abc", true, {}},
        {"/none", false, {}},  {"/empty", false, {}}, {"/garbage", false, {}}, {"/missing", false, {}},
    };
    velmora_test::Io_Thread io;
    com::velmora::http_v2::Client_Settings settings;
    settings.ca_file = velmora_test::test_pki().ca_file;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        Integration_Service_Requester_Http requester(io.io, nginx.url(row.path), settings);
        std::promise<std::pair<std::string, uint64_t>> result;
        const int64_t before = now_seconds();
        requester.request([&](std::string&& body, uint64_t valid_until) {
            result.set_value({std::move(body), valid_until});  // a second call would throw
        });
        auto done = result.get_future();
        ASSERT_EQ(done.wait_for(kWait), std::future_status::ready);
        const auto [body, valid_until] = done.get();
        const int64_t after = now_seconds();
        EXPECT_EQ(body, row.body ? list : std::string());
        if (row.max_age) {
            EXPECT_GE(valid_until, static_cast<uint64_t>(before + *row.max_age));
            EXPECT_LE(valid_until, static_cast<uint64_t>(after + *row.max_age));
        } else {
            EXPECT_EQ(valid_until, 0u);
        }
        requester.cancel();
        std::promise<uint64_t> refused;
        requester.request([&](std::string&& text, uint64_t until) { refused.set_value(text.size() + until); });
        EXPECT_EQ(refused.get_future().get(), 0u) << "a cancelled requester still completes, empty";
    }
}

TEST(IntegrationErrorName, NamesTheWireValues)
{
    EXPECT_STREQ(integration_error_name(0), "INTEGRATION_ERROR_INVALID");
    EXPECT_STREQ(integration_error_name(1), "INTEGRATION_ERROR_OK");
    EXPECT_STREQ(integration_error_name(4), "INTEGRATION_ERROR_INVALID_INTEGRATION_ID");
    EXPECT_STREQ(integration_error_name(11), "INTEGRATION_ERROR_INVALID_TIMESTAMP");
    EXPECT_STREQ(integration_error_name(12), "invalid integration error string");
}

class IntegrationRequesters : public ::testing::Test {
protected:
    IntegrationRequesters()
    {
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        config.accounts = nlohmann::json::array(
            {{{"uuid", "0f0e0d0c-0b0a-0908-0706-050403020100"},
              {"session", "s-joe"},
              {"integrations", {{{"id_hex", "01020304"}, {"type", 1}, {"text", "joe streams"}}}}}});
        service = std::make_unique<velmora_test::Account_Service_Process>(config);
        Cloud_Service_Urls urls;
        urls.integration = {service->url("/integration")};
        cloud = std::make_shared<Cloud_Sync_Impl>(&io.io, urls, 30, Cloud_Transport_Options{service->ca_file(), {}});
        account.set_session("s-joe");
    }
    ~IntegrationRequesters() override
    {
        cloud->shutdown();
        io.run([this] { cloud.reset(); });
    }

    // The user's integrations as the requester hands them over.
    std::string user_integrations(Integration_Service_Requester_Protobuf_Rpc& requester)
    {
        std::promise<std::string> result;
        requester.request([&](const std::string& data) { result.set_value(data); });
        auto done = result.get_future();
        EXPECT_EQ(done.wait_for(kWait), std::future_status::ready);
        return done.valid() && done.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? done.get()
                                                                                                   : "no reply";
    }

    ipb::IntegrationError bind(bool unbind, const std::string& bytes)
    {
        std::promise<ipb::IntegrationError> result;
        auto done = [&](ipb::IntegrationError error) { result.set_value(error); };
        const bool sent = unbind ? actions().unbind_integration(bytes, done) : actions().bind_integration(bytes, done);
        EXPECT_TRUE(sent);
        auto future = result.get_future();
        EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
        return future.get();
    }

    std::string subscription(const ipb::UserIntegrationSubscriptionInfoRequestData& data)
    {
        std::promise<std::string> result;
        EXPECT_TRUE(actions().request_subscription_state(data, [&](const std::string& text) { result.set_value(text); }));
        auto future = result.get_future();
        EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
        return future.get();
    }

    Integration_Action_Requester_Protobuf_Rpc& actions()
    {
        if (!m_actions)
            m_actions = std::make_unique<Integration_Action_Requester_Protobuf_Rpc>(cloud, &account);
        return *m_actions;
    }

    velmora_test::Io_Thread io;
    std::unique_ptr<velmora_test::Account_Service_Process> service;
    std::shared_ptr<Cloud_Sync_Impl> cloud;
    velmora_test::Test_Account account;
    velmora_test::Recording_Sink sink;

private:
    std::unique_ptr<Integration_Action_Requester_Protobuf_Rpc> m_actions;
};

TEST_F(IntegrationRequesters, UserIntegrationsNeedASessionAndTheSameConnection)
{
    Integration_Service_Requester_Protobuf_Rpc requester(cloud, &account);
    ipb::IntegrationUserData data;
    ASSERT_TRUE(data.ParseFromString(user_integrations(requester)));
    ASSERT_EQ(data.integrations_size(), 1);
    EXPECT_EQ(data.integrations(0).integration_id(), kBoundId);
    EXPECT_EQ(data.integrations(0).integration_text(), "joe streams");
    EXPECT_EQ(data.integrations(0).binding_status(), ipb::STATUS_BOUND);
    EXPECT_TRUE(info_lines(sink).empty());

    account.set_session("s-unknown");
    EXPECT_EQ(user_integrations(requester), "") << "a failure answers the empty text";
    EXPECT_EQ(info_lines(sink), std::vector<std::string>{"failed to get user integration list from server"});

    account.set_session("");
    requester.request([](const std::string&) { ADD_FAILURE() << "completed without a session"; });
    EXPECT_EQ(info_lines(sink).back(), "tried to request user integration info without valid session");

    // A reply that comes after a logout completes nothing.
    account.set_session("s-joe");
    service->fault("/integration", {{"hold", "late"}});
    requester.request([](const std::string&) { ADD_FAILURE() << "a reply of the old connection completed"; });
    service->wait_events("held", 1);
    account.logout();
    service->control({{"op", "release"}, {"name", "late"}});
    EXPECT_TRUE(wait_line(sink, "connection version for integration service not equal - abort"));
}

TEST_F(IntegrationRequesters, BindAndUnbindReportTheServicesError)
{
    ipb::RequestBind request;
    request.set_integration_id(std::string("\x0a\x0b", 2));
    request.set_type(ipb::TWITCH);
    request.set_virtualserver_id("vs-1");
    const std::string bind_bytes = request.SerializeAsString();
    ipb::RequestUnbind unbind_request;
    unbind_request.set_integration_id(request.integration_id());
    const std::string unbind_bytes = unbind_request.SerializeAsString();

    EXPECT_EQ(bind(false, bind_bytes), ipb::INTEGRATION_ERROR_OK);
    EXPECT_TRUE(info_lines(sink).empty()) << "success logs nothing";
    EXPECT_EQ(bind(true, unbind_bytes), ipb::INTEGRATION_ERROR_OK);
    EXPECT_EQ(bind(true, unbind_bytes), ipb::INTEGRATION_ERROR_INVALID_INTEGRATION) << "no longer bound";
    EXPECT_EQ(info_lines(sink).back(), "error integration bind: INTEGRATION_ERROR_INVALID_INTEGRATION");
    EXPECT_EQ(bind(false, ipb::RequestBind().SerializeAsString()), ipb::INTEGRATION_ERROR_INVALID_INTEGRATION_ID);
    EXPECT_EQ(info_lines(sink).back(), "error integration bind: INTEGRATION_ERROR_INVALID_INTEGRATION_ID");

    service->fault("/integration", {{"status", 500}, {"body", "<html>down</html>"}});
    EXPECT_EQ(bind(false, bind_bytes), ipb::INTEGRATION_ERROR_SERVER_NOT_REACHABLE);
    EXPECT_EQ(info_lines(sink).back(), "http error integration bind: All servers failed");

    // Refusals: nothing is sent, nothing completes.
    const auto never = [](ipb::IntegrationError) { ADD_FAILURE() << "a refused request completed"; };
    EXPECT_FALSE(actions().bind_integration(std::string("\xff\xff", 2), never));
    EXPECT_EQ(info_lines(sink).back(), "tried to bind integration without valid data");
    EXPECT_FALSE(actions().unbind_integration(std::string("\xff\xff", 2), never));
    EXPECT_EQ(info_lines(sink).back(), "tried to bind integration without valid data");
    account.set_session("");
    EXPECT_FALSE(actions().bind_integration(bind_bytes, never));
    EXPECT_EQ(info_lines(sink).back(), "tried to bind integration without valid session");
    EXPECT_FALSE(actions().unbind_integration(unbind_bytes, never));
    EXPECT_EQ(service->wait_events("integration", 4).size(), 4u) << "only the four answered binds reached the service";
}

TEST_F(IntegrationRequesters, SubscriptionQuestionsAnswerTheWholeReply)
{
    ipb::UserIntegrationSubscriptionInfoRequestData data;
    auto* asked = data.mutable_integrations()->add_entry();
    asked->set_integration_id(kBoundId);
    asked->set_type(ipb::TWITCH);
    data.mutable_integrations()->add_entry()->set_integration_id("not bound");
    data.set_virtualserver_id("vs-1");
    data.set_timestamp(1'800'000'000);

    EXPECT_FALSE(actions().request_subscription_state(data, [](const std::string&) { ADD_FAILURE(); }))
        << "no signature: nothing is sent";
    data.set_signature("server signature");

    ipb::UserIntegrationSubscriptionInfoResponse response;
    ASSERT_TRUE(response.ParseFromString(subscription(data)));
    EXPECT_EQ(response.error(), ipb::INTEGRATION_ERROR_OK);
    EXPECT_EQ(response.seconds_to_wait(), 0u);
    ASSERT_EQ(response.integration_response().data().list_size(), 1);
    EXPECT_EQ(response.integration_response().data().list(0).integration_id(), kBoundId);
    EXPECT_EQ(response.integration_response().data().list(0).special_information(), "subscriber");
    EXPECT_FALSE(response.integration_response().signature().empty());
    EXPECT_TRUE(info_lines(sink).empty());

    account.set_session("s-unknown");
    ASSERT_TRUE(response.ParseFromString(subscription(data)));
    EXPECT_EQ(response.error(), ipb::INTEGRATION_ERROR_SESSION_EXPIRED) << "the failure's reply is handed over";
    EXPECT_EQ(info_lines(sink).back(), "request integration error: INTEGRATION_ERROR_SESSION_EXPIRED");

    service->fault("/integration", {{"status", 500}, {"body", "<html>down</html>"}});
    EXPECT_EQ(subscription(data), "");
    EXPECT_EQ(info_lines(sink).back(), "request integration subscription state connection error: All servers failed");
}

}  // namespace
