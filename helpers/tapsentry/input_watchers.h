// The helper's two watchers, the keyboard's made first (its XInitThreads is the process's first X call).
#pragma once

#include <memory>

#include "keyboard_watcher.h"
#include "mouse_watcher.h"

namespace com::velmora::tapsentry {

class InputWatchers {
 public:
  explicit InputWatchers(const std::shared_ptr<ipc::MessagePipe>& pipe) : m_keyboard(pipe), m_mouse(pipe) {}

  // Both watchers have their display; without it the helper has nothing to watch.
  bool ready() const { return m_keyboard.ready(); }
  // One poll: the keyboard's records, then the mouse's.
  void poll_keyboard() {
    m_keyboard.Poll();
    m_mouse.Poll();
  }

 private:
  KeyboardWatcher m_keyboard;
  MouseWatcher m_mouse;
};

}  // namespace com::velmora::tapsentry
