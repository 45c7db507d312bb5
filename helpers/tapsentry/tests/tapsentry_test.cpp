// tapsentry on a private X server, driven through XTest: the frames it writes on its socket end byte for
// byte, its command line, and how it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "input/ipc/io_thread.h"
#include "input/ipc/key_record.h"
#include "input/ipc/message.h"

// After gtest: Xlib's macros (None, Bool, Status) would break its templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
namespace ipc = com::velmora::ipc;
constexpr auto kWait = 30s;

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// One run of the helper: its socket end (when given), the environment of the desktop, its output.
class Helper {
 public:
  Helper(const std::vector<std::string>& args, const std::vector<std::string>& env, int keep_fd = -1) {
    int out[2], err[2];
    pipe2(out, O_CLOEXEC);
    pipe2(err, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);
    std::vector<std::string> argv_text{TAPSENTRY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&m_pid, TAPSENTRY, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
  }
  ~Helper() {
    if (m_pid > 0 && !m_status) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    close(m_out);
    close(m_err);
  }
  pid_t pid() const { return m_pid; }
  // The exit status, or none when it did not end within the bound (or ended by a signal: -signal).
  std::optional<int> Wait() {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return m_status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  std::string out() { return ReadAll(m_out); }
  std::string err() { return ReadAll(m_err); }

 private:
  pid_t m_pid = -1;
  int m_out = -1, m_err = -1;
  std::optional<int> m_status;
};

std::string ExpectedFrame(bool mouse, int key, bool released) {
  ipc::Key_Record record{};
  std::strcpy(record.kind, mouse ? "MOUSE" : "KEYBOARD");
  record.key = key;
  record.released = released;
  std::strcpy(record.name, mouse ? "Mouse" : "Keyboard");
  uint32_t size = 170;
  uint16_t header = 6;
  uint64_t id = ipc::PipeIdentifier("VL_HOTKEY_IPC_PIPE");
  std::string frame(reinterpret_cast<char*>(&size), 4);
  frame.append(reinterpret_cast<char*>(&header), 2);
  frame.append(reinterpret_cast<char*>(&id), 8);
  frame.append(reinterpret_cast<char*>(&record), sizeof record);
  return frame;
}

class Tapsentry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_session = new velmora_test::Desktop_Session();
  }
  static void TearDownTestSuite() {
    delete s_session;
    s_session = nullptr;
  }

  void SetUp() override {
    m_display = XOpenDisplay(s_session->display().c_str());
    ASSERT_NE(m_display, nullptr);
  }
  void TearDown() override {
    if (m_display) XCloseDisplay(m_display);
  }

  // Starts the helper on a fresh pair; `extra_env` entries come after the desktop's.
  void Start(const std::vector<std::string>& extra_env = {}) {
    ipc::SocketPair pair = ipc::CreateSocketPair();
    m_end = std::move(pair.first);
    auto env = s_session->environment();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    m_helper = std::make_unique<Helper>(std::vector<std::string>{"--vl-ipc-handle=" + std::to_string(pair.second.get())},
                                        env, pair.second.get());
  }

  // The next 170-byte frame the helper writes.
  std::string NextFrame() {
    while (m_pending.size() < 170) {
      pollfd p{m_end.get(), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) <= 0) return "timeout";
      char buf[4096];
      ssize_t n = read(m_end.get(), buf, sizeof buf);
      if (n <= 0) return "eof";
      m_pending.append(buf, static_cast<size_t>(n));
    }
    std::string frame = m_pending.substr(0, 170);
    m_pending.erase(0, 170);
    return frame;
  }

  void Key(unsigned code, bool down) {
    XTestFakeKeyEvent(m_display, code, down, CurrentTime);
    XSync(m_display, False);
  }
  void Button(unsigned button, bool down) {
    XTestFakeButtonEvent(m_display, button, down, CurrentTime);
    XSync(m_display, False);
  }
  // Nothing more arrived: a key of our own is pressed and released, and its press is the next frame.
  void ExpectNothingBefore(unsigned probe_key) {
    Key(probe_key, true);
    EXPECT_EQ(NextFrame(), ExpectedFrame(false, probe_key, false));
    Key(probe_key, false);
    EXPECT_EQ(NextFrame(), ExpectedFrame(false, probe_key, true));
  }

  static velmora_test::Desktop_Session* s_session;
  Display* m_display = nullptr;
  ipc::ScopedDescriptor m_end;
  std::unique_ptr<Helper> m_helper;
  std::string m_pending;
};

velmora_test::Desktop_Session* Tapsentry::s_session = nullptr;

TEST_F(Tapsentry, KeyPressesAndReleasesAreFramesByteForByte) {
  Key(50, true);   // Shift_L held before the helper starts: its first poll reports it
  Start();
  EXPECT_EQ(NextFrame(), ExpectedFrame(false, 50, false));
  Key(50, false);
  EXPECT_EQ(NextFrame(), ExpectedFrame(false, 50, true));
  Key(38, true);   // "a", released only once its press was seen: well beyond one poll
  EXPECT_EQ(NextFrame(), ExpectedFrame(false, 38, false));
  Key(38, false);
  EXPECT_EQ(NextFrame(), ExpectedFrame(false, 38, true));

  // Two keys in one poll (the helper's keymap query waits for the grab): ascending codes, whatever the order.
  XGrabServer(m_display);
  Key(56, true);
  Key(40, true);
  XUngrabServer(m_display);
  XSync(m_display, False);
  EXPECT_EQ(NextFrame(), ExpectedFrame(false, 40, false));
  EXPECT_EQ(NextFrame(), ExpectedFrame(false, 56, false));
  // A press and release that the helper never sees apart send nothing.
  XGrabServer(m_display);
  Key(56, false);
  Key(40, false);
  Key(41, true);
  Key(41, false);
  XUngrabServer(m_display);
  XSync(m_display, False);
  EXPECT_EQ(NextFrame(), ExpectedFrame(false, 40, true));
  EXPECT_EQ(NextFrame(), ExpectedFrame(false, 56, true));
  ExpectNothingBefore(42);
}

struct Button_Case {
  unsigned button;
  int code;
};

TEST_F(Tapsentry, ButtonsOfRawEventsMapToTheirCodes) {
  Start();
  ExpectNothingBefore(38);   // an idle start sends nothing of the buttons
  for (Button_Case c : {Button_Case{1, 1}, {2, 3}, {3, 2}, {4, 8}}) {
    SCOPED_TRACE(c.button);
    Button(c.button, true);
    EXPECT_EQ(NextFrame(), ExpectedFrame(true, c.code, false));
    Button(c.button, false);
    EXPECT_EQ(NextFrame(), ExpectedFrame(true, c.code, true));
  }
}

TEST_F(Tapsentry, WithoutXInputTheCoreButtonsAreSampled) {
  Start({"LD_LIBRARY_PATH=" STUB_XI_DIR});
  ExpectNothingBefore(38);
  for (Button_Case c : {Button_Case{1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 5}}) {
    SCOPED_TRACE(c.button);
    Button(c.button, true);
    EXPECT_EQ(NextFrame(), ExpectedFrame(true, c.code, false));
    Button(c.button, false);
    EXPECT_EQ(NextFrame(), ExpectedFrame(true, c.code, true));
  }
}

TEST_F(Tapsentry, ClosingTheClientsEndEndsIt) {
  Start();
  ExpectNothingBefore(38);
  m_end.reset();
  EXPECT_EQ(m_helper->Wait(), 0);
  EXPECT_EQ(m_helper->out(), "Exit\n");
}

TEST_F(Tapsentry, ItsParentsDeathEndsItSilently) {
  // A Python parent starts the helper and is killed; the desktop session makes this process the orphan's
  // reaper, so its status is seen here.
  ipc::SocketPair pair = ipc::CreateSocketPair();
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  std::string script =
      "import subprocess, sys\n"
      "fd = int(sys.argv[1]); out = int(sys.argv[2])\n"
      "p = subprocess.Popen([sys.argv[3], '--vl-ipc-handle=%d' % fd], pass_fds=[fd], stdout=out, stderr=out)\n"
      "print(p.pid, flush=True)\n"
      "sys.stdin.read()\n";
  auto env = s_session->environment();
  std::string fd = std::to_string(pair.second.get()), outfd = std::to_string(out[1]);
  int pid_pipe[2], stdin_pipe[2];
  ASSERT_EQ(pipe2(pid_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(stdin_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, pid_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pair.second.get(), pair.second.get());
  posix_spawn_file_actions_adddup2(&actions, out[1], out[1]);
  char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>("-c"), script.data(), fd.data(),
                  outfd.data(), const_cast<char*>(TAPSENTRY), nullptr};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t python;
  ASSERT_EQ(posix_spawn(&python, argv[0], &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pid_pipe[1]);
  close(stdin_pipe[0]);
  close(out[1]);
  pair.second.reset();
  m_end = std::move(pair.first);
  std::string line;
  char c;
  while (read(pid_pipe[0], &c, 1) == 1 && c != '\n') line += c;
  close(pid_pipe[0]);
  pid_t helper = std::stoi(line);
  ExpectNothingBefore(38);   // it runs and watches
  kill(python, SIGKILL);
  waitpid(python, nullptr, 0);
  int status = -1;
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline && waitpid(helper, &status, WNOHANG) != helper) {
    std::this_thread::sleep_for(10ms);
  }
  close(stdin_pipe[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadAll(out[0]), "");
  close(out[0]);
}

}  // namespace

// The command line, without a desktop.
struct Command_Case {
  std::vector<std::string> args;
  int status;
  bool usage;
};

TEST(TapsentryCommandLine, AnythingButOneHandleEndsWithTheUsage) {
  for (const Command_Case& c : {Command_Case{{}, 255, true}, Command_Case{{"--help"}, 255, true},
                                Command_Case{{"--verbose"}, 255, true},
                                Command_Case{{"--vl-ipc-handle=3", "extra"}, 255, true},
                                Command_Case{{"--vl-ipc-handle=abc"}, 255, false},
                                Command_Case{{"--vl-ipc-handle=0"}, 255, false}}) {
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Helper helper(c.args, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(helper.Wait(), c.status);
    std::string out = helper.out(), err = helper.err();
    EXPECT_FALSE(err.empty());
    if (c.usage) {
      EXPECT_NE(out.find("Usage:\n      tapsentry --vl-ipc-handle=<ipc_handle>"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST(TapsentryCommandLine, NoDisplayEndsWithStatusOne) {
  ipc::SocketPair pair = ipc::CreateSocketPair();
  Helper helper({"--vl-ipc-handle=" + std::to_string(pair.second.get())}, {"PATH=/usr/bin:/bin"},
                pair.second.get());
  EXPECT_EQ(helper.Wait(), 1);
  EXPECT_NE(helper.err().find("no X display"), std::string::npos);
}
