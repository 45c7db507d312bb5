// One top-level window of the client with the browser it hosts: the main window with the web UI, or a
// popup the web UI opened. Counted; the last release deletes it on the UI thread. Its operations that reach
// the native window run on the UI thread (called elsewhere they post themselves there) and do nothing once
// the window is gone.
#pragma once

#include <string>

#include "cef/browser.h"
#include "cef/client.h"
#include "cef/geometry.h"
#include "cef/ref_counted.h"
#include "shell/window_placement.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

class RootWindow : public cef::Ref_Counted_Delete_On_UI {
 public:
  enum ShowMode { ShowNormal = 0, ShowMinimized = 1, ShowMaximized = 2, ToggleFullscreen = 3 };

  // The window's owner (the root window manager).
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The request context every window shares (made on the first call).
    virtual cef::Ref_Ptr<cef::Request_Context> GetRequestContext(RootWindow* window) = 0;
    // The window asks the client to end: every window closes (not forced).
    virtual void OnExit(RootWindow* window) = 0;
    // Both the browser and the native window are gone (UI thread); called once.
    virtual void OnRootWindowDestroyed(RootWindow* window) = 0;
    // The window's placement into, and from, the placement file under its window id.
    virtual void SaveWindowPlacement(const std::string& window_id, const WindowPlacement& placement) = 0;
    virtual bool LoadWindowPlacement(const std::string& window_id, WindowPlacement& placement) = 0;
  };

  // A new window (of the only kind, on the Views framework) with one reference.
  static cef::Ref_Ptr<RootWindow> Create();

  // The main window: opens `url` with the settings; `bounds` with a zero width or height leaves the size to
  // the placement file or the default.
  virtual void Init(Delegate* delegate, const std::string& window_id, const cef::Rect& bounds,
                    const cef::Browser_Settings& settings, const std::string& url) = 0;
  // A popup of the web UI: the position and size the page asked for (each only when given); its client
  // handler goes into `client`.
  virtual void InitAsPopup(Delegate* delegate, const std::string& url, const cef::Popup_Features& features,
                           cef::Ref_Ptr<cef::Client>& client, const cef::Browser_Settings& settings) = 0;
  // Shows the window in the mode (see the modes above); a window hidden to the tray comes back first.
  virtual void Show(ShowMode mode) = 0;
  virtual void Hide() = 0;
  virtual void SetBounds(int x, int y, int width, int height) = 0;
  virtual void Activate() = 0;
  // Closes the browser and with it the window; without force the window's close check may refuse.
  virtual void Close(bool force) = 0;
  // The browser (empty until it exists and after it closed).
  virtual cef::Ref_Ptr<cef::Browser> GetBrowser() const = 0;
  virtual unsigned long GetWindowHandle() const = 0;
  virtual std::string GetWindowId() const = 0;
  virtual void SetBadgeCount(int count) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual bool IsPopup() const = 0;
  // The address the window was opened with ("" once its client handler is gone).
  virtual std::string GetStartupUrl() const = 0;
};

}  // namespace com::velmora::client::ui
