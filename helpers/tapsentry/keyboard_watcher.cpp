#include "keyboard_watcher.h"

#include <dlfcn.h>

#include <cstring>

#include "input/ipc/key_record.h"
#include "x_functions.h"

namespace com::velmora::tapsentry {

void SendRecord(ipc::MessagePipe& pipe, const char* kind, int key, bool released, const char* name) {
  ipc::Key_Record record{};
  std::strncpy(record.kind, kind, sizeof record.kind - 1);
  record.key = key;
  record.released = released ? 1 : 0;
  std::strncpy(record.name, name, sizeof record.name - 1);
  pipe.Send(&record, sizeof record);
}

KeyboardWatcher::KeyboardWatcher(std::shared_ptr<ipc::MessagePipe> pipe) : m_pipe(std::move(pipe)) {
  m_x11 = dlopen("libX11.so.6", RTLD_LAZY);
  if (!m_x11) return;
  X_Functions& x = XFunctions();
  if (!Resolve(m_x11, "XInitThreads", x.XInitThreads) || !Resolve(m_x11, "XOpenDisplay", x.XOpenDisplay) ||
      !Resolve(m_x11, "XSynchronize", x.XSynchronize) || !Resolve(m_x11, "XQueryKeymap", x.XQueryKeymap) ||
      !Resolve(m_x11, "XCloseDisplay", x.XCloseDisplay)) {
    return;
  }
  x.XInitThreads();
  m_display = x.XOpenDisplay(nullptr);
  if (m_display) x.XSynchronize(m_display, True);
}

KeyboardWatcher::~KeyboardWatcher() {
  if (m_display && XFunctions().XCloseDisplay) XFunctions().XCloseDisplay(m_display);
  if (m_x11) dlclose(m_x11);
}

void KeyboardWatcher::Poll() {
  if (!m_display) return;
  char keys[32] = {};
  XFunctions().XQueryKeymap(m_display, keys);
  for (int k = 0; k < 256; ++k) {
    bool held = (static_cast<unsigned char>(keys[k / 8]) >> (k % 8)) & 1;
    uint64_t bit = uint64_t{1} << (k % 64);
    bool was = m_pressed[k / 64] & bit;
    if (held == was) continue;
    m_pressed[k / 64] ^= bit;
    SendRecord(*m_pipe, "KEYBOARD", k, !held, "Keyboard");
  }
}

}  // namespace com::velmora::tapsentry
