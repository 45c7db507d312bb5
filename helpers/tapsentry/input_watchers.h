// The helper's two watchers, the keyboard's made first (its XInitThreads is the process's first X call).
#pragma once

#include <poll.h>
#include <time.h>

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
  // The pause between two polls: `period`, or less when a button event arrives on the mouse watcher's display
  // connection first (the next poll then reports it at once instead of up to a period later).
  void wait(int period_ms) {
    pollfd events{m_mouse.EventDescriptor(), POLLIN, 0};
    if (events.fd >= 0) {
      poll(&events, 1, period_ms);
      return;
    }
    const timespec period{0, static_cast<long>(period_ms) * 1'000'000};
    nanosleep(&period, nullptr);
  }

 private:
  KeyboardWatcher m_keyboard;
  MouseWatcher m_mouse;
};

}  // namespace com::velmora::tapsentry
