// The test voice server's byte-check tool (tests/tools/voice_server/tool.py) for agreement tests: a batch of
// JSON requests in, one JSON answer per request out.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "test_tools.h"

namespace velmora_test {

// Runs the tool once on `requests`. A failed run or a wrong number of answers fails the calling test; the
// result is then what could be read (an empty array when nothing could).
inline nlohmann::json run_voice_server_tool(const nlohmann::json& requests) {
    const std::string tool = std::string(VELMORA_SOURCE_DIR) + "/tests/tools/voice_server/tool.py";
    auto result = run_process({"/usr/bin/python3", tool}, requests.dump());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto answers = nlohmann::json::parse(result.out, nullptr, false);
    EXPECT_TRUE(answers.is_array() && answers.size() == requests.size()) << result.out;
    return answers.is_array() ? answers : nlohmann::json::array();
}

}  // namespace velmora_test
