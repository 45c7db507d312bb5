// The hotkey helper's record of one key or mouse-button change, as it crosses the pipe "VL_HOTKEY_IPC_PIPE":
// 156 bytes, host byte order, no padding but the last byte. One definition for the helper and the client.
#pragma once

#include <cstddef>
#include <cstdint>

namespace com::velmora::ipc {

inline constexpr char kHotkeyPipeName[] = "VL_HOTKEY_IPC_PIPE";

struct Key_Record {
  char kind[100];    // "KEYBOARD" or "MOUSE", zero-filled; the client does not read it
  int32_t key;       // X key code 0-255, or the mouse button's code
  uint8_t released;  // 1 released, 0 pressed (a reader takes every value but 1 as pressed)
  char name[50];     // "Keyboard" or "Mouse", zero-terminated within the field
  uint8_t padding;
};

static_assert(sizeof(Key_Record) == 156, "the helper and the client agree on 156 bytes");
static_assert(offsetof(Key_Record, key) == 100 && offsetof(Key_Record, released) == 104 &&
              offsetof(Key_Record, name) == 105);

}  // namespace com::velmora::ipc
