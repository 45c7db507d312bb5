// The browser's client of one root window: it hands the browser's life and every process message from the
// page to the window that owns it (its delegate) and then to the API binding object, opens the web UI's
// popups as root windows of their own, and toggles full screen.
#pragma once

#include <string>
#include <vector>

#include "cef/client.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

class ClientHandler : public cef::Client {
 public:
  // The window that owns the handler. Called on the UI thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // After the binding object added the browser.
    virtual void NotifyBrowserCreated(cef::Ref_Ptr<cef::Browser> browser) = 0;
    // After the binding object removed the browser, when its close begins.
    virtual void NotifyBrowserClosing(cef::Ref_Ptr<cef::Browser> browser) = 0;
    // The browser's last callback.
    virtual void NotifyBrowserClosed(cef::Ref_Ptr<cef::Browser> browser) = 0;
    // The page's draggable regions (view coordinates).
    virtual void NotifyDraggableRegions(const std::vector<cef::Draggable_Region>& regions) = 0;
    // A message from the page, before the binding object sees it.
    virtual void NotifyProcessMessage(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                      cef::Process_Id source, cef::Ref_Ptr<cef::Process_Message> message) = 0;
  };

  // `delegate` is not owned and may be null; `startup_url` is what the owning window opens first.
  ClientHandler(Delegate* delegate, std::string startup_url);

  const std::string& GetStartupUrl() const { return m_startup_url; }
  // The owning window, null once cleared (UI thread).
  Delegate* GetDelegate() const { return m_delegate; }
  // No delegate notification follows (UI thread; posts itself there from elsewhere).
  void ClearDelegate();

  // cef::Client
  bool on_process_message_received(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                   cef::Process_Id source, cef::Ref_Ptr<cef::Process_Message> message) override;
  void on_after_created(cef::Ref_Ptr<cef::Browser> browser) override;
  bool do_close(cef::Ref_Ptr<cef::Browser> browser) override;
  void on_before_close(cef::Ref_Ptr<cef::Browser> browser) override;
  // A page of the web UI opens a window: it becomes a root window of its own, the engine's popup is
  // cancelled. Other addresses are cancelled too (the link policy decides where they open).
  bool on_before_popup(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame, const std::string& target_url,
                       const std::string& target_frame_name, cef::Window_Open_Disposition disposition,
                       bool user_gesture, const cef::Popup_Features& features, cef::Ref_Ptr<cef::Client>& client,
                       cef::Browser_Settings& settings, bool& no_javascript_access) override;
  void on_draggable_regions_changed(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                    const std::vector<cef::Draggable_Region>& regions) override;
  // Every change toggles the hosting window's full screen.
  void on_fullscreen_mode_change(cef::Ref_Ptr<cef::Browser> browser, bool fullscreen) override;

 private:
  const std::string m_startup_url;
  Delegate* m_delegate;   // UI thread only
};

}  // namespace com::velmora::client::ui
