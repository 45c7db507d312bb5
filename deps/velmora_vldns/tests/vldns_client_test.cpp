// The resolver client against real peers on loopback: dnsmasq with each case's zone (its query log shows what
// was asked), the Python lookup server, and the test HTTPS service standing in for the nickname services.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dnsmasq_process.h"
#include "recording_log_sink.h"
#include "tool_server_process.h"
#include "velmora_vldns/tests/client_fixture.h"

using namespace com::velmora::vldns;
using velmora_test::Client_Config;
using velmora_test::Client_Rig;
using velmora_test::Lookup_Result;

namespace {

using Hosts = std::vector<VLDNSHostTuple>;

const Ip_Families kBoth{true, true};
const Ip_Families kIpv4{true, false};
const Ip_Families kIpv6{false, true};
const Ip_Families kNeither{false, false};

void expect_result(const Lookup_Result& got, const Hosts& results, const std::string& name, bool found,
                   bool answered, unsigned error)
{
    EXPECT_EQ(got.results, results);
    EXPECT_EQ(got.name, name);
    EXPECT_EQ(got.lookup_servers_found, found);
    EXPECT_EQ(got.lookup_server_answered, answered);
    EXPECT_EQ(got.error, error);
}

// dnsmasq answering for everything below "test" from `records`, logging its queries.
velmora_test::Dnsmasq_Options zone(std::vector<std::string> records)
{
    velmora_test::Dnsmasq_Options options;
    options.records = std::move(records);
    options.local_domains = {"test"};
    options.log_queries = true;
    return options;
}

// A lookup server on 127.0.0.1 answering `answers` by name and `fallback` for other names.
nlohmann::json lookup_config(const nlohmann::json& answers, const std::string& fallback = "404", double delay = 0)
{
    return {{"listeners", {{{"host", "127.0.0.1"}, {"delay", delay}}}}, {"answers", answers}, {"default", fallback}};
}

std::vector<std::string> requested_names(const velmora_test::Tool_Server_Process& lookup)
{
    std::vector<std::string> names;
    for (const auto& event : lookup.events("request"))
        names.push_back(event["name"].get<std::string>());
    return names;
}

}  // namespace

TEST(ResolverClientNumeric, AnsweredAtOnceByTheUsableFamilies)
{
    velmora_test::Dnsmasq_Process dns(zone({}));
    Client_Config config;
    config.dns_port = dns.port();
    Client_Rig rig(config);
    struct Case {
        const char* text;
        Ip_Families families;
        Hosts results;
        const char* name;
        unsigned error;
    };
    const Case cases[] = {
        {"192.0.2.7", kBoth, {{"192.0.2.7", 9987}}, "192.0.2.7", 0},
        {"192.0.2.7:4000", kIpv4, {{"192.0.2.7", 4000}}, "192.0.2.7:4000", 0},
        {"192.0.2.7", kIpv6, {}, "", 2},
        // On this road the IPv6 host keeps its brackets.
        {"[2001:db8::5]:4000", kBoth, {{"[2001:db8::5]", 4000}}, "[2001:db8::5]:4000", 0},
        {"2001:db8::5", kIpv6, {{"[2001:db8::5]", 9987}}, "2001:db8::5", 0},
        {"[2001:db8::5]:4000", kIpv4, {}, "", 2},
        {"-bad.example", kBoth, {}, "", 2},
        {"", kBoth, {}, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        rig.set_families(c.families);
        const Lookup_Result got = rig.resolve_address(c.text);
        expect_result(got, c.results, c.name, false, false, c.error);
        EXPECT_EQ(got.thread, rig.io_thread);
    }
    EXPECT_EQ(dns.queries(), std::vector<std::string>{});
}

TEST(HostNameSearch, RefusedNamesAndNumericAddresses)
{
    velmora_test::Dnsmasq_Process dns(zone({}));
    Client_Config config;
    config.dns_port = dns.port();
    config.families = kIpv4;
    Client_Rig rig(config);
    // 255 bytes in all: four labels and "test".
    const std::string name255 =
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(58, 'd') + ".test";
    ASSERT_EQ(name255.size(), 255u);
    const std::string name256 = "e" + name255;
    const std::string no_ascii_form = std::string(5000, 'a') + "\xF4\x8F\xBF\xBD";  // punycode cannot count that far
    struct Case {
        std::string host;
        uint16_t port;
        Hosts results;
        std::string name;
        unsigned error;
    };
    const Case cases[] = {
        {"192.0.2.9", 0, {{"192.0.2.9", 9987}}, "192.0.2.9", 0},
        {"192.0.2.9", 5000, {{"192.0.2.9", 5000}}, "192.0.2.9", 0},
        {"[2001:db8::9]", 0, {{"2001:db8::9", 9987}}, "[2001:db8::9]", 0},
        {"", 0, {}, "", 2},
        {".example.test", 0, {}, "", 2},
        {"example.test.", 0, {}, "", 2},
        {"voice.example.test:9987", 0, {}, "", 2},
        {"[192.0.2.1]", 0, {}, "", 2},
        {"2001:db8::1", 0, {}, "", 2},
        {name256, 0, {}, "", 2},
        {"bad\xFF.test", 0, {}, "bad\xFF.test", 2},
        {no_ascii_form, 0, {}, no_ascii_form, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.substr(0, 40));
        expect_result(rig.resolve(c.host, c.port), c.results, c.name, false, false, c.error);
    }
    EXPECT_TRUE(dns.queries().empty());

    // 255 bytes is still searched (DNS itself cannot carry it: the name comes back with the failure).
    expect_result(rig.resolve(name255, 0), {}, name255, false, false, 2);
}

TEST(HostNameSearch, QueriesPerName)
{
    velmora_test::Tool_Server_Process lookup(velmora_test::kLookupServerScript, lookup_config(nlohmann::json::object()));
    velmora_test::Dnsmasq_Process dns(zone({"--host-record=example.test,127.0.0.1", "--host-record=b.example.test,127.0.0.1",
                                            "--host-record=voice.example.test,127.0.0.1"}));
    Client_Config config;
    config.dns_port = dns.port();
    config.lookup_port = lookup.port();
    config.families = kIpv4;
    Client_Rig rig(config);
    struct Case {
        const char* name;
        std::set<std::string> queries;
        std::vector<std::string> lookup_server_asked;
    };
    const Case cases[] = {
        {"voice.example.test",
         {"SRV _vl3._udp.voice.example.test", "SRV _vldns._tcp.example.test", "A example.test", "A voice.example.test"},
         {"voice.example.test", "voice.example.test"}},
        {"example.test", {"SRV _vl3._udp.example.test", "SRV _vldns._tcp.example.test", "A example.test"}, {"example.test"}},
        {"a.b.example.test",
         {"SRV _vl3._udp.a.b.example.test", "SRV _vldns._tcp.example.test", "A example.test", "A b.example.test",
          "A a.b.example.test"},
         {"a.b.example.test", "a.b.example.test"}},
        {"myserver", {"SRV _vl3._udp.myserver", "A myserver"}, {}},
        {"localhost", {}, {}},  // the resolver answers it without traffic
        {"com", {"A com"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t queries_before = dns.queries().size();
        const size_t asked_before = requested_names(lookup).size();
        const Lookup_Result got = rig.resolve(c.name, 0);
        EXPECT_NE(got.error, 99u);
        // Every query was made before the callback; give the two logs a moment to be read.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto queries = dns.queries();
        EXPECT_EQ(std::set<std::string>(queries.begin() + static_cast<long>(queries_before), queries.end()), c.queries);
        const auto asked = requested_names(lookup);
        EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<long>(asked_before), asked.end()),
                  c.lookup_server_asked);
    }
    expect_result(rig.resolve("localhost", 0), {{"127.0.0.1", 9987}}, "localhost", false, false, 0);
    // The lower-cased name is searched and reported.
    expect_result(rig.resolve("VOICE.Example.TEST", 4100), {{"127.0.0.1", 4100}}, "voice.example.test", false, false, 0);
}

TEST(HostNameSearch, EveryRoadEndsInOneCallback)
{
    velmora_test::Tool_Server_Process lookup(
        velmora_test::kLookupServerScript,
        lookup_config({{"voice.cand.test", "192.0.2.10:9000,[2001:db8::10]"}, {"voice.lsrv.test", "404"},
                       {"voice.zcand.test", "0.0.0.0:9000,[::]:9001,192.0.2.12:9002"}}));
    const std::string lookup_port = std::to_string(lookup.port());
    const std::string dead_port = std::to_string(velmora_test::free_port(false));
    velmora_test::Dnsmasq_Process dns(zone({
        // voice-service SRV with two targets of two priorities
        "--srv-host=_vl3._udp.two.test,t1.two.test,9001,10,5", "--srv-host=_vl3._udp.two.test,t2.two.test,9002,20,5",
        "--host-record=t1.two.test,127.0.0.11,2001:db8::11", "--host-record=t2.two.test,127.0.0.12",
        // lookup-service SRV naming a lookup server that has no entry
        "--srv-host=_vldns._tcp.lsrv.test,l1.lsrv.test," + lookup_port + ",1,1", "--host-record=l1.lsrv.test,127.0.0.1",
        // lookup-service SRV naming a lookup server where nothing listens
        "--srv-host=_vldns._tcp.none.test,l1.none.test," + dead_port + ",1,1", "--host-record=l1.none.test,127.0.0.1",
        // a candidate host with a lookup server
        "--host-record=cand.test,127.0.0.1",
        // plain records only
        "--host-record=host.plain.test,127.0.0.20,2001:db8::20",
        // the unspecified address: in plain records, as a lookup server's address, in a lookup server's answer
        "--host-record=zero.plain.test,0.0.0.0,::",
        "--srv-host=_vldns._tcp.zlsrv.test,l1.zlsrv.test," + lookup_port + ",1,1", "--host-record=l1.zlsrv.test,0.0.0.0",
        "--host-record=zcand.test,127.0.0.1",
    }));
    Client_Config config;
    config.dns_port = dns.port();
    config.lookup_port = lookup.port();
    Client_Rig rig(config);
    velmora_test::Recording_Sink sink;

    expect_result(rig.resolve_address("two.test"),
                  {{"2001:db8::11", 9001}, {"127.0.0.11", 9001}, {"127.0.0.12", 9002}}, "two.test", false, false, 0);
    expect_result(rig.resolve_address("voice.lsrv.test"), {{"127.0.0.1", lookup.port()}}, "voice.lsrv.test", true,
                  false, 1);
    expect_result(rig.resolve_address("voice.none.test"), {}, "voice.none.test", true, false, 2);
    expect_result(rig.resolve_address("voice.cand.test:4000"), {{"2001:db8::10", 4000}, {"192.0.2.10", 9000}},
                  "voice.cand.test", true, true, 0);
    expect_result(rig.resolve_address("host.plain.test"), {{"2001:db8::20", 9987}, {"127.0.0.20", 9987}},
                  "host.plain.test", false, false, 0);
    expect_result(rig.resolve("host.plain.test", 4100), {{"2001:db8::20", 4100}, {"127.0.0.20", 4100}},
                  "host.plain.test", false, false, 0);
    // Nothing hands out the unspecified address, which would dial this machine.
    expect_result(rig.resolve_address("zero.plain.test"), {}, "zero.plain.test", false, false, 2);
    expect_result(rig.resolve_address("voice.zlsrv.test"), {}, "voice.zlsrv.test", true, false, 2);
    expect_result(rig.resolve_address("voice.zcand.test"), {{"192.0.2.12", 9002}}, "voice.zcand.test", true, true, 0);
    rig.set_families(kIpv4);
    expect_result(rig.resolve_address("host.plain.test:4100"), {{"127.0.0.20", 4100}}, "host.plain.test", false,
                  false, 0);
    expect_result(rig.resolve_address("nothing.plain.test"), {}, "nothing.plain.test", false, false, 2);

    const auto log = sink.messages(4, "VLDNS");
    const auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_TRUE(has("VLDNS found at 127.0.0.1:" + lookup_port + ", but reports 404 (can't find \"voice.lsrv.test\")"));
    EXPECT_TRUE(has("No VLDNS found"));
    EXPECT_TRUE(has("A/AAAA DNS resolve successful, \"t1.two.test\" =(h: 2001:db8::11 p:0), (h: 127.0.0.11 p:0)"));
    for (const auto& result : rig.results())
        EXPECT_EQ(result.thread, rig.io_thread);
    rig.finish();
    EXPECT_EQ(rig.results().size(), 11u);
}

TEST(HostNameSearch, SlowPreferredQueryHoldsBackAFasterOne)
{
    // The lookup server of the registrable domain answers after 600 ms; the plain A record is there at once.
    velmora_test::Tool_Server_Process lookup(velmora_test::kLookupServerScript,
                                             lookup_config({{"voice.slow.test", "192.0.2.30:9030"}}, "404", 0.6));
    velmora_test::Dnsmasq_Process dns(
        zone({"--host-record=slow.test,127.0.0.1", "--host-record=voice.slow.test,127.0.0.31"}));
    Client_Config config;
    config.dns_port = dns.port();
    config.lookup_port = lookup.port();
    config.families = kIpv4;
    Client_Rig rig(config);
    const auto start = std::chrono::steady_clock::now();
    expect_result(rig.resolve("voice.slow.test", 0), {{"192.0.2.30", 9030}}, "voice.slow.test", true, true, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
}

TEST(HostNameSearch, SeveralLookupsAtOnceOnOneClient)
{
    velmora_test::Dnsmasq_Process dns(zone({"--host-record=a.multi.test,127.0.0.51", "--host-record=b.multi.test,127.0.0.52"}));
    Client_Config config;
    config.dns_port = dns.port();
    config.families = kIpv4;
    Client_Rig rig(config);
    std::vector<std::thread> starters;
    for (int t = 0; t < 3; ++t) {
        starters.emplace_back([&rig, t] {
            for (int i = 0; i < 4; ++i) {
                const int tag = t * 10 + i;
                const char* hosts[] = {"a.multi.test", "b.multi.test", "192.0.2.99", "missing.multi.test"};
                rig.client->start_resolve_address(hosts[i], rig.address_callback(tag));
            }
        });
    }
    for (auto& s : starters)
        s.join();
    ASSERT_TRUE(rig.wait(12));
    rig.finish();
    const std::map<int, Hosts> expected = {
        {0, {{"127.0.0.51", 9987}}}, {1, {{"127.0.0.52", 9987}}}, {2, {{"192.0.2.99", 9987}}}, {3, {}}};
    std::map<int, int> calls;
    for (const auto& result : rig.results()) {
        ++calls[result.tag];
        EXPECT_EQ(result.results, expected.at(result.tag % 10)) << result.tag;
        EXPECT_EQ(result.error, result.tag % 10 == 3 ? 2u : 0u);
    }
    EXPECT_EQ(calls.size(), 12u);
    for (const auto& [tag, count] : calls)
        EXPECT_EQ(count, 1) << tag;
}
