// The pipe library against a Python peer on the other end of a socket pair (framing, errors, a full socket),
// and between two controllers of this process under load.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "input/ipc/ipc_log.h"
#include "input/ipc/io_thread.h"
#include "input/ipc/message.h"
#include "input/ipc/message_pipe.h"
#include "input/ipc/pipe_controller.h"

extern char** environ;

namespace com::velmora::ipc {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 30s;

// The Python end: started with the pair's second end, driven line by line.
class Python_Peer {
 public:
  explicit Python_Peer(ScopedDescriptor end) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, end.get(), end.get());   // clears close-on-exec
    std::string script = std::string(VELMORA_TEST_DIR) + "/pipe_peer.py";
    std::string fd = std::to_string(end.get());
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), fd.data(), nullptr};
    EXPECT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~Python_Peer() {
    close(m_in);
    close(m_out);
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }

  // Sends one command and waits for its answer line.
  std::string Do(const std::string& command) {
    std::string line = command + "\n";
    EXPECT_EQ(write(m_in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      auto nl = m_pending.find('\n');
      if (nl != std::string::npos) {
        std::string answer = m_pending.substr(0, nl);
        m_pending.erase(0, nl + 1);
        return answer;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{m_out, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "timeout";
      char buf[4096];
      ssize_t n = read(m_out, buf, sizeof buf);
      if (n <= 0) return "eof";
      m_pending.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  std::string m_pending;
};

// Notes what a pipe receives.
class Recorder : public MessagePipe::Delegate {
 public:
  void OnMessage(const uint8_t* data, size_t size) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.emplace_back(reinterpret_cast<const char*>(data), size);
    m_changed.notify_all();
  }
  void OnChannelError(Channel::Error error) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_errors.push_back(error);
    m_changed.notify_all();
  }
  bool WaitMessages(size_t n) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, kWait, [&] { return m_messages.size() >= n; });
  }
  bool WaitErrors(size_t n) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, kWait, [&] { return m_errors.size() >= n; });
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
  }
  std::vector<Channel::Error> errors() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_errors;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_messages;
  std::vector<Channel::Error> m_errors;
};

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

template <typename T>
std::string Bytes(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A frame as the peer writes it: size, header size, padding up to the header, then the payload.
std::string Frame(const std::string& payload, uint16_t header = 6, int64_t size = -1) {
  uint32_t whole = size < 0 ? static_cast<uint32_t>(header + payload.size()) : static_cast<uint32_t>(size);
  return Bytes(whole) + Bytes(header) + std::string(header - 6, 'x') + payload;
}

std::string PipeFrame(const std::string& name, const std::string& data) {
  return Frame(Bytes(PipeIdentifier(name)) + data);
}

// One message round trip on a fresh pair: the I/O thread is alive and has handled what came before.
bool IOThreadServesAnotherPair() {
  SocketPair probe = CreateSocketPair();
  auto a = PipeController::Create(std::move(probe.first));
  auto b = PipeController::Create(std::move(probe.second));
  Recorder probe_recorder;
  auto pb = MessagePipe::Create(b, "x", &probe_recorder);
  MessagePipe::Create(a, "x", nullptr)->Send("y", 1);
  return probe_recorder.WaitMessages(1);
}

class PipeLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartIOThread(); }

  void SetUp() override {
    SocketPair pair = CreateSocketPair();
    ASSERT_TRUE(pair.first.valid() && pair.second.valid());
    m_peer = std::make_unique<Python_Peer>(std::move(pair.second));
    m_controller = PipeController::Create(std::move(pair.first));
    m_pipe = MessagePipe::Create(m_controller, "P", &m_recorder);
  }

  std::unique_ptr<Python_Peer> m_peer;
  std::shared_ptr<PipeController> m_controller;
  Recorder m_recorder;
  std::shared_ptr<MessagePipe> m_pipe;
};

TEST_F(PipeLibrary, MessageSplitAnywhereIsDeliveredOnceWhole) {
  std::string frame = PipeFrame("P", "hello");
  // Inside the size, inside the header size, inside the identifier, inside the data.
  for (const char* cuts : {"1", "3 5", "4 6", "10", "14 16", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18"}) {
    ASSERT_EQ(m_peer->Do("split " + Hex(frame) + " " + cuts), "ok");
  }
  ASSERT_TRUE(m_recorder.WaitMessages(6));
  EXPECT_EQ(m_recorder.messages(), std::vector<std::string>(6, "hello"));
  EXPECT_TRUE(m_recorder.errors().empty());
}

TEST_F(PipeLibrary, SeveralMessagesInOneWriteArriveInOrder) {
  std::string bytes;
  for (int i = 0; i < 50; ++i) bytes += PipeFrame("P", "m" + std::to_string(i));
  ASSERT_EQ(m_peer->Do("send " + Hex(bytes)), "ok");
  ASSERT_TRUE(m_recorder.WaitMessages(50));
  auto got = m_recorder.messages();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], "m" + std::to_string(i));
}

// The owner lets go of the controller while the I/O thread is handing it a message: the last reference then
// ends on the I/O thread inside the channel's own dispatch, which must stop there and touch nothing of it.
TEST_F(PipeLibrary, ControllerDroppedWhileItDeliversEndsTheDispatch) {
  struct Holding : MessagePipe::Delegate {
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<int> delivered{0};
    void OnMessage(const uint8_t*, size_t) override {
      if (delivered++ == 0) {
        entered.set_value();
        release.get_future().wait();
      }
    }
    void OnChannelError(Channel::Error) override {}
  } holding;
  auto pipe = MessagePipe::Create(m_controller, "H", &holding);
  ASSERT_EQ(m_peer->Do("send " + Hex(PipeFrame("H", "first") + PipeFrame("H", "second"))), "ok");
  ASSERT_EQ(holding.entered.get_future().wait_for(kWait), std::future_status::ready);
  pipe.reset();
  m_pipe.reset();
  m_controller.reset();
  holding.release.set_value();

  // The I/O thread goes on serving other channels; the second message went nowhere.
  ASSERT_TRUE(IOThreadServesAnotherPair());
  EXPECT_EQ(holding.delivered.load(), 1);
}

TEST_F(PipeLibrary, ShortEmptyForeignAndLongHeaderMessages) {
  Recorder other;
  auto second = MessagePipe::Create(m_controller, "P", &other);   // same name: only the first receives
  std::string bytes = Frame("") +                                 // 6 bytes, no identifier: dropped
                      Frame("1234567") +                          // shorter than an identifier: dropped
                      PipeFrame("Q", "nobody") +                  // no such pipe: dropped
                      Frame(Bytes(PipeIdentifier("P")) + "abcdef", 8, 22) +  // header 8 of 22
                      PipeFrame("P", "");                         // the identifier alone
  ASSERT_EQ(m_peer->Do("send " + Hex(bytes)), "ok");
  ASSERT_TRUE(m_recorder.WaitMessages(2));
  EXPECT_EQ(m_recorder.messages(), (std::vector<std::string>{"abcdef", ""}));
  ASSERT_EQ(m_peer->Do("close"), "ok");
  ASSERT_TRUE(m_recorder.WaitErrors(1));
  ASSERT_TRUE(other.WaitErrors(1));
  EXPECT_TRUE(other.messages().empty());
  EXPECT_EQ(other.errors(), std::vector<Channel::Error>{Channel::Error::Disconnected});
}

TEST_F(PipeLibrary, LargestAnnouncedSizeIsWaitedFor) {
  std::string start = Bytes(uint32_t{0x10000000}) + Bytes(uint16_t{6}) + std::string(100, 'z');
  ASSERT_EQ(m_peer->Do("send " + Hex(start)), "ok");
  // The message can never complete; the peer's close then ends the wait as a disconnection, not as
  // broken framing.
  ASSERT_EQ(m_peer->Do("close"), "ok");
  ASSERT_TRUE(m_recorder.WaitErrors(1));
  EXPECT_EQ(m_recorder.errors(), std::vector<Channel::Error>{Channel::Error::Disconnected});
  EXPECT_TRUE(m_recorder.messages().empty());
}

TEST_F(PipeLibrary, PeerClosingReportsOneDisconnectionAndLaterSendsAreDropped) {
  ASSERT_EQ(m_peer->Do("close"), "ok");
  ASSERT_TRUE(m_recorder.WaitErrors(1));
  for (int i = 0; i < 100; ++i) m_pipe->Send("late", 4);
  // A further frame cannot arrive; give the I/O thread a round trip on another pair to show nothing more.
  ASSERT_TRUE(IOThreadServesAnotherPair());
  EXPECT_EQ(m_recorder.errors(), std::vector<Channel::Error>{Channel::Error::Disconnected});
}

struct Broken_Frame {
  const char* what;
  uint32_t size;
  uint16_t header;
};

TEST(PipeLibraryFraming, BrokenFramingStopsReadingWithMalformedData) {
  StartIOThread();
  for (const Broken_Frame& c : {Broken_Frame{"size above the limit", 0x10000001, 6},
                                Broken_Frame{"size below a header", 5, 6},
                                Broken_Frame{"header below six", 20, 5},
                                Broken_Frame{"header beyond the size", 20, 21}}) {
    SCOPED_TRACE(c.what);
    SocketPair pair = CreateSocketPair();
    Python_Peer peer(std::move(pair.second));
    auto controller = PipeController::Create(std::move(pair.first));
    Recorder recorder;
    auto pipe = MessagePipe::Create(controller, "P", &recorder);
    std::string bytes = Bytes(c.size) + Bytes(c.header) + std::string(14, '\0') + PipeFrame("P", "after");
    ASSERT_EQ(peer.Do("send " + Hex(bytes)), "ok");
    ASSERT_TRUE(recorder.WaitErrors(1));
    ASSERT_EQ(peer.Do("close"), "ok");
    ASSERT_EQ(peer.Do("fnv -").substr(0, 2), "ok");   // the peer's close has happened
    EXPECT_EQ(recorder.errors(), std::vector<Channel::Error>{Channel::Error::MalformedData});
    EXPECT_TRUE(recorder.messages().empty());
  }
}

TEST(PipeLibraryLog, SilentUntilTheProgramHandsOverItsLogger) {
  EXPECT_EQ(GetLogger()->name(), "null_logger");
  EXPECT_TRUE(GetLogger()->sinks().empty());
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10);
  SetLogger(std::make_shared<spdlog::logger>("application", sink));
  StartIOThread();
  SocketPair pair = CreateSocketPair();
  Python_Peer peer(std::move(pair.second));
  auto controller = PipeController::Create(std::move(pair.first));
  Recorder recorder;
  auto pipe = MessagePipe::Create(controller, "P", &recorder);
  ASSERT_EQ(peer.Do("send " + Hex(Bytes(5) + Bytes(6))), "ok");
  ASSERT_TRUE(recorder.WaitErrors(1));
  EXPECT_EQ(sink->last_formatted().size(), 1u);
  SetLogger(nullptr);
  EXPECT_EQ(GetLogger()->name(), "null_logger");
}

TEST_F(PipeLibrary, SendsIntoAFullSocketReturnAndFollowInOrder) {
  // 8 MiB while the peer reads nothing: far beyond the socket's buffer.
  constexpr uint32_t kCount = 2048;
  std::string data(4096 - 6 - 8, 'd');
  for (uint32_t seq = 0; seq < kCount; ++seq) {
    std::memcpy(data.data(), &seq, 4);
    m_pipe->Send(data.data(), data.size());
  }
  EXPECT_EQ(m_peer->Do("drain " + std::to_string(kCount * 4096)), "ok 2048 1");
}

TEST_F(PipeLibrary, IdentifiersAreFnv1aOfTheName) {
  for (std::string name : {"", "a", "VL_HOTKEY_IPC_PIPE"}) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(PipeIdentifier(name)));
    EXPECT_EQ(m_peer->Do("fnv " + (name.empty() ? std::string("-") : name)), "ok " + std::string(hex)) << name;
  }
  EXPECT_EQ(PipeIdentifier(""), 0xcbf29ce484222325ULL);
}

TEST(PipeLibraryDescriptors, TextForms) {
  EXPECT_FALSE(DescriptorFromString("").valid());
  EXPECT_FALSE(DescriptorFromString("abc").valid());
  EXPECT_FALSE(DescriptorFromString("7x").valid());
  EXPECT_FALSE(DescriptorFromString("99999999999").valid());
  ScopedDescriptor seven = DescriptorFromString("7");
  EXPECT_EQ(seven.release(), 7);
  SocketPair pair;
  pair.second = ScopedDescriptor(7);
  EXPECT_EQ(DescriptorToString(pair), "7");
  pair.second.release();
}

size_t ThreadCount() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

TEST(PipeLibraryThread, StartingTwiceStartsOneThread) {
  StartIOThread();
  size_t before = ThreadCount();
  StartIOThread();
  EXPECT_EQ(ThreadCount(), before);
}

// Counts per sender thread; a gap or repetition is a fault.
class Sequence_Checker : public MessagePipe::Delegate {
 public:
  void OnMessage(const uint8_t* data, size_t size) override {
    uint32_t thread, seq;
    if (size != 8) {
      ++m_bad;
      return;
    }
    std::memcpy(&thread, data, 4);
    std::memcpy(&seq, data + 4, 4);
    if (thread >= m_next.size() || m_next[thread] != seq) ++m_bad;
    if (thread < m_next.size()) m_next[thread] = seq + 1;
    if (++m_total == m_expected) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_done.notify_all();
    }
  }
  void OnChannelError(Channel::Error) override { ++m_bad; }
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_done.wait_for(lock, 120s, [&] { return m_total.load() == m_expected; });
  }

  std::vector<uint32_t> m_next = std::vector<uint32_t>(8, 0);
  std::atomic<size_t> m_total{0};
  std::atomic<size_t> m_bad{0};
  size_t m_expected = 0;
  std::mutex m_lock;
  std::condition_variable m_done;
};

TEST(PipeLibraryLoad, EightWritersWhilePipesAreMade) {
  StartIOThread();
  constexpr uint32_t kThreads = 8, kEach = 100000;
  SocketPair pair = CreateSocketPair();
  auto sender = PipeController::Create(std::move(pair.first));
  auto receiver = PipeController::Create(std::move(pair.second));
  Sequence_Checker checker;
  checker.m_expected = size_t{kThreads} * kEach;
  auto in = MessagePipe::Create(receiver, "load", &checker);
  auto out = MessagePipe::Create(sender, "load", nullptr);
  std::atomic<bool> sending{true};
  std::thread maker([&] {
    Recorder none;
    std::vector<std::shared_ptr<MessagePipe>> pipes;
    for (int i = 0; sending; ++i) {
      pipes.push_back(MessagePipe::Create(receiver, "other" + std::to_string(i), &none));
      if (pipes.size() > 200) pipes.clear();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (uint32_t t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (uint32_t seq = 0; seq < kEach; ++seq) {
        uint32_t data[2] = {t, seq};
        out->Send(data, sizeof data);
      }
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_TRUE(checker.Wait());
  sending = false;
  maker.join();
  EXPECT_EQ(checker.m_bad.load(), 0u);
  EXPECT_EQ(checker.m_next, std::vector<uint32_t>(kThreads, kEach));
}

}  // namespace
}  // namespace com::velmora::ipc
