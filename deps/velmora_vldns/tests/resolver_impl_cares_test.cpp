// The DNS resolver thread against real DNS servers on loopback (dnsmasq, and the Python DNS stub where the
// traffic itself is looked at): "localhost" without traffic, the SRV and A reductions and their random choices,
// c-ares's codes for failures, batches, shutdown, the fallback merge and the error category.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dnsmasq_process.h"
#include "test_tools.h"
#include "tool_server_process.h"
#include "velmora_vldns/src/client/impl/dns_error.h"
#include "velmora_vldns/tests/vldns_fixture.h"

using namespace com::velmora::vldns;
using velmora_test::Answer_Collector;
using velmora_test::Loopback_Resolver;

namespace {

// Asks `count` questions (at most 64 at once) and counts the host of each answer's first record; a second
// record, when there is one, is counted under "second:" + host.
std::map<std::string, int> draw(Loopback_Resolver& r, const std::string& name, int type, int count)
{
    // Questions go out in batches: 10000 draws make 156 batches of 64 and a last one of 16.
    std::map<std::string, int> seen;
    int asked = 0;
    while (asked < count) {
        // A new collector for each batch keeps answers() down to this batch; with a shared one the
        // earlier answers would be counted again.
        Answer_Collector collector;
        const int batch = std::min(64, count - asked);
        for (int i = 0; i < batch; ++i)
            r.impl->add_query(collector.step(name, type, r.impl));
        EXPECT_TRUE(collector.wait(batch));
        for (const auto& answer : collector.answers()) {
            EXPECT_FALSE(answer.ec) << answer.ec.message();
            if (!answer.records.empty())
                ++seen[answer.records[0].host];
            // The key also holds the port, as in "second:t3.vltest:9003", so a right target with a
            // wrong port is not counted as a match.
            if (answer.records.size() > 1)
                ++seen["second:" + answer.records[1].host + ":" + std::to_string(answer.records[1].port)];
            // No name drawn here has more than two priorities, and a reduced answer holds one
            // record for each priority.
            EXPECT_LE(answer.records.size(), 2u);
        }
        asked += batch;
    }
    return seen;
}

// |observed - n p| within five standard deviations of the binomial count.
void expect_binomial(int observed, int n, double p)
{
    // For n = 10000 and p = 0.6 sigma is about 49, so counts from 5756 to 6244 pass. At five sigma
    // a correct random choice fails a check less than once in a million runs.
    const double sigma = std::sqrt(n * p * (1 - p));
    EXPECT_LE(std::abs(observed - n * p), 5 * sigma) << "observed " << observed << " of " << n << ", p = " << p;
}

// The port fills both port fields of the entry. The default of 53 makes these values compare equal
// to the built-in fallback servers in the merge test.
Dns_Server server(const char* address, uint16_t port = 53)
{
    return {boost::asio::ip::make_address(address), port, port};
}

}  // namespace

TEST(ResolverLocalhost, AddressAnsweredWithoutTrafficSrvSent)
{
    // With an empty configuration the stub knows no names, so whatever does reach it is answered
    // as not found.
    velmora_test::Tool_Server_Process stub(velmora_test::kDnsStubScript, nlohmann::json::object());
    Loopback_Resolver r(velmora_test::loopback_settings(stub.port()));
    Answer_Collector collector;
    r.impl->add_query(collector.step("localhost", Dns_Type_A, r.impl));
    r.impl->add_query(collector.step("localhost", Dns_Type_AAAA, r.impl));
    // Both address answers must be in before the SRV question is asked. That fixes the SRV answer
    // at index 2, which the checks below rely on.
    ASSERT_TRUE(collector.wait(2));
    r.impl->add_query(collector.step("localhost", Dns_Type_SRV, r.impl));
    ASSERT_TRUE(collector.wait(3));

    auto answers = collector.answers();
    // The A and AAAA answers may arrive in either order, so they are looked up by address and not
    // by index.
    std::map<std::string, std::error_code> by_host;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(answers[i].records.size(), 1u);
        EXPECT_EQ(answers[i].records[0].port, 0);
        EXPECT_FALSE(answers[i].ec);
        by_host[answers[i].records[0].host] = answers[i].ec;
    }
    EXPECT_EQ(by_host.count("127.0.0.1"), 1u);
    EXPECT_EQ(by_host.count("::1"), 1u);
    EXPECT_EQ(answers[2].ec, make_dns_error(4)) << answers[2].ec.message();  // the stub knows no such name

    // The stub may report its query after the answer has already arrived here.
    ASSERT_TRUE(stub.wait_for("query", std::chrono::seconds(5)));
    const auto queries = stub.events("query");
    // Exactly one query at the stub, the SRV one, proves that the two address questions were
    // answered without any traffic.
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0]["name"], "localhost");
    EXPECT_EQ(queries[0]["type"], "SRV");
}

TEST(ResolverLocalhost, SystemConfigurationRoad)
{
    // Default settings read the system's servers for the channel; "localhost" still needs no traffic.
    Resolver_Impl_CAres resolver;
    Answer_Collector collector;
    resolver.add_query(collector.step("localhost", Dns_Type_A, &resolver));
    ASSERT_TRUE(collector.wait(1));
    EXPECT_EQ(collector.answers()[0].records, (std::vector<VLDNSHostTuple>{{"127.0.0.1", 0}}));
    EXPECT_FALSE(collector.answers()[0].ec);
    // Locals are destroyed in reverse order, so the collector goes before the resolver. Shutting
    // down here ends the resolver's work while the collector still exists.
    resolver.shutdown();
}

TEST(ResolverReductions, SrvOneTargetPerPriorityPickedByWeight)
{
    // The fields after the target are port, priority and weight. t1 and t2 share priority 10 with
    // weights 60 and 40, and t3 is alone at priority 20.
    velmora_test::Dnsmasq_Process dns({{"--srv-host=_vl3._udp.w.vltest,t1.vltest,9001,10,60",
                                        "--srv-host=_vl3._udp.w.vltest,t2.vltest,9002,10,40",
                                        "--srv-host=_vl3._udp.w.vltest,t3.vltest,9003,20,5"}});
    Loopback_Resolver r(velmora_test::loopback_settings(dns.port()));
    const int n = 10000;
    auto seen = draw(r, "_vl3._udp.w.vltest", Dns_Type_SRV, n);
    // A lower priority number is preferred, so the first record of each answer must be t1 or t2.
    // One of the two is picked per answer, never both.
    EXPECT_EQ(seen["t1.vltest"] + seen["t2.vltest"], n);
    EXPECT_EQ(seen["second:t3.vltest:9003"], n);
    // The share is 60 / (60 + 40) = 0.6. The weight of t3 plays no part, since weights only
    // compete within one priority.
    expect_binomial(seen["t1.vltest"], n, 0.6);
}

TEST(ResolverReductions, EvenChoices)
{
    struct Case {
        const char* what;
        std::vector<std::string> records;
        std::string name;
        int type;
        std::vector<std::string> picks;
    };
    // With all weights at 0 there is no total to draw from, so the choice within the group has to
    // be even. An address answer is likewise cut down to one address picked evenly.
    const std::vector<Case> cases = {
        {"SRV group whose weights are all 0",
         {"--srv-host=_vl3._udp.z.vltest,t1.vltest,9001,10,0", "--srv-host=_vl3._udp.z.vltest,t2.vltest,9002,10,0",
          "--srv-host=_vl3._udp.z.vltest,t3.vltest,9003,10,0"},
         "_vl3._udp.z.vltest",
         Dns_Type_SRV,
         {"t1.vltest", "t2.vltest", "t3.vltest"}},
        {"A answer of three addresses",
         {"--host-record=three.vltest,127.0.0.11", "--host-record=three.vltest,127.0.0.12",
          "--host-record=three.vltest,127.0.0.13"},
         "three.vltest",
         Dns_Type_A,
         {"127.0.0.11", "127.0.0.12", "127.0.0.13"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        velmora_test::Dnsmasq_Process dns({c.records});
        Loopback_Resolver r(velmora_test::loopback_settings(dns.port()));
        const int n = 10000;
        // Not const, because operator[] adds a zero count for a pick that never came up. Such a
        // pick then fails the binomial check.
        auto seen = draw(r, c.name, c.type, n);
        int total = 0;
        for (const auto& pick : c.picks) {
            total += seen[pick];
            // With three picks p is 1/3 and sigma about 47, so each count must lie between 3098
            // and 3569.
            expect_binomial(seen[pick], n, 1.0 / c.picks.size());
        }
        // The picks must account for every answer; a shortfall means an answer was empty or named
        // some other host.
        EXPECT_EQ(total, n);
    }
}

TEST(ResolverReductions, AaaaAndCnameAnswers)
{
    // The first name has both families, so the AAAA question must not bring back its IPv4 address.
    // For the alias the answer also holds a CNAME record, which must be passed over in favour of
    // the address.
    velmora_test::Dnsmasq_Process dns({{"--host-record=both.vltest,127.0.0.5,2001:db8::5",
                                        "--cname=alias.vltest,both.vltest"}});
    Loopback_Resolver r(velmora_test::loopback_settings(dns.port()));
    Answer_Collector collector;
    r.impl->add_query(collector.step("both.vltest", Dns_Type_AAAA, r.impl));
    r.impl->add_query(collector.step("alias.vltest", Dns_Type_A, r.impl));
    ASSERT_TRUE(collector.wait(2));
    // The two questions run together and may finish in either order. The key is the name that was
    // asked, so the alias must be reported as itself and not as its target.
    std::map<std::string, std::vector<VLDNSHostTuple>> by_name;
    for (const auto& a : collector.answers()) {
        EXPECT_FALSE(a.ec) << a.name << ": " << a.ec.message();
        by_name[a.name] = a.records;
    }
    EXPECT_EQ(by_name["both.vltest"], (std::vector<VLDNSHostTuple>{{"2001:db8::5", 0}}));
    EXPECT_EQ(by_name["alias.vltest"], (std::vector<VLDNSHostTuple>{{"127.0.0.5", 0}}));
}

TEST(ResolverFailures, CAresCodes)
{
    velmora_test::Dnsmasq_Process dns({{"--host-record=v4only.vltest,127.0.0.6"}});
    // A server that reads questions and never answers.
    velmora_test::Tool_Server_Process silent(velmora_test::kDnsStubScript,
                                             {{"faults", {{"silent.vltest", {{"kind", "silent"}}}}}});
    struct Case {
        const char* name;
        int type;
        uint16_t port;
        int code;
    };
    const std::vector<Case> cases = {
        {"nothing.vltest", Dns_Type_A, dns.port(), 4},      // NXDOMAIN: ARES_ENOTFOUND
        {"v4only.vltest", Dns_Type_AAAA, dns.port(), 1},    // no data: ARES_ENODATA
        {"silent.vltest", Dns_Type_A, silent.port(), 12},   // ARES_ETIMEOUT
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A time-out of 200 ms and a single try keep the silent case short. Each case needs its
        // own resolver because the server port is part of the settings.
        Loopback_Resolver r(velmora_test::loopback_settings(c.port, std::chrono::milliseconds(200), 1));
        Answer_Collector collector;
        r.impl->add_query(collector.step(c.name, c.type, r.impl));
        ASSERT_TRUE(collector.wait(1));
        const auto answer = collector.answers().at(0);
        EXPECT_EQ(answer.ec, make_dns_error(c.code)) << answer.ec.message();
        EXPECT_TRUE(answer.records.empty());
        // The name asked is handed back on failure too, so a handler can tell which question
        // failed.
        EXPECT_EQ(answer.name, c.name);
    }
}

TEST(ResolverBatches, QuestionQueuedMidBatchJoinsIt)
{
    // The slow question keeps the batch open; a question queued meanwhile is answered long before it.
    velmora_test::Tool_Server_Process stub(
        velmora_test::kDnsStubScript,
        {{"zone", {"slow.vltest. 60 IN A 127.0.0.7", "fast.vltest. 60 IN A 127.0.0.8"}},
         {"faults", {{"slow.vltest", {{"kind", "delay"}, {"seconds", 1.5}}}}}});
    Loopback_Resolver r(velmora_test::loopback_settings(stub.port()));
    Answer_Collector collector;
    r.impl->add_query(collector.step("slow.vltest", Dns_Type_A, r.impl));
    // The slow question has to be at the server before the next one is queued. Otherwise both
    // could start in the same batch, and joining a running one would not be tested.
    ASSERT_TRUE(stub.wait_for("query", std::chrono::seconds(5),
                              [](const nlohmann::json& e) { return e["name"] == "slow.vltest"; }));
    r.impl->add_query(collector.step("fast.vltest", Dns_Type_A, r.impl));
    ASSERT_TRUE(collector.wait(2, std::chrono::seconds(10)));
    const auto answers = collector.answers();
    // If the fast question had to wait for the batch to end, it would come after the slow answer,
    // which is held back for 1.5 seconds. Arriving first shows that it joined the open batch.
    EXPECT_EQ(answers[0].name, "fast.vltest");
    EXPECT_EQ(answers[1].name, "slow.vltest");
    for (const auto& a : answers)
        EXPECT_FALSE(a.ec) << a.ec.message();
}

TEST(ResolverShutdown, QueuedQuestionsGetCancelledInOrder)
{
    Loopback_Resolver r(velmora_test::loopback_settings(velmora_test::free_port(true)));
    // The first question holds the resolver thread inside its handler until the test lets it go.
    std::promise<void> entered;
    // entered tells the test that the resolver thread is inside the handler; release lets that
    // thread go on.
    std::promise<void> release;
    auto release_future = release.get_future();
    auto blocker = [&](std::vector<VLDNSHostTuple>&, const std::string&, std::error_code&) {
        entered.set_value();
        release_future.wait();
    };
    // "localhost" needs no server, so the handler is reached although nothing serves the
    // configured port.
    r.impl->add_query(std::make_unique<Search_Info<decltype(blocker)>>("localhost", Dns_Type_A, r.impl, blocker));
    // From here on the resolver thread is held, so the questions added below stay in the queue and
    // cannot be started before the shutdown.
    entered.get_future().wait();

    std::vector<std::string> order;
    std::vector<std::error_code> codes;
    std::vector<std::thread::id> threads;
    std::mutex mutex;
    // This handler runs on the test thread and on the stopping thread, so the three lists share
    // one mutex and their entries stay lined up by index.
    auto recorder = [&](std::vector<VLDNSHostTuple>& records, const std::string& name, std::error_code& ec) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(name);
        codes.push_back(ec);
        threads.push_back(std::this_thread::get_id());
        EXPECT_TRUE(records.empty());
    };
    using Step = Search_Info<decltype(recorder)>;
    r.impl->add_query(std::make_unique<Step>("first.vltest", Dns_Type_A, r.impl, recorder));
    r.impl->add_query(std::make_unique<Step>("second.vltest", Dns_Type_SRV, r.impl, recorder));

    // shutdown() needs a thread of its own: it has to wait for the resolver thread, which is held
    // until the test sets release. Called here directly, it would never return.
    std::thread stopper([&] { r.impl->shutdown(); });
    const auto stopper_id = stopper.get_id();
    // Once shutdown has taken the queue, a new question is answered at once on the asking thread; the ones
    // asked before that wait in the queue.
    std::string answered_at_once;
    for (int i = 0; answered_at_once.empty(); ++i) {
        ASSERT_LT(i, 5000) << "shutdown never began";
        const std::string name = "probe" + std::to_string(i) + ".vltest";
        // If shutdown has begun, the handler has already run when add_query returns, so the
        // probe's name is last in the list. If not, the probe joins the queue and the next one is
        // tried a millisecond later.
        r.impl->add_query(std::make_unique<Step>(name, Dns_Type_A, r.impl, recorder));
        std::lock_guard<std::mutex> lock(mutex);
        if (!order.empty() && order.back() == name)
            answered_at_once = name;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Must come after the loop: releasing the resolver thread earlier would let it work on the
    // queued questions before the shutdown has taken them.
    release.set_value();
    stopper.join();

    ASSERT_GE(order.size(), 3u);
    // Suppose probe2 was the one answered at once. The order is then probe2, first, second,
    // probe0, probe1, so the entry at index 3 is probe0 and the one at index 4 is probe1.
    EXPECT_EQ(order[0], answered_at_once);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_EQ(order[1], "first.vltest");
    EXPECT_EQ(order[2], "second.vltest");
    for (size_t i = 3; i < order.size(); ++i)
        EXPECT_EQ(order[i], "probe" + std::to_string(i - 3) + ".vltest");
    // Queued questions are answered on the thread that called shutdown(), not on the resolver
    // thread. Their handlers must therefore not take a lock which that caller holds.
    for (size_t i = 1; i < threads.size(); ++i)
        EXPECT_EQ(threads[i], stopper_id);
    for (const auto& code : codes)
        EXPECT_EQ(code, make_dns_error(kDnsCancelled));

    // After shutdown every question still gets its one answer.
    Answer_Collector after;
    r.impl->add_query(after.step("after.vltest", Dns_Type_A, r.impl));
    // With no waiting time this passes only if the answer was given inside add_query itself.
    ASSERT_TRUE(after.wait(1, std::chrono::milliseconds(0)));
    EXPECT_EQ(after.answers()[0].ec, make_dns_error(kDnsCancelled));
}

TEST(ResolverShutdown, RunningQuestionIsCancelled)
{
    velmora_test::Tool_Server_Process silent(velmora_test::kDnsStubScript,
                                             {{"faults", {{"silent.vltest", {{"kind", "silent"}}}}}});
    Loopback_Resolver r(velmora_test::loopback_settings(silent.port()));
    Answer_Collector collector;
    r.impl->add_query(collector.step("silent.vltest", Dns_Type_A, r.impl));
    // Makes sure the question is already on its way and not merely queued, as the two cases are
    // cancelled in different ways.
    ASSERT_TRUE(silent.wait_for("query", std::chrono::seconds(5)));
    const auto started = std::chrono::steady_clock::now();
    r.impl->shutdown();
    // The server never answers, so a quick return shows that the question was cancelled and not
    // waited out until its time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // The answer must have been delivered by the time shutdown() returns, hence no waiting time.
    ASSERT_TRUE(collector.wait(1, std::chrono::milliseconds(0)));
    EXPECT_EQ(collector.answers()[0].ec, make_dns_error(kDnsCancelled));
}

TEST(ResolverServers, FallbackMerge)
{
    // The four fallback addresses belong to Google Public DNS; the suffix a marks the first
    // address of a family and b the second. The local servers use documentation addresses and are
    // only compared, not contacted.
    const auto g4a = server("8.8.8.8"), g4b = server("8.8.4.4");
    const auto g6a = server("2001:4860:4860::8888"), g6b = server("2001:4860:4860::8844");
    const auto local4 = server("192.0.2.53"), local6 = server("2001:db8::53"), g4a_port = server("8.8.8.8", 5353);
    struct Case {
        const char* what;
        std::vector<Dns_Server> configured;
        std::vector<Dns_Server> merged;
    };
    const std::vector<Case> cases = {
        {"none: the IPv4 fallbacks alone", {}, {g4a, g4b}},
        {"IPv4 only", {local4}, {local4, g4a, g4b}},
        {"IPv6 only", {local6}, {local6, g6a, g6b}},
        {"both families", {local4, local6}, {local4, local6, g4a, g4b, g6a, g6b}},
        {"the primary already configured", {g4a}, {g4a, g4b}},
        {"the primary on another port counts as configured", {g4a_port}, {g4a_port, g4b}},
        {"an IPv6 fallback already configured", {g6b}, {g6b, g6a}},
        {"everything configured", {g6a, g4b, g4a, g6b}, {g6a, g4b, g4a, g6b}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(merge_fallback_servers(c.configured, default_fallback_ipv4(), default_fallback_ipv6()), c.merged);
    }
}

TEST(ResolverServers, NoServerReachableStillAnswers)
{
    // Nothing listens on the configured port: the question ends with a c-ares code, not silence.
    Loopback_Resolver r(velmora_test::loopback_settings(velmora_test::free_port(true), std::chrono::milliseconds(100), 1));
    Answer_Collector collector;
    r.impl->add_query(collector.step("nobody.vltest", Dns_Type_A, r.impl));
    ASSERT_TRUE(collector.wait(1));
    const auto ec = collector.answers()[0].ec;
    // Either code is right: 11 is ARES_ECONNREFUSED, when the system reports the closed port, and
    // 12 is ARES_ETIMEOUT, when no such report arrives in time.
    EXPECT_TRUE(ec == make_dns_error(11) || ec == make_dns_error(12)) << ec.message();
}

TEST(ResolverServers, ConfigurationStampSeesEveryChange)
{
    // A channel is kept only while this stamp stays equal, so every way the configuration can change must show.
    velmora_test::Temp_Dir dir;
    const std::string path = (dir.path() / "resolv.conf").string();
    const std::string other = (dir.path() / "other.conf").string();
    // Truncating rewrites the file in place, so it stays the same file with new contents, unlike
    // the rename further down.
    auto write = [](const std::string& file, const char* text) { std::ofstream(file, std::ios::trunc) << text; };
    auto set_mtime = [](const std::string& file, time_t seconds) {
        // The two entries are the access and the modification time. Setting them by hand keeps the
        // test independent of the clock, as two quick writes could otherwise get the same time.
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        // A failed ASSERT leaves only this lambda, which must return void for it to compile; the
        // test itself would go on.
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };

    // Taken before the file exists: a missing file must give a stamp too, and one that differs
    // once the file appears.
    const Resolver_Config_Stamp missing = resolver_config_stamp(path.c_str());
    EXPECT_FALSE(missing.exists);
    write(path, "nameserver 192.0.2.1\n");
    set_mtime(path, 1000000);
    const Resolver_Config_Stamp first = resolver_config_stamp(path.c_str());
    EXPECT_TRUE(first.exists);
    EXPECT_NE(first, missing);
    EXPECT_EQ(resolver_config_stamp(path.c_str()), first) << "an unchanged file";

    // The same size rewritten in place.
    write(path, "nameserver 192.0.2.2\n");
    // Both texts have the same length, so the size cannot show the change. The modification time,
    // one second later, does.
    set_mtime(path, 1000001);
    const Resolver_Config_Stamp rewritten = resolver_config_stamp(path.c_str());
    EXPECT_NE(rewritten, first) << "rewritten in place";

    // Replaced by another file of the same text and times, as tools that write a new file and rename it do.
    write(other, "nameserver 192.0.2.2\n");
    // Size and modification time now equal those of the file being replaced, so the stamp must
    // also take in something that tells two files apart, such as the inode.
    set_mtime(other, 1000001);
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    const Resolver_Config_Stamp replaced = resolver_config_stamp(path.c_str());
    EXPECT_NE(replaced, rewritten) << "replaced by rename";

    // The environment's overrides count too.
    ASSERT_EQ(::setenv("RES_OPTIONS", "attempts:1", 1), 0);
    // The file is untouched here, so the difference can come only from the environment variable.
    EXPECT_NE(resolver_config_stamp(path.c_str()), replaced) << "RES_OPTIONS set";
    ::unsetenv("RES_OPTIONS");
    // Equality returns once the variable is gone, so the stamp depends on the present state and
    // not on how often something changed. The test needs RES_OPTIONS to be unset when it starts.
    EXPECT_EQ(resolver_config_stamp(path.c_str()), replaced);
}

TEST(DnsErrorCategory, NamesMessagesAndConditions)
{
    const auto& category = dns_error_category();
    EXPECT_STREQ(category.name(), "com::velmora::velmdns::dns");
    EXPECT_EQ(category.message(0), "Successful completion");
    EXPECT_EQ(category.message(4), "Domain name not found");
    EXPECT_EQ(category.message(24), "DNS query cancelled");
    EXPECT_EQ(category.message(1000), "The resolved dns name produced no (usable) records");
    EXPECT_EQ(category.message(1001), "The dns answer holds too many records");
    // 24 is the last c-ares code with a text here. The next number, like a negative one, must give
    // the general text and not read past the end of the messages.
    EXPECT_EQ(category.message(25), "Unknown error");
    EXPECT_EQ(category.message(-1), "Unknown error");
    // Conditions sort the codes into three groups: 0 for c-ares's own codes, success included, 1
    // for an answer without usable records, and 2 for the rest.
    for (int code : {0, 12, 24})
        EXPECT_EQ(category.default_error_condition(code).value(), 0);
    EXPECT_EQ(category.default_error_condition(1000).value(), 1);
    // 1001 has a message of its own but still falls into the last group, together with numbers
    // that have no meaning here.
    for (int code : {25, 999, 1001, -1})
        EXPECT_EQ(category.default_error_condition(code).value(), 2);
    // Code 1000 matches its own condition 1 and no longer 0. The last check uses the same number
    // from another category, which must not match, since an error code is compared by category as
    // well as value.
    EXPECT_TRUE(category.equivalent(make_dns_error(1000), 1));
    EXPECT_FALSE(category.equivalent(make_dns_error(1000), 0));
    EXPECT_FALSE(category.equivalent(std::error_code(1000, std::generic_category()), 1));
}
