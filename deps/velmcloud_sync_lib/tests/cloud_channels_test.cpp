// The cloud connection against the test HTTPS service on 127.0.0.1: every RPC slot reaches its service's path
// with its method name; after shutdown the calls complete with (3, "terminated") on the I/O thread and never
// inside the call, but an activation request still goes out; 429 and 502 block only their own channel, for 61
// and 31 seconds of the injected clock; a 500 with one URL ends in "All servers failed"; the controller refuses
// every operation.
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "https_service_process.h"
#include "io_thread.h"
#include "velmcloud_sync_lib/src/lib/rpc_controller.h"
#include "waiting_hand_clock.h"

namespace {

using namespace com::velmora::myvelmora::sync;
namespace pb = com::velmora::myvelmora::proto;

// One completion: its code and text, and where it ran.
struct Completion {
    unsigned code = 0;
    std::string text;
    std::thread::id thread;
    // Copied from t_inside_call on the thread that runs the completion.
    bool inside_call = false;
};

// One copy per thread. The test thread raises its own around each call, so a completion on the I/O
// thread reads false and one that ran synchronously inside the call would read true.
thread_local bool t_inside_call = false;

class Completions {
public:
    // The returned callback points back to this object, which must therefore outlive the calls it
    // was given to; the tests wait for their completions before it goes out of scope.
    Cloud_Callback callback()
    {
        return [this](unsigned code, const std::string& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back({code, text, std::this_thread::get_id(), t_inside_call});
            m_cv.notify_all();
        };
    }
    // Returns a copy of everything seen so far. After 60 seconds that can be fewer than `count`,
    // so a caller that depends on the number has to check the size.
    std::vector<Completion> wait(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_seen.size() >= count; });
        return m_seen;
    }
    Completion last(size_t count) { return wait(count).back(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Completion> m_seen;
};

// Paired by index with the lists in urls_of: entry 5 is "addon" here and &urls.addon there. A new
// service has to be added at the same position in both.
const char* const kServicePaths[] = {"authentication", "session", "synchronization", "user",  "management",
                                     "addon",          "integration", "messenger",   "vlchat"};

Cloud_Service_Urls urls_of(const velmora_test::Https_Service_Process& service)
{
    Cloud_Service_Urls urls;
    std::vector<std::string>* lists[] = {&urls.authentication, &urls.session,     &urls.synchronization,
                                         &urls.user,           &urls.management,  &urls.addon,
                                         &urls.integration,    &urls.messenger,   &urls.vlchat};
    // One URL per service. With a single server in each list, one failed answer is enough to end
    // in "All servers failed".
    for (size_t i = 0; i < std::size(lists); ++i)
        lists[i]->push_back(service.url(std::string("/") + kServicePaths[i]));
    return urls;
}

// The stub named "chat" is served under /vlchat; the other stubs use their own name, so "user"
// gives "/user".
std::string path_of_stub(const std::string& stub)
{
    return stub == "chat" ? "/vlchat" : "/" + stub;
}

// Calls every RPC slot once with empty messages; answers (path, method) per slot, in slot order.
std::vector<std::pair<std::string, std::string>> call_every_slot(ICloud_Sync& cloud, Completions& completions)
{
    std::vector<std::pair<std::string, std::string>> expected;
// `passing` in the .def file is REF or MOVE and is pasted onto CLOUD_FORWARD_. With MOVE the
// argument becomes std::move(done), as needed by an operation that takes the callback as an
// rvalue; with REF it stays an lvalue.
#define CLOUD_FORWARD_REF(done) done
#define CLOUD_FORWARD_MOVE(done) std::move(done)
// Expanded once for each RPC entry of the included .def file, so the list of calls follows the
// real slots and needs no upkeep here. `stub` and `method` are turned into strings for the
// expected pair, while `request` and `response` name the message types to create empty.
#define CLOUD_RPC(slot, operation, stub, service, method, request, response, passing)                          \
    {                                                                                                          \
        expected.emplace_back(path_of_stub(#stub), #method);                                                   \
        Cloud_Callback done = completions.callback();                                                          \
        t_inside_call = true;                                                                                  \
        cloud.operation(std::make_shared<pb::request>(), std::make_shared<pb::response>(),                     \
                        CLOUD_FORWARD_##passing(done));                                                        \
        t_inside_call = false;                                                                                 \
    }
// Entries that are not RPCs expand to nothing: they are neither called nor expected.
#define CLOUD_OTHER(slot, operation)
#include "velmcloud_sync_client_lib/src/lib/cloud_sync_calls.def"
#undef CLOUD_OTHER
#undef CLOUD_RPC
#undef CLOUD_FORWARD_REF
#undef CLOUD_FORWARD_MOVE
    return expected;
}

class CloudChannels : public ::testing::Test {
protected:
    explicit CloudChannels(nlohmann::json routes = nlohmann::json::object())
    {
        velmora_test::Service_Config config;
        config.routes = std::move(routes);
        // Paths without a route of their own answer 200 with an empty body. The channel parses
        // that as an empty message, so such calls complete with code 0.
        config.fallback = {{"status", 200}, {"body", ""}};
        service = std::make_unique<velmora_test::Https_Service_Process>(config);
        cloud = std::make_unique<Cloud_Sync_Impl>(&io.io, urls_of(*service), 30,
                                                  Cloud_Transport_Options{velmora_test::test_pki().ca_file, clock});
    }
    ~CloudChannels() override
    {
        // One test has already shut the cloud down by the time this runs, so shutdown has to bear
        // a second call.
        cloud->shutdown();
        io.run([this] { cloud.reset(); });
    }

    // Block times are measured on this clock, which the tests move with advance_ms, so a block of
    // a minute costs no real waiting and its last millisecond can be hit exactly.
    std::shared_ptr<velmora_test::Waiting_Hand_Clock> clock = std::make_shared<velmora_test::Waiting_Hand_Clock>();
    velmora_test::Io_Thread io;
    std::unique_ptr<velmora_test::Https_Service_Process> service;
    std::unique_ptr<Cloud_Sync_Impl> cloud;
};

TEST_F(CloudChannels, EverySlotReachesItsServiceWithItsMethodName)
{
    Completions completions;
    const auto expected = call_every_slot(*cloud, completions);
    // Guards against a .def file that expands to fewer calls than intended, which the later
    // comparisons would not notice. Adding or removing an RPC slot means changing this number.
    ASSERT_EQ(expected.size(), 60u);
    const auto done = completions.wait(expected.size());
    ASSERT_EQ(done.size(), expected.size());
    for (const Completion& c : done) {
        EXPECT_EQ(c.code, 0u) << c.text;
        EXPECT_EQ(c.thread, io.id());
        EXPECT_FALSE(c.inside_call);
    }
    // The service's records of the last requests can come after their answers reached the client.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service->server().events("request").size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Calls to different services travel on separate channels, so their order of arrival is not
    // fixed. A multiset ignores the order but still counts duplicates, so a call sent twice or not
    // at all shows up.
    std::multiset<std::pair<std::string, std::string>> seen;
    for (const auto& event : service->server().events("request"))
        seen.emplace(event["path"].get<std::string>(), event["rpc_method"].get<std::string>());
    const std::multiset<std::pair<std::string, std::string>> wanted(expected.begin(), expected.end());
    EXPECT_EQ(seen, wanted);
    EXPECT_EQ(seen.count({"/authentication", "session"}), 1u) << "session travels on the authentication list";
}

TEST_F(CloudChannels, AfterShutdownCallsCompleteTerminatedButActivationStillGoesOut)
{
    // Shutdown must not replace or clear the HTTP client: the pointer handed out afterwards has to
    // be the same one.
    auto* const http_client_before = cloud->get_http_client();
    cloud->shutdown();
    EXPECT_EQ(cloud->get_http_client(), http_client_before);
    Completions completions;
    const auto expected = call_every_slot(*cloud, completions);
    const auto done = completions.wait(expected.size());
    ASSERT_EQ(done.size(), expected.size());
    size_t terminated = 0;
    size_t sent = 0;
    for (const Completion& c : done) {
        EXPECT_EQ(c.thread, io.id());
        EXPECT_FALSE(c.inside_call);
        // A completion with any other code is counted in neither group, so the totals below fail
        // if a single call ends differently: of 60 calls, 59 must be terminated and one sent.
        if (c.code == 3 && c.text == "terminated")
            ++terminated;
        else if (c.code == 0)
            ++sent;
    }
    EXPECT_EQ(terminated, expected.size() - 1);
    EXPECT_EQ(sent, 1u);
    const auto requests = service->requests("/management", 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["rpc_method"], "requestNewActivation");
    EXPECT_EQ(service->paths().size(), 1u) << "nothing else was sent";
}

class CloudChannelBlocks : public CloudChannels {
protected:
    // An array gives its answers to successive requests, so /user and /addon fail once and then
    // succeed. The /integration route is a single answer and fails each time.
    CloudChannelBlocks()
        : CloudChannels({{"/user", nlohmann::json::array({{{"status", 429}}, {{"status", 200}}})},
                         {"/addon", nlohmann::json::array({{{"status", 502}}, {{"status", 200}}})},
                         {"/integration", {{"status", 500}, {"body", "<html><body>Internal</body></html>"},
                                           {"headers", {{"Content-Type", "text/html"}}}}}})
    {
    }

    // Makes the call once and answers whether it completed with `code`: the block is decided by the clock
    // alone, so the first call after the block's end goes out (a retry armed for then must not be refused).
    template <class Call>
    static bool reaches(unsigned code, Call call)
    {
        // A fresh recorder for each call, so the one completion it waits for belongs to this call
        // and not to an earlier attempt.
        Completions completions;
        call(completions.callback());
        return completions.last(1).code == code;
    }
    // Uses another RPC than the call that first met the 429, which shows that the block belongs to
    // the whole user channel and not to one method.
    bool user_channel_reaches(unsigned code)
    {
        return reaches(code, [this](Cloud_Callback done) {
            cloud->get_account_data(std::make_shared<pb::user::AccountDataRequest>(),
                                    std::make_shared<pb::user::UserAccountData>(), done);
        });
    }
    bool addon_channel_reaches(unsigned code)
    {
        return reaches(code, [this](Cloud_Callback done) {
            cloud->request_addon_download(std::make_shared<pb::addon::GetDownload>(),
                                          std::make_shared<pb::addon::Download>(), done);
        });
    }
};

TEST_F(CloudChannelBlocks, TooManyRequestsBlocksOnlyItsChannelFor61Seconds)
{
    Completions first;
    cloud->get_badges(std::make_shared<pb::user::Session>(), std::make_shared<pb::user::UserBadgesList>(),
                      first.callback());
    const Completion blocked_by = first.last(1);
    // The call that met the 429 gets 10. Calls refused afterwards get 4 without reaching the
    // server, so the two codes tell the cause of the block from its effect.
    EXPECT_EQ(blocked_by.code, 10u);
    EXPECT_EQ(blocked_by.text, "Too many requests");

    Completions second;
    cloud->get_account_data(std::make_shared<pb::user::AccountDataRequest>(),
                            std::make_shared<pb::user::UserAccountData>(), second.callback());
    EXPECT_EQ(second.last(1).code, 4u);
    EXPECT_EQ(second.last(1).text, "Request was blocked by rpc handling");
    Completions other;
    cloud->request_server_items(std::make_shared<pb::synchronization::Sync_Request_ItemClasses>(),
                                std::make_shared<pb::synchronization::Sync_Reply_ItemClasses>(), other.callback());
    EXPECT_EQ(other.last(1).code, 0u) << "another service's channel is not blocked";
    EXPECT_EQ(service->requests("/user", 1).size(), 1u) << "the blocked call was not sent";

    // The clock has not moved since the 429. At 60999 ms the call is still refused, and one more
    // millisecond makes 61000, exactly 61 seconds, when it goes out. The refused calls in between
    // do not lengthen the block.
    clock->advance_ms(60999);
    EXPECT_TRUE(user_channel_reaches(4));
    clock->advance_ms(1);
    EXPECT_TRUE(user_channel_reaches(0));
}

TEST_F(CloudChannelBlocks, BadGatewayBlocksFor31SecondsAndAnInternalErrorEndsInAllServersFailed)
{
    Completions first;
    cloud->request_addon_download(std::make_shared<pb::addon::GetDownload>(), std::make_shared<pb::addon::Download>(),
                                  first.callback());
    EXPECT_EQ(first.last(1).code, 11u);
    EXPECT_EQ(first.last(1).text, "Bad gateway");
    EXPECT_TRUE(addon_channel_reaches(4));
    // The same boundary for a 502: refused at 30999 ms, let through at 31000. The call that gets
    // through takes the route's second answer, the 200.
    clock->advance_ms(30999);
    EXPECT_TRUE(addon_channel_reaches(4));
    clock->advance_ms(1);
    EXPECT_TRUE(addon_channel_reaches(0));

    Completions failed;
    cloud->get_integration_user_status(std::make_shared<pb::integration::RequestIntegrationUserStatus>(),
                                       std::make_shared<pb::integration::IntegrationStatusUserResponse>(),
                                       failed.callback());
    EXPECT_EQ(failed.last(1).code, 1u);
    EXPECT_EQ(failed.last(1).text, "All servers failed");
    Completions again;
    cloud->get_integration_user_status(std::make_shared<pb::integration::RequestIntegrationUserStatus>(),
                                       std::make_shared<pb::integration::IntegrationStatusUserResponse>(),
                                       again.callback());
    // A blocked channel would answer 4 here. Getting 1 again means that the second call was tried
    // against the server and failed in its own right.
    EXPECT_EQ(again.last(1).code, 1u) << "a 500 does not block";
}

TEST(RpcController, EveryOperationIsRefused)
{
    com::velmora::rpc::RpcController controller;
    // Each operation is wrapped so that one loop can check them all. The arguments do not matter,
    // not even the null closure, since the controller has to throw whatever it is given.
    const std::function<void()> operations[] = {
        [&] { controller.Reset(); },
        [&] { (void)controller.Failed(); },
        [&] { (void)controller.ErrorText(); },
        [&] { controller.StartCancel(); },
        [&] { controller.SetFailed("x"); },
        [&] { (void)controller.IsCanceled(); },
        [&] { controller.NotifyOnCancel(nullptr); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            // Reached only if the operation returned normally. ADD_FAILURE does not leave the
            // loop, so the remaining operations are still checked.
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "The method or operation is not implemented.");
        }
    }
}

}  // namespace
