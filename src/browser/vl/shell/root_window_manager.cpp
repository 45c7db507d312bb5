/*
 * Tracks root windows from creation to destruction in two sets under one shared mutex: m_windows
 * owns a reference to each window, m_popups holds raw pointers to the popups among them. Both
 * creators initialise a window and then register it; its later report through
 * OnRootWindowDestroyed takes it out again. That report decides what follows: a closed popup leads
 * to a new announcement, a closed main window to closing the rest, and an empty set ends the
 * message loop. Closing and announcing run with the lock released, since they lead back into
 * methods that take it.
 */
#include "shell/root_window_manager.h"

#include <mutex>

#include "cef/tasks.h"
#include "shell/main_context.h"
#include "shell/main_message_loop.h"

namespace com::velmora::client::ui {
namespace {

bool on_ui() { return cef::currently_on(cef::Thread_Id::UI); }

cef::Browser_Settings browser_settings() {
  cef::Browser_Settings settings;
  if (MainContext* context = MainContext::Get()) context->PopulateBrowserSettings(settings);
  return settings;
}

}  // namespace

RootWindowManager::RootWindowManager(std::filesystem::path config_directory)
    : m_config_directory(std::move(config_directory)) {}

RootWindowManager::~RootWindowManager() {
  // The references move into a local set, so they are dropped when the destructor's body ends, not
  // while the lock is held.
  std::set<cef::Ref_Ptr<RootWindow>> windows;
  {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    windows.swap(m_windows);
    m_popups.clear();
  }
  m_request_context.reset();
}

cef::Ref_Ptr<RootWindow> RootWindowManager::CreateRootWindow(const std::string& window_id, const cef::Rect& bounds,
                                                             const std::string& url) {
  cef::Browser_Settings settings = browser_settings();
  auto window = RootWindow::Create();
  MainContext* context = MainContext::Get();
  // An empty address becomes the start page only when a main context exists; program_main opens
  // its first window this way, with "" as the address.
  std::string start = url.empty() && context ? context->GetMainURL() : url;
  window->Init(this, window_id, bounds, settings, start);
  // A window that cannot open posts its destroyed report instead of making it inside Init, so on
  // the UI thread this insertion comes first and the report finds the window to remove.
  RegisterRootWindow(window);
  return window;
}

cef::Ref_Ptr<RootWindow> RootWindowManager::CreateRootWindowFromHandler(const std::string& url,
                                                                        const cef::Popup_Features& features,
                                                                        cef::Ref_Ptr<cef::Client>& client,
                                                                        cef::Browser_Settings& settings) {
  settings = browser_settings();
  auto window = RootWindow::Create();
  window->InitAsPopup(this, url, features, client, settings);
  RegisterRootWindow(window);
  return window;
}

void RootWindowManager::RegisterRootWindow(cef::Ref_Ptr<RootWindow> window) {
  if (!window) return;
  if (!on_ui()) {
    cef::post_task(cef::Thread_Id::UI, [this, window] { RegisterRootWindow(window); });
    return;
  }
  {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_windows.insert(window);
    // The raw pointer is backed by the reference in m_windows; OnRootWindowDestroyed erases both
    // entries under one lock.
    if (window->IsPopup()) m_popups.insert(window.get());
  }
  // Called after the lock's scope: it takes the lock shared, and a thread must not lock a
  // std::shared_mutex it already holds.
  AnnouncePopups();
}

void RootWindowManager::AnnouncePopups() {
  MainContext* context = MainContext::Get();
  auto binding = context ? context->GetApiBinding() : nullptr;
  if (!binding) return;
  std::vector<std::string> urls = GetPopupStartupUrls();
  PropertyMap payload;
  payload["popupUrls"] = std::move(urls);
  binding->sendEventToFrame("popupWindowsChanged", payload);
}

std::vector<cef::Ref_Ptr<RootWindow>> RootWindowManager::Windows() const {
  // Copying the references lets callers walk the list while windows unregister, and keeps each
  // window alive meanwhile.
  std::shared_lock<std::shared_mutex> lock(m_lock);
  return {m_windows.begin(), m_windows.end()};
}

cef::Ref_Ptr<RootWindow> RootWindowManager::GetWindowForBrowser(int browser_id) const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  for (const auto& window : m_windows) {
    auto browser = window->GetBrowser();
    if (browser && browser->identifier() == browser_id) return window;
  }
  return nullptr;
}

std::vector<std::string> RootWindowManager::GetPopupStartupUrls() const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  std::vector<std::string> urls;
  for (RootWindow* popup : m_popups) urls.push_back(popup->GetStartupUrl());
  return urls;
}

cef::Ref_Ptr<RootWindow> RootWindowManager::GetWindowForStartupUrl(const std::string& url) const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  for (const auto& window : m_windows) {
    if (window->GetStartupUrl() == url) return window;
  }
  return nullptr;
}

void RootWindowManager::ActivateAllWindows() {
  for (const auto& window : Windows()) window->Activate();
}

void RootWindowManager::CloseAllWindows(bool force) {
  if (!on_ui()) {
    cef::post_task(cef::Thread_Id::UI, [this, force] { CloseAllWindows(force); });
    return;
  }
  // Closing may report back into the manager at once: no lock is held while the windows close.
  for (const auto& window : Windows()) window->Close(force);
}

cef::Ref_Ptr<cef::Request_Context> RootWindowManager::GetRequestContext(RootWindow* window) {
  // Made without a lock, which relies on calls coming from the UI thread only, as
  // CreateViewsWindow's does.
  if (!m_request_context) m_request_context = cef::Request_Context::create_context(cef::Request_Context::global_context());
  return m_request_context;
}

void RootWindowManager::OnRootWindowDestroyed(RootWindow* window) {
  bool was_popup = false;
  cef::Ref_Ptr<RootWindow> gone;   // released after the lock
  {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    was_popup = m_popups.erase(window) > 0;
    for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
      if (it->get() == window) {
        gone = *it;
        m_windows.erase(it);
        break;
      }
    }
  }
  bool windows_remain;
  {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    windows_remain = !m_windows.empty();
  }
  // With a main window and two popups, losing the main window leaves two, so both are asked to
  // close; the first popup to go announces the other, and the last one quits the loop.
  if (windows_remain) {
    if (was_popup) {
      AnnouncePopups();
    } else {
      CloseAllWindows(false);
    }
  } else if (MainMessageLoop* loop = MainMessageLoop::Get()) {
    loop->Quit();
  }
}

void RootWindowManager::SaveWindowPlacement(const std::string& window_id, const WindowPlacement& placement) {
  // The ui:: prefix reaches the namespace's function; unqualified, the name would find this member
  // instead.
  ui::SaveWindowPlacement(m_config_directory / WindowPlacement::kFileName, window_id, placement);
}

bool RootWindowManager::LoadWindowPlacement(const std::string& window_id, WindowPlacement& placement) {
  return ui::LoadWindowPlacement(m_config_directory / WindowPlacement::kFileName, window_id, placement);
}

}  // namespace com::velmora::client::ui
