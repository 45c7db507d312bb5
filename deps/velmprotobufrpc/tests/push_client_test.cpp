// The push client against the test push service (python3-grpcio) on loopback, with an injected clock for its
// back-off: payloads in order, deadlines, rejected tokens, unexpected statuses, back-off and healthy periods,
// messages that do not parse, calls that end at once, stop and start, a service that dies and comes back, a
// message over the size limit, and TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "http_fixture.h"
#include "recording_log_sink.h"
#include "velmprotobufrpc/push/grpc_push_client.h"
#include "waiting_hand_clock.h"

using com::velmora::push::Grpc_Push_Client;
using velmora_test::Tool_Server_Process;
using velmora_test::Waiting_Hand_Clock;
using nlohmann::json;

namespace {

const char* const kScript = "push_service/push_service.py";
const std::string kToken = "push-t0ken-secret";

json service_config(json calls, uint16_t port = 0)
{
    return {{"token", kToken}, {"calls", std::move(calls)}, {"port", port}};
}

json end_with(const std::string& status, const std::string& message = "", double delay = 0)
{
    return {{"status", status}, {"message", message}, {"delay", delay}};
}

// Everything the handlers of one client saw.
class Observed {
public:
    void attach(Grpc_Push_Client& client)
    {
        client.set_token_rejected_handler([this] { add("rejected"); });
        client.set_connection_handler([this, &client] { add(client.is_connected() ? "connected" : "disconnected"); });
        client.set_message_handler([this](const std::string& payload) { add("message:" + payload); });
        client.set_log_handler([this](const std::string& text) { add("log:" + text); });
    }
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(what);
        m_cv.notify_all();
    }
    // Waits until `what` has been seen `count` times.
    bool wait(const std::string& what, size_t count = 1, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return std::count(m_seen.begin(), m_seen.end(), what) >= long(count); });
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    size_t count(const std::string& what)
    {
        const auto all = seen();
        return static_cast<size_t>(std::count(all.begin(), all.end(), what));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_seen;
};

std::string target(const Tool_Server_Process& service, const std::string& host = "127.0.0.1")
{
    return host + ":" + std::to_string(service.port());
}

// True once the service has seen `count` calls (waiting at most 20 s).
bool calls_seen(const Tool_Server_Process& service, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (service.events("call").size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return service.events("call").size() >= count;
}

Grpc_Push_Client::Settings settings(std::shared_ptr<Waiting_Hand_Clock> clock, int deadline_ms = 30000)
{
    Grpc_Push_Client::Settings s;
    s.clock = std::move(clock);
    s.call_deadline = std::chrono::milliseconds(deadline_ms);
    return s;
}

// A client of the service on a hand clock, its handlers observed, started.
struct Started_Client {
    explicit Started_Client(const Tool_Server_Process& service)
        : clock(std::make_shared<Waiting_Hand_Clock>()), client(target(service), kToken, settings(clock))
    {
        observed.attach(client);
        client.start();
    }
    Observed observed;
    std::shared_ptr<Waiting_Hand_Clock> clock;
    Grpc_Push_Client client;
};

}  // namespace

TEST(PushClient, HandsOnEveryPayloadInOrder)
{
    velmora_test::Recording_Sink sink;
    Tool_Server_Process service(kScript, service_config(json::array(
        {{{"messages", json::array({{{"payload", "one"}}, {{"payload", ""}}, {{"payload", {{"hex", "00ff"}}}}})},
          {"end", {{"silence", true}}}}})));
    Observed observed;
    auto clock = std::make_shared<Waiting_Hand_Clock>();
    {
        Grpc_Push_Client client(target(service), kToken, settings(clock));
        observed.attach(client);
        client.start();
        ASSERT_TRUE(observed.wait(std::string("message:") + std::string("\0\xff", 2)));
        EXPECT_TRUE(client.is_connected());
        client.stop();  // with the call open: it is cancelled and handled before stop returns
        EXPECT_FALSE(client.is_connected());
    }
    const std::vector<std::string> expected = {"connected",
                                               "log:Reading...got a message",
                                               "message:one",
                                               "log:Reading...got a message",
                                               "message:",
                                               "log:Reading...got a message",
                                               std::string("message:") + std::string("\0\xff", 2)};
    EXPECT_EQ(observed.seen(), expected);  // stop itself calls no handler
    ASSERT_TRUE(calls_seen(service, 1));
    EXPECT_EQ(service.events("call").at(0)["authorization"], kToken);
    EXPECT_TRUE(clock->pauses().empty());  // the first start connects at once
    for (const auto& entry : sink.snapshot())
        EXPECT_EQ(entry.fullLine.find(kToken), std::string::npos) << entry.fullLine;
    for (const auto& text : observed.seen())
        EXPECT_EQ(text.find(kToken), std::string::npos);
}

TEST(PushClient, ADeadlineEndsTheCallAndTheNextStartsAtOnce)
{
    Tool_Server_Process service(kScript, service_config(json::array({{{"end", {{"silence", true}}}}})));
    Observed observed;
    auto clock = std::make_shared<Waiting_Hand_Clock>();
    Grpc_Push_Client client(target(service), kToken, settings(clock, 400));
    observed.attach(client);
    client.start();
    ASSERT_TRUE(observed.wait("log:Timeout", 2));
    ASSERT_TRUE(calls_seen(service, 3));
    client.stop();
    EXPECT_EQ(observed.count("connected"), 1u);  // stays connected across the chain
    EXPECT_EQ(observed.count("disconnected"), 0u);
    EXPECT_TRUE(clock->pauses().empty());
}

TEST(PushClient, EndsOfWork)
{
    struct Case {
        const char* what;
        std::string token;
        json end;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"token rejected", "wrong token", end_with("OK"),
         {"log:Unauthenticated...aka token rejected, shutdown", "rejected"}},
        {"permission denied", kToken, end_with("PERMISSION_DENIED", "not for you"),
         {"connected", "log:Unhandled grpc err: 7 not for you", "disconnected"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tool_Server_Process service(kScript, service_config(json::array({{{"end", c.end}}})));
        Observed observed;
        auto clock = std::make_shared<Waiting_Hand_Clock>();
        Grpc_Push_Client client(target(service), c.token, settings(clock));
        observed.attach(client);
        client.start();
        ASSERT_TRUE(observed.wait(c.expected.back())) << testing::PrintToString(observed.seen());
        EXPECT_EQ(observed.seen(), c.expected);
        EXPECT_FALSE(client.is_connected());
        // No further call reaches the service.
        EXPECT_FALSE(service.wait_for("call", std::chrono::milliseconds(500),
                                      [](const json& e) { return e["index"] == 1; }));
        EXPECT_TRUE(clock->pauses().empty());
    }
}

TEST(PushClient, MessageOverTheSizeLimitEndsTheWork)
{
    Tool_Server_Process service(kScript, service_config(json::array(
        {{{"messages", json::array({{{"payload", {{"repeat", "0123456789abcdef"}, {"times", 5 * 65536}}}}})},
          {"end", {{"silence", true}}}}})));
    Observed observed;
    Grpc_Push_Client client(target(service), kToken, settings(std::make_shared<Waiting_Hand_Clock>()));
    observed.attach(client);
    client.start();
    ASSERT_TRUE(observed.wait("disconnected"));
    bool logged = false;
    for (const auto& text : observed.seen())
        logged = logged || text.rfind("log:Unhandled grpc err: 8 ", 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_EQ(observed.count("log:Reading...got a message"), 0u);
}

TEST(PushClient, BacksOffAndForgetsAfterAHealthyPeriod)
{
    const json unavailable = {{"end", end_with("UNAVAILABLE", "later")}};
    Tool_Server_Process service(kScript, service_config(json::array({
        unavailable, unavailable, unavailable,
        {{"end", end_with("OK")}},
        {{"end", end_with("UNAVAILABLE", "later", 1.5)}},
        {{"end", end_with("ABORTED", "again")}},
        {{"end", end_with("DATA_LOSS", "lost")}},
        {{"messages", json::array({{{"payload", "back"}}})}, {"end", {{"silence", true}}}},
    })));
    Observed observed;
    auto clock = std::make_shared<Waiting_Hand_Clock>();
    Grpc_Push_Client client(target(service), kToken, settings(clock));
    observed.attach(client);
    client.start();
    const std::vector<int32_t> expected = {5000, 10000, 20000};
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(clock->wait_for_pause(i + 1));
        EXPECT_EQ(clock->pauses().at(i), expected[i]);
        EXPECT_FALSE(client.is_connected());
        clock->advance_ms(static_cast<uint64_t>(expected[i]));
    }
    // Call 3 ends normally at once: call 4 comes a second after call 3 began, and ends UNAVAILABLE more than 10 s
    // later: 5 s again.
    ASSERT_TRUE(clock->wait_for_pause(4));
    EXPECT_EQ(clock->pauses().at(3), 1000);
    clock->advance_ms(1000);
    ASSERT_TRUE(calls_seen(service, 5));
    clock->advance_ms(11000);
    ASSERT_TRUE(clock->wait_for_pause(5));
    EXPECT_EQ(clock->pauses().at(4), 5000);
    clock->advance_ms(5000);
    // ABORTED and DATA_LOSS within the healthy window double it.
    ASSERT_TRUE(clock->wait_for_pause(6));
    EXPECT_EQ(clock->pauses().at(5), 10000);
    clock->advance_ms(10000);
    ASSERT_TRUE(clock->wait_for_pause(7));
    EXPECT_EQ(clock->pauses().at(6), 20000);
    clock->advance_ms(20000);
    ASSERT_TRUE(observed.wait("message:back"));
    EXPECT_EQ(observed.count("rejected"), 0u);
}

// A message that does not parse ends its call (it is logged), and the next call after the back-off reads on.
TEST(PushClient, AMessageThatDoesNotParseEndsItsCallAndTheNextReadsOn)
{
    Tool_Server_Process service(kScript, service_config(json::array({
        {{"messages", json::array({{{"payload", "one"}}, {{"raw", {{"hex", "ff"}}}}, {{"payload", "after"}}})},
         {"end", {{"silence", true}}}},
        {{"messages", json::array({{{"payload", "next"}}})}, {"end", {{"silence", true}}}},
    })));
    Started_Client push(service);
    ASSERT_TRUE(push.clock->wait_for_pause(1));
    EXPECT_EQ(push.clock->pauses().at(0), 5000);  // a transient end: the back-off
    push.clock->advance_ms(5000);
    ASSERT_TRUE(push.observed.wait("message:next"));
    push.client.stop();
    EXPECT_EQ(push.observed.count("message:one"), 1u);
    EXPECT_EQ(push.observed.count("message:after"), 0u);  // the rest of the bad call is not trusted
    EXPECT_EQ(push.observed.count("log:Reading...a message that does not parse (1 bytes); the call is ended"), 1u);
    EXPECT_EQ(push.observed.count("log:Timeout"), 0u);
}

// A service that ends every call at once with OK is called no more than once a second.
TEST(PushClient, CallsThatEndAtOnceAreSpacedBySecond)
{
    Tool_Server_Process service(kScript, service_config(json::array({{{"end", end_with("OK")}}})));
    Started_Client push(service);
    for (size_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(push.clock->wait_for_pause(i));
        EXPECT_EQ(push.clock->pauses().at(i - 1), 1000);
        // Nothing more is called until the second has passed.
        EXPECT_FALSE(service.wait_for("call", std::chrono::milliseconds(300),
                                      [i](const json& e) { return e["index"] == static_cast<int>(i); }));
        push.clock->advance_ms(1000);
        ASSERT_TRUE(calls_seen(service, i + 1));
    }
    push.client.stop();
    EXPECT_EQ(push.observed.count("disconnected"), 0u);
}

TEST(PushClient, StopWhileWaitingAndStartAgain)
{
    Tool_Server_Process service(kScript, service_config(json::array({
        {{"end", end_with("UNAVAILABLE", "later")}},
        {{"messages", json::array({{{"payload", "resumed"}}})}, {"end", {{"silence", true}}}},
    })));
    Observed observed;
    auto clock = std::make_shared<Waiting_Hand_Clock>();
    Grpc_Push_Client client(target(service), kToken, settings(clock));
    observed.attach(client);
    client.start();
    ASSERT_TRUE(clock->wait_for_pause(1));
    client.stop();  // ends the wait at once; no call starts
    clock->advance_ms(5000);
    EXPECT_FALSE(service.wait_for("call", std::chrono::milliseconds(500), [](const json& e) { return e["index"] == 1; }));
    client.start();  // resumes with the current delay
    ASSERT_TRUE(clock->wait_for_pause(2));
    EXPECT_EQ(clock->pauses().at(1), 5000);
    clock->advance_ms(5000);
    ASSERT_TRUE(observed.wait("message:resumed"));
}

TEST(PushClient, ServiceKilledMidStreamAndRestarted)
{
    auto service = std::make_unique<Tool_Server_Process>(kScript, service_config(json::array({
        {{"messages", json::array({{{"payload", "before"}}})}, {"end", {{"exit", true}, {"delay", 0.2}}}},
    })));
    const uint16_t port = service->port();
    Observed observed;
    auto clock = std::make_shared<Waiting_Hand_Clock>();
    Grpc_Push_Client client("127.0.0.1:" + std::to_string(port), kToken, settings(clock));
    observed.attach(client);
    client.start();
    ASSERT_TRUE(observed.wait("message:before"));
    ASSERT_TRUE(observed.wait("disconnected"));
    ASSERT_TRUE(clock->wait_for_pause(1));
    service = std::make_unique<Tool_Server_Process>(kScript, service_config(json::array({
        {{"messages", json::array({{{"payload", "after"}}})}, {"end", {{"silence", true}}}},
    }), port));
    // gRPC's own reconnect back-off sits under ours (growing by 1.6 from a second, so one attempt may come some
    // 15 s after the last when the new service was slow to start): go on until the new service sees a call.
    for (size_t pauses = 1; pauses < 20 && service->events("call").empty(); ++pauses) {
        ASSERT_TRUE(clock->wait_for_pause(pauses));
        clock->advance_ms(static_cast<uint64_t>(clock->pauses().back()));
        service->wait_for("call", std::chrono::seconds(5));
    }
    ASSERT_TRUE(observed.wait("message:after"));
    EXPECT_TRUE(client.is_connected());
    EXPECT_GE(observed.count("connected"), 2u);
}

TEST(PushClient, TlsVerifiesTheService)
{
    const auto& pki = velmora_test::test_pki();
    std::ifstream in(pki.ca_file);
    const std::string roots((std::istreambuf_iterator<char>(in)), {});
    auto tls_service = [&](const velmora_test::Test_Pki::Pair& certificate) {
        json config = service_config(json::array(
            {{{"messages", json::array({{{"payload", "secure"}}})}, {"end", {{"silence", true}}}}}));
        config["cert"] = certificate.cert;
        config["key"] = certificate.key;
        return std::make_unique<Tool_Server_Process>(kScript, config);
    };
    {
        auto service = tls_service(pki.leaf);
        Observed observed;
        Grpc_Push_Client client(target(*service), kToken, roots, settings(std::make_shared<Waiting_Hand_Clock>()));
        observed.attach(client);
        client.start();
        ASSERT_TRUE(observed.wait("message:secure"));
    }
    struct Case {
        const char* what;
        velmora_test::Test_Pki::Pair certificate;
        std::string host;
    };
    const Case cases[] = {{"wrong host name", pki.wrong_host, "127.0.0.1"},
                          {"localhost against an IP-only leaf", pki.ip_only, "localhost"},
                          {"another CA", pki.untrusted, "127.0.0.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto service = tls_service(c.certificate);
        Observed observed;
        auto clock = std::make_shared<Waiting_Hand_Clock>();
        Grpc_Push_Client client(target(*service, c.host), kToken, roots, settings(clock));
        observed.attach(client);
        client.start();
        ASSERT_TRUE(clock->wait_for_pause(1));  // a transient failure: back-off, never connected
        EXPECT_EQ(observed.count("connected"), 0u);
        EXPECT_TRUE(service->events("call").empty());
        client.stop();
    }
}

// gRPC's resolver keeps a few bytes of c-ares state for the life of the process; not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libcares.so\n";
}
