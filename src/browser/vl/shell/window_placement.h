// Where each root window was: its saved bounds in "placement.json" of the configuration directory, one
// member per window id ("vl_main_window"; popups share ""), written compact with sorted keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cef/geometry.h"

namespace com::velmora::client::ui {

struct WindowPlacement {
  static constexpr char kFileName[] = "placement.json";

  cef::Rect normal_bounds;
  std::optional<cef::Point> minimized_position;
  std::optional<cef::Point> maximized_position;
  int32_t show_state = 0;

  // {"normal_bounds": rectangle, "show_state": unsigned} and the positions that are present.
  static void ToJson(nlohmann::json& out, const WindowPlacement& placement);
  // Fills `placement` member by member, stopping silently at the first missing or unreadable one (the
  // fields before it keep their new values). Never throws.
  static void FromJson(const nlohmann::json& in, WindowPlacement& placement);

  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// Replaces the window's entry in the file (other entries keep their values; an unreadable file or one
// that is no object starts a new object). The file is replaced through a new one renamed over it: a failed
// write is logged and leaves the old file. False when it could not be written.
bool SaveWindowPlacement(const std::filesystem::path& file, const std::string& window_id,
                         const WindowPlacement& placement);
// True when the file is an object with a member named `window_id`; `placement` is then filled from it
// (as far as it reads). Otherwise false and `placement` untouched.
bool LoadWindowPlacement(const std::filesystem::path& file, const std::string& window_id,
                         WindowPlacement& placement);

}  // namespace com::velmora::client::ui
