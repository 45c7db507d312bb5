// One lookup-protocol question against the Python lookup server: the request bytes, how replies are split,
// the size limits, the deadline and refused connections.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_tools.h"
#include "tool_server_process.h"
#include "velmora_vldns/src/client/impl/vldns_protocol.h"
#include "velmora_vldns/tests/vldns_fixture.h"

using namespace com::velmora::vldns;
using Clock = std::chrono::steady_clock;

namespace {

struct Exchange {
    std::vector<std::string> results;
    Clock::duration took{};
};

boost::asio::ip::tcp::endpoint loopback(uint16_t port, const char* host = "127.0.0.1")
{
    return {boost::asio::ip::make_address(host), port};
}

// Asks `name` of the server at `endpoint` and waits for done; the results are read inside done.
Exchange ask(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint, const std::string& name,
             Clock::duration deadline = std::chrono::seconds(5))
{
    auto protocol = std::make_shared<VLDNSProtocol>(io);
    std::promise<std::vector<std::string>> done;
    const auto started = Clock::now();
    int calls = 0;
    protocol->query(endpoint, started + deadline, name, [&, protocol] {
        ++calls;
        done.set_value(protocol->get_results());
    });
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(deadline + std::chrono::seconds(5)), std::future_status::ready);
    Exchange exchange{future.get(), Clock::now() - started};
    EXPECT_EQ(calls, 1);
    return exchange;
}

nlohmann::json answering(const std::string& name, const nlohmann::json& reply, const std::string& mode = "reply")
{
    return {{"listeners", {{{"host", "127.0.0.1"}, {"mode", mode}}}}, {"answers", {{name, reply}}}};
}

}  // namespace

TEST(LookupProtocol, SendsNameAndTerminator)
{
    velmora_test::Tool_Server_Process server(velmora_test::kLookupServerScript, answering("voice.example", "x"));
    velmora_test::Io_Thread io;
    ask(io.io, loopback(server.port()), "voice.example");
    const auto request = server.wait_for("request", std::chrono::seconds(5));
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["hex"], velmora_test::to_hex(std::string("voice.example") + "\n\r\r\r\n"));
}

TEST(LookupProtocol, RepliesSplitAtCommas)
{
    struct Case {
        nlohmann::json reply;
        std::vector<std::string> results;
    };
    const std::vector<Case> cases = {
        {"a,,b,", {"a", "b"}},
        {"", {}},
        {",,,", {}},
        {"404", {"404"}},
        {"404\n", {"404\n"}},
        {"192.0.2.1:9987, [2001:db8::1]", {"192.0.2.1:9987", " [2001:db8::1]"}},
        {{{"repeat", "a"}, {"times", 2047}}, {std::string(2047, 'a')}},
        {{{"repeat", "a"}, {"times", 2048}}, {}},
        {{{"repeat", "ab,"}, {"times", 1000}}, {}},
    };
    velmora_test::Io_Thread io;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.dump().substr(0, 60));
        velmora_test::Tool_Server_Process server(velmora_test::kLookupServerScript, answering("n.example", c.reply));
        EXPECT_EQ(ask(io.io, loopback(server.port()), "n.example").results, c.results);
    }
}

TEST(LookupProtocol, ServerClosingWithoutAnswer)
{
    velmora_test::Tool_Server_Process server(velmora_test::kLookupServerScript, answering("n", "unused", "close"));
    velmora_test::Io_Thread io;
    EXPECT_TRUE(ask(io.io, loopback(server.port()), "n").results.empty());
}

TEST(LookupProtocol, AnswerKeptOpenPastDeadlineIsDiscarded)
{
    velmora_test::Tool_Server_Process server(velmora_test::kLookupServerScript,
                                             answering("n", "192.0.2.1", "hold"));
    velmora_test::Io_Thread io;
    const auto exchange = ask(io.io, loopback(server.port()), "n", std::chrono::milliseconds(300));
    EXPECT_TRUE(exchange.results.empty());
    EXPECT_GE(exchange.took, std::chrono::milliseconds(300));
}

TEST(LookupProtocol, RefusedConnectionEndsAtOnce)
{
    velmora_test::Io_Thread io;
    const auto exchange = ask(io.io, loopback(velmora_test::free_port(false)), "n", std::chrono::seconds(10));
    EXPECT_TRUE(exchange.results.empty());
    EXPECT_LT(exchange.took, std::chrono::seconds(2));
}

TEST(LookupProtocol, Ipv6Server)
{
    if (!velmora_test::has_ipv6_loopback())
        GTEST_SKIP() << "no ::1 on this machine";
    velmora_test::Tool_Server_Process server(
        velmora_test::kLookupServerScript,
        {{"listeners", {{{"host", "::1"}}}}, {"answers", {{"n", "[2001:db8::7]:9000"}}}});
    velmora_test::Io_Thread io;
    EXPECT_EQ(ask(io.io, loopback(server.port(), "::1"), "n").results, std::vector<std::string>{"[2001:db8::7]:9000"});
}

TEST(LookupProtocol, NameLengthLimit)
{
    velmora_test::Tool_Server_Process server(velmora_test::kLookupServerScript, answering("unused", "x"));
    velmora_test::Io_Thread io;
    const std::string longest(2043, 'n');
    ask(io.io, loopback(server.port()), longest);
    const auto request = server.wait_for("request", std::chrono::seconds(5));
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["hex"].get<std::string>().size(), 2 * 2048u);

    auto protocol = std::make_shared<VLDNSProtocol>(io.io);
    bool called = false;
    try {
        protocol->query(loopback(server.port()), Clock::now() + std::chrono::seconds(1), std::string(2044, 'n'),
                        [&] { called = true; });
        ADD_FAILURE() << "a 2044-byte name was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "vldns query exceeds buffer size");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(called);
    EXPECT_EQ(server.events("request").size(), 1u);
}
