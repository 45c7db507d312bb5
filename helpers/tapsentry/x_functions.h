// The X entry points the watchers call, looked up by name in libX11 and libXi (neither is linked: the helper
// runs, and says so, where they are missing). One table for the process; only the main thread uses it.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace com::velmora::tapsentry {

struct X_Functions {
  Status (*XInitThreads)();
  Display* (*XOpenDisplay)(const char*);
  int (*(*XSynchronize)(Display*, Bool))(Display*);
  int (*XQueryKeymap)(Display*, char[32]);
  int (*XCloseDisplay)(Display*);
  Bool (*XQueryPointer)(Display*, Window, Window*, Window*, int*, int*, int*, int*, unsigned int*);
  int (*XAllowEvents)(Display*, int, Time);
  Bool (*XQueryExtension)(Display*, const char*, int*, int*, int*);
  Status (*XIQueryVersion)(Display*, int*, int*);
  int (*XISelectEvents)(Display*, Window, XIEventMask*, int);
  int (*XFlush)(Display*);
  int (*XPending)(Display*);
  int (*XNextEvent)(Display*, XEvent*);
  Bool (*XGetEventData)(Display*, XGenericEventCookie*);
  XIDeviceInfo* (*XIQueryDevice)(Display*, int, int*);
  void (*XIFreeDeviceInfo)(XIDeviceInfo*);
  void (*XFreeEventData)(Display*, XGenericEventCookie*);
};

X_Functions& XFunctions();

// Resolves `name` in `library` into `slot`; false (and `slot` untouched) when dlsym reports an error.
bool Resolve(void* library, const char* name, void** slot);

template <typename F>
bool Resolve(void* library, const char* name, F*& slot) {
  return Resolve(library, name, reinterpret_cast<void**>(&slot));
}

}  // namespace com::velmora::tapsentry
