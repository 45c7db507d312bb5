// The base of the tests that run one of this folder's cross-built scenario hosts under Wine: skipped, saying
// why, where Wine or the host is missing; otherwise the test process's own prefix is ready before the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

private:
    std::string m_host;
};

}  // namespace velmora_test
