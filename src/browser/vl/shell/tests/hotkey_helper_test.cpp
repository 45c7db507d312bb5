// The hotkey helper as a child of the client, with stand-in helpers written in Python: whichever way it ends
// (killed or ending by itself while the UI loop runs, or at shutdown when its pipe closes) it is reaped, no
// zombie is left, and one line says how it ended; a helper reaped after its watch went never calls into a
// freed object.
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "shell/hotkey_helper.h"
#include "shell_test_support.h"

namespace com::velmora::client::ui {
namespace {

using namespace std::chrono_literals;

// The helper reads its pipe to the end and exits with 0.
constexpr char kUntilEndOfPipe[] =
    "import os, sys\n"
    "fd = int(sys.argv[1].split('=')[1])\n"
    "os.set_blocking(fd, True)\n"
    "while os.read(fd, 4096): pass\n";

class Hotkey_Helper : public ::testing::Test {
 protected:
  std::unique_ptr<HotkeyHelper> start(const std::string& body) {
    const auto program = folder.path() / HotkeyHelper::kProgramName;
    std::ofstream(program) << "#!/usr/bin/python3\n" << body;
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto helper = std::make_unique<HotkeyHelper>(program);
    EXPECT_GT(helper->ChildPid(), 0);
    return helper;
  }

  // Runs the UI loop (GLib's default context, as the client's loop does) until `done`.
  static bool run_loop_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // The log's lines about the helper's end.
  std::vector<std::string> end_lines() const {
    std::vector<std::string> out;
    std::istringstream lines(log.text());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find("The hotkey helper (pid ") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  // The state letter and parent of a process in /proc ('\0' once the number is gone).
  static std::pair<char, pid_t> stat_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty()) return {'\0', 0};
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return {state, parent};
  }

  // Reaped: no child of this process by that number, and no zombie of it in /proc (a process that got the
  // number since has another parent).
  static bool reaped(pid_t pid) {
    errno = 0;
    if (waitpid(pid, nullptr, WNOHANG) != -1 || errno != ECHILD) return false;
    const auto stat = stat_of(pid);
    return stat.first == '\0' || stat.second != getpid() || stat.first != 'Z';
  }

  velmora_test::Temp_Dir folder;
  shell_test::Captured_Log log;
};

TEST_F(Hotkey_Helper, AHelperThatEndsWhileTheClientRunsIsReapedAndItsEndLoggedOnce) {
  struct Case {
    const char* name;
    std::string body;
    int signal;   // sent by the test once the helper runs, 0: none
    std::string line;
  } cases[] = {
      {"killed", kUntilEndOfPipe, SIGKILL, "warning: The hotkey helper (pid {}) was ended by signal 9 (Killed)"},
      {"terminated", kUntilEndOfPipe, SIGTERM, "warning: The hotkey helper (pid {}) was ended by signal 15 (Terminated)"},
      {"exits by itself", "import sys\nsys.exit(3)\n", 0, "warning: The hotkey helper (pid {}) ended with status 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    auto helper = start(c.body);
    const pid_t pid = helper->ChildPid();
    ASSERT_GT(pid, 0);
    if (c.signal) {
      ASSERT_EQ(kill(pid, c.signal), 0);
    }
    ASSERT_TRUE(run_loop_until([&] { return !end_lines().empty(); })) << log.text();
    EXPECT_EQ(helper->ChildPid(), -1);
    EXPECT_TRUE(reaped(pid));
    // The client's end goes on: nothing more is logged or waited for when it ends.
    helper.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(end_lines(), std::vector<std::string>{std::regex_replace(c.line, std::regex("\\{\\}"), std::to_string(pid))});
  }
}

// Kept running, a helper that ends is started again with a pipe of its own; one that keeps ending at once is
// started less and less often, and a program that cannot start any more is not tried again.
TEST_F(Hotkey_Helper, AHelperKeptRunningIsStartedAgainWithAPipeOfItsOwn) {
  auto helper = start(kUntilEndOfPipe);
  const pid_t first = helper->ChildPid();
  int ends = 0;
  std::vector<int> pipes;
  helper->KeepRunning([&] { ++ends; }, [&](int local) { pipes.push_back(local); }, 50ms);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(run_loop_until([&] { return pipes.size() == 1; })) << log.text();
  EXPECT_EQ(ends, 1);
  const pid_t second = helper->ChildPid();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_TRUE(reaped(first));
  // The new helper reads the pipe handed over: its closed end ends it (status 0), and it is started again.
  ASSERT_GE(pipes[0], 0);
  close(pipes[0]);
  ASSERT_TRUE(run_loop_until([&] { return pipes.size() == 2; })) << log.text();
  EXPECT_NE(log.text().find("info: The hotkey helper (pid " + std::to_string(second) + ") ended with status 0"),
            std::string::npos) << log.text();
  const auto waits = [&] {
    std::vector<std::string> out;
    const std::regex wait("starts again in ([0-9]+) ms");
    const std::string text = log.text();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), wait); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1]);
    return out;
  };
  // Each quick end doubles the wait.
  EXPECT_EQ(waits(), (std::vector<std::string>{"50", "100"}));
  std::filesystem::remove(folder.path() / HotkeyHelper::kProgramName);
  const pid_t third = helper->ChildPid();
  ASSERT_GT(third, 0);
  ASSERT_EQ(kill(third, SIGKILL), 0);
  ASSERT_TRUE(run_loop_until([&] { return log.text().find("could not be started again") != std::string::npos; }))
      << log.text();
  EXPECT_EQ(waits(), (std::vector<std::string>{"50", "100", "200"}));
  EXPECT_EQ(pipes.size(), 2u);
  EXPECT_EQ(helper->ChildPid(), -1);
  close(pipes[1]);
}

TEST_F(Hotkey_Helper, AtShutdownTheClosedPipeEndsTheHelperWhichIsReapedWithItsStatus) {
  auto helper = start(kUntilEndOfPipe);
  const pid_t pid = helper->ChildPid();
  ASSERT_GT(pid, 0);
  // The loop ran while the helper ran; then the shutdown: the watch goes, the pipe closes with the helper.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  helper->StopWatching();
  helper.reset();
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(end_lines(), std::vector<std::string>{"info: The hotkey helper (pid " + std::to_string(pid) + ") ended with status 0"});
  // The loop running after the shutdown finds no watch of the helper left.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(end_lines().size(), 1u);
}

TEST_F(Hotkey_Helper, AHelperEndedJustBeforeItsObjectGoesIsLoggedOnceAndTheLoopTouchesNothingFreed) {
  auto helper = start(kUntilEndOfPipe);
  const pid_t pid = helper->ChildPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // Dead, but the loop has not run since: its watch has not been dispatched.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (stat_of(pid).first != 'Z' && stat_of(pid).first != '\0' && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  helper.reset();
  // A watch left behind would call into the freed object here (the sanitizer's report).
  for (int i = 0; i < 20; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(reaped(pid));
  const auto lines = end_lines();
  ASSERT_EQ(lines.size(), 1u) << log.text();
  // Reaped by the destructor (signal 9) or, when GLib's reaper was first, without a status to read.
  EXPECT_TRUE(lines[0] == "warning: The hotkey helper (pid " + std::to_string(pid) + ") was ended by signal 9 (Killed)" ||
              lines[0] == "warning: The hotkey helper (pid " + std::to_string(pid) +
                              ") has ended; its status was collected where it could not be read")
      << lines[0];
}

}  // namespace
}  // namespace com::velmora::client::ui
