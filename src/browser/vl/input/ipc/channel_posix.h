// The channel over a connected non-blocking stream socket: recvmsg in batches sized by the parser's hint,
// send with MSG_NOSIGNAL from the writer's thread, a queue only while the socket would block.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "input/ipc/channel.h"
#include "input/ipc/frame_reader.h"
#include "input/ipc/message_pump_io.h"
#include "input/ipc/scoped_descriptor.h"

namespace com::velmora::ipc {

class ChannelPosix : public Channel, public FdWatcher {
 public:
  ChannelPosix(ScopedDescriptor fd, Delegate* delegate);
  ~ChannelPosix() override;

  void Start() override;
  void Write(std::unique_ptr<Message> message) override;
  void OnReadable(int fd) override;
  void OnWritable(int fd) override;

 private:
  using Entry = std::pair<std::unique_ptr<Message>, size_t>;

  // Delivers every whole message read; Destroyed when a delegate call destroyed the channel (nothing of it
  // may be touched then).
  Frame_Reader::Result Parse(size_t& hint);
  void StopReading(Error error);
  enum class Send_Result { Sent, Full, Failed };
  // Sends what is left of one entry; a full socket arms the write watch. Under the write lock.
  Send_Result SendRest(Entry& entry);
  // Sends the queue from its front until it is empty or the socket is full; false on a failed send.
  bool Flush();

  ScopedDescriptor m_fd;
  Delegate* m_delegate;
  Frame_Reader m_reader;
  std::unique_ptr<FdWatchController> m_read_watch;
  std::unique_ptr<FdWatchController> m_write_watch;
  std::mutex m_write_lock;
  bool m_pending_write = false;
  bool m_reject_writes = false;
  std::deque<Entry> m_queue;
  // Set while a message is handed to the delegate: the destructor marks it, so the parser stops at once.
  bool* m_destroyed_in_dispatch = nullptr;
};

}  // namespace com::velmora::ipc
