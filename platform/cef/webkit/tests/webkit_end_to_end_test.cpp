// The browser layer on WebKit, end to end: the test shell (tests/tools/webkit_shell) runs under a private
// desktop (Xvfb, openbox, a session bus) and reports each check it made on a line of its own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cef/webkit/web_process_end.h"
#include "desktop_session.h"
#include "tool_server_process.h"

namespace {

using velmora_test::Desktop_Session;
using velmora_test::Tool_Server_Process;

// What the shell runs with besides the desktop's variables. Xvfb has no GPU: Mesa draws in software
// without probing for GPU drivers first, and the shell asks WebKit for no hardware acceleration. LSan
// leaves out what GTK, WebKit and fontconfig keep for the life of the process.
std::vector<std::string> shell_environment() {
    return {"LIBGL_ALWAYS_SOFTWARE=1",
            "LSAN_OPTIONS=suppressions=" VELMORA_TEST_DIR "/lsan.supp:print_suppressions=0"};
}

// The checks the shell failed ("FAIL" lines), and whether it reached its end.
std::vector<std::string> failures(const std::string& out) {
    std::vector<std::string> out_lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("FAIL ", 0) == 0) out_lines.push_back(line);
    }
    return out_lines;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (auto& n : names) s += n + " ";
    return s;
}

TEST(WebkitEndToEnd, ShellPassesTheLayersCasesOnARealWindowAndPage) {
    Desktop_Session desktop;
    Tool_Server_Process probe("http_probe/http_probe.py", nlohmann::json::object(), 240);
    desktop.spare(probe.pid());
    auto result = desktop.run({VELMORA_WEBKIT_SHELL, "e2e", std::to_string(probe.port())}, std::chrono::seconds(180),
                              shell_environment());
    SCOPED_TRACE("shell output:\n" + result.out + "\nshell errors:\n" + result.err);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(failures(result.out), std::vector<std::string>{});
    for (const char* check : {"ok the window is frameless", "ok page from a custom scheme",
                              "ok an undeclared scheme with a factory serves",
                              "ok 206 to a Range fetch\n", "ok the answer values exact",
                              "ok a drag in a drag region moves the window", "ok a navigation away is cancelled",
                              "ok an http request the client takes over is answered by its handler",
                              "ok a request the browser answers too late is refused",
                              "ok after a late answer the next request is asked again",
                              "ok the browser closes with its window", "exit 0 failures 0"}) {
        EXPECT_NE(result.out.find(check), std::string::npos) << check;
    }
    // The cancelled navigation, the taken-over requests and the one answered too late never reached the server.
    EXPECT_TRUE(probe.events("request").empty());
    EXPECT_NE(result.err.find("Refused a request to http://127.0.0.1: the browser process gave no answer"),
              std::string::npos);
    // No web process ended under the shell (its page loaded again, the checks could still pass).
    EXPECT_EQ(result.err.find(com::velmora::cef::webkit::kWebProcessEnded), std::string::npos);
    // Closing ended every process WebKit started (web, network, sandbox, bus proxy) within the linger.
    EXPECT_EQ(joined(result.left_behind), "");
}

TEST(WebkitEndToEnd, ASecondStartHandsItsArgumentsToTheFirstAndEnds) {
    Desktop_Session desktop(Desktop_Session::Options{.display = false});
    auto result = desktop.run({VELMORA_WEBKIT_SHELL, "relaunch-first"}, std::chrono::seconds(60), shell_environment());
    SCOPED_TRACE("shell output:\n" + result.out + "\nshell errors:\n" + result.err);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(failures(result.out), std::vector<std::string>{});
    EXPECT_NE(result.out.find("ok the second start's arguments arrive"), std::string::npos);
    EXPECT_NE(result.out.find("ok the second start hands over and ends with 0"), std::string::npos);
    EXPECT_EQ(joined(result.left_behind), "");
}

}  // namespace
