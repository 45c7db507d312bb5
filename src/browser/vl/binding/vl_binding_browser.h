// The browser process's half of the page's API, one per process: it derives from the thirteen API domains and
// implements the core methods; it registers every method of the one method table by name and runs each
// "VLClient.<method>" message of a web-UI frame through its binding on the UI thread; it sends events to the
// web UI's pages; it keeps each server connection's record in step with the connection's status; and it owns
// what the domains share: preferences, return codes, connection records, the event sink of the voice library,
// the system monitors, the hand-over listener. Counted; the main context holds it from the embedded browser's
// start until it quits.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "api/account_side.h"
#include "binding/api_return_codes.h"
#include "binding/domain_operations.h"
#include "binding/event_broadcaster.h"
#include "binding/held_links.h"
#include "binding/message_binding.h"
#include "binding/safe_connection_store.h"
#include "binding/update_manager.h"
#include "binding/video_session_communication_handler.h"
#include "binding/vl_binding_browser_domains.h"
#include "binding/vl_binding_browser_events.h"
#include "cef/browser.h"
#include "cef/ref_counted.h"
#include "shell/api_binding.h"
#include "shell/pref_registry.h"
#include "shell/single_instance.h"
#include "shell/system_monitors.h"
#include "shell/variant_type.h"
#include "voice_bridge/callback_table.h"
#include "voice_bridge/connection.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

class MyVelmora;
class SyncAccountSide;
class UiCallbackGate;
class VideoSessionSubscriberManagerImpl;
namespace myvelmora {
class VLChat_Account_Link;
}

// The "json_blobs" store of the settings database for the audio domain (the first base, so that it is whole
// before the domains are made and after they are gone). Reaches the database through the main context.
class BindingJsonBlobs : public I_Json_Blob_Owner {
 public:
  std::optional<std::string> readJsonBlob(const std::string& store, const std::string& key) override;
  void saveJsonBlob(const std::string& key, const std::string& text) override;
};

class VLBindingBrowser : public BindingJsonBlobs,
                         public VLBindingBrowserAccount,
                         public VLBindingBrowserAudio,
                         public VLBindingBrowserChannel,
                         public VLBindingBrowserClient,
                         public VLBindingBrowserExtensions,
                         public VLBindingBrowserGeneral,
                         public VLBindingBrowserHotkey,
                         public VLBindingBrowserIdentity,
                         public VLBindingBrowserPermissions,
                         public VLBindingBrowserServer,
                         public VLBindingBrowserVLChat,
                         public VLBindingBrowserNotifications,
                         public VLBindingBrowserUi,
                         public VLBindingBaseCore<VLBindingBrowser>,
                         public PrefRegistry::Observer,
                         public I_Api_Binding {
 public:
  // The implementing part of each domain, for the registrations of the method table.
  using Account_Impl = VLBindingBrowserAccount;
  using Audio_Impl = VLBindingBrowserAudio;
  using Channel_Impl = VLBindingBrowserChannel;
  using Client_Impl = VLBindingBrowserClient;
  using Extensions_Impl = VLBindingBrowserExtensions;
  using General_Impl = VLBindingBrowserGeneral;
  using Hotkey_Impl = VLBindingBrowserHotkey;
  using Identity_Impl = VLBindingBrowserIdentity;
  using Permissions_Impl = VLBindingBrowserPermissions;
  using Server_Impl = VLBindingBrowserServer;
  using VLChat_Impl = VLBindingBrowserVLChat;
  using Notifications_Impl = VLBindingBrowserNotifications;
  using Ui_Impl = VLBindingBrowserUi;
  using Core_Impl = VLBindingBrowser;
  // The page's event (no values) that channel passwords last only this session: no unlocked keyring.
  static constexpr char kChannelPasswordsSessionOnly[] = "channelPasswordsSessionOnly";
  // The page's event (no values) that the settings records' secret lives in a key file: no Secret Service.
  static constexpr char kRecordsSecretInKeyFile[] = "recordsSecretInKeyFile";

  // The page's screen-source subscription (the client domain sets it, the event sink feeds it).
  struct ScreenSourcesSubscription {
    std::mutex mutex;
    std::optional<PersistentCallback<uint32_t, PropertyMap>> callback;
  };

  // Builds the binding on the UI thread, with the main context's I/O worker and the configuration directory:
  // the hand-over listener, the seven preferences (loaded from "preferences.json"), the system monitors, the
  // voice library with this binding's event sink (its logs in the logs directory, its plug-ins beside the
  // executable), the codec path and FFmpeg settings of screen sharing, the service addresses, the session-lock
  // muting, the registry of every API method, the crash-report check and where the channel-password vault's
  // session-only notice and the settings records' key-file notice go (the pages). Nothing here ends the
  // construction: a failing step is logged and the next one runs.
  VLBindingBrowser(boost::asio::io_context& io, const std::filesystem::path& config_directory);
  // Stops the monitors and the listener, closes the event gate, shuts the voice library down (every connection
  // stopped, its records destroyed), then releases the rest. UI thread.
  ~VLBindingBrowser() override;

  // The binding the main context holds, with a reference added; null before it exists and once it quits.
  static cef::Ref_Ptr<VLBindingBrowser> instance();
  // The main context's factory of it.
  static cef::Ref_Ptr<I_Api_Binding> makeForMainContext(boost::asio::io_context& io, const std::filesystem::path& config);

  // ---- registry (filled once while the binding is built; read without a lock afterwards) ----
  // Binds `member` of the part of this object that declares it under `name` (the registrations call it).
  template <class D, class... Args>
  void bindMethod(const std::string& name, void (D::*member)(Args...)) {
    D* part = static_cast<D*>(this);
    registerMethod(name, std::make_unique<MessageBinding<Args...>>(
                             [part, member](Args... args) { (part->*member)(std::forward<Args>(args)...); }));
  }
  // Stores the binding under the name; a binding registered before under that name is destroyed.
  void registerMethod(const std::string& name, std::unique_ptr<MessageBindingBase> binding);
  // The binding of a method name (without "VLClient."), null for an unknown name.
  MessageBindingBase* findMethod(const std::string& name) const;
  const MethodMap& methods() const { return m_methodBindings; }

  // ---- preferences ----
  // A copy of the preference's value (its default when none is stored); empty for an unregistered name.
  VariantType getPref(const std::string& name) const override;
  PrefRegistry& GetPrefRegistry() { return *m_prefs; }
  // PrefRegistry::Observer: "prefValueChanged" [name, value] and "prefValuesLoaded" {every preference}.
  void OnPrefChanged(const std::string& name) override;
  void OnPrefsLoaded(bool loaded) override;

  // ---- files and transfers ----
  // The person's download folder: "filetransfer.download_location", else the desktop's downloads folder.
  std::filesystem::path GetDownloadLocation() const;
  // Remembers a file the client downloaded this run (empty and repeated paths are ignored); any thread.
  void addDownloadedFile(const std::filesystem::path& path);
  std::vector<std::filesystem::path> downloadedFiles() const;
  // True while an HTTPS transfer, an upload of the own avatar or a transfer of any connection runs, or the page
  // reported pending ones.
  bool hasActiveTransfers(bool include_pending) const override;
  // True while the store holds a connection's record (from its status 1 to its status 0).
  bool hasLiveConnections() const override;
  // False once the browser's page is gone for good (its web process ended and it is not loaded again) until a
  // page loads in it again; a page that is loading (again) is asked once it is there.
  bool hasPageToAsk(int browser_id) const override { return m_pagesGone.count(browser_id) == 0; }
  std::optional<std::string> cachedChannelPassword(uint64_t connection_id, uint64_t channel_id) const override;
  // The files the page may preview (any thread; the IO thread copies it for each "vlif" request).
  std::vector<std::string> GetPreviewFiles() const override;
  void SetPreviewFiles(std::vector<std::string> files);
  // Appends the files that are not listed yet, in order (empty paths are ignored); any thread.
  void AddPreviewFiles(const std::vector<std::string>& files);

  // ---- dispatch (the client handlers call these; see process-message rules in the source) ----
  // A message of a renderer. On another thread it is copied and posted to the UI thread. Only a frame whose
  // own URL is the web UI's (MainContext::CheckEventTarget) is served: "__OnRendererReady" hands the
  // browser's main frame the renderer end of its media pipe (once per browser), "VLClient.<method>" runs the
  // method's binding; anything else is ignored. Nothing once the last browser has gone.
  void onProcessMessage(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame, cef::Process_Id source,
                        cef::Ref_Ptr<cef::Process_Message> message);
  // UI thread. The first removal that leaves no browser closes the binding for the rest of the process: no
  // message, connect request or event is served afterwards, also not for a browser made later.
  void addBrowser(cef::Ref_Ptr<cef::Browser> browser);
  void removeBrowser(cef::Ref_Ptr<cef::Browser> browser);
  // Closes the browser's media pipe; once no browser is left, the pending return codes are dropped.
  void onBrowserBeforeClose(cef::Ref_Ptr<cef::Browser> browser);
  // The web process of a browser's page ended (UI thread). The page named the connection that may capture, and
  // nobody names one while no page is there: no connection captures until a page names one again (a page loaded
  // again names the tab it shows), and a microphone test it ran ends.
  void onPageGone(cef::Ref_Ptr<cef::Browser> browser, bool reloading);
  // A client URL handed over by a second start (any thread): "vlinvite_onConnectRequested" to the pages and
  // the first browser's window to the front, on the UI thread; the request to show the window brings it to the
  // front alone. Other texts are ignored. While no page listens for links (no window's browser made yet, the
  // first page not loaded yet, or a page loaded again after its web process ended) the URL is kept, the last HeldLinks::kCapacity of them, and
  // the pages get them in order, with the window to the front, once a page asks for its call parameters, which
  // it does right after registering its listeners.
  void onConnectRequested(const std::string& text) override;
  // The hand-over listener again after a confirmed close that did not happen (UI thread).
  void onCloseRefused() override;
  bool noBrowsers() const { return m_broadcaster.noBrowsers(); }

  // ---- events to the web UI's pages (any thread): "vlclient_event" [name, payload] to the main frame of every
  // browser whose page passes MainContext::CheckEventTarget; nothing once no browser is left ----
  void sendEventToFrame(const std::string& name, const PropertyMap& payload) override;
  void sendStringEventToFrame(const std::string& name, std::string payload);
  void sendListEventToFrame(const std::string& name, const std::vector<PropertyMap>& payload);
  // [name, number] (a double), the level meter's form; any thread.
  void sendEventValue(const std::string& name, double value);
  // [name] and [name, text(, value)] forms of the same delivery.
  void broadcastEvent(const std::string& name) override;
  void broadcastEventWithValues(const std::string& name, const std::string& text);
  void broadcastEventWithValues(const std::string& name, const std::string& text, const VariantType& value);
  const EventBroadcaster& GetEventBroadcaster() const { return m_broadcaster; }
  // The notifications domain's event: "vlclient_event" [name, id, action] (an integer) to the same pages.
  void sendNotificationEvent(const std::string& name, const std::string& id, int32_t action) {
    broadcastEventWithValues(name, id, VariantType(action));
  }

  // ---- connection status (see connection_status.cpp) ----
  // A connection's status changed (0 disconnected, 1-3 connecting, 4 established). Any thread; the work runs on
  // the UI thread. Keeps the connection's record, completes "stopConnection<id>" and every other return code
  // of the connection at status 0, retries the next resolved address, replays channels and clients at 4, and
  // emits "connectStatusChanged" (then the tray's callback).
  void onConnectStatusChanged(uint64_t connectionId, int status, uint32_t error, bool hotReload);
  // Emits "clientMoved" for a client that moved, came into or left the view; runs on the caller's thread.
  // `properties` is filled with the client's information when it came into view without them.
  void onClientMoveCommon(uint64_t connectionId, uint16_t clientId, int8_t type, uint64_t oldChannelId,
                          uint64_t newChannelId, uint32_t visibility, std::string_view message,
                          const std::optional<PropertyMap>& invoker, uint64_t time,
                          std::optional<PropertyMap>& properties, bool hotReload);

  // ---- core methods ----
  void getServerConnectionHandlerList(bool connectedOnly, Callback<uint32_t, std::vector<uint64_t>> done) override;
  void requestSendChannelTextMsg(uint64_t connectionId, std::string message, std::string channelId,
                                 Callback<uint32_t, std::string> done) override;
  void requestSendPrivateTextMsg(uint64_t connectionId, std::string message, uint16_t clientId, bool poke,
                                 Callback<uint32_t, std::string> done) override;
  void requestSendServerTextMsg(uint64_t connectionId, std::string message, Callback<uint32_t, std::string> done) override;
  void getUpdateState(Callback<PropertyMap> done) override;
  void setUpdateChannel(std::string channel) override;
  void checkForUpdate(Callback<> done) override;
  void runUpdate(Callback<> done) override;
  void syncRedirects(Callback<PropertyMap> done) override;
  void hotReload(bool connectedOnly, Callback<uint32_t> done) override;
  void argumentTests(PropertyMap map) override;
  void getVlCommandlineLink(Callback<std::string> done) override;
  void ignoreTransfers(bool ignore, Callback<> done) override;
  // The person confirmed closing the window, whose connections now say goodbye before it goes: the close is
  // confirmed (the window's close checks ask nothing more), and from here on no start hands its link to this
  // program (it waits for the profile and starts in this one's place), since the link would reach a page on its
  // way out. Answered once the listener has stopped.
  void beginClose(Callback<> done) override;
  void getChromeVersion(Callback<std::string> done) override;

  // ---- what the domains share ----
  ApiReturnCodeManager& getReturnCodeManager() { return m_returnCodeManager; }
  Safe_Connection_Store<Connection>& GetConnectionStore() { return m_connectionStore; }
  VLBindingBrowser_Events& GetEvents() { return m_events; }
  SystemMonitors& GetSystemMonitors() { return *m_monitors; }
  ScreenSourcesSubscription& screenSourcesSubscription() { return m_screenSources; }
  UpdateManager& getUpdateManager() { return *m_updateManager; }
  I_Domain_Operations& domainOperations() { return *m_domainOperations; }
  // The crash reports the embedded browser left since the last run (checked once, while the binding is built).
  bool hasUnseenCrashReports() const { return m_hasUnseenCrashReports; }
  static std::filesystem::path crashReportDirectory();
  // True once the hand-over listener serves its segment (tests).
  bool HandOverListening() const;

  // ---- services that are not part of the program yet (their subsystems install them; tests record) ----
  void setUpdateManager(std::unique_ptr<UpdateManager> manager);
  void setMediaPipeHandler(std::shared_ptr<VideoSessionCommunicationHandler> handler);
  // Null puts the program's own back (the server domain's pending connections).
  void setDomainOperations(std::shared_ptr<I_Domain_Operations> operations);
  // The account side the domains ask for identities, bookmarks, nicknames and user-tag checks: the one over
  // the synchronised items that the binding starts with (the in-memory stand-in only when that could not be
  // made). Any thread.
  std::shared_ptr<IAccountSide> accountSide() const;
  void setAccountSide(std::shared_ptr<IAccountSide> side);
  // Whether each connection was started to share the account identity with its server ("send_myvlid"); an
  // entry lives from the connection attempt to the connection's status 0. Any thread.
  void setSharesAccountIdentity(uint64_t connectionId, bool shares);
  std::unordered_map<uint64_t, bool> accountIdentitySharing() const;
  // The account services, null until the account side started (and after it stopped). UI thread.
  MyVelmora* myVelmora() const { return m_myVelmora.get(); }
  // Starts the account services again, their account service trusted through `ca_file` beside the built-in
  // roots (tests against a service of their own). An account side a test installed stays. UI thread.
  void restartAccountServices(const std::string& ca_file);

 private:
  // The sync controller over the main context's settings database, with the addresses of the redirect file,
  // initialised and resuming a kept session, the account-service object over it and the page's callback
  // table, and the account side over both; a failure, or no main context, leaves the stand-in.
  void startAccountSide(const std::filesystem::path& config_directory, const std::string& ca_file = {});
  // A first start (no identity and no stored account data) gets its default identity and hotkey profile.
  void setUpFirstStart();
  // Stores the account data and saves the items, shuts the controller down and releases the account side.
  void stopAccountSide();
  void initClientLibrary(const std::filesystem::path& logsDirectory, const std::filesystem::path& executableDirectory);
  void shutdownClientLibrary();
  void registerMethods();
  void checkCrashReports();
  // Stops the hand-over listener (UI thread): a program that ends takes no link it could not show.
  void stopHandOver();
  // Starts it (again), its texts to onConnectRequested; a listener that cannot start is logged.
  void startHandOver();
  // The first browser's window to the front (UI thread).
  void showFirstWindow();
  void muteOnSessionLock();
  void unmuteOnSessionUnlock();
  bool muteOnLockEnabled() const;  // the "mute on lock" preference, on unless set to false
  // The connections in the store (those muted by a session lock alone).
  std::vector<uint64_t> connectionIds(bool mutedOnLockOnly) const;
  // Runs a domain's page method for the binding core itself; a domain that is not built yet refuses, which is
  // logged at debug level.
  template <class Call>
  void callDomain(const char* name, Call&& call);
  void dispatch(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame, cef::Process_Id source,
                cef::Ref_Ptr<cef::Process_Message> message);
  void connectStatusOnUiThread(uint64_t connectionId, int status, uint32_t error, bool hotReload);
  // False for a connection that never finished its initialisation and whose status 0 tells the page nothing.
  bool disconnected(uint64_t connectionId, uint32_t error);
  void established(uint64_t connectionId, bool hotReload);
  // Hands the update to the patch program; true when it took it.
  bool startUpdateRun();

  ScreenSourcesSubscription m_screenSources;
  ApiReturnCodeManager m_returnCodeManager;
  MethodMap m_methodBindings;
  std::unique_ptr<SystemMonitors> m_monitors;
  Safe_Connection_Store<Connection> m_connectionStore;
  VLBindingBrowser_Events m_events{*this};
  std::unique_ptr<UpdateManager> m_updateManager;
  bool m_hasUnseenCrashReports = false;
  std::atomic<bool> m_updateAwaitingTransfers{false};
  EventBroadcaster m_broadcaster;
  std::unique_ptr<PrefRegistry> m_prefs;
  mutable std::mutex m_filesLock;   // guards the two lists of files
  std::vector<std::filesystem::path> m_downloadedFiles;
  std::vector<std::string> m_previewFiles;
  // The video session channel's browser end; also the media pipes unless a test installs its own.
  std::shared_ptr<VideoSessionSubscriberManagerImpl> m_videoSessions;
  std::shared_ptr<VideoSessionCommunicationHandler> m_mediaPipes;
  std::shared_ptr<I_Domain_Operations> m_domainOperations;
  mutable std::mutex m_accountLock;  // guards m_accountSide and m_identitySharing
  std::unordered_map<uint64_t, bool> m_identitySharing;
  std::shared_ptr<IAccountSide> m_accountSide;
  // The gate every page callback of the account-service object passes; closed first at destruction.
  std::shared_ptr<UiCallbackGate> m_uiGate;
  std::unique_ptr<MyVelmora> m_myVelmora;
  std::shared_ptr<SyncAccountSide> m_syncSide;
  // The chat domain's way to the account-service object, detached before that object goes.
  std::unique_ptr<myvelmora::VLChat_Account_Link> m_vlchatAccount;
  std::filesystem::path m_configDirectory;
  std::unique_ptr<connect_ipc::IPC_Server> m_handOver;
  HeldLinks m_heldLinks;   // UI thread
  std::set<int> m_pagesGone;   // UI thread: the browsers whose page ended and is not loaded again
  boost::signals2::scoped_connection m_lockConnection;
  boost::signals2::scoped_connection m_unlockConnection;
  // The voice library's callback tables (the library keeps pointing at them) and whether this binding made
  // the library (and so ends it).
  clientlib::CallbackRecord m_callbacks{};
  bool m_ownsLibrary = false;
  std::atomic<bool> m_shuttingDown{false};
};

}  // namespace com::velmora::client::ui
