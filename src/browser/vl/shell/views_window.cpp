/*
 * Runs a top-level window around one browser view, with the same object as delegate of both.
 * Create makes the view and then the window; on_window_created stores the window, places it and
 * shows it. The forwarding methods work only from then until on_window_destroyed drops both
 * references. Closing starts at the browser, and can_close saves the placement before it asks the
 * main context. A popup whose client has a delegate gets its own instance around the view it
 * already has.
 */
#include "shell/views_window.h"

#include <algorithm>

#include "shell/machine_queries.h"
#include "shell/main_context.h"

namespace com::velmora::client::ui {
namespace {

// Also serves as the X11 class, name and role below, so a change reaches further than the title
// bar.
constexpr char kWindowTitle[] = "Velmora";

// The size of a window without placement or initial size on a screen of that size (0 x 0: unknown).
cef::Size default_size(const cef::Size& screen) {
  // Each axis is decided alone: a known one gives the smaller of screen and default, an unknown
  // one the fixed fallback.
  return {screen.width > 0 ? std::min(screen.width, ViewsWindow::kDefaultSize.width) : 1024,
          screen.height > 0 ? std::min(screen.height, ViewsWindow::kDefaultSize.height) : 768};
}

}  // namespace

bool IsUsablePlacement(const cef::Rect& bounds, const cef::Size& screen) {
  if (bounds.width <= 0 || bounds.height <= 0) return false;
  // With an unknown screen size nothing can be ruled out, so any rectangle with a real size is
  // accepted.
  if (screen.width <= 0 || screen.height <= 0) return true;
  // Compared in 64 bits: a saved rectangle may lie anywhere.
  int64_t right = int64_t{bounds.x} + bounds.width, bottom = int64_t{bounds.y} + bounds.height;
  // One visible pixel is enough: with width 800, x = -799 gives right = 1 and passes, x = -800
  // gives 0 and fails.
  return right > 0 && bottom > 0 && bounds.x < screen.width && bounds.y < screen.height;
}

cef::Ref_Ptr<ViewsWindow> ViewsWindow::Create(Delegate* delegate, cef::Ref_Ptr<cef::Client> client,
                                              const std::string& url, const cef::Browser_Settings& settings,
                                              cef::Ref_Ptr<cef::Request_Context> request_context) {
  // The view is still null because creating it needs this object as its delegate.
  cef::Ref_Ptr<ViewsWindow> window(new ViewsWindow(delegate, nullptr));
  window->m_browser_view = cef::Browser_View::create(client, url, settings, request_context, window);
  if (!window->m_browser_view) return nullptr;
  // The constructor saw no view on this path, so the id is set here.
  window->m_browser_view->set_id(kBrowserViewId);
  cef::Window::create_top_level(window);
  return window;
}

ViewsWindow::ViewsWindow(Delegate* delegate, cef::Ref_Ptr<cef::Browser_View> browser_view)
    : m_delegate(delegate), m_browser_view(std::move(browser_view)) {
  // Takes effect for popups, whose view exists before this object does.
  if (m_browser_view) m_browser_view->set_id(kBrowserViewId);
}

// Like the methods below, a call without a window is dropped and not kept for later: a title set
// too early is lost, and on_window_created sets its own.
void ViewsWindow::Show() {
  if (m_window) m_window->show();
}
void ViewsWindow::Hide() {
  if (m_window) m_window->hide();
}
void ViewsWindow::Minimize() {
  if (m_window) m_window->minimize();
}
void ViewsWindow::Maximize() {
  if (m_window) m_window->maximize();
}
void ViewsWindow::Restore() {
  if (m_window) m_window->restore();
}
void ViewsWindow::Activate() {
  if (m_window) m_window->activate();
}
bool ViewsWindow::IsMaximized() const { return m_window && m_window->is_maximized(); }
bool ViewsWindow::IsMinimized() const { return m_window && m_window->is_minimized(); }
void ViewsWindow::SetBounds(const cef::Rect& bounds) {
  if (m_window) m_window->set_bounds(bounds);
}
void ViewsWindow::SetFullscreen(bool fullscreen) {
  if (m_window) m_window->set_fullscreen(fullscreen);
}
void ViewsWindow::SetTitle(const std::string& title) {
  if (m_window) m_window->set_title(title);
}

// Asks the browser's host and leaves m_window alone; without a view, browser or host nothing
// happens.
void ViewsWindow::Close(bool force) {
  auto browser = m_browser_view ? m_browser_view->browser() : nullptr;
  auto host = browser ? browser->host() : nullptr;
  if (host) host->close_browser(force);
}

void ViewsWindow::SetDraggableRegions(const std::vector<cef::Draggable_Region>& regions) {
  if (!m_window || !m_browser_view) return;
  std::vector<cef::Draggable_Region> in_window;
  in_window.reserve(regions.size());
  for (const auto& region : regions) {
    cef::Point origin{region.bounds.x, region.bounds.y};
    // Regions come relative to the view, but the window wants its own coordinates. With the view
    // at (0, 30), a region at (10, 5) moves to (10, 35); its size stays.
    m_browser_view->convert_point_to_window(origin);
    in_window.push_back({{origin.x, origin.y, region.bounds.width, region.bounds.height}, region.draggable});
  }
  m_window->set_draggable_regions(in_window);
}

bool ViewsWindow::on_popup_browser_view_created(cef::Ref_Ptr<cef::Browser_View> view,
                                                cef::Ref_Ptr<cef::Browser_View> popup_view, bool is_devtools) {
  auto browser = popup_view ? popup_view->browser() : nullptr;
  auto host = browser ? browser->host() : nullptr;
  // The popup's client is the key to its delegate, so DevTools popups follow the same rule as
  // others.
  Delegate* popup_delegate = host && m_delegate ? m_delegate->GetDelegateForPopup(host->client()) : nullptr;
  // A popup whose client belongs to no root window gets the engine's own window.
  if (!popup_delegate) return false;
  cef::Window::create_top_level(cef::Ref_Ptr<ViewsWindow>(new ViewsWindow(popup_delegate, popup_view)));
  return true;
}

void ViewsWindow::on_window_created(cef::Ref_Ptr<cef::Window> window) {
  // Stored before the delegate is told, so its callback can already use the methods above.
  m_window = window;
  m_window->set_id(kWindowViewId);
  if (m_delegate) m_delegate->OnViewsWindowCreated(this);
  cef::Rect bounds = m_delegate ? m_delegate->GetInitialBounds() : cef::Rect{};

  WindowPlacement placement;
  bool placed = m_delegate && m_delegate->LoadPlacement(placement);
  auto [screen_width, screen_height] = GetDefaultScreenSize();
  cef::Size screen{screen_width, screen_height};
  // A placement of a screen that is gone (or of no size) would put the window where nobody sees it.
  if (placed) placed = IsUsablePlacement(placement.normal_bounds, screen);
  bool at_bounds = false;
  if (placed) {
    m_window->set_bounds({0, 0, 0, 0});
    bounds = placement.normal_bounds;
  } else {
    // One bad dimension replaces both, while the position stays: {100, 50, 800, 0} keeps x = 100
    // and y = 50 but gets the default width and height.
    if (bounds.width <= 0 || bounds.height <= 0) {
      cef::Size size = default_size(screen);
      bounds.width = size.width;
      bounds.height = size.height;
    }
    // An origin of (0, 0) means that no position was given, so the window is centred.
    if (bounds.x != 0 || bounds.y != 0) {
      m_window->set_bounds(bounds);
      at_bounds = true;
    } else {
      m_window->center_window({bounds.width, bounds.height});
    }
  }
  if (m_browser_view) m_window->add_child_view(m_browser_view);
  m_minimum_size = {0, 0};
  m_window->set_title(kWindowTitle);
  m_window->show();
  // The minimum is zero while show() runs and is back before the bounds are applied again.
  m_minimum_size = kMinimumSize;
  // Set again after show() for a saved or given position; a centred window is left where it is.
  if (placed || at_bounds) m_window->set_bounds(bounds);
  if (m_browser_view) m_browser_view->request_focus();
  // The whole window drags until the page reports its own regions.
  m_window->set_draggable_regions({{{0, 0, bounds.width, bounds.height}, true}});
}

void ViewsWindow::on_window_destroyed(cef::Ref_Ptr<cef::Window> window) {
  // The delegate may drop its reference in the callback; this one keeps the object alive until the
  // function ends.
  cef::Ref_Ptr<ViewsWindow> keep(this);
  if (m_delegate) m_delegate->OnViewsWindowDestroyed(this);
  // Released only after the callback, so the delegate can still reach the view and the window in
  // it.
  m_browser_view.reset();
  m_window.reset();
}

bool ViewsWindow::can_close(cef::Ref_Ptr<cef::Window> window) {
  WindowPlacement placement;
  // Saved at every attempt to close, even one that is then refused. A null window saves an empty
  // rectangle, which IsUsablePlacement rejects at the next start.
  placement.normal_bounds = window ? window->bounds() : cef::Rect{};
  if (m_delegate) m_delegate->SavePlacement(placement);
  auto browser = m_browser_view ? m_browser_view->browser() : nullptr;
  MainContext* context = MainContext::Get();
  // Without a browser (or a main context) nothing guards the window.
  return !browser || !context || context->CanCloseBrowser(browser->identifier());
}

bool ViewsWindow::get_linux_window_properties(cef::Ref_Ptr<cef::Window> window, cef::Linux_Window_Properties& properties) {
  // Wayland desktops identify the window by this id, X11 ones by the class strings below; desktops
  // use them to match a window to its launcher entry.
  properties.wayland_app_id = "velmora-client";
  properties.wm_class_class = kWindowTitle;
  properties.wm_class_name = kWindowTitle;
  properties.wm_role_name = kWindowTitle;
  return true;
}

}  // namespace com::velmora::client::ui
