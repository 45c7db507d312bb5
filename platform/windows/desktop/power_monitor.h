// The Windows power and session monitor: a hidden top-level window on a worker thread of its own turns the
// system's suspend, resume, session-end, lock and unlock messages into the monitor's signals. One instance is
// served per process (the window procedure reaches the one registered monitor).
#pragma once

// Boost's I/O context (in the shell's monitor interface) needs the sockets header before the rest.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "browser/vl/shell/system_monitors.h"

namespace com::velmora::network_monitor {

// A line of a monitor's log; the program routes it into its own log at that level.
enum class Monitor_Level { info, error };
using Monitor_Log = std::function<void(Monitor_Level level, const std::string& line)>;

class Power_Monitor_Windows final : public Power_Monitor {
 public:
  // Copies the window's title and class name, becomes the registered monitor and reads the process's session
  // id (0 when it cannot be read). Starts nothing.
  Power_Monitor_Windows(std::wstring window_name, std::wstring class_name, Monitor_Log log = {});
  // Unregisters first, so a message arriving now is dropped, then stops.
  ~Power_Monitor_Windows() override;
  Power_Monitor_Windows(const Power_Monitor_Windows&) = delete;
  Power_Monitor_Windows& operator=(const Power_Monitor_Windows&) = delete;

  // Starts the worker unless one exists; `running()` turns true on the worker once the window is set up.
  // Throws std::system_error when no thread can be started.
  void start() override;
  // Asks the worker to end and joins it (within about 100 ms once no listener runs); nothing without a worker.
  // Never from a listener of this monitor: those run on the worker.
  void stop() override;

  DWORD session_id() const { return m_session_id; }

  // The window procedure's answer; public for the procedure registered with the class.
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void run();

  std::unique_ptr<std::thread> m_worker;
  std::atomic<bool> m_stop_requested{false};
  DWORD m_session_id = 0;
  std::wstring m_window_name;
  std::wstring m_class_name;
  Monitor_Log m_log;
};

}  // namespace com::velmora::network_monitor
