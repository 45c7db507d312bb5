// The quota transforms of old servers, checked against Python's integers, and the request of the server's
// properties.
#include <random>
#include <sstream>

#include "servercon_fixture.h"
#include "test_tools.h"
#include "velmora_client_lib/src/servercon_server_variables.h"

namespace com::velmora::client_test {
namespace {

// Runs one transform on a single property and returns the second element of its result tuple,
// which is the value text.
std::string applied(const VariableTransform& transform, const char* name, const std::string& value) {
    return std::get<1>(transform(StringRef(std::string_view(name)), value));
}

// Towards the client a quota is divided by 2^20, and towards the server it is multiplied by it.
// The top 64-bit value and the top 32-bit value stand for each other, whatever the arithmetic
// would give.
TEST(Quota_Transforms, BoundariesAndOddTexts) {
    const VariableTransform in = server_variables_input_transform(7);
    const VariableTransform out = server_variables_output_transform(-1);  // before initserver: an old server
    const char* quota = "virtualserver_download_quota";
    struct Case {
        const char* value;
        const char* fromServer;
        const char* toServer;
    };
    // 4503599626321920 is 4294967295 * 2^20, so plain division would give 4294967295. That result
    // is reserved for the top 64-bit value, so it is held at 4294967294. On the way out
    // 17592186044415 * 2^20 still fits in 64 bits, and one more saturates. Texts with a sign or a
    // blank, empty ones and numbers of 2^64 or more come back unchanged.
    const Case cases[] = {
        {"18446744073709551615", "4294967295", "18446744073709551615"},
        {"4294967295", "4095", "18446744073709551615"},
        {"1048575", "0", "1099510579200"},
        {"1048576", "1", "1099511627776"},
        {"4503599626321919", "4294967294", "18446744073709551615"},  // by division; saturated on the way out
        {"4503599626321920", "4294967294", "18446744073709551615"},
        {"17592186044415", "16777215", "18446744073708503040"},      // the largest that fits in bytes
        {"17592186044416", "16777216", "18446744073709551615"},
        {"0", "0", "0"},
        {"1", "0", "1048576"},
        {"+5", "+5", "+5"},
        {" 5", " 5", " 5"},
        {"", "", ""},
        {"18446744073709551616", "18446744073709551616", "18446744073709551616"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(applied(in, quota, c.value), c.fromServer);
        EXPECT_EQ(applied(out, quota, c.value), c.toServer);
        EXPECT_EQ(applied(in, "virtualserver_upload_quota", c.value), c.fromServer);
        // Only quota names are converted; another property keeps its value even when it looks like
        // a number.
        EXPECT_EQ(applied(out, "virtualserver_name", c.value), c.value);
    }
    // Servers of version 8 and above use the property set's unit.
    EXPECT_EQ(applied(server_variables_input_transform(8), quota, "1048576"), "1048576");
    EXPECT_EQ(applied(server_variables_output_transform(9), quota, "1"), "1");
}

// 10,000 random values through both transforms, against the rules written in Python.
TEST(Quota_Transforms, RandomValuesAgreeWithPython) {
    const VariableTransform in = server_variables_input_transform(7);
    const VariableTransform out = server_variables_output_transform(7);
    // The fixed seed gives the same values on each run, so a mismatch can be reproduced.
    std::mt19937_64 random(77);
    std::ostringstream lines;
    for (int i = 0; i < 10000; ++i) {
        // Every size of number, not only huge ones.
        const uint64_t value = random() >> (random() % 64);
        const std::string text = std::to_string(value);
        // One line holds the value, the input result and the output result, parted by blanks,
        // which is how the script splits it.
        lines << text << " " << applied(in, "virtualserver_upload_quota", text) << " "
              << applied(out, "virtualserver_upload_quota", text) << "\n";
    }
    // Python's integers do not overflow, so the script can multiply first and cap afterwards,
    // which makes it an independent check of the saturation in the C++ code.
    const auto result = velmora_test::run_python(R"(
import sys
TOP = 2**64 - 1
def from_server(v):
    if v == TOP: return 2**32 - 1
    if v >= 4503599626321920: return 2**32 - 2
    return v // 2**20
def to_server(v):
    if v == 2**32 - 1: return TOP
    return min(v * 2**20, TOP)
bad = 0
for line in sys.stdin:
    v, got_in, got_out = (int(x) for x in line.split())
    if (got_in, got_out) != (from_server(v), to_server(v)):
        bad += 1
        print(v, got_in, got_out, from_server(v), to_server(v))
print("mismatches", bad)
)",
                                                 {}, lines.str());
    // The script also ends normally when it finds mismatches, so the exit code only shows that it
    // ran. The printed count decides, and the output with the differing values is shown on
    // failure.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("mismatches 0"), std::string::npos) << result.out;
}

class Server_Variables_Test : public Server_Connection_Test {};

// The version is -1 until initserver has been handled, the same value that the output transform
// above treats as an old server. The request is refused with 1794 until the connection is
// established.
TEST_F(Server_Variables_Test, RequestAndProtocolVersion) {
    EXPECT_EQ(handler->getServerProtocolVersion(), -1);
    EXPECT_EQ(handler->requestServerVariables(), 1794u);
    connect();
    EXPECT_EQ(handler->getServerProtocolVersion(), 8);
    EXPECT_EQ(handler->requestServerVariables(), 0u);
    EXPECT_EQ(record->texts(), (std::vector<std::string>{"servergetvariables"}));
}

}  // namespace
}  // namespace com::velmora::client_test
