#include "shell/single_instance.h"
#include "shell/directories.h"
#include "shell/utilities.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/containers/string.hpp>
#include <boost/interprocess/managed_shared_memory.hpp>
#include <boost/interprocess/sync/interprocess_condition.hpp>
#include <boost/interprocess/sync/interprocess_mutex.hpp>
#include <boost/interprocess/sync/scoped_lock.hpp>

namespace com::velmora::client::ui {

namespace {

// What a holder writes into the lock file, and what a start it keeps out reads back.
constexpr size_t kHolderBytes = 512;
constexpr char kHolderPid[] = "pid=";
constexpr char kHolderHost[] = "host=";

void WriteHolder(int fd) {
  const std::string text = std::string(kHolderPid) + std::to_string(getpid()) + "\n" + kHolderHost + ThisComputer() + "\n";
  // A file that does not take the text still holds the lock; only a kept-out start's notice says less.
  if (ftruncate(fd, 0) != 0) return;
  if (pwrite(fd, text.data(), text.size(), 0) < 0) return;
}

ProfileLock::Holder ReadHolder(int fd) {
  ProfileLock::Holder holder;
  char text[kHolderBytes];
  const ssize_t size = pread(fd, text, sizeof text, 0);
  if (size <= 0) return holder;
  std::string_view rest(text, static_cast<size_t>(size));
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // A computer's name is printable ASCII; anything else in the file is not shown.
    if (line.rfind(kHolderHost, 0) == 0) {
      for (const char c : line.substr(std::strlen(kHolderHost))) {
        if (c > ' ' && c <= '~') holder.host += c;
      }
    }
    if (line.rfind(kHolderPid, 0) == 0) {
      const std::string number(line.substr(std::strlen(kHolderPid)));
      holder.pid = std::strtol(number.c_str(), nullptr, 10);
    }
  }
  return holder;
}

}  // namespace

std::string ThisComputer() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

ProfileLock::ProfileLock(const std::filesystem::path& config_directory, std::chrono::milliseconds wait) {
  m_fd = open((config_directory / kFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_fd < 0) {
    m_failure = errno;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int error = 0;
  for (;;) {
    if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
      m_held = true;
      WriteHolder(m_fd);
      return;
    }
    error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) break;
    usleep(50 * 1000);
  }
  // Any other refusal (a file system without locks answers ENOLCK) leaves nothing that would keep a second
  // program off the profile: it counts as held, and the start says why.
  if (error == EWOULDBLOCK) {
    m_holder = ReadHolder(m_fd);
  } else {
    m_failure = error;
  }
  close(m_fd);
  m_fd = -1;
}

ProfileLock::~ProfileLock() {
  if (m_fd >= 0) close(m_fd);
}

std::string GetConnectArgument(const cef::Command_Line& command_line) {
  if (command_line.has_switch("connect")) {
    std::string value = command_line.switch_value("connect");
    if (!value.empty() && IsClientUrl(value)) return value;
  }
  for (const std::string& argument : command_line.arguments()) {
    if (IsClientUrl(argument)) return argument;
  }
  return {};
}

bool IsClientUrl(const std::string& text) { return text.rfind("velmora://", 0) == 0 || text.rfind("vl3server://", 0) == 0; }

namespace connect_ipc {
namespace {

namespace bip = boost::interprocess;
using Segment = bip::managed_shared_memory;
using Shm_Allocator = bip::allocator<char, Segment::segment_manager>;
using Shm_String = bip::basic_string<char, std::char_traits<char>, Shm_Allocator>;

// How much of the profile folder's digest names its segment: 8 bytes, 16 hexadecimal digits.
constexpr size_t kProfileDigestBytes = 8;
constexpr auto kTakeOverWait = std::chrono::seconds(2);
// How long the stopping thread tries for the segment's mutex before it wakes the listener regardless.
constexpr auto kListenerTick = boost::posix_time::milliseconds(250);
// The listener is woken by every message and by the stop, both of which notify under the mutex; its wait is
// bounded only as a safety net, long enough that an idle program does not wake four times a second for it.
constexpr auto kListenerSafetyWait = boost::posix_time::milliseconds(5000);

// The listener's mark of life: an exclusive advisory lock on the segment's file, held while it listens. A
// segment whose lock is free belongs to an instance that ended without removing it.
int open_segment_file(const std::string& name, int flags) { return shm_open(("/" + name).c_str(), flags | O_CLOEXEC, 0); }

// The segment library's mark of a finished set-up, in the segment's first word; its open waits without bound
// while the word says otherwise (an empty or zero-filled file does).
constexpr uint32_t kSegmentReady = 2;

// The segment's file when a running listener of this user serves it: reached without a link, a regular file of
// this user with mode 0600 and the segment's size, set up, and locked by its listener. -1 for anything else
// (no file, one a listener left half made or died with, one another user planted), which is no running
// instance: nothing of such a file is mapped.
int open_served_segment(const std::string& name) {
  const int fd = open_segment_file(name, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat info {};
  uint32_t state = 0;
  const bool served = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                      (info.st_mode & 07777) == 0600 && info.st_size == static_cast<off_t>(kSegmentSize) &&
                      pread(fd, &state, sizeof state, 0) == static_cast<ssize_t>(sizeof state) &&
                      state == kSegmentReady && flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!served) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string UserSegmentName(const std::string& base) { return base + "-" + std::to_string(geteuid()); }

std::string SegmentName(const std::filesystem::path& config_directory) {
  const char* name = std::getenv("VELMORA_SINGLE_INSTANCE_SEGMENT");
  if (name && *name) return UserSegmentName(name);
  // The profile's place, not its id: a start through a link to the profile, or with a path that ends in "/",
  // reaches the same program, while a copy of the folder (which carries the same id) runs as a program of its own
  // and hears its own starts.
  const std::string text = NameProfile(config_directory).folder.string();
  uint8_t digest[32] = {};
  velmcrypto::sha2::sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
  return UserSegmentName(kSegmentName) + "-" + HexEncode(digest, kProfileDigestBytes);
}

bool SegmentNameTakenByAnotherUser(const std::string& name) {
  // The segments' folder: shm_open's names are its files.
  struct stat info {};
  return lstat(("/dev/shm/" + name).c_str(), &info) == 0 && info.st_uid != geteuid();
}

IPC_Client_Shmem::IPC_Client_Shmem(std::string segment_name) : m_name(std::move(segment_name)) {}

bool IPC_Client_Shmem::send(const std::string& message) {
  if (message.empty() || message.size() > kMaxMessageBytes) return false;
  const int served = open_served_segment(m_name);
  if (served < 0) return false;
  close(served);
  try {
    Segment segment(bip::open_only, m_name.c_str());

    auto* text = segment.find<Shm_String>("connect").first;
    auto* mutex = segment.find<bip::interprocess_mutex>("mtx").first;
    auto* condition = segment.find<bip::interprocess_condition>("cnd").first;
    if (!text || !mutex || !condition) return false;
    // The listener empties the text as it takes it; a text still there waits to be taken, not replaced.
    auto deadline = std::chrono::steady_clock::now() + kTakeOverWait;
    for (;;) {
      if (mutex->try_lock()) {
        if (text->empty()) {
          text->assign(message.begin(), message.end());
          mutex->unlock();
          condition->notify_all();
          return true;
        }
        mutex->unlock();
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      usleep(10 * 1000);
    }
  } catch (...) {
    return false;
  }
}

struct IPC_Server_Shmem::Shared {
  std::mutex guard;   // held while the objects are used from the stopping thread, and while they go
  bip::interprocess_mutex* mutex = nullptr;
  bip::interprocess_condition* condition = nullptr;
};

IPC_Server_Shmem::IPC_Server_Shmem(std::string segment_name, Handler on_received)
    : m_name(std::move(segment_name)), m_shared(std::make_unique<Shared>()) {
  if (on_received) received.connect(std::move(on_received));
  m_thread = std::thread([this] {
    com::velmora::set_current_thread_name("vl-instance");
    Listen();
  });
}

IPC_Server_Shmem::~IPC_Server_Shmem() {
  m_stop = true;
  {
    Shared* shared = m_shared.get();
    std::lock_guard<std::mutex> guard(shared->guard);
    if (shared->mutex) {
      // Taken so that the stop cannot fall between the listener's check and its wait; a mutex left held by
      // a process that died is not waited for long (the listener's timed wait sees the flag anyway).
      bip::scoped_lock<bip::interprocess_mutex> lock(*shared->mutex, bip::defer_lock);
      lock.timed_lock(boost::posix_time::microsec_clock::universal_time() + kListenerTick);
      shared->condition->notify_all();
    }
  }
  if (m_thread.joinable()) m_thread.join();
}

void IPC_Server_Shmem::Listen() {
  Shared& shared = *m_shared;
  int lock_fd = -1;
  try {
    // A live instance keeps its segment: a second program on the same name (two installations given one name
    // through the environment) must not take its hand-overs.
    if (const int served = open_served_segment(m_name); served >= 0) {
      close(served);
      m_listening = false;
      return;
    }
    bip::shared_memory_object::remove(m_name.c_str());
    Segment segment(bip::create_only, m_name.c_str(), kSegmentSize, nullptr, bip::permissions(0600));
    lock_fd = open_segment_file(m_name, O_RDONLY);
    if (lock_fd >= 0 && flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
      close(lock_fd);
      lock_fd = -1;
    }
    auto* text = segment.construct<Shm_String>("connect")(segment.get_segment_manager());
    auto* mutex = segment.construct<bip::interprocess_mutex>("mtx")();
    auto* condition = segment.construct<bip::interprocess_condition>("cnd")();
    {
      std::lock_guard<std::mutex> guard(shared.guard);
      shared.mutex = mutex;
      shared.condition = condition;
    }
    m_listening = true;
    {
      bip::scoped_lock<bip::interprocess_mutex> lock(*mutex);
      while (!m_stop) {
        if (text->empty()) {
          condition->timed_wait(lock, boost::posix_time::microsec_clock::universal_time() + kListenerSafetyWait);
          continue;
        }
        std::string message(text->data(), std::min<size_t>(text->size(), kMaxMessageBytes));
        text->clear();
        lock.unlock();
        if (!m_stop) {
          try {
            received(message);
          } catch (...) {
          }
        }
        lock.lock();
      }
    }
    std::lock_guard<std::mutex> guard(shared.guard);
    shared.mutex = nullptr;
    shared.condition = nullptr;
  } catch (...) {
    std::lock_guard<std::mutex> guard(shared.guard);
    shared.mutex = nullptr;
    shared.condition = nullptr;
  }
  m_listening = false;
  // The segment is unmapped by now; the name goes whether or not it is still ours.
  bip::shared_memory_object::remove(m_name.c_str());
  if (lock_fd >= 0) close(lock_fd);
}

std::unique_ptr<IPC_Client> create_ipc_client(const std::filesystem::path& config_directory) {
  return std::make_unique<IPC_Client_Shmem>(SegmentName(config_directory));
}
std::unique_ptr<IPC_Server> create_ipc_server(const std::filesystem::path& config_directory,
                                              IPC_Server::Handler on_received) {
  return std::make_unique<IPC_Server_Shmem>(SegmentName(config_directory), std::move(on_received));
}

}  // namespace connect_ipc
}  // namespace com::velmora::client::ui
