// The X keysym name of an X key code ("a" for 38, "Shift_L" for 50) on the display of the environment,
// through libX11 opened at run time. Without a display the key code's decimal text answers.
#pragma once

#include <string>

namespace com::velmora::client::ui {

class KeyboardKeyName {
 public:
  // `key` is the decimal X key code; a text that is no number in 0-255 answers itself; a key code without a
  // keysym (or a keysym without a name) answers "". Any thread; the display is opened once, under a lock.
  static std::string Get(const std::string& key);
};

}  // namespace com::velmora::client::ui
