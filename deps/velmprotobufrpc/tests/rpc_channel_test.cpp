// The RPC channel over the real transport against one to three test services (and a closed port): the wire body,
// failover and where the next call starts, the status check's codes and blocks (on an injected clock), bad
// replies and requests, termination, closures that throw or destroy their channel, and fatal misuse.
#include <gtest/gtest.h>

#include <set>

#include "http_fixture.h"
#include "recording_log_sink.h"
#include "rpc_fixture.h"
#include "rpc_test.pb.h"
#include "velmlog/src/lib/log.h"
#include "velmlog/src/lib/logconsole.h"
#include "waiting_hand_clock.h"

using namespace com::velmora::rpc;
using com::velmora::rpc::test::LoginReply;
using com::velmora::rpc::test::LoginRequest;
using com::velmora::rpc::test::Strict;
using com::velmora::rpc::test::TestService_Stub;
using velmora_test::Https_Service_Process;
using velmora_test::Io_Thread;
using velmora_test::Outcomes;
using velmora_test::Recording_Closure;
using velmora_test::Service_Config;
using nlohmann::json;

namespace {

std::unique_ptr<HttpClient> transport(Io_Thread& owner, uint16_t timeout_seconds = 10)
{
    auto client = std::make_unique<detail::HttpClientImpl>(owner.io, timeout_seconds);
    client->set_ca_file(velmora_test::test_pki().ca_file);
    return client;
}

std::string reply_bytes(const std::string& session)
{
    LoginReply reply;
    reply.set_session(session);
    return reply.SerializeAsString();
}

json rpc_reply(const std::string& session)
{
    return {{"status", 200}, {"body", {{"hex", velmora_test::to_hex(reply_bytes(session))}}}};
}

Service_Config serving(json routes, uint16_t port = 0)
{
    Service_Config config;
    config.routes = std::move(routes);
    config.port = port;
    return config;
}

// One call of "login" with `token`; the reply lands in `reply`.
void login(TestService_Stub& stub, Outcomes& outcomes, int tag, LoginReply& reply, const std::string& token = "",
           std::function<void()> also = {})
{
    static LoginRequest requests[64];
    LoginRequest& request = requests[tag % 64];
    request.Clear();
    if (!token.empty())
        request.set_token(token);
    stub.login(nullptr, &request, &reply, new Recording_Closure(outcomes, tag, std::move(also)));
}

}  // namespace

TEST(RpcChannel, SendsTheFramedCallAndParsesTheReply)
{
    Https_Service_Process service(serving({{"/svc", rpc_reply("s-1")}}));
    Io_Thread owner;
    Outcomes outcomes;
    {
        Channel channel({service.url("/svc")}, transport(owner));
        TestService_Stub stub(&channel);
        LoginReply reply;
        login(stub, outcomes, 1, reply, "01234567");  // a 10-byte request: tag, length, 8 bytes
        ASSERT_TRUE(outcomes.wait(1));
        EXPECT_EQ(outcomes.last().code, 0u);
        EXPECT_EQ(outcomes.last().text, "");
        EXPECT_EQ(outcomes.last().thread, owner.id());
        EXPECT_EQ(reply.session(), "s-1");
        LoginReply empty_request_reply;
        login(stub, outcomes, 2, empty_request_reply);
        ASSERT_TRUE(outcomes.wait(2));
    }
    const auto events = service.requests("/svc", 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["method"], "POST");
    EXPECT_EQ(events[0]["headers"]["content-type"], "application/vl3cloud");
    EXPECT_EQ(events[0]["body_length"], 16);
    EXPECT_EQ(events[0]["body_hex"], "05" + velmora_test::to_hex("login") + "0a08" + velmora_test::to_hex("01234567"));
    EXPECT_EQ(events[0]["rpc_method"], "login");
    EXPECT_EQ(events[1]["body_hex"], "05" + velmora_test::to_hex("login"));
}

TEST(RpcChannel, BadRepliesAndRequests)
{
    Https_Service_Process service(serving({
        {"/empty", {{"status", 200}, {"body", ""}}},
        {"/garbage", {{"status", 200}, {"body", {{"hex", "ffffffff"}}}}},
        // A session that parses, then a code field cut inside its number.
        {"/half", {{"status", 200}, {"body", {{"hex", "0a03732d3110ff"}}}}},
        {"/missing", {{"status", 404}}},
    }));
    Io_Thread owner;
    velmora_test::Recording_Sink sink;
    struct Case {
        const char* what;
        std::string url;
        uint32_t code;
        std::string text;
        std::string warning;
    };
    const std::string closed = "https://127.0.0.1:" + std::to_string(velmora_test::free_port(false)) + "/svc";
    const Case cases[] = {
        {"empty 200", service.url("/empty"), 0, "", ""},
        {"garbage 200", service.url("/garbage"), 1, "All servers failed",
         "Invalid protocol buffer received from URL " + service.url("/garbage")},
        {"half a message", service.url("/half"), 1, "All servers failed",
         "Invalid protocol buffer received from URL " + service.url("/half")},
        {"404 without a check", service.url("/missing"), 1, "All servers failed",
         "Server at URL " + service.url("/missing") + " responded: 404 "},
        {"closed port", closed, 1, "All servers failed",
         "Error contacting URL " + closed + ": Canceled: Could not establish connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink.clear();
        Outcomes outcomes;
        Channel channel({c.url}, transport(owner));
        TestService_Stub stub(&channel);
        LoginReply reply;
        reply.set_session("stale");
        login(stub, outcomes, 1, reply, "t");
        ASSERT_TRUE(outcomes.wait(1));
        EXPECT_EQ(outcomes.last().code, c.code);
        EXPECT_EQ(outcomes.last().text, c.text);
        // Cleared, then parsed from nothing; or cleared again after a parse that failed half-way.
        if (c.code == 0 || c.warning.rfind("Invalid protocol buffer", 0) == 0) {
            EXPECT_FALSE(reply.has_session());
        }
        const auto warnings = sink.messages(com::velmora::logging::LogLevel_WARNING, "ProtobufRPC");
        if (!c.warning.empty()) {
            ASSERT_EQ(warnings.size(), 1u);  // one URL: one attempt
            EXPECT_EQ(warnings[0], c.warning);
        }
    }

    // A request that is not initialized, and a method name too long for the length byte, fail with 3 and the
    // queue goes on.
    Outcomes outcomes;
    Channel channel({service.url("/empty")}, transport(owner));
    TestService_Stub stub(&channel);
    Strict strict;
    LoginReply strict_reply;
    stub.strict(nullptr, &strict, &strict_reply, new Recording_Closure(outcomes, 1));
    LoginRequest request;
    LoginReply long_reply;
    stub.a_method_whose_name_is_far_too_long_for_the_single_length_byte_that_leads_every_body_on_the_wire_of_this_service_xxxxxxxxxxxxxxx(
        nullptr, &request, &long_reply, new Recording_Closure(outcomes, 2));
    LoginReply reply;
    login(stub, outcomes, 3, reply);
    ASSERT_TRUE(outcomes.wait(3));
    const auto seen = outcomes.seen();
    EXPECT_EQ(seen[0].code, 3u);
    EXPECT_EQ(seen[0].text, "Error serializing protocol buffer");
    EXPECT_EQ(seen[1].code, 3u);
    EXPECT_EQ(seen[2].code, 0u);
    EXPECT_EQ(service.requests("/empty", 3, std::chrono::milliseconds(300)).size(), 2u);  // the first case's and the third
}

// A reply that ends with the connection and is cut by the deadline would parse as a whole message (protobuf has
// no end mark): it is a failed attempt.
TEST(RpcChannel, AReplyCutByTheDeadlineIsNoMessage)
{
    Https_Service_Process service(serving({{"/open",
                                            {{"raw", {{"hex", velmora_test::to_hex("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") +
                                                                  velmora_test::to_hex(reply_bytes("s-1"))}}},
                                             {"hold", true},
                                             {"seconds", 30}}}}));
    Io_Thread owner;
    Outcomes outcomes;
    Channel channel({service.url("/open")}, transport(owner, 1));
    TestService_Stub stub(&channel);
    LoginReply reply;
    login(stub, outcomes, 1, reply, "t");
    ASSERT_TRUE(outcomes.wait(1));
    EXPECT_EQ(outcomes.last().code, 1u);
    EXPECT_EQ(outcomes.last().text, "All servers failed");
    EXPECT_FALSE(reply.has_session());
}

// Failover across three services: where each call starts and in which order it tries the URLs.
TEST(RpcChannel, FailsOverAndStartsWhereTheLastCallEnded)
{
    std::vector<uint16_t> ports;
    std::vector<std::string> urls;
    for (int i = 0; i < 3; ++i) {
        ports.push_back(velmora_test::free_port(false));
        urls.push_back("https://127.0.0.1:" + std::to_string(ports.back()) + "/svc");
    }
    Io_Thread owner;
    Channel channel(urls, transport(owner), velmora_test::cloud_check());
    // Scripts by position in the channel's own (shuffled) order: U1, U2, U3.
    const json fail = {{"status", 500}};
    const json missing = {{"status", 404}};
    const json scripts[3] = {
        json::array({missing, fail}),
        json::array({rpc_reply("at U2"), fail, fail}),
        json::array({fail, rpc_reply("at U3"), rpc_reply("U3 again")}),
    };
    std::vector<std::unique_ptr<Https_Service_Process>> services;
    for (int position = 0; position < 3; ++position) {
        const auto& url = channel.server_urls()[static_cast<size_t>(position)];
        const size_t index = static_cast<size_t>(std::find(urls.begin(), urls.end(), url) - urls.begin());
        services.push_back(std::make_unique<Https_Service_Process>(serving({{"/svc", scripts[position]}}, ports[index])));
    }
    // The request counts of U1, U2 and U3 once they have reached `expected` (events come a moment after).
    auto counts = [&](std::vector<size_t> expected) {
        std::vector<size_t> found;
        for (size_t i = 0; i < 3; ++i)
            found.push_back(services[i]->requests("/svc", expected[i]).size());
        return found;
    };
    TestService_Stub stub(&channel);
    Outcomes outcomes;
    LoginReply replies[4];
    login(stub, outcomes, 0, replies[0]);  // U1 404 (the check says no), U2 answers
    ASSERT_TRUE(outcomes.wait(1));
    EXPECT_EQ(replies[0].session(), "at U2");
    EXPECT_EQ(counts({1, 1, 0}), std::vector<size_t>({1, 1, 0}));
    login(stub, outcomes, 1, replies[1]);  // U2, U3, U1 all fail
    ASSERT_TRUE(outcomes.wait(2));
    EXPECT_EQ(outcomes.last().code, 1u);
    EXPECT_EQ(counts({2, 2, 1}), std::vector<size_t>({2, 2, 1}));
    login(stub, outcomes, 2, replies[2]);  // starts at U2 again, fails, U3 answers
    ASSERT_TRUE(outcomes.wait(3));
    EXPECT_EQ(replies[2].session(), "at U3");
    EXPECT_EQ(counts({2, 3, 2}), std::vector<size_t>({2, 3, 2}));
    login(stub, outcomes, 3, replies[3]);  // starts at U3
    ASSERT_TRUE(outcomes.wait(4));
    EXPECT_EQ(replies[3].session(), "U3 again");
    EXPECT_EQ(counts({2, 3, 3}), std::vector<size_t>({2, 3, 3}));
}

TEST(RpcChannel, ShufflesItsUrlsOncePerChannel)
{
    Io_Thread owner;
    const std::vector<std::string> urls = {"https://a.example/", "https://b.example/", "https://c.example/"};
    std::set<std::vector<std::string>> orders;
    for (int i = 0; i < 40; ++i) {
        Channel channel(urls, transport(owner));
        EXPECT_EQ(std::multiset<std::string>(channel.server_urls().begin(), channel.server_urls().end()),
                  std::multiset<std::string>(urls.begin(), urls.end()));
        orders.insert(channel.server_urls());
    }
    EXPECT_GT(orders.size(), 1u);
}

TEST(RpcChannel, StatusCheckEndsCallsAndBlocksTheChannel)
{
    Https_Service_Process service(serving({
        {"/busy", json::array({{{"status", 429}}, rpc_reply("after the block")})},
        {"/gateway", {{"status", 502}}},
    }));
    Io_Thread owner;
    auto clock = std::make_shared<velmora_test::Waiting_Hand_Clock>();
    Outcomes outcomes;
    Channel channel({service.url("/busy")}, transport(owner), velmora_test::cloud_check(), clock);
    TestService_Stub stub(&channel);
    LoginReply reply;
    login(stub, outcomes, 1, reply);
    ASSERT_TRUE(outcomes.wait(1));
    EXPECT_EQ(outcomes.last().code, 10u);
    EXPECT_EQ(outcomes.last().text, "Too many requests");

    // While blocked every call completes with 4, on the executor and never inside the call itself: the calls
    // are made on the owner's thread, so a completion run inside a call would see the flag still set.
    std::atomic<bool> inside_call{false};
    owner.run([&] {
        for (int tag = 2; tag <= 4; ++tag) {
            inside_call = true;
            login(stub, outcomes, tag, reply, "", [&] { EXPECT_FALSE(inside_call.load()); });
            inside_call = false;
        }
    });
    ASSERT_TRUE(outcomes.wait(4));
    for (const auto& seen : outcomes.seen()) {
        if (seen.tag == 1)
            continue;
        EXPECT_EQ(seen.code, 4u);
        EXPECT_EQ(seen.text, "Request was blocked by rpc handling");
        EXPECT_EQ(seen.thread, owner.id());
    }
    clock->advance_ms(60000);
    login(stub, outcomes, 5, reply);
    ASSERT_TRUE(outcomes.wait(5));
    EXPECT_EQ(outcomes.last().code, 4u);
    EXPECT_EQ(service.requests("/busy", 1).size(), 1u);
    // The block ends on the clock itself: the first call once the 61 s have passed goes out, so a retry armed
    // for that moment is never refused.
    const auto code_after = [&reply](velmora_test::Waiting_Hand_Clock& moved, uint64_t ms, TestService_Stub& to,
                                     Outcomes& seen, int tag) {
        moved.advance_ms(ms);
        login(to, seen, tag, reply);
        return seen.wait(static_cast<size_t>(tag)) ? seen.last().code : 999u;
    };
    EXPECT_EQ(code_after(*clock, 999, stub, outcomes, 6), 4u) << "a millisecond before the block's end";
    EXPECT_EQ(code_after(*clock, 1, stub, outcomes, 7), 0u);
    EXPECT_EQ(reply.session(), "after the block");

    // 502: 11 and a 31-second block.
    auto gateway_clock = std::make_shared<velmora_test::Waiting_Hand_Clock>();
    Outcomes gateway;
    Channel second({service.url("/gateway")}, transport(owner), velmora_test::cloud_check(), gateway_clock);
    TestService_Stub second_stub(&second);
    login(second_stub, gateway, 1, reply);
    ASSERT_TRUE(gateway.wait(1));
    EXPECT_EQ(gateway.last().code, 11u);
    EXPECT_EQ(gateway.last().text, "Bad gateway");
    EXPECT_EQ(code_after(*gateway_clock, 30999, second_stub, gateway, 2), 4u) << "blocked for 31 s";
    EXPECT_EQ(code_after(*gateway_clock, 1, second_stub, gateway, 3), 11u) << "sent again once the block has ended";
    EXPECT_EQ(service.requests("/gateway", 2).size(), 2u);
}

TEST(RpcChannel, TerminationCompletesEveryCall)
{
    Https_Service_Process service(serving({{"/silent", {{"silent", true}, {"seconds", 30}}},
                                           {"/busy", {{"status", 429}}}}));
    Io_Thread owner;
    {
        Outcomes outcomes;
        LoginReply replies[3];
        {
            Channel channel({service.url("/silent")}, transport(owner, 60));
            TestService_Stub stub(&channel);
            for (int tag = 1; tag <= 3; ++tag)
                login(stub, outcomes, tag, replies[tag - 1]);
            ASSERT_EQ(service.requests("/silent", 1).size(), 1u);
        }  // the call in flight is cancelled, the queued ones complete in order
        const auto seen = outcomes.seen();
        ASSERT_EQ(seen.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(seen[static_cast<size_t>(i)].tag, i + 1);
            EXPECT_EQ(seen[static_cast<size_t>(i)].code, 2u);
            EXPECT_EQ(seen[static_cast<size_t>(i)].text, "Terminating RPC channel");
        }
    }
    {
        // Blocked and terminating: the block is checked first.
        auto clock = std::make_shared<velmora_test::Waiting_Hand_Clock>();
        Outcomes outcomes;
        LoginReply replies[3];
        {
            Channel channel({service.url("/busy")}, transport(owner), velmora_test::cloud_check(), clock);
            TestService_Stub stub(&channel);
            login(stub, outcomes, 1, replies[0]);
            ASSERT_TRUE(outcomes.wait(1));
            owner.run([&] {
                login(stub, outcomes, 2, replies[1]);
                login(stub, outcomes, 3, replies[2]);
            });
        }
        const auto seen = outcomes.seen();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[1].code, 4u);
        EXPECT_EQ(seen[2].code, 4u);
    }
    {
        // A call made while terminating completes with 2, on the executor.
        Outcomes outcomes;
        auto handler = std::make_shared<RequestHandler>(std::vector<std::string>{service.url("/busy")},
                                                        transport(owner), nullptr, nullptr);
        handler->terminate().wait();
        LoginRequest request;
        LoginReply reply;
        handler->add_request(RequestParams(TestService_Stub::descriptor()->FindMethodByName("login"), &request, &reply,
                                           new Recording_Closure(outcomes, 9)));
        ASSERT_TRUE(outcomes.wait(1));
        EXPECT_EQ(outcomes.last().code, 2u);
        EXPECT_EQ(outcomes.last().thread, owner.id());
    }
}

TEST(RpcChannel, ChannelsDestroyedOnTheirOwnThread)
{
    Https_Service_Process service(serving({{"/silent", {{"silent", true}, {"seconds", 30}}},
                                           {"/ok", rpc_reply("ok")}}));
    Io_Thread owner;
    {
        // On the executor's thread: what is left completes with 2 at once, and the late reply is dropped.
        Outcomes outcomes;
        auto channel = std::make_unique<Channel>(std::vector<std::string>{service.url("/silent")}, transport(owner, 60));
        TestService_Stub stub(channel.get());
        LoginReply replies[2];
        login(stub, outcomes, 1, replies[0]);
        login(stub, outcomes, 2, replies[1]);
        ASSERT_EQ(service.requests("/silent", 1).size(), 1u);
        owner.run([&] { channel.reset(); });
        const auto seen = outcomes.seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].code, 2u);
        EXPECT_EQ(seen[1].code, 2u);
    }
    {
        // By its own closure: the next queued call completes with 2.
        Outcomes outcomes;
        auto channel = std::make_unique<Channel>(std::vector<std::string>{service.url("/ok")}, transport(owner));
        TestService_Stub stub(channel.get());
        LoginReply replies[2];
        login(stub, outcomes, 1, replies[0], "", [&] { channel.reset(); });
        login(stub, outcomes, 2, replies[1]);
        ASSERT_TRUE(outcomes.wait(2));
        owner.run([] {});
        EXPECT_EQ(channel, nullptr);
        const auto seen = outcomes.seen();
        EXPECT_EQ(seen[0].code, 0u);
        EXPECT_EQ(seen[1].code, 2u);
    }
}

TEST(RpcChannel, AThrowingClosureIsLoggedAndTheQueueGoesOn)
{
    Https_Service_Process service(serving({{"/ok", rpc_reply("ok")}}));
    Io_Thread owner;
    velmora_test::Recording_Sink sink;
    Outcomes outcomes;
    Channel channel({service.url("/ok")}, transport(owner));
    TestService_Stub stub(&channel);
    LoginReply replies[3];
    login(stub, outcomes, 1, replies[0], "", [] { throw std::runtime_error("closure broke"); });
    login(stub, outcomes, 2, replies[1], "", [] { throw 42; });
    login(stub, outcomes, 3, replies[2]);
    ASSERT_TRUE(outcomes.wait(3));
    EXPECT_EQ(outcomes.last().code, 0u);
    EXPECT_EQ(sink.messages(com::velmora::logging::LogLevel_ERROR, "ProtobufRPC"),
              (std::vector<std::string>{"Exception occurred while running RPC callback: closure broke",
                                        "Unknown exception occurred while running RPC callback"}));
}

TEST(RpcChannel, TwoChannelsOnTwoPathsOfOneServer)
{
    Https_Service_Process service(serving({{"/one", rpc_reply("one")}, {"/two", rpc_reply("two")}}));
    Io_Thread owner;
    Outcomes outcomes;
    Channel first({service.url("/one")}, transport(owner));
    Channel second({service.url("/two")}, transport(owner));
    TestService_Stub one(&first);
    TestService_Stub two(&second);
    LoginReply replies[4];
    login(one, outcomes, 1, replies[0], "a");
    login(two, outcomes, 2, replies[1], "b");
    login(one, outcomes, 3, replies[2], "c");
    ASSERT_TRUE(outcomes.wait(3));
    EXPECT_EQ(replies[0].session(), "one");
    EXPECT_EQ(replies[1].session(), "two");
    const auto at_one = service.requests("/one", 2);
    const auto at_two = service.requests("/two", 1);
    ASSERT_EQ(at_one.size(), 2u);
    ASSERT_EQ(at_two.size(), 1u);
    EXPECT_EQ(at_one[1]["rpc_request_hex"], "0a01" + velmora_test::to_hex("c"));
    EXPECT_EQ(at_two[0]["rpc_request_hex"], "0a01" + velmora_test::to_hex("b"));
}

TEST(RpcChannelDeathTest, AnEmptyUrlListEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            com::velmora::logging::LogConsole console;
            Io_Thread owner;
            Channel channel({}, transport(owner));
        },
        ::testing::ExitedWithCode(1),
        "CRITICAL.*Assertion \"!serverUrls.empty\\(\\)\" failed at deps/velmprotobufrpc/rpc/channel:[0-9]+");
}
