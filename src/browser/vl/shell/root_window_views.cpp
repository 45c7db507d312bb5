/*
 * Joins a native window and the browser inside it into one root window, whose end is reported only
 * when both are gone. Init or InitAsPopup stores the delegate and client handler, then
 * CreateViewsWindow opens the native window, which reports back through OnViewsWindowCreated.
 * Operations pass through OnUiThread first and then need m_window, which is empty before creation
 * and after destruction. Browser and window may end in either order: each sets its own flag and
 * calls NotifyDestroyedIfDone, which tells the delegate once. Window commands sent by the page
 * arrive in NotifyProcessMessage and go to the window the manager finds for that browser.
 */
#include "shell/root_window_views.h"

#include "cef/tasks.h"
#include "shell/app_log.h"
#include "shell/main_context.h"
#include "shell/root_window_manager.h"
#include "shell/x11_window_class.h"

namespace com::velmora::client::ui {
namespace {

constexpr char kMinimizeToTray[] = "application.minimize_to_tray";

bool on_ui() { return cef::currently_on(cef::Thread_Id::UI); }

}  // namespace

cef::Ref_Ptr<RootWindow> RootWindow::Create() { return cef::make_ref<RootWindowViews>(); }

// Returns true when the caller is already on the UI thread and should go on. Otherwise it posts
// the work, which calls the same method again there, and returns false so that the caller stops.
// The work captures a bare this; the reference held in self keeps the object alive until the task
// has run.
template <class Work>
bool RootWindowViews::OnUiThread(Work&& work) {
  if (on_ui()) return true;
  cef::Ref_Ptr<RootWindowViews> self(this);
  cef::post_task(cef::Thread_Id::UI, [self, work = std::forward<Work>(work)]() mutable { work(); });
  return false;
}

void RootWindowViews::Init(RootWindow::Delegate* delegate, const std::string& window_id, const cef::Rect& bounds,
                           const cef::Browser_Settings& settings, const std::string& url) {
  m_delegate = delegate;
  m_initial_bounds = bounds;
  m_startup_url = url;
  m_client_handler = cef::make_ref<ClientHandler>(this, url);
  m_window_id = window_id;
  // Comes last because creating the window uses the delegate and the client handler set above.
  CreateViewsWindow(settings, url);
}

void RootWindowViews::InitAsPopup(RootWindow::Delegate* delegate, const std::string& url,
                                  const cef::Popup_Features& features, cef::Ref_Ptr<cef::Client>& client,
                                  const cef::Browser_Settings& settings) {
  m_delegate = delegate;
  m_popup = true;
  // Only what the page gave is copied: a request with just a width and height leaves x and y at
  // their initial values.
  if (features.x_set) m_initial_bounds.x = features.x;
  if (features.y_set) m_initial_bounds.y = features.y;
  if (features.width_set) m_initial_bounds.width = features.width;
  if (features.height_set) m_initial_bounds.height = features.height;
  m_startup_url = url;
  m_client_handler = cef::make_ref<ClientHandler>(this, url);
  // The popup's browser must use this handler, as GetDelegateForPopup later finds this window
  // through it.
  client = m_client_handler;
  CreateViewsWindow(settings, url);
}

void RootWindowViews::CreateViewsWindow(const cef::Browser_Settings& settings, const std::string& url) {
  if (!OnUiThread([this, settings, url] { CreateViewsWindow(settings, url); })) return;
  auto request_context = m_delegate ? m_delegate->GetRequestContext(this) : nullptr;
  if (ViewsWindow::Create(this, m_client_handler, url, settings, request_context)) return;
  // Without a view (no display) there is neither a browser nor a window to wait for.
  if (auto log = AppLogger()) log->error("The window for {} could not be opened", url);
  // Both halves count as gone, so the usual end-of-window path runs. The report is posted because
  // the manager registers the window only after Init returns; made at once, it would find nothing
  // to remove.
  m_window_destroyed = m_browser_destroyed = true;
  cef::Ref_Ptr<RootWindowViews> self(this);
  cef::post_task(cef::Thread_Id::UI, [self] { self->NotifyDestroyedIfDone(); });
}

void RootWindowViews::Show(ShowMode mode) {
  if (!OnUiThread([this, mode] { Show(mode); }) || !m_window) return;
  // Read before any change below, since showing or minimizing may alter the state.
  bool maximized = m_window->IsMaximized();
  if (mode != ShowMaximized && !maximized) m_window->Show();
  // A hidden window is only brought back, maximized again if it was; the requested mode is not
  // applied, so even ShowMinimized makes it visible.
  if (m_hidden) {
    m_window->Show();
    if (maximized) m_window->Maximize();
    m_hidden = false;
    return;
  }
  if (mode == ShowMinimized) {
    MainContext* context = MainContext::Get();
    auto binding = context ? context->GetApiBinding() : nullptr;
    const VariantType pref = binding ? binding->getPref(kMinimizeToTray) : VariantType();
    // A preference that is absent or not a bool counts as false. When to_tray is true, a binding
    // was found, so context is not null below.
    bool to_tray = std::holds_alternative<bool>(pref) && std::get<bool>(pref);
    if (to_tray && context->IsMainURL(GetStartupUrl())) {
      Hide();
      return;
    }
  }
  switch (mode) {
    case ShowNormal:
      // The flag is set on each minimize: a window minimized while maximized comes back maximized
      // instead of at its normal size.
      if (maximized || m_maximized_before_minimize) m_window->Maximize();
      break;
    case ShowMinimized:
      m_window->Minimize();
      m_maximized_before_minimize = maximized;
      break;
    case ShowMaximized:
      // Works as a toggle, so a second Window.Maximize from the page restores the window.
      if (maximized) {
        m_window->Restore();
      } else {
        m_window->Maximize();
      }
      break;
    case ToggleFullscreen:
      m_fullscreen = !m_fullscreen;
      m_window->SetFullscreen(m_fullscreen);
      break;
  }
}

void RootWindowViews::Hide() {
  if (!OnUiThread([this] { Hide(); }) || !m_window) return;
  m_window->Hide();
  // Makes the next Show take the path that brings the window back.
  m_hidden = true;
}

void RootWindowViews::SetBounds(int x, int y, int width, int height) {
  if (!OnUiThread([this, x, y, width, height] { SetBounds(x, y, width, height); }) || !m_window) return;
  m_window->SetBounds({x, y, width, height});
}

void RootWindowViews::Activate() {
  if (!OnUiThread([this] { Activate(); }) || !m_window) return;
  m_window->Activate();
}

void RootWindowViews::Close(bool force) {
  if (!OnUiThread([this, force] { Close(force); }) || !m_window) return;
  m_window->Close(force);
}

void RootWindowViews::SetBadgeCount(int count) {
  if (!OnUiThread([this, count] { SetBadgeCount(count); }) || !m_window) return;
  m_window->SetBadgeCount(count);
}

void RootWindowViews::SetTitle(const std::string& title) {
  if (!OnUiThread([this, title] { SetTitle(title); }) || !m_window) return;
  m_window->SetTitle(title);
}

// Closing the browser sets the flag and leaves the string alone, so a lookup on another thread
// does not copy a string that is being cleared.
std::string RootWindowViews::GetStartupUrl() const { return m_startup_url_gone ? std::string() : m_startup_url; }

void RootWindowViews::NotifyBrowserCreated(cef::Ref_Ptr<cef::Browser> browser) {
  // The first browser reported stays; NotifyBrowserClosed compares identifiers against it.
  if (!m_browser) m_browser = browser;
  SetX11WindowClass(browser);
}

void RootWindowViews::NotifyBrowserClosed(cef::Ref_Ptr<cef::Browser> browser) {
  // The handler is this window's alone: a close before the created report ran is still ours.
  if (!browser || (m_browser && m_browser->identifier() != browser->identifier())) return;
  m_browser.reset();
  // Others may still hold the handler, so its pointer to this window is cleared before the
  // reference is dropped.
  if (m_client_handler) m_client_handler->ClearDelegate();
  m_client_handler.reset();
  m_startup_url_gone = true;
  m_browser_destroyed = true;
  NotifyDestroyedIfDone();
}

void RootWindowViews::NotifyDraggableRegions(const std::vector<cef::Draggable_Region>& regions) {
  if (m_window) m_window->SetDraggableRegions(regions);
}

void RootWindowViews::NotifyProcessMessage(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                           cef::Process_Id source, cef::Ref_Ptr<cef::Process_Message> message) {
  MainContext* context = MainContext::Get();
  if (!context || !browser || !message) return;
  const std::string& name = message->name();
  // A test for the prefix: rfind from position 0 can match only at the start, so "Window.Close"
  // passes and "MyWindow.Close" does not.
  if (name.rfind("Window.", 0) != 0) return;
  // The window commands are the web UI's, as its API calls are.
  if (!frame || !context->CheckEventTarget(frame->url())) return;
  RootWindowManager* manager = context->GetRootWindowManager();
  auto window = manager ? manager->GetWindowForBrowser(browser->identifier()) : nullptr;
  if (!window) return;
  if (name == "Window.Minimize") {
    window->Show(ShowMinimized);
  } else if (name == "Window.Maximize") {
    window->Show(ShowMaximized);
  } else if (name == "Window.Activate") {
    window->Activate();
  } else if (name == "Window.SetTitle") {
    auto args = message->argument_list();
    if (args->size() > 0) window->SetTitle(args->get_string(0));
  } else if (name == "Window.Close") {
    context->CloseBrowser(browser->identifier());
  }
}

void RootWindowViews::OnViewsWindowCreated(ViewsWindow* window) {
  // Only the first window is kept, and OnViewsWindowDestroyed ignores reports about others.
  if (!m_window) m_window = window;
}

void RootWindowViews::OnViewsWindowDestroyed(ViewsWindow* window) {
  if (window != m_window.get()) return;
  m_window.reset();
  cef::Ref_Ptr<RootWindowViews> self(this);
  // m_window is emptied at once, so operations stop reaching it, while the flag and the report
  // wait until this callback has returned.
  cef::post_task(cef::Thread_Id::UI, [self] {
    self->m_window_destroyed = true;
    self->NotifyDestroyedIfDone();
  });
}

ViewsWindow::Delegate* RootWindowViews::GetDelegateForPopup(cef::Ref_Ptr<cef::Client> client) {
  // A null client, one of another class or a handler without a delegate gives null.
  auto* handler = dynamic_cast<ClientHandler*>(client.get());
  return handler ? dynamic_cast<RootWindowViews*>(handler->GetDelegate()) : nullptr;
}

void RootWindowViews::SavePlacement(const WindowPlacement& placement) {
  if (m_delegate) m_delegate->SaveWindowPlacement(m_window_id, placement);
}

bool RootWindowViews::LoadPlacement(WindowPlacement& placement) {
  return m_delegate && m_delegate->LoadWindowPlacement(m_window_id, placement);
}

void RootWindowViews::NotifyDestroyedIfDone() {
  if (!m_window_destroyed || !m_browser_destroyed || m_destroyed_notified) return;
  // Set before the call so that a nested report stops at the check above. The delegate may drop
  // the last reference, so no member is touched afterwards.
  m_destroyed_notified = true;
  if (m_delegate) m_delegate->OnRootWindowDestroyed(this);
}

}  // namespace com::velmora::client::ui
