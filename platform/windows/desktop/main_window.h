// The Windows parts of a root window of the client: the native window's styles (native resizing, snapping,
// minimize and maximize for the frameless window), its saved placement applied and read back, the desktop's
// size, and a window subclass that minimizes the main window to the tray, takes Alt+F4 as an explicit exit and
// sets the taskbar badge again when the taskbar button is (re)created.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <utility>

#include "windows/desktop/common/main_window_rules.h"
#include "windows/desktop/taskbar_badge.h"

namespace com::velmora::client::ui {

// What the subclass needs of the shell for its window.
class Main_Window_Shell {
 public:
  virtual ~Main_Window_Shell() = default;
  // The preference's value when it holds a boolean; false when it is missing or holds something else.
  virtual bool BoolPreference(const char* name) = 0;
  // Whether the root window hosting the window's browser shows the main web UI; nothing when it is not found.
  virtual std::optional<bool> IsMainWindow() = 0;
  virtual void HideToTray() = 0;     // RootWindow::Hide
  virtual void ShowMinimized() = 0;  // RootWindow::Show, minimized
  virtual void SetExitRequested() = 0;
};

// The window's Windows state, the subclass's reference data; it must outlive the window.
struct Main_Window_State {
  Main_Window_Shell* shell = nullptr;
  int32_t badge_count = 0;
  UINT taskbar_button_message = 0;
  std::chrono::steady_clock::time_point tray_minimize_time{};
  Badge_Overlay_Setter overlay;  // the taskbar's unless a test watches it
};

// Width and height of the desktop window (the primary screen); 0, 0 when they cannot be read.
std::pair<int, int> get_screen_size();
// The complete style of caption, sizing frame, minimize and maximize boxes, given once the window exists.
void set_native_window_style(HWND window);
// After the window was shown: with a saved placement the window is hidden at once and shown again in its
// saved state at its saved normal position; the subclass is installed and the taskbar-button message noted.
void install_native_window(Main_Window_State& state, HWND window, const std::optional<WindowPlacement>& saved);
// The window's native placement as a record; nothing when it cannot be read.
std::optional<WindowPlacement> read_native_placement(HWND window);
// The window's badge: drawn and set on the taskbar button, the count remembered for the next re-creation.
void set_window_badge(Main_Window_State& state, HWND window, int32_t count);

LRESULT CALLBACK window_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                      DWORD_PTR reference);

}  // namespace com::velmora::client::ui
