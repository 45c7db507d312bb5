// The hand-over of a client URL between two real processes (each case on a segment of its own, since ctest
// runs tests at once), and the command-line rules that find the URL.
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "program_test_support.h"
#include "shell/single_instance.h"

namespace program_test {
namespace {

using connect_ipc::IPC_Client_Shmem;

std::string segment_name(const std::string& test) { return "velmora-test-" + std::to_string(getpid()) + "-" + test; }

// A listener in a process of its own: its lines on a pipe, ended by closing its input (or killed).
class Listener_Process {
 public:
  // `segment` "profile:<folder>" is the user's own for that profile (the probe's SegmentName(<folder>)); `uid` a
  // user the process runs as (root only).
  explicit Listener_Process(const std::string& segment, std::optional<uid_t> uid = std::nullopt) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv{VELMORA_PROGRAM_PROBE, "handover-listen", segment};
    auto args = velmora_test::exec_args(argv);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (uid && (setgroups(0, nullptr) != 0 || setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(126);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_input = in[1];
    m_output = out[0];
  }
  ~Listener_Process() { stop(); }

  // The next line, or "" when none comes within the limit.
  std::string line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t eol = m_buffer.find('\n');
      if (eol != std::string::npos) {
        std::string l = m_buffer.substr(0, eol);
        m_buffer.erase(0, eol + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{m_output, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(m_output, chunk, sizeof chunk);
      if (n <= 0) return "";
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }
  void kill_hard() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }
  void stop() {
    if (m_input >= 0) close(m_input);
    m_input = -1;
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    if (m_output >= 0) close(m_output);
    m_output = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
  std::string m_buffer;
};

// What a second start's process answers.
bool send_from_another_process(const std::string& segment, const std::string& text) {
  auto r = velmora_test::run_process({VELMORA_PROGRAM_PROBE, "handover-send", segment, velmora_test::to_hex(text)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out == "sent 1\n";
}

TEST(SingleInstance, TextsOf1To512BytesArriveExactlyAndOthersAreRefusedUntouched) {
  std::string segment = segment_name("lengths");
  Listener_Process listener(segment);
  ASSERT_EQ(listener.line(), "listening");
  struct Case {
    std::string text;
    bool taken;
  } cases[] = {
      {"v", true},
      {std::string(512, 'x').replace(0, 12, "vl3server://"), true},
      {"", false},
      {std::string(513, 'y'), false},
      // Bytes as they are: no terminator, no trimming, and not only client URLs (the binding judges those).
      {std::string(" vl3server://a\0b \n", 18), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(send_from_another_process(segment, c.text), c.taken);
    if (c.taken) {
      EXPECT_EQ(listener.line(), "got " + velmora_test::to_hex(c.text));
    }
  }
  // The refused texts never reached the listener: the next line is the next taken text.
  EXPECT_TRUE(send_from_another_process(segment, "last"));
  EXPECT_EQ(listener.line(), "got " + velmora_test::to_hex("last"));
}

TEST(SingleInstance, TheSegmentIsTheOwnersAlone) {
  std::string segment = segment_name("mode");
  Listener_Process listener(segment);
  ASSERT_EQ(listener.line(), "listening");
  struct stat st {};
  ASSERT_EQ(stat(("/dev/shm/" + segment).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);   // a URL may carry a password
  listener.stop();
  // The ended listener removed its name.
  EXPECT_NE(access(("/dev/shm/" + segment).c_str(), F_OK), 0);
}

TEST(SingleInstance, WithoutARunningInstanceSendIsRefused) {
  EXPECT_FALSE(send_from_another_process(segment_name("nobody"), "vl3server://127.0.0.1"));
}

TEST(SingleInstance, ASegmentLeftByADeadInstanceTakesNothing) {
  std::string segment = segment_name("dead");
  Listener_Process listener(segment);
  ASSERT_EQ(listener.line(), "listening");
  listener.kill_hard();
  EXPECT_EQ(access(("/dev/shm/" + segment).c_str(), F_OK), 0);   // the segment is still there
  EXPECT_FALSE(send_from_another_process(segment, "vl3server://127.0.0.1"));
  shm_unlink(("/" + segment).c_str());
}

// Files at the segment's name that no running listener of this user serves: a second start is refused at once
// (and so starts normally) rather than waiting on them.
TEST(SingleInstance, AFileThatNoListenerServesIsRefusedAtOnce) {
  const std::string segment = segment_name("planted");
  const std::string path = "/dev/shm/" + segment;
  velmora_test::Temp_Dir dir;
  auto plant = [&](const std::string& bytes, mode_t mode) {
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    fchmod(fd, mode);
    return fd;
  };
  struct Case {
    const char* what;
    std::function<int()> make;   // the descriptor held while the second start runs (its lock), or -1
  } cases[] = {
      {"an empty file", [&] { return plant("", 0600); }},
      // Zero-filled and locked as if a listener held it: the set-up mark is missing.
      {"a zero-filled locked file", [&] {
         const int fd = plant(std::string(connect_ipc::kSegmentSize, '\0'), 0600);
         flock(fd, LOCK_EX);
         return fd;
       }},
      {"a file others may write", [&] {
         const int fd = plant(std::string(connect_ipc::kSegmentSize, '\0'), 0644);
         flock(fd, LOCK_EX);
         return fd;
       }},
      {"a link to a file", [&] {
         unlink(path.c_str());
         const std::string target = (dir.path() / "target").string();
         std::ofstream(target) << std::string(connect_ipc::kSegmentSize, '\0');
         EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0);
         return -1;
       }},
      {"a file of another user", [&] {
         const int fd = plant(std::string(connect_ipc::kSegmentSize, '\0'), 0600);
         if (geteuid() == 0) {   // else it is ours, and still unset
           EXPECT_EQ(fchown(fd, 65534, 65534), 0);
         }
         flock(fd, LOCK_EX);
         return fd;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int held = c.make();
    auto r = velmora_test::run_process({VELMORA_PROGRAM_PROBE, "handover-send", segment, velmora_test::to_hex("vl3server://x")},
                                       {}, std::chrono::seconds(30));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "sent 0\n") << r.err;
    if (held >= 0) close(held);
    unlink(path.c_str());
  }
}

// A second program on the same name (two installations given one name) leaves the segment of a live instance to
// it: hand-overs keep reaching the first, also once the second has ended.
TEST(SingleInstance, ALiveInstanceKeepsItsSegment) {
  std::string segment = segment_name("live");
  Listener_Process first(segment);
  ASSERT_EQ(first.line(), "listening");
  {
    Listener_Process second(segment);
    EXPECT_EQ(second.line(), "not listening");
    EXPECT_TRUE(send_from_another_process(segment, "velmora://one"));
    EXPECT_EQ(first.line(), "got " + velmora_test::to_hex("velmora://one"));
  }
  EXPECT_TRUE(send_from_another_process(segment, "velmora://two"));
  EXPECT_EQ(first.line(), "got " + velmora_test::to_hex("velmora://two"));
}

// Segment names are one for the whole machine: each user's program listens on a name of that user's, so a
// program of another user (or any local account that made the name first) does not keep this user's from
// listening, and a hand-over reaches the own user's program.
TEST(SingleInstance, EachUserListensOnANameOfTheirOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  constexpr uid_t kNobody = 65534;
  Scoped_Environment env;
  env.set("VELMORA_SINGLE_INSTANCE_SEGMENT", segment_name("users"));
  const std::string profile = "profile:/nonexistent/Velmora/Default";   // the same profile's path for both users
  Listener_Process own(profile);
  ASSERT_EQ(own.line(), "listening");
  Listener_Process other(profile, kNobody);
  EXPECT_EQ(other.line(), "listening");
  EXPECT_TRUE(send_from_another_process(profile, "velmora://own"));
  EXPECT_EQ(own.line(), "got " + velmora_test::to_hex("velmora://own"));
  EXPECT_EQ(other.line(std::chrono::milliseconds(300)), "");
}

// Two profiles of one user run at once, each program listening on a name of its profile's: a start of one profile
// hands its link to that profile's program, reached by whatever path names its folder (a link to it, a trailing
// "/"), and never to the other's.
TEST(SingleInstance, EachProfileOfAUserListensOnANameOfItsOwn) {
  velmora_test::Temp_Dir configuration;
  const std::filesystem::path first = configuration.path() / "Velmora" / "Default";
  const std::filesystem::path second = configuration.path() / "Velmora" / "Work";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  std::filesystem::create_directory_symlink(second, configuration.path() / "work-profile");
  Listener_Process one("profile:" + first.string());
  ASSERT_EQ(one.line(), "listening");
  Listener_Process two("profile:" + second.string());
  ASSERT_EQ(two.line(), "listening");
  struct Case {
    std::string named;   // the folder as the starting process names it
    std::string link;
    Listener_Process* reaches;
    Listener_Process* not_reached;
  } cases[] = {
      {(configuration.path() / "work-profile").string(), "velmora://through-a-link", &two, &one},
      {first.string() + "/", "velmora://default", &one, &two},
      {(configuration.path() / "Velmora" / ".." / "Velmora" / "Work").string(), "velmora://work", &two, &one},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    EXPECT_TRUE(send_from_another_process("profile:" + c.named, c.link));
    EXPECT_EQ(c.reaches->line(), "got " + velmora_test::to_hex(c.link));
    EXPECT_EQ(c.not_reached->line(std::chrono::milliseconds(300)), "");
  }
}

TEST(SingleInstance, AProfileIsHeldByOneProgramAtATime) {
  velmora_test::Temp_Dir profile;
  auto first = std::make_unique<ProfileLock>(profile.path());
  EXPECT_TRUE(first->Held());
  {
    ProfileLock second(profile.path());
    EXPECT_FALSE(second.Held());
    EXPECT_TRUE(second.TakenByAnother());
  }
  // A start that may wait for an ending program gets the profile once it is left.
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first.reset();
  });
  ProfileLock waiting(profile.path(), std::chrono::seconds(20));
  ending.join();
  EXPECT_TRUE(waiting.Held());
  // A folder that cannot hold the lock file holds nothing a second program would see: it says why.
  ProfileLock nowhere(profile.path() / "missing");
  EXPECT_FALSE(nowhere.Held());
  EXPECT_FALSE(nowhere.TakenByAnother());
  EXPECT_EQ(nowhere.Failure(), ENOENT);
}

// The holder names itself in the file, so that a start it keeps out can say where the profile is in use.
TEST(SingleInstance, AHeldProfileNamesItsProcessAndComputer) {
  velmora_test::Temp_Dir profile;
  ProfileLock first(profile.path());
  ASSERT_TRUE(first.Held());
  ProfileLock second(profile.path());
  ASSERT_TRUE(second.TakenByAnother());
  EXPECT_EQ(second.holder().pid, getpid());
  EXPECT_EQ(second.holder().host, ThisComputer());
  EXPECT_FALSE(ThisComputer().empty());
  EXPECT_EQ(second.Failure(), 0);
}

// A lock file its holder did not write (another build's, or edited) is read within bounds, and what it names is
// shown only as far as it is a computer's name.
TEST(SingleInstance, ALockFileNotWrittenByAHolderIsReadWithinBounds) {
  velmora_test::Temp_Dir profile;
  const auto file = profile.path() / ProfileLock::kFileName;
  std::ofstream(file, std::ios::binary) << "host=el\xff\x01se\twhere\npid=12x\n" << std::string(4096, 'h') << "\n";
  const int holder = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  ProfileLock kept_out(profile.path());
  EXPECT_TRUE(kept_out.TakenByAnother());
  EXPECT_EQ(kept_out.holder().host, "elsewhere");
  EXPECT_EQ(kept_out.holder().pid, 12);
  close(holder);
}

TEST(SingleInstance, HandOversInQuickSuccessionAreNotLost) {
  std::string segment = segment_name("burst");
  Listener_Process listener(segment);
  ASSERT_EQ(listener.line(), "listening");
  IPC_Client_Shmem client(segment);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(client.send("velmora://" + std::to_string(i)));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(listener.line(), "got " + velmora_test::to_hex("velmora://" + std::to_string(i)));
}

TEST(SingleInstance, AStoppedListenerEndsAtOnce) {
  auto started = std::chrono::steady_clock::now();
  {
    connect_ipc::IPC_Server_Shmem server(segment_name("stop"));
    while (!server.Listening() && std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(server.Listening());
  }
  EXPECT_NE(access(("/dev/shm/" + segment_name("stop")).c_str(), F_OK), 0);
}

TEST(SingleInstance, TheConnectArgumentIsTheSwitchOrTheFirstPlainClientUrl) {
  struct Case {
    std::vector<std::string> argv;
    std::string expected;
  } cases[] = {
      {{"velmora", "--connect=vl3server://host:9987"}, "vl3server://host:9987"},
      {{"velmora", "--connect=https://host", "velmora://join"}, "velmora://join"},
      {{"velmora", "--connect=", "other", "vl3server://a", "velmora://b"}, "vl3server://a"},
      {{"velmora", "--connect=Vl3server://host"}, ""},
      {{"velmora", "x vl3server://host"}, ""},
      {{"velmora"}, ""},
  };
  for (const auto& c : cases) {
    auto command_line = cef::Command_Line::create();
    command_line->init_from_argv(c.argv);
    EXPECT_EQ(GetConnectArgument(*command_line), c.expected) << c.argv.back();
  }
  EXPECT_TRUE(IsClientUrl("vl3server://"));
  EXPECT_TRUE(IsClientUrl("velmora://x"));
  EXPECT_FALSE(IsClientUrl(" vl3server://x"));
  EXPECT_FALSE(IsClientUrl("xvelmora://"));
}

}  // namespace
}  // namespace program_test
