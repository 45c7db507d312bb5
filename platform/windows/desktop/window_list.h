// The windows a user can share on Windows: the visible top-level windows of other programs with their titles,
// processes and states, an application's separate "D3DProxy" presenting window joined to it, and whether the
// mouse cursor shows (for the frame composer of a screen share).
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "windows/desktop/common/capture_window_rules.h"

namespace com::velmora::client::ui {

// Listing flags, a bit set.
enum Capture_Window_Flags : uint32_t {
  kSkipUntitled = 1,
  kSkipUnresponsive = 2,
  kSkipOwnProcess = 4,
  kSkipMinimized = 8,
};

// Appends the shareable windows to `windows` (in the system's order, proxies joined, windows on another
// virtual desktop and cloaked ones left out) and returns true; false when the enumeration itself fails, with
// what was appended so far kept. A window whose extended style shares a bit with `ex_style_filter` is skipped.
// One listing at a time in a process.
bool list_capture_windows(uint32_t flags, std::vector<CaptureWindowSource>& windows, LONG ex_style_filter);

// The enumeration's callback (the listing's parameters in `parameters`); always asks for the next window.
BOOL CALLBACK enum_capture_windows(HWND window, LPARAM parameters);

// True when the cursor shows; false while it is hidden and when the system cannot say.
bool is_cursor_showing();

}  // namespace com::velmora::client::ui
