// Nicknames through the resolver client over real HTTPS (the test service with a certificate for 127.0.0.1), with
// dnsmasq for the searches an answer or the fallback leads to; hostile answers and a service that never answers.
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

using Hosts = std::vector<VLDNSHostTuple>;
using Paths = std::vector<std::string>;

const Ip_Families kBoth{true, true};
const Ip_Families kIpv4{true, false};
const Ip_Families kNeither{false, false};

nlohmann::json reply(int status, const nlohmann::json& body = "")
{
    return {{"status", status}, {"body", body}};
}

velmora_test::Dnsmasq_Options nickname_zone()
{
    velmora_test::Dnsmasq_Options options;
    options.records = {"--host-record=host.plain.test,127.0.0.20", "--host-record=nickbad,127.0.0.40",
                       "--host-record=nickother,127.0.0.41"};
    options.local_domains = {"test"};
    return options;
}

Client_Config nickname_config(uint16_t dns_port, const velmora_test::Https_Service_Process& service)
{
    Client_Config config;
    config.dns_port = dns_port;
    config.named_url = service.url("/named");  // no trailing '/': the client adds one
    config.lookup_url = service.url("/lookup/");
    return config;
}

struct Case {
    std::string typed;
    Ip_Families families;
    Hosts results;
    std::string name;
    unsigned error;
    Paths paths;
};

void run_cases(Client_Rig& rig, const velmora_test::Https_Service_Process& service, const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        rig.set_families(c.families);
        const size_t before = service.paths().size();
        const Lookup_Result got = rig.resolve_address(c.typed);
        EXPECT_EQ(got.results, c.results);
        EXPECT_EQ(got.name, c.name);
        EXPECT_FALSE(got.lookup_servers_found);
        EXPECT_FALSE(got.lookup_server_answered);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.thread, rig.io_thread);
        const Paths paths = service.paths(before + c.paths.size());
        EXPECT_EQ(Paths(paths.begin() + static_cast<long>(before), paths.end()), c.paths);
    }
}

}  // namespace

TEST(NicknameLookup, AnswersLeadToAddressesASearchOrTheFallback)
{
    velmora_test::Https_Service_Process service({
        {"/lookup/nickone", reply(200, "192.0.2.10:9000\n[2001:db8::10]:9001")},
        {"/lookup/nickzero", reply(200, "0.0.0.0:9000\n[::]:9001\n192.0.2.12:9002")},
        {"/lookup/nickhost", reply(200, "\n192.0.2.10\nhost.plain.test:9100\n\n")},
        {"/lookup/nickbad", reply(200, "192.0.2.10\n-bad.example")},
        {"/lookup/nickother", reply(200, "192.0.2.10\nothernick")},
        {"/lookup/nickempty", reply(200, "192.0.2.10\n\n192.0.2.11")},
        {"/named/lookup?name=nickfour", reply(200, "192.0.2.50:9050\n192.0.2.51")},
        {"/named/lookup?name=nickfive", reply(500, "192.0.2.52")},
        {"/lookup/nicklf", reply(200, "\n\n\n")},
        {"/lookup/nicklab", reply(200, "$VL_LAB_ONE:9000\n$VL_LAB_FOUR")},
        {"/named/lookup?name=namedlab", reply(200, "$VL_LAB_ONE:9000")},
    });
    velmora_test::Dnsmasq_Process dns(nickname_zone());
    Client_Rig rig(nickname_config(dns.port(), service));
    velmora_test::Recording_Sink sink;

    const std::string encoded = "%C3%9Cn%C3%AF%20Name";
    run_cases(rig, service, {
        // IPv6 first, without brackets; the typed text is the name.
        {"nickone", kBoth, {{"2001:db8::10", 9001}, {"192.0.2.10", 9000}}, "nickone", 0, {"/lookup/nickone"}},
        {" nickone ", kIpv4, {{"192.0.2.10", 9000}}, " nickone ", 0, {"/lookup/nickone"}},
        // The unspecified address of either family is no server's.
        {"nickzero", kBoth, {{"192.0.2.12", 9002}}, "nickzero", 0, {"/lookup/nickzero"}},
        // Only addresses of unusable families: the nickname itself is searched (and not found).
        {"nickone", kNeither, {}, "nickone", 2, {"/lookup/nickone"}},
        // A host line wins over the numeric ones; its search names the host.
        {"nickhost", kBoth, {{"127.0.0.20", 9100}}, "host.plain.test", 0, {"/lookup/nickhost"}},
        // An invalid line, another nickname or an empty line: fallback search of the nickname with 9987.
        {"nickbad", kBoth, {{"127.0.0.40", 9987}}, "nickbad", 0, {"/lookup/nickbad"}},
        {"nickother", kIpv4, {{"127.0.0.41", 9987}}, "nickother", 0, {"/lookup/nickother"}},
        {"nickempty", kIpv4, {}, "nickempty", 2, {"/lookup/nickempty"}},
        // Lookup service 404, named-server service 200.
        {"nickfour", kIpv4, {{"192.0.2.50", 9050}, {"192.0.2.51", 9987}}, "nickfour", 0,
         {"/lookup/nickfour", "/named/lookup?name=nickfour"}},
        // Named-server service 500: fallback.
        {"nickfive", kIpv4, {}, "nickfive", 2, {"/lookup/nickfive", "/named/lookup?name=nickfive"}},
        // Three line feeds: not found, without asking the named-server service.
        {"nicklf", kIpv4, {}, "nicklf", 2, {"/lookup/nicklf"}},
        // Reserved placeholders are replaced in lookup service answers only.
        {"nicklab", kIpv4, {{"10.73.0.1", 9000}, {"10.73.0.4", 9987}}, "nicklab", 0, {"/lookup/nicklab"}},
        {"namedlab", kIpv4, {}, "$vl_lab_one", 2, {"/lookup/namedlab", "/named/lookup?name=namedlab"}},
        // The nickname percent-encoded as the services see it.
        {"\xC3\x9Cn\xC3\xAF Name", kIpv4, {}, "\xC3\xBCn\xC3\xAF name", 2,
         {"/lookup/" + encoded, "/named/lookup?name=" + encoded}},
    });

    const auto log = sink.messages(4, "VLDNS");
    const std::vector<std::string> first(log.begin(), log.begin() + 5);
    EXPECT_EQ(first, (std::vector<std::string>{
                         "Trying to resolve server name: nickone",
                         "Server name successfully resolved",
                         "Lookup: 192.0.2.10:9000, parse result: IPv4 192.0.2.10 9000",
                         "Lookup: [2001:db8::10]:9001, parse result: IPv6 2001:db8::10 9001",
                         "Server name resolved to IPs",
                     }));
}

TEST(NicknameLookup, HostileAnswersAndSilentServicesEndInOneCallback)
{
    std::string ten_thousand;
    for (int i = 0; i < 10000; ++i)
        ten_thousand += "::1\n";
    velmora_test::Https_Service_Process service({
        {"/lookup/binary", reply(200, {{"hex", "00ff0a80c30a410d00"}})},
        {"/lookup/crlf", reply(200, "192.0.2.10:9000\r\n192.0.2.11\r\n")},
        {"/lookup/manylines", reply(200, ten_thousand)},
        {"/lookup/mebibyte", reply(200, {{"repeat", "192.0.2.1\n"}, {"times", 104858}})},
        {"/lookup/silent", {{"silent", true}, {"seconds", 20}}},
        {"/named/lookup?name=silent", reply(200, "192.0.2.70")},
        {"/named/lookup?name=nickfour", reply(200, "192.0.2.50:9050")},
    });
    velmora_test::Dnsmasq_Process dns(nickname_zone());
    {
        Client_Rig rig(nickname_config(dns.port(), service));
        run_cases(rig, service, {
            // Binary lines name no usable host: the search of the garbage fails.
            {"binary", kIpv4, {}, std::string("\0\xff", 2), 2, {"/lookup/binary"}},
            // A carriage return stays part of its line, so the second line is a (failing) host name.
            {"crlf", kIpv4, {}, "192.0.2.11\r", 2, {"/lookup/crlf"}},
            // Over 64 KiB: the lookup service counts as failed; the named-server service has nothing.
            {"mebibyte", kIpv4, {}, "mebibyte", 2, {"/lookup/mebibyte", "/named/lookup?name=mebibyte"}},
        });
        rig.set_families(kBoth);
        const Lookup_Result many = rig.resolve_address("manylines");
        ASSERT_EQ(many.results.size(), 10000u);
        EXPECT_EQ(many.results.back(), (VLDNSHostTuple{"::1", 9987}));
        EXPECT_EQ(many.error, 0u);
    }
    {
        // A service that never answers: the short time-out set through the factory, then the fallback.
        Client_Config config = nickname_config(dns.port(), service);
        config.http_timeout_seconds = 1;
        Client_Rig rig(config);
        run_cases(rig, service,
                  {{"silent", kIpv4, {{"192.0.2.70", 9987}}, "silent", 0, {"/lookup/silent", "/named/lookup?name=silent"}}});
    }
    {
        // URLs the HTTP client refuses count as failed requests: lookup refused -> named-server service;
        // both refused -> the fallback search.
        Client_Config config = nickname_config(dns.port(), service);
        config.lookup_url = service.url("/look up/");
        Client_Rig rig(config);
        run_cases(rig, service,
                  {{"nickfour", kIpv4, {{"192.0.2.50", 9050}}, "nickfour", 0, {"/named/lookup?name=nickfour"}}});
        config.named_url = "https://127.0.0.1:99999/named/";
        Client_Rig refused(config);
        run_cases(refused, service, {{"nickbad", kIpv4, {{"127.0.0.40", 9987}}, "nickbad", 0, {}}});
        refused.finish();
        EXPECT_EQ(refused.results().size(), 1u);
    }
}
