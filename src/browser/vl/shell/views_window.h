// The native side of a root window: the browser view and the frameless top-level window that holds it.
// It answers the window's questions (frameless, minimum size, the desktop's window properties, may it
// close), restores the bounds saved for the window when it is created, saves them when it is asked to close,
// and carries out the root window's requests. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "cef/client.h"
#include "cef/views.h"
#include "shell/window_placement.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

class ViewsWindow : public cef::Browser_View_Delegate, public cef::Window_Delegate {
 public:
  static constexpr int kWindowViewId = 1;
  static constexpr int kBrowserViewId = 2;
  static constexpr cef::Size kMinimumSize{300, 400};
  // The size of a window without placement or initial size: the screen's, at most this.
  static constexpr cef::Size kDefaultSize{1280, 768};

  // Implemented by the root window.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual cef::Rect GetInitialBounds() const = 0;
    virtual void OnViewsWindowCreated(ViewsWindow* window) = 0;
    virtual void OnViewsWindowDestroyed(ViewsWindow* window) = 0;
    // The window delegate of the root window that owns the client, or null.
    virtual Delegate* GetDelegateForPopup(cef::Ref_Ptr<cef::Client> client) = 0;
    virtual std::string GetWindowId() const = 0;
    virtual void SavePlacement(const WindowPlacement& placement) = 0;
    virtual bool LoadPlacement(WindowPlacement& placement) = 0;
  };

  // Makes the browser view (loading `url`) and asks for the top-level window, which reports itself through
  // OnViewsWindowCreated before this returns. Empty when the layer cannot make the view.
  static cef::Ref_Ptr<ViewsWindow> Create(Delegate* delegate, cef::Ref_Ptr<cef::Client> client, const std::string& url,
                                          const cef::Browser_Settings& settings,
                                          cef::Ref_Ptr<cef::Request_Context> request_context);

  ViewsWindow(Delegate* delegate, cef::Ref_Ptr<cef::Browser_View> browser_view);

  // Requests of the root window; each does nothing without a window (or view).
  void Show();
  void Hide();
  void Minimize();
  void Maximize();
  void Restore();
  void Activate();
  bool IsMaximized() const;
  bool IsMinimized() const;
  void SetBounds(const cef::Rect& bounds);
  void SetFullscreen(bool fullscreen);
  void SetTitle(const std::string& title);
  void SetBadgeCount(int count) { m_badge_count = count; }
  int GetBadgeCount() const { return m_badge_count; }
  // Closes the browser of the view (with `force`, without asking whether it may).
  void Close(bool force);
  // The page's regions, moved from view to window coordinates.
  void SetDraggableRegions(const std::vector<cef::Draggable_Region>& regions);
  cef::Ref_Ptr<cef::Window> GetWindow() const { return m_window; }
  cef::Ref_Ptr<cef::Browser_View> GetBrowserView() const { return m_browser_view; }

  // cef::Browser_View_Delegate
  cef::Size get_minimum_size(cef::Ref_Ptr<cef::Browser_View> view) override { return m_minimum_size; }
  bool on_popup_browser_view_created(cef::Ref_Ptr<cef::Browser_View> view, cef::Ref_Ptr<cef::Browser_View> popup_view,
                                     bool is_devtools) override;
  // cef::Window_Delegate
  void on_window_created(cef::Ref_Ptr<cef::Window> window) override;
  void on_window_destroyed(cef::Ref_Ptr<cef::Window> window) override;
  bool is_frameless(cef::Ref_Ptr<cef::Window> window) override { return true; }
  // Saves the window's bounds (also when the close is then refused), then asks the main context.
  bool can_close(cef::Ref_Ptr<cef::Window> window) override;
  bool on_key_event(cef::Ref_Ptr<cef::Window> window, int key_code, bool pressed) override { return false; }
  bool get_linux_window_properties(cef::Ref_Ptr<cef::Window> window, cef::Linux_Window_Properties& properties) override;

 private:
  Delegate* m_delegate;
  cef::Ref_Ptr<cef::Browser_View> m_browser_view;
  cef::Ref_Ptr<cef::Window> m_window;
  int m_badge_count = 0;
  cef::Size m_minimum_size;
};

// True when a saved placement can be applied on a screen of that size: a positive size, and some part of
// the rectangle on the screen (a screen of unknown size, 0 x 0, takes any placement of positive size).
bool IsUsablePlacement(const cef::Rect& bounds, const cef::Size& screen);

}  // namespace com::velmora::client::ui
