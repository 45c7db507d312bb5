// The integration service over its real requesters: the static list from nginx on 127.0.0.1 (TLS with the test
// PKI), the user's integrations, binding and subscription questions against the fake account service, the
// questions also as the voice library asks them (through the process-wide registry), the account's cache, the
// refresh at the list's end, and replies of an earlier connection.
#include "velmcloud_sync_lib/src/lib/integration_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account_service_process.h"
#include "io_thread.h"
#include "mock/recorded.h"
#include "mock/test_account.h"
#include "nginx_process.h"
#include "recording_log_sink.h"
#include "velmcloud_common/myvelmora_integration_static_info.pb.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/hideous_callbacks.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace {

using namespace com::velmora::integration;
using com::velmora::now_seconds;
using com::velmora::account::Account_Status;
using com::velmora::common::Payload;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;
namespace ipb = com::velmora::myvelmora::proto::integration;
namespace cloud = com::velmora::cloud;

// Upper bound for waits on an answer that should come. It is used up only when a test is about to
// fail, so its length costs a passing run nothing.
constexpr auto kWait = std::chrono::seconds(60);

// One entry is enough. The same bytes serve as nginx's body and as the cached list, so the tests
// can compare the reported text byte for byte.
std::string static_list_bytes()
{
    ipb::StaticIntegrationInformationList list;
    auto* entry = list.add_static_integrations();
    entry->set_integration_name("Streams");
    entry->set_type(ipb::TWITCH);
    return list.SerializeAsString();
}

// One flat record for all four callbacks. What `number` holds depends on `kind`, and `payload` is
// set only for "bind".
struct Report {
    std::string kind;  // "user", "list", "bind", "unbind"
    std::string text;
    uint64_t number = 0;  // valid-until, or the error
    std::shared_ptr<Payload> payload;
};

// All four callbacks go into one sequence, so positions count across the kinds. After an init with
// a valid cached list, report 1 is that list and the first user or bind report is number 2. The
// tests index with wait(n) on that basis, and an extra report of one kind shifts all later
// positions.
class Recording_Integrations final : public IIntegration_Service_Func_Ptr {
public:
    void on_user_integration_information(const std::string& data) override { add({"user", data}); }
    void on_static_integration_information(const std::string& list, uint64_t valid_until) override
    {
        add({"list", list, valid_until});
    }
    void on_bind_integration(ipb::IntegrationError error, std::shared_ptr<Payload> payload) override
    {
        add({"bind", {}, static_cast<uint64_t>(error), std::move(payload)});
    }
    void on_unbind_integration(ipb::IntegrationError error) override
    {
        add({"unbind", {}, static_cast<uint64_t>(error)});
    }

    Report wait(size_t count) { return m_reports.wait(count); }
    size_t count() { return m_reports.count(); }

private:
    void add(Report report) { m_reports.add(std::move(report)); }

    velmora_test::Recorded<Report> m_reports;
};

// A subscription answer, or none.
struct Answer {
    // Tells no answer apart from an empty one: a question asked while disconnected gives came =
    // true with an empty list and 0 seconds, an unparsable one leaves came false.
    bool came = false;
    std::string list;
    uint32_t seconds = 0;
};

class IntegrationService : public ::testing::Test {
protected:
    // The order matters: nginx is given `list`, so that is filled first, and the cloud connection
    // needs the URL and CA file of an account service that already runs.
    IntegrationService()
    {
        list = static_list_bytes();
        // The three paths serve the same bytes and differ only in max-age: a day, two seconds, and
        // a value that is no number. A path not named here, such as "/missing", gives the failed
        // fetch.
        nginx = std::make_unique<velmora_test::Nginx_Process>(std::vector<velmora_test::Nginx_File>{
            {"/list", list, {{"Cache-Control", "max-age=86400"}}},
            {"/short", list, {{"Cache-Control", "max-age=2"}}},
            {"/abc", list, {{"Cache-Control", "max-age=abc"}}},
        });
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        // Two users, told apart by session. "s-joe" holds 01, 02 and 03 with types 1, 1 and 100,
        // "s-none" holds nothing. The expected type text "1;1;100" comes from this table and its
        // order.
        config.accounts = nlohmann::json::array(
            {{{"uuid", "0f0e0d0c-0b0a-0908-0706-050403020100"},
              {"session", "s-joe"},
              {"integrations",
               {{{"id_hex", "01"}, {"type", 1}, {"text", "first"}},
                {{"id_hex", "02"}, {"type", 1}, {"text", "second"}},
                {{"id_hex", "03"}, {"type", 100}, {"text", "test"}}}}},
             {{"uuid", "1f0e0d0c-0b0a-0908-0706-050403020100"}, {"session", "s-none"}}});
        account_service = std::make_unique<velmora_test::Account_Service_Process>(config);
        Cloud_Service_Urls urls;
        urls.integration = {account_service->url("/integration")};
        cloud_sync = std::make_shared<Cloud_Sync_Impl>(&io.io, urls, 30,
                                                       Cloud_Transport_Options{account_service->ca_file(), {}});
        // Each test starts signed in as the user with integrations. The requesters and the service
        // hold a pointer to this account, so a later set_session or set_status takes effect
        // without building them anew.
        account.set_session("s-joe");
        account.set_status(Account_Status::connected);
    }
    // The connection is shut down first, then both objects go on the I/O thread, where none of its
    // handlers can run in the middle of their destruction. The service goes before the connection
    // because its requesters share ownership of it. All this happens before any member is
    // destroyed, so the account and the callbacks outlive the service.
    ~IntegrationService() override
    {
        cloud_sync->shutdown();
        io.run([this] {
            service.reset();
            cloud_sync.reset();
        });
    }

    // The service comes back without callbacks or a list: the caller must still call init. User
    // data and bind actions go over the shared cloud connection, while the static list has an HTTP
    // requester of its own, which needs the test PKI's CA to accept nginx. `auto_refresh` decides
    // whether the list is fetched again when its validity ends.
    std::unique_ptr<Integration_Service> new_service(const std::string& list_path, bool auto_refresh)
    {
        com::velmora::http_v2::Client_Settings settings;
        settings.ca_file = velmora_test::test_pki().ca_file;
        return std::make_unique<Integration_Service>(
            auto_refresh, std::make_unique<cloud::Integration_Service_Requester_Protobuf_Rpc>(cloud_sync, &account),
            std::make_unique<cloud::Integration_Service_Requester_Http>(io.io, nginx->url(list_path), settings),
            std::make_unique<cloud::Integration_Action_Requester_Protobuf_Rpc>(cloud_sync, &account), &account);
    }

    // The user's integrations fetched into the service (reported once more).
    void fetch_user_information()
    {
        // Counting before the request makes this work after any number of earlier reports. No
        // other report may be outstanding at this point, or it would be taken for this one.
        const size_t before = callbacks.count();
        service->request_user_integration_information();
        EXPECT_EQ(callbacks.wait(before + 1).kind, "user");
    }

    // Asks as the voice library does, through the registry; waits for the answer when `expect_answer`.
    Answer ask(const std::string& request, bool expect_answer = true)
    {
        // Shared with the callback, which may outlive this call when no answer is expected or the
        // wait runs out. An answer given twice would throw from set_value.
        auto answer = std::make_shared<std::promise<Answer>>();
        auto future = answer->get_future();
        // The registry accepts the question even when no answer will follow, as with an unparsable
        // one or after the service is gone, so true here does not promise an answer.
        EXPECT_TRUE(com::velmora::interfaces::account_callbacks_instance().request_user_subscription_info(
            request, [answer](const std::string& text, uint32_t seconds) { answer->set_value({true, text, seconds}); }));
        // An answer within the 200 ms is returned with came = true, which fails the caller's
        // EXPECT_FALSE.
        if (!expect_answer)
            return future.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready ? future.get()
                                                                                              : Answer{};
        EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
        // After a timeout get() would block with no limit, so readiness is asked once more and an
        // empty Answer is returned instead.
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? future.get() : Answer{};
    }

    // Only id and type vary; the virtual server and signature are fixed. The id is raw bytes and
    // has to equal the decoded id_hex of the account: "\x01" for "01", not the digit.
    static std::string question(const std::string& id, ipb::IntegrationType type)
    {
        ipb::UserIntegrationSubscriptionInfoRequestData data;
        auto* asked = data.mutable_integrations()->add_entry();
        asked->set_integration_id(id);
        asked->set_type(type);
        data.set_virtualserver_id("vs-1");
        data.set_signature("server signature");
        return data.SerializeAsString();
    }

    // Every INFO message since the fixture was built, so the tests compare against the whole
    // history and not just the latest step.
    std::vector<std::string> info_lines() { return sink.messages(com::velmora::logging::LogLevel_INFO, ""); }

    std::string list;
    velmora_test::Io_Thread io;
    std::unique_ptr<velmora_test::Nginx_Process> nginx;
    std::unique_ptr<velmora_test::Account_Service_Process> account_service;
    std::shared_ptr<Cloud_Sync_Impl> cloud_sync;
    velmora_test::Test_Account account;
    velmora_test::Recording_Sink sink;
    Recording_Integrations callbacks;
    // Declared last, hence destroyed first should it still exist: it holds plain pointers to
    // `callbacks` and `account` above it.
    std::unique_ptr<Integration_Service> service;
};

TEST_F(IntegrationService, AValidCachedListIsReportedAtOnceWithoutAFetch)
{
    service = new_service("/list", false);
    // An hour ahead, so the list cannot run out while the test runs.
    const uint64_t in_an_hour = static_cast<uint64_t>(now_seconds()) + 3600;
    service->init(&callbacks, list, in_an_hour);
    ASSERT_EQ(callbacks.count(), 1u) << "reported on the caller's thread, in the call";
    const Report report = callbacks.wait(1);
    EXPECT_EQ(report.kind, "list");
    EXPECT_EQ(report.text, list);
    EXPECT_EQ(report.number, in_an_hour);
    EXPECT_FALSE(service->request_static_integration_information()) << "still valid: nothing is sent";
    EXPECT_EQ(nginx->fetches("/list"), 0u);
}

TEST_F(IntegrationService, AnUnusableCachedListIsFetched)
{
    // Taken before the first fetch, as it is the lower bound for each row. With now = 1000 and a
    // report read at 1002, valid-until must lie between 87400 and 87402.
    const uint64_t now = static_cast<uint64_t>(now_seconds());
    struct Row {
        const char* name;
        std::string cached;
        uint64_t valid_until;
    };
    // Each row has one reason to be refused. The first two are valid for another hour, so only
    // their bytes count; the third has good bytes and ended a second ago. In protobuf 0xff says
    // that more bytes of the number follow, so two of them alone end in mid-number and do not
    // parse.
    const Row rows[] = {
        {"empty", "", now + 3600},
        {"unparsable", std::string("\xff\xff", 2), now + 3600},
        {"expired", list, now - 1},
    };
    size_t reports = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        service = new_service("/list", false);
        service->init(&callbacks, row.cached, row.valid_until);
        // `callbacks` is shared by the three services, so the position goes on from row to row.
        const Report report = callbacks.wait(++reports);
        EXPECT_EQ(report.text, list);
        EXPECT_GE(report.number, now + 86400);
        EXPECT_LE(report.number, static_cast<uint64_t>(now_seconds()) + 86400);
    }
    // Exactly one fetch per row: a refused list is asked for once, and without auto refresh
    // nothing follows.
    EXPECT_EQ(nginx->wait_fetches("/list", 3), 3u);
}

TEST_F(IntegrationService, AFailedFetchReportsEmptyWithItsLogLine)
{
    service = new_service("/missing", false);
    // No cached list and valid-until 0, so init itself starts the fetch that fails.
    service->init(&callbacks, {}, 0);
    const Report report = callbacks.wait(1);
    EXPECT_EQ(report.kind, "list");
    EXPECT_EQ(report.text, "");
    EXPECT_EQ(report.number, 0u);
    EXPECT_EQ(info_lines(), std::vector<std::string>{"failed to load static integration list"});
}

TEST_F(IntegrationService, AutoRefreshFetchesAtTheListsEndButNotWithoutAMaxAge)
{
    // Both at once: the one whose max-age is no number is reported with valid-until 0 and arms nothing.
    Recording_Integrations other;
    // Reports to its own recorder, so the counts of the two services stay apart. `other` is
    // declared first and thereby outlives the service that points to it.
    auto without_max_age = new_service("/abc", true);
    without_max_age->init(&other, {}, 0);
    EXPECT_EQ(other.wait(1).text, list);
    EXPECT_EQ(other.wait(1).number, 0u);

    service = new_service("/short", true);
    service->init(&callbacks, {}, 0);
    EXPECT_EQ(callbacks.wait(1).text, list);
    // With max-age 2 the second fetch is due about two seconds after the first reply; nothing in
    // the test asks for it.
    EXPECT_GE(nginx->wait_fetches("/short", 2), 2u) << "the refresh timer fetched the list again";
    EXPECT_EQ(callbacks.wait(2).text, list);
    // By now "/short" has been through a whole refresh. Had valid-until 0 been taken as a list
    // that ran out long ago, "/abc" would have been fetched again in that time.
    EXPECT_EQ(nginx->fetches("/abc"), 1u);
    EXPECT_EQ(other.count(), 1u);
    EXPECT_TRUE(without_max_age->request_static_integration_information()) << "a list without validity is asked again";
    EXPECT_EQ(nginx->wait_fetches("/abc", 2), 2u);
}

TEST_F(IntegrationService, TheTypeTextListsTheUsersIntegrationsInOrder)
{
    service = new_service("/list", false);
    // The valid cached list makes report 1 without a fetch, so the user reports below start at 2.
    service->init(&callbacks, list, static_cast<uint64_t>(now_seconds()) + 3600);

    // None held: fetched first; then answered from what is held.
    for (int round = 0; round < 2; ++round) {
        std::promise<std::string> types;
        service->get_serialized_client_integrations([&](const std::string& text) { types.set_value(text); });
        auto future = types.get_future();
        ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
        // The types of 01, 02 and 03 in the account's order, joined by semicolons; the repeated
        // type is kept.
        EXPECT_EQ(future.get(), "1;1;100");
    }
    // The service's records come over its output after its answer: waited for, not read at once.
    EXPECT_EQ(account_service->wait_events("integration", 1).size(), 1u);

    // This gives report 2. The fetch made for the type text in round one was not reported to the
    // callbacks, or the positions below would be off by one.
    fetch_user_information();
    ipb::IntegrationUserData data;
    ASSERT_TRUE(data.ParseFromString(callbacks.wait(2).text));
    ASSERT_EQ(data.integrations_size(), 3);
    EXPECT_EQ(data.integrations(2).integration_text(), "test");

    // A user without integrations gets no callback.
    account.set_session("s-none");
    // The held integrations have to go as well: the type text is answered from them while there
    // are any, which would give "1;1;100" for the new user.
    service->clear_user_integration_information();
    // Atomic because the callback may run on the I/O thread while the test reads it here.
    std::atomic<bool> called{false};
    service->get_serialized_client_integrations([&](const std::string&) { called = true; });
    fetch_user_information();  // the same channel: answered after the fetch above
    EXPECT_EQ(callbacks.wait(3).text, "") << "nothing held is reported as the empty text";
    // Asked again now that the empty reply has been handled, so both cases are covered: before the
    // fetch and after it.
    service->get_serialized_client_integrations([&](const std::string&) { called = true; });
    EXPECT_FALSE(called);
}

TEST_F(IntegrationService, SubscriptionQuestionsAreAnsweredFromTheCacheOrTheService)
{
    service = new_service("/list", false);
    service->init(&callbacks, list, static_cast<uint64_t>(now_seconds()) + 3600);
    const std::string first = question(std::string("\x01", 1), ipb::TWITCH);

    // Without a connection the question is still answered, with an empty list and no wait, so the
    // voice library is not left waiting.
    account.set_status(Account_Status::disconnected);
    Answer answer = ask(first);
    EXPECT_TRUE(answer.came);
    EXPECT_EQ(answer.list, "");
    EXPECT_EQ(answer.seconds, 0u);
    // This state is enough to ask: the questions from here on reach the service.
    account.set_status(Account_Status::pseudo_connected);

    EXPECT_FALSE(ask(std::string("\xff", 1), false).came) << "an unparsable question gets no answer";

    // The integrations have to be held before the question, since the answer is kept against those
    // of its type.
    fetch_user_information();
    answer = ask(first);
    ipb::IntegrationResponseList from_service;
    ASSERT_TRUE(from_service.ParseFromString(answer.list));
    EXPECT_FALSE(from_service.signature().empty());
    ASSERT_EQ(from_service.data().list_size(), 1);
    EXPECT_EQ(from_service.data().list(0).special_information(), "subscriber");
    EXPECT_EQ(answer.seconds, 0u);
    // No cache line yet, so this answer came from the service.
    EXPECT_TRUE(info_lines().empty());

    // Kept for the integrations of the answered type (01 and 02), and answered from there.
    answer = ask(first);
    EXPECT_EQ(answer.list, from_service.SerializeAsString());
    EXPECT_EQ(answer.seconds, 0u);
    EXPECT_EQ(info_lines(), std::vector<std::string>{"load integration subscription data from cache"});
    // Event 1 is the fetch of the integrations and event 2 the first question; a third would mean
    // the repeated one was sent too.
    EXPECT_EQ(account_service->wait_events("integration", 2).size(), 2u) << "the cached answer sent nothing";

    // "Not present yet" is an answer with a wait; an expired session none.
    account_service->fault("/integration", {{"subscription_error", 7}, {"seconds_to_wait", 30}});
    // With error 7 both parts pass through: a list that is not empty and the service's 30 seconds.
    answer = ask(question(std::string("\x02", 1), ipb::TWITCH));
    EXPECT_FALSE(answer.list.empty());
    EXPECT_EQ(answer.seconds, 30u);
    account_service->fault("/integration", {{"subscription_error", 8}, {"seconds_to_wait", 30}});
    // Asks with another id and type than the answer kept above, so the question goes to the
    // service. The 30 seconds sent along with error 8 are not passed on: the wait is 0, and the
    // error number shows only in the log.
    answer = ask(question(std::string("\x03", 1), ipb::TEST_INTEGRATION));
    EXPECT_EQ(answer.list, "");
    EXPECT_EQ(answer.seconds, 0u);
    EXPECT_EQ(info_lines().back(), "failed to request user subscription status: 8");

    // Once the service is gone the registry's callbacks answer nothing.
    io.run([this] { service.reset(); });
    // The same question was answered before, so only the missing service can be the reason for the
    // silence.
    EXPECT_FALSE(ask(first, false).came);
}

TEST_F(IntegrationService, RepliesOfAnEarlierConnectionAreDropped)
{
    service = new_service("/list", false);
    service->init(&callbacks, list, static_cast<uint64_t>(now_seconds()) + 3600);
    account_service->fault("/integration", {{"hold", "late"}});
    service->request_user_integration_information();
    // The first request must have reached the service before the connection id changes, so that
    // its reply truly belongs to the earlier connection.
    account_service->wait_events("held", 1);
    service->reset_connection_id();
    account_service->control({{"op", "release"}, {"name", "late"}});
    // The channel runs its calls in order: the held reply is handled before this one's.
    fetch_user_information();
    // Report 1 is the cached list and report 2 the second fetch.
    EXPECT_EQ(callbacks.count(), 2u) << "the reply of the earlier connection was reported";
}

TEST_F(IntegrationService, BindingReportsTheServicesAnswerWithThePayload)
{
    service = new_service("/list", false);
    service->init(&callbacks, list, static_cast<uint64_t>(now_seconds()) + 3600);
    ipb::RequestBind bind;
    // An id the account does not hold yet; its own are 01 to 03.
    bind.set_integration_id(std::string("\x0a", 1));
    bind.set_type(ipb::TWITCH);
    ipb::RequestUnbind unbind;
    unbind.set_integration_id(bind.integration_id());
    auto payload = std::make_shared<Payload>();

    ASSERT_TRUE(service->bind_integration(bind.SerializeAsString(), payload));
    Report report = callbacks.wait(2);
    EXPECT_EQ(report.kind, "bind");
    EXPECT_EQ(report.number, static_cast<uint64_t>(ipb::INTEGRATION_ERROR_OK));
    // The very object passed in comes back, not a copy, which lets a caller match the answer to
    // its request.
    EXPECT_EQ(report.payload, payload);
    ASSERT_TRUE(service->unbind_integration(unbind.SerializeAsString()));
    // Sent without waiting for the first. That one removes the integration, so this one finds
    // nothing and is answered with INVALID_INTEGRATION, in the order of sending.
    ASSERT_TRUE(service->unbind_integration(unbind.SerializeAsString()));
    EXPECT_EQ(callbacks.wait(3).number, static_cast<uint64_t>(ipb::INTEGRATION_ERROR_OK));
    report = callbacks.wait(4);
    EXPECT_EQ(report.kind, "unbind");
    EXPECT_EQ(report.number, static_cast<uint64_t>(ipb::INTEGRATION_ERROR_INVALID_INTEGRATION));

    account.set_session("");
    EXPECT_FALSE(service->bind_integration(bind.SerializeAsString(), payload)) << "no session: nothing is sent";
}

}  // namespace
