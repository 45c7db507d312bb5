// The HTTP client against the test HTTPS service on loopback: verified TLS with a CA file, replies of every
// status, refused URLs, the body limit, time-outs, one request after the other, waiting and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "https_service_process.h"
#include "velmprotobufrpc/http/http_client.h"

using namespace com::velmora::http_v2;

namespace {

struct Seen_Reply {
    bool succeeded;
    int status;
    std::string body;
    std::string error;
    std::thread::id thread;
};

// Collects the replies of one client.
class Replies {
public:
    Http_Client::Reply_Callback callback()
    {
        return [this](const Http_Reply& reply) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back({reply.succeeded(), reply.status_code(), reply.body(), reply.error_text(),
                              std::this_thread::get_id()});
            m_cv.notify_all();
        };
    }
    bool wait(size_t count, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_seen.size() >= count; });
    }
    std::vector<Seen_Reply> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Seen_Reply> m_seen;
};

Client_Settings trusting(uint16_t timeout_seconds = 10, size_t max_body = 0)
{
    Client_Settings settings;
    settings.timeout_seconds = timeout_seconds;
    settings.ca_file = velmora_test::loopback_certificate().cert_file;
    settings.max_body_bytes = max_body;
    return settings;
}

}  // namespace

TEST(HttpUrl, FromText)
{
    struct Case {
        const char* text;
        bool valid;
        int scheme;
        const char* host;
        uint16_t port;
        const char* path;
        const char* query;
    };
    const Case cases[] = {
        {"https://api.example/lookup/x", true, 1, "api.example", 443, "/lookup/x", ""},
        {"http://h.example:8080/a?b=c#frag", true, 0, "h.example", 8080, "/a", "b=c"},
        {"https://[::1]:4443/p", true, 1, "::1", 4443, "/p", ""},
        {"HTTPS://h.example", true, 0, "h.example", 80, "", ""},
        {"ftp://h.example/x", true, 0, "h.example", 80, "/x", ""},
        {"https://user@h.example/", true, 1, "h.example", 443, "/", ""},
        {"", false, 0, "", 80, "", ""},
        {"https://", false, 0, "", 80, "", ""},
        {"https:///path", false, 0, "", 80, "", ""},
        {"https://h.example:abc/", false, 0, "", 80, "", ""},
        {"https://h.example:70000/", false, 0, "", 80, "", ""},
        {"https://h.example:0/", false, 0, "", 80, "", ""},
        {"https://[::1/", false, 0, "", 80, "", ""},
        {"https://[nope]/", false, 0, "", 80, "", ""},
        {"https://h.example/a b", false, 0, "", 80, "", ""},
        {"https://h.example/a\r\nX-Injected: 1", false, 0, "", 80, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const URL url = url_from_text(c.text);
        EXPECT_EQ(url.valid, c.valid);
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
        EXPECT_EQ(url.query, c.query);
    }
    EXPECT_EQ(request_target(url_from_text("https://h/a?b#c")), "/a?b");
    EXPECT_EQ(request_target(url_from_text("https://h")), "/");
    EXPECT_EQ(base_address(url_from_text("https://[::1]/x")), "https://[::1]:443");
}

TEST(HttpClient, VerifiedGetDeliversStatusAndBody)
{
    velmora_test::Https_Service_Process service({
        {"/ok?x=1", {{"status", 200}, {"body", "line one\nline two\n"}}},
        {"/missing", {{"status", 404}, {"body", "not here"}}},
        {"/broken", {{"status", 500}, {"body", ""}}},
    });
    boost::asio::io_context owner;
    Replies replies;
    std::thread::id worker;
    {
        Http_Client client(owner, trusting());
        ASSERT_TRUE(client.get(service.url("/ok?x=1"), {{"X-Probe", "1"}, {"X-Probe", "2"}}, replies.callback()));
        ASSERT_TRUE(client.get(service.url("/missing"), {}, replies.callback()));
        ASSERT_TRUE(client.get(service.url("/broken"), {}, replies.callback()));
        ASSERT_TRUE(replies.wait(3));
        client.wait_for_requests();
    }
    const auto seen = replies.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].succeeded);
    EXPECT_EQ(seen[0].status, 200);
    EXPECT_EQ(seen[0].body, "line one\nline two\n");
    EXPECT_EQ(seen[0].error, "No error");
    EXPECT_TRUE(seen[1].succeeded);
    EXPECT_EQ(seen[1].status, 404);
    EXPECT_EQ(seen[1].body, "not here");
    EXPECT_EQ(seen[2].status, 500);
    // Replies come on the client's own worker, not on a caller's thread.
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());
    EXPECT_EQ(seen[0].thread, seen[2].thread);
    EXPECT_EQ(service.paths(), (std::vector<std::string>{"/ok?x=1", "/missing", "/broken"}));
    // A header named twice goes out with its first value.
    EXPECT_EQ(service.server().events("request")[0]["headers"]["x-probe"], "1");
}

TEST(HttpClient, FailuresReachTheCallbackWithoutStatus)
{
    velmora_test::Https_Service_Process service({
        {"/big", {{"status", 200}, {"body", {{"repeat", "0123456789abcdef"}, {"times", 4097}}}}},
        {"/fits", {{"status", 200}, {"body", {{"repeat", "0123456789abcdef"}, {"times", 4096}}}}},
        {"/silent", {{"silent", true}, {"seconds", 20}}},
    });
    boost::asio::io_context owner;
    struct Case {
        const char* what;
        Client_Settings settings;
        std::string url;
        bool succeeded;
        std::string error;
    };
    Client_Settings untrusted = trusting();
    untrusted.ca_file.clear();
    const Case cases[] = {
        {"certificate not trusted", untrusted, service.url("/fits"), false, "Canceled: SSLServerVerification"},
        {"body over the limit", trusting(10, 64 * 1024), service.url("/big"), false, "Canceled: body too large"},
        {"body at the limit", trusting(10, 64 * 1024), service.url("/fits"), true, "No error"},
        {"no answer within the time-out", trusting(1), service.url("/silent"), false, "Canceled: Read"},
        {"nothing listens", trusting(), "https://127.0.0.1:" + std::to_string(velmora_test::free_port(false)) + "/",
         false, "Canceled: Connection"},
        {"CA file missing", [] {
             Client_Settings s = trusting();
             s.ca_file = "/nonexistent/ca.pem";
             return s;
         }(),
         service.url("/fits"), false, "Canceled: trust anchors could not be loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Replies replies;
        Http_Client client(owner, c.settings);
        ASSERT_TRUE(client.get(c.url, {}, replies.callback()));
        ASSERT_TRUE(replies.wait(1));
        const auto seen = replies.seen().front();
        EXPECT_EQ(seen.succeeded, c.succeeded);
        EXPECT_EQ(seen.status, c.succeeded ? 200 : 0);
        EXPECT_EQ(seen.error, c.error);
        if (c.succeeded) {
            EXPECT_EQ(seen.body.size(), 64u * 1024);
        }
    }
}

TEST(HttpClient, RefusedRequestsNeverCallBack)
{
    boost::asio::io_context owner;
    Http_Client client(owner, 10);
    std::atomic<int> calls{0};
    auto count = [&](const Http_Reply&) { ++calls; };
    EXPECT_FALSE(client.get("", {}, count));
    EXPECT_FALSE(client.get("https://", {}, count));
    EXPECT_FALSE(client.get("https://h.example:port/", {}, count));
    EXPECT_FALSE(client.get("https://h.example/ok", {}, Http_Client::Reply_Callback{}));
    client.cancel_and_wait();
    EXPECT_FALSE(client.get("https://h.example/ok", {}, count));
    client.wait_for_requests();
    EXPECT_EQ(calls.load(), 0);
}

TEST(HttpClient, RequestsRunOneAfterTheOtherAndStopDropsTheQueue)
{
    velmora_test::Https_Service_Process service({
        {"/slow", {{"status", 200}, {"body", "slow"}, {"delay", 0.3}}},
        {"/fast", {{"status", 200}, {"body", "fast"}}},
    });
    boost::asio::io_context owner;
    Replies replies;
    Http_Client client(owner, trusting());
    ASSERT_TRUE(client.get(service.url("/slow"), {}, replies.callback()));
    ASSERT_TRUE(client.get(service.url("/fast"), {}, replies.callback()));
    client.wait_for_requests();
    auto seen = replies.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, "slow");
    EXPECT_EQ(seen[1].body, "fast");

    // A request queued behind a running one is dropped by a stop; the running one makes no callback either.
    ASSERT_TRUE(client.get(service.url("/slow"), {}, replies.callback()));
    ASSERT_TRUE(client.get(service.url("/fast"), {}, replies.callback()));
    client.cancel_and_wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(replies.seen().size(), 2u);
}
