// Tests that need a network of their own (a port below 1024 on loopback, an interface other than loopback) run
// again in a user and network namespace made by tests/tools/webrtc_peer/in_own_network.sh: root in there, with
// loopback and a veth pair whose packets never leave it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_tools.h"

namespace velmora_test {

inline std::string own_network_script() { return std::string(VELMORA_TOOLS_DIR) + "/webrtc_peer/in_own_network.sh"; }

// Whether this process runs in such a namespace.
inline bool in_own_network() { return std::getenv("VELMORA_OWN_NETWORK") != nullptr; }

// Whether such a namespace can be made here (true inside one).
inline bool own_network_available() {
    return in_own_network() || run_process({own_network_script(), "true"}).exit_code == 0;
}

// Outside a namespace: runs the current test of this program again inside one and answers true once it has (its
// failures, and a skip in there, are this test's). Inside: false, and the test goes on.
inline bool ran_in_own_network(std::chrono::seconds limit = std::chrono::seconds(280)) {
    if (in_own_network()) return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto run = run_process(
        {own_network_script(), self, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
        {}, limit);
    EXPECT_EQ(run.exit_code, 0) << run.out.substr(run.out.size() > 20000 ? run.out.size() - 20000 : 0) << run.err;
    EXPECT_EQ(run.out.find("[  SKIPPED ]"), std::string::npos) << run.out;
    return true;
}

}  // namespace velmora_test
