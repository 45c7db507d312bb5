// The RPC layer's HTTP client over the back end: replies of any status, failures read back through the
// accessors, header names, cancel, the reply cap, and completions and posted jobs on the owner's executor.
#include <gtest/gtest.h>

#include "http_fixture.h"
#include "rpc_fixture.h"

using com::velmora::rpc::detail::HttpClientImpl;
using velmora_test::Https_Service_Process;
using velmora_test::Io_Thread;
using velmora_test::Service_Config;
using nlohmann::json;

namespace {

// Waits for `done` callbacks and remembers the thread of the last.
struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    std::thread::id thread;
    std::function<void()> callback()
    {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
            thread = std::this_thread::get_id();
            cv.notify_all();
        };
    }
    bool wait(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return count >= n; });
    }
};

Service_Config service_config()
{
    Service_Config config;
    config.routes = {
        {"/missing", {{"status", 404}, {"body", "no such thing"}, {"headers", {{"Content-Type", "text/x-rpc"}}}}},
        {"/silent", {{"silent", true}, {"seconds", 30}}},
        {"/big", {{"status", 200}, {"body", {{"repeat", "x"}, {"times", 2048}}}}},
    };
    return config;
}

}  // namespace

TEST(RpcTransport, RepliesFailuresAndHeaders)
{
    Https_Service_Process service(service_config());
    Io_Thread owner;
    HttpClientImpl client(owner.io, 10);
    client.set_ca_file(velmora_test::test_pki().ca_file);
    EXPECT_FALSE(client.succeeded());  // nothing completed yet
    Done done;

    client.get(service.url("/missing"), {{"x-twice", "first"}, {"x-twice", "second"}}, done.callback());
    ASSERT_TRUE(done.wait(1));
    EXPECT_EQ(done.thread, owner.id());  // the completion runs on the owner's executor
    EXPECT_TRUE(client.succeeded());
    EXPECT_FALSE(client.canceled());
    EXPECT_EQ(client.status_code(), 404);
    EXPECT_EQ(client.body(), "no such thing");
    EXPECT_EQ(client.content_type(), "text/x-rpc");
    EXPECT_EQ(client.header("content-type"), "text/x-rpc");
    EXPECT_EQ(client.header("Content-Type"), "");
    EXPECT_EQ(client.error_text(), "No error");
    EXPECT_EQ(service.requests("/missing", 1).at(0)["headers"]["x-twice"], "first");

    const std::vector<uint8_t> bytes = {0, 1, 2, 0xff};
    client.post(service.url("/missing"), {}, bytes, "application/octet-stream", done.callback());
    ASSERT_TRUE(done.wait(2));
    EXPECT_EQ(service.requests("/missing", 2).at(1)["body_sha256"], velmora_test::sha256_hex(std::string("\0\1\2\xff", 4)));

    client.get("https://127.0.0.1:" + std::to_string(velmora_test::free_port(false)) + "/", {}, done.callback());
    ASSERT_TRUE(done.wait(3));
    EXPECT_FALSE(client.succeeded());
    EXPECT_TRUE(client.canceled());  // every failure carries the cancelled value
    EXPECT_EQ(client.status_code(), 0);
    EXPECT_EQ(client.body(), "");
    EXPECT_EQ(client.error_text(), "Canceled: Could not establish connection");
}

TEST(RpcTransport, CancelCapAndRefusals)
{
    Https_Service_Process service(service_config());
    Io_Thread owner;
    HttpClientImpl client(owner.io, 30);
    client.set_ca_file(velmora_test::test_pki().ca_file);
    Done done;

    client.cancel();  // nothing in flight: no effect
    client.get(service.url("/silent"), {}, done.callback());
    ASSERT_EQ(service.requests("/silent", 1).size(), 1u);
    client.cancel();
    ASSERT_TRUE(done.wait(1));
    EXPECT_TRUE(client.canceled());
    EXPECT_EQ(client.error_text(), "Canceled: Connection handling canceled");

    client.set_max_reply_bytes(1024);
    client.get(service.url("/big"), {}, done.callback());
    ASSERT_TRUE(done.wait(2));
    EXPECT_EQ(client.error_text(), "Canceled: body too large");
    client.set_max_reply_bytes(0);
    client.get(service.url("/big"), {}, done.callback());
    ASSERT_TRUE(done.wait(3));
    EXPECT_EQ(client.body().size(), 2048u);

    // An empty done is refused: nothing goes out.
    client.get(service.url("/big"), {}, {});
    EXPECT_EQ(service.requests("/big", 3, std::chrono::milliseconds(300)).size(), 2u);
}

TEST(RpcTransport, PostedJobsRunAfterTheCurrentHandler)
{
    Io_Thread owner;
    HttpClientImpl client(owner.io, 10);
    std::vector<int> order;
    std::mutex mutex;
    std::condition_variable cv;
    owner.run([&] {
        client.post_to_executor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(2);
            cv.notify_all();
        });
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(1);
    });
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(client.in_executor_thread());
    lock.unlock();
    bool inside = false;
    owner.run([&] { inside = client.in_executor_thread(); });
    EXPECT_TRUE(inside);
    client.release();
}
