#include "windows/desktop/common/main_window_rules.h"

namespace com::velmora::client::ui {

WindowPlacement PlacementFromNative(const Native_Placement& native) {
  WindowPlacement placement;
  placement.normal_bounds = {native.left, native.top, native.right - native.left, native.bottom - native.top};
  placement.minimized_position = native.min_position;
  placement.maximized_position = native.max_position;
  placement.show_state = native.show_cmd;
  return placement;
}

Native_Placement NativeFromPlacement(const WindowPlacement& placement) {
  Native_Placement native;
  native.show_cmd = placement.show_state;
  native.min_position = placement.minimized_position.value_or(cef::Point{});
  native.max_position = placement.maximized_position.value_or(cef::Point{});
  const cef::Rect& r = placement.normal_bounds;
  native.left = r.x;
  native.top = r.y;
  native.right = r.x + r.width;
  native.bottom = r.y + r.height;
  return native;
}

Window_Step MinimizeToTrayStep(uint32_t message, uint64_t wparam, bool minimize_to_tray, bool main_window,
                               std::chrono::nanoseconds since_hidden) {
  if (!minimize_to_tray || !main_window) return Window_Step::Pass;
  if (message == kWmSize && wparam == kSizeMinimized) return Window_Step::HideToTray;
  // The system uses the command's four low bits itself.
  if (message == kWmSysCommand && (wparam & 0xFFF0) == kScRestore &&
      std::chrono::duration_cast<std::chrono::milliseconds>(since_hidden).count() <= 500)
    return Window_Step::ShowMinimized;
  return Window_Step::Pass;
}

bool MarksExitRequest(uint32_t message, uint64_t wparam, bool ignore_exit_request) {
  return ignore_exit_request && message == kWmSysKeyDown && wparam == kVkF4;
}

}  // namespace com::velmora::client::ui
