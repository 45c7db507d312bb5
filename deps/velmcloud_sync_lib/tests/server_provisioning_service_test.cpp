// The server provisioning service against the fake account service's hosted voice servers on 127.0.0.1: a
// server's life (spawn within the quota, list, stop, start, status, delete), the account service's errors and
// the channel's failures as voice-library error numbers, the location query, and nothing sent without a session.
#include "velmcloud_sync_lib/src/lib/server_provisioning_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account_service_process.h"
#include "io_thread.h"
#include "mock/test_account.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"

namespace {

using namespace com::velmora::server_provisioning;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;
namespace user_pb = com::velmora::myvelmora::proto::user;

// Requests leave through a `Cloud_Sync_Impl` on an I/O thread for a fake account service process,
// and their callbacks fill a promise whose future the test thread waits on. This is the bound
// given to each of those waits.
constexpr auto kWait = std::chrono::seconds(60);

TEST(ProvisioningError, StatusFirstThenTheRepliesErrorCode)
{
    struct Row {
        unsigned status;
        int error_code;
        uint32_t error;
    };
    // A status other than 0 decides alone: code 117 gives 4361 under status 1 but 4360 under
    // status 0. With status 0 the code decides: 109 becomes 518, 127 becomes 4378, and codes such
    // as 100 or 116 come through unchanged.
    const Row rows[] = {
        {1, 0, 4361}, {1, 117, 4361}, {2, 0, 7},      {3, 109, 4353}, {4, 0, 4375},  {10, 0, 4375}, {11, 0, 4375},
        {0, 0, 0},    {0, 109, 518},  {0, 117, 4360}, {0, 127, 4378}, {0, 128, 4378}, {0, 129, 4378},
        {0, 131, 4378}, {0, 132, 4378}, {0, 130, 524}, {0, 100, 100}, {0, 110, 110}, {0, 116, 116}, {0, 126, 126},
    };
    for (const Row& row : rows) {
        user_pb::ReturnCode code;
        code.set_error_code(static_cast<user_pb::ErrorReturnCode>(row.error_code));
        EXPECT_EQ(provisioning_error(row.status, code), row.error) << row.status << " " << row.error_code;
    }
}

struct Server_Result {
    // Starts at a number that no test expects, so a result nobody filled in cannot pass for
    // success (0).
    uint32_t error = 99;
    Voice_Server_Data server;
    // The thread the callback ran on, for comparison with the test's own.
    std::thread::id thread;
};

class ServerProvisioning : public ::testing::Test {
protected:
    ServerProvisioning()
    {
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        // The session string picks the account: "s-joe" may hold two servers, "s-busy" has each
        // provisioning request answered with error code 130.
        config.accounts = nlohmann::json::array(
            {{{"uuid", "0f0e0d0c-0b0a-0908-0706-050403020100"}, {"session", "s-joe"}, {"server_quota", 2}},
             {{"uuid", "1f0e0d0c-0b0a-0908-0706-050403020100"}, {"session", "s-busy"}, {"provisioning_error", 130}}});
        account_service = std::make_unique<velmora_test::Account_Service_Process>(config);
        Cloud_Service_Urls urls;
        // Only the user channel gets an address; the provisioning requests go through it.
        urls.user = {account_service->url("/user")};
        cloud = std::make_shared<Cloud_Sync_Impl>(&io.io, urls, 30,
                                                  Cloud_Transport_Options{account_service->ca_file(), {}});
        // Takes raw pointers, so ownership of the cloud object and the account stays with the
        // fixture.
        service = std::make_unique<Server_Provisioning_Service>(cloud.get(), &account);
        // A new `Test_Account` has an empty session, with which the service refuses to send
        // anything.
        account.set_session("s-joe");
    }
    ~ServerProvisioning() override
    {
        // Shutdown comes first, then the fixture's reference is dropped on the I/O thread, so that
        // the object is not torn down beside a handler running there.
        cloud->shutdown();
        io.run([this] { cloud.reset(); });
    }

    // Turns one asynchronous request into a plain return value. `send` receives the callback and
    // returns whether the service accepted the request; a refusal fails the test, since no
    // callback would follow it.
    template <class Send>
    Server_Result server_call(Send send)
    {
        std::promise<Server_Result> result;
        EXPECT_TRUE(send([&](uint32_t error, Voice_Server_Data server) {
            // Runs on the callback's thread, so the thread id is taken here and not after the
            // wait. The promise takes one value only: a second `set_value` would throw.
            result.set_value({error, std::move(server), std::this_thread::get_id()});
        }));
        // The callback may already have run by now; the promise keeps its value until the future
        // asks for it.
        auto future = result.get_future();
        EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
        return future.get();
    }
    Server_Result spawn(const std::string& name)
    {
        // The 32 clients and the location are fixed here, and the first test reads both back from
        // the reply.
        return server_call([&](Server_Callback done) { return service->spawn_voice_server(name, 32, "eu-central", done); });
    }
    Server_Result start(const std::string& uuid)
    {
        return server_call([&](Server_Callback done) { return service->start_voice_server(uuid, done); });
    }
    Server_Result stop(const std::string& uuid)
    {
        return server_call([&](Server_Callback done) { return service->stop_voice_server(uuid, done); });
    }
    Server_Result status(const std::string& uuid)
    {
        return server_call([&](Server_Callback done) { return service->get_voice_server_status(uuid, done); });
    }
    std::pair<uint32_t, std::vector<Voice_Server_Data>> list()
    {
        std::promise<std::pair<uint32_t, std::vector<Voice_Server_Data>>> result;
        // The list comes by const reference, so it is copied into the promise for the test thread
        // to own.
        EXPECT_TRUE(service->list_spawned_voice_servers(
            [&](uint32_t error, const std::vector<Voice_Server_Data>& servers) { result.set_value({error, servers}); }));
        auto future = result.get_future();
        EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
        return future.get();
    }
    uint32_t remove(const std::string& uuid)
    {
        std::promise<uint32_t> result;
        EXPECT_TRUE(service->delete_spawned_voice_server(uuid, [&](uint32_t error) { result.set_value(error); }));
        auto future = result.get_future();
        EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
        return future.get();
    }
    // This callback carries no error number, so a failed query shows only as an empty list.
    std::vector<Spawn_Voice_Server_Location_Info> locations(const std::string& ip)
    {
        std::promise<std::vector<Spawn_Voice_Server_Location_Info>> result;
        EXPECT_TRUE(service->spawn_voice_server_location(
            ip, [&](std::vector<Spawn_Voice_Server_Location_Info>&& found) { result.set_value(std::move(found)); }));
        auto future = result.get_future();
        EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
        return future.get();
    }

    // Declared first and so destroyed last: the cloud object is built on a pointer to this
    // thread's `io`.
    velmora_test::Io_Thread io;
    std::unique_ptr<velmora_test::Account_Service_Process> account_service;
    std::shared_ptr<Cloud_Sync_Impl> cloud;
    velmora_test::Test_Account account;
    std::unique_ptr<Server_Provisioning_Service> service;
};

// Tells whether a failed call handed back a server with nothing filled in; `location` is not
// looked at.
bool is_empty(const Voice_Server_Data& server)
{
    return server.uuid.empty() && server.name.empty() && server.hostname.empty() && server.port == 0 &&
           server.max_clients == 0 && server.status.empty() && server.unique_identifier.empty();
}

TEST_F(ServerProvisioning, AServersLifeWithinTheQuota)
{
    const Server_Result first = spawn("Team");
    ASSERT_EQ(first.error, 0u);
    EXPECT_NE(first.thread, std::this_thread::get_id());
    EXPECT_FALSE(first.server.uuid.empty());
    EXPECT_FALSE(first.server.unique_identifier.empty());
    EXPECT_EQ(first.server.name, "Team");
    EXPECT_EQ(first.server.max_clients, 32u);
    EXPECT_EQ(first.server.location, "eu-central");
    EXPECT_EQ(first.server.hostname, "vs1.hosted.test");
    EXPECT_EQ(first.server.port, 9987u);
    EXPECT_EQ(first.server.status, "online");
    const Server_Result second = spawn("Raid");
    ASSERT_EQ(second.error, 0u);
    // The account's quota is 2 and both places are taken, so the third spawn fails and hands back
    // no server data.
    const Server_Result over = spawn("One too many");
    EXPECT_EQ(over.error, 4360u) << "quota exceeded";
    EXPECT_TRUE(is_empty(over.server));

    auto [error, servers] = list();
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].uuid, first.server.uuid);
    EXPECT_EQ(servers[1].name, "Raid");

    // Each reply carries the state after the request, and the separate status query confirms that
    // the stop lasted.
    EXPECT_EQ(stop(first.server.uuid).server.status, "offline");
    EXPECT_EQ(status(first.server.uuid).server.status, "offline");
    EXPECT_EQ(start(first.server.uuid).server.status, "online");
    EXPECT_EQ(remove(first.server.uuid), 0u) << "the reply's success flag (false) is not read";
    // `error` and `servers` name the parts of a pair held by value, so `std::tie` can assign the
    // new list to them.
    std::tie(error, servers) = list();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].uuid, second.server.uuid);

    // A deleted server's uuid is unknown from here on: status, start and a second delete all give
    // 4378.
    const Server_Result gone = status(first.server.uuid);
    EXPECT_EQ(gone.error, 4378u) << "read failed";
    EXPECT_TRUE(is_empty(gone.server));
    EXPECT_EQ(start(first.server.uuid).error, 4378u);
    EXPECT_EQ(remove(first.server.uuid), 4378u);
}

TEST_F(ServerProvisioning, TheAccountServicesRefusals)
{
    account.set_session("s-busy");  // every request of this account answers 130
    EXPECT_EQ(spawn("Team").error, 524u);
    auto [error, servers] = list();
    EXPECT_EQ(error, 524u);
    EXPECT_TRUE(servers.empty());
    // No configured account has this session; the answer is 518, the number the table above gives
    // for code 109.
    account.set_session("s-expired");
    EXPECT_EQ(spawn("Team").error, 518u);
    EXPECT_EQ(remove("any"), 518u);

    account.set_session("s-joe");
    // The 500 fails one request as a whole, so its body is never taken for a reply: the result is
    // 4361, as for status 1 in the table.
    account_service->fault("/user", {{"status", 500}, {"body", "<html>down</html>"}});
    EXPECT_EQ(spawn("Team").error, 4361u) << "all servers failed";
    // Kept for last because a 429 also blocks the channel: the delete after it gets 4375 with no
    // fault set for it, and the list comes back empty.
    account_service->fault("/user", {{"status", 429}});
    EXPECT_EQ(spawn("Team").error, 4375u) << "too many requests";
    EXPECT_EQ(remove("any"), 4375u) << "the blocked channel's refusal is no success";
    EXPECT_TRUE(list().second.empty());
}

TEST_F(ServerProvisioning, AServiceWithoutAChannelAnswersInvalidRequest)
{
    // With no addresses given there is no user channel. The request is still accepted (true), and
    // the error arrives through the callback.
    auto no_user_channel = std::make_unique<Cloud_Sync_Impl>(&io.io, Cloud_Service_Urls{}, 30, Cloud_Transport_Options{});
    Server_Provisioning_Service unreachable(no_user_channel.get(), &account);
    std::promise<uint32_t> result;
    ASSERT_TRUE(unreachable.stop_voice_server("any", [&](uint32_t error, Voice_Server_Data) { result.set_value(error); }));
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(future.get(), 4353u);
    // Same order as in the fixture's destructor: shut down, then destroy on the I/O thread.
    no_user_channel->shutdown();
    io.run([&] { no_user_channel.reset(); });
}

TEST_F(ServerProvisioning, LocationsOnlyWithSuccess)
{
    const auto found = locations("203.0.113.7");
    ASSERT_EQ(found.size(), 2u);
    // The location's name is delivered in `status`.
    EXPECT_EQ(found[0].status, "eu-central");
    EXPECT_EQ(found[0].address, (std::vector<std::string>{"198.51.100.10:9987", "198.51.100.11:9987"}));
    EXPECT_EQ(found[0].connected_clients, 12);
    EXPECT_EQ(found[0].used_slots, 40);
    EXPECT_EQ(found[0].used_channels, 80);
    EXPECT_EQ(found[1].used_server, 1);
    EXPECT_TRUE(locations("").empty()) << "locations of a reply without success are not taken";
    // The reply is an error this time, yet the callback still runs, with an empty list.
    account.set_session("s-expired");
    EXPECT_TRUE(locations("203.0.113.7").empty());
}

TEST_F(ServerProvisioning, NothingIsSentWithoutASession)
{
    account.set_session("");
    // Generic parameters let this one lambda stand in for each of the differing callback types;
    // being called at all is the failure.
    const auto never = [](auto&&...) { ADD_FAILURE() << "a refused request called back"; };
    // A refusal is told by the return value alone: false, and the callback is left uncalled.
    EXPECT_FALSE(service->spawn_voice_server("Team", 32, "eu-central", never));
    EXPECT_FALSE(service->spawn_voice_server_location("203.0.113.7", never));
    EXPECT_FALSE(service->delete_spawned_voice_server("any", never));
    EXPECT_FALSE(service->list_spawned_voice_servers(never));
    EXPECT_FALSE(service->start_voice_server("any", never));
    EXPECT_FALSE(service->stop_voice_server("any", never));
    EXPECT_FALSE(service->get_voice_server_status("any", never));
    // The channel keeps order: had a refused request been sent, its event would come before this one's.
    account.set_session("s-joe");
    EXPECT_EQ(list().first, 0u);
    // Exactly one event, the list's own, shows that none of the seven refused requests reached the
    // service.
    EXPECT_EQ(account_service->wait_events("provisioning", 1).size(), 1u);
}

}  // namespace
