#include "windows/desktop/power_monitor.h"

#include <wtsapi32.h>

#include <mutex>

namespace com::velmora::network_monitor {

namespace {

// The monitor the window procedure reports to. Held under a lock so that a destructor that clears it waits
// for a signal being raised from the worker to end first.
std::recursive_mutex g_registered_lock;
Power_Monitor_Windows* g_registered = nullptr;

}  // namespace

Power_Monitor_Windows::Power_Monitor_Windows(std::wstring window_name, std::wstring class_name, Monitor_Log log)
    : m_window_name(std::move(window_name)), m_class_name(std::move(class_name)), m_log(std::move(log)) {
  {
    std::lock_guard<std::recursive_mutex> guard(g_registered_lock);
    g_registered = this;
  }
  DWORD session = 0;
  if (ProcessIdToSessionId(GetCurrentProcessId(), &session)) m_session_id = session;
}

Power_Monitor_Windows::~Power_Monitor_Windows() {
  {
    std::lock_guard<std::recursive_mutex> guard(g_registered_lock);
    if (g_registered == this) g_registered = nullptr;
  }
  stop();
}

void Power_Monitor_Windows::start() {
  if (m_running || m_worker) return;
  m_worker = std::make_unique<std::thread>([this] { run(); });
}

void Power_Monitor_Windows::stop() {
  if (!m_worker) return;
  m_stop_requested = true;
  m_worker->join();
  m_worker.reset();
}

LRESULT CALLBACK Power_Monitor_Windows::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Raises `which` of the registered monitor when `wanted`; the answer is 0 either way.
  const auto raise = [](bool wanted, auto which) -> LRESULT {
    if (!wanted) return 0;
    std::lock_guard<std::recursive_mutex> guard(g_registered_lock);
    if (g_registered) (g_registered->*which)();
    return 0;
  };
  switch (message) {
    case WM_POWERBROADCAST:
      if (wparam == PBT_APMSUSPEND) return raise(true, &Power_Monitor_Windows::suspend);
      return raise(wparam == PBT_APMRESUMEAUTOMATIC, &Power_Monitor_Windows::resume);
    case WM_ENDSESSION:
      return raise(wparam == TRUE, &Power_Monitor_Windows::session_end);
    case WM_WTSSESSION_CHANGE: {
      std::lock_guard<std::recursive_mutex> guard(g_registered_lock);
      if (!g_registered || static_cast<DWORD>(lparam) != g_registered->m_session_id) return 0;
      if (wparam == WTS_SESSION_LOCK) g_registered->lock();
      if (wparam == WTS_SESSION_UNLOCK) g_registered->unlock();
      return 0;
    }
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

void Power_Monitor_Windows::run() {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &Power_Monitor_Windows::window_procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = m_class_name.c_str();
  if (!RegisterClassExW(&window_class)) {
    if (m_log) m_log(Monitor_Level::error, "Failed to register class");
    return;
  }
  const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, m_class_name.c_str(), m_window_name.c_str(), WS_MINIMIZE,
                                      -10000, -10000, 0, 0, nullptr, nullptr, module, nullptr);
  if (!window) {
    if (m_log) m_log(Monitor_Level::error, "Failed to create window");
    return;
  }
  if (WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION) != TRUE) {
    if (m_log) m_log(Monitor_Level::error, "Failed to register for session notifications");
    return;
  }
  ShowWindow(window, SW_HIDE);
  UpdateWindow(window);
  m_running = true;
  // The timer only wakes the loop, so a stop request is seen within about 100 ms.
  const UINT_PTR timer = SetTimer(window, 0, 100, nullptr);
  MSG message;
  while (!m_stop_requested) {
    // A closed window makes the filtered wait answer -1 from then on: the loop ends there instead of
    // spinning until the owner stops it.
    if (GetMessageW(&message, window, 0, 0) <= 0) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  KillTimer(window, timer);
  WTSUnRegisterSessionNotification(window);
  m_running = false;
}

}  // namespace com::velmora::network_monitor
