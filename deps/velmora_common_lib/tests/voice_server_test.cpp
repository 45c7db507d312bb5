// The Python test voice server: its own unit tests, its control process, and byte agreement with the C++ code
// on QuickLZ blocks and RSA puzzle answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "test_tools.h"
#include "voice_server_process.h"
#include "velmora_common_lib/src/encryption/rsa_puzzle.h"
#include "velmora_common_lib/src/packet/quicklz.h"
#include "velmora_common_lib/tests/tools/voice_server_tool.h"

namespace {

using nlohmann::json;
using velmora_test::from_hex;
using velmora_test::run_voice_server_tool;
using velmora_test::to_hex;

const std::string kServerDir = std::string(VELMORA_SOURCE_DIR) + "/tests/tools/voice_server";

// The buffer starts at compressBound and is cut to the length compress returns, so comparing two
// results covers only real block bytes and no zero padding.
std::string compressCpp(const std::string& input) {
    std::string block(com::velmora::quicklz::compressBound(input.size()), '\0');
    const size_t length = com::velmora::quicklz::compress(reinterpret_cast<const uint8_t*>(input.data()),
                                                          input.size(), reinterpret_cast<uint8_t*>(block.data()),
                                                          block.size());
    block.resize(length);
    return block;
}

TEST(VoiceServerPython, OwnUnitTestsPass) {
    // Python's unittest runner writes its report to standard error, so both the "OK" check and the
    // failure text read result.err.
    auto result = velmora_test::run_process(
        {"/usr/bin/python3", "-m", "unittest", "discover", "-s", kServerDir + "/tests", "-t", kServerDir},
        {}, std::chrono::seconds(240));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("OK"), std::string::npos) << result.err;
}

TEST(VoiceServerPython, QuickLzBlocksAgreeBothWays) {
    // A fixed seed gives the same noise on each run, so a mismatch can be reproduced.
    std::mt19937 rng(11);
    std::vector<std::string> inputs = {"a", "clientinit client_nickname=Guest",
                                       std::string(700, 'Q') + "end",
                                       [] {
                                           std::string text;
                                           for (int i = 0; i < 120; ++i)
                                               text += "channellist cid=" + std::to_string(i) +
                                                       " channel_name=Room\\s" + std::to_string(i * 7) + "|";
                                           return text;
                                       }()};
    std::string noise(3000, '\0');
    // About one byte in seven is random and the rest are 'x', which keeps breaking the runs up
    // with literals.
    for (auto& c : noise) c = static_cast<char>(rng() % 7 == 0 ? rng() : 'x');
    inputs.push_back(noise);

    json requests = json::array();
    for (const auto& input : inputs) requests.push_back({{"op", "compress"}, {"hex", to_hex(input)}});
    // The answers are read back by position: five inputs make ten requests, with compress answers
    // at 0 to 4 and decompress answers at 5 to 9. Python is given blocks made by the C++ code
    // here, so it must read a foreign block.
    for (const auto& input : inputs) requests.push_back({{"op", "decompress"}, {"hex", to_hex(compressCpp(input))}});
    const json answers = run_voice_server_tool(requests);
    // Stops the test before the loop indexes past a short answer list.
    ASSERT_EQ(answers.size(), 2 * inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        // Asks for identical bytes, which is stricter than a round trip: two encoders could choose
        // different blocks that both unpack correctly.
        EXPECT_EQ(answers[i]["hex"], to_hex(compressCpp(inputs[i])));
        EXPECT_EQ(answers[inputs.size() + i]["hex"], to_hex(inputs[i]));
    }
}

TEST(VoiceServerPython, RsaPuzzleAnswersAgree) {
    json requests = json::array();
    // The level doubles as the seed, so each level gets its own repeatable puzzle.
    for (int level : {0, 1, 1000, 20000}) requests.push_back({{"op", "puzzle"}, {"level", level}, {"seed", level}});
    const json answers = run_voice_server_tool(requests);
    for (const auto& puzzle : answers) {
        SCOPED_TRACE(puzzle.dump());
        const std::string x = from_hex(puzzle["x_hex"]), n = from_hex(puzzle["n_hex"]);
        uint8_t y[64];
        // Goes in as the buffer's capacity and is read afterwards as the answer's length.
        unsigned long y_len = sizeof y;
        ASSERT_EQ(com::velmora::encryption::rsa_puzzle_solve(reinterpret_cast<const uint8_t*>(x.data()), x.size(),
                                                             reinterpret_cast<const uint8_t*>(n.data()), n.size(),
                                                             puzzle["level"].get<int32_t>(), y, &y_len),
                  0);
        EXPECT_EQ(to_hex(y, y_len), puzzle["y_hex"]);
    }
}

TEST(VoiceServerProcess, AnswersControlLinesAndEndsByItself) {
    velmora_test::Voice_Server_Process::Options options;
    // Short enough that the server reaches its own limit well within the ten-second wait at the
    // end, yet leaves time for the two requests before it.
    options.max_seconds = 1.5;
    velmora_test::Voice_Server_Process server(options);
    EXPECT_NE(server.port(), 0);
    auto status = server.request({{"cmd", "status"}});
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["event"], "done");
    EXPECT_EQ((*status)["port"], server.port());
    auto refused = server.request({{"cmd", "send"}, {"text", "x"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["event"], "control_error");  // no client yet
    // No stop command is sent, so the exit event must come from the time limit, and the reason
    // confirms that.
    auto exit = server.wait_for("exit", std::chrono::seconds(10));
    ASSERT_TRUE(exit);
    EXPECT_EQ((*exit)["reason"], "max-seconds");
}

}  // namespace
