// The base of the tests that run one of this folder's cross-built scenario hosts under Wine: skipped, saying
// why, where Wine or the host is missing; otherwise the test process's own prefix is ready before the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_tools.h"
#include "wine_host.h"

namespace velmora_test {

class Desktop_Host_Test : public ::testing::Test {
protected:
    // The host's file name in the cross-built tree's folder of these functions.
    explicit Desktop_Host_Test(std::string host) : m_host(std::move(host)) {}

    void SetUp() override
    {
        if (const std::string reason = wine_unavailable_reason(); !reason.empty()) GTEST_SKIP() << reason;
        if (!std::filesystem::exists(host_path())) GTEST_SKIP() << host_path() << " is not built";
        wine_prefix();
    }
    std::filesystem::path host_path() const { return windows_tree() / "platform/windows/desktop" / m_host; }
    // Runs a scenario of the host to its end (120 s at most); the decoded values of its lines by tag, in order.
    // `env` adds variables (a DISPLAY for a host that makes windows).
    std::map<std::string, std::vector<std::string>> host(const std::vector<std::string>& args,
                                                         const std::vector<std::string>& env = {})
    {
        Wine_Program p(host_path(), args, env);
        const int code = p.finish(std::chrono::seconds(120));
        EXPECT_EQ(code, 0) << p.output() << p.errors();
        std::map<std::string, std::vector<std::string>> values;
        for (const auto& fields : tab_fields(p.output()))
            if (fields.size() == 2) values[fields[0]].push_back(from_hex(fields[1]));
        return values;
    }

private:
    std::string m_host;
};

}  // namespace velmora_test
