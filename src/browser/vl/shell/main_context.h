// The one object of the browser process that owns the client's long-lived services: the application log,
// the settings and file-cache databases, the shared I/O worker and HTTP client, the API binding object and
// the root window manager. The start-up builds it, lets it fill the layer's settings, then starts the
// embedded browser through it; after the message loop it shuts everything down in a fixed order. Every part
// of the browser process reaches the services through MainContext::Get().
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "cef/command_line.h"
#include "cef/process.h"
#include "input/input_manager.h"
#include "shell/api_binding.h"
#include "shell/settings_database.h"
#include "shell/variant_type.h"

namespace com::velmora {
class IoContextWorker;
namespace http_v2 {
class Http_Client;
}
}  // namespace com::velmora

namespace boost::asio {
class io_context;
}

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

namespace decentral {
class TokenCache_Impl;
class WellKnownCache;
}  // namespace decentral

class AssetCache;
class FileCacheDB;
class IServerImageSource;
class HotkeyHelper;
class Websockets_Server;
class RootWindowManager;

class MainContext {
 public:
  static constexpr char kDefaultMainUrl[] = "vlui://default/index.html#/loading";
  static constexpr int64_t kMaxBrowserLogBytes = 104857600;

  // Keeps the command line, makes the I/O worker and the HTTP client on it and the asset cache, becomes the
  // process's main context (and the resource handlers' environment) and opens the application log
  // ("vl5client.log" for the browser process, kind 0).
  MainContext(cef::Ref_Ptr<cef::Command_Line> command_line, int process_kind);
  // Releases what remains, in reverse order of the members (the I/O worker's thread is joined here).
  virtual ~MainContext();
  MainContext(const MainContext&) = delete;
  MainContext& operator=(const MainContext&) = delete;

  // The process's main context; null before the start-up made it and once its destructor began.
  static MainContext* Get();

  // The layer's own log ("cef.log" in the logs directory, deleted first when above 100 MiB) and caches.
  void PopulateSettings(cef::Settings& settings);
  // Starts the embedded browser and then, in order, the root window manager, the settings database, the
  // API binding object, the log level, the HTTPS file transfers' caches and store, the scheme handler
  // factories, the start-page override's cross-origin entry, the server images' file cache (which expires
  // what earlier runs left), the file-cache database and the extensions directory. False when the browser
  // does not start (the
  // layer's answer in `result`) or the settings database cannot be opened. `hotkey_pipe` is the local end
  // of the hotkey helper's pipe (-1 without one); the context owns it from here on.
  bool InitializeBrowserProcess(const cef::Main_Args& args, const cef::Settings& settings, cef::Ref_Ptr<cef::App> app,
                                int hotkey_pipe, cef::Init_Result* result = nullptr);
  // Takes the started hotkey helper (its local end already taken for InitializeBrowserProcess): its watch goes
  // when the shutdown begins, and it is reaped, its end logged, once the input manager closed its pipe.
  void AdoptHotkeyHelper(std::unique_ptr<HotkeyHelper> helper);
  // Called by the message loop's quit while it still runs: releases the binding, the token cache (whose
  // waiting callers get 7) and cancels the HTTP client's requests. UI thread.
  void BeforeQuit();
  // After the loop: the hotkey helper's child watch, the root windows, the scheme handler factories, the shutting-down flag, the embedded
  // browser and the binding go, in this order. UI thread.
  void Shutdown();

  // ---- accessors (cheap; any thread unless said) ----
  cef::Ref_Ptr<cef::Command_Line> GetCommandLine() const { return m_command_line; }
  std::shared_ptr<spdlog::logger> GetLogger() const { return m_logger; }
  boost::asio::io_context& GetIoContext();
  http_v2::Http_Client* GetHttpClient() const { return m_http_client.get(); }
  // The badge and integration pictures' own client (the same settings): see IResourceEnvironment.
  http_v2::Http_Client* GetImageHttpClient() const { return m_image_http_client.get(); }
  // The well-known documents' cache while the context runs with a binding; none otherwise.
  std::shared_ptr<decentral::WellKnownCache> GetWellKnownCache() const;
  // The token cache while both caches and the binding exist and the context runs; none otherwise.
  std::shared_ptr<decentral::TokenCache_Impl> GetTokenCache() const;
  // Tests: the cache that answers from now on (its HTTP client trusts their certificates).
  void ReplaceWellKnownCache(std::shared_ptr<decentral::WellKnownCache> cache);
  // The binding with a reference added; null before it exists and once the client quits. The binding layer
  // reaches its own type through VLBindingBrowser::instance().
  cef::Ref_Ptr<I_Api_Binding> GetApiBinding() const;
  // What InitializeBrowserProcess makes the binding with (none: no binding); set before it.
  void SetApiBindingFactory(Api_Binding_Factory factory) { m_binding_factory = std::move(factory); }
  RootWindowManager* GetRootWindowManager() const { return m_root_window_manager.get(); }
  std::shared_ptr<FileCacheDB> GetFileCacheDB() const { return m_file_cache; }
  std::shared_ptr<AssetCache> GetAssetCache() const { return m_asset_cache; }
  SettingsDatabase& GetSettingsDatabase() { return m_settings_database; }
  // The input manager, made after the settings database and reading the hotkey helper's pipe; none before
  // InitializeBrowserProcess has opened the database, and none after the context is gone.
  InputManager* GetInputManager() const { return m_input_manager.get(); }
  // The remote-apps server; none until that server exists (any thread).
  std::shared_ptr<Websockets_Server> GetRemoteAppsServer() const;
  void SetRemoteAppsServer(std::shared_ptr<Websockets_Server> server);
  // The voice side of the server images ("vl3image"), which the binding installs; none before (any thread).
  std::shared_ptr<IServerImageSource> GetServerImageSource() const;
  void SetServerImageSource(std::shared_ptr<IServerImageSource> source);
  bool IsShuttingDown() const { return m_shutting_down; }

  // ---- shell questions ----
  // "initial-url-override" when given (also empty), else the web UI's start page.
  std::string GetMainURL() const;
  bool IsMainURL(const std::string& url) const { return url == GetMainURL(); }
  // True when the URL has the main URL's scheme, host and port (empty URLs never).
  bool CheckEventTarget(const std::string& url) const;
  std::filesystem::path GetExtensionsDirectory() const;
  std::filesystem::path GetDocsDirectory() const;
  // The text of "application.language" in the directory's "preferences.json"; empty on any failure.
  static std::string ReadLanguagePreference(const std::filesystem::path& config_directory);
  // The binding's preference (none without a binding).
  std::optional<VariantType> GetPref(const std::string& name) const;
  // The settings of every browser: background 0xFF1C2537, script access to the clipboard and paste on.
  void PopulateBrowserSettings(cef::Browser_Settings& settings) const;

  // ---- close confirmation (UI thread) ----
  // The page's event when the main window is asked to close while connections run and no transfer does.
  static constexpr char kLiveConnectionsOnClose[] = "has_live_connections_on_close";
  bool CheckBeforeClose(bool include_pending);
  void NotifyActiveTransfersOnClose();
  // The person's word that the end of the window may cut what runs: from here on the close checks ask nothing.
  // It belongs to one end of the window: WithdrawClose takes it back when that end did not come (an update the
  // patch program did not take leaves the window, whose next close asks again).
  void ConfirmClose() { m_close_confirmed = true; }
  void WithdrawClose() { m_close_confirmed = false; }
  // Asks the pages before an end of the main window (its close, a restart to update) cuts what runs: running
  // transfers ("has_active_transfers_on_close", whose answer ends the connections too), else live connections
  // (kLiveConnectionsOnClose). True when the pages were asked and the end waits for their answer; false when
  // nothing runs or the end was confirmed.
  bool AskBeforeEnd();
  // False while the main window is asked to close and AskBeforeEnd asked the pages; true otherwise.
  bool CanCloseBrowser(int browser_id);
  // Closes the browser's window (forced) when CanCloseBrowser allows it.
  void CloseBrowser(int browser_id);

 private:
  bool CloseChecksApply() const;
  // Makes the remote-apps server with its request handler and starts it (after the input manager).
  void StartRemoteApps();
  // The well-known and token caches and the process's transfer store (after the binding).
  void StartFileTransfers();
  // The store, the token cache and the well-known cache go, in this order (before the I/O worker).
  void StopFileTransfers();
  void Log(const char* line) const;

  cef::Ref_Ptr<cef::Command_Line> m_command_line;
  bool m_running = false;
  bool m_shutting_down = false;
  bool m_close_confirmed = false;
  std::shared_ptr<spdlog::logger> m_logger;
  SettingsDatabase m_settings_database;
  std::shared_ptr<FileCacheDB> m_file_cache;
  int m_hotkey_pipe = -1;   // held until the input manager's pipe controller takes it
  std::unique_ptr<InputManager> m_input_manager;
  std::unique_ptr<HotkeyHelper> m_hotkey_helper;
  std::unique_ptr<IoContextWorker> m_io_worker;
  std::unique_ptr<http_v2::Http_Client> m_http_client;
  std::unique_ptr<http_v2::Http_Client> m_image_http_client;
  mutable std::mutex m_binding_mutex;   // the binding and the remote-apps server are read from any thread
  std::shared_ptr<Websockets_Server> m_remote_apps_server;
  std::shared_ptr<IServerImageSource> m_server_image_source;   // under m_binding_mutex
  std::shared_ptr<decentral::WellKnownCache> m_well_known;  // under m_binding_mutex, as the token cache
  std::shared_ptr<decentral::TokenCache_Impl> m_token_cache;
  cef::Ref_Ptr<I_Api_Binding> m_binding;
  Api_Binding_Factory m_binding_factory;
  std::unique_ptr<RootWindowManager> m_root_window_manager;
  std::shared_ptr<AssetCache> m_asset_cache;
};

}  // namespace com::velmora::client::ui
