// DNS-only lookups and the single-result adapters against dnsmasq.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dnsmasq_process.h"
#include "recording_log_sink.h"
#include "velmora_vldns/tests/client_fixture.h"

using namespace com::velmora::vldns;
using velmora_test::Client_Config;
using velmora_test::Client_Rig;
using velmora_test::Lookup_Result;

namespace {

// The first member stands for IPv4 and the second for IPv6: in the table below kIpv4 leads to an A
// question alone, kIpv6 to an AAAA question alone and kBoth to one of each.
const Ip_Families kBoth{true, true};
const Ip_Families kIpv4{true, false};
const Ip_Families kIpv6{false, true};

// One name carries an address of each family, so the family setting alone decides which of the two
// a lookup returns. Query logging has to stay on because the address test compares the questions
// the server received.
velmora_test::Dnsmasq_Options dns_only_zone()
{
    velmora_test::Dnsmasq_Options options;
    options.records = {"--host-record=both.dnsonly.test,127.0.0.61,2001:db8::61"};
    options.local_domains = {"test"};
    options.log_queries = true;
    return options;
}

}  // namespace

TEST(DnsOnlyLookup, AddressTextsByTheUsableFamilies)
{
    velmora_test::Dnsmasq_Process dns(dns_only_zone());
    Client_Config config;
    config.dns_port = dns.port();
    Client_Rig rig(config);
    velmora_test::Recording_Sink sink;
    struct Case {
        std::string host;
        Ip_Families families;
        std::vector<std::string> addresses;
        std::string name;
        unsigned error;
        std::vector<std::string> queries;
        std::string log;
    };
    // With both families the IPv6 address is expected first. The mixed-case host checks that the
    // name is lower-cased before it is asked, logged and reported.
    const Case cases[] = {
        {"both.dnsonly.test", kBoth, {"2001:db8::61", "127.0.0.61"}, "both.dnsonly.test", 0,
         {"A both.dnsonly.test", "AAAA both.dnsonly.test"},
         "A/AAAA DNS resolve successful, \"both.dnsonly.test\" =(h: 2001:db8::61 p:0), (h: 127.0.0.61 p:0)"},
        {"Both.DNSOnly.TEST", kIpv4, {"127.0.0.61"}, "both.dnsonly.test", 0, {"A both.dnsonly.test"},
         "A/AAAA DNS resolve successful, \"both.dnsonly.test\" =(h: 127.0.0.61 p:0)"},
        {"both.dnsonly.test", kIpv6, {"2001:db8::61"}, "both.dnsonly.test", 0, {"AAAA both.dnsonly.test"},
         "A/AAAA DNS resolve successful, \"both.dnsonly.test\" =(h: 2001:db8::61 p:0)"},
        {"none.dnsonly.test", kIpv4, {}, "none.dnsonly.test", 2, {"A none.dnsonly.test"},
         "A/AAAA DNS resolve unsuccessful, \"none.dnsonly.test\" Domain name not found"},
        // No name checks on this road: localhost is answered by the resolver itself.
        {"localhost", kIpv4, {"127.0.0.1"}, "localhost", 0, {},
         "A/AAAA DNS resolve successful, \"localhost\" =(h: 127.0.0.1 p:0)"},
        // Refused before any query; nothing is logged.
        {"bad\xFF.test", kIpv4, {}, "bad\xFF.test", 2, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        rig.set_families(c.families);
        // Both the sink and the server's query list outlive a case. The sink is emptied here,
        // while the query list keeps growing and is cut by position instead.
        sink.clear();
        // Marks where this case's questions begin. The first case asks two, so the second starts
        // from index 2 and must find just its own A question there.
        const size_t before = dns.queries().size();
        const Lookup_Result got = rig.resolve_dns_only(c.host);
        EXPECT_EQ(got.addresses, c.addresses);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.thread, rig.io_thread);
        const auto queries = dns.queries();
        std::vector<std::string> asked(queries.begin() + static_cast<long>(before), queries.end());
        // The A and AAAA questions may reach the server in either order. Sorting puts "A both..."
        // before "AAAA both...", because a space sorts before a letter, and that is the order used
        // in the table.
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, c.queries);
        // An empty text in the table means that no message at all is expected, which differs from
        // one message with an empty text.
        EXPECT_EQ(sink.messages(4, "VLDNS"), c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    }
}

TEST(DnsOnlyLookup, SingleResultAdapters)
{
    velmora_test::Dnsmasq_Process dns(dns_only_zone());
    Client_Config config;
    config.dns_port = dns.port();
    Client_Rig rig(config);
    struct Case {
        const char* what;
        // Each entry wraps one adapter call, so the loop can run adapters with different
        // parameters in the same way. The callback is taken by value and moved on into the client.
        std::function<void(VLDNSClient&, VLDNSClient::Single_Result_Callback)> start;
        const char* host;  // of the first result (a text here: GCC 12 misreads strings in this table as unset)
        uint16_t port;
        std::string name;
        unsigned error;
    };
    const Case cases[] = {
        {"DNS-only success",
         [](VLDNSClient& c, auto cb) { c.startDNSOnlyResolve("both.dnsonly.test", std::move(cb)); },
         "2001:db8::61", 0, "both.dnsonly.test", 0},
        {"DNS-only failure",
         [](VLDNSClient& c, auto cb) { c.startDNSOnlyResolve("none.dnsonly.test", std::move(cb)); },
         "", 0, "none.dnsonly.test", 2},
        {"search success, flag set",
         [](VLDNSClient& c, auto cb) { c.startResolve("both.dnsonly.test", 4100, true, std::move(cb)); },
         "2001:db8::61", 4100, "both.dnsonly.test", 0},
        {"search success, flag clear",
         [](VLDNSClient& c, auto cb) { c.startResolve("both.dnsonly.test", 4100, false, std::move(cb)); },
         "2001:db8::61", 4100, "both.dnsonly.test", 0},
        {"search failure",
         [](VLDNSClient& c, auto cb) { c.startResolve("none.dnsonly.test", 0, true, std::move(cb)); },
         "", 0, "none.dnsonly.test", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Lookup_Result got = rig.one([&](int tag) { c.start(*rig.client, rig.single_callback(tag)); });
        // A single-result callback gets one tuple even on failure: an empty host with port 0, not
        // an empty list. On success it is the first address only, here the IPv6 one, with the
        // caller's port, such as 4100, passed through.
        const std::vector<VLDNSHostTuple> first{VLDNSHostTuple{c.host, c.port}};
        EXPECT_EQ(got.results, first);
        EXPECT_EQ(got.name, c.name);
        EXPECT_FALSE(got.lookup_servers_found);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.thread, rig.io_thread);
    }
}
