#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "desktop_session.h"
#include "shell/machine_queries.h"
#include "shell_test_support.h"
#include "test_tools.h"

using namespace com::velmora::client::ui;

namespace {

// The first interface other than "lo" with an IPv4 address, in the kernel's order, per "ip".
std::string FirstIpv4Interface() {
  auto result = velmora_test::run_process({"ip", "-o", "-4", "addr", "show"});
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, name;
    fields >> index >> name;
    if (name != "lo") return name;
  }
  return {};
}

std::string ProbeOutput(const std::vector<std::string>& argv) {
  auto result = velmora_test::run_process(argv, {}, std::chrono::seconds(30));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::string out = result.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

TEST(HardwareAddress, IsTheFirstInterfacesAddress) {
  const std::string name = FirstIpv4Interface();
  if (name.empty()) {
    EXPECT_EQ(GetHardwareAddress(), "");
    return;
  }
  std::string expected = shell_test::ReadBytes("/sys/class/net/" + name + "/address");
  expected.erase(std::remove_if(expected.begin(), expected.end(), [](char c) { return c == ':' || c == '\n'; }),
                 expected.end());
  std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_EQ(GetHardwareAddress(), expected) << name;
}

TEST(HardwareAddress, EmptyWithOnlyLoopback) {
  // A network namespace of its own holds only "lo", without an address.
  auto check = velmora_test::run_process({"unshare", "-n", "true"});
  if (check.exit_code != 0) GTEST_SKIP() << "no network namespaces here: " << check.err;
  EXPECT_EQ(ProbeOutput({"unshare", "-n", shell_test::Probe(), "hwaddr"}), "");
}

TEST(ScreenSize, OfTheDisplayTheEnvironmentNames) {
  for (auto [width, height] : {std::pair{1024, 600}, std::pair{1920, 1080}}) {
    velmora_test::Desktop_Session::Options options;
    options.window_manager = false;
    options.width = width;
    options.height = height;
    velmora_test::Desktop_Session desktop(options);
    EXPECT_EQ(ProbeOutput({"env", "DISPLAY=" + desktop.display(), shell_test::Probe(), "screen"}),
              std::to_string(width) + " " + std::to_string(height));
  }
  EXPECT_EQ(ProbeOutput({"env", "-u", "DISPLAY", shell_test::Probe(), "screen"}), "0 0");
  EXPECT_EQ(ProbeOutput({"env", "DISPLAY=:9999", shell_test::Probe(), "screen"}), "0 0");
}

TEST(PlainFileName, NamesThatStayInTheirFolder) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {{"report.pdf", true}, {"..", false}, {".", false},   {"...", true},   {"a b", true},
               {"", false},          {"/", false},  {"a/b", false}, {"../x", false}, {".hidden", true}};
  for (const auto& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << "'" << c.name << "'";
}
