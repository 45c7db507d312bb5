/*
 * Carries small messages and descriptors over a non-blocking socket pair, shares larger data
 * through sealed memory files, and waits for readable descriptors on a polling thread. A sender
 * creates a Shared_Buffer and attaches its read-only descriptor to write_message(); the receiver
 * takes it from read_message() and hands it to Read_Mapping::map(), which checks the seal and size
 * before mapping. Watch_Thread tells a reader when to call read_message(). Its watches and tasks
 * live in a mutex-guarded state shared with the thread, and an eventfd interrupts the poll after a
 * change.
 */
#include "mojo_lite/mojo_lite.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace mojo_lite {

void Scoped_Fd::reset(int fd) {
  // Closes the descriptor held so far, so passing in the same number again would leave a closed
  // one stored.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

std::optional<Pipe_Pair> create_message_pipe() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return std::nullopt;
  return Pipe_Pair{Scoped_Fd(fds[0]), Scoped_Fd(fds[1])};
}

Write_Result write_message(int pipe, const void* data, size_t size, const std::vector<int>& handles) {
  // Empty messages are refused because the reader takes a zero-length receive to mean that the
  // peer has gone.
  if (pipe < 0 || size == 0 || size > kMaxMessageBytes || handles.size() > kMaxMessageHandles) {
    return Write_Result::failed;
  }
  iovec io{const_cast<void*>(data), size};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxMessageHandles)] = {};
  if (!handles.empty()) {
    header.msg_control = control;
    // CMSG_SPACE includes the trailing padding, CMSG_LEN does not. On 64-bit Linux three
    // descriptors take 12 bytes: a length of 28 in a space of 32.
    header.msg_controllen = CMSG_SPACE(sizeof(int) * handles.size());
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int) * handles.size());
    std::memcpy(CMSG_DATA(rights), handles.data(), sizeof(int) * handles.size());
  }
  ssize_t written;
  do {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; otherwise SIGPIPE would by default
    // end the process.
    written = ::sendmsg(pipe, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(size)) return Write_Result::ok;
  if (written < 0 && (errno == EPIPE || errno == ECONNRESET)) return Write_Result::peer_closed;
  return Write_Result::failed;
}

Read_Result read_message(int pipe, Message& message) {
  message.data.assign(kMaxMessageBytes, 0);
  // Closes descriptors still left in the message from an earlier read, so a caller reusing it must
  // move out those it wants to keep.
  message.handles.clear();
  message.truncated = false;
  iovec io{message.data.data(), message.data.size()};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxMessageHandles)];
  header.msg_control = control;
  header.msg_controllen = sizeof(control);
  ssize_t got;
  do {
    got = ::recvmsg(pipe, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    message.data.clear();
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Read_Result::empty;
    if (errno == ECONNRESET) return Read_Result::peer_closed;
    return Read_Result::failed;
  }
  // Whatever descriptors arrived are ours now, also when the message itself is refused.
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // Reverses CMSG_LEN: a length of 28 less the 16-byte header, divided by 4, gives three
    // descriptors.
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      message.handles.emplace_back(fd);
    }
  }
  if (got == 0) {
    message.data.clear();
    return Read_Result::peer_closed;
  }
  // A cut-off message still returns ok, with the part that fitted; callers have to look at
  // truncated themselves.
  message.truncated = (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  message.data.resize(static_cast<size_t>(got));
  return Read_Result::ok;
}

std::unique_ptr<Shared_Buffer> Shared_Buffer::create(size_t size, const char* name) {
  if (size == 0) return nullptr;
  Scoped_Fd writable(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!writable.valid()) return nullptr;
  if (::ftruncate(writable.get(), static_cast<off_t>(size)) != 0) return nullptr;
  // Has to come before the sealing below: F_SEAL_FUTURE_WRITE refuses new writable shared mappings
  // but leaves an existing one working.
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, writable.get(), 0);
  if (data == MAP_FAILED) return nullptr;
  // The size is fixed for good, so no reader's mapping can lose its pages. Once mapped here, no further
  // writable mapping or write may be made through any descriptor of the buffer (where the kernel knows that
  // seal); the descriptor handed out opens it read-only besides.
  int seals = F_SEAL_SHRINK | F_SEAL_GROW;
#ifdef F_SEAL_FUTURE_WRITE
  if (::fcntl(writable.get(), F_ADD_SEALS, seals | F_SEAL_FUTURE_WRITE) == 0) seals |= F_SEAL_FUTURE_WRITE;
#endif
  // Opening through /proc makes a new file description with its own read-only mode; a dup() would
  // share the writable one.
  Scoped_Fd readOnly(::open(("/proc/self/fd/" + std::to_string(writable.get())).c_str(), O_RDONLY | O_CLOEXEC));
  // F_SEAL_SEAL freezes the set of seals. The writable descriptor closes on return, while the
  // mapping stays valid without it.
  if (::fcntl(writable.get(), F_ADD_SEALS, seals | F_SEAL_SEAL) != 0 || !readOnly.valid()) {
    ::munmap(data, size);
    return nullptr;
  }
  return std::unique_ptr<Shared_Buffer>(new Shared_Buffer(static_cast<uint8_t*>(data), size, std::move(readOnly)));
}

Shared_Buffer::~Shared_Buffer() { ::munmap(m_data, m_size); }

std::unique_ptr<Read_Mapping> Read_Mapping::map(int fd, size_t size) {
  if (fd < 0 || size == 0) return nullptr;
  const int seals = ::fcntl(fd, F_GET_SEALS);
  // The seal is checked before the size: once shrinking is ruled out, the size read by fstat can
  // no longer drop below what is mapped. The descriptor stays the caller's.
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size < 0 || static_cast<uint64_t>(info.st_size) < size) return nullptr;
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  return std::unique_ptr<Read_Mapping>(new Read_Mapping(static_cast<const uint8_t*>(data), size));
}

Read_Mapping::~Read_Mapping() { ::munmap(const_cast<uint8_t*>(m_data), m_size); }

// ---- the watch thread ----

struct Watch_Thread::State {
  std::mutex mutex;
  std::map<int, std::shared_ptr<std::function<void()>>> watches;
  std::deque<std::function<void()>> tasks;
  bool stop = false;
  // The eventfd adds up writes and one read resets it, so several signals before a poll cost a
  // single wake-up.
  Scoped_Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::thread thread;

  void signal() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof(one));
  }
  void run(const std::string& name);
};

void Watch_Thread::State::run(const std::string& name) {
  // Thread names hold 15 characters.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
  std::vector<pollfd> polled;
  for (;;) {
    std::deque<std::function<void()>> due;
    {
      std::lock_guard lock(mutex);
      if (stop) return;
      // Tasks are swapped out and run without the lock, so that they can call post(), watch() or
      // unwatch() themselves; the mutex is not recursive.
      due.swap(tasks);
      polled.assign(1, pollfd{wake.get(), POLLIN, 0});
      for (const auto& [fd, callback] : watches) polled.push_back(pollfd{fd, POLLIN, 0});
    }
    for (auto& task : due) task();
    if (!due.empty()) continue;  // tasks may have changed the watches
    if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) return;
    if (polled[0].revents != 0) {
      uint64_t count;
      [[maybe_unused]] const ssize_t n = ::read(wake.get(), &count, sizeof(count));
    }
    for (size_t i = 1; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      std::shared_ptr<std::function<void()>> callback;
      {
        std::lock_guard lock(mutex);
        if (stop) return;
        // Looked up again after the poll, because an earlier callback in this pass may have
        // removed the watch. The shared pointer keeps a callback alive while it removes itself.
        const auto it = watches.find(polled[i].fd);
        if (it != watches.end()) callback = it->second;
      }
      if (callback) (*callback)();
    }
  }
}

Watch_Thread::Watch_Thread(std::string name) : m_state(std::make_shared<State>()) {
  // The thread holds its own reference to the state, which therefore outlives the Watch_Thread
  // when the destructor has to detach.
  m_state->thread = std::thread([state = m_state, name = std::move(name)] { state->run(name); });
}

Watch_Thread::~Watch_Thread() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stop = true;
    m_state->tasks.clear();
    m_state->watches.clear();
  }
  m_state->signal();
  // Dropped by one of its own tasks the thread cannot be joined from itself: it ends on its own.
  if (on_thread()) {
    m_state->thread.detach();
  } else {
    m_state->thread.join();
  }
}

void Watch_Thread::watch(int fd, std::function<void()> on_ready) {
  {
    std::lock_guard lock(m_state->mutex);
    // Watching a descriptor again replaces its callback. The signal makes a poll already under way
    // start over with the new set.
    m_state->watches[fd] = std::make_shared<std::function<void()>>(std::move(on_ready));
  }
  m_state->signal();
}

void Watch_Thread::unwatch(int fd) {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->watches.erase(fd);
  }
  m_state->signal();
}

void Watch_Thread::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->stop) return;
    m_state->tasks.push_back(std::move(task));
  }
  m_state->signal();
}

bool Watch_Thread::on_thread() const { return std::this_thread::get_id() == m_state->thread.get_id(); }

}  // namespace mojo_lite
