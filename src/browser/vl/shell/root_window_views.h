// The root window on the Views framework: a ViewsWindow with the browser of a ClientHandler. It carries out
// the page's window commands ("Window.Minimize" and the others, from pages of the web UI only), hides the
// main window to the tray on minimize when the preference asks for it, and tells its owner once both the
// browser and the native window are gone.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "handlers/client_handler.h"
#include "shell/root_window.h"
#include "shell/views_window.h"

namespace com::velmora::client::ui {

class RootWindowViews final : public RootWindow, public ClientHandler::Delegate, public ViewsWindow::Delegate {
 public:
  RootWindowViews() = default;

  // RootWindow
  void Init(RootWindow::Delegate* delegate, const std::string& window_id, const cef::Rect& bounds,
            const cef::Browser_Settings& settings, const std::string& url) override;
  void InitAsPopup(RootWindow::Delegate* delegate, const std::string& url, const cef::Popup_Features& features,
                   cef::Ref_Ptr<cef::Client>& client, const cef::Browser_Settings& settings) override;
  void Show(ShowMode mode) override;
  void Hide() override;
  void SetBounds(int x, int y, int width, int height) override;
  void Activate() override;
  void Close(bool force) override;
  cef::Ref_Ptr<cef::Browser> GetBrowser() const override { return m_browser; }
  unsigned long GetWindowHandle() const override { return 0; }
  std::string GetWindowId() const override { return m_window_id; }
  void SetBadgeCount(int count) override;
  // The count the window keeps (0 before any, and without a native window). UI thread.
  int GetBadgeCount() const { return m_window ? m_window->GetBadgeCount() : 0; }
  void SetTitle(const std::string& title) override;
  bool IsPopup() const override { return m_popup; }
  std::string GetStartupUrl() const override;

  // ClientHandler::Delegate
  void NotifyBrowserCreated(cef::Ref_Ptr<cef::Browser> browser) override;
  void NotifyBrowserClosing(cef::Ref_Ptr<cef::Browser> browser) override {}
  void NotifyBrowserClosed(cef::Ref_Ptr<cef::Browser> browser) override;
  void NotifyDraggableRegions(const std::vector<cef::Draggable_Region>& regions) override;
  void NotifyProcessMessage(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame, cef::Process_Id source,
                            cef::Ref_Ptr<cef::Process_Message> message) override;

  // ViewsWindow::Delegate
  cef::Rect GetInitialBounds() const override { return m_initial_bounds; }
  void OnViewsWindowCreated(ViewsWindow* window) override;
  void OnViewsWindowDestroyed(ViewsWindow* window) override;
  ViewsWindow::Delegate* GetDelegateForPopup(cef::Ref_Ptr<cef::Client> client) override;
  void SavePlacement(const WindowPlacement& placement) override;
  bool LoadPlacement(WindowPlacement& placement) override;

 private:
  void CreateViewsWindow(const cef::Browser_Settings& settings, const std::string& url);
  void NotifyDestroyedIfDone();
  // Runs `work` now on the UI thread, else posts it there with a reference to this window.
  template <class Work>
  bool OnUiThread(Work&& work);

  RootWindow::Delegate* m_delegate = nullptr;
  bool m_popup = false;
  cef::Rect m_initial_bounds;
  cef::Ref_Ptr<ClientHandler> m_client_handler;
  std::string m_window_id;
  bool m_window_destroyed = false;
  bool m_browser_destroyed = false;
  bool m_hidden = false;
  bool m_maximized_before_minimize = false;
  bool m_fullscreen = false;
  cef::Ref_Ptr<cef::Browser> m_browser;
  cef::Ref_Ptr<ViewsWindow> m_window;
  bool m_destroyed_notified = false;
  // Kept apart from the client handler: lookups read it on any thread.
  std::string m_startup_url;
  std::atomic<bool> m_startup_url_gone{false};
};

}  // namespace com::velmora::client::ui
