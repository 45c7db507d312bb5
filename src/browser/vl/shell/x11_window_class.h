// Gives a browser's native window the client's X11 window class, so that the desktop groups the client's
// windows under its desktop entry (StartupWMClass "Velmora").
#pragma once

#include "cef/browser.h"

namespace com::velmora::client::ui {

// Resource name and class "Velmora" on the browser's host window, and on its parent when that is not the
// root window. Does nothing without an X display or a native window.
void SetX11WindowClass(com::velmora::cef::Ref_Ptr<com::velmora::cef::Browser> browser);

}  // namespace com::velmora::client::ui
