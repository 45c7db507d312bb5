// Samples the keyboard of the X display (XQueryKeymap) and sends a key record for every key whose state
// changed since the last sample, in ascending key-code order.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>

#include "input/ipc/message_pipe.h"

namespace com::velmora::tapsentry {

class KeyboardWatcher {
 public:
  // Loads libX11 and opens the display named by the environment; without them the watcher sends nothing
  // (ready() says so).
  explicit KeyboardWatcher(std::shared_ptr<ipc::MessagePipe> pipe);
  ~KeyboardWatcher();
  KeyboardWatcher(const KeyboardWatcher&) = delete;
  KeyboardWatcher& operator=(const KeyboardWatcher&) = delete;

  bool ready() const { return m_display != nullptr; }
  // One sample: a record per changed key.
  void Poll();

 private:
  uint64_t m_pressed[4] = {};
  void* m_x11 = nullptr;
  Display* m_display = nullptr;
  std::shared_ptr<ipc::MessagePipe> m_pipe;
};

// Sends one record of `kind` ("KEYBOARD", "MOUSE") and `name` ("Keyboard", "Mouse").
void SendRecord(ipc::MessagePipe& pipe, const char* kind, int key, bool released, const char* name);

}  // namespace com::velmora::tapsentry
