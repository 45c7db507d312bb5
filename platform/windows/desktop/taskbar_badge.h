// The unread counter on a window's taskbar button: a small numbered badge drawn from the sprite strip built into
// the executable (resource 103 of the type named "RT_RCDATA", resources/badge_strip.rc) and set as the button's
// overlay icon, or the overlay removed for a count of 0 or less. Everything lives for one call only. Runs on
// the window's thread, which must have COM initialised.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

namespace com::velmora::client::ui {

// Hands the overlay (none to remove it) with its description to the taskbar.
using Badge_Overlay_Setter = std::function<HRESULT(HWND window, HICON icon, const wchar_t* description)>;

// The taskbar list object's SetOverlayIcon; its creation's error when the object cannot be made.
HRESULT set_taskbar_overlay(HWND window, HICON icon, const wchar_t* description);

// Draws the badge of `count`, sets it through `set_overlay` (set_taskbar_overlay when empty) and stores the
// count in `badge_count`, also when the overlay could not be set, so that the next "TaskbarButtonCreated"
// tries again. Throws std::runtime_error("GdiplusStartup") when the drawing library cannot start; nothing is
// changed then. A strip that is missing or cannot be read gives a transparent badge.
void set_taskbar_badge(HWND window, int32_t count, int32_t& badge_count, const Badge_Overlay_Setter& set_overlay = {});

// Flashes the taskbar button of `window` three times, once a second, and keeps it marked until the window
// comes to the foreground (the notifications' taskbar flash).
void flash_taskbar_button(HWND window);

}  // namespace com::velmora::client::ui
