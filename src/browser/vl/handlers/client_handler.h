// The browser's client of one root window: it hands the browser's life and every process message from the
// page to the window that owns it (its delegate) and then to the API binding object; it sends new windows
// where the link policy says (web-UI root windows, the desktop opener), lets navigations and requests pass
// the request filter, grants the web UI the clipboard and local fonts, toggles full screen, and plays the
// page's sound through the audio domain's bridge.
#pragma once

#include <atomic>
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
  // The binding object learns that the page is gone (it keeps the microphone shut until a page names a
  // connection again).
  void on_render_process_terminated(cef::Ref_Ptr<cef::Browser> browser, bool reloading) override;
  // The link policy decides: a web-UI root window, the desktop opener or nothing (all cancel the engine's
  // popup), or the engine's popup for the web UI's own scheme. The new page never gets script access here.
  bool on_before_popup(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame, const std::string& target_url,
                       const std::string& target_frame_name, cef::Window_Open_Disposition disposition,
                       bool user_gesture, const cef::Popup_Features& features, cef::Ref_Ptr<cef::Client>& client,
                       cef::Browser_Settings& settings, bool& no_javascript_access) override;
  // Always refused: nothing opens in another tab.
  bool on_open_url_from_tab(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                            const std::string& target_url, cef::Window_Open_Disposition disposition,
                            bool user_gesture) override;
  bool on_before_browse(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                        cef::Ref_Ptr<cef::Request> request, bool user_gesture, bool is_redirect) override;
  cef::Ref_Ptr<cef::Resource_Request_Handler> get_resource_request_handler(
      cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame, cef::Ref_Ptr<cef::Request> request,
      bool is_navigation, bool is_download, const std::string& request_initiator,
      bool& disable_default_handling) override;
  // Exactly the clipboard or exactly local fonts, asked by the web UI's own origin, is granted; anything else
  // is left to the engine.
  bool on_show_permission_prompt(cef::Ref_Ptr<cef::Browser> browser, uint64_t prompt_id,
                                 const std::string& requesting_origin, uint32_t requested_permissions,
                                 cef::Ref_Ptr<cef::Permission_Prompt_Callback> callback) override;
  // The page's sound comes here as 48 kHz stereo and goes, interleaved, to the audio domain's bridge.
  bool get_audio_parameters(cef::Ref_Ptr<cef::Browser> browser, cef::Audio_Parameters& params) override;
  void on_audio_stream_started(cef::Ref_Ptr<cef::Browser> browser, const cef::Audio_Parameters& params,
                               int channels) override;
  void on_audio_stream_packet(cef::Ref_Ptr<cef::Browser> browser, const float** data, int frames,
                              int64_t pts) override;
  void on_audio_stream_stopped(cef::Ref_Ptr<cef::Browser> browser) override;

  void on_draggable_regions_changed(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                    const std::vector<cef::Draggable_Region>& regions) override;
  // Every change toggles the hosting window's full screen.
  void on_fullscreen_mode_change(cef::Ref_Ptr<cef::Browser> browser, bool fullscreen) override;

 private:
  // The page's current stream (written at its start and stop, on the engine's audio thread).
  std::atomic<int> m_audio_channels{0};
  std::vector<float> m_audio_block;  // the interleaved packet, reused (engine's audio thread only)
  const std::string m_startup_url;
  Delegate* m_delegate;   // UI thread only
};

}  // namespace com::velmora::client::ui
