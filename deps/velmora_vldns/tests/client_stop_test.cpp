// Stopping the resolver client with lookups in every phase: each still gets exactly one callback, on the I/O
// thread, before that thread ends.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tool_server_process.h"
#include "velmora_vldns/tests/client_fixture.h"

using namespace com::velmora::vldns;
using velmora_test::Client_Config;
using velmora_test::Client_Rig;

TEST(ResolverClientStop, EveryLookupUnderWayGetsItsCallback)
{
    // DNS: a stub whose "slow" names never answer; the registrable domain points at a silent lookup server.
    velmora_test::Tool_Server_Process dns(
        velmora_test::kDnsStubScript,
        {{"zone", {"stop.test. 60 IN A 127.0.0.1"}},
         {"faults", {{"slow.stop.test", {{"kind", "silent"}}}, {"_vl3._udp.slow.stop.test", {{"kind", "silent"}}}}}});
    velmora_test::Tool_Server_Process lookup(velmora_test::kLookupServerScript,
                                             {{"listeners", {{{"host", "127.0.0.1"}, {"mode", "silent"}}}}});
    velmora_test::Https_Service_Process service(
        {{"/lookup/stopnick", {{"status", 200}, {"body", "host.stop.test:9200"}, {"delay", 0.8}}}});
    Client_Config config;
    config.dns_port = dns.port();
    config.lookup_port = lookup.port();
    config.families = {true, false};
    config.dns_timeout = std::chrono::seconds(20);
    config.named_url = service.url("/named/");
    config.lookup_url = service.url("/lookup/");
    Client_Rig rig(config);

    // In flight: DNS questions that get no answer.
    rig.client->start_DNSOnly_resolve("slow.stop.test", rig.dns_only_callback(1));
    rig.client->start_resolve_address("slow.stop.test", rig.address_callback(2));
    // Lookup protocol: the registrable domain's lookup server holds the connection.
    rig.client->start_resolve_address("walk.stop.test", rig.address_callback(3));
    ASSERT_TRUE(lookup.wait_for("request", std::chrono::seconds(10)));
    // HTTPS whose answer would come after the stop has begun: the stop cuts it short, so the nickname stays.
    rig.client->start_resolve_address("stopnick", rig.address_callback(4));
    ASSERT_TRUE(service.server().wait_for("request", std::chrono::seconds(10)));
    // Queued: started right before the stop.
    rig.client->start_resolve_address("q1.stop.test", rig.address_callback(5));
    rig.client->start_DNSOnly_resolve("q2.stop.test", rig.dns_only_callback(6));
    rig.client->start_resolve("q3.stop.test", 0, rig.address_callback(7));

    const auto start = std::chrono::steady_clock::now();
    rig.finish();
    // Bounded by the lookup server's deadline, not by the DNS time-out or the HTTPS answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    const std::map<int, std::string> names = {{1, "slow.stop.test"}, {2, "slow.stop.test"}, {3, "walk.stop.test"},
                                              {4, "stopnick"}, {5, "q1.stop.test"},   {6, "q2.stop.test"},
                                              {7, "q3.stop.test"}};
    std::map<int, int> calls;
    for (const auto& result : rig.results()) {
        ++calls[result.tag];
        EXPECT_EQ(result.error, 2u) << result.tag;
        EXPECT_EQ(result.name, names.at(result.tag)) << result.tag;
        EXPECT_EQ(result.thread, rig.io_thread) << result.tag;
    }
    EXPECT_EQ(calls.size(), names.size());
    for (const auto& [tag, count] : calls)
        EXPECT_EQ(count, 1) << tag;
}

TEST(ResolverClientStop, LookupsAfterStopFail)
{
    Client_Config config;
    Client_Rig rig(config);
    rig.client->stop();
    const auto nickname = rig.resolve_address("somenick");
    EXPECT_EQ(nickname.error, 2u);
    const auto host = rig.resolve("voice.example.test", 0);
    EXPECT_EQ(host.error, 2u);
    EXPECT_EQ(host.name, "voice.example.test");
}
