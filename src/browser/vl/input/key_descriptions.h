// Key descriptions ("Keyboard:38", "Mouse:1", "<provider>:<key>") and the older forms without a colon
// ("Keyboard38", "Mouse3", "JOYSTICK4") that stored hotkeys may still hold.
#pragma once

#include <string>
#include <utility>

namespace com::velmora::client::ui {

// (device, key) of a description; ("", "") for an older form of no known device.
std::pair<std::string, std::string> SplitKeyDescription(const std::string& description);
// The OSX modifier names of the older form as OSX key codes ("M_SHIFT" -> "56"); "M_FN" and "M_NUMPAD" as a
// text that is no number; anything else unchanged.
std::string TranslateModifierName(const std::string& key);
// The whole text as a decimal number in [0, 2^31); false otherwise.
bool ParseKeyNumber(const std::string& text, int32_t& value);

}  // namespace com::velmora::client::ui
