// The mouse buttons of the X display: raw XInput 2 button events of the master devices where the server
// offers them ("event mode"), else a sample of the core pointer's button mask every poll ("pointer mode").
// A record per change.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <set>

#include "input/ipc/message_pipe.h"

namespace com::velmora::tapsentry {

class MouseWatcher {
 public:
  explicit MouseWatcher(std::shared_ptr<ipc::MessagePipe> pipe);
  ~MouseWatcher();
  MouseWatcher(const MouseWatcher&) = delete;
  MouseWatcher& operator=(const MouseWatcher&) = delete;

  bool pointer_mode() const { return m_pointer_mode; }
  // The descriptor of the display connection the button events arrive on: -1 in pointer mode or without a
  // display (nothing arrives to wait for).
  int EventDescriptor() const { return m_display && !m_pointer_mode ? ConnectionNumber(m_display) : -1; }
  // Sends a record for every button change since the last poll.
  void Poll();

  // The code of XInput button `button` in event mode (middle 3, right 2, wheel 8 and 9, side 4 and 5).
  static int EventButtonCode(int button);

 private:
  void RebuildMasterDevices();
  void Report(int code, bool released);
  void PollEvents();
  void PollPointer();

  void* m_x11 = nullptr;
  void* m_xi = nullptr;
  Display* m_display = nullptr;
  bool m_pointer_mode = false;
  int m_opcode = 0;
  // Every button starts released, so the first press of each is sent and an idle start sends nothing.
  uint64_t m_released = ~uint64_t{0};
  std::set<int> m_masters;
  std::shared_ptr<ipc::MessagePipe> m_pipe;
};

}  // namespace com::velmora::tapsentry
