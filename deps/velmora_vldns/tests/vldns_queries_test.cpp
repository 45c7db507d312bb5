// The query kinds against dnsmasq and the Python lookup server: what each writes into its DnsQueryHandlerData
// and the exact lines it logs.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "dnsmasq_process.h"
#include "recording_log_sink.h"
#include "tool_server_process.h"
#include "velmora_vldns/src/client/impl/vldns_queries.h"
#include "velmora_vldns/tests/mock/scripted_resolver.h"
#include "velmora_vldns/tests/vldns_fixture.h"

using namespace com::velmora::vldns;
using velmora_test::Query_Run;

namespace {

const Ip_Families kBoth{true, true};
const std::vector<VLDNSHostTuple> kNone;

class QueryKinds : public ::testing::Test {
protected:
    std::vector<std::string> log() const { return sink.messages(4, "VLDNS"); }

    velmora_test::Recording_Sink sink;
};

struct Outcome {
    uint32_t status;
    std::vector<VLDNSHostTuple> results;
    bool lookup_servers_found;
    bool lookup_server_answered;
    bool srv_targets;
};

void expect_outcome(const DnsQueryHandlerData& data, const Outcome& expected)
{
    EXPECT_EQ(data.status, expected.status);
    EXPECT_EQ(data.results, expected.results);
    EXPECT_EQ(data.lookup_servers_found, expected.lookup_servers_found);
    EXPECT_EQ(data.lookup_server_answered, expected.lookup_server_answered);
    EXPECT_EQ(data.srv_targets, expected.srv_targets);
}

// A lookup server on 127.0.0.1 (one listener) answering `reply` for every name.
nlohmann::json lookup_reply(const nlohmann::json& reply)
{
    return {{"listeners", {{{"host", "127.0.0.1"}}}}, {"default", reply}};
}

}  // namespace

TEST_F(QueryKinds, SrvRecords)
{
    velmora_test::Dnsmasq_Process dns({{"--srv-host=_vl3._udp.a.vltest,t1.vltest,9001,10,5",
                                        "--srv-host=_vl3._udp.a.vltest,t3.vltest,9003,20,5",
                                        "--srv-host=_vldns._tcp.a.vltest,l1.vltest,41144,1,1"}});
    velmora_test::Loopback_Resolver r(velmora_test::loopback_settings(dns.port()));

    Query_Run voice(make_srv_udp_query("a.vltest", r.resolver));
    ASSERT_TRUE(voice.wait());
    expect_outcome(voice.data, {Query_Found, {{"t1.vltest", 9001}, {"t3.vltest", 9003}}, false, false, true});
    Query_Run lookup(make_vldns_query_dns("a.vltest", r.resolver));
    ASSERT_TRUE(lookup.wait());
    expect_outcome(lookup.data, {Query_Found, {{"l1.vltest", 41144}}, true, false, true});
    Query_Run missing(make_srv_udp_query("none.vltest", r.resolver));
    ASSERT_TRUE(missing.wait());
    expect_outcome(missing.data, {Query_Failed, kNone, false, false, true});

    EXPECT_EQ(log(), (std::vector<std::string>{
                         "SRV DNS resolve successful, \"_vl3._udp.a.vltest\" =(h: t1.vltest p:9001), (h: t3.vltest p:9003)",
                         "SRV DNS resolve successful, \"_vldns._tcp.a.vltest\" =(h: l1.vltest p:41144)",
                         "SRV DNS resolve unsuccessful, \"_vl3._udp.none.vltest\" Domain name not found",
                     }));
    EXPECT_EQ(voice.done_calls(), 1);
}

TEST_F(QueryKinds, SuccessWithoutRecordsCountsAsFailure)
{
    auto* scripted = new velmora_test::Scripted_Resolver;
    Resolver resolver{std::unique_ptr<IResolver_Impl>(scripted)};
    Query_Run srv(make_srv_udp_query("a.example", resolver));
    Query_Run plain(make_udp_query("a.example", resolver, {true, false}));
    scripted->answer(0, {});
    scripted->answer(1, {});
    ASSERT_TRUE(srv.wait());
    ASSERT_TRUE(plain.wait());
    EXPECT_EQ(srv.data.status, Query_Failed);
    EXPECT_EQ(plain.data.status, Query_Failed);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "SRV DNS resolve unsuccessful, \"_vl3._udp.a.example\" The resolved dns name produced no "
                         "(usable) records",
                         "A/AAAA DNS resolve unsuccessful, \"a.example\" The resolved dns name produced no (usable) "
                         "records",
                     }));
}

TEST_F(QueryKinds, PlainAddressRecords)
{
    velmora_test::Dnsmasq_Process dns({{"--host-record=both.vltest,127.0.0.5,2001:db8::5"}});
    velmora_test::Loopback_Resolver r(velmora_test::loopback_settings(dns.port()));
    struct Case {
        Ip_Families families;
        std::vector<VLDNSHostTuple> results;
    };
    const std::vector<Case> cases = {
        {kBoth, {{"2001:db8::5", 0}, {"127.0.0.5", 0}}},
        {{false, false}, {{"2001:db8::5", 0}, {"127.0.0.5", 0}}},
        {{true, false}, {{"127.0.0.5", 0}}},
        {{false, true}, {{"2001:db8::5", 0}}},
    };
    for (const auto& c : cases) {
        sink.clear();
        Query_Run run(make_udp_query("both.vltest", r.resolver, c.families));
        ASSERT_TRUE(run.wait());
        expect_outcome(run.data, {Query_Found, c.results, false, false, false});
        EXPECT_EQ(log(), std::vector<std::string>{"A/AAAA DNS resolve successful, \"both.vltest\" =" +
                                                  format_host_list(c.results)});
    }
    sink.clear();
    Query_Run missing(make_udp_query("none.vltest", r.resolver, kBoth));
    ASSERT_TRUE(missing.wait());
    expect_outcome(missing.data, {Query_Failed, kNone, false, false, false});
    EXPECT_EQ(log(), std::vector<std::string>{"A/AAAA DNS resolve unsuccessful, \"none.vltest\" Domain name not found"});
}

TEST_F(QueryKinds, CandidateLookupServerAnswers)
{
    velmora_test::Dnsmasq_Process dns({{"--host-record=cand.vltest,127.0.0.1"}});
    velmora_test::Loopback_Resolver r(velmora_test::loopback_settings(dns.port()));
    velmora_test::Io_Thread io;
    const std::string at = "127.0.0.1:";

    struct Case {
        const char* what;
        nlohmann::json reply;
        Ip_Families families;
        uint32_t status;
        std::vector<VLDNSHostTuple> results;  // "$SERVER" stands for the lookup server's own address
        bool answered;
        const char* last_line;                 // with "$AT" for "127.0.0.1:<port>"
    };
    const std::vector<Case> cases = {
        {"addresses, IPv6 first, default port", "192.0.2.10:9000,[2001:db8::10]", kBoth, Query_Found,
         {{"2001:db8::10", 4100}, {"192.0.2.10", 9000}}, true,
         "VLDNS found at $AT and queried successfully. Result: (h: 2001:db8::10 p:4100), (h: 192.0.2.10 p:9000)"},
        {"port placeholder", "192.0.2.11:$PORT", kBoth, Query_Found, {{"192.0.2.11", 4100}}, true,
         "VLDNS found at $AT and queried successfully. Result: (h: 192.0.2.11 p:4100)"},
        {"404", "404", kBoth, Query_Not_Listed, {{"$SERVER", 0}}, true,
         "VLDNS found at $AT, but reports 404 (can't find \"voice.vltest\")"},
        {"404 and a line feed is split like any answer", "404\n", kBoth, Query_Not_Listed, {{"$SERVER", 0}}, true,
         "VLDNS found at $AT, but reports 404 (can't find \"voice.vltest\")"},
        {"only unusable answers", "voice.example:9987,[192.0.2.1],2001:db8::1", kBoth, Query_Not_Listed,
         {{"$SERVER", 0}}, true, "VLDNS found at $AT, but reports 404 (can't find \"voice.vltest\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink.clear();
        velmora_test::Tool_Server_Process server(velmora_test::kLookupServerScript, lookup_reply(c.reply));
        const std::string here = at + std::to_string(server.port());
        Query_Run run(make_A_AAAA_vldns_query_dns("cand.vltest", r.resolver, "voice.vltest", c.families, 4100, io.io,
                                                  VLDNSProtocol::factory(), server.port()));
        ASSERT_TRUE(run.wait());
        auto results = c.results;
        for (auto& result : results)
            if (result.host == "$SERVER")
                result = {"127.0.0.1", server.port()};
        expect_outcome(run.data, {c.status, results, true, c.answered, false});
        std::string last = c.last_line;
        last.replace(last.find("$AT"), 3, here);
        EXPECT_EQ(log(), (std::vector<std::string>{
                             "A/AAAA DNS resolve for possible VLDNS successful, \"cand.vltest\" =(h: 127.0.0.1 p:0)",
                             last}));
        const auto request = server.wait_for("request", std::chrono::seconds(5));
        ASSERT_TRUE(request);
        EXPECT_EQ((*request)["name"], "voice.vltest");
        EXPECT_EQ(run.done_calls(), 1);
    }
}

TEST_F(QueryKinds, CandidateWithoutUsableRecordOrServer)
{
    velmora_test::Dnsmasq_Process dns({{"--host-record=cand.vltest,127.0.0.1"}});
    velmora_test::Loopback_Resolver r(velmora_test::loopback_settings(dns.port()));
    velmora_test::Io_Thread io;

    // The candidate does not resolve: no lookup-protocol traffic at all.
    velmora_test::Tool_Server_Process server(velmora_test::kLookupServerScript, lookup_reply("192.0.2.1"));
    Query_Run unknown(make_A_AAAA_vldns_query_dns("none.vltest", r.resolver, "voice.vltest", kBoth, 4100, io.io,
                                                  VLDNSProtocol::factory(), server.port()));
    ASSERT_TRUE(unknown.wait());
    expect_outcome(unknown.data, {Query_Failed, kNone, false, false, false});
    EXPECT_EQ(log(), std::vector<std::string>{"A/AAAA DNS resolve unsuccessful, \"none.vltest\" Domain name not found"});

    // It resolves, but nothing listens there.
    sink.clear();
    const uint16_t closed = velmora_test::free_port(false);
    Query_Run refused(make_A_AAAA_vldns_query_dns("cand.vltest", r.resolver, "voice.vltest", kBoth, 4100, io.io,
                                                  VLDNSProtocol::factory(), closed));
    ASSERT_TRUE(refused.wait());
    expect_outcome(refused.data, {Query_Failed, kNone, false, false, false});
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "A/AAAA DNS resolve for possible VLDNS successful, \"cand.vltest\" =(h: 127.0.0.1 p:0)",
                         "VLDNS queried unsuccessfully 127.0.0.1:" + std::to_string(closed),
                         "No VLDNS found",
                     }));
    EXPECT_TRUE(server.events("request").empty());
}

TEST_F(QueryKinds, CandidateAsksIpv6FirstThenIpv4AfterSilence)
{
    if (!velmora_test::has_ipv6_loopback())
        GTEST_SKIP() << "no ::1 on this machine";
    velmora_test::Dnsmasq_Process dns({{"--host-record=dual.vltest,127.0.0.1,::1"}});
    velmora_test::Loopback_Resolver r(velmora_test::loopback_settings(dns.port()));
    velmora_test::Io_Thread io;
    velmora_test::Tool_Server_Process server(
        velmora_test::kLookupServerScript,
        {{"listeners", {{{"host", "::1"}, {"mode", "silent"}}, {{"host", "127.0.0.1"}, {"mode", "reply"}}}},
         {"default", "192.0.2.20:9001"}});
    const std::string port = std::to_string(server.port());
    Query_Run run(make_A_AAAA_vldns_query_dns("dual.vltest", r.resolver, "voice.vltest", kBoth, 4100, io.io,
                                              VLDNSProtocol::factory(), server.port()));
    ASSERT_TRUE(run.wait(std::chrono::seconds(15)));
    expect_outcome(run.data, {Query_Found, {{"192.0.2.20", 9001}}, true, true, false});

    ASSERT_TRUE(server.wait_for("request", std::chrono::seconds(5),
                                [](const nlohmann::json& e) { return e["host"] == "127.0.0.1"; }));
    const auto requests = server.events("request");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["host"], "::1");
    EXPECT_EQ(requests[1]["host"], "127.0.0.1");
    const int waited = requests[1]["t"].get<int>() - requests[0]["t"].get<int>();
    EXPECT_GE(waited, 1900);
    EXPECT_LT(waited, 5000);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "A/AAAA DNS resolve for possible VLDNS successful, \"dual.vltest\" =(h: ::1 p:0), (h: "
                         "127.0.0.1 p:0)",
                         "VLDNS queried unsuccessfully ::1:" + port,
                         "VLDNS found at 127.0.0.1:" + port + " and queried successfully. Result: (h: 192.0.2.20 p:9001)",
                     }));
}

TEST_F(QueryKinds, WalkKeepsOnlyUsableFamilies)
{
    // With only IPv6 usable, an IPv4 answer is unusable: the server counts as not knowing the name.
    velmora_test::Io_Thread io;
    velmora_test::Tool_Server_Process server(velmora_test::kLookupServerScript, lookup_reply("192.0.2.12,[2001:db8::12]:7"));
    velmora_test::Tool_Server_Process v4only(velmora_test::kLookupServerScript, lookup_reply("192.0.2.12"));
    struct Case {
        uint16_t port;
        uint32_t status;
        std::vector<VLDNSHostTuple> results;
    };
    const std::vector<Case> cases = {
        {server.port(), Query_Found, {{"2001:db8::12", 7}}},
        {v4only.port(), Query_Not_Listed, {{"127.0.0.1", v4only.port()}}},
    };
    for (const auto& c : cases) {
        DnsQueryHandlerData data;
        std::promise<VLDNSHostTuple> ended;
        auto servers = std::make_shared<Lookup_Server_List>(Lookup_Server_List{{"127.0.0.1", c.port}});
        vldns_query_vldns_servers(io.io, &data, "voice.vltest", {false, true}, 9987,
                                  [&](const VLDNSHostTuple& at) { ended.set_value(at); }, servers, nullptr,
                                  VLDNSProtocol::factory());
        auto future = ended.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(future.get(), (VLDNSHostTuple{"127.0.0.1", c.port}));
        expect_outcome(data, {c.status, c.results, true, false, false});
    }
}

TEST_F(QueryKinds, ExcludedNames)
{
    EXPECT_EQ(excluded_names(), (std::set<std::string>{"localhost"}));
}
