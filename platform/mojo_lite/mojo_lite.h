// Message pipes, shared buffers and a readable watch for the video session channel between the browser
// process and WebKit's web process.
//
// A pipe is a SOCK_SEQPACKET socket pair: each message keeps its boundaries, and descriptors travel with it
// as SCM_RIGHTS. A shared buffer is a memfd whose size is sealed; the browser maps it for writing once and
// then seals it against further writable mappings, so the read-only descriptors it hands out can only ever be
// mapped PROT_READ by the other side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mojo_lite {

// An owned file descriptor; -1 when empty.
class Scoped_Fd {
 public:
  Scoped_Fd() = default;
  explicit Scoped_Fd(int fd) : m_fd(fd) {}
  ~Scoped_Fd() { reset(); }
  Scoped_Fd(Scoped_Fd&& other) noexcept : m_fd(other.release()) {}
  Scoped_Fd& operator=(Scoped_Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Scoped_Fd(const Scoped_Fd&) = delete;
  Scoped_Fd& operator=(const Scoped_Fd&) = delete;

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

struct Pipe_Pair {
  Scoped_Fd local;
  Scoped_Fd remote;
};

// A new pipe (both ends close-on-exec); nothing when the system refuses.
std::optional<Pipe_Pair> create_message_pipe();

// The largest message a pipe carries and the most descriptors one message may bring.
inline constexpr size_t kMaxMessageBytes = 256;
inline constexpr size_t kMaxMessageHandles = 8;

enum class Write_Result { ok, failed, peer_closed };

// Writes one message with `handles` attached (they stay owned by the caller; the receiver gets duplicates).
// Never blocks: a full pipe fails the write.
Write_Result write_message(int pipe, const void* data, size_t size, const std::vector<int>& handles = {});

struct Message {
  std::vector<uint8_t> data;
  std::vector<Scoped_Fd> handles;
  bool truncated = false;  // the message was longer than kMaxMessageBytes, or brought too many descriptors
};

enum class Read_Result { ok, empty, peer_closed, failed };

// Reads the next message without blocking: `empty` when none is waiting, `peer_closed` once the other end
// has gone and nothing is left to read. Descriptors that came along are always taken over into `message`.
Read_Result read_message(int pipe, Message& message);

// A shared buffer: the writable mapping in this process and a read-only descriptor for other processes.
class Shared_Buffer {
 public:
  // A new zero-filled buffer of `size` bytes, mapped read-write here; nothing for size 0 or when the system
  // refuses.
  static std::unique_ptr<Shared_Buffer> create(size_t size, const char* name = "velmora-frames");
  ~Shared_Buffer();
  Shared_Buffer(const Shared_Buffer&) = delete;
  Shared_Buffer& operator=(const Shared_Buffer&) = delete;

  uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  // A descriptor that opens the buffer for reading only; attach it to a message to share the buffer.
  int read_only_fd() const { return m_readOnly.get(); }

 private:
  Shared_Buffer(uint8_t* data, size_t size, Scoped_Fd readOnly) : m_data(data), m_size(size), m_readOnly(std::move(readOnly)) {}

  uint8_t* m_data;
  size_t m_size;
  Scoped_Fd m_readOnly;
};

// A received buffer descriptor mapped for reading. Nothing when the descriptor is no sealed buffer of at least
// `size` bytes (a peer must not be able to shrink a buffer under our mapping), or cannot be mapped.
class Read_Mapping {
 public:
  static std::unique_ptr<Read_Mapping> map(int fd, size_t size);
  ~Read_Mapping();
  Read_Mapping(const Read_Mapping&) = delete;
  Read_Mapping& operator=(const Read_Mapping&) = delete;

  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }

 private:
  Read_Mapping(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  const uint8_t* m_data;
  size_t m_size;
};

// One thread that runs posted tasks and calls a callback whenever a watched descriptor is readable or its peer
// hung up. Callbacks and tasks run on that thread only; adding and removing watches may come from any thread.
class Watch_Thread {
 public:
  explicit Watch_Thread(std::string name);
  // Stops and joins the thread; tasks not run yet are dropped.
  ~Watch_Thread();
  Watch_Thread(const Watch_Thread&) = delete;
  Watch_Thread& operator=(const Watch_Thread&) = delete;

  // The callback runs (on the thread) while `fd` has something to read or its peer closed. It keeps being
  // called until the descriptor is drained or the watch removed.
  void watch(int fd, std::function<void()> on_ready);
  // After this returns on the thread itself the callback is not called again; from another thread it may still
  // be running once.
  void unwatch(int fd);
  void post(std::function<void()> task);
  bool on_thread() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace mojo_lite
