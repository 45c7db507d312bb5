// The host/port splitter, the canonical address texts against Python, the usable-family rule and the real
// interface walk against `ip -j address`, and the address-list log form.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_tools.h"
#include "velmora_vldns/src/client/impl/address_utils.h"

using namespace com::velmora::vldns;

namespace {

// One input for split_host_port with its expected result. A default_port of 0 means that the
// caller gives none, and a text without a port then gets 9987.
struct Split_Case {
    std::string text;
    Ip_Families accept;
    uint16_t default_port;
    Split_Host_Port_Result expected;
};

const Ip_Families kBoth{true, true};

// make_address throws on a text that is no address, so a typing error in a table fails the test
// instead of passing as some other address.
boost::asio::ip::address addr(const char* text)
{
    return boost::asio::ip::make_address(text);
}

}  // namespace

TEST(SplitHostPort, Forms)
{
    const std::vector<Split_Case> cases = {
        {"192.0.2.1", kBoth, 0, {false, {"192.0.2.1", 9987}}},
        {"192.0.2.1", kBoth, 1234, {false, {"192.0.2.1", 1234}}},
        {"192.0.2.1:$PORT", kBoth, 4000, {false, {"192.0.2.1", 4000}}},
        {"192.0.2.1:$PORT", kBoth, 0, {false, {"", 0}}},
        {"192.0.2.1:80", kBoth, 4000, {false, {"192.0.2.1", 80}}},
        {"192.0.2.1:+80", kBoth, 0, {false, {"192.0.2.1", 80}}},
        {"192.0.2.1:-1", kBoth, 0, {false, {"192.0.2.1", 65535}}},
        {"192.0.2.1:-0", kBoth, 0, {false, {"", 0}}},
        {"192.0.2.1:0", kBoth, 0, {false, {"", 0}}},
        {"192.0.2.1:abc", kBoth, 0, {false, {"", 0}}},
        {"192.0.2.1:80abc", kBoth, 0, {false, {"", 0}}},
        {"192.0.2.1:70000", kBoth, 0, {false, {"", 0}}},
        {"192.0.2.1:", kBoth, 0, {false, {"192.0.2.1", 9987}}},
        {"[2001:db8::1]:10000", kBoth, 0, {true, {"2001:db8::1", 10000}}},
        {"[2001:0db8:0:0::1]", kBoth, 7, {true, {"2001:db8::1", 7}}},
        {"[::ffff:192.0.2.1]", kBoth, 0, {true, {"::ffff:192.0.2.1", 9987}}},
        {"[2001:db8::1]x", kBoth, 0, {false, {"", 0}}},
        {"[2001:db8::1", kBoth, 0, {false, {"", 0}}},
        {"[192.0.2.1]", kBoth, 0, {false, {"", 1}}},
        {"2001:db8::1", kBoth, 0, {false, {"", 1}}},
        {"voice.example", kBoth, 0, {false, {"", 0}}},
        {"voice.example:9987", kBoth, 0, {false, {"", 1}}},
        {"[voice.example]", kBoth, 0, {false, {"", 1}}},
        {"192.0.2.1", {false, true}, 0, {false, {"", 1}}},
        {"[2001:db8::1]", {true, false}, 0, {false, {"", 1}}},
        {"1.2.3", kBoth, 0, {false, {"", 0}}},
        {std::string("192.0.2.1\0x", 11), kBoth, 0, {false, {"", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: \"" + c.text + "\"");
        const auto result = split_host_port(c.text, c.accept, c.default_port);
        EXPECT_EQ(result.is_ipv6, c.expected.is_ipv6);
        // The host is compared in canonical form, not as typed: "[2001:0db8:0:0::1]" must come
        // back as "2001:db8::1".
        EXPECT_EQ(result.address.host, c.expected.address.host);
        EXPECT_EQ(result.address.port, c.expected.address.port);
    }
}

TEST(SplitHostPort, CanonicalTextsAgreeWithPythonOverRandomAddresses)
{
    // Random IPv6 addresses written in expanded form with random zero runs, and random IPv4 addresses; the
    // canonical text must be that of inet_ntop (Python's socket.inet_ntop).
    std::mt19937 gen(2026);
    std::vector<std::string> texts;
    // Each round adds one IPv6 and one IPv4 text, 1000 in all.
    for (int i = 0; i < 500; ++i) {
        std::ostringstream v6;
        for (int group = 0; group < 8; ++group) {
            // About one group in three is forced to zero. Evenly drawn groups would hardly ever be
            // zero, and the choice of which zero run becomes "::" would go untested.
            const bool zero = std::uniform_int_distribution<int>(0, 2)(gen) == 0;
            v6 << (group ? ":" : "") << std::hex << (zero ? 0 : std::uniform_int_distribution<int>(0, 0xFFFF)(gen));
        }
        texts.push_back(v6.str());
        std::ostringstream v4;
        for (int part = 0; part < 4; ++part)
            v4 << (part ? "." : "") << std::uniform_int_distribution<int>(0, 255)(gen);
        texts.push_back(v4.str());
    }
    std::string input;
    for (const auto& t : texts)
        input += t + "\n";
    const auto python = velmora_test::run_python(R"(
import socket, sys
for text in sys.stdin.read().split():
    family = socket.AF_INET6 if ":" in text else socket.AF_INET
    print(socket.inet_ntop(family, socket.inet_pton(family, text)))
)",
                                                 {}, input);
    // The expected texts are read from this output, so nothing after this point means anything if
    // the script failed.
    ASSERT_EQ(python.exit_code, 0) << python.err;
    std::istringstream lines(python.out);
    for (const auto& text : texts) {
        std::string expected;
        lines >> expected;
        const bool v6 = text.find(':') != std::string::npos;
        // IPv6 must be given in brackets and IPv4 without them, since the splitter refuses the
        // other way round.
        const auto result = split_host_port(v6 ? "[" + text + "]" : text, kBoth, 0);
        EXPECT_EQ(result.address.host, expected) << "text: " << text;
        EXPECT_EQ(result.is_ipv6, v6);
    }
}

TEST(UsableIpFamilies, Rule)
{
    struct Case {
        std::vector<const char*> addresses;
        bool ipv4;
        bool ipv6;
    };
    const std::vector<Case> cases = {
        {{}, false, false},
        {{"127.0.0.1", "::1", "fe80::1"}, false, false},
        {{"10.0.0.5"}, true, false},
        {{"192.168.1.2"}, true, false},
        {{"169.254.3.4", "224.0.0.1", "239.255.255.255", "127.255.0.1"}, false, false},
        {{"240.0.0.1"}, true, false},
        {{"2001:db8::5"}, false, true},
        {{"ff02::1", "fec0::1", "fc00::1", "fd12::1", "2001:0:1::1", "febf::1"}, false, false},
        {{"2001:1::1"}, false, true},
        {{"::1", "2a00::1", "127.0.0.1", "192.0.2.1"}, true, true},
    };
    for (const auto& c : cases) {
        std::vector<boost::asio::ip::address> list;
        // Joins the row's addresses for the failure message; it stays empty for the row without
        // any.
        std::string trace;
        for (const char* a : c.addresses) {
            list.push_back(addr(a));
            trace += std::string(a) + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(usable_ip_families(list), Ip_Families(c.ipv4, c.ipv6));
    }
}

TEST(UsableIpFamilies, MachineWalkAgreesWithIpAddress)
{
    // `ip -j address` lists the same interface addresses; classify them in Python by the same rule.
    const auto python = velmora_test::run_python(R"(
import ipaddress, json, subprocess
links = json.loads(subprocess.run(["ip", "-j", "address"], capture_output=True, check=True).stdout)
v4 = v6 = False
for link in links:
    if "UP" not in link.get("flags", []):
        continue
    for info in link.get("addr_info", []):
        a = ipaddress.ip_address(info["local"].split("%")[0])
        if a.version == 4:
            bad = a in ipaddress.ip_network("127.0.0.0/8") or a in ipaddress.ip_network("169.254.0.0/16") \
                or a in ipaddress.ip_network("224.0.0.0/4")
            v4 = v4 or not bad
        else:
            bad = any(a in ipaddress.ip_network(n) for n in
                      ["::1/128", "ff00::/8", "fe80::/10", "fec0::/10", "fc00::/7", "2001::/32"])
            v6 = v6 or not bad
print(int(v4), int(v6))
)");
    // The script also ends with an error when the "ip" command is missing or fails, because it
    // runs it with check=True.
    ASSERT_EQ(python.exit_code, 0) << python.err;
    int v4 = -1, v6 = -1;
    std::istringstream(python.out) >> v4 >> v6;
    // The overload without arguments reads the machine's own interfaces, so the expected value
    // differs from machine to machine; with loopback alone both flags are false. The interfaces
    // must not change between the script's run and this call.
    EXPECT_EQ(usable_ip_families(), Ip_Families(v4 == 1, v6 == 1));
}

TEST(FormatHostList, LogForm)
{
    // The separator stands only between entries, so an empty list gives an empty text. Port 0 is
    // printed like any other, and IPv6 hosts get no brackets.
    EXPECT_EQ(format_host_list({}), "");
    EXPECT_EQ(format_host_list({{"192.0.2.1", 0}}), "(h: 192.0.2.1 p:0)");
    EXPECT_EQ(format_host_list({{"::1", 9987}, {"a.example", 41144}}), "(h: ::1 p:9987), (h: a.example p:41144)");
}
