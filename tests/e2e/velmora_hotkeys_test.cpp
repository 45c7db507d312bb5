// Hotkeys in the real velmora on a desktop of its own (Xvfb, openbox, a session bus): how the program starts
// its hotkey helper and that the helper never outlives it; and, with the X server's keyboard and mouse driven
// by xdotool, a fixture page (the program's start page by a file: address) that records a combination and
// binds Ctrl+A through the hotkey API and reports what it saw in the window's title.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_session.h"
#include "desktop_steps.h"
#include "test_tools.h"
#include "transfer_files.h"
#include "x_screenshot.h"

namespace {

using namespace std::chrono_literals;
using velmora_e2e::eventually;
using velmora_test::Desktop_Session;

// A process that is gone or a zombie no longer runs.
bool running(pid_t pid) {
  const std::string stat = velmora_test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

class VelmoraHotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = velmora_e2e::desktop_with_bus();
    // No usable keyring: the program stores its settings records' secret at the first start, and the keyring
    // daemon the bus would start on demand opens its new-keyring prompt over the window.
    keyring = desktop->start_refusing_keyring();
    ASSERT_TRUE(keyring) << "the refusing secret service did not start";
    std::vector<std::string> argv{VELMORA_PROGRAM};
    if (!page.empty()) argv.push_back("--initial-url-override=file://" VELMORA_E2E_PAGES "/" + page);
    velmora = desktop->start(argv,
                             {"VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-hotkeys-e2e-" + std::to_string(getpid()),
                              "LSAN_OPTIONS=suppressions=" VELMORA_LSAN_SUPPRESSIONS ":print_suppressions=0"});
    ASSERT_TRUE(eventually([&] { return (window = velmora_e2e::velmora_window(*desktop)) != 0; }, 120s)) << velmora->err();
  }
  void TearDown() override {
    if (desktop) {
      EXPECT_EQ(velmora_e2e::unplanned_web_process_ends(*desktop, 0), "");
    }
    if (velmora && velmora->running()) {
      kill(velmora->pid(), SIGTERM);
      EXPECT_EQ(velmora->wait(30s), 0) << velmora->err() << velmora->stacks();
    }
  }

  std::string tool(const std::vector<std::string>& argv) { return velmora_e2e::x_tool(*desktop, argv); }
  // What the page reports in the title ("hk " and JSON); null before it has.
  nlohmann::json seen() {
    const std::string text = tool({"xprop", "-id", std::to_string(window), "_NET_WM_NAME"});
    const auto from = text.find("\"hk "), to = text.rfind('"');
    if (from == std::string::npos || to <= from + 4) return nullptr;
    const std::string quoted = text.substr(from + 4, to - from - 4);
    std::string plain;   // xprop escapes the title's quotes
    for (size_t i = 0; i < quoted.size(); ++i) {
      if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
      plain += quoted[i];
    }
    return nlohmann::json::parse(plain, nullptr, false);
  }
  bool seen_becomes(const std::function<bool(const nlohmann::json&)>& wanted, const char* what) {
    nlohmann::json last;
    const bool ok = eventually([&] { return (last = seen()).is_object() && wanted(last); }, 60s);
    if (!ok) {
      ADD_FAILURE() << what << ": the page saw " << last.dump();
      screen(std::string("hotkeys_failed_") + what);
    }
    return ok;
  }
  void x(const std::vector<std::string>& argv) {
    std::vector<std::string> full{"xdotool"};
    full.insert(full.end(), argv.begin(), argv.end());
    tool(full);
  }
  void screen(const std::string& name) {
    const auto shot = velmora_test::take_screenshot(desktop->display());
    const auto path = velmora_test::test_output_dir() / (name + ".png");
    EXPECT_TRUE(shot.save_png(path));
    std::cout << "screenshot: " << path.string() << std::endl;
  }
  // The hotkey helper the program started (0: none within the bound).
  pid_t helper() {
    pid_t found = 0;
    eventually([&] {
      for (const auto& [pid, name] : velmora->descendants()) {
        if (name == "tapsentry") found = pid;
      }
      return found != 0;
    }, 60s);
    return found;
  }

  std::string page;   // the start page in tests/e2e/pages, set before SetUp; the web UI without one
  std::unique_ptr<Desktop_Session> desktop;
  std::unique_ptr<Desktop_Session::Program> keyring;   // killed by pid when the test ends
  std::unique_ptr<Desktop_Session::Program> velmora;
  unsigned long window = 0;
};

// The helper runs from the program's folder with its path and one option as its arguments and nothing of the
// program's open but its socket; at SIGTERM it ends with the program and is reaped.
TEST_F(VelmoraHotkeys, TheHelperGetsOnlyItsSocketAndEndsWithTheProgram) {
  const pid_t sentry = helper();
  ASSERT_NE(sentry, 0) << velmora->err();
  char exe[4096] = {};
  ASSERT_GT(readlink(("/proc/" + std::to_string(sentry) + "/exe").c_str(), exe, sizeof exe - 1), 0);
  EXPECT_EQ(std::string(exe), std::string(VELMORA_PROGRAM_DIR) + "/tapsentry");
  // Its argument vector is its path and the socket's option, the socket the descriptor it names; nothing
  // else of the program's is open in it (its own X connection, pipes and event loop aside).
  const std::string cmdline = velmora_test::read_file("/proc/" + std::to_string(sentry) + "/cmdline");
  const std::string option = "--vl-ipc-handle=";
  const auto second = cmdline.find('\0') + 1;
  ASSERT_EQ(cmdline.compare(second, option.size(), option), 0) << cmdline;
  EXPECT_EQ(std::count(cmdline.begin(), cmdline.end(), '\0'), 2) << cmdline;
  const std::string handle = cmdline.substr(second + option.size(), cmdline.size() - second - option.size() - 1);
  const auto descriptors = [](pid_t pid) {
    std::map<int, std::string> out;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(fds.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) <= 2) continue;
        char target[256] = {};
        if (readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1) > 0) {
          out[std::atoi(entry->d_name)] = target;
        }
      }
      closedir(dir);
    }
    return out;
  };
  const auto mine = descriptors(sentry), program = descriptors(velmora->pid());
  ASSERT_TRUE(mine.count(std::atoi(handle.c_str()))) << handle;
  EXPECT_EQ(mine.at(std::atoi(handle.c_str())).rfind("socket:", 0), 0u);
  for (const auto& [fd, target] : mine) {
    if (target.rfind("anon_inode:", 0) == 0) continue;   // names a kind, not one object
    for (const auto& [theirs, same] : program) EXPECT_NE(target, same) << "descriptor " << fd << " is the program's " << theirs;
  }

  kill(velmora->pid(), SIGTERM);
  EXPECT_EQ(velmora->wait(60s), 0) << velmora->err() << velmora->stacks();
  EXPECT_TRUE(eventually([&] { return !running(sentry); }, 30s));
  velmora.reset();
}

// Killed outright, the program leaves no helper behind: the helper sees its end of the socket close.
TEST_F(VelmoraHotkeys, TheHelperEndsWhenTheProgramIsKilled) {
  const pid_t sentry = helper();
  ASSERT_NE(sentry, 0) << velmora->err();
  kill(velmora->pid(), SIGKILL);
  velmora->wait(30s);
  EXPECT_TRUE(eventually([&] { return !running(sentry); }, 30s));
  velmora.reset();
}

class VelmoraHotkeysPage : public VelmoraHotkeys {
 protected:
  void SetUp() override {
    page = "hotkey_recording.html";
    VelmoraHotkeys::SetUp();
  }
};

// A recording gets Ctrl, then Ctrl+A, then the middle button, as the helper saw the X server's keys (X's
// button 2 is the client's mouse button 3: X numbers the middle button second); Ctrl+A bound in the default
// profile then fires once per press.
TEST_F(VelmoraHotkeysPage, ARecordingHearsTheKeysAndABoundCtrlAFiresOncePerPress) {
  ASSERT_TRUE(seen_becomes([](const auto& s) { return s["phase"] == "recording" && s["start"] == 0; }, "recording"));
  x({"windowactivate", "--sync", std::to_string(window)});
  x({"keydown", "Control_L"});
  ASSERT_TRUE(seen_becomes([](const auto& s) { return !s["recorded"].empty(); }, "ctrl"));
  x({"keydown", "a"});
  ASSERT_TRUE(seen_becomes([](const auto& s) { return s["recorded"].size() >= 2; }, "ctrl_a"));
  x({"keyup", "a"});
  x({"keyup", "Control_L"});
  // The button is held until the page has it: the helper samples, and a quick click can fall between samples.
  x({"mousedown", "2"});
  ASSERT_TRUE(seen_becomes([](const auto& s) { return s["phase"] == "bound"; }, "middle_button"));
  x({"mouseup", "2"});
  screen("hotkeys_recorded");
  const auto recorded = seen()["recorded"];
  ASSERT_GE(recorded.size(), 3u) << recorded.dump();
  EXPECT_EQ(recorded[0], nlohmann::json::array({"Keyboard:37"}));
  EXPECT_EQ(recorded[1], nlohmann::json::array({"Keyboard:37", "Keyboard:38"}));
  EXPECT_EQ(recorded.back(), nlohmann::json::array({"Mouse:3"}));
  EXPECT_EQ(seen()["apply"], 0);

  // Two presses of the bound Ctrl+A, each held until the page has heard it.
  for (int press = 1; press <= 2; ++press) {
    x({"keydown", "Control_L"});
    x({"keydown", "a"});
    ASSERT_TRUE(seen_becomes([press](const auto& s) { return s["fired"] == press; }, "press"));
    x({"keyup", "a"});
    x({"keyup", "Control_L"});
  }
  // Ctrl and A alone fire nothing.
  for (const char* key : {"Control_L", "a"}) {
    x({"keydown", key});
    x({"sleep", "0.3"});
    x({"keyup", key});
  }
  x({"sleep", "0.5"});
  EXPECT_EQ(seen()["fired"], 2);
  screen("hotkeys_fired");
}

}  // namespace
