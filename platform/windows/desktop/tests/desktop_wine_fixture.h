// The base of the tests that run one of this folder's cross-built scenario hosts under Wine: skipped, saying
// why, where Wine or the host is missing; otherwise the test process's own prefix is ready before the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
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
        return run(host_path(), args, env);
    }
    // The same for the host at `exe` (a copy of one, elsewhere).
    static std::map<std::string, std::vector<std::string>> run(const std::filesystem::path& exe,
                                                               const std::vector<std::string>& args,
                                                               const std::vector<std::string>& env = {})
    {
        // A start that Wine ended before the host ran is made again by Wine_Program itself.
        Wine_Program p(exe, args, env);
        EXPECT_EQ(p.finish(std::chrono::seconds(120)), 0) << p.output() << p.errors();
        return tagged_values(p.output());
    }
    // A host's output lines "<tag>\t<hex>" decoded, by tag in order.
    static std::map<std::string, std::vector<std::string>> tagged_values(const std::string& output)
    {
        std::map<std::string, std::vector<std::string>> values;
        for (const auto& fields : tab_fields(output))
            if (fields.size() == 2) values[fields[0]].push_back(from_hex(fields[1]));
        return values;
    }

    // The data of a registry value as Wine's reg program shows it; nothing when reg finds no such value.
    static std::optional<std::string> reg_query(const std::string& key, const std::string& value)
    {
        // An empty name asks for the key's default value, which reg shows as "(Default)".
        const std::vector<std::string> args = value.empty() ? std::vector<std::string>{"query", key, "/ve"}
                                                            : std::vector<std::string>{"query", key, "/v", value};
        const std::string shown = value.empty() ? "\\(Default\\)" : value;
        const std::regex entry("^\\s*" + shown + "\\s+REG_[A-Z_]+\\s+(.*)$");
        std::string seen;
        // Under a heavily loaded machine a wine program was seen to end without printing anything: neither a
        // listing of the key nor reg's own "not found" is no answer, and is asked again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            Wine_Program reg("reg", args);
            const int code = reg.finish(std::chrono::seconds(120));
            const std::string out = reg.output(), err = reg.errors();
            if (code == 1 && (out + err).find("Unable to find") != std::string::npos) return std::nullopt;
            if (code == 0 && out.find("HKEY_") != std::string::npos) {
                for (const auto& line : reg.lines()) {
                    std::smatch match;
                    if (std::regex_match(line, match, entry)) return match[1].str();
                }
                return std::nullopt;
            }
            seen += "attempt " + std::to_string(attempt + 1) + ": exit " + std::to_string(code) + ", output \"" +
                    out + "\", errors \"" + err + "\"\n";
        }
        ADD_FAILURE() << "reg query " << key << " gave no answer:\n" << seen;
        return std::nullopt;
    }

    // Runs Wine's reg program with `args`; its exit code.
    static int reg(const std::vector<std::string>& args)
    {
        Wine_Program p("reg", args);
        return p.finish(std::chrono::seconds(120));
    }
    // Removes every key and value the URL-protocol registration writes, and the older client's machine-wide
    // command.
    static void remove_url_registration()
    {
        for (const char* key :
             {"HKCU\\Software\\Velmora", "HKCU\\Software\\Classes\\velmora", "HKCU\\Software\\Classes\\vl3server",
              "HKCU\\Software\\Classes\\Velmora.Client.5.Url.generic",
              "HKCU\\Software\\Classes\\Velmora.Client.3.Url.generic", "HKLM\\Software\\Classes\\vl3server"})
            reg({"delete", key, "/f"});
        for (const char* value : {"VL5Client", "VL3Client"})
            reg({"delete", "HKCU\\Software\\RegisteredApplications", "/v", value, "/f"});
    }

private:
    std::string m_host;
};

}  // namespace velmora_test
