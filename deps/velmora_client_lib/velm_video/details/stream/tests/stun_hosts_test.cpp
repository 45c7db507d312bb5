// The STUN hosts of the settings: which entries of the text are used and which are left out with a warning, and
// the ICE server list a stream's connection is made with from them.
#include "log_lines.h"
#include "recording_connection.h"
#include "two_streams.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/details/stream/stun_hosts.h"

namespace {

using namespace stream_test;
using Texts = std::vector<std::string>;

// One row of the table: `text` is the raw setting, `hosts` the entries expected back in the order
// written, and `warnings` the complete warning lines, also in entry order. An empty `warnings`
// means that the case must log no warning at all.
struct HostsCase {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique and hold only letters, digits and underscores.
    const char* name;
    std::string text;
    Texts hosts;
    Texts warnings;
};

class ReadStunHosts : public ::testing::TestWithParam<HostsCase> {};

TEST_P(ReadStunHosts, UsableEntriesStayInOrderAndEveryOtherIsNamedInAWarning)
{
    const auto& c = GetParam();
    // The log is shared between the cases, so it is emptied first; otherwise warnings from an
    // earlier case would be compared too. The read must then come before the log check, since it
    // produces the warnings.
    g_log.Clear();
    EXPECT_EQ(read_stun_hosts(c.text), c.hosts);
    EXPECT_EQ(g_log.At(com::velmora::logging::LogLevel_WARNING), c.warnings);
}

// The three tails start with the quote that closes the entry's name, so a row joins them to the
// opening and the entry: `STUN host "a:0` plus kBadPort gives `STUN host "a:0" skipped: the port
// is not a number from 1 to 65535`.
const char kNoHost[] = "\" skipped: not a host name";
const char kBadPort[] = "\" skipped: the port is not a number from 1 to 65535";
const char kBadBrackets[] = "\" skipped: not an IPv6 address in brackets";

// Blank pieces between commas yield neither a host nor a warning. Ports 1 and 65535 pass while 0
// and 65536 fail. `[::1]:99999` has good brackets, so its warning is about the port.
INSTANTIATE_TEST_SUITE_P(
    Settings, ReadStunHosts,
    ::testing::Values(
        HostsCase{"empty", "", {}, {}},
        HostsCase{"onlySeparatorsAndBlanks", " , ,\t,", {}, {}},
        HostsCase{"oneHost", "stun.example.net", {"stun.example.net"}, {}},
        HostsCase{"severalTrimmedInOrder", " b.example.net ,a.example.net,\t192.0.2.7 ",
                  {"b.example.net", "a.example.net", "192.0.2.7"}, {}},
        HostsCase{"withPorts", "127.0.0.1:3479,stun.example.net:1,h:65535", {"127.0.0.1:3479", "stun.example.net:1", "h:65535"}, {}},
        HostsCase{"bracketedIpv6", "[::1],[2001:db8::7]:5349", {"[::1]", "[2001:db8::7]:5349"}, {}},
        HostsCase{"badPortsSkipped", "a:0,b:65536,c:,d:x1,e:-5,f:123456,g:3478",
                  {"g:3478"},
                  {std::string("STUN host \"a:0") + kBadPort, std::string("STUN host \"b:65536") + kBadPort,
                   std::string("STUN host \"c:") + kBadPort, std::string("STUN host \"d:x1") + kBadPort,
                   std::string("STUN host \"e:-5") + kBadPort, std::string("STUN host \"f:123456") + kBadPort}},
        // A URL, a query or a transport would change what the connection is asked to do: only hosts pass.
        HostsCase{"badHostsSkipped", "stun:a.example.net,a.example.net?transport=tcp,-a.net,a..net,.a,a b,ok.net",
                  {"ok.net"},
                  {std::string("STUN host \"stun:a.example.net") + kBadPort,
                   std::string("STUN host \"a.example.net?transport=tcp") + kNoHost, std::string("STUN host \"-a.net") + kNoHost,
                   std::string("STUN host \"a..net") + kNoHost, std::string("STUN host \".a") + kNoHost,
                   std::string("STUN host \"a b") + kNoHost}},
        HostsCase{"ipv6WithoutBrackets", "::1,2001:db8::1:3478",
                  {},
                  {"STUN host \"::1\" skipped: an IPv6 address is written in brackets",
                   "STUN host \"2001:db8::1:3478\" skipped: an IPv6 address is written in brackets"}},
        HostsCase{"badBrackets", "[::1,[host.net],[::1]x,[]:3478,[::1]:99999",
                  {},
                  {std::string("STUN host \"[::1") + kBadBrackets, std::string("STUN host \"[host.net]") + kBadBrackets,
                   std::string("STUN host \"[::1]x") + kBadBrackets, std::string("STUN host \"[]:3478") + kBadBrackets,
                   std::string("STUN host \"[::1]:99999") + kBadPort}}),
    [](const ::testing::TestParamInfo<HostsCase>& info) { return std::string(info.param.name); });

class StunServers : public TwoStreams {
protected:
    // The ICE servers of the connection a stream with these hosts is made with.
    webrtc::PeerConnectionInterface::IceServers ServersOf(Texts hosts)
    {
        // Declared before the stream so that it is destroyed after it: the factory records into
        // it.
        GivenCandidates given;
        StreamP2PParams p;
        p.signaling_thread = signaling_;
        p.stun_hosts = std::move(hosts);
        auto stream = std::make_shared<StreamP2P>(webrtc::make_ref_counted<RecordingFactory>(factory_, given), 9, std::move(p));
        EXPECT_TRUE(stream->peer_connection_for_testing());
        // Declared last, so the mutex is released before the stream is torn down.
        std::lock_guard lock(given.mutex);
        EXPECT_EQ(given.ice_servers.size(), 1u);
        // The check above does not stop the function, so an empty record must not be indexed here.
        return given.ice_servers.empty() ? webrtc::PeerConnectionInterface::IceServers{} : given.ice_servers[0];
    }
};

TEST_F(StunServers, TheHostsAreOneServerEntryOfStunUrlsInTheirOrderWithThePortOr3478)
{
    const auto servers = ServersOf(read_stun_hosts("stun2.example.net, 127.0.0.1:3479, [::1], [::1]:5349"));
    ASSERT_EQ(servers.size(), 1u);
    // Entries without a port get 3478, and IPv6 addresses keep their brackets, which separate the
    // address from the port: `[::1]` becomes `stun:[::1]:3478`.
    EXPECT_EQ(servers[0].urls, (Texts{"stun:stun2.example.net:3478", "stun:127.0.0.1:3479", "stun:[::1]:3478", "stun:[::1]:5349"}));
    EXPECT_EQ(servers[0].username, "");
    EXPECT_EQ(servers[0].password, "");
    // No host: no server at all rather than an entry without URLs.
    EXPECT_TRUE(ServersOf(read_stun_hosts("")).empty());
}

}  // namespace
