#include "mouse_watcher.h"

#include <dlfcn.h>

#include "keyboard_watcher.h"
#include "x_functions.h"

namespace com::velmora::tapsentry {

MouseWatcher::MouseWatcher(std::shared_ptr<ipc::MessagePipe> pipe) : m_pipe(std::move(pipe)) {
  m_x11 = dlopen("libX11.so.6", RTLD_LAZY);
  if (!m_x11) return;
  m_xi = dlopen("libXi.so.6", RTLD_LAZY);
  if (!m_xi) m_pointer_mode = true;
  X_Functions& x = XFunctions();
  if (!Resolve(m_x11, "XOpenDisplay", x.XOpenDisplay) || !Resolve(m_x11, "XSynchronize", x.XSynchronize) ||
      !Resolve(m_x11, "XQueryPointer", x.XQueryPointer) || !Resolve(m_x11, "XCloseDisplay", x.XCloseDisplay) ||
      !Resolve(m_x11, "XAllowEvents", x.XAllowEvents)) {
    return;
  }
  m_display = x.XOpenDisplay(nullptr);
  if (!m_display) return;
  x.XSynchronize(m_display, True);
  x.XAllowEvents(m_display, AsyncBoth, CurrentTime);
  if (m_pointer_mode) return;
  bool resolved = Resolve(m_xi, "XQueryExtension", x.XQueryExtension) &&
                  Resolve(m_xi, "XIQueryVersion", x.XIQueryVersion) &&
                  Resolve(m_xi, "XISelectEvents", x.XISelectEvents) && Resolve(m_xi, "XFlush", x.XFlush) &&
                  Resolve(m_xi, "XPending", x.XPending) && Resolve(m_xi, "XNextEvent", x.XNextEvent) &&
                  Resolve(m_xi, "XGetEventData", x.XGetEventData) &&
                  Resolve(m_xi, "XIQueryDevice", x.XIQueryDevice) &&
                  Resolve(m_xi, "XIFreeDeviceInfo", x.XIFreeDeviceInfo) &&
                  Resolve(m_xi, "XFreeEventData", x.XFreeEventData);
  int event = 0, error = 0;
  int major = 2, minor = 4;
  if (!resolved || !x.XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error) ||
      x.XIQueryVersion(m_display, &major, &minor) == BadRequest) {
    m_pointer_mode = true;
    return;
  }
  RebuildMasterDevices();
  unsigned char bits[4] = {0x00, 0x88, 0x01, 0x00};   // hierarchy changes, raw button presses and releases
  XIEventMask mask{XIAllDevices, sizeof bits, bits};
  x.XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
  x.XFlush(m_display);
}

MouseWatcher::~MouseWatcher() {
  if (m_display && XFunctions().XCloseDisplay) XFunctions().XCloseDisplay(m_display);
  if (m_xi) dlclose(m_xi);
  if (m_x11) dlclose(m_x11);
}

int MouseWatcher::EventButtonCode(int button) {
  switch (button) {
    case 2: return 3;
    case 3: return 2;
    case 4: return 8;
    case 5: return 9;
    case 8: return 4;
    case 9: return 5;
    default: return button;
  }
}

void MouseWatcher::RebuildMasterDevices() {
  m_masters.clear();
  int count = 0;
  XIDeviceInfo* devices = XFunctions().XIQueryDevice(m_display, XIAllDevices, &count);
  if (!devices) return;
  for (int i = 0; i < count; ++i) {
    if (devices[i].use == XIMasterPointer || devices[i].use == XIMasterKeyboard) m_masters.insert(devices[i].deviceid);
  }
  XFunctions().XIFreeDeviceInfo(devices);
}

void MouseWatcher::Report(int code, bool released) {
  // Codes beyond the flag word's 64 are passed on unfiltered.
  if (code >= 0 && code < 64) {
    uint64_t bit = uint64_t{1} << code;
    if (((m_released & bit) != 0) == released) return;
    m_released ^= bit;
  }
  SendRecord(*m_pipe, "MOUSE", code, released, "Mouse");
}

void MouseWatcher::Poll() {
  if (!m_display) return;
  if (m_pointer_mode) {
    PollPointer();
  } else {
    PollEvents();
  }
}

void MouseWatcher::PollEvents() {
  X_Functions& x = XFunctions();
  while (x.XPending(m_display)) {
    XEvent event;
    x.XNextEvent(m_display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != m_opcode || !x.XGetEventData(m_display, cookie)) {
      continue;
    }
    if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease) {
      auto* raw = static_cast<XIRawEvent*>(cookie->data);
      // The server sends a raw event for the physical (slave) device and one for its master: the masters'
      // alone count each click once.
      if (m_masters.count(raw->deviceid)) Report(EventButtonCode(raw->detail), cookie->evtype == XI_RawButtonRelease);
    } else if (cookie->evtype == XI_HierarchyChanged) {
      RebuildMasterDevices();
    }
    x.XFreeEventData(m_display, cookie);
  }
}

void MouseWatcher::PollPointer() {
  Window root, child;
  int rx, ry, wx, wy;
  unsigned int mask = 0;
  XFunctions().XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  static constexpr struct {
    unsigned int mask;
    int code;
  } kButtons[] = {{Button1Mask, 1}, {Button2Mask, 3}, {Button3Mask, 2}, {Button4Mask, 4}, {Button5Mask, 5}};
  for (const auto& b : kButtons) Report(b.code, (mask & b.mask) == 0);
}

}  // namespace com::velmora::tapsentry
