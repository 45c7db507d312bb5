// The add-on service against the fake account service's requestDownload on 127.0.0.1: requests refused before
// anything is sent, the catalogue's answers handed back serialised on the completion thread, an empty answer as
// invalid data, transport failures as connection error or blocked, and replies of a logged-out connection (or
// of a service already destroyed) dropped without a callback.
#include "velmcloud_sync_lib/src/lib/addon_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_service_process.h"
#include "io_thread.h"
#include "mock/forwarding_cloud.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"

namespace {

using namespace com::velmora::add_ons;
using com::velmora::myvelmora::sync::Cloud_Callback;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;
using com::velmora::myvelmora::sync::ICloud_Sync;
namespace addon_pb = com::velmora::myvelmora::proto::addon;
using Text = com::velmora::interfaces::Std_Wrapper_Const_String<const std::string>;

constexpr const char* kPath = "/addon";
constexpr const char* kStyle = "7c1f0e2a-style-dark";

// One delivered answer as the recorder saw it. The thread id is kept so a test can check that the
// callback did not run on the thread that made the request.
struct Download_Call {
    unsigned code;
    std::string text;
    std::thread::id thread;
};

// Waits (bounded) for signals counted under one lock.
class Counter {
public:
    void add()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    // True once the total of signals since construction has reached `count`, so a signal given
    // before the wait is not lost and wait(1) after three signals returns at once. False after 60
    // seconds without enough of them.
    bool wait(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_count = 0;
};

class Recording_Add_Ons final : public IAdd_On_Func_Ptr {
public:
    void on_download(unsigned code, const com::velmora::interfaces::IConst_String& download) override
    {
        {
            // The call is stored and this lock released before the counter is raised. A waiter
            // woken by the counter therefore finds the entry, and the two mutexes are never held
            // together.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Built from data and size, since serialised protobuf bytes may contain zeros, and
            // copied because the test reads them after the callback has returned.
            m_calls.push_back({code, std::string(download.data(), download.size()), std::this_thread::get_id()});
        }
        m_counter.add();
    }
    // Returns the call at position `count`, counted from 1, not the newest one. A timeout is
    // recorded as a test failure and answered with code 99, which no test expects, so the caller's
    // own checks fail too instead of indexing past the end.
    Download_Call wait(size_t count)
    {
        EXPECT_TRUE(m_counter.wait(count)) << "no callback";
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size() >= count ? m_calls[count - 1] : Download_Call{99, {}, {}};
    }
    // Does not wait. A count that has not grown proves something only after another signal has
    // shown that the handler ran, which is what Watched_Cloud::completed is for.
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }

private:
    std::mutex m_mutex;
    std::vector<Download_Call> m_calls;
    Counter m_counter;
};

// Forwards every call to the real client; counts the add-on completions once the service's handler returned.
class Watched_Cloud final : public velmora_test::Forwarding_Cloud {
public:
    using Forwarding_Cloud::Forwarding_Cloud;

    // `done` is captured by value because the completion runs after this call may have returned
    // and the reference gone. `this` is captured raw, so the object has to live until its last
    // completion; the fixture shuts the cloud down before releasing it.
    void request_addon_download(std::shared_ptr<addon_pb::GetDownload> request,
                                std::shared_ptr<addon_pb::Download> response, const Cloud_Callback& done) override
    {
        m_inner->request_addon_download(std::move(request), std::move(response),
                                        [this, done](unsigned code, const std::string& text) {
                                            // The handler runs first and the signal follows. When
                                            // completed.wait(n) returns, whatever the first n
                                            // handlers were going to deliver has been delivered,
                                            // so a test can then check that a callback did not
                                            // come.
                                            done(code, text);
                                            completed.add();
                                        });
    }

    Counter completed;
};

std::string get_download(const std::string& addon, addon_pb::Platform platform, int version)
{
    addon_pb::GetDownload request;
    request.set_addonuuid(addon);
    request.set_platform(platform);
    request.set_currentversion(version);
    request.mutable_clientapi()->set_style(3);
    return request.SerializeAsString();
}

class AddonService : public ::testing::Test {
protected:
    AddonService()
    {
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        account_service = std::make_unique<velmora_test::Account_Service_Process>(config);
        Cloud_Service_Urls urls;
        // The list holds a single server, so one failed answer exhausts it; the row with status
        // 500 in the transport test relies on that.
        urls.addon = {account_service->url(kPath)};
        cloud = std::make_shared<Watched_Cloud>(std::make_shared<Cloud_Sync_Impl>(
            &io.io, urls, 30, Cloud_Transport_Options{account_service->ca_file(), {}}));
        service = std::make_unique<Addon_Service>(cloud);
    }
    ~AddonService() override
    {
        // Shutdown comes first, then both objects are released on the I/O thread, the service
        // before the cloud it uses. Resetting the service is harmless when the test has already
        // destroyed it, as the last test does.
        cloud->shutdown();
        io.run([this] {
            service.reset();
            cloud.reset();
        });
    }

    // Gives the immediate result of the request: 0 means accepted. How the exchange ended comes
    // later as the code passed to on_download, so a request can return 0 here and still fail
    // there.
    unsigned request(const std::string& bytes) { return service->request_download(Text(bytes)); }

    // Declared first and so destroyed last: the cloud is built on this object's I/O context and
    // must not outlive it.
    velmora_test::Io_Thread io;
    std::unique_ptr<velmora_test::Account_Service_Process> account_service;
    std::shared_ptr<Watched_Cloud> cloud;
    std::unique_ptr<Addon_Service> service;
    Recording_Add_Ons callbacks;
};

TEST_F(AddonService, BadRequestsAreRefusedUnsent)
{
    const std::string good = get_download(kStyle, addon_pb::LINUX_X86_64, 4);
    // The same well-formed request is used before and after init, so the 1 comes from the absent
    // interface and not from the contents. Bad contents give 2 once an interface is set.
    EXPECT_EQ(request(good), 1u) << "no callback interface yet";
    EXPECT_EQ(service->init(nullptr), 2u);
    EXPECT_EQ(request(good), 1u) << "a null interface is not taken";
    ASSERT_EQ(service->init(&callbacks), 0u);
    EXPECT_EQ(service->init(nullptr), 2u);
    EXPECT_EQ(request(""), 2u);
    // The length is passed explicitly. Each of these bytes has its top bit set, so the varint that
    // should open the first field never ends and the parse fails.
    EXPECT_EQ(request(std::string("\xff\xff\xff", 3)), 2u) << "not a GetDownload";
    EXPECT_EQ(request(good), 0u) << "the interface set before a null one stays";
    ASSERT_EQ(callbacks.wait(1).code, 0u);
    EXPECT_EQ(account_service->wait_events("addon", 1).size(), 1u) << "only the good request reached the service";
}

TEST_F(AddonService, RepliesReachTheCallbackSerialised)
{
    struct Row {
        const char* addon;
        addon_pb::Platform platform;
        int version;
        // Two levels of result: `code` is what the service passes to the callback, `return_code`
        // is the catalogue's answer inside the message. An unknown add-on is still a successful
        // exchange, with code 0 and ADDON_NOT_FOUND.
        unsigned code;
        addon_pb::ReturnCode return_code;
        const char* url;
    };
    const Row rows[] = {
        {kStyle, addon_pb::LINUX_X86_64, 4, 0, addon_pb::UPDATE, "https://addons.test/style-dark-5.zip"},
        {kStyle, addon_pb::LINUX_X86_64, 5, 0, addon_pb::UPTODATE, ""},
        {kStyle, addon_pb::WINDOWS_X86, 1, 0, addon_pb::PLATFORM_NOT_FOUND, ""},
        {"no-such-addon", addon_pb::LINUX_X86_64, 1, 0, addon_pb::ADDON_NOT_FOUND, ""},
        {"", addon_pb::LINUX_X86_64, 1, 2, addon_pb::UNKNOWN_RETURNCODE, ""},  // an empty reply
    };
    ASSERT_EQ(service->init(&callbacks), 0u);
    size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.addon + std::string(" v") + std::to_string(row.version));
        // Accepted for every row, including the one whose reply is empty; that failure shows up
        // only in the callback, as code 2.
        ASSERT_EQ(request(get_download(row.addon, row.platform, row.version)), 0u);
        // The recorder is not cleared between rows, so the running number picks this row's answer:
        // the third row waits for the third call.
        const Download_Call call = callbacks.wait(++seen);
        EXPECT_EQ(call.code, row.code);
        EXPECT_NE(call.thread, std::this_thread::get_id());
        addon_pb::Download download;
        // Zero bytes parse as a message with default values, so the row with the empty reply
        // passes through the same checks and shows UNKNOWN_RETURNCODE and an empty URL.
        ASSERT_TRUE(download.ParseFromString(call.text));
        EXPECT_EQ(call.text.empty(), row.code != 0);
        EXPECT_EQ(download.returncode(), row.return_code);
        EXPECT_EQ(download.downloadinfo().url(), row.url);
        if (row.return_code == addon_pb::UPDATE) {
            EXPECT_EQ(download.currentversion(), 5);
            EXPECT_EQ(download.downloadinfo().size(), 4096);
            EXPECT_EQ(download.downloadinfo().sha1(), "3f786850e387550fdab836ed7e6dc881de23001b");
            EXPECT_EQ(download.hosturl(), "https://addons.test");
        }
    }
}

TEST_F(AddonService, TransportFailuresAreConnectionErrors)
{
    ASSERT_EQ(service->init(&callbacks), 0u);
    const std::string good = get_download(kStyle, addon_pb::LINUX_X86_64, 4);
    struct Row {
        nlohmann::json fault;
        unsigned code;
    };
    // The order of the rows matters: the third has no fault of its own and gets its 4 from the
    // block that the 429 before it left behind. With a single server the cloud reports 1, 10 and 4
    // for these three cases, as the channel tests show, and the add-on service turns them into 3,
    // 4 and 4.
    const Row rows[] = {
        {{{"status", 500}, {"body", "<html>down</html>"}}, 3},  // all servers failed
        {{{"status", 429}}, 4},                                 // too many requests: the channel blocks
        {nullptr, 4},                                           // refused by the blocked channel, unsent
    };
    size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault.dump());
        if (!row.fault.is_null())
            account_service->fault(kPath, row.fault);
        // Even a request that the blocked channel refuses is accepted here; the refusal arrives
        // through the callback like the other failures.
        ASSERT_EQ(request(good), 0u);
        const Download_Call call = callbacks.wait(++seen);
        EXPECT_EQ(call.code, row.code);
        EXPECT_TRUE(call.text.empty());
    }
    // Read without waiting, since all three callbacks have already come. The faulted requests
    // leave no "addon" event and the blocked one was never sent.
    EXPECT_EQ(account_service->events("addon").size(), 0u);
}

TEST_F(AddonService, RepliesOfAnEndedConnectionAreDropped)
{
    ASSERT_EQ(service->init(&callbacks), 0u);
    const std::string good = get_download(kStyle, addon_pb::LINUX_X86_64, 4);
    account_service->fault(kPath, {{"hold", "late"}});
    ASSERT_EQ(request(good), 0u);
    // The request must have reached the service before the id changes. The reply is then held
    // under the old id, and releasing it afterwards makes it late for certain and not by luck of
    // timing.
    account_service->wait_events("held", 1);
    service->reset_connection_id();
    account_service->control({{"op", "release"}, {"name", "late"}});
    // Waits for the handler itself and not for a callback, because the expected result is that no
    // callback comes.
    ASSERT_TRUE(cloud->completed.wait(1));
    EXPECT_EQ(callbacks.count(), 0u) << "the reply of the old connection id reached the callback";

    ASSERT_EQ(request(good), 0u);
    // The first recorded call belongs to this second request, as the dropped reply left no entry.
    EXPECT_EQ(callbacks.wait(1).code, 0u) << "requests of the new connection id are answered";

    // A reply that comes after the service is gone finds nothing to call.
    account_service->fault(kPath, {{"hold", "gone"}});
    ASSERT_EQ(request(good), 0u);
    account_service->wait_events("held", 2);
    service.reset();
    account_service->control({{"op", "release"}, {"name", "gone"}});
    // The counter includes dropped replies: the late one, the answered one and this one make
    // three. Two of them found the service alive, but only the answered one reached the callback,
    // so the recorder stays at 1.
    ASSERT_TRUE(cloud->completed.wait(3));
    EXPECT_EQ(callbacks.count(), 1u);
}

}  // namespace
