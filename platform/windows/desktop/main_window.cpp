/*
 * Ties a root window to Windows: style, placement, taskbar badge and a subclassed window
 * procedure. Main_Window_State is what these share: install_native_window gives its address to the
 * subclass, which takes the shell, the badge count and the time of the last hide from it on later
 * messages. The shared rules decide what a message means, and the code here carries that out
 * through the shell. Messages it does not consume go on to DefSubclassProc.
 */
#include "windows/desktop/main_window.h"

#include <commctrl.h>

#include <stdexcept>
#include <string>

#include "velmlog/src/lib/log.h"

namespace com::velmora::client::ui {

namespace {

const UINT_PTR kSubclassId = 1;
const LONG kNativeStyle = WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;  // 0xC70000

}  // namespace

std::pair<int, int> get_screen_size() {
  RECT rect{};
  if (!GetWindowRect(GetDesktopWindow(), &rect)) return {0, 0};
  // The desktop window begins at 0, 0, so its right and bottom edges are also its width and
  // height.
  return {rect.right, rect.bottom};
}

void set_native_window_style(HWND window) { SetWindowLongW(window, GWL_STYLE, kNativeStyle); }

void install_native_window(Main_Window_State& state, HWND window, const std::optional<WindowPlacement>& saved) {
  if (saved) ShowWindow(window, SW_HIDE);
  SetWindowSubclass(window, &window_subclass_proc, kSubclassId, reinterpret_cast<DWORD_PTR>(&state));
  // The number is assigned at run time and is 0 when registering fails. WM_NULL is 0 too, which is
  // why the subclass tests for zero before it compares.
  state.taskbar_button_message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  if (!saved) return;
  const Native_Placement native = NativeFromPlacement(*saved);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  placement.showCmd = static_cast<UINT>(native.show_cmd);
  placement.ptMinPosition = {native.min_position.x, native.min_position.y};
  placement.ptMaxPosition = {native.max_position.x, native.max_position.y};
  placement.rcNormalPosition = {native.left, native.top, native.right, native.bottom};
  // A refusal leaves the window where the shared steps put it.
  SetWindowPlacement(window, &placement);
}

std::optional<WindowPlacement> read_native_placement(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!GetWindowPlacement(window, &placement)) return std::nullopt;
  Native_Placement native;
  native.show_cmd = static_cast<int32_t>(placement.showCmd);
  native.min_position = {placement.ptMinPosition.x, placement.ptMinPosition.y};
  native.max_position = {placement.ptMaxPosition.x, placement.ptMaxPosition.y};
  native.left = placement.rcNormalPosition.left;
  native.top = placement.rcNormalPosition.top;
  native.right = placement.rcNormalPosition.right;
  native.bottom = placement.rcNormalPosition.bottom;
  return PlacementFromNative(native);
}

void set_window_badge(Main_Window_State& state, HWND window, int32_t count) {
  set_taskbar_badge(window, count, state.badge_count, state.overlay);
}

LRESULT CALLBACK window_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                      DWORD_PTR reference) {
  auto& state = *reinterpret_cast<Main_Window_State*>(reference);
  if (state.taskbar_button_message != 0 && message == state.taskbar_button_message) {
    // The drawing library's failure must not leave the window procedure.
    try {
      // A newly created taskbar button carries no overlay, so the remembered count is applied
      // again.
      set_window_badge(state, window, state.badge_count);
    } catch (const std::exception& e) {
      logging::logMessage(std::string("Taskbar badge not set: ") + e.what(), logging::LogLevel_ERROR, "desktop", 0);
    }
  }
  Main_Window_Shell* shell = state.shell;
  if (shell != nullptr && (message == WM_SIZE || message == WM_SYSCOMMAND) &&
      shell->BoolPreference("application.minimize_to_tray")) {
    const auto now = std::chrono::steady_clock::now();
    // A window whose browser is not found counts as not being the main one. The last argument is
    // the time since the previous hide to the tray.
    const Window_Step step = MinimizeToTrayStep(message, wparam, true, shell->IsMainWindow().value_or(false),
                                                now - state.tray_minimize_time);
    if (step == Window_Step::HideToTray) {
      shell->HideToTray();
      // The time is noted for the next step's decision, and returning 0 keeps the default
      // minimizing from running as well.
      state.tray_minimize_time = now;
      return 0;
    }
    if (step == Window_Step::ShowMinimized) {
      shell->ShowMinimized();
      return 0;
    }
  }
  // This only marks the exit as requested; the key message still goes on below, where the default
  // handling turns Alt+F4 into a close.
  if (shell != nullptr && message == WM_SYSKEYDOWN &&
      MarksExitRequest(message, wparam, shell->BoolPreference("application.ignore_exit_request")))
    shell->SetExitRequested();
  return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace com::velmora::client::ui
