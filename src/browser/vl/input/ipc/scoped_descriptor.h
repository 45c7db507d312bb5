// An owned descriptor (-1 when empty), closed with its owner; and a pair of them.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace com::velmora::ipc {

class ScopedDescriptor {
 public:
  ScopedDescriptor() = default;
  explicit ScopedDescriptor(int fd) : m_fd(fd) {}
  ScopedDescriptor(ScopedDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  ScopedDescriptor& operator=(ScopedDescriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  ~ScopedDescriptor() { reset(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  // Gives up ownership.
  int release() { return std::exchange(m_fd, -1); }
  // Closes the held descriptor and holds `fd`. Resetting to the descriptor already held is a broken
  // invariant (it would be closed under its owner's feet): abort.
  void reset(int fd = -1) {
    if (fd >= 0 && fd == m_fd) std::abort();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

struct SocketPair {
  ScopedDescriptor first;
  ScopedDescriptor second;
};

}  // namespace com::velmora::ipc
