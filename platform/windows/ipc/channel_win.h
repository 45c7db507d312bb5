// The pipe library's channel over one end of a named pipe, with overlapped reads and writes completing on the
// library's I/O thread. A server end waits for its client's connect first; a client end (opened by name) reads
// at once. Messages sent before the other end is there wait in order.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "input/ipc/channel.h"
#include "input/ipc/frame_reader.h"
#include "windows/ipc/message_pump_win.h"
#include "windows/ipc/owned_handle.h"

namespace com::velmora::ipc {

class ChannelWin final : public Channel,
                         public MessagePumpForIO::IOHandler,
                         public std::enable_shared_from_this<ChannelWin> {
 public:
  ChannelWin(Delegate* delegate, OwnedHandle pipe);
  ~ChannelWin() override;

  // Holds itself alive until ShutDown's operations have all completed, registers the pipe with the pump,
  // starts the queued writes and the first read.
  void Start() override;
  // Any thread; dropped once a write has failed.
  void Write(std::unique_ptr<Message> message) override;
  // Cancels what is outstanding and closes the pipe; the delegate hears nothing more. The object lives on until
  // the pump has delivered the completion of every operation it started, cancelled or not.
  void ShutDown() override;

  void OnIOCompleted(OVERLAPPED* overlapped, DWORD bytes, DWORD error) override;

 private:
  void StartRead(size_t hint);
  // After an overlapped call that was counted in flight: true when its completion will come through the port
  // (done at once or pending); otherwise it is counted out again, the call's error kept for GetLastError.
  bool Started(BOOL done);
  // A completion's work, while the channel is not shut down.
  void Completed(OVERLAPPED* overlapped, DWORD bytes, DWORD error);
  // On the I/O thread, once: drops the channel's hold on itself.
  void Release();
  // The other end is there: writes queued while a server end waited for its client start.
  void MarkConnected();
  // Under the write lock: writes the front message; false when WriteFile failed at once.
  bool WriteFront();
  void WriteCompleted(DWORD bytes);
  void Fail(Error error);
  // The delegate, or null after ShutDown; to be called with the dispatch lock held.
  Delegate* delegate() const { return m_delegate; }

  // Cleared by ShutDown; completions still in the port then reach no delegate. Delegate calls hold the
  // dispatch lock, so a ShutDown from another thread waits for one in progress.
  std::mutex m_dispatch_lock;
  Delegate* m_delegate;
  OVERLAPPED m_connect{};
  OwnedHandle m_pipe;
  OVERLAPPED m_read{};
  Frame_Reader m_reader;
  size_t m_read_size = 0;
  std::mutex m_write_lock;
  OVERLAPPED m_write{};
  std::deque<std::unique_ptr<Message>> m_queue;
  bool m_waiting_for_connect = true;
  bool m_write_failed = false;
  bool m_write_pending = false;
  bool m_failed = false;  // the delegate was told; on the I/O thread only
  // Reads, connects and writes started whose completion has not come through the port yet.
  std::atomic<int> m_in_flight{0};
  std::atomic<bool> m_shut_down{false};
  bool m_released = false;  // on the I/O thread only
  std::shared_ptr<ChannelWin> m_keep_alive;
};

// A ChannelWin behind the library's channel interface: the controller owns this, the pump's tasks may hold
// the channel itself a little longer.
class ChannelWinOwner final : public Channel {
 public:
  explicit ChannelWinOwner(std::shared_ptr<ChannelWin> channel) : m_channel(std::move(channel)) {}
  void Start() override { m_channel->Start(); }
  void Write(std::unique_ptr<Message> message) override { m_channel->Write(std::move(message)); }
  void ShutDown() override { m_channel->ShutDown(); }

 private:
  std::shared_ptr<ChannelWin> m_channel;
};

}  // namespace com::velmora::ipc
