// The HTTP client against the test HTTPS service on loopback: every verb with bodies, redirects in its own loop,
// the request and reply headers, one failure row per fault, a proxy, one deadline per exchange, cancel and
// stop, the requests it refuses, kept-alive connections, the bounds of a reply's head and framing, conflicting
// lengths, cut bodies, content codings and SIGPIPE.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "http_fixture.h"

using namespace com::velmora::http_v2;
using velmora_test::Https_Service_Process;
using velmora_test::Replies;
using velmora_test::Service_Config;
using velmora_test::sha256_hex;
using velmora_test::test_pki;
using velmora_test::trusting;
using nlohmann::json;

namespace {

// The standard fixes the output of mt19937, so the same seed gives the same bytes everywhere and a
// body that fails can be built again. Each char takes the low 8 bits of a 32-bit draw, so large
// bodies hold zero bytes and line breaks too; a size of 0 gives an empty string.
std::string bytes_of(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Leaves the rest of the config at its defaults, the certificate among them, so these services
// speak TLS; a test that wants plain http clears the certificate itself.
Service_Config routes(json routes)
{
    Service_Config config;
    config.routes = std::move(routes);
    return config;
}

}  // namespace

TEST(HttpClient, EveryVerbCarriesBodiesBothWays)
{
    // No bytes, one byte, and 1 MiB, which cannot travel in a single TLS record (at most 16 KiB).
    const size_t sizes[] = {0, 1, 1024 * 1024};
    json table = json::object();
    std::vector<std::string> bodies;  // sent
    std::vector<std::string> answers;  // received (a config carries no megabyte of hex)
    for (size_t i = 0; i < 3; ++i) {
        bodies.push_back(bytes_of(sizes[i], static_cast<uint32_t>(i)));
        // Sizes below 16 are spelled with single x's, the large one in units of 16 bytes: 0 gives
        // 0 times, 1 gives 1, and 1048576 gives 65536. The loop below builds the same text that
        // the service makes from repeat and times.
        const size_t times = sizes[i] < 16 ? sizes[i] : sizes[i] / 16;
        const std::string unit = sizes[i] < 16 ? "x" : "0123456789abcdef";
        answers.emplace_back();
        for (size_t n = 0; n < times; ++n)
            answers.back() += unit;
        table["/size" + std::to_string(i)] = {{"status", 200}, {"body", {{"repeat", unit}, {"times", times}}}};
    }
    Https_Service_Process service(routes(table));
    // Nothing runs this io_context, here or in the tests below; the callbacks come all the same,
    // on a thread of the client's own.
    boost::asio::io_context owner;
    Http_Client client(owner, trusting());
    // Each verb asks for each path once, so after verb n a path has n requests and the newest is
    // at index n - 1: PUT is round 3 and reads index 2.
    size_t round = 0;
    for (const char* verb : {"GET", "POST", "PUT", "DELETE"}) {
        ++round;
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(verb) + " " + std::to_string(sizes[i]));
            Replies replies;
            const std::string url = service.url("/size" + std::to_string(i));
            const std::string verb_text = verb;
            bool accepted = false;
            if (verb_text == "GET")
                accepted = client.get(url, {}, replies.callback());
            else if (verb_text == "POST")
                accepted = client.post(url, {}, bodies[i], "application/octet-stream", replies.callback());
            else if (verb_text == "PUT")
                accepted = client.put(url, {}, bodies[i], "application/octet-stream", replies.callback());
            else
                accepted = client.del(url, {}, replies.callback(), false);
            // A refused request calls nothing back, so going on to first() would wait for a reply
            // that can't come.
            ASSERT_TRUE(accepted);
            const auto reply = replies.first();
            EXPECT_TRUE(reply.succeeded) << reply.error;
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, answers[i]);
            const auto event = service.requests("/size" + std::to_string(i), round).at(round - 1);
            EXPECT_EQ(event["method"], verb_text);
            // GET and DELETE must reach the service without a body, whatever size the reply has.
            const bool sends_body = verb_text == "POST" || verb_text == "PUT";
            EXPECT_EQ(event["body_length"], sends_body ? sizes[i] : 0);
            if (sends_body) {
                EXPECT_EQ(event["body_sha256"], sha256_hex(bodies[i]));
                // An empty POST or PUT still has to announce its length: for size 0 the header
                // must be there and read 0.
                EXPECT_EQ(event["headers"]["content-length"], std::to_string(sizes[i]));
            }
        }
    }
}

TEST(HttpClient, PutStreamSendsAFileAsItIsRead)
{
    Https_Service_Process service(routes({{"/up", {{"status", 201}, {"body", "stored"}}}}));
    velmora_test::Temp_Dir dir;
    const std::string big = (dir.path() / "big.bin").string();
    std::string chunk = bytes_of(1024 * 1024, 9);
    {
        std::ofstream out(big, std::ios::binary);
        for (int i = 0; i < 64; ++i) {
            // Marks each of the 64 blocks with its number, so a block that is repeated, skipped or
            // out of order changes the hash; without the mark the blocks would be alike. The file
            // comes to 64 * 1048576 = 67108864 bytes.
            chunk[0] = static_cast<char>(i);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    std::string whole;
    {
        std::ifstream in(big, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string empty = (dir.path() / "empty.bin").string();
    // Opening for output creates the file, and closing it at once leaves it at zero bytes.
    std::ofstream(empty).close();
    const std::string fifo = (dir.path() / "fifo").string();
    // Opening a fifo for reading normally blocks until a writer comes, and none comes here, so its
    // row in the table also shows that the client does not hang on one.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    boost::asio::io_context owner;
    Http_Client client(owner, trusting(60));
    struct Case {
        std::string path;
        bool succeeded;
        std::string error;
        size_t length;
    };
    // The two regular files go out, the empty one as a body of length 0. The fifo, the missing
    // path and the directory are accepted by put_stream and fail through the callback, which is
    // why the ASSERT_TRUE in the loop holds for all five.
    const Case cases[] = {
        {big, true, "No error", whole.size()},
        {empty, true, "No error", 0},
        {fifo, false, "Canceled: not a regular file", 0},
        {(dir.path() / "missing").string(), false, "Canceled: file not found", 0},
        {dir.path().string(), false, "Canceled: not a regular file", 0},
    };
    // Counts just the uploads that should arrive, as their number in the service's log: 1 for the
    // big file, 2 for the empty one, and still 2 at the end.
    size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Replies replies;
        ASSERT_TRUE(client.put_stream(service.url("/up"), {}, c.path, "application/octet-stream", replies.callback()));
        const auto reply = replies.first();
        EXPECT_EQ(reply.succeeded, c.succeeded);
        EXPECT_EQ(reply.error, c.error);
        if (c.succeeded) {
            EXPECT_EQ(reply.status, 201);
            const auto event = service.requests("/up", ++requests).back();
            EXPECT_EQ(event["body_length"], c.length);
            EXPECT_EQ(event["body_sha256"], sha256_hex(c.path == big ? whole : std::string()));
        }
    }
    EXPECT_EQ(service.requests("/up", requests).size(), requests);  // refused files never reach the service
}

TEST(HttpClient, ErrorStatusesAreReplies)
{
    Https_Service_Process service(routes({{"/missing", {{"status", 404}, {"body", "not here"}}},
                                          {"/broken", {{"status", 500}, {"body", "oops"}}}}));
    boost::asio::io_context owner;
    Http_Client client(owner, trusting());
    Replies replies;
    ASSERT_TRUE(client.get(service.url("/missing"), {}, replies.callback()));
    ASSERT_TRUE(client.post(service.url("/broken"), {}, "x", "text/plain", replies.callback()));
    // Both requests share one Replies; the client runs them in the order they were made, so
    // seen[0] is the 404 and seen[1] the 500.
    ASSERT_TRUE(replies.wait(2));
    const auto seen = replies.seen();
    // succeeded tells that a reply came, not that its status was a good one, so a caller has to
    // look at status as well.
    EXPECT_TRUE(seen[0].succeeded);
    EXPECT_EQ(seen[0].status, 404);
    EXPECT_EQ(seen[0].body, "not here");
    EXPECT_TRUE(seen[1].succeeded);
    EXPECT_EQ(seen[1].status, 500);
    EXPECT_EQ(seen[1].body, "oops");
    EXPECT_EQ(seen[0].error, "No error");
}

TEST(HttpClient, ReachesTheIpv6Loopback)
{
    if (!velmora_test::has_ipv6_loopback())
        GTEST_SKIP() << "no ::1 on this machine";
    Service_Config config;
    config.host = "::1";
    config.routes = {{"/six", {{"status", 200}, {"body", "over IPv6"}}}};
    Https_Service_Process service(config);
    boost::asio::io_context owner;
    Http_Client client(owner, trusting());
    Replies replies;
    ASSERT_TRUE(client.get(service.url("/six"), {}, replies.callback()));
    const auto reply = replies.first();
    EXPECT_EQ(reply.body, "over IPv6") << reply.error;
    EXPECT_TRUE(service.requests("/six", 1).size() == 1);
    // The leaf names 127.0.0.1 too: the address check must not read past that 4-byte entry. A leaf for other
    // addresses fails.
    Service_Config wrong = config;
    // Host and routes are copied from the first service, so the certificate is the one difference
    // between the two.
    wrong.certificate = test_pki().ip_only;
    Https_Service_Process other(wrong);
    ASSERT_TRUE(client.get(other.url("/six"), {}, replies.callback()));
    // Waits for two, as the reply from the first service is already in the list; the new one is
    // seen()[1].
    ASSERT_TRUE(replies.wait(2));
    EXPECT_FALSE(replies.seen()[1].succeeded);
    EXPECT_EQ(replies.seen()[1].error, "Canceled: SSL server verification failed");
}

TEST(HttpClient, RedirectsRunInOurOwnLoop)
{
    Https_Service_Process other(routes({{"/there", {{"status", 200}, {"body", "other port"}}}}));
    Service_Config plain;
    // Without a certificate this service speaks plain http, the place that the /to-http redirect
    // must not reach.
    plain.certificate = {};
    plain.routes = {{"/plain", {{"status", 200}, {"body", "in the clear"}}}};
    Https_Service_Process http(plain);
    json table = {
        {"/moved", {{"status", 302}, {"location", "/target"}}},
        {"/target", {{"status", 200}, {"body", "arrived"}}},
        {"/relative/a", {{"status", 301}, {"location", "b?q=1"}}},
        {"/relative/b?q=1", {{"status", 200}, {"body", "relative"}}},
        {"/to-port", {{"status", 307}, {"location", other.url("/there")}}},
        {"/to-host", {{"status", 308}, {"location", "https://localhost:PORT/same-host"}}},
        {"/same-host", {{"status", 200}, {"body", "host changed"}}},
        {"/to-http", {{"status", 302}, {"location", http.url("/plain")}}},
        {"/see-other", {{"status", 303}, {"location", "/target"}}},
        {"/temporary", {{"status", 307}, {"location", "/target"}}},
        {"/no-authority", {{"status", 302}, {"location", "https:/x?://127.0.0.1:PORT/target"}}},
    };
    // Each /chain/i points to i + 1. The entry for 20 is then replaced by a 200, so a start at 0
    // takes exactly 20 redirects.
    for (int i = 0; i <= 21; ++i)
        table["/chain/" + std::to_string(i)] = {{"status", 302}, {"location", "/chain/" + std::to_string(i + 1)}};
    table["/chain/20"] = {{"status", 200}, {"body", "end of 20"}};
    // This chain does not end within 20 hops: from 100, the 20th redirect leads to 120, which
    // answers with a 21st, to 121.
    for (int i = 100; i <= 121; ++i)
        table["/chain/" + std::to_string(i)] = {{"status", 302}, {"location", "/chain/" + std::to_string(i + 1)}};
    Service_Config config = routes(table);
    // Redirects back to this service carry its port in an absolute URL, so the port has to be
    // known before the service starts. The two table entries with PORT in them are overwritten
    // with it just below.
    config.port = velmora_test::free_port(false);
    std::string to_host = "https://localhost:" + std::to_string(config.port) + "/same-host";
    config.routes["/to-host"]["location"] = to_host;
    // A host only after a "://" that is not the scheme's: the splitter sees none, and neither may the redirect.
    config.routes["/no-authority"]["location"] = "https:/x?://127.0.0.1:" + std::to_string(config.port) + "/target";
    Https_Service_Process service(config);
    boost::asio::io_context owner;
    Http_Client client(owner, trusting(60));  // one deadline covers all 20 hops, each a new TLS connection

    // status 0 stands for a failed exchange, and then body_or_error is the error text; with 200 it
    // is the body. The 302 row leaves it empty, as its Location is checked instead.
    struct Case {
        const char* what;
        std::string path;
        bool follow;
        std::string method;
        int status;
        std::string body_or_error;
    };
    const Case cases[] = {
        {"302 delivered as is", "/moved", false, "GET", 302, ""},
        {"302 followed", "/moved", true, "GET", 200, "arrived"},
        {"relative location", "/relative/a", true, "GET", 200, "relative"},
        {"to another port", "/to-port", true, "GET", 200, "other port"},
        {"to another host", "/to-host", true, "GET", 200, "host changed"},
        {"down to http", "/to-http", true, "GET", 0, "Canceled: redirect to plain http refused"},
        {"303 turns a POST into a GET", "/see-other", true, "POST", 200, "arrived"},
        {"307 keeps the POST", "/temporary", true, "POST", 200, "arrived"},
        {"20 hops", "/chain/0", true, "GET", 200, "end of 20"},
        {"21 hops", "/chain/100", true, "GET", 0, "Canceled: Maximum redirect count exceeded"},
        {"a location without an authority", "/no-authority", true, "GET", 0, "Canceled: invalid redirect location"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Replies replies;
        // Sent in every case, so the services' logs tell where a redirect kept them and where it
        // dropped them.
        const Http_Client::Headers credentials = {{"Authorization", "Bearer secret"}, {"Cookie", "session=1"}};
        if (c.method == "POST")
            ASSERT_TRUE(client.post(service.url(c.path), credentials, "payload", "text/plain", replies.callback(),
                                    c.follow));
        else
            ASSERT_TRUE(client.get(service.url(c.path), credentials, replies.callback(), c.follow));
        const auto reply = replies.first();
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(reply.error, c.body_or_error);
        } else if (c.status == 200) {
            EXPECT_EQ(reply.body, c.body_or_error);
        }
        if (c.status == 302) {
            EXPECT_EQ(reply.headers.at("location"), "/target");
        }
    }
    // The http service was never reached; a change of host dropped the credentials, the same origin kept them.
    EXPECT_TRUE(http.server().events("request").empty());
    const auto host_changed = service.requests("/same-host", 1).front();
    EXPECT_FALSE(host_changed["headers"].contains("authorization"));
    EXPECT_FALSE(host_changed["headers"].contains("cookie"));
    EXPECT_EQ(host_changed["headers"]["host"], "localhost:" + std::to_string(config.port));
    // Here the host is the same and the port differs, which is enough to count as another origin.
    const auto other_port = other.requests("/there", 1).front();
    EXPECT_FALSE(other_port["headers"].contains("authorization"));
    // Three cases arrive at /target, in table order: the followed 302, the 303 and the 307. The
    // 302 delivered as is must not ask for it, nor may the location without an authority.
    const auto targets = service.requests("/target", 3);
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0]["headers"]["authorization"], "Bearer secret");
    EXPECT_EQ(targets[1]["method"], "GET");  // after the 303
    EXPECT_EQ(targets[1]["body_length"], 0);
    EXPECT_EQ(targets[2]["method"], "POST");  // after the 307, with its body
    EXPECT_EQ(targets[2]["body_sha256"], sha256_hex("payload"));
    // An absence can't be waited for, so a short wait of 200 ms stands for it: the 21st redirect
    // must be refused before its target is asked.
    EXPECT_EQ(service.requests("/chain/121", 1, std::chrono::milliseconds(200)).size(), 0u);
}

TEST(HttpClient, RequestAndReplyHeaders)
{
    // json::array keeps the rows a list. A plain braced list of string pairs would turn into a
    // JSON object, which holds one value per name, and the second X-Dup would be lost before it
    // was served.
    Https_Service_Process service(routes(
        {{"/h", {{"status", 200},
                 {"headers", json::array({json::array({"Content-Type", "text/x-first"}), json::array({"X-Dup", "one"}),
                                          json::array({"X-Dup", "two"}), json::array({"X-Meta-A", "a"}),
                                          json::array({"X-Meta", "m"})})}}}}));
    boost::asio::io_context owner;
    Http_Client client(owner, trusting());
    Replies replies;
    std::vector<std::pair<std::string, std::string>> matching_prefix;
    std::vector<std::pair<std::string, std::string>> matching_exact;
    std::string mixed_case;
    std::string lower_case;
    bool regex_throws = false;
    // Calls the reply's methods inside the callback, on the client's thread, and leaves the
    // results in locals for the checks on the test's thread.
    auto inspect = [&](const Http_Reply& reply) {
        // The pattern must match the whole name: x-meta.* takes both x-meta-a and x-meta, while
        // x-meta alone leaves x-meta-a out.
        matching_prefix = reply.headers_matching("x-meta.*");
        matching_exact = reply.headers_matching("x-meta");
        mixed_case = reply.header("Content-Type");
        lower_case = reply.header("content-type");
        try {
            // An unbalanced parenthesis is no valid pattern. The exception is caught here because
            // it would otherwise leave the callback on the client's thread.
            reply.headers_matching("(");
        } catch (const std::regex_error&) {
            regex_throws = true;
        }
        // Must come last: once it has recorded the reply, wait(1) can return and the test reads
        // the locals written above.
        replies.callback()(reply);
    };
    ASSERT_TRUE(client.get(service.url("/h#fragment"), {{"X-Probe", "1"}, {"X-Probe", "2"}}, inspect));
    ASSERT_TRUE(replies.wait(1));
    EXPECT_EQ(lower_case, "text/x-first");
    // Reply names are kept in lower case and looked up exactly, so the mixed-case name finds
    // nothing.
    EXPECT_EQ(mixed_case, "");
    EXPECT_EQ(replies.seen()[0].headers.at("x-dup"), "one");
    EXPECT_EQ(matching_prefix.size(), 2u);
    ASSERT_EQ(matching_exact.size(), 1u);
    EXPECT_EQ(matching_exact[0].second, "m");
    EXPECT_TRUE(regex_throws);

    ASSERT_TRUE(client.get(service.url("/h"), {{"user-AGENT", "caller/1.0"}}, replies.callback()));
    ASSERT_TRUE(client.post(service.url("/h"), {}, "x", "", replies.callback()));
    // The two requests before this may still be waiting when it takes effect, but what is checked
    // of them, the caller's own User-Agent and the missing content type, does not depend on it.
    // The PUT that follows must show the new agent and keep-alive.
    client.set_options(std::nullopt, std::nullopt, std::string("owner/2.0"), true);
    ASSERT_TRUE(client.put(service.url("/h"), {}, "x", "text/plain", replies.callback()));
    ASSERT_TRUE(replies.wait(4));
    const auto events = service.requests("/h", 4);
    ASSERT_EQ(events.size(), 4u);
    // The fragment never goes out; a header named twice keeps its first value; names go out in lower case.
    EXPECT_EQ(events[0]["path"], "/h");
    EXPECT_EQ(events[0]["headers"]["x-probe"], "1");
    EXPECT_EQ(events[0]["headers"]["user-agent"], kDefaultUserAgent);
    EXPECT_EQ(events[0]["headers"]["connection"], "close");
    // header_list keeps each name as it was sent, so the search for x-probe fails if the client
    // sends X-Probe.
    bool lower_name = false;
    for (const auto& row : events[0]["header_list"])
        lower_name = lower_name || row[0] == "x-probe";
    EXPECT_TRUE(lower_name);
    // A caller's User-Agent, in any case, replaces the default instead of going out beside it.
    int agents = 0;
    // Names are lowered before they are counted, so user-AGENT and User-Agent would add to the
    // same count. The cast is needed because tolower is undefined for negative char values.
    for (const auto& row : events[1]["header_list"]) {
        std::string name = row[0];
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        agents += name == "user-agent";
    }
    EXPECT_EQ(agents, 1);
    EXPECT_EQ(events[1]["headers"]["user-agent"], "caller/1.0");
    EXPECT_FALSE(events[2]["headers"].contains("content-type"));  // an empty content type sends none
    EXPECT_EQ(events[3]["headers"]["user-agent"], "owner/2.0");
    EXPECT_FALSE(events[3]["headers"].contains("connection"));  // keep-alive on
}

TEST(HttpClient, RefusedRequestsNeverCallBack)
{
    boost::asio::io_context owner;
    Http_Client client(owner, 10);
    // Atomic, as a callback would come from the client's thread while the test's thread reads the
    // count.
    std::atomic<int> calls{0};
    auto count = [&](const Http_Reply&) { ++calls; };
    // A well-formed URL, so in the calls that use it the fault lies in the callback, the header or
    // the content type alone. Nothing needs to listen there, since each call has to be refused.
    const std::string good = "https://127.0.0.1:1/ok";
    // These five are, in turn, an empty text, a scheme without a host, a port that is no number, a
    // scheme other than http and https, and a port one above the highest, 65535.
    EXPECT_FALSE(client.get("", {}, count));
    EXPECT_FALSE(client.get("https://", {}, count));
    EXPECT_FALSE(client.get("https://h.example:port/", {}, count));
    EXPECT_FALSE(client.get("ftp://h.example/", {}, count));
    EXPECT_FALSE(client.get("https://h.example:65536/", {}, count));
    EXPECT_FALSE(client.get(good, {}, Http_Client::Reply_Callback{}));
    // A line break inside a value would end the header line on the wire and begin another,
    // X-Injected here. Header names and the content type are held to the same rule below.
    EXPECT_FALSE(client.get(good, {{"X-A", "v\r\nX-Injected: 1"}}, count));
    EXPECT_FALSE(client.get(good, {{"X-A\n", "v"}}, count));
    // The length 3 is given because the constructor without it would stop at the zero byte and
    // pass a plain v, which is valid.
    EXPECT_FALSE(client.get(good, {{"X-A", std::string("v\0w", 3)}}, count));
    EXPECT_FALSE(client.post(good, {}, "b", "text/plain\r\nX-Injected: 1", count));
    // The two calls after this are well-formed; stop() is what makes them refused.
    client.stop();
    EXPECT_FALSE(client.get(good, {}, count));
    EXPECT_FALSE(client.del(good, {}, count, false));
    client.wait_for_requests();
    EXPECT_EQ(calls.load(), 0);
}

TEST(HttpClient, FailuresCarryTheirReason)
{
    const auto& pki = test_pki();
    // Starts one service per certificate or fault, each with the single path /x. They must still
    // run when the loop below reaches their row, so the test holds them all to its end.
    auto serving = [](velmora_test::Test_Pki::Pair certificate, json route) {
        Service_Config config;
        config.certificate = std::move(certificate);
        config.routes = {{"/x", std::move(route)}};
        return std::make_unique<Https_Service_Process>(config);
    };
    const json ok = {{"status", 200}, {"body", "fine"}};
    // 65 * 16 = 1040 bytes: over the cap of 1024 used in the table, and exactly at the cap of the
    // client at the end.
    auto leaf = serving(pki.leaf, {{"status", 200}, {"body", {{"repeat", "0123456789abcdef"}, {"times", 65}}}});
    auto wrong_host = serving(pki.wrong_host, ok);
    auto ip_only = serving(pki.ip_only, ok);
    auto untrusted = serving(pki.untrusted, ok);
    auto expired = serving(pki.expired, ok);
    // This service and the next promise 10 bytes and end after 3, one by closing and the other by
    // a reset; the client has to report the two alike.
    auto cut = serving(pki.leaf, {{"status", 200}, {"body", "0123456789"}, {"close_after", 3}});
    auto reset = serving(pki.leaf, {{"status", 200}, {"body", "0123456789"}, {"reset_after", 3}});
    // Stays silent for 20 seconds against the 1-second deadline of its row, so the client gives up
    // first.
    auto silent = serving(pki.leaf, {{"silent", true}, {"seconds", 20}});
    auto plain = serving({}, ok);
    // The port was free when asked for and no service is started on it, so the connection attempt
    // has to fail.
    const std::string closed = "https://127.0.0.1:" + std::to_string(velmora_test::free_port(false)) + "/x";
    const std::string localhost_ip_only = "https://localhost:" + std::to_string(ip_only->port()) + "/x";
    const std::string http_to_tls = "http://127.0.0.1:" + std::to_string(leaf->port()) + "/x";
    const std::string tls_to_plain = "https://127.0.0.1:" + std::to_string(plain->port()) + "/x";
    // Without the test CA's file the client is left with the anchors it has by itself, and the CA
    // that signed leaf is not among them.
    Client_Settings system_only = trusting(10);
    system_only.ca_file.clear();
    // An anchors file that can't be read has to fail the request, although the service itself is
    // in order.
    Client_Settings missing_anchors = trusting(10);
    missing_anchors.ca_file = "/nonexistent/ca.pem";

    const std::string verify = "Canceled: SSL server verification failed";
    struct Case {
        const char* what;
        Client_Settings settings;
        std::string url;
        std::string error;
    };
    // The first argument of trusting is the deadline in seconds, the second the cap on the body in
    // bytes.
    const Case cases[] = {
        {"nothing listens", trusting(), closed, "Canceled: Could not establish connection"},
        {"certificate of another CA", system_only, leaf->url("/x"), verify},
        {"wrong host name", trusting(), wrong_host->url("/x"), verify},
        {"localhost against an IP-only leaf", trusting(), localhost_ip_only, verify},
        {"untrusted CA", trusting(), untrusted->url("/x"), verify},
        {"expired", trusting(), expired->url("/x"), verify},
        {"cut after 3 bytes", trusting(), cut->url("/x"), "Canceled: Failed to read connection"},
        {"reset after 3 bytes", trusting(), reset->url("/x"), "Canceled: Failed to read connection"},
        {"silent", trusting(1), silent->url("/x"), "Canceled: Connection timed out"},
        {"http to a TLS port", trusting(), http_to_tls, "Canceled: Failed to read connection"},
        {"TLS to a plain port", trusting(), tls_to_plain, "Canceled: SSL connection failed"},
        {"body over the cap", trusting(10, 1024), leaf->url("/x"), "Canceled: body too large"},
        {"anchors file missing", missing_anchors, leaf->url("/x"), "Canceled: trust anchors could not be loaded"},
    };
    boost::asio::io_context owner;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Replies replies;
        // Declared after replies and so destroyed before it: the client's destructor waits for its
        // thread, and no callback can meet a Replies that is gone.
        Http_Client client(owner, c.settings);
        ASSERT_TRUE(client.get(c.url, {}, replies.callback()));
        const auto reply = replies.first();
        EXPECT_FALSE(reply.succeeded);
        // A failure hands over nothing of the reply: the services that cut the body had begun one
        // with status 200 and 3 bytes, and neither may show.
        EXPECT_EQ(reply.status, 0);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(reply.error, c.error);
    }
    // The same client at the cap's edge succeeds.
    Replies replies;
    // The cap is inclusive: a body of 1040 bytes passes a cap of 65 * 16 = 1040.
    Http_Client client(owner, trusting(10, 65 * 16));
    ASSERT_TRUE(client.get(leaf->url("/x"), {}, replies.callback()));
    EXPECT_TRUE(replies.first().succeeded);
}

TEST(HttpClient, ThroughAProxy)
{
    velmora_test::Tinyproxy_Process proxy;
    Service_Config plain;
    plain.certificate = {};
    plain.routes = {{"/p", {{"status", 200}, {"body", "via proxy"}}}};
    Https_Service_Process http(plain);
    Https_Service_Process https(routes({{"/s", {{"status", 200}, {"body", "tunnelled"}}}}));
    Service_Config wrong;
    // The certificate is wrong for the target, and the proxy has no part in it: the client must
    // check the far end of the tunnel, not trust it for having come through.
    wrong.certificate = test_pki().wrong_host;
    Https_Service_Process wrong_host(wrong);
    boost::asio::io_context owner;
    Http_Client through(owner, [&] {
        Client_Settings settings = trusting();
        settings.proxy = Proxy{"127.0.0.1", proxy.port()};
        return settings;
    }());
    Replies replies;
    ASSERT_TRUE(through.get(http.url("/p"), {}, replies.callback()));
    ASSERT_TRUE(through.post(http.url("/p"), {}, "body", "text/plain", replies.callback()));
    ASSERT_TRUE(through.get(https.url("/s"), {}, replies.callback()));
    ASSERT_TRUE(through.get(wrong_host.url("/x"), {}, replies.callback()));
    ASSERT_TRUE(replies.wait(4));
    const auto seen = replies.seen();
    EXPECT_EQ(seen[0].body, "via proxy");
    EXPECT_EQ(seen[1].body, "via proxy");
    EXPECT_EQ(seen[2].body, "tunnelled");
    EXPECT_EQ(seen[3].error, "Canceled: SSL server verification failed");
    const auto events = http.requests("/p", 2);
    ASSERT_EQ(events.size(), 2u);
    // The proxy adds this header, so it proves the way the request took; the direct requests below
    // must lack it.
    EXPECT_TRUE(events[0]["headers"].contains("via"));
    EXPECT_EQ(events[1]["body_sha256"], sha256_hex("body"));
    // A plain http request is handed to the proxy itself, while https asks it for a tunnel with
    // CONNECT, which leaves a line in its log.
    EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos);

    // An empty proxy host or port 0 goes direct.
    for (const Proxy& none : {Proxy{"", proxy.port()}, Proxy{"127.0.0.1", 0}}) {
        Replies direct;
        Http_Client client(owner, none, 10);
        ASSERT_TRUE(client.get(http.url("/p"), {}, direct.callback()));
        EXPECT_EQ(direct.first().body, "via proxy");
    }
    // Two requests came through the proxy and two went direct, so the direct ones are at indexes 2
    // and 3.
    const auto later = http.requests("/p", 4);
    ASSERT_EQ(later.size(), 4u);
    EXPECT_FALSE(later[2]["headers"].contains("via"));
    EXPECT_FALSE(later[3]["headers"].contains("via"));
}

TEST(HttpClient, OneDeadlineForTheWholeExchange)
{
    // 16 bytes at 0.6 s apiece take about 9 s, while no gap between two bytes reaches the deadline
    // of 1 s. Within that second bytes can go out at about 0 and 0.6 s, which stays below the 4
    // checked at the end.
    Https_Service_Process service(routes({{"/drip", {{"status", 200}, {"body", "0123456789abcdef"}, {"drip", 0.6}}}}));
    boost::asio::io_context owner;
    Http_Client client(owner, trusting(1));
    Replies replies;
    ASSERT_TRUE(client.get(service.url("/drip"), {}, replies.callback()));
    client.wait_for_requests();
    const auto reply = replies.first();
    EXPECT_EQ(reply.error, "Canceled: Connection timed out");
    // Each byte came within the per-operation time-out; only one deadline for the whole stops the drip early.
    EXPECT_LT(service.server().events("sent").size(), 4u);
}

TEST(HttpClient, CancelStopAndDestroy)
{
    // The three blocks share this service, so their waits for /silent count up: 1, 2, 3. Its 30
    // seconds of silence and the clients' 60-second deadline leave the cancel, the stop or the
    // destruction to end the exchange.
    Https_Service_Process service(routes({{"/silent", {{"silent", true}, {"seconds", 30}}},
                                          {"/fast", {{"status", 200}, {"body", "fast"}}}}));
    boost::asio::io_context owner;
    {
        // cancel_all: the running request's callback comes at once; queued ones never.
        Replies replies;
        Http_Client client(owner, trusting(60));
        ASSERT_TRUE(client.get(service.url("/silent"), {}, replies.callback()));
        ASSERT_TRUE(client.get(service.url("/fast"), {}, replies.callback()));
        ASSERT_TRUE(client.get(service.url("/fast"), {}, replies.callback()));
        // Makes sure the first request is running before the cancel: if it were still queued it
        // would be dropped without a callback, and the wait below would fail.
        ASSERT_EQ(service.requests("/silent", 1).size(), 1u);
        client.cancel_all();
        ASSERT_TRUE(replies.wait(1, std::chrono::seconds(10)));
        // Lets the client finish what it still has to do, so a wrong callback from a dropped
        // request would be in the list when its size is checked.
        client.wait_for_requests();
        const auto seen = replies.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].error, "Canceled: Connection handling canceled");
        EXPECT_TRUE(service.requests("/fast", 1, std::chrono::milliseconds(200)).empty());
        // The client still takes requests.
        ASSERT_TRUE(client.get(service.url("/fast"), {}, replies.callback()));
        // Two, as the canceled reply is already recorded as the first.
        ASSERT_TRUE(replies.wait(2));
        EXPECT_EQ(replies.seen()[1].body, "fast");
    }
    {
        // stop: no callback, and nothing more is accepted.
        Replies replies;
        Http_Client client(owner, trusting(60));
        ASSERT_TRUE(client.get(service.url("/silent"), {}, replies.callback()));
        ASSERT_EQ(service.requests("/silent", 2).size(), 2u);
        client.stop();
        EXPECT_FALSE(client.get(service.url("/fast"), {}, replies.callback()));
        // The list is read after this wait, so that an empty one means no callback came, not that
        // it is late.
        client.cancel_and_wait();
        EXPECT_TRUE(replies.seen().empty());
    }
    {
        // Destroyed mid-exchange: no callback; the destructor waits for the worker.
        Replies replies;
        // Held by pointer so that the client can be destroyed at a chosen point, with the exchange
        // running and replies still there to record a callback.
        auto client = std::make_unique<Http_Client>(owner, trusting(60));
        ASSERT_TRUE(client->get(service.url("/silent"), {}, replies.callback()));
        ASSERT_EQ(service.requests("/silent", 3).size(), 3u);
        client.reset();
        EXPECT_TRUE(replies.seen().empty());
    }
}

TEST(HttpClient, RequestsRunOneAfterTheOther)
{
    // The 0.2 s delay keeps the first exchange open while /second is queued, so the request made
    // from the callback finds one already waiting.
    Https_Service_Process service(routes({{"/first", {{"status", 200}, {"body", "first"}, {"delay", 0.2}}},
                                          {"/second", {{"status", 200}, {"body", "second"}}},
                                          {"/third", {{"status", 200}, {"body", "third"}}}}));
    boost::asio::io_context owner;
    Http_Client client(owner, trusting());
    Replies replies;
    bool chained = false;
    ASSERT_TRUE(client.get(service.url("/first"), {}, [&](const Http_Reply& reply) {
        // A request made from a callback queues behind the ones already waiting.
        chained = client.get(service.url("/third"), {}, replies.callback());
        replies.callback()(reply);
    }));
    ASSERT_TRUE(client.get(service.url("/second"), {}, replies.callback()));
    ASSERT_TRUE(replies.wait(3));
    client.wait_for_requests();
    EXPECT_TRUE(chained);
    const auto seen = replies.seen();
    EXPECT_EQ(seen[0].body, "first");
    EXPECT_EQ(seen[1].body, "second");
    EXPECT_EQ(seen[2].body, "third");
    // The callbacks come from a thread other than the test's, and the same one serves the first
    // and the last.
    EXPECT_NE(seen[0].thread, std::this_thread::get_id());
    EXPECT_EQ(seen[0].thread, seen[2].thread);
}

// The client port of each of the last `count` requests of `path` once there are `total` of them.
static std::vector<int> ports_of(const Https_Service_Process& service, const std::string& path, size_t total, size_t count)
{
    const auto events = service.requests(path, total, std::chrono::seconds(30));
    std::vector<int> ports;
    // Takes the tail: 6 events and a count of 3 begin at index 3. The size check keeps the
    // unsigned subtraction from wrapping when fewer came; the list is then shorter than count.
    for (size_t i = events.size() >= count ? events.size() - count : 0; i < events.size(); ++i)
        ports.push_back(events[i]["client_port"].get<int>());
    return ports;
}

TEST(HttpClient, WithKeepAliveTheNextRequestGoesOverTheSameConnection)
{
    Https_Service_Process service(routes({{"/kept", {{"status", 200}, {"body", "kept"}, {"keep_alive", true}}},
                                          {"/closing", {{"status", 200}, {"body", "closing"}}}}));
    boost::asio::io_context owner;
    const std::string body = bytes_of(100 * 1024, 5);
    struct Case {
        bool keep_alive;
        std::string path;
        size_t connections;  // that three requests take
    };
    // Without keep-alive, or when the server closes after its reply, every request has a connection of its own.
    const Case cases[] = {{true, "/kept", 1}, {false, "/kept", 3}, {true, "/closing", 3}};
    // Requests per path over all cases, since the service's log goes on between them: /kept stands
    // at 3 after the first case and at 6 after the second, whose own three are the last in the
    // log.
    std::map<std::string, size_t> sent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.keep_alive ? " kept alive" : ""));
        Client_Settings settings = trusting();
        settings.keep_alive = c.keep_alive;
        Http_Client client(owner, settings);
        for (int i = 0; i < 3; ++i) {
            Replies replies;
            ASSERT_TRUE(client.post(service.url(c.path), {}, body, "application/octet-stream", replies.callback()));
            const auto reply = replies.first();
            EXPECT_TRUE(reply.succeeded) << reply.error;
            // Each route answers with its own name, so /kept must give kept.
            EXPECT_EQ(reply.body, c.path.substr(1));
        }
        sent[c.path] += 3;
        const std::vector<int> ports = ports_of(service, c.path, sent[c.path], 3);
        // A connection keeps its client port for life, so the number of different ports is the
        // number of connections: one port seen three times counts as 1.
        EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), c.connections);
        // Reads all requests of the path so far; a body sent over a reused connection must arrive
        // as whole as one sent over a new connection.
        for (const auto& event : service.requests(c.path, sent[c.path], std::chrono::seconds(30)))
            EXPECT_EQ(event["body_sha256"], sha256_hex(body));
    }
}

// A kept connection the server closes unanswered (as when it closed it for idling while the request crossed):
// the request goes out once more on a new connection, whole, and only once.
TEST(HttpClient, AKeptConnectionTheServerClosedIsReplacedOnce)
{
    // drop makes the service close without a reply: with reused it does so on a connection that
    // has served a request before, with always on a new one as well.
    Https_Service_Process service(
        routes({{"/open", {{"status", 200}, {"body", "open"}, {"keep_alive", true}}},
                {"/closed-when-reused", {{"status", 200}, {"body", "answered"}, {"keep_alive", true}, {"drop", "reused"}}},
                {"/closed", {{"drop", "always"}}}}));
    boost::asio::io_context owner;
    Client_Settings settings = trusting();
    settings.keep_alive = true;
    Http_Client client(owner, settings);
    const std::string body = bytes_of(64 * 1024, 6);
    // Checks with EXPECT because gtest's ASSERT macros need a function that returns void, and this
    // one returns the reply.
    const auto post = [&](const std::string& path) {
        Replies replies;
        EXPECT_TRUE(client.post(service.url(path), {}, body, "application/octet-stream", replies.callback()));
        return replies.first();
    };
    // Opens the connection that the next request will find kept; its client port is the mark by
    // which the reuse is recognised.
    const auto opened = post("/open");
    ASSERT_TRUE(opened.succeeded) << opened.error;
    const int first_port = ports_of(service, "/open", 1, 1).at(0);

    const auto answered = post("/closed-when-reused");
    EXPECT_TRUE(answered.succeeded) << answered.error;
    EXPECT_EQ(answered.body, "answered");
    // One call leaves two log entries: the first came over the kept port after the one /open
    // request (served_before 1), the second over a fresh connection (served_before 0) with the
    // body in full.
    const auto retried = service.requests("/closed-when-reused", 2, std::chrono::seconds(30));
    ASSERT_EQ(retried.size(), 2u);
    EXPECT_EQ(retried[0]["client_port"], first_port);
    EXPECT_EQ(retried[0]["served_before"], 1);
    EXPECT_NE(retried[1]["client_port"], first_port);
    EXPECT_EQ(retried[1]["served_before"], 0);
    EXPECT_EQ(retried[1]["body_sha256"], sha256_hex(body));

    // Closed on the kept connection and on the new one: a failure after the second try.
    EXPECT_FALSE(post("/closed").succeeded);
    // The client's next request comes after every try of the failed one.
    EXPECT_TRUE(post("/open").succeeded);
    // Requests run in turn, so once the second /open is logged no further try of /closed can
    // follow, and the count of 2 below is final.
    service.requests("/open", 2, std::chrono::seconds(30));
    const auto closed = service.requests("/closed", 2, std::chrono::seconds(30));
    ASSERT_EQ(closed.size(), 2u);
    // The kept connection is now the one that answered the retry above, which is why it has served
    // one request.
    EXPECT_EQ(closed[0]["served_before"], 1);
    EXPECT_EQ(closed[1]["served_before"], 0);
}

// Raw replies that never end the part outside the body: each is cut once the library would hold 64 KiB of it,
// whatever the deadline; framing within the bounds still reads.
TEST(HttpClient, ReplyHeadsAndChunkLinesAreBounded)
{
    // 4096 bytes per repetition, so 16 of them reach 64 KiB.
    const std::string header_block(4096, 'a');
    // 16384 is 0x4000, the size that the chunk lines below give in hex.
    const std::string chunk(16384, 'c');
    // A head of nearly 64 KiB (in lines the library takes) and eight chunks of 16 KiB, in parts (the service's
    // config is one argument).
    const json chunked = json::array({"HTTP/1.1 200 OK\r\n", {{"repeat", "X-Big: " + std::string(7900, 'b') + "\r\n"}, {"times", 7}},
                                      "Transfer-Encoding: chunked\r\n\r\n",
                                      {{"repeat", "4000\r\n" + chunk + "\r\n"}, {"times", 8}}, "0\r\n\r\n"});
    // A well-formed head and first chunk, so the two rows that use it fail at the second size
    // line, once the body has begun.
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
    struct Case {
        const char* what;
        json route;
        std::string error;  // empty: a reply
    };
    // The third row repeats 512 lines of 8 bytes, again 4096 at a time: each line is short, so a
    // bound on the single line would not stop it. The zeros of the fourth are digits of a size
    // that stays 0 and whose line never ends.
    const Case cases[] = {
        {"an endless status line", {{"raw", "HTTP/1.1 200 "}, {"then_repeat", header_block}}, "Canceled: reply head too large"},
        {"an endless header line", {{"raw", "HTTP/1.1 200 OK\r\nX-Long: "}, {"then_repeat", header_block}},
         "Canceled: reply head too large"},
        {"endless header lines", {{"raw", "HTTP/1.1 200 OK\r\n"}, {"then_repeat", {{"repeat", "X-A: b\r\n"}, {"times", 512}}}},
         "Canceled: reply head too large"},
        {"an endless chunk-size line", {{"raw", chunked_head}, {"then_repeat", std::string(4096, '0')}},
         "Canceled: reply framing too large"},
        {"an endless chunk extension", {{"raw", chunked_head + "5;"}, {"then_repeat", header_block}},
         "Canceled: reply framing too large"},
        {"a large head and large chunks within the bounds", {{"raw", chunked}}, ""},
    };
    std::map<std::string, json> table;
    // Routes are named by index, and the request loop below uses the same numbers.
    for (size_t i = 0; i < std::size(cases); ++i)
        table["/" + std::to_string(i)] = cases[i].route;
    // Clearing the certificate turns the second round into plain http; the same bounds and error
    // texts must hold on both.
    for (bool tls : {true, false}) {
        Service_Config config = routes(table);
        if (!tls)
            config.certificate = {};
        Https_Service_Process service(config);
        boost::asio::io_context owner;
        // One client serves the whole table, so a reply that was cut must leave it able to make
        // the next request.
        Http_Client client(owner, trusting(60));
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(std::string(cases[i].what) + (tls ? " over TLS" : " in the clear"));
            Replies replies;
            ASSERT_TRUE(client.get(service.url("/" + std::to_string(i)), {}, replies.callback()));
            const auto reply = replies.first();
            EXPECT_EQ(reply.error, cases[i].error.empty() ? "No error" : cases[i].error);
            if (cases[i].error.empty()) {
                EXPECT_EQ(reply.status, 200);
                // 8 * 16384 = 131072 bytes: the chunk-size lines must not end up in the body.
                EXPECT_EQ(reply.body.size(), 8 * chunk.size());
            }
        }
    }
}

// Two different lengths leave the reply's end unknown: the reply is refused, not read by the first.
TEST(HttpClient, RepliesWithConflictingLengthsAreRefused)
{
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    // The body is 5 bytes long in all three. Read by the first length, /two and /listed would give
    // hel; /same repeats one value under two spellings of the name and has to pass.
    Https_Service_Process service(routes({
        {"/two", {{"raw", head + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nhello"}}},
        {"/listed", {{"raw", head + "Content-Length: 3, 5\r\n\r\nhello"}}},
        {"/same", {{"raw", head + "Content-Length: 5\r\ncontent-length: 5\r\n\r\nhello"}}},
    }));
    boost::asio::io_context owner;
    Http_Client client(owner, trusting());
    Replies replies;
    for (const char* path : {"/two", "/listed", "/same"})
        ASSERT_TRUE(client.get(service.url(path), {}, replies.callback()));
    ASSERT_TRUE(replies.wait(3));
    const auto seen = replies.seen();
    EXPECT_EQ(seen[0].error, "Canceled: conflicting Content-Length");
    EXPECT_EQ(seen[1].error, "Canceled: conflicting Content-Length");
    EXPECT_EQ(seen[2].body, "hello");
}

// A body that ends with the connection, cut by the deadline or a cancel, is no reply.
TEST(HttpClient, ABodyCutByTheDeadlineOrACancelIsNoReply)
{
    // With neither a length nor chunks the body ends where the connection does, so a cut could
    // pass for a proper end. hold keeps the connection open for 30 s, longer than the first client
    // waits.
    Https_Service_Process service(routes(
        {{"/open", {{"raw", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nthe start"}, {"hold", true}, {"seconds", 30}}}}));
    boost::asio::io_context owner;
    {
        Http_Client client(owner, trusting(1));
        Replies replies;
        ASSERT_TRUE(client.get(service.url("/open"), {}, replies.callback()));
        const auto reply = replies.first();
        EXPECT_FALSE(reply.succeeded);
        EXPECT_EQ(reply.error, "Canceled: Connection timed out");
        // The start of the body was sent before the deadline, and it must not be handed out as if
        // it were the whole.
        EXPECT_EQ(reply.body, "");
    }
    // A deadline of 60 s, beyond the service's 30, leaves the cancel to end this exchange.
    Http_Client client(owner, trusting(60));
    Replies replies;
    ASSERT_TRUE(client.get(service.url("/open"), {}, replies.callback()));
    // The second request's head and first bytes are out (the first request's were the first "sent"): cancel.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The events are those of the whole service, so the second one belongs to this client. The
    // loop gives up after 20 s, and the ASSERT then stops the test instead of letting it cancel
    // too early.
    while (service.server().events("sent").size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(service.server().events("sent").size(), 2u);
    client.cancel_all();
    const auto reply = replies.first();
    EXPECT_FALSE(reply.succeeded);
    EXPECT_EQ(reply.error, "Canceled: Connection handling canceled");
}

// gzip is undone only when the caller asked for a coding; otherwise the bytes come as sent, held to the cap as
// sent, and the request says so.
TEST(HttpClient, ACodingIsUndoneOnlyWhenAskedFor)
{
    const std::string text(1 << 20, 'z');
    // mtime=0 keeps the clock out of the gzip header, so the bytes do not vary from run to run; as
    // hex they can travel in the service's JSON config.
    const auto packed = velmora_test::run_python(
        "import gzip, sys; sys.stdout.write(gzip.compress(b'z' * (1 << 20), mtime=0).hex())");
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    const json gzipped = {{"status", 200},
                          {"headers", {{"Content-Encoding", "gzip"}}},
                          {"body", {{"hex", packed.out}}}};
    Https_Service_Process service(routes({{"/z", gzipped}}));
    const std::string bytes = velmora_test::from_hex(packed.out);
    boost::asio::io_context owner;
    // 64 KiB lies between the two sizes: the packed bytes fit, and the 1 MiB they decode to does
    // not.
    Http_Client client(owner, trusting(60, 64 * 1024));
    Replies replies;
    ASSERT_TRUE(client.get(service.url("/z"), {}, replies.callback()));
    ASSERT_TRUE(client.get(service.url("/z"), {{"Accept-Encoding", "gzip"}}, replies.callback()));
    // 2 << 20 is 2 MiB, room enough for the decoded text.
    Http_Client roomy(owner, trusting(60, 2 << 20));
    Replies decoded;
    ASSERT_TRUE(roomy.get(service.url("/z"), {{"Accept-Encoding", "gzip"}}, decoded.callback()));
    ASSERT_TRUE(replies.wait(2));
    const auto seen = replies.seen();
    EXPECT_TRUE(seen[0].succeeded);
    // Compared inside EXPECT_TRUE with the size printed, since EXPECT_EQ would dump both binary
    // strings on a failure.
    EXPECT_TRUE(seen[0].body == bytes) << seen[0].body.size() << " bytes";
    EXPECT_EQ(seen[0].headers.at("content-encoding"), "gzip");
    EXPECT_EQ(seen[1].error, "Canceled: body too large");  // decoded, it passes the cap
    EXPECT_TRUE(decoded.first().body == text) << decoded.first().body.size() << " bytes";
    // The two clients' requests come in either order.
    std::multiset<std::string> asked;
    // A request without the header would be entered as none and break the comparison. The one
    // whose caller named no coding must say identity, and the other two carry the caller's gzip.
    for (const auto& request : service.requests("/z", 3))
        asked.insert(request["headers"].value("accept-encoding", "none"));
    EXPECT_EQ(asked, (std::multiset<std::string>{"gzip", "gzip", "identity"}));
    EXPECT_EQ(Client_Settings{}.max_body_bytes, 64u * 1024 * 1024);  // every client has a cap
}

// An exchange cut by its deadline shuts its socket down under TLS, whose teardown then writes: in a process that
// leaves SIGPIPE as it comes (this test runs itself again as one), that must not end it.
TEST(HttpClient, ACutTlsExchangeNeverRaisesSigpipe)
{
    // Set in the child that the parent part below starts. Without this branch and its return, the
    // child would start a service and a child of its own in turn.
    if (const char* url = std::getenv("VELMORA_SIGPIPE_CHILD_URL")) {
        // Nothing here may run a child program: the test tools ignore SIGPIPE when they do.
        signal(SIGPIPE, SIG_DFL);
        boost::asio::io_context owner;
        Client_Settings settings;
        settings.timeout_seconds = 1;
        settings.ca_file = std::getenv("VELMORA_SIGPIPE_CHILD_CA");  // the parent's test CA
        // Each round has a client of its own, so a TLS connection is opened, cut and torn down
        // three times.
        for (int i = 0; i < 3; ++i) {
            Http_Client client(owner, settings);
            Replies replies;
            ASSERT_TRUE(client.get(url, {}, replies.callback()));
            EXPECT_EQ(replies.first().error, "Canceled: Connection timed out");
        }
        std::printf("survived\n");
        return;
    }
    // 16 bytes at 0.2 s apiece take about 3 s, so the child's 1-second deadline falls in the
    // middle of the body, with the TLS session up.
    Https_Service_Process service(routes({{"/drip", {{"status", 200}, {"body", "0123456789abcdef"}, {"drip", 0.2}}}}));
    // readlink writes no terminator; the zeroed buffer and the size less one leave a zero at the
    // end.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // env sets the two variables for the child alone, and the filter keeps it to this one test.
    const auto child = velmora_test::run_process(
        {"env", "VELMORA_SIGPIPE_CHILD_URL=" + service.url("/drip"), "VELMORA_SIGPIPE_CHILD_CA=" + test_pki().ca_file, self,
         "--gtest_filter=HttpClient.ACutTlsExchangeNeverRaisesSigpipe"},
        {}, std::chrono::seconds(120));
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    // The exit code is not enough, since a run whose filter matched no test would exit with 0 as
    // well; this line proves that the three rounds went through to the end.
    EXPECT_NE(child.out.find("survived"), std::string::npos) << child.out;
}
