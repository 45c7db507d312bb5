#include "windows/ipc/message_pump_win.h"

namespace com::velmora::ipc {

MessagePumpForIO* MessagePumpForIO::Get() {
  static MessagePumpForIO pump;
  return &pump;
}

MessagePumpForIO::MessagePumpForIO() : m_port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)) {}

HRESULT MessagePumpForIO::RegisterIOHandler(HANDLE handle, IOHandler* handler) {
  if (!CreateIoCompletionPort(handle, m_port.get(), reinterpret_cast<ULONG_PTR>(handler), 1)) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  return 0;
}

void MessagePumpForIO::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(m_task_lock);
    m_tasks.push_back(std::move(task));
  }
  ScheduleWork();
}

void MessagePumpForIO::ScheduleWork() {
  PostQueuedCompletionStatus(m_port.get(), 0, reinterpret_cast<ULONG_PTR>(this), reinterpret_cast<OVERLAPPED*>(this));
}

void MessagePumpForIO::Quit() {
  m_quit = true;
  ScheduleWork();
}

bool MessagePumpForIO::WaitForWork(DWORD timeout_ms) {
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* overlapped = nullptr;
  const BOOL ok = GetQueuedCompletionStatus(m_port.get(), &bytes, &key, &overlapped, timeout_ms);
  if (!overlapped) return false;  // a time-out (or a failure that dequeued nothing)
  if (key == reinterpret_cast<ULONG_PTR>(this) && overlapped == reinterpret_cast<OVERLAPPED*>(this)) return true;
  auto* handler = reinterpret_cast<IOHandler*>(key);
  if (ok) {
    handler->OnIOCompleted(overlapped, bytes, 0);
    return true;
  }
  // A cancelled operation is delivered too: its owner keeps its records until every completion has come.
  const DWORD error = GetLastError();
  handler->OnIOCompleted(overlapped, 0, error);
  return error != ERROR_OPERATION_ABORTED;
}

void MessagePumpForIO::DoWork() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> guard(m_task_lock);
    tasks.swap(m_tasks);
  }
  for (auto& task : tasks) task();
}

void MessagePumpForIO::Run() {
  m_loop_thread = GetCurrentThreadId();
  for (;;) {
    const bool worked = WaitForWork(0);
    if (m_quit) break;
    DoWork();
    if (m_quit) break;
    if (worked) continue;
    WaitForWork(5000);
  }
  m_quit = false;
  m_loop_thread = 0;
}

}  // namespace com::velmora::ipc
