/*
 * Converts window placements to and from JSON and keeps them as members of one shared file. Saving
 * reads the whole document, replaces a single window's entry and writes everything back, which is
 * how the other windows' entries survive. Loading reads the same document and fills the caller's
 * placement as far as the entry goes.
 */
#include "shell/window_placement.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "shell/app_log.h"
#include "shell/utilities.h"

namespace com::velmora::client::ui {

namespace {

// The whole file as one document; null when it is missing, empty or malformed.
nlohmann::json ReadPlacementFile(const std::filesystem::path& file) {
  try {
    std::ifstream in(file, std::ios::binary);
    // With exceptions enabled, empty or malformed input throws, and so does the failed stream of a
    // missing file; the catch turns each case into null.
    return nlohmann::json::parse(in, nullptr, true, false);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool ReadPoint(const nlohmann::json& in, const char* name, std::optional<cef::Point>& out) {
  auto it = in.find(name);
  // A missing position counts as success and leaves `out` as it was; only one that is present but
  // unreadable stops the caller.
  if (it == in.end()) return true;  // optional
  try {
    out = PointFromJson(*it);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void WindowPlacement::ToJson(nlohmann::json& out, const WindowPlacement& placement) {
  out = nlohmann::json::object();
  out["normal_bounds"] = RectToJson(placement.normal_bounds);
  // Going through uint32_t keeps a negative state from widening to a huge 64-bit number: -1 is
  // written as 4294967295.
  out["show_state"] = static_cast<uint64_t>(static_cast<uint32_t>(placement.show_state));
  if (placement.minimized_position) out["minimized_position"] = PointToJson(*placement.minimized_position);
  if (placement.maximized_position) out["maximized_position"] = PointToJson(*placement.maximized_position);
}

void WindowPlacement::FromJson(const nlohmann::json& in, WindowPlacement& placement) {
  if (!in.is_object()) return;
  auto bounds = in.find("normal_bounds");
  if (bounds == in.end() || !bounds->is_object()) return;
  // Members are read one by one so that those before an unreadable one keep their values.
  for (const auto& [name, field] : {std::pair{"x", &placement.normal_bounds.x}, std::pair{"y", &placement.normal_bounds.y},
                                    std::pair{"width", &placement.normal_bounds.width},
                                    std::pair{"height", &placement.normal_bounds.height}}) {
    auto member = bounds->find(name);
    // With x 10, y 20, no width and height 600, x and y are taken and height is never reached.
    if (member == bounds->end()) return;
    auto value = JsonToInt32(*member);
    if (!value) return;
    *field = *value;
  }
  if (!ReadPoint(in, "minimized_position", placement.minimized_position)) return;
  if (!ReadPoint(in, "maximized_position", placement.maximized_position)) return;
  auto state = in.find("show_state");
  if (state == in.end()) return;
  if (auto value = JsonToInt32(*state)) placement.show_state = *value;
}

bool SaveWindowPlacement(const std::filesystem::path& file, const std::string& window_id,
                         const WindowPlacement& placement) {
  nlohmann::json document = ReadPlacementFile(file);
  // Indexing an array or a number by window id would throw, so such a document is dropped here.
  if (!document.is_object()) document = nlohmann::json::object();
  WindowPlacement::ToJson(document[window_id], placement);
  // The replace handler substitutes invalid UTF-8, for example in a window id, where the default
  // would throw.
  const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string error;
  if (WriteFileReplacing(file, text, &error)) return true;
  if (auto logger = AppLogger()) logger->error("Failed to save the window placement to {}: {}", file.string(), error);
  return false;
}

bool LoadWindowPlacement(const std::filesystem::path& file, const std::string& window_id,
                         WindowPlacement& placement) {
  const nlohmann::json document = ReadPlacementFile(file);
  if (!document.is_object()) return false;
  auto it = document.find(window_id);
  if (it == document.end()) return false;
  // An entry that is no object changes nothing, yet the result is still true.
  WindowPlacement::FromJson(*it, placement);
  return true;
}

}  // namespace com::velmora::client::ui
