#include "input/key_descriptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace com::velmora::client::ui {
namespace {


}  // namespace

std::pair<std::string, std::string> SplitKeyDescription(const std::string& description) {
  std::string upper = description;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  bool gamepad = upper.starts_with("GAMEPAD");
  bool joystick = upper.size() > 7 && upper.starts_with("JOYSTICK");
  bool gamepad_joystick = upper.size() >= 16 && upper.starts_with("GAMEPAD_JOYSTICK");
  size_t colon = description.find(':');
  if (!gamepad_joystick && (gamepad || joystick || colon == std::string::npos)) {
    if (description.starts_with("Keyboard")) return {"Keyboard", description.substr(8)};
    if (description.starts_with("Mouse")) return {"Mouse", description.substr(5)};
    if (gamepad) return {"Gamepad_Joystick", description.substr(7)};
    if (joystick) return {"Gamepad_Joystick", description.substr(8)};
    return {"", ""};
  }
  if (colon == std::string::npos) return {description, ""};
  return {description.substr(0, colon), description.substr(colon + 1)};
}

std::string TranslateModifierName(const std::string& key) {
  if (key == "M_COMMAND") return "55";
  if (key == "M_SHIFT") return "56";
  if (key == "M_SHIFTLOCK") return "57";
  if (key == "M_OPTION") return "58";
  if (key == "M_CONTROL") return "59";
  if (key == "M_FN" || key == "M_NUMPAD") return "-";
  return key;
}

bool ParseKeyNumber(const std::string& text, int32_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= 0;
}

}  // namespace com::velmora::client::ui
