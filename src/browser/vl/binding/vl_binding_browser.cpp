#include "binding/vl_binding_browser.h"

#include <algorithm>
#include <set>
#include <sstream>

#include <unistd.h>

#include "api/audio_domain_operations.h"
#include "api/connection_lookup.h"
#include "binding/myvelmora_ui_callbacks.h"
#include "binding/property_map_values.h"
#include "binding/server_image_source.h"
#include "binding/sync_redirects.h"
#include "cef/process.h"
#include "cef/process_message.h"
#include "cef/tasks.h"
#include "decentral/s3_file_transfer.h"
#include "decentral/transfer_services.h"
#include "handlers/playback_audio_bridge.h"
#include "input/input_manager.h"
#include "myvelmora/myvelmora.h"
#include "myvelmora/vlchat_account_services.h"
#include "myvelmora/sync_account_side.h"
#include "resources/avatar_cache.h"
#include "shell/app_log.h"
#include "shell/directories.h"
#include "shell/hotkey_helper.h"
#include "shell/main_context.h"
#include "shell/root_window_manager.h"
#include "sync/record_seal.h"
#include "updates/update_manager_impl.h"
#include "velmlog/src/lib/log.h"
#include "voice_bridge/channel_password_vault.h"
#include "voice_bridge/client_info.h"
#include "voice_bridge/video_session_subscriber_manager_impl.h"
#include "voice_bridge/video_session_subscribers.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {
namespace {

constexpr char kRendererReady[] = "__OnRendererReady";
// The call a page of the web UI makes as it loads, right after registering its listeners (for the command line's
// link): from then on it listens for handed-over links.
constexpr char kPageListensCall[] = "getCallParameters";

// Whether the browser shows the program's own window (the web UI's main page), not a window a page opened; every
// browser counts while no window manager runs (the binding's tests).
bool isMainWindow(const cef::Browser& browser) {
  MainContext* context = MainContext::Get();
  RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
  if (!manager) return true;
  const auto window = manager->GetWindowForBrowser(browser.identifier());
  return window && context->IsMainURL(window->GetStartupUrl());
}
constexpr char kMethodPrefix[] = "VLClient.";
constexpr size_t kMethodPrefixLength = sizeof(kMethodPrefix) - 1;
// The hidden window a power monitor of another platform makes.
constexpr wchar_t kMonitorWindowName[] = L"VL5MessageWindow";
constexpr wchar_t kMonitorWindowClass[] = L"VL5MessageWindowClass";
// The voice library logs to the host (through the bridge) only.
constexpr int32_t kLibraryLogToHost = 4;
constexpr size_t kClientInputMuted = 5;
constexpr char kMuteOnLock[] = "application.mute_mic_on_lock";

std::shared_ptr<spdlog::logger> logger() {
  MainContext* context = MainContext::Get();
  auto log = context ? context->GetLogger() : nullptr;
  return log ? log : AppLogger();
}

bool isEventTarget(const std::string& url) {
  MainContext* context = MainContext::Get();
  return context && context->CheckEventTarget(url);
}

std::vector<std::string> splitNames(const std::string& text) {
  std::vector<std::string> names;
  std::stringstream in(text);
  std::string name;
  while (std::getline(in, name, ',')) names.push_back(name);
  return names;
}

// What the connect-status handling asks of the domains: the server domain's pending connections, the
// permissions domain's stored catalogue, and the audio domain's stored volume and mute of clients in view.
class BindingDomainOperations : public Audio_Domain_Operations {
 public:
  BindingDomainOperations(VLBindingBrowserAudio& audio, VLBindingBrowserServer& server,
                          VLBindingBrowserPermissions& permissions, VLBindingBrowserVLChat& chat)
      : Audio_Domain_Operations(audio), m_server(server), m_permissions(permissions), m_chat(chat) {}
  Attempt pendingAttempt(uint64_t connectionId) override {
    if (!m_server.hasPendingConnection(connectionId)) return Attempt::None;
    return m_server.hasAddressesLeft(connectionId) ? Attempt::AddressesLeft : Attempt::NoAddressLeft;
  }
  void removePendingAttempt(uint64_t connectionId) override { m_server.removePendingConnection(connectionId); }
  void connectToNextAddress(uint64_t connectionId) override { m_server.connect(connectionId); }
  void loadPermissionCaches(uint64_t buildNumber, uint64_t connectionId, bool hotReload) override {
    m_permissions.loadPermissionList(buildNumber, connectionId, hotReload);
  }
  void onChatLoginToken(uint64_t connectionId, const std::string& token) override {
    m_chat.onChatLoginToken(connectionId, token);
  }

 private:
  VLBindingBrowserServer& m_server;
  VLBindingBrowserPermissions& m_permissions;
  VLBindingBrowserVLChat& m_chat;
};

// Servers whose key chain starts elsewhere than the shipped root (a test or private server) are trusted when
// the program is started with its key: "--trust-root-key=<64 hex digits>", and likewise the key their
// version texts are signed with ("--version-signing-key"). Public keys: nothing here is secret.
void applyTrustSwitches(const cef::Command_Line& commandLine) {
  for (const auto& [flag, setting] : {std::pair{"trust-root-key", "trust_root_key"},
                                      std::pair{"version-signing-key", "version_signing_key"}}) {
    if (!commandLine.has_switch(flag)) continue;
    const std::string value = commandLine.switch_value(flag);
    const uint32_t error = vl3client_setLibConfigValue(setting, value.c_str());
    if (error != 0) {
      logger()->error("The voice library refuses --{} ({}): it keeps its own key", flag, error);
    } else {
      logger()->info("The voice library trusts the key of --{}", flag);
    }
  }
}

}  // namespace

// ---- the json_blobs store ----

std::optional<std::string> BindingJsonBlobs::readJsonBlob(const std::string& store, const std::string& key) {
  MainContext* context = MainContext::Get();
  if (!context) return std::nullopt;
  try {
    auto text = context->GetSettingsDatabase().TryGetValue(store, key);
    if (!text || text->empty()) return std::nullopt;
    return text;
  } catch (const std::exception& e) {
    if (auto log = logger()) log->error("Reading {} of {} failed: {}", key, store, e.what());
    return std::nullopt;
  }
}

void BindingJsonBlobs::saveJsonBlob(const std::string& key, const std::string& text) {
  MainContext* context = MainContext::Get();
  if (!context) return;
  try {
    context->GetSettingsDatabase().SetValueTx("json_blobs", key, text);
  } catch (const std::exception& e) {
    if (auto log = logger()) log->error("Saving {} failed: {}", key, e.what());
  }
}

// ---- construction and shutdown ----

VLBindingBrowser::VLBindingBrowser(boost::asio::io_context& io, const std::filesystem::path& config_directory)
    : VLBindingBrowserAccount(this),
      VLBindingBrowserAudio(static_cast<BindingJsonBlobs*>(this), this),
      VLBindingBrowserChannel(this),
      VLBindingBrowserClient(this),
      VLBindingBrowserExtensions(this),
      VLBindingBrowserGeneral(this, config_directory),
      VLBindingBrowserHotkey(this),
      VLBindingBrowserIdentity(this),
      VLBindingBrowserPermissions(this),
      VLBindingBrowserServer(this),
      VLBindingBrowserVLChat(this),
      VLBindingBrowserNotifications(this),
      VLBindingBrowserUi(this),
      m_updateManager(std::make_unique<UpdateManager>()),
      m_broadcaster(&isEventTarget),
      m_domainOperations(std::make_shared<BindingDomainOperations>(*this, *this, *this, *this)),
      // Until the side over the synchronised items is made, and for good when it cannot be: nothing is
      // answered as stored that would be gone at the next start.
      m_accountSide(std::make_shared<UnavailableAccountSide>(Avatar_Cache::Create())),
      m_uiGate(std::make_shared<UiCallbackGate>()) {
  // Other clients' user tags are checked with the account side for as long as the binding exists.
  clientlib::UserTagVerifier::instance()->enable(
      [this](const std::string& accountId, const std::string& tag, const std::string& token) {
        const auto side = accountSide();
        return side && side->checkUserTag(accountId, tag, token);
      });
  // The profile's folder names the hand-over this program listens on, now and after a refused close.
  // It serves from here on, while the rest is set up and before any window exists: what it takes then waits
  // for the page (onConnectRequested).
  m_configDirectory = config_directory;
  startHandOver();
  InitializeHotkeyThings();
  // The server images ("vl3image") download through the connections' records kept here.
  if (MainContext* context = MainContext::Get()) context->SetServerImageSource(std::make_shared<ConnectionServerImageSource>());
  // The video session channel: pipes to the web processes and the voice library's video-session records.
  m_videoSessions = VideoSessionSubscriberManagerImpl::create();
  m_mediaPipes = m_videoSessions;
  m_prefs = std::make_unique<PrefRegistry>(config_directory);
  m_prefs->AddObserver(this);
  m_prefs->RegisterPref(VLBindingBrowserHotkey::kExactMatchPref, false);
  m_prefs->RegisterPref("filetransfer.download_location", GetDownloadsDirectory().string());
  m_prefs->RegisterPref("application.minimize_to_tray", false);
  m_prefs->RegisterPref("application.ignore_exit_request", false);
  m_prefs->RegisterPref(kMuteOnLock, true);
  m_prefs->RegisterPref("application.language", std::string());
  m_prefs->RegisterPref("video.openh264_support", true);
  m_prefs->RegisterPref(VLBindingBrowserClient::kStunHostsPref, VLBindingBrowserClient::kDefaultStunHosts);
  registerHotkeyPrefObserver(*m_prefs);
  m_prefs->Load();
  const auto command_line = ProcessCommandLine();
  // The trust switches go first, before any thread reads the one process-wide root: the account side checks
  // a kept session's identity against it on its own thread as it starts. The library takes them once it runs.
  initClientLibrary(GetLogsDirectory(*command_line), GetExecutableDirectory());
  applyTrustSwitches(*command_line);
  // "--account-ca-file" adds trust anchors for the account services (a test CA), as "--update-ca-file" does
  // for the update service.
  startAccountSide(config_directory,
                   command_line->has_switch("account-ca-file") ? command_line->switch_value("account-ca-file") : std::string());
  // No account is signed in: as the account side reports its disconnected state, the default profile's
  // hotkeys are bound (and the profile made on a first start).
  ReloadHotkeys();
  m_monitors = std::make_unique<SystemMonitors>(io, kMonitorWindowName, kMonitorWindowClass);

  setUpFirstStart();  // its identity comes from the voice library
  // The pages' sound plays through a library connection of its own, made at the first page stream.
  if (m_ownsLibrary) setAudioBridge(std::make_shared<PlaybackAudioBridge>());
  const std::string codec = (GetCacheDirectory(*command_line) / "libopenh264.so").string();
  vl3client_setOpenH264LibraryPath(codec.c_str());
  const std::string ffmpeg = readJsonBlob("json_blobs", "ffmpeg_user_data").value_or(std::string());
  if (vl3client_setFFmpegUserData(ffmpeg.c_str()) == 1538) logger()->warn("The stored FFmpeg settings are no JSON");

  m_lockConnection = m_monitors->ConnectLock([this] { muteOnSessionLock(); });
  m_unlockConnection = m_monitors->ConnectUnlock([this] { unmuteOnSessionUnlock(); });
  m_monitors->Start();
  registerMethods();
  // The object store's own messages wait for their replies in this binding's registry.
  if (const auto objectStore = s3::S3FileTransfer::instance()) objectStore->setReturnCodeManager(&m_returnCodeManager);
  VLBindingBrowserClient::initialize();
  checkCrashReports();
  // The chat library may report from its threads at any time; its events go out once the broadcaster exists.
  openChatEvents();
  // Without a reachable, unlocked keyring the channel passwords last this session: the page says so, once.
  setChannelPasswordNotice([] {
    if (auto binding = instance()) binding->sendEventToFrame(kChannelPasswordsSessionOnly, PropertyMap());
  });
  // So do the settings records when their secret had to go to a key file (a page that loads later asks).
  sync::set_record_seal_notice([] {
    if (auto binding = instance()) binding->sendEventToFrame(kRecordsSecretInKeyFile, PropertyMap());
  });
  // Last: its checker announces through this whole binding.
  m_updateManager = std::make_unique<UpdateManagerImpl>(*this);
}

VLBindingBrowser::~VLBindingBrowser() {
  m_shuttingDown = true;
  // A hand-over from here on finds no listener, so its start waits for this program to end and starts anew,
  // rather than handing its link to a program that would drop it.
  stopHandOver();
  // The account side's reports may come from its threads at any time: none reaches the pages from here on.
  m_uiGate->close();
  // First: the update checker's thread ends before anything it announces through goes.
  m_updateManager = std::make_unique<UpdateManager>();
  setChannelPasswordNotice(nullptr);
  sync::set_record_seal_notice(nullptr);
  // The chat library's callbacks reach the pages and the account side through members that go below.
  shutdownChat();
  // No fired hotkey or recorded combination reaches the members that go below.
  shutdownHotkeyThings();
  clientlib::UserTagVerifier::instance()->disable();
  // Lookups under way would report to members that go before the server domain does.
  stopResolver();
  if (const auto objectStore = s3::S3FileTransfer::instance()) objectStore->setReturnCodeManager(nullptr);
  m_prefs->ClearObservers();
  m_monitors->Stop();
  m_lockConnection.disconnect();
  m_unlockConnection.disconnect();
  stopPowerDbMeterThread();
  // A level search uses the library, the account side and the event gate, which all go before the domain.
  stopImprovement(true);
  // The pages' sound connection goes while the library still runs; an engine thread may still hold the bridge.
  if (auto bridge = std::dynamic_pointer_cast<PlaybackAudioBridge>(audioBridge())) bridge->close();
  setAudioBridge(nullptr);
  // So do the video session channel's pipes and stream sound.
  m_videoSessions->close();
  shutdownClientLibrary();
  m_connectionStore.erase(0);
  // No connection, chat or hotkey asks the account side any more: its data is kept, then it goes.
  stopAccountSide();
}

void VLBindingBrowser::startAccountSide(const std::filesystem::path& config_directory, const std::string& ca_file) {
  m_configDirectory = config_directory;
  const ServiceRedirects& redirects = loadSyncRedirects(config_directory);
  // Without the main context there is no settings database to keep the items in (a binding of a tool or a
  // test): the refusing side stays, and the desktop's keyring is not asked for the records' secret.
  if (!MainContext::Get()) return;
  try {
    sync::Sync_Options options;
    options.factory.ca_file = ca_file;
    auto controller = std::make_unique<sync::Sync>(sync::api_endpoints_of(redirects), sync::web_info_of(redirects),
                                                   std::move(options));
    (*controller)->init("");
    (*controller)->try_login();
    auto myVelmora = std::make_unique<MyVelmora>(this);
    myVelmora->init(std::move(controller), init_myvl_ui_callbacks(m_broadcaster, m_uiGate), redirects.badges_info.url);
    auto side = std::make_shared<SyncAccountSide>(*myVelmora, Avatar_Cache::Create());
    m_vlchatAccount = std::make_unique<myvelmora::VLChat_Account_Link>(*myVelmora);
    m_myVelmora = std::move(myVelmora);
    m_syncSide = side;
    setAccountSide(std::move(side));
    VLChat_Impl::setAccountServices(m_vlchatAccount->services());
  } catch (const std::exception& e) {
    if (auto log = logger()) log->error("The synchronised items are not available: {}; nothing can be stored this run", e.what());
    // A restart's stopped side must not stay behind: writes are refused from here on, as with no side made.
    setAccountSide(std::make_shared<UnavailableAccountSide>(Avatar_Cache::Create()));
  }
}

void VLBindingBrowser::restartAccountServices(const std::string& ca_file) {
  const auto installed = accountSide();
  const bool own = m_syncSide && installed == m_syncSide;
  stopAccountSide();
  m_syncSide.reset();
  startAccountSide(m_configDirectory, ca_file);
  if (!own) setAccountSide(installed);
}

void VLBindingBrowser::setUpFirstStart() {
  if (!m_myVelmora || !m_syncSide) return;
  uint32_t state = 1;
  m_myVelmora->account_setup()->get_account_state([&state](uint32_t s) { state = s; });
  if (state != 0) return;
  m_syncSide->createDefaultIdentity(VLBindingBrowserServer::kDefaultNickname, [](uint32_t error) {
    if (auto log = logger(); log && error != 0) log->error("The first start's default identity was not made: {}", error);
  });
}

void VLBindingBrowser::stopAccountSide() {
  if (!m_myVelmora) return;
  if (m_syncSide) m_syncSide->detach();
  // The chat domain keeps the account's parts it holds now: they answer as if there were no account.
  VLChat_Impl::setAccountServices({});
  if (m_vlchatAccount) m_vlchatAccount->detach();
  m_vlchatAccount.reset();
  m_myVelmora->shutdown();
  m_myVelmora.reset();
}

std::shared_ptr<IAccountSide> VLBindingBrowser::accountSide() const {
  std::lock_guard lock(m_accountLock);
  return m_accountSide;
}

void VLBindingBrowser::setAccountSide(std::shared_ptr<IAccountSide> side) {
  std::lock_guard lock(m_accountLock);
  m_accountSide = std::move(side);
}

void VLBindingBrowser::setSharesAccountIdentity(uint64_t connectionId, bool shares) {
  std::lock_guard lock(m_accountLock);
  m_identitySharing[connectionId] = shares;
}

std::unordered_map<uint64_t, bool> VLBindingBrowser::accountIdentitySharing() const {
  std::lock_guard lock(m_accountLock);
  return m_identitySharing;
}

cef::Ref_Ptr<VLBindingBrowser> VLBindingBrowser::instance() {
  MainContext* context = MainContext::Get();
  const cef::Ref_Ptr<I_Api_Binding> binding = context ? context->GetApiBinding() : nullptr;
  return cef::Ref_Ptr<VLBindingBrowser>(dynamic_cast<VLBindingBrowser*>(binding.get()));
}

cef::Ref_Ptr<I_Api_Binding> VLBindingBrowser::makeForMainContext(boost::asio::io_context& io,
                                                               const std::filesystem::path& config) {
  return cef::make_ref<VLBindingBrowser>(io, config);
}

void VLBindingBrowser::initClientLibrary(const std::filesystem::path& logsDirectory,
                                         const std::filesystem::path& executableDirectory) {
  try {
    m_callbacks = m_events.install([this] { return noBrowsers() || m_shuttingDown.load(); },
                                   [this]() -> clientlib::ConnectionStore& { return m_connectionStore; },
                                   [this]() -> clientlib::ReturnCodeManager& { return m_returnCodeManager; },
                                   [sessions = m_videoSessions]() -> VideoSessionSubscriberManager& {
                                     return *sessions;
                                   });
  } catch (const std::exception& e) {
    // Another sink serves the library in this process: it stays in charge of the library.
    logger()->error("The voice library's events do not reach this client: {}", e.what());
    return;
  }
  const std::string logs = logsDirectory.string();
  const std::string resources = executableDirectory.string();
  const uint32_t error =
      vl3client_initClientLib(&m_callbacks.functions, &m_callbacks.rare, kLibraryLogToHost, logs.c_str(), resources.c_str());
  if (error != 0) logger()->error("The voice library does not start: {}", error);
  m_ownsLibrary = true;
}

void VLBindingBrowser::shutdownClientLibrary() {
  if (!m_ownsLibrary) return;
  clientlib::shutDownLibrary("");
  clientlib::uninstallCallbacks(m_events, m_events);
  m_ownsLibrary = false;
}

void VLBindingBrowser::registerMethods() { registerAllMethods(*this); }

void VLBindingBrowser::registerMethod(const std::string& name, std::unique_ptr<MessageBindingBase> binding) {
  auto& entry = m_methodBindings[name];
  std::unique_ptr<MessageBindingBase> earlier = std::exchange(entry, std::move(binding));
}

MessageBindingBase* VLBindingBrowser::findMethod(const std::string& name) const {
  const auto it = m_methodBindings.find(name);
  return it == m_methodBindings.end() ? nullptr : it->second.get();
}

std::filesystem::path VLBindingBrowser::crashReportDirectory() {
  return std::filesystem::path(cef::user_data_path()) / "Crashpad" / "reports";
}

void VLBindingBrowser::checkCrashReports() {
  MainContext* context = MainContext::Get();
  if (!context) return;
  SettingsDatabase& settings = context->GetSettingsDatabase();
  std::optional<std::string> stored;
  try {
    stored = settings.TryGetValue("General", "crash_reports");
  } catch (const std::exception& e) {
    logger()->error("The known crash reports cannot be read: {}", e.what());
  }
  const std::vector<std::string> known = stored ? splitNames(*stored) : std::vector<std::string>();
  std::vector<std::string> listed;
  std::error_code ec;
  if (std::filesystem::is_directory(crashReportDirectory(), ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(crashReportDirectory(), ec)) {
      listed.push_back(entry.path().filename().string());
    }
  }
  std::sort(listed.begin(), listed.end());
  const std::set<std::string> knownSet(known.begin(), known.end());
  m_hasUnseenCrashReports =
      !listed.empty() && (known.empty() || std::any_of(listed.begin(), listed.end(), [&](const std::string& name) {
                            return knownSet.count(name) == 0;
                          }));
  std::string joined;
  for (size_t i = 0; i < listed.size(); ++i) joined += (i ? "," : "") + listed[i];
  try {
    settings.SetValueTx("General", "crash_reports", joined);
  } catch (const std::exception& e) {
    logger()->error("The crash reports seen cannot be stored: {}", e.what());
  }
}

bool VLBindingBrowser::HandOverListening() const {
  auto* server = dynamic_cast<connect_ipc::IPC_Server_Shmem*>(m_handOver.get());
  return server && server->Listening();
}

void VLBindingBrowser::setUpdateManager(std::unique_ptr<UpdateManager> manager) {
  m_updateManager = manager ? std::move(manager) : std::make_unique<UpdateManager>();
}

void VLBindingBrowser::setMediaPipeHandler(std::shared_ptr<VideoSessionCommunicationHandler> handler) {
  m_mediaPipes = std::move(handler);
}

void VLBindingBrowser::setDomainOperations(std::shared_ptr<I_Domain_Operations> operations) {
  m_domainOperations = operations ? std::move(operations) : std::make_shared<BindingDomainOperations>(*this, *this, *this, *this);
}

// ---- preferences ----

VariantType VLBindingBrowser::getPref(const std::string& name) const {
  auto value = m_prefs->Get(name);
  return value ? *value : VariantType();
}

void VLBindingBrowser::OnPrefChanged(const std::string& name) {
  if (m_shuttingDown) return;
  const auto value = m_prefs->Get(name);
  broadcastEventWithValues("prefValueChanged", name, value ? *value : VariantType(std::string()));
}

void VLBindingBrowser::OnPrefsLoaded(bool) {
  PrefRegistry::PrefMap values = m_prefs->GetAll();
  PropertyMap all(values.begin(), values.end());
  for (auto& [name, value] : m_prefs->GetAllDefaults()) all.emplace(name, value);
  sendEventToFrame("prefValuesLoaded", all);
}

// ---- files and transfers ----

std::filesystem::path VLBindingBrowser::GetDownloadLocation() const {
  const VariantType pref = getPref("filetransfer.download_location");
  if (const auto* text = std::get_if<std::string>(&pref.base()); text && !text->empty()) return *text;
  return GetDownloadsDirectory();
}

void VLBindingBrowser::addDownloadedFile(const std::filesystem::path& path) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(m_filesLock);
  if (std::find(m_downloadedFiles.begin(), m_downloadedFiles.end(), path) == m_downloadedFiles.end()) {
    m_downloadedFiles.push_back(path);
  }
}

std::vector<std::filesystem::path> VLBindingBrowser::downloadedFiles() const {
  std::lock_guard<std::mutex> lock(m_filesLock);
  return m_downloadedFiles;
}

std::optional<std::string> VLBindingBrowser::cachedChannelPassword(uint64_t connection_id, uint64_t channel_id) const {
  std::optional<std::string> password;
  withConnection(m_connectionStore, "getCachedPw", connection_id,
                 [&](Connection& record) { password = record.getCachedPassword(channel_id); });
  return password;
}

bool VLBindingBrowser::hasActiveTransfers(bool include_pending) const {
  if (auto store = decentral::FiletransferStore::get_instance(); store && store->hasActiveTransfers(include_pending)) {
    return true;
  }
  if (avatarUploadsRunning() > 0) return true;
  bool active = false;
  m_connectionStore.for_each([&](uint64_t, const Connection& record) {
    active = active || record.getFiletransferManager().hasActiveTransfers(include_pending) ||
             record.getActiveUiTransfers() != 0;
  });
  return active;
}

bool VLBindingBrowser::hasLiveConnections() const { return m_connectionStore.size() > 0; }

std::vector<std::string> VLBindingBrowser::GetPreviewFiles() const {
  std::lock_guard<std::mutex> lock(m_filesLock);
  return m_previewFiles;
}

void VLBindingBrowser::SetPreviewFiles(std::vector<std::string> files) {
  std::lock_guard<std::mutex> lock(m_filesLock);
  m_previewFiles = std::move(files);
}

void VLBindingBrowser::AddPreviewFiles(const std::vector<std::string>& files) {
  std::lock_guard<std::mutex> lock(m_filesLock);
  for (const auto& file : files) {
    if (file.empty() || std::find(m_previewFiles.begin(), m_previewFiles.end(), file) != m_previewFiles.end()) continue;
    m_previewFiles.push_back(file);
  }
}

// ---- session-lock muting ----

// A missing or non-boolean preference counts as on.
bool VLBindingBrowser::muteOnLockEnabled() const {
  const VariantType pref = getPref(kMuteOnLock);
  return !std::holds_alternative<bool>(pref) || std::get<bool>(pref);
}

// The connections are listed first and the library asked outside the store's lock: a stop on the UI thread
// holds the connection's lock in the library while its end takes the store's, the reverse order.
std::vector<uint64_t> VLBindingBrowser::connectionIds(bool mutedOnLockOnly) const {
  std::vector<uint64_t> ids;
  m_connectionStore.for_each([&](uint64_t id, Connection& record) {
    if (!mutedOnLockOnly || record.isMutedOnLock()) ids.push_back(id);
  });
  return ids;
}

void VLBindingBrowser::muteOnSessionLock() {
  if (!muteOnLockEnabled()) return;
  for (const uint64_t id : connectionIds(false)) {
    int32_t muted = 0;
    // Whether the microphone was muted is unknown: unlocking must not unmute it.
    const bool mute = vl3client_getClientSelfVariableAsInt(id, kClientInputMuted, &muted) == 0 && muted != 1;
    m_connectionStore.with(id, [&](Connection& record) { record.setMutedOnLock(mute); });
    if (mute) vl3client_setClientSelfVariableAsInt(id, kClientInputMuted, 1);
  }
}

void VLBindingBrowser::unmuteOnSessionUnlock() {
  if (!muteOnLockEnabled()) return;
  for (const uint64_t id : connectionIds(true)) vl3client_setClientSelfVariableAsInt(id, kClientInputMuted, 0);
}

// ---- dispatch ----

void VLBindingBrowser::onProcessMessage(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                        cef::Process_Id source, cef::Ref_Ptr<cef::Process_Message> message) {
  if (noBrowsers() || !message) return;
  if (!cef::currently_on(cef::Thread_Id::UI)) {
    // The binding is looked up again on the UI thread: it may be gone by then.
    cef::post_task(cef::Thread_Id::UI, [browser, frame, source, copy = message->copy()]() mutable {
      if (auto binding = instance()) binding->onProcessMessage(browser, frame, source, copy);
    });
    return;
  }
  dispatch(std::move(browser), std::move(frame), source, std::move(message));
}

void VLBindingBrowser::dispatch(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                cef::Process_Id source, cef::Ref_Ptr<cef::Process_Message> message) {
  const std::string name = message->name();
  const bool ready = name == kRendererReady;
  const bool call = name.size() >= kMethodPrefixLength && name.compare(0, kMethodPrefixLength, kMethodPrefix) == 0;
  if (!ready && !call) return;
  // Only the web UI drives the API: a page of another origin, or a frame it embeds, is refused.
  const std::string url = frame ? frame->url() : std::string();
  if (!frame || !isEventTarget(url)) {
    logger()->warn("A message {} from a frame that is not the web UI is dropped: {}", name, url);
    return;
  }
  if (ready) {
    using namespace com::velmora::logging;
    logMessage("Renderer is ready", LogLevel_DEBUG, "", 0);
    // A new page (a reload among them) has not registered its listeners yet, and knows no microphone test: one
    // the page before it left running ends.
    if (browser && frame->is_main()) {
      m_heldLinks.pageLoads(browser->identifier());
      m_pagesGone.erase(browser->identifier());
      if (isMainWindow(*browser)) audioTestRecorder().endTest();
    }
    if (!m_mediaPipes || !browser) return;
    const int pipe = m_mediaPipes->openPipeForBrowser(browser->identifier());
    if (pipe < 0) return;
    logMessage("Sending media stream handle to renderer", LogLevel_DEBUG, "", 0);
    if (auto main = browser->main_frame()) {
      main->send_descriptor("1", pipe);
    } else {
      ::close(pipe);
    }
    return;
  }
  const std::string method = name.substr(kMethodPrefixLength);
  MessageBindingBase* binding = findMethod(method);
  if (!binding) return;
  // A member that throws (a domain not built yet among them) must not unwind through the UI loop; the call
  // stays unanswered, as the page's unknown methods do.
  try {
    binding->invoke(frame, source, message->argument_list());
  } catch (const std::exception& e) {
    logger()->error("{}: {}", method, e.what());
  } catch (...) {
    logger()->error("{}: unknown exception", method);
  }
  // The links kept for the page follow the answer, which holds the command line's own: the later ones win.
  if (method == kPageListensCall && browser && frame->is_main()) {
    // A page that loads while the hotkey helper is away learns it as a page that saw it go did.
    MainContext* context = MainContext::Get();
    InputManager* input = context ? context->GetInputManager() : nullptr;
    if (input && !input->HelperConnected())
      sendEventToFrame(HotkeyHelper::kChangedEvent, PropertyMap{{"connected", false}});
    const std::vector<std::string> links = m_heldLinks.pageListens(browser->identifier(), frame);
    for (const auto& link : links) broadcastEventWithValues("vlinvite_onConnectRequested", link);
    if (!links.empty()) showFirstWindow();
  }
}

void VLBindingBrowser::addBrowser(cef::Ref_Ptr<cef::Browser> browser) { m_broadcaster.addBrowser(std::move(browser)); }

void VLBindingBrowser::removeBrowser(cef::Ref_Ptr<cef::Browser> browser) {
  if (!browser) return;
  const auto browsers = m_broadcaster.browsers();
  const bool found = std::any_of(browsers.begin(), browsers.end(), [&](const auto& b) { return b->is_same(*browser); });
  if (found && browsers.size() == 1) {
    if (auto store = decentral::FiletransferStore::get_instance()) store->clear();
    m_heldLinks.clear();
  }
  if (found) m_broadcaster.removeBrowser(*browser);
  m_heldLinks.browserGone(browser->identifier());
}

void VLBindingBrowser::stopHandOver() {
  if (m_handOver) m_handOver->received.disconnect_all_slots();
  m_handOver.reset();
}

void VLBindingBrowser::startHandOver() {
  if (m_handOver) return;
  try {
    // Connected as it is made: a second start counts its link as handed over once the listener took it.
    m_handOver = connect_ipc::create_ipc_server(m_configDirectory, [this](std::string text) { onConnectRequested(text); });
  } catch (const std::exception& e) {
    logger()->error("The hand-over listener does not start: {}", e.what());
  }
}

void VLBindingBrowser::onCloseRefused() {
  if (m_shuttingDown || noBrowsers()) return;
  startHandOver();
}

void VLBindingBrowser::onBrowserBeforeClose(cef::Ref_Ptr<cef::Browser> browser) {
  // Answers for the frames of other browsers stay pending; an answer to a closed frame vanishes when sent.
  if (noBrowsers()) m_returnCodeManager.clear();
  // The last window went: the program ends, and has nowhere to show a link.
  if (noBrowsers()) stopHandOver();
  if (m_mediaPipes && browser) m_mediaPipes->closePipeForBrowser(browser->identifier());
  if (browser) m_pagesGone.erase(browser->identifier());
}

void VLBindingBrowser::onPageGone(cef::Ref_Ptr<cef::Browser> browser, bool reloading) {
  if (!browser || m_shuttingDown || !isMainWindow(*browser)) return;
  if (reloading)
    m_pagesGone.erase(browser->identifier());
  else
    m_pagesGone.insert(browser->identifier());
  audioTestRecorder().endTest();
  vl3client_stopAllCapture();
  logger()->warn("The page is gone{}: no connection captures until a page names the one in use",
                 reloading ? " (it loads again)" : " and is not loaded again");
}

void VLBindingBrowser::onConnectRequested(const std::string& text) {
  const bool show = text == connect_ipc::kShowRequest;
  // No browsers means the last one went (the program ends); before the first one exists a link waits for its
  // page like any other, since the start that handed it over has ended, counting it as done.
  if ((!show && !IsClientUrl(text)) || noBrowsers() || m_shuttingDown) return;
  if (!cef::currently_on(cef::Thread_Id::UI)) {
    cef::post_task(cef::Thread_Id::UI, [text] {
      if (auto binding = instance()) binding->onConnectRequested(text);
    });
    return;
  }
  if (!show && m_heldLinks.listening()) {
    broadcastEventWithValues("vlinvite_onConnectRequested", text);
  } else if (!show) {
    const bool keptAll = m_heldLinks.hold(text);
    logger()->info("{} ({} waiting)", kLinkWaitsForPage, m_heldLinks.size());
    if (!keptAll) logger()->warn("The oldest handed-over link that waited for the page is dropped");
  }
  showFirstWindow();
}

void VLBindingBrowser::showFirstWindow() {
  const auto browsers = m_broadcaster.browsers();
  MainContext* context = MainContext::Get();
  RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
  if (browsers.empty() || !manager) return;
  if (auto window = manager->GetWindowForBrowser(browsers.front()->identifier())) window->Show(RootWindow::ShowNormal);
}

// ---- events ----

void VLBindingBrowser::sendEventToFrame(const std::string& name, const PropertyMap& payload) {
  m_broadcaster.broadcastEventWithValues(name, payload);
}

void VLBindingBrowser::sendStringEventToFrame(const std::string& name, std::string payload) {
  m_broadcaster.broadcastEventWithValues(name, payload);
}

void VLBindingBrowser::sendListEventToFrame(const std::string& name, const std::vector<PropertyMap>& payload) {
  m_broadcaster.broadcastEventWithMaps(name, payload);
}

void VLBindingBrowser::sendEventValue(const std::string& name, double value) {
  m_broadcaster.broadcastEventWithNumber(name, value);
}

void VLBindingBrowser::broadcastEvent(const std::string& name) { m_broadcaster.broadcastEvent(name); }

void VLBindingBrowser::broadcastEventWithValues(const std::string& name, const std::string& text) {
  m_broadcaster.broadcastEventWithValues(name, text);
}

void VLBindingBrowser::broadcastEventWithValues(const std::string& name, const std::string& text,
                                                const VariantType& value) {
  m_broadcaster.broadcastEventWithValues(name, text, value);
}

}  // namespace com::velmora::client::ui
