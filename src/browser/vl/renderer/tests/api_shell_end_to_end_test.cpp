// The page's API on WebKit, end to end: the API shell (tests/tools/api_shell) loads the client's own
// web-process module under a private desktop (Xvfb, openbox, a session bus), serves its fixture page and
// reports each check it and the page made on a line of its own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cef/webkit/web_process_end.h"
#include "desktop_session.h"

namespace {

using velmora_test::Desktop_Session;

// Mesa draws in software (Xvfb has no GPU); LSan leaves out what GTK, WebKit and fontconfig keep for the
// life of the process.
std::vector<std::string> shell_environment() {
  return {"LIBGL_ALWAYS_SOFTWARE=1", "LSAN_OPTIONS=suppressions=" VELMORA_WEBKIT_LSAN_SUPPRESSIONS ":print_suppressions=0"};
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

TEST(ApiShellEndToEnd, ThePagesRightWrongAndHostileCallsOnARealWindow) {
  Desktop_Session desktop;
  auto result = desktop.run({VELMORA_API_SHELL, "echo", VELMORA_API_SHELL_PAGES, "api.html"}, std::chrono::seconds(240),
                            shell_environment());
  SCOPED_TRACE("shell output:\n" + result.out + "\nshell errors:\n" + result.err);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(lines_starting(result.out, "FAIL "), std::vector<std::string>{});
  for (const char* check : {"ok page the API object", "ok page texts", "ok page hostile calls",
                            "ok page echo: numbers at each width", "ok page a thousand answers and events in order",
                            "ok page after the reload", "ok a call held over the close was answered late",
                            "ok the window functions reach the shell with their lists", "exit 0 failures 0"}) {
    EXPECT_NE(result.out.find(check), std::string::npos) << check;
  }
  // The web process neither crashed nor outlived the shell, and the sanitizers of the shell kept quiet.
  EXPECT_EQ(result.err.find(com::velmora::cef::webkit::kWebProcessEnded), std::string::npos);
  EXPECT_EQ(result.out.find(com::velmora::cef::webkit::kWebProcessEnded), std::string::npos);
  EXPECT_EQ(result.err.find("ERROR: AddressSanitizer"), std::string::npos);
  EXPECT_EQ(result.err.find("ERROR: LeakSanitizer"), std::string::npos);
  std::string left;
  for (auto& l : result.left_behind) left += l + " ";
  EXPECT_EQ(left, "");
}

}  // namespace
