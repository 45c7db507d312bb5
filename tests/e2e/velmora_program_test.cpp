// The velmora program from the build tree on a desktop of its own (Xvfb 1920x1080, openbox, a session
// bus), as a person meets it: a frameless window with the client's identity and the start page, a second
// start that hands over to the first (its link kept until the page listens), SIGTERM ending it in order with
// nothing left running, a settings database held by another program or damaged, the window's place kept across
// a close by the window manager, and a voice server's images, icon and client avatar shown in a page of the
// window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "binding/held_links.h"
#include "desktop_session.h"
#include "shell/directories.h"
#include "shell/program_main.h"
#include "shell/single_instance.h"
#include "file_bytes.h"
#include "desktop_steps.h"
#include "test_tools.h"
#include "voice_server_process.h"
#include "x_screenshot.h"

namespace {

using namespace std::chrono_literals;
using velmora_test::Desktop_Session;
using Clock = std::chrono::steady_clock;
using com::velmora::client::ui::kEndingProgramWait;
using com::velmora::client::ui::kLinkWaitsForPage;
using com::velmora::client::ui::kProfileHeldElsewhere;
using com::velmora::client::ui::ProfileLock;

constexpr uint32_t kMarkerColor = 0x2f6fdf;   // the start page's marker block
constexpr int kFailedStart = com::velmora::client::ui::kBrowserStartFailed & 0xFF;   // the low 8 bits the process keeps

using velmora_e2e::eventually;

using velmora_test::read_file;

class VelmoraProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = velmora_e2e::desktop_with_bus();
    logs = velmora_e2e::client_logs(desktop->home());
    config = desktop->home() / ".config" / "Velmora" / "Default";
    // No usable keyring: the program stores its settings records' secret at the first start, and the keyring
    // daemon the bus would start on demand opens its new-keyring prompt over the window.
    keyring = desktop->start_refusing_keyring();
    ASSERT_TRUE(keyring) << "the refusing secret service did not start";
  }
  // A web process of a program the test started that ended under it fails the test (those it ended itself
  // aside).
  void TearDown() override {
    if (desktop) {
      EXPECT_EQ(velmora_e2e::unplanned_web_process_ends(*desktop, web_process_ends_on_purpose), "");
    }
  }

  std::vector<std::string> environment() const {
    return {"VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-e2e-" + std::to_string(getpid()),
            "LSAN_OPTIONS=suppressions=" VELMORA_LSAN_SUPPRESSIONS ":print_suppressions=0"};
  }
  std::unique_ptr<Desktop_Session::Program> start(std::vector<std::string> args = {},
                                                  std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{VELMORA_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = environment();
    env.insert(env.end(), extra.begin(), extra.end());
    return desktop->start(argv, env);
  }

  std::string tool(const std::vector<std::string>& argv) { return velmora_e2e::x_tool(*desktop, argv); }
  std::string property(unsigned long window, const std::string& name) {
    return tool({"xprop", "-id", std::to_string(window), name});
  }
  std::vector<unsigned long> client_windows() { return velmora_e2e::client_windows(*desktop); }
  // The client's window, once it is there (0 when it does not come within the limit).
  unsigned long velmora_window(std::chrono::milliseconds limit = 120s) {
    unsigned long found = 0;
    eventually([&] {
      for (auto w : client_windows()) {
        if (property(w, "WM_CLASS").find("\"Velmora\", \"Velmora\"") != std::string::npos) found = w;
      }
      return found != 0;
    }, limit);
    return found;
  }
  // x, y, width, height as the X server has them.
  std::vector<int> geometry(unsigned long window) {
    std::string info = tool({"xwininfo", "-id", std::to_string(window)});
    std::vector<int> out;
    for (auto key : {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"}) {
      auto at = info.find(key);
      out.push_back(at == std::string::npos ? -1 : std::stoi(info.substr(at + std::strlen(key))));
    }
    return out;
  }
  bool minimized(unsigned long window) { return property(window, "WM_STATE").find("Iconic") != std::string::npos; }
  // The start page's marker on screen, kept as a screenshot in the test's output.
  bool marker_shown(const std::string& name) {
    velmora_test::Screenshot shot;
    bool shown = eventually([&] {
      shot = velmora_test::take_screenshot(desktop->display());
      return shot.count(kMarkerColor) > 500000;   // most of a 1280 x 768 window
    }, 120s);
    auto path = velmora_test::test_output_dir() / (name + ".png");
    EXPECT_TRUE(shot.save_png(path));
    std::cout << "screenshot: " << path.string() << std::endl;
    return shown;
  }
  // The running client's hotkey helper (0 when none comes within the limit).
  pid_t hotkey_helper(Desktop_Session::Program& velmora) {
    pid_t helper = 0;
    eventually([&] {
      for (auto& [pid, name] : velmora.descendants()) {
        if (name == "tapsentry") helper = pid;
      }
      return helper != 0;
    }, 30s);
    return helper;
  }
  std::string app_log() {
    std::string text;
    for (auto& line : velmora_test::client_log_lines(logs)) text += line + "\n";
    return text;
  }

  std::unique_ptr<Desktop_Session> desktop;
  std::unique_ptr<Desktop_Session::Program> keyring;   // killed by pid when the test ends
  std::filesystem::path logs, config;
  int web_process_ends_on_purpose = 0;   // the web processes the test ended itself
};

// The fixture's own check at a test's end: a web process of the program that ends under the test (killed, as a
// crash ends it) fails the test, though the program loads its page again and the window looks as it did.
TEST_F(VelmoraProgram, AWebProcessThatEndsUnderATestFailsIt) {
  auto velmora = start();
  ASSERT_TRUE(marker_shown("web_process_end_0_start_page")) << velmora->err();
  pid_t web = 0;
  for (const auto& [pid, name] : velmora->descendants())
    if (name == "WebKitWebProces") web = pid;
  ASSERT_NE(web, 0) << "no web process of the program";
  ASSERT_EQ(kill(web, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !velmora_e2e::web_process_endings(*desktop).empty(); }, 60s))
      << "the program never logged the end: " << velmora->err();
  EXPECT_NE(velmora_e2e::unplanned_web_process_ends(*desktop, 0), "");
  // This one was the test's own: the tear-down takes it as such.
  web_process_ends_on_purpose = 1;
  kill(velmora->pid(), SIGTERM);
  EXPECT_EQ(velmora->wait(30s), 0) << velmora->err();
}

TEST_F(VelmoraProgram, AFramelessWindowWithTheClientsIdentityShowsTheStartPage) {
  auto velmora = start();
  unsigned long window = velmora_window();
  ASSERT_NE(window, 0u) << velmora->err();
  // No decorations: the window asks the window manager for none.
  EXPECT_NE(property(window, "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos)
      << property(window, "_MOTIF_WM_HINTS");
  EXPECT_NE(property(window, "WM_CLASS").find("= \"Velmora\", \"Velmora\""), std::string::npos);
  EXPECT_NE(property(window, "WM_WINDOW_ROLE").find("= \"Velmora\""), std::string::npos);
  EXPECT_TRUE(marker_shown("velmora_start_page"));
  // The page's load listener set the title it has.
  EXPECT_NE(property(window, "_NET_WM_NAME").find("= \"Velmora\""), std::string::npos);
  // A first window on this screen: 1280 x 768, centred.
  EXPECT_EQ(geometry(window), (std::vector<int>{320, 156, 1280, 768}));
  // The desktop knows the client: its entry (with both URL schemes) and icons in the user's folders, written
  // beside the start-up (the version file comes last).
  auto data = desktop->home() / ".local" / "share";
  EXPECT_TRUE(eventually([&] {
    return read_file(desktop->home() / ".config" / "Velmora" / "desktop_file_version") == "2\n";
  }, 60s));
  EXPECT_NE(read_file(data / "applications" / "velmora-client.desktop").find("x-scheme-handler/vl3server;"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(data / "icons" / "hicolor" / "48x48" / "apps" / "velmora-client.png"));
  kill(velmora->pid(), SIGTERM);
  EXPECT_EQ(velmora->wait(30s), 0) << velmora->stacks();
}

TEST_F(VelmoraProgram, AStartPageOfAnotherAddressSetsTheWindowTitleThroughThePage) {
  velmora_test::Temp_Dir site;
  std::ofstream(site.path() / "page.html")
      << "<!DOCTYPE html><html><head><title>Page of the test</title></head>"
         "<body><script>window.addEventListener('load', () => setTitle(document.title));</script></body></html>";
  uint16_t port = velmora_test::free_port(false);
  auto server = desktop->start({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                site.path().string(), std::to_string(port)});
  desktop->spare(server->pid());
  std::this_thread::sleep_for(1s);
  // The request filter refuses requests into this machine unless their host is one the settings embed.
  std::filesystem::create_directories(config);
  std::ofstream(config / "request_policy.json") << R"({"embed_hosts": ["127.0.0.1"]})";
  auto velmora = start({"--initial-url-override=http://127.0.0.1:" + std::to_string(port) + "/page.html"});
  unsigned long window = velmora_window();
  ASSERT_NE(window, 0u) << velmora->err();
  EXPECT_TRUE(eventually([&] { return property(window, "_NET_WM_NAME").find("\"Page of the test\"") != std::string::npos; }, 60s))
      << property(window, "_NET_WM_NAME");
  kill(velmora->pid(), SIGTERM);
  EXPECT_EQ(velmora->wait(30s), 0) << velmora->stacks();
  kill(server->pid(), SIGTERM);
  server->wait(10s);
}

TEST_F(VelmoraProgram, ASecondStartHandsOverAndTheFirstWindowComesBack) {
  auto first = start();
  unsigned long window = velmora_window();
  ASSERT_NE(window, 0u) << first->err();
  ASSERT_TRUE(marker_shown("velmora_before_hand_over"));
  // Its listener serves the segment once its binding exists, which is before the window.
  for (auto args : {std::vector<std::string>{"--connect=vl3server://127.0.0.1:9987"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "without a URL" : "with a URL");
    tool({"xdotool", "windowminimize", std::to_string(window)});
    ASSERT_TRUE(eventually([&] { return minimized(window); }, 10s));
    auto started = Clock::now();
    auto second = start(args);
    EXPECT_EQ(second->wait(20s), 0) << second->err() << second->stacks();
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_TRUE(eventually([&] { return !minimized(window); }, 10s));
    EXPECT_EQ(client_windows().size(), 1u);
  }
  kill(first->pid(), SIGTERM);
  EXPECT_EQ(first->wait(30s), 0) << first->stacks();
}

// Two profiles of one desktop user at once, each a program of its own: what the user's desktop keeps one of
// (the keyring's items, the hand-over segment of a running program, the profile's lock) is each profile's own. A
// second profile of the same home, or the demo's profile as scripts/run.sh makes it (a home of its own and a
// hand-over segment of its own) beside the person's default profile, on a keyring that answers no secret, as one
// whose unlock prompt was dismissed does: both start, each stores its items under its own profile's id and holds
// its own lock, and a link started for each opens in that profile's window.
// The default profile and the second of its home run on the hand-over names they choose themselves.
struct Two_Profiles {
  const char* name;
  bool demo;   // the second is the demo's profile; else a second profile of the same home ("--cpa=Work")
};

void PrintTo(const Two_Profiles& row, std::ostream* out) { *out << row.name; }

class VelmoraProgramTwoProfiles : public VelmoraProgram, public ::testing::WithParamInterface<Two_Profiles> {};

TEST_P(VelmoraProgramTwoProfiles, BothRunAtOnceEachWithItsOwnKeyringItemsLockAndWindow) {
  const bool demo = GetParam().demo;
  std::vector<std::string> own_names = environment();
  own_names.erase(own_names.begin());   // the test's hand-over name
  const std::filesystem::path demo_home = desktop->home() / "demo";
  // As scripts/run.sh starts its installation: the home replaced, the folders below it its own.
  std::vector<std::string> demo_names = own_names;
  demo_names.insert(demo_names.end(), {"HOME=" + demo_home.string(), "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                       "XDG_STATE_HOME",
                                       "VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-demo-first-" + std::to_string(getpid())});
  const std::filesystem::path second_config = demo ? demo_home / ".config/Velmora/Default" : config.parent_path() / "Work";
  std::unique_ptr<Desktop_Session::Program> answers_none;
  if (demo) {
    keyring.reset();
    answers_none = desktop->start({VELMORA_PYTHON, std::string(VELMORA_TOOLS_DIR) + "/prompting_secret_service.py"});
    ASSERT_TRUE(eventually([&] { return answers_none->out().find("ready") != std::string::npos; }, 60s))
        << answers_none->err();
    const auto refused = velmora_test::run_process({"dbus-send", "--bus=" + desktop->bus_address(), "--print-reply",
                                                    "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                    "com.velmora.test.SecretService.RefuseReads", "boolean:true"},
                                                   "", 10s);
    ASSERT_EQ(refused.exit_code, 0) << refused.err;
    std::filesystem::create_directories(second_config);
  }
  const auto start_default = [&](std::vector<std::string> args = {}) {
    std::vector<std::string> argv{VELMORA_PROGRAM, "--cpa=Default"};
    argv.insert(argv.end(), args.begin(), args.end());
    return desktop->start(argv, own_names);
  };
  const auto start_second = [&](std::vector<std::string> args = {}) {
    std::vector<std::string> argv{VELMORA_PROGRAM};
    if (!demo) argv.push_back("--cpa=Work");
    argv.insert(argv.end(), args.begin(), args.end());
    return desktop->start(argv, demo ? demo_names : own_names);
  };
  const std::string shot = demo ? "two_profiles_demo" : "two_profiles";
  const auto title = [&](unsigned long window) { return property(window, "_NET_WM_NAME"); };
  auto home = start_default();
  const unsigned long home_window = velmora_window();
  ASSERT_NE(home_window, 0u) << home->err();
  ASSERT_TRUE(marker_shown(shot + "_0_default"));
  // Out of the way while the second profile's page comes up: its start page then fills the screen once painted,
  // and a link handed over after that finds the page listening.
  tool({"xdotool", "windowminimize", std::to_string(home_window)});
  ASSERT_TRUE(eventually([&] { return minimized(home_window); }, 10s));
  auto second = start_second();
  unsigned long second_window = 0;
  ASSERT_TRUE(eventually([&] {
    for (auto w : client_windows()) {
      if (w != home_window && property(w, "WM_CLASS").find("\"Velmora\"") != std::string::npos) second_window = w;
    }
    return second_window != 0;
  }, 120s)) << second->err();
  ASSERT_TRUE(marker_shown(shot + "_1_second"));
  EXPECT_TRUE(home->running());

  // Each profile's lock names its own program.
  const auto lock_holder = [](const std::filesystem::path& folder) {
    const std::string text = read_file(folder / ProfileLock::kFileName);
    const auto at = text.find("pid=");
    return at == std::string::npos ? pid_t{0} : static_cast<pid_t>(std::strtol(text.c_str() + at + 4, nullptr, 10));
  };
  EXPECT_EQ(lock_holder(config), home->pid());
  EXPECT_EQ(lock_holder(second_config), second->pid());
  if (demo) {
    // Each looks for its items' secrets under its own profile's id, and only there: neither reaches the other's
    // items (which the keyring would not hand out anyway), nor stores one over them.
    const auto id_of = [](const std::filesystem::path& folder) {
      std::string id = read_file(folder / com::velmora::client::ui::kProfileIdFileName);
      while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
      return id;
    };
    const std::string default_id = id_of(config), demo_id = id_of(second_config);
    ASSERT_FALSE(default_id.empty());
    ASSERT_FALSE(demo_id.empty());
    EXPECT_NE(default_id, demo_id);
    // The profiles the keyring's searches and stores named.
    const auto named = [&] {
      std::set<std::string> profiles;
      std::istringstream lines(answers_none->out());
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("SearchItems ", 0) != 0 && line.rfind("CreateItem ", 0) != 0) continue;
        const auto at = line.find(" profile=");
        if (at != std::string::npos) profiles.insert(line.substr(at + 9, line.find(' ', at + 9) - at - 9));
      }
      return profiles;
    };
    EXPECT_TRUE(eventually([&] { return named() == std::set<std::string>{default_id, demo_id}; }, 60s))
        << "the profiles " << default_id << " and " << demo_id << "; the keyring heard:\n" << answers_none->out();
  }

  struct Case {
    bool for_second;
    unsigned long opens_in;
    unsigned long stays;
  } cases[] = {{true, second_window, home_window}, {false, home_window, second_window}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.for_second ? "the second profile" : "the default profile");
    const std::string before = title(c.stays);
    const std::vector<std::string> link_args{"--connect=vl3server://127.0.0.1:9987"};
    auto link = c.for_second ? start_second(link_args) : start_default(link_args);
    EXPECT_EQ(link->wait(20s), 0) << link->err();
    EXPECT_TRUE(eventually([&] { return title(c.opens_in).find("\"Connect - Velmora\"") != std::string::npos; }, 30s))
        << title(c.opens_in);
    EXPECT_EQ(title(c.stays), before);
  }
  // The link for the first profile brought its window back.
  EXPECT_FALSE(minimized(home_window));
  const auto path = velmora_test::test_output_dir() / (shot + "_2_links.png");
  EXPECT_TRUE(velmora_test::take_screenshot(desktop->display()).save_png(path));
  std::cout << "screenshot: " << path.string() << std::endl;
  EXPECT_EQ(client_windows().size(), 2u);
  for (auto* program : {home.get(), second.get()}) {
    kill(program->pid(), SIGTERM);
    EXPECT_EQ(program->wait(30s), 0) << program->err() << program->stacks();
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, VelmoraProgramTwoProfiles,
                         ::testing::Values(Two_Profiles{"OfOneHome", false},
                                           Two_Profiles{"TheDemosBesideOnAKeyringThatAnswersNone", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A link handed over while no page listens for it waits for the page and opens in its connect dialog once the page
// has loaded: a second start right after the first took the profile hands its link over as soon as the first one's
// listener is up, before its window's page has loaded; and a link handed over while the page is loaded again after
// its web process ended (the next web process stopped as soon as it appears, so that it loads the page only once
// the link is in; the program's log says each link waited) is not lost.
TEST_F(VelmoraProgram, ALinkHandedOverBeforeThePageListensOpensInItsConnectDialog) {
  const auto title = [&](unsigned long window) { return property(window, "_NET_WM_NAME"); };
  const auto shows = [&](unsigned long window, const std::string& text) {
    return title(window).find("= \"" + text + "\"") != std::string::npos;
  };
  const auto waited = [&] {
    const std::string log = app_log();
    size_t lines = 0;
    for (size_t at = log.find(kLinkWaitsForPage); at != std::string::npos; at = log.find(kLinkWaitsForPage, at + 1)) ++lines;
    return lines;
  };
  const auto shot = [&](const std::string& name) {
    const auto path = velmora_test::test_output_dir() / (name + ".png");
    EXPECT_TRUE(velmora_test::take_screenshot(desktop->display()).save_png(path));
    std::cout << "screenshot: " << path.string() << std::endl;
  };
  auto first = start();
  // The first start writes its holder into the lock file once it holds the profile.
  ASSERT_TRUE(eventually([&] { return !read_file(config / ProfileLock::kFileName).empty(); }, 60s)) << first->err();
  auto early = start({"--connect=vl3server://127.0.0.1:9987"});
  EXPECT_EQ(early->wait(30s), 0) << early->err();
  const unsigned long window = velmora_window();
  ASSERT_NE(window, 0u) << first->err();
  EXPECT_TRUE(eventually([&] { return shows(window, "Connect - Velmora"); }, 60s)) << title(window);
  EXPECT_TRUE(eventually([&] { return waited() == 1; }, 30s)) << "the link did not wait for the page";
  shot("early_link_0_first_page");

  // The dialog closed, the page's web process ends under it and its next one is held as soon as it is there.
  tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
  tool({"xdotool", "key", "--clearmodifiers", "Escape"});
  ASSERT_TRUE(eventually([&] { return shows(window, "Velmora"); }, 30s)) << title(window);
  const auto web_processes = [&] {
    std::set<pid_t> pids;
    for (const auto& [pid, name] : first->descendants())
      if (name == "WebKitWebProces") pids.insert(pid);
    return pids;
  };
  const std::set<pid_t> before = web_processes();
  ASSERT_EQ(before.size(), 1u) << "the program's web processes";
  web_process_ends_on_purpose = 1;
  ASSERT_EQ(kill(*before.begin(), SIGKILL), 0);
  pid_t next = 0;
  const auto deadline = Clock::now() + 60s;
  while (next == 0 && Clock::now() < deadline) {
    for (pid_t pid : web_processes())
      if (!before.count(pid)) next = pid;
    if (next == 0) std::this_thread::sleep_for(1ms);
  }
  ASSERT_NE(next, 0) << "no web process loads the page again";
  ASSERT_EQ(kill(next, SIGSTOP), 0);
  auto later = start({"--connect=vl3server://127.0.0.1:9988"});
  EXPECT_EQ(later->wait(30s), 0) << later->err();
  EXPECT_TRUE(eventually([&] { return waited() == 2; }, 30s)) << "the link did not wait for the page";
  EXPECT_TRUE(shows(window, "Velmora")) << title(window);
  ASSERT_EQ(kill(next, SIGCONT), 0);
  EXPECT_TRUE(eventually([&] { return shows(window, "Connect - Velmora"); }, 60s)) << title(window);
  shot("early_link_1_page_loaded_again");
  EXPECT_EQ(client_windows().size(), 1u);
  kill(first->pid(), SIGTERM);
  EXPECT_EQ(first->wait(30s), 0) << first->err() << first->stacks();
}

// A start that cannot have its profile says why in a dialog of its own (the program has no window yet), which
// stays until its button is pressed: the profile held by a program that never ends (an older build's, hung at its
// end: a lock holder that names nobody), or by a velmora on another computer (here in a namespace whose computer
// has another name, with a hand-over name of its own, as another computer's would be).
TEST_F(VelmoraProgram, AStartKeptOutOfItsProfileSaysWhyOnScreen) {
  std::filesystem::create_directories(config);
  const std::filesystem::path lock = config / ProfileLock::kFileName;
  struct Case {
    std::string name;
    std::function<std::function<void()>()> hold;   // holds the profile; answers what lets it go
    std::string title;
  };
  const std::vector<Case> cases = {
      {"held by a program hung at its end",
       [&]() -> std::function<void()> {
         const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
         return [fd] { close(fd); };
       },
       "Velmora is still closing"},
      {"in use on another computer",
       [&]() -> std::function<void()> {
         auto env = environment();
         env[0] = "VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-e2e-elsewhere-" + std::to_string(getpid());
         std::shared_ptr<Desktop_Session::Program> elsewhere = desktop->start(
             {"unshare", "--uts", "sh", "-c", "hostname other-computer && exec \"$0\" \"$@\"", VELMORA_PROGRAM}, env);
         EXPECT_NE(velmora_window(), 0u) << elsewhere->err();
         return [elsewhere] {
           kill(elsewhere->pid(), SIGTERM);
           EXPECT_EQ(elsewhere->wait(30s), 0) << elsewhere->err();
         };
       },
       "This profile is in use on another computer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto let_go = c.hold();
    const auto started = Clock::now();
    auto kept_out = start({"--connect=vl3server://127.0.0.1:9987"});
    unsigned long notice = 0;
    EXPECT_TRUE(eventually([&] {
      const std::string found = tool({"xdotool", "search", "--onlyvisible", "--name", "^" + c.title + "$"});
      notice = found.empty() ? 0 : std::stoul(found);
      return notice != 0;
    }, 60s)) << kept_out->err();
    if (notice != 0) {
      EXPECT_GE(Clock::now() - started, kEndingProgramWait);   // it waited for the profile first
      const auto path = velmora_test::test_output_dir() / ("kept_out_" + std::to_string(&c - cases.data()) + ".png");
      EXPECT_TRUE(velmora_test::take_screenshot(desktop->display()).save_png(path));
      std::cout << "screenshot: " << path.string() << std::endl;
      // The notice waits for the person.
      EXPECT_FALSE(kept_out->wait(2s).has_value());
      tool({"xdotool", "windowactivate", "--sync", std::to_string(notice)});
      tool({"xdotool", "key", "--clearmodifiers", "Return"});
    }
    EXPECT_EQ(kept_out->wait(20s), kProfileHeldElsewhere) << kept_out->err();
    EXPECT_NE(kept_out->err().find(c.title), std::string::npos) << kept_out->err();
    let_go();
    EXPECT_TRUE(eventually([&] { return client_windows().empty(); }, 30s));
  }
}

// The signals that end the program as the desktop ends it: the desktop's own, and a hang-up (the terminal or
// session that started it went).
class VelmoraProgramEnded : public VelmoraProgram, public ::testing::WithParamInterface<int> {};

TEST_P(VelmoraProgramEnded, ASignalEndsTheClientInOrderWithNothingLeft) {
  const int signal_number = GetParam();
  auto census = desktop->home() / "threads.txt";
  auto velmora = start({}, {"LD_PRELOAD=" VELMORA_THREAD_CENSUS, "VELMORA_THREAD_CENSUS=" + census.string(),
                            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"});
  unsigned long window = velmora_window();
  ASSERT_NE(window, 0u) << velmora->err();
  ASSERT_TRUE(marker_shown("velmora_before_signal_" + std::to_string(signal_number)));
  auto children = velmora->descendants();
  EXPECT_FALSE(children.empty());   // WebKit's processes
  auto sent = Clock::now();
  kill(velmora->pid(), signal_number);
  EXPECT_EQ(velmora->wait(30s), 0) << velmora->err() << velmora->stacks();
  EXPECT_EQ(velmora->end_signal(), 0) << "ended by the signal itself, without a shutdown";
  EXPECT_LT(Clock::now() - sent, 10s);
  EXPECT_NE(read_file(logs / "cef.log").find("Received termination signal: " + std::to_string(signal_number)),
            std::string::npos);

  // The shutdown's steps in their order.
  std::string log = app_log();
  size_t at = 0;
  for (auto step : {"Quit: API binding released", "Quit: HTTP requests cancelled", "Message loop ended",
                    "Shutdown: root windows released", "Shutdown: scheme handler factories cleared",
                    "Shutdown: embedded browser shut down", "Message loop released",
                    "Main context: HTTP client and I/O worker stopped", "Main context released"}) {
    size_t found = log.find(step, at);
    EXPECT_NE(found, std::string::npos) << step << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  // Nothing the client started runs on (they come back to this process, the desktop's subreaper, to end).
  for (auto& [pid, name] : children) {
    pid_t child = pid;
    EXPECT_TRUE(eventually([&] { return waitpid(child, nullptr, WNOHANG) == child || kill(child, 0) != 0; }, 10s))
        << name << " " << pid << " still runs";
  }
  // No thread of the program or of the browser layer is left: besides the main thread, only threads that
  // the system's libraries start and keep (GLib's, WebKit's, the software renderer's), none of the program
  // itself or of std::thread, and none named as the layer's.
  std::string threads = read_file(census.string() + "." + std::to_string(velmora->pid()));
  ASSERT_FALSE(threads.empty());
  std::cout << "threads at exit:\n" << threads;
  std::istringstream lines(threads);
  std::string line;
  while (std::getline(lines, line)) {
    // "<tid> <name, which may hold blanks> <owner>"
    std::string tid = line.substr(0, line.find(' '));
    std::string owner = line.substr(line.rfind(' ') + 1);
    std::string name = line.substr(tid.size() + 1, line.size() - tid.size() - owner.size() - 2);
    if (tid == std::to_string(velmora->pid())) continue;
    EXPECT_NE(owner, "(program)") << tid << " " << name;
    EXPECT_NE(owner, "velmora") << tid << " " << name;
    EXPECT_EQ(owner.rfind("libstdc++", 0), std::string::npos) << tid << " " << name;
    EXPECT_NE(owner, "?") << tid << " " << name;
    for (auto layer : {"IO", "FILE_USER_VISIB", "FILE_BACKGROUND"}) EXPECT_NE(name, layer);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, VelmoraProgramEnded, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Sigterm" : "Sighup"); });

// The hotkey helper beside the program: started from the program's folder with its one option, holding only
// its socket end beyond the standard streams; it ends with the client, in order or killed.
TEST_F(VelmoraProgram, TheHotkeyHelperRunsOnItsSocketEndAndEndsWithTheClient) {
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    auto velmora = start();
    ASSERT_NE(velmora_window(), 0u) << velmora->err();
    const pid_t helper = hotkey_helper(*velmora);
    ASSERT_NE(helper, 0);
    std::string cmdline = read_file("/proc/" + std::to_string(helper) + "/cmdline");
    std::string folder = std::filesystem::path(VELMORA_PROGRAM).parent_path().string();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(cmdline, m, std::regex("(.*)\\0--vl-ipc-handle=(\\d+)\\0"))) << cmdline;
    EXPECT_EQ(m[1].str(), folder + "/tapsentry");
    // Beyond the standard streams the helper holds its socket end and what it opened itself (its X
    // connections, its event loop's descriptors): nothing it shares with the client, which is its parent.
    auto targets = [](pid_t pid) {
      std::map<int, std::string> out;
      for (auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec) out[std::stoi(entry.path().filename().string())] = target.string();
      }
      return out;
    };
    std::string stat = read_file("/proc/" + std::to_string(helper) + "/stat");
    pid_t parent = std::stoi(stat.substr(stat.rfind(')') + 4));
    auto own = targets(helper);
    std::set<std::string> clients;
    for (auto& [fd, target] : targets(parent)) {
      if (target.rfind("anon_inode:", 0) != 0) clients.insert(target);
    }
    int handle = std::stoi(m[2].str());
    ASSERT_TRUE(own.count(handle));
    EXPECT_EQ(own[handle].rfind("socket:", 0), 0u) << own[handle];
    for (auto& [fd, target] : own) {
      if (fd > 2) {
        EXPECT_FALSE(clients.count(target)) << fd << " " << target << " is the client's";
      }
    }
    kill(velmora->pid(), signal);
    if (signal == SIGTERM) {
      EXPECT_EQ(velmora->wait(30s), 0) << velmora->err() << velmora->stacks();
      // The closed pipe ended it; the client reaped it and logged its plain end.
      EXPECT_NE(app_log().find("The hotkey helper (pid " + std::to_string(helper) + ") ended with status 0"), std::string::npos)
          << app_log();
    } else {
      velmora->wait(30s);
    }
    // Gone and reaped: by the client on SIGTERM, by this process (the subreaper) after a kill.
    EXPECT_TRUE(eventually([&] { return waitpid(helper, nullptr, WNOHANG) == helper || kill(helper, 0) != 0; }, 10s))
        << "tapsentry still runs";
  }
}

// A helper killed while the client runs is reaped at once by the client (no zombie stays behind) and its end
// is logged once; the client runs on and ends as usual.
TEST_F(VelmoraProgram, AKilledHotkeyHelperIsReapedAndLoggedWhileTheClientRuns) {
  auto velmora = start();
  ASSERT_NE(velmora_window(), 0u) << velmora->err();
  const pid_t helper = hotkey_helper(*velmora);
  ASSERT_NE(helper, 0);
  ASSERT_EQ(kill(helper, SIGKILL), 0);
  // Its number leaves /proc only when its parent, the running client, reaped it.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(helper)); }, 30s))
      << read_file("/proc/" + std::to_string(helper) + "/stat");
  const std::string line = "The hotkey helper (pid " + std::to_string(helper) + ") was ended by signal 9 (Killed)";
  EXPECT_TRUE(eventually([&] { return app_log().find(line) != std::string::npos; }, 30s)) << app_log();
  kill(velmora->pid(), SIGTERM);
  EXPECT_EQ(velmora->wait(30s), 0) << velmora->err() << velmora->stacks();
  const std::string log = app_log();
  EXPECT_EQ(log.find("The hotkey helper (pid "), log.rfind("The hotkey helper (pid ")) << log;
}

TEST_F(VelmoraProgram, ASettingsDatabaseHeldByAnotherProgramEndsTheStartWithItsReason) {
  std::filesystem::create_directories(config);
  std::string database = (config / "settings.db").string();
  ASSERT_EQ(velmora_test::run_process({"sqlite3", database, "CREATE TABLE t(x);"}).exit_code, 0);
  velmora_test::Process_Result holder;
  std::thread holding([&] {
    holder = velmora_test::run_process({"sqlite3", database}, "BEGIN EXCLUSIVE;\nINSERT INTO t VALUES(1);\n.shell sleep 15\nCOMMIT;\n", 60s);
  });
  std::this_thread::sleep_for(2s);
  auto velmora = start();
  EXPECT_EQ(velmora->wait(60s), kFailedStart) << velmora->err();
  EXPECT_TRUE(client_windows().empty());
  EXPECT_NE(app_log().find("cannot be opened"), std::string::npos) << app_log();
  // Nothing of the failed start runs on.
  EXPECT_TRUE(velmora->descendants().empty());
  holding.join();
}

// A damaged file of the older layout ends the start as a file held by another program does, not in an abort.
TEST_F(VelmoraProgram, ADamagedOlderSettingsDatabaseEndsTheStartWithItsReason) {
  std::filesystem::create_directories(config);
  const auto database = config / "settings.db";
  ASSERT_EQ(velmora_test::run_process({"sqlite3", database.string(),
                                       "PRAGMA user_version = 3; CREATE TABLE json_blobs (timestamp, key, value);"})
                .exit_code,
            0);
  std::string bytes = read_file(database);
  bytes.replace(100, 60, std::string(60, '\xff'));   // the schema page: the header still reads
  std::ofstream(database, std::ios::binary | std::ios::trunc) << bytes;
  auto velmora = start();
  EXPECT_EQ(velmora->wait(60s), kFailedStart) << velmora->err();
  EXPECT_TRUE(client_windows().empty());
  EXPECT_NE(app_log().find("cannot be opened"), std::string::npos) << app_log();
  EXPECT_EQ(read_file(database), bytes);
}

TEST_F(VelmoraProgram, ThePlaceOfAWindowClosedByTheWindowManagerIsRestored) {
  auto first = start();
  unsigned long window = velmora_window();
  ASSERT_NE(window, 0u) << first->err();
  tool({"xdotool", "windowsize", std::to_string(window), "1000", "700"});
  tool({"xdotool", "windowmove", std::to_string(window), "150", "90"});
  ASSERT_TRUE(eventually([&] { return geometry(window) == std::vector<int>{150, 90, 1000, 700}; }, 10s))
      << geometry(window)[0] << "," << geometry(window)[1];
  // The window manager's close (Alt+F4, which openbox binds to its close) ends the last window and the client.
  // On a loaded machine a press can come before openbox has made the window active, and is lost: the person
  // presses again.
  std::optional<int> ended;
  for (int press = 0; press < 5 && !ended; ++press) {
    tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    tool({"xdotool", "key", "alt+F4"});
    ended = first->wait(15s);
  }
  EXPECT_EQ(ended, 0) << first->err();
  std::string placement = read_file(config / "placement.json");
  EXPECT_EQ(placement, R"({"vl_main_window":{"normal_bounds":{"height":700,"width":1000,"x":150,"y":90},"show_state":0}})");

  auto second = start();
  window = velmora_window();
  ASSERT_NE(window, 0u) << second->err();
  EXPECT_TRUE(eventually([&] { return geometry(window) == std::vector<int>{150, 90, 1000, 700}; }, 10s));
  kill(second->pid(), SIGTERM);
  EXPECT_EQ(second->wait(30s), 0) << second->stacks();
}

}  // namespace

// The remote-apps server of the program, on the port of its "remoteApps" settings: a first message other than
// "auth" is closed, plain HTTP is told to upgrade, and the port closes with the client.
TEST_F(VelmoraProgram, TheRemoteAppsServerListensOnItsStoredPortUntilTheClientEnds) {
  {
    auto first = start();   // makes the settings database
    ASSERT_NE(velmora_window(), 0u) << first->err();
    kill(first->pid(), SIGTERM);
    ASSERT_EQ(first->wait(30s), 0) << first->err() << first->stacks();
  }
  const uint16_t port = velmora_test::free_port(false);
  const std::string database = (config / "settings.db").string();
  const std::string blob = "{\"port\":" + std::to_string(port) + "}";
  auto seeded = velmora_test::run_process(
      {"sqlite3", database,
       "CREATE TABLE IF NOT EXISTS json_blobs (timestamp integer unsigned NOT NULL,key varchar NOT NULL UNIQUE,"
       "value varchar); INSERT OR REPLACE INTO json_blobs VALUES (0, 'remoteApps', '" + blob + "');"});
  ASSERT_EQ(seeded.exit_code, 0) << seeded.err;
  auto velmora = start();
  ASSERT_NE(velmora_window(), 0u) << velmora->err();
  const char* app = R"(
import asyncio, json, sys, websockets
async def main():
    port = int(sys.argv[1])
    for _ in range(600):
        try:
            ws = await websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=20)
            break
        except OSError:
            await asyncio.sleep(0.1)
    await ws.send(json.dumps({"type": "buttonPress", "payload": {"button": "b", "state": True}}))
    try:
        await asyncio.wait_for(ws.recv(), 20)
        first = "answered"
    except websockets.exceptions.ConnectionClosed:
        first = "closed"
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    await writer.drain()
    status = (await asyncio.wait_for(reader.read(), 20)).decode().split("\r\n")[0]
    print(first + "|" + status)
asyncio.run(main())
)";
  auto answer = velmora_test::run_python(app, {std::to_string(port)}, {}, 90s);
  EXPECT_EQ(answer.out, "closed|HTTP/1.1 426 Upgrade Required\n") << answer.err;
  kill(velmora->pid(), SIGTERM);
  EXPECT_EQ(velmora->wait(30s), 0) << velmora->err() << velmora->stacks();
  EXPECT_NE(app_log().find("Quit: remote-apps server stopped"), std::string::npos);
  velmora_test::Process_Result refused = velmora_test::run_python(
      "import socket, sys\ns = socket.socket()\ntry:\n    s.connect(('127.0.0.1', int(sys.argv[1])))\n    print('open')\n"
      "except ConnectionRefusedError:\n    print('refused')\n", {std::to_string(port)});
  EXPECT_EQ(refused.out, "refused\n");
}

// scripts/run.sh --second: the second installation's settings, written before its first start, give its
// remote-apps server a port of its own (the first installation holds the usual one, where the second's every
// start would fail until it gave remote applications up). The program takes that database as its own: its
// window comes up and the server listens on that port.
TEST_F(VelmoraProgram, TheDemosSecondInstallationListensForRemoteAppsOnAPortOfItsOwn) {
  std::filesystem::create_directories(config);
  auto seeded = velmora_test::run_process({"/usr/bin/python3", std::string(VELMORA_SOURCE_DIR) + "/scripts/demo_settings.py",
                                           "remote-apps-port", (config / "settings.db").string()});
  ASSERT_EQ(seeded.exit_code, 0) << seeded.err;
  const int port = std::atoi(seeded.out.c_str());
  ASSERT_GT(port, 0) << seeded.out;
  ASSERT_NE(port, 5899);
  auto velmora = start();
  ASSERT_NE(velmora_window(), 0u) << velmora->err();
  const auto listening = [&] {
    return velmora_test::run_python(
               "import socket, sys\ns = socket.socket()\ntry:\n    s.connect(('127.0.0.1', int(sys.argv[1])))\n"
               "    print('open')\nexcept ConnectionRefusedError:\n    print('refused')\n", {std::to_string(port)})
               .out == "open\n";
  };
  EXPECT_TRUE(eventually(listening, 30s));
  kill(velmora->pid(), SIGTERM);
  EXPECT_EQ(velmora->wait(30s), 0) << velmora->err() << velmora->stacks();
  EXPECT_EQ(app_log().find("Remote applications disabled"), std::string::npos) << app_log();
}

// A voice server's images in a page of the real window: a channel's image over "vl3image" (the program's
// server-image handler, its file cache and the voice connection's file transfer), the server's icon and another
// client's avatar as the client domain fetches them into the cache ("vlic"). Each is a picture of its own
// colour; the page reports their sizes in its title, and the screenshot shows them.
TEST_F(VelmoraProgram, AVoiceServersImagesIconAndClientAvatarShowInAPageOfTheWindow) {
  constexpr char kRootPrivateHex[] = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";
  constexpr char kRootPublicHex[] = "f94cb7d931f2f1ee7db18eee6b7de3bd882c1383cfbc01a0d563e872ab10838d";
  constexpr char kBobUid[] = "ZWZnaGlqa2xtbm9wcXJzdHV2d3g=";   // the bytes "efgh...wx"
  std::string bob_avatar = "avatar_";
  for (const unsigned char c : std::string("efghijklmnopqrstuvwx")) {
    bob_avatar += static_cast<char>('a' + (c >> 4));
    bob_avatar += static_cast<char>('a' + (c & 15));
  }
  velmora_test::Temp_Dir files;
  std::filesystem::create_directories(files.path() / "channel_0");
  std::filesystem::create_directories(files.path() / "channel_5");
  const auto made = velmora_test::run_python(
      "import sys\nfrom PIL import Image\n"
      "Image.new('RGB', (60, 40), (230, 20, 40)).save(sys.argv[1] + '/channel_5/banner.png')\n"
      "Image.new('RGB', (16, 16), (20, 200, 60)).save(sys.argv[1] + '/channel_0/icon_1234567', 'PNG')\n"
      "Image.new('RGB', (50, 50), (30, 60, 220)).save(sys.argv[1] + '/channel_0/' + sys.argv[2], 'PNG')\n",
      {files.path().string(), bob_avatar});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto digest = velmora_test::run_python(
      "import hashlib, sys; print(hashlib.md5(open(sys.argv[1], 'rb').read()).hexdigest(), end='')",
      {(files.path() / "channel_0" / bob_avatar).string()});
  velmora_test::Voice_Server_Process::Options options;
  options.max_seconds = 300;
  options.config = {
      {"init", {{"level", 50}}},
      {"handshake",
       {{"mode", 3},
        {"root_private_hex", kRootPrivateHex},
        {"after_initserver",
         nlohmann::json::array(
             {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
              "|cid=5 cpid=0 channel_name=Pictures channel_flag_permanent=1",
              "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=Viewer "
              "client_unique_identifier=viewer=",
              std::string("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob "
                          "client_unique_identifier=") + kBobUid + " client_flag_avatar=" + digest.out,
              "channellistfinished"})}}},
      {"filetransfer", {{"root", files.path().string()}}}};
  velmora_test::Voice_Server_Process server(options);
  const std::string page = std::string("file://") + VELMORA_E2E_PAGES + "/server_images.html?port=" +
                           std::to_string(server.port()) + "&icon=1234567&client=8";
  auto velmora = start({"--initial-url-override=" + page, std::string("--trust-root-key=") + kRootPublicHex});
  const unsigned long window = velmora_window();
  ASSERT_NE(window, 0u) << velmora->err();
  // What the page reports in its title ("img " and JSON).
  auto seen = [&] {
    const std::string text = property(window, "_NET_WM_NAME");
    const auto from = text.find("\"img "), to = text.rfind('"');
    if (from == std::string::npos || to <= from + 5) return nlohmann::json();
    std::string plain;   // xprop escapes the title's quotes
    for (size_t i = from + 5; i < to; ++i) {
      if (text[i] == '\\' && i + 1 < to) ++i;
      plain += text[i];
    }
    return nlohmann::json::parse(plain, nullptr, false);
  };
  nlohmann::json last;
  const bool done = eventually([&] {
    last = seen();
    const std::string phase = last.is_object() ? last.value("phase", "") : "";
    return phase == "shown" || phase.rfind("error", 0) == 0;
  }, 180s);
  if (!done || last["phase"] != "shown") {
    const auto failed = velmora_test::take_screenshot(desktop->display());
    EXPECT_TRUE(failed.save_png(velmora_test::test_output_dir() / "server_images_failed.png"));
  }
  ASSERT_TRUE(done && last["phase"] == "shown")
      << last.dump() << "\n" << property(window, "_NET_WM_NAME") << "\n" << app_log() << velmora->err();
  EXPECT_EQ(last["server_image"].value("size", "error"), "60x40") << last.dump();
  EXPECT_EQ(last["icon_code"], 0);
  EXPECT_EQ(last["icon"].value("size", "error"), "16x16") << last.dump();
  EXPECT_EQ(last["avatar_code"], 0);
  EXPECT_EQ(last["avatar"].value("size", "error"), "50x50") << last.dump();
  // Each shows, 160 pixels square, in its own colour.
  velmora_test::Screenshot shot;
  const bool shown = eventually([&] {
    shot = velmora_test::take_screenshot(desktop->display());
    return shot.count(0xe61428) > 20000 && shot.count(0x14c83c) > 20000 && shot.count(0x1e3cdc) > 20000;
  }, 60s);
  const auto path = velmora_test::test_output_dir() / "server_images_in_the_window.png";
  EXPECT_TRUE(shot.save_png(path));
  std::cout << "screenshot: " << path.string() << std::endl;
  EXPECT_TRUE(shown);
  // The server image came through the voice connection into the program's image cache, recorded in its file
  // cache.
  EXPECT_TRUE(std::filesystem::exists(desktop->home() / ".cache/Velmora/Default/images"));
  kill(velmora->pid(), SIGTERM);
  EXPECT_EQ(velmora->wait(60s), 0) << velmora->err() << velmora->stacks();
}

namespace {

// "--help" names the switches a person or a script gives the program, and ends before anything starts: no
// window, nothing written to the home.
TEST(VelmoraProgramHelp, HelpNamesTheSwitchesAndEndsBeforeAnythingStarts) {
  velmora_test::Temp_Dir home;
  const auto run = velmora_test::run_process({"/usr/bin/env", "-u", "DISPLAY", "-u", "XDG_CONFIG_HOME", "-u",
                                              "XDG_CACHE_HOME", "HOME=" + home.path().string(), VELMORA_PROGRAM, "--help"},
                                             "", 30s);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  for (const char* name : {"--connect=", "--cpa=", "--trust-root-key=", "--version-signing-key=", "--server-ca-file=",
                           "--sync-redirect-file=", "--account-ca-file=", "--update-root-key=", "--update-ca-file=",
                           "--help"}) {
    EXPECT_NE(run.out.find(std::string("  ") + name), std::string::npos) << name << " is not in:\n" << run.out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "the help wrote to the home";
}

}  // namespace
