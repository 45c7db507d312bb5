// The main window's Windows behaviour that needs no system call: the saved placement record to and from the
// fields of the system's native placement, and what the window's subclass does with a message (minimize to
// the tray for the main window, the quick restore turned into hiding again, Alt+F4 as an explicit exit).
#pragma once

#include <chrono>
#include <cstdint>

#include "browser/vl/shell/window_placement.h"

namespace com::velmora::client::ui {

// The fields of WINDOWPLACEMENT the record keeps (workspace coordinates).
struct Native_Placement {
  int32_t show_cmd = 0;
  cef::Point min_position;
  cef::Point max_position;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Native_Placement&, const Native_Placement&) = default;
};

// Both positions are always present in a record made here.
WindowPlacement PlacementFromNative(const Native_Placement& native);
// A position the record lacks becomes 0, 0.
Native_Placement NativeFromPlacement(const WindowPlacement& placement);

// What the subclass does with a message before passing it on.
enum class Window_Step {
  Pass,            // on to the default processing
  HideToTray,      // hide the root window, note the time, answer 0
  ShowMinimized,   // ask the root window to show itself minimized (to the tray again), answer 0
};

// Message numbers as the system has them.
constexpr uint32_t kWmSize = 0x0005, kWmSysCommand = 0x0112, kWmSysKeyDown = 0x0104;
constexpr uint64_t kSizeMinimized = 1, kScRestore = 0xF120, kVkF4 = 0x73;

// `main_window`: the window's root window was found and shows the main web UI. `since_hidden`: the time since
// the main window was last hidden to the tray. A restore within 500 ms of that hiding is the system undoing
// it (a click on the tray icon that restores as well) and hides again.
Window_Step MinimizeToTrayStep(uint32_t message, uint64_t wparam, bool minimize_to_tray, bool main_window,
                               std::chrono::nanoseconds since_hidden);
// Alt+F4 with the preference to ignore exit requests: the close it causes must end the client.
bool MarksExitRequest(uint32_t message, uint64_t wparam, bool ignore_exit_request);

}  // namespace com::velmora::client::ui
