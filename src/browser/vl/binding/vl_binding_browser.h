// The browser process's side of the page's API, as far as the shell calls it: the preferences, the
// single-instance hand-over's listener and connect handler, the system monitors, the bookkeeping of the open
// browsers, the senders of "vlclient_event" to the web UI's pages, the connection records and the list of
// files the page may preview. Counted; the main context holds it from the embedded browser's start until it
// quits.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "binding/safe_connection_store.h"
#include "binding/vl_binding_browser_events.h"
#include "cef/browser.h"
#include "cef/ref_counted.h"
#include "shell/pref_registry.h"
#include "shell/single_instance.h"
#include "shell/system_monitors.h"
#include "shell/variant_type.h"
#include "voice_bridge/connection.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

class VLBindingBrowser : public virtual cef::Ref_Counted, public PrefRegistry::Observer {
 public:
  // Starts the hand-over listener, registers the client's seven preferences and loads them from
  // `config_directory`, starts the system monitors (on `io`, the main context's) and connects the connect
  // handler. UI thread.
  VLBindingBrowser(boost::asio::io_context& io, const std::filesystem::path& config_directory);
  // Stops the monitors and the listener, clears the preference observers. UI thread.
  ~VLBindingBrowser() override;

  // ---- preferences (UI thread) ----
  // The preference's value (set, else its default); none for a name that is not registered.
  std::optional<VariantType> GetPref(const std::string& name) const;
  PrefRegistry& GetPrefRegistry() { return *m_prefs; }
  // PrefRegistry::Observer: "prefValueChanged" (name, value) and "prefValuesLoaded" (every preference).
  void OnPrefChanged(const std::string& name) override;
  void OnPrefsLoaded(bool loaded) override;

  // ---- browsers (the client handlers call these on the UI thread) ----
  void addBrowser(cef::Ref_Ptr<cef::Browser> browser);
  // Once the last browser is removed, nothing is sent to any page any more.
  void removeBrowser(cef::Ref_Ptr<cef::Browser> browser);
  void onBrowserBeforeClose(cef::Ref_Ptr<cef::Browser> browser) {}
  // A message of a page; the API's calls are not dispatched yet (false).
  bool onProcessMessage(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame, cef::Process_Id source,
                        cef::Ref_Ptr<cef::Process_Message> message) {
    return false;
  }
  bool noBrowsers() const;

  // ---- events to the web UI's pages (any thread): one "vlclient_event" to the main frame of every browser
  // whose page passes MainContext::CheckEventTarget ----
  void sendEventToFrame(const std::string& name, const PropertyMap& payload);
  void broadcastEvent(const std::string& name);
  void broadcastEventWithValues(const std::string& name, const std::string& text);
  void broadcastEventWithValues(const std::string& name, const std::string& text, const VariantType& value);

  // ---- the shell's questions ----
  // True while a transfer of any connection runs, or the page reported pending ones.
  bool hasActiveTransfers(bool include_pending) const;
  // The files the page may preview (any thread; the IO thread copies it for each "vlif" request).
  std::vector<std::string> GetPreviewFiles() const;
  void SetPreviewFiles(std::vector<std::string> files);

  Safe_Connection_Store<Connection>& GetConnectionStore() { return m_connections; }
  VLBindingBrowser_Events& GetEvents() { return m_events; }
  SystemMonitors& GetSystemMonitors() { return *m_monitors; }
  // True once the hand-over listener serves its segment (tests).
  bool HandOverListening() const;

 private:
  // The hand-over listener's slot (its thread): a client URL reaches the page as
  // "vlinvite_onConnectRequested" and brings the window of the first browser forward.
  void OnConnectRequest(const std::string& text);
  void SendToWebUiPages(cef::Ref_Ptr<cef::Process_Message> message);

  Safe_Connection_Store<Connection> m_connections;
  VLBindingBrowser_Events m_events{m_connections};
  std::unique_ptr<connect_ipc::IPC_Server> m_hand_over;
  std::unique_ptr<PrefRegistry> m_prefs;
  std::unique_ptr<SystemMonitors> m_monitors;
  boost::signals2::scoped_connection m_connect_request;
  std::atomic<bool> m_shutting_down{false};

  mutable std::mutex m_mutex;   // guards what follows; senders copy the browsers under it
  std::map<int, cef::Ref_Ptr<cef::Browser>> m_browsers;
  bool m_no_browsers_left = false;
  std::vector<std::string> m_preview_files;
};

}  // namespace com::velmora::client::ui
