// Every top-level window of the browser process: creates the root windows, keeps the live ones, finds a
// window by its browser or its start address, closes them all, tells the page which popups are open, keeps
// their placements in "placement.json", and ends the main message loop when the last window is gone. The sets
// change on the UI thread only, under the exclusive lock; lookups take it shared and may run on any thread.
#pragma once

#include <filesystem>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "shell/root_window.h"

namespace com::velmora::client::ui {

class RootWindowManager final : public RootWindow::Delegate {
 public:
  // `config_directory` holds "placement.json".
  explicit RootWindowManager(std::filesystem::path config_directory);
  ~RootWindowManager() override;
  RootWindowManager(const RootWindowManager&) = delete;
  RootWindowManager& operator=(const RootWindowManager&) = delete;

  // A new main window opening `url` (the main context's start page when empty). UI thread.
  cef::Ref_Ptr<RootWindow> CreateRootWindow(const std::string& window_id, const cef::Rect& bounds,
                                            const std::string& url);
  // A new popup root window of the web UI for a page's window.open; its client handler goes into `client`,
  // the settings are filled here. UI thread.
  cef::Ref_Ptr<RootWindow> CreateRootWindowFromHandler(const std::string& url, const cef::Popup_Features& features,
                                                       cef::Ref_Ptr<cef::Client>& client,
                                                       cef::Browser_Settings& settings);
  // Adds the window to the sets (on the UI thread; posted there from elsewhere), then announces the popups.
  void RegisterRootWindow(cef::Ref_Ptr<RootWindow> window);

  // Lookups, any thread; empty when nothing matches.
  cef::Ref_Ptr<RootWindow> GetWindowForBrowser(int browser_id) const;
  std::vector<std::string> GetPopupStartupUrls() const;
  // The first window opened with exactly this address.
  cef::Ref_Ptr<RootWindow> GetWindowForStartupUrl(const std::string& url) const;
  // Every window activates itself (on the UI thread).
  void ActivateAllWindows();
  // Asks every window to close (on the UI thread; posted there from elsewhere).
  void CloseAllWindows(bool force);

  // RootWindow::Delegate
  cef::Ref_Ptr<cef::Request_Context> GetRequestContext(RootWindow* window) override;
  void OnExit(RootWindow* window) override { CloseAllWindows(false); }
  void OnRootWindowDestroyed(RootWindow* window) override;
  void SaveWindowPlacement(const std::string& window_id, const WindowPlacement& placement) override;
  bool LoadWindowPlacement(const std::string& window_id, WindowPlacement& placement) override;

 private:
  std::vector<cef::Ref_Ptr<RootWindow>> Windows() const;
  void AnnouncePopups();

  const std::filesystem::path m_config_directory;
  mutable std::shared_mutex m_lock;
  std::set<cef::Ref_Ptr<RootWindow>> m_windows;
  std::set<RootWindow*> m_popups;
  cef::Ref_Ptr<cef::Request_Context> m_request_context;   // UI thread
};

}  // namespace com::velmora::client::ui
