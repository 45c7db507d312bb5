// The program's start-up in processes of its own (the probe runs program_main on the fake engine, from a
// copy of itself in a temporary folder beside a stand-in hotkey helper): the switches and the locale in
// every process kind, subprocesses that touch neither the hand-over nor the helper, the hand-over to a
// running instance, refused starts, and the helper's two arguments and the descriptors it inherits.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "file_bytes.h"
#include "program_test_support.h"
#include "shell/program_main.h"

namespace program_test {
namespace {

using nlohmann::json;

class ProgramMain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's folder: the probe (linked, else copied) and, when a test writes one, "tapsentry".
    program = folder.path() / "velmora";
    std::error_code ec;
    std::filesystem::create_hard_link(VELMORA_PROGRAM_PROBE, program, ec);
    if (ec) std::filesystem::copy_file(VELMORA_PROGRAM_PROBE, program);
    record = folder.path() / "record.json";
    helper_record = folder.path() / "helper.txt";
  }

  // A stand-in helper that writes its arguments, its descriptors (number -> target) and, after reading
  // its pipe to the end, "eof".
  void write_helper() {
    std::ofstream script(folder.path() / "tapsentry");
    script << "#!/usr/bin/python3\n"
              "import os, sys\n"
              "out = open(" << json(helper_record.string()).dump() << ", 'w')\n"
              "fds = {}\n"
              "for name in os.listdir('/proc/self/fd'):\n"
              "    try: fds[name] = os.readlink('/proc/self/fd/' + name)\n"
              "    except OSError: pass\n"
              "print('args', *sys.argv[1:], file=out)\n"
              "for name in sorted(fds, key=int):\n"
              "    if fds[name] != os.path.realpath(out.name): print('fd', name, fds[name], file=out)\n"
              "out.flush()\n"
              "fd = int(sys.argv[1].split('=')[1])\n"
              "os.set_blocking(fd, True)\n"
              "while os.read(fd, 4096): pass\n"
              "print('eof', file=out)\n";
    script.close();
    std::filesystem::permissions(folder.path() / "tapsentry", std::filesystem::perms::owner_all);
  }

  velmora_test::Process_Result run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    // Without a display: a start that gives up writes its notice to standard error only, and no dialog waits.
    std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
    argv.push_back("PROBE_RECORD=" + record.string());
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(program.string());
    argv.insert(argv.end(), args.begin(), args.end());
    return velmora_test::run_process(argv, {}, std::chrono::seconds(120));
  }

  std::vector<json> records() const {
    std::vector<json> out;
    std::ifstream in(record);
    std::string line;
    while (std::getline(in, line)) out.push_back(json::parse(line));
    return out;
  }

  std::string helper_said() const {
    std::ifstream in(helper_record);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void write_language(const std::string& language) {
    std::filesystem::create_directories(home.config());
    std::ofstream(home.config() / "preferences.json") << json{{"application.language", language}}.dump();
  }

  Private_Home home;
  velmora_test::Temp_Dir folder;
  std::filesystem::path program, record, helper_record;
};

std::vector<std::string> switches_of(const json& argv) {
  std::vector<std::string> out;
  for (auto& a : argv) {
    std::string s = a;
    if (s.rfind("--", 0) == 0) out.push_back(s);
  }
  return out;
}

TEST_F(ProgramMain, TheBrowserProcessSeesTheClientsSwitchesAndLocale) {
  struct Case {
    std::string language;
    std::string switch_value;
    std::string locale;
  } cases[] = {{"de", "de-DE", "de_DE"}, {"pt-BR", "pt-BR", "pt_BR"}, {"", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    std::filesystem::remove(record);
    write_language(c.language);
    auto r = run({"--cpa=Default"}, {"LC_ALL=C.UTF-8", "LANGUAGE=en"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto seen = records();
    ASSERT_EQ(seen.size(), 1u);
    auto switches = switches_of(seen[0]["argv"]);
    std::vector<std::string> expected{"--cpa=Default", "--temp-file-name=snap.velmora-client.XXXXXX",
                                      "--disable-features=CrossSiteDocumentBlockingAlways,"
                                      "CrossSiteDocumentBlockingIfIsolating,TranslateUI,Extensions,"
                                      "RemoteFontLoading,Notifications"};
    if (!c.switch_value.empty()) expected.push_back("--lang=" + c.switch_value);
    expected.insert(expected.end(), kFixedSwitches.begin(), kFixedSwitches.end());
    expected.push_back("--ozone-platform-hint=wayland");
    for (auto s : {"--register-chrome-browser-suffix=DEV", "--autoplay-policy=no-user-gesture-required",
                   "--password-store=basic"}) {
      expected.push_back(s);
    }
    EXPECT_EQ(switches, expected);
    EXPECT_EQ(seen[0]["LC_ALL"], c.locale.empty() ? "C.UTF-8" : c.locale);
    EXPECT_EQ(seen[0]["LANGUAGE"], c.locale.empty() ? "en" : c.locale);
    EXPECT_EQ(seen[0]["windows"], 1);
  }
}

TEST_F(ProgramMain, AnOzonePlatformHintGivenIsKept) {
  auto r = run({"--ozone-platform-hint=x11"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto switches = switches_of(records().at(0)["argv"]);
  EXPECT_EQ(std::count(switches.begin(), switches.end(), "--ozone-platform-hint=x11"), 1);
  EXPECT_EQ(std::count(switches.begin(), switches.end(), "--ozone-platform-hint=wayland"), 0);
}

TEST_F(ProgramMain, SubprocessesTouchNeitherTheHandOverNorTheHelper) {
  write_helper();
  std::string segment = "velmora-test-" + std::to_string(getpid()) + "-kinds";
  std::atomic<int> heard{0};
  connect_ipc::IPC_Server_Shmem listener(connect_ipc::UserSegmentName(segment), [&](std::string) { ++heard; });
  ASSERT_TRUE(wait_until([&] { return listener.Listening(); }));
  for (auto type : {"renderer", "zygote", "gpu-process", ""}) {
    SCOPED_TRACE(type);
    auto r = run({std::string("--type=") + type, "--connect=vl3server://127.0.0.1"},
                 {"VELMORA_SINGLE_INSTANCE_SEGMENT=" + segment});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(heard, 0);
  EXPECT_FALSE(std::filesystem::exists(helper_record));
  EXPECT_FALSE(std::filesystem::exists(record));   // no subprocess made a browser or a window
}

// A running instance's listener on a segment of this test, and the texts it heard.
class Heard_Listener {
 public:
  // `segment` is the base the program is given (VELMORA_SINGLE_INSTANCE_SEGMENT); the user's name is made of it.
  explicit Heard_Listener(const std::string& test) : segment("velmora-test-" + std::to_string(getpid()) + "-" + test),
                                                     m_listener(connect_ipc::UserSegmentName(segment), [this](std::string text) {
                                                       std::lock_guard<std::mutex> lock(m_mutex);
                                                       m_heard.push_back(text);
                                                     }) {}
  bool listening() { return wait_until([&] { return m_listener.Listening(); }); }
  // The texts once `count` have come (fewer when they did not within the wait).
  std::vector<std::string> heard(size_t count) {
    wait_until([&] {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_heard.size() >= count;
    });
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heard;
  }

  const std::string segment;

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_heard;
  connect_ipc::IPC_Server_Shmem m_listener;
};

TEST_F(ProgramMain, AClientUrlGoesToTheRunningInstanceAndTheStartEnds) {
  write_helper();
  Heard_Listener listener("hand-over");
  ASSERT_TRUE(listener.listening());
  auto r = run({"vl3server://127.0.0.1:9987"}, {"VELMORA_SINGLE_INSTANCE_SEGMENT=" + listener.segment});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(listener.heard(1), std::vector<std::string>{"vl3server://127.0.0.1:9987"});
  EXPECT_FALSE(std::filesystem::exists(record));          // no window
  EXPECT_FALSE(std::filesystem::exists(helper_record));   // no helper
  EXPECT_FALSE(std::filesystem::exists(home.logs()));     // no main context
}

// A second start of a running profile ends at once, with or without a session bus: its link goes to the running
// program, or, without one, the request to show the window.
TEST_F(ProgramMain, ASecondStartOfARunningProfileHandsOverAndEnds) {
  write_helper();
  std::filesystem::create_directories(home.config());
  ProfileLock running(home.config());
  ASSERT_TRUE(running.Held());
  Heard_Listener listener("profile");
  ASSERT_TRUE(listener.listening());
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"velmora://h"}}) {
    auto r = run(args, {"VELMORA_SINGLE_INSTANCE_SEGMENT=" + listener.segment, "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  EXPECT_EQ(listener.heard(2), (std::vector<std::string>{connect_ipc::kShowRequest, "velmora://h"}));
  EXPECT_FALSE(std::filesystem::exists(record));          // no window
  EXPECT_FALSE(std::filesystem::exists(helper_record));   // no helper
}

// A running program that takes no hand-over may be ending, its listener gone already (a close and a start
// again): the start waits for it to leave the profile and then starts with its link.
TEST_F(ProgramMain, AStartWhoseHandOverIsNotTakenWaitsForTheProfileThenStarts) {
  std::filesystem::create_directories(home.config());
  auto ending = std::make_unique<ProfileLock>(home.config());
  ASSERT_TRUE(ending->Held());
  std::thread leaves([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ending.reset();
  });
  auto r = run({"velmora://h"}, {"VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-test-" + std::to_string(getpid()) + "-nobody"});
  leaves.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto seen = records();
  ASSERT_EQ(seen.size(), 1u) << r.err;   // it started, in the ended program's place
  EXPECT_EQ(seen[0]["windows"], 1);
  const auto argv = seen[0]["argv"];
  EXPECT_NE(std::find(argv.begin(), argv.end(), "velmora://h"), argv.end()) << argv.dump();
}

// A start kept out of its profile for good ends within a bounded time and says why: a program of this computer
// that never leaves (hung at its end), one on another computer (a home on a network file system: the holder
// wrote its computer's name), one that no start can reach because another account took this user's hand-over
// name, and a profile whose file system refuses locks, which counts as held: two programs never share it.
TEST_F(ProgramMain, AStartKeptOutOfItsProfileEndsAndSaysWhy) {
  std::filesystem::create_directories(home.config());
  const std::string base = "velmora-test-" + std::to_string(getpid()) + "-kept-out";
  const std::string segment = connect_ipc::UserSegmentName(base);
  const std::filesystem::path release = folder.path() / "release";
  const std::filesystem::path planted = "/dev/shm/" + segment;
  struct Case {
    std::string name;
    std::function<bool()> hold;   // false when this machine cannot set the case up
    std::vector<std::string> env;
    std::vector<std::string> said;
  };
  std::unique_ptr<ProfileLock> here;
  std::thread elsewhere;
  const std::vector<Case> cases = {
      {"hung on this computer",
       [&] { here = std::make_unique<ProfileLock>(home.config()); return here->Held(); }, {},
       {"Velmora is still closing", "(process " + std::to_string(getpid()) + ") has not ended within " +
                                          std::to_string(kEndingProgramWait.count()) + " s"}},
      {"on another computer",
       [&] {
         // The holder in a namespace of its own whose computer has another name.
         elsewhere = std::thread([&] {
           velmora_test::run_process({"unshare", "--uts", "sh", "-c", "hostname other-computer && exec \"$0\" \"$@\"",
                                      VELMORA_PROGRAM_PROBE, "profile-hold", home.config().string(), release.string()},
                                     {}, std::chrono::seconds(90));
         });
         return wait_until([&] {
           return velmora_test::read_file(home.config() / ProfileLock::kFileName).find("host=other-computer") !=
                  std::string::npos;
         });
       },
       {}, {"This profile is in use on another computer", "Velmora runs on other-computer with this profile"}},
      {"the hand-over name taken by another account",
       [&] {
         if (geteuid() != 0) return false;
         here = std::make_unique<ProfileLock>(home.config());
         const int fd = open(planted.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
         const bool made = fd >= 0 && fchown(fd, 65534, 65534) == 0;
         if (fd >= 0) close(fd);
         return here->Held() && made;
       },
       {}, {"Velmora cannot reach its open window", planted.string()}},
      {"locks refused", [] { return true; }, {"PROBE_LOCKS=refused"},
       {"This profile cannot be locked", home.config().string(), std::strerror(ENOLCK)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(record);
    std::filesystem::remove(release);
    if (!c.hold()) {
      std::cout << "not set up here: " << c.name << std::endl;
    } else {
      std::vector<std::string> env{"VELMORA_SINGLE_INSTANCE_SEGMENT=" + base};
      env.insert(env.end(), c.env.begin(), c.env.end());
      auto held = run({"velmora://h"}, env);
      EXPECT_EQ(held.exit_code, kProfileHeldElsewhere) << held.err;
      for (const std::string& words : c.said) EXPECT_NE(held.err.find(words), std::string::npos) << words << " not in: " << held.err;
      EXPECT_FALSE(std::filesystem::exists(record));   // no window
    }
    here.reset();
    std::ofstream(release).put('\n');
    if (elsewhere.joinable()) elsewhere.join();
    std::filesystem::remove(planted);
  }
}

// The process keeps the low 8 bits of program_main's 57005: 173.
TEST_F(ProgramMain, AHandOverByTheEngineEndsWith0AndAFailedStartWith57005) {
  struct Case {
    const char* engine;
    int exit_code;
  } cases[] = {{"PROBE_ENGINE=handover", 0}, {"PROBE_ENGINE=none", kBrowserStartFailed & 0xFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    auto r = run({}, {c.engine});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_FALSE(std::filesystem::exists(record));
  }
}

TEST_F(ProgramMain, TheHelperGetsTwoArgumentsAndOnlyItsEndOfThePipe) {
  write_helper();
  auto r = run({});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string said = helper_said();
  std::istringstream lines(said);
  std::string line, args;
  std::vector<std::pair<int, std::string>> fds;
  bool eof = false;
  while (std::getline(lines, line)) {
    if (line.rfind("args ", 0) == 0) args = line.substr(5);
    if (line.rfind("fd ", 0) == 0) {
      std::istringstream f(line.substr(3));
      int n;
      std::string target;
      f >> n >> target;
      fds.push_back({n, target});
    }
    eof |= line == "eof";
  }
  // "--vl-ipc-handle=" and the descriptor's number, the only argument.
  ASSERT_EQ(args.rfind("--vl-ipc-handle=", 0), 0u) << said;
  EXPECT_EQ(args.find(' '), std::string::npos) << said;
  int handle = std::stoi(args.substr(16));
  // Besides standard input, output and error: exactly that descriptor, a socket.
  std::vector<int> numbers;
  for (auto& [n, target] : fds) {
    if (n > 2) numbers.push_back(n);
    if (n == handle) {
      EXPECT_EQ(target.rfind("socket:", 0), 0u) << target;
    }
  }
  EXPECT_EQ(numbers, std::vector<int>{handle}) << said;
  // The client's end closed when it ended, and the helper saw it.
  EXPECT_TRUE(eof) << said;
  // The client reaped it then, and its log says once how it ended.
  std::vector<std::string> ends;
  for (const auto& entry : velmora_test::client_log_lines(home.logs())) {
    if (entry.find("The hotkey helper (pid ") != std::string::npos) ends.push_back(entry);
  }
  ASSERT_EQ(ends.size(), 1u) << said;
  EXPECT_NE(ends[0].find(") ended with status 0"), std::string::npos) << ends[0];
}

// A write on a closed connection must fail, not end the client: the client ignores SIGPIPE (the probe starts
// with the default, as from a shell), and what it starts gets the default back.
TEST_F(ProgramMain, TheClientIgnoresSigpipeAndItsHelperGetsTheDefault) {
  std::ofstream(folder.path() / "tapsentry") << "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > " << helper_record.string()
                                              << "\n";
  std::filesystem::permissions(folder.path() / "tapsentry", std::filesystem::perms::owner_all);
  auto r = run({});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0]["sigpipe_ignored"], true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (helper_said().find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string said = helper_said();
  ASSERT_NE(said.find("SigIgn:"), std::string::npos) << said;
  const uint64_t ignored = std::stoull(said.substr(said.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (uint64_t{1} << (SIGPIPE - 1)), 0u) << said;
}

TEST_F(ProgramMain, AHelperThatCannotRunLeavesTheClientRunning) {
  std::ofstream(folder.path() / "tapsentry") << "#!/nonexistent/interpreter\n";
  std::filesystem::permissions(folder.path() / "tapsentry", std::filesystem::perms::owner_all);
  auto r = run({});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(records().size(), 1u);
  EXPECT_NE(r.err.find("could not run"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace program_test
