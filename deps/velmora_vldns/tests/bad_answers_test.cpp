// Broken and hostile DNS answers from the Python DNS stub, through the query kinds: each question ends once,
// promptly, with a clear code and the usual log line.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "recording_log_sink.h"
#include "tool_server_process.h"
#include "velmora_vldns/src/client/impl/dns_error.h"
#include "velmora_vldns/src/client/impl/vldns_queries.h"
#include "velmora_vldns/tests/vldns_fixture.h"

using namespace com::velmora::vldns;

TEST(BadAnswers, EachEndsOnceWithAClearCode)
{
    // Builds the stub's description of one fault. The count is written only when it is not zero,
    // so "short" carries none.
    auto fault = [](const char* kind, int count = 0) {
        nlohmann::json f{{"kind", kind}};
        if (count)
            f["count"] = count;
        return f;
    };
    // Faults are keyed by the full name asked, so the SRV ones include the "_vl3._udp." prefix
    // that the query adds. The counts 64 and 65 lie on both sides of the record limit: 64 are
    // accepted, 65 end in too_many_records.
    velmora_test::Tool_Server_Process stub(
        velmora_test::kDnsStubScript,
        {{"faults",
          {{"_vl3._udp.short.vltest", fault("short")},
           {"_vl3._udp.wrongid.vltest", fault("wrong_id")},
           {"_vl3._udp.cut.vltest", fault("cut_srv")},
           {"_vl3._udp.loop.vltest", fault("compression_loop")},
           {"_vl3._udp.huge.vltest", fault("truncate_many_srv", 3000)},
           {"_vl3._udp.many.vltest", fault("many_srv", 65)},
           {"_vl3._udp.enough.vltest", fault("many_srv", 64)},
           {"_vl3._udp.self.vltest", fault("self_srv")},
           {"cname.vltest", fault("cname_loop")}}},
         {"zone", {"_vl3._udp.wrongid.vltest. 60 IN SRV 1 1 9987 t.vltest."}}});
    // The time-out of 300 ms is short so that the cases that run into it still end well within the
    // three seconds allowed below.
    velmora_test::Loopback_Resolver r(
        velmora_test::loopback_settings(stub.port(), std::chrono::milliseconds(300), 1));

    // An empty ec means that the query must succeed; results is the number of hosts expected.
    struct Case {
        const char* name;
        bool srv;  // the voice service's SRV record, else the plain A/AAAA records
        std::error_code ec;
        size_t results;
    };
    // The test never compares these codes directly: only whether one is set, and its message as it
    // appears in the log line.
    const std::error_code timeout = make_dns_error(12), bad_reply = make_dns_error(10), bad_name = make_dns_error(8);
    const std::error_code no_records = make_error_code(dns_resolve_error::no_usable_records);
    const std::vector<Case> cases = {
        {"short.vltest", true, timeout, 0},
        {"wrongid.vltest", true, timeout, 0},
        {"cut.vltest", true, bad_reply, 0},
        {"loop.vltest", true, bad_name, 0},
        {"huge.vltest", true, make_error_code(dns_resolve_error::too_many_records), 0},
        {"many.vltest", true, make_error_code(dns_resolve_error::too_many_records), 0},
        {"enough.vltest", true, {}, 64},
        {"self.vltest", true, {}, 1},
        {"cname.vltest", false, no_records, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink for each case, made before the query starts, so that the count of one log
        // line covers this case alone.
        velmora_test::Recording_Sink sink;
        const auto started = std::chrono::steady_clock::now();
        velmora_test::Query_Run run(c.srv ? make_srv_udp_query(c.name, r.resolver)
                                          : make_udp_query(c.name, r.resolver, {true, false}));
        // The wait is longer than the three-second limit, so a slow query is reported as slow and
        // not as one that never ended.
        ASSERT_TRUE(run.wait(std::chrono::seconds(10)));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        // Leaves time for a wrong second call of done; without the pause the count could be read
        // before that call came.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(run.done_calls(), 1);
        EXPECT_EQ(run.data.status, c.ec ? Query_Failed : Query_Found);
        EXPECT_EQ(run.data.results.size(), c.results);

        const std::string asked = c.srv ? std::string("_vl3._udp.") + c.name : c.name;
        const std::string kind = c.srv ? "SRV" : "A/AAAA";
        const auto lines = sink.messages(4, "VLDNS");
        // Must be an ASSERT, because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        // A failure line is compared whole. For a success, rfind with position 0 tests only the
        // start, so the host list may differ.
        if (c.ec)
            EXPECT_EQ(lines[0], kind + " DNS resolve unsuccessful, \"" + asked + "\" " + c.ec.message());
        else
            EXPECT_EQ(lines[0].rfind(kind + " DNS resolve successful, \"" + asked + "\" =(h: ", 0), 0u) << lines[0];
    }
    // The SRV record that names itself as its target is handed on as it is.
    velmora_test::Query_Run self(make_srv_udp_query("self.vltest", r.resolver));
    ASSERT_TRUE(self.wait());
    // The target keeps the prefix because it equals the name that was asked.
    EXPECT_EQ(self.data.results, (std::vector<VLDNSHostTuple>{{"_vl3._udp.self.vltest", 9987}}));
    // The truncated answer was fetched again over TCP.
    EXPECT_TRUE(stub.wait_for("query", std::chrono::seconds(1), [](const nlohmann::json& e) {
        // Both fields are needed: the name alone would also match the first question, which did
        // not go over TCP.
        return e["name"] == "_vl3._udp.huge.vltest" && e["proto"] == "tcp";
    }));
}
