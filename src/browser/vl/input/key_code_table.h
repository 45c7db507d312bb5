// Key codes of one physical key on each platform, by USB HID usage: Windows scan code and virtual-key code,
// X key code (evdev code + 8), OSX virtual key code. Hotkeys recorded on another system bind through it.
#pragma once

#include <cstdint>
#include <span>

namespace com::velmora::client::ui {

struct Key_Code_Row {
  int32_t usb;        // page << 16 | usage (0x07 keyboard, 0x0C consumer, 0x01 system)
  int32_t win_scan;   // set-1 scan code, extended keys as 0xE0xx
  int32_t win_vk;     // 0: none
  int32_t x;          // 0: none
  int32_t osx;        // 65535: none
  int32_t result;     // the X key code every conversion gives
  const char* evdev;  // the evdev name of the key ("" for keys without one, as row 0)
};

enum class Key_Code_Column { Windows_Virtual_Key, X, Osx };

// The rows, ascending by usage; row 0 is the empty key.
std::span<const Key_Code_Row> KeyCodeTable();
// The X key code of the first row whose `column` equals `code`; 0 when none does.
int32_t ConvertKeyCode(int32_t code, Key_Code_Column column);

}  // namespace com::velmora::client::ui
