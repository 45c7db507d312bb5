/*
 * Finds the parent of the browser's native window through the X window tree and sets one class
 * hint on the windows concerned.
 */
#include "shell/x11_window_class.h"

#include "cef/process.h"

// Last: X11's headers define macros (None, Bool) that would clash with the layer's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace com::velmora::client::ui {

void SetX11WindowClass(com::velmora::cef::Ref_Ptr<com::velmora::cef::Browser> browser) {
  auto* display = static_cast<Display*>(com::velmora::cef::x_display());
  auto host = browser ? browser->host() : nullptr;
  if (!display || !host) return;
  ::Window window = host->window_handle();
  if (window == 0) return;
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  // A failed query leaves the parent at 0, so only the browser's own window gets the hint.
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) parent = 0;
  // Xlib allocates the child list even though only the parent is wanted.
  if (children) XFree(children);
  XClassHint* hint = XAllocClassHint();
  if (!hint) return;
  char name[] = "Velmora";
  hint->res_name = name;
  hint->res_class = name;
  XSetClassHint(display, window, hint);
  if (parent != 0 && parent != root) XSetClassHint(display, parent, hint);
  XFree(hint);
}

}  // namespace com::velmora::client::ui
