// The pipe library's I/O loop on Windows: one completion port (one thread at a time) whose packets go to the
// handler given as their key, and a list of tasks run on the loop's thread. A packet whose key and overlapped
// record are the pump itself is the wake-up.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "windows/ipc/owned_handle.h"

namespace com::velmora::ipc {

class MessagePumpForIO {
 public:
  class IOHandler {
   public:
    virtual ~IOHandler() = default;
    // A completion of `overlapped` with `bytes` and the system's `error` (0 for success, ERROR_OPERATION_ABORTED
    // for a cancelled operation), on the loop's thread. The pump touches the handler no more after the call.
    virtual void OnIOCompleted(OVERLAPPED* overlapped, DWORD bytes, DWORD error) = 0;
  };

  // The process's pump, made on first use.
  static MessagePumpForIO* Get();

  MessagePumpForIO();
  virtual ~MessagePumpForIO() = default;
  MessagePumpForIO(const MessagePumpForIO&) = delete;
  MessagePumpForIO& operator=(const MessagePumpForIO&) = delete;

  // Runs the loop on the calling thread until Quit; a Quit before Run makes it return at once. Run clears the
  // quit request when it ends, so the pump can run again.
  virtual void Run();
  virtual void Quit();
  // Wakes the loop (any thread).
  virtual void ScheduleWork();
  // Queues `task` for the loop's thread (any thread).
  void PostTask(std::function<void()> task);
  // Sends the completions of `handle` to `handler`; 0, or the system's error as an HRESULT.
  HRESULT RegisterIOHandler(HANDLE handle, IOHandler* handler);
  // True on the thread that runs the loop now.
  bool IsLoopThread() const { return m_loop_thread.load() == GetCurrentThreadId(); }

 private:
  // One wait on the port of at most `timeout_ms`: true when a packet did work.
  bool WaitForWork(DWORD timeout_ms);
  void DoWork();

  std::atomic<bool> m_quit{false};
  std::atomic<DWORD> m_loop_thread{0};
  std::mutex m_task_lock;
  std::vector<std::function<void()>> m_tasks;
  OwnedHandle m_port;
};

}  // namespace com::velmora::ipc
