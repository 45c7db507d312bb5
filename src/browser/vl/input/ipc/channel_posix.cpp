#include "input/ipc/channel_posix.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "input/ipc/io_thread.h"
#include "input/ipc/ipc_log.h"

namespace com::velmora::ipc {
namespace {

constexpr size_t kReadBatch = 256 * 1024;   // bytes read per readiness notification at most

}  // namespace

std::unique_ptr<Channel> Channel::Create(PlatformHandle end, Delegate* delegate) {
  return std::make_unique<ChannelPosix>(std::move(end), delegate);
}

ChannelPosix::ChannelPosix(ScopedDescriptor fd, Delegate* delegate) : m_fd(std::move(fd)), m_delegate(delegate) {}

ChannelPosix::~ChannelPosix() {
  // The watches go first: a callback running on the I/O thread finishes before its event is removed. The
  // watch objects stay in place until then, as such a callback may still reach its own.
  if (m_read_watch) m_read_watch->StopWatching();
  if (m_write_watch) m_write_watch->StopWatching();
  // Still set only when the delegate let go of the last owner inside a delivery, on the I/O thread itself
  // (a destructor on another thread has just waited for that thread's callback to end).
  if (m_destroyed_in_dispatch) *m_destroyed_in_dispatch = true;
  m_read_watch.reset();
  m_write_watch.reset();
  std::lock_guard<std::mutex> lock(m_write_lock);
  m_queue.clear();
}

void ChannelPosix::Start() {
  if (!m_fd.valid()) return;   // nothing to watch: the channel stays silent
  m_read_watch = std::make_unique<FdWatchController>();
  {
    std::lock_guard<std::mutex> lock(m_write_lock);
    m_write_watch = std::make_unique<FdWatchController>();
  }
  GetIOPump()->WatchDescriptor(m_fd.get(), true, MessagePumpForIO::kWatchRead, m_read_watch.get(), this);
  std::lock_guard<std::mutex> lock(m_write_lock);
  Flush();
}

Frame_Reader::Result ChannelPosix::Parse(size_t& hint) {
  return m_reader.Parse(hint, [this](const uint8_t* payload, size_t size) {
    bool destroyed = false;
    m_destroyed_in_dispatch = &destroyed;
    m_delegate->OnChannelMessage(payload, size);
    if (destroyed) return false;
    m_destroyed_in_dispatch = nullptr;
    return true;
  });
}

void ChannelPosix::StopReading(Error error) {
  // The watch stays: a destructor on another thread may be waiting on its event for this callback to end.
  m_read_watch->Disarm();
  if (error == Error::MalformedData) {
    GetLogger()->warn("Pipe channel: malformed data from the peer, reading stopped");
  } else {
    GetLogger()->debug("Pipe channel: the peer disconnected");
  }
  // Last: the delegate may let go of the channel's owner.
  m_delegate->OnChannelError(error);
}

void ChannelPosix::OnReadable(int fd) {
  size_t hint = 0;
  size_t total = 0;
  for (;;) {
    // A huge announced message is read in batch-sized steps; the buffer still grows to hold it whole.
    size_t wanted = std::min(hint ? hint : Frame_Reader::kInitialBuffer, kReadBatch);
    uint8_t* room = m_reader.Reserve(wanted);
    iovec vec{room, wanted};
    alignas(cmsghdr) char control[16];
    msghdr msg{};
    msg.msg_iov = &vec;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
      n = recvmsg(fd, &msg, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      StopReading(Error::Disconnected);
      return;
    }
    m_reader.Filled(static_cast<size_t>(n));
    total += static_cast<size_t>(n);
    const Frame_Reader::Result parsed = Parse(hint);
    if (parsed == Frame_Reader::Result::Destroyed) return;
    if (parsed == Frame_Reader::Result::Malformed) {
      StopReading(Error::MalformedData);
      return;
    }
    if (static_cast<size_t>(n) < wanted || total >= kReadBatch || hint == 0) return;
  }
}

ChannelPosix::Send_Result ChannelPosix::SendRest(Entry& entry) {
  Message& message = *entry.first;
  while (entry.second < message.size()) {
    ssize_t n = send(m_fd.get(), message.data() + entry.second, message.size() - entry.second, MSG_NOSIGNAL);
    if (n >= 0) {
      entry.second += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!m_pending_write && m_write_watch) {
        m_pending_write = true;
        GetIOPump()->WatchDescriptor(m_fd.get(), false, MessagePumpForIO::kWatchWrite, m_write_watch.get(),
                                     this);
      }
      return Send_Result::Full;
    }
    return Send_Result::Failed;
  }
  return Send_Result::Sent;
}

bool ChannelPosix::Flush() {
  // In place: an entry the socket cannot take stays at the front, the rest behind it in order.
  while (!m_queue.empty()) {
    Send_Result result = SendRest(m_queue.front());
    if (result == Send_Result::Full) return true;
    if (result == Send_Result::Failed) {
      m_queue.clear();
      return false;
    }
    m_queue.pop_front();
  }
  return true;
}

void ChannelPosix::Write(std::unique_ptr<Message> message) {
  std::lock_guard<std::mutex> lock(m_write_lock);
  if (m_reject_writes) return;
  // Behind others the message waits for the socket to take them; alone it goes out at once. A failed send means
  // the peer is gone; the read side sees the same end of stream and reports it once.
  const bool idle = m_queue.empty();
  m_queue.emplace_back(std::move(message), 0);
  if (idle && !Flush()) m_reject_writes = true;
}

void ChannelPosix::OnWritable(int) {
  std::lock_guard<std::mutex> lock(m_write_lock);
  m_pending_write = false;
  if (!Flush()) m_reject_writes = true;
}

}  // namespace com::velmora::ipc
