#include "shell/main_context.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "cef/log.h"
#include "cef/schemes.h"
#include "cef/url.h"
#include "decentral/filetransfer_store.h"
#include "decentral/s3_file_transfer_impl.h"
#include "decentral/token_cache.h"
#include "decentral/well_known_cache.h"
#include "input/ipc/io_thread.h"
#include "input/ipc/pipe_controller.h"
#include "resources/asset_cache.h"
#include "resources/resource_environment.h"
#include "resources/server_image_file_cache.h"
#include "resources/server_image_source.h"
#include "shell/app_log.h"
#include "shell/directories.h"
#include "input/ipc/ipc_log.h"
#include "remote_apps/websockets_request_handler.h"
#include "remote_apps/websockets_server.h"
#include "shell/file_cache_db.h"
#include "shell/hotkey_helper.h"
#include "shell/root_window_manager.h"
#include "shell/scheme_handler_factory.h"
#include "updater/logger.h"
#include "voice_bridge/channel_password_vault.h"
#include "voice_bridge/token_cache.h"
#include "velmora_common_lib/src/io_context_worker.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::client::ui {
namespace {

constexpr char kInitialUrlOverride[] = "initial-url-override";
constexpr char kBrowserLogName[] = "cef.log";
constexpr char kFileCacheName[] = "file_cache.data";
// Trust anchors (a test CA) beside the system's for what the process's HTTP client fetches from voice servers'
// HTTPS services (their well-known documents, the chat's file tokens), as "--account-ca-file" does for the
// account services.
constexpr char kServerCaFile[] = "server-ca-file";

MainContext* g_main_context = nullptr;

// The stored level as the C library reads a decimal number (leading blanks and a sign, trailing text
// ignored); none without digits or outside the log's levels.
std::optional<spdlog::level::level_enum> parse_log_level(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < spdlog::level::trace || value > spdlog::level::off) return std::nullopt;
  return static_cast<spdlog::level::level_enum>(value);
}

// Scheme, host and port of a URL, compared as the origin check wants; false when the URL does not parse.
bool origin_parts(const std::string& url, cef::URL_Parts& parts) { return !url.empty() && cef::parse_url(url, parts); }

// What the resource handlers take from the shell, while the main context lives.
class Main_Context_Resources final : public IResourceEnvironment {
 public:
  explicit Main_Context_Resources(MainContext& context) : m_context(context) {}
  std::shared_ptr<spdlog::logger> GetLogger() override { return m_context.GetLogger(); }
  std::shared_ptr<AssetCache> GetAssetCache() override { return m_context.GetAssetCache(); }
  std::filesystem::path GetCacheDirectory() override { return ui::GetCacheDirectory(*m_context.GetCommandLine()); }
  std::filesystem::path GetExecutableDirectory() override { return ui::GetExecutableDirectory(); }
  std::filesystem::path GetExtensionsDirectory() override { return m_context.GetExtensionsDirectory(); }
  http_v2::Http_Client* GetHttpClient() override { return m_context.GetHttpClient(); }
  http_v2::Http_Client* GetImageHttpClient() override { return m_context.GetImageHttpClient(); }
  std::shared_ptr<decentral::TokenCache> GetTokenCache() override { return decentral::getTokenCache(); }
  std::shared_ptr<IServerImageSource> GetServerImageSource() override { return m_context.GetServerImageSource(); }

 private:
  MainContext& m_context;
};

}  // namespace

MainContext::MainContext(cef::Ref_Ptr<cef::Command_Line> command_line, int process_kind)
    : m_command_line(std::move(command_line)) {
  if (!m_command_line) m_command_line = cef::Command_Line::create();
  m_io_worker = std::make_unique<IoContextWorker>();
  http_v2::Client_Settings http_settings;
  http_settings.timeout_seconds = 10;
  if (m_command_line->has_switch(kServerCaFile)) http_settings.ca_file = m_command_line->switch_value(kServerCaFile);
  m_image_http_client = std::make_unique<http_v2::Http_Client>(m_io_worker->GetIoContext(), http_settings);
  m_http_client = std::make_unique<http_v2::Http_Client>(m_io_worker->GetIoContext(), std::move(http_settings));
  m_asset_cache = std::make_shared<AssetCache>();
  g_main_context = this;
  if (process_kind == 0 || process_kind == 1) {
    const char* name = process_kind == 0 ? kBrowserLogFileName : kRendererLogFileName;
    m_logger = SetUpAppLog(name, GetLogsDirectory(*m_command_line));
    updater::set_logger(m_logger);   // the updater's lines go to the client's log
  }
  SetResourceEnvironment(std::make_shared<Main_Context_Resources>(*this));
}

MainContext::~MainContext() {
  // Also on a start that failed: the helper's pipe closes below, and its end is read by the reaping there.
  if (m_hotkey_helper) m_hotkey_helper->StopWatching();
  // Also where no quit ran (a host that ends the context itself): a keyring still waiting for its unlock
  // prompt holds the I/O worker, and the join below, until the vault's store is cancelled.
  stopChannelPasswordVault();
  // The transfer objects end their transfers on the I/O worker, and the caches use the HTTP client.
  StopFileTransfers();
  // The worker's last handlers and the HTTP client's callbacks still find the main context: both stop first.
  m_http_client.reset();
  m_image_http_client.reset();
  m_io_worker.reset();
  Log("Main context: HTTP client and I/O worker stopped");
  SetResourceEnvironment(nullptr);
  g_main_context = nullptr;
  m_root_window_manager.reset();
  // The server's buttons are providers of the input manager: it goes first.
  SetRemoteAppsServer(nullptr);
  {
    std::lock_guard<std::mutex> lock(m_binding_mutex);
    m_binding.reset();
  }
  // After the binding, before the settings database.
  m_input_manager.reset();
  ipc::SetLogger(nullptr);   // the application's log goes below
  Log("Main context: input manager released");
  if (m_hotkey_pipe >= 0) ::close(m_hotkey_pipe);
  // Its pipe is closed: the helper ends by itself, and is reaped while the log is still there.
  m_hotkey_helper.reset();
  m_file_cache.reset();
  m_asset_cache.reset();
  Log("Main context released");
  updater::set_logger(nullptr);
  m_logger.reset();
  // Last: the log is written out before the context is gone.
  TearDownAppLog();
}

MainContext* MainContext::Get() { return g_main_context; }

void MainContext::Log(const char* line) const {
  if (m_logger) m_logger->info(line);
}

boost::asio::io_context& MainContext::GetIoContext() { return m_io_worker->GetIoContext(); }

cef::Ref_Ptr<I_Api_Binding> MainContext::GetApiBinding() const {
  std::lock_guard<std::mutex> lock(m_binding_mutex);
  return m_binding;
}

std::shared_ptr<Websockets_Server> MainContext::GetRemoteAppsServer() const {
  std::lock_guard<std::mutex> lock(m_binding_mutex);
  return m_remote_apps_server;
}

void MainContext::SetRemoteAppsServer(std::shared_ptr<Websockets_Server> server) {
  std::shared_ptr<Websockets_Server> old;
  std::lock_guard<std::mutex> lock(m_binding_mutex);
  old = std::exchange(m_remote_apps_server, std::move(server));
}

std::shared_ptr<IServerImageSource> MainContext::GetServerImageSource() const {
  std::lock_guard<std::mutex> lock(m_binding_mutex);
  return m_server_image_source;
}

void MainContext::SetServerImageSource(std::shared_ptr<IServerImageSource> source) {
  std::shared_ptr<IServerImageSource> old;
  std::lock_guard<std::mutex> lock(m_binding_mutex);
  old = std::exchange(m_server_image_source, std::move(source));
}

std::shared_ptr<decentral::WellKnownCache> MainContext::GetWellKnownCache() const {
  std::lock_guard<std::mutex> lock(m_binding_mutex);
  return m_running && m_binding ? m_well_known : nullptr;
}

std::shared_ptr<decentral::TokenCache_Impl> MainContext::GetTokenCache() const {
  std::lock_guard<std::mutex> lock(m_binding_mutex);
  return m_running && m_binding && m_well_known ? m_token_cache : nullptr;
}

void MainContext::ReplaceWellKnownCache(std::shared_ptr<decentral::WellKnownCache> cache) {
  std::shared_ptr<decentral::WellKnownCache> old;
  std::lock_guard<std::mutex> lock(m_binding_mutex);
  old = std::exchange(m_well_known, std::move(cache));
}

void MainContext::StartFileTransfers() {
  auto well_known = std::make_shared<decentral::WellKnownCache>(m_http_client.get(), m_logger);
  // A channel's kept password, when the caller gave none, comes from the connection's record.
  auto passwords = [](uint64_t connection_id, uint64_t channel_id) -> std::optional<std::string> {
    MainContext* context = MainContext::Get();
    auto binding = context ? context->GetApiBinding() : nullptr;
    if (!binding) return std::nullopt;
    return binding->cachedChannelPassword(connection_id, channel_id);
  };
  auto provider = [] {
    MainContext* context = MainContext::Get();
    return context ? context->GetWellKnownCache() : nullptr;
  };
  auto tokens = std::make_shared<decentral::TokenCache_Impl>(m_http_client.get(), provider, passwords, m_logger);
  {
    std::lock_guard<std::mutex> lock(m_binding_mutex);
    m_well_known = std::move(well_known);
    m_token_cache = tokens;
  }
  decentral::setTokenCache(std::move(tokens));
  decentral::FiletransferStore::set_instance(
      std::make_shared<decentral::FiletransferStore_Impl>(GetIoContext(), m_logger, provider,
                                                          m_command_line->switch_value(kServerCaFile)));
}

void MainContext::StopFileTransfers() {
  s3::S3FileTransfer::set_instance(nullptr);
  decentral::FiletransferStore::set_instance(nullptr);
  decentral::setTokenCache(nullptr);
  std::shared_ptr<decentral::TokenCache_Impl> tokens;
  std::shared_ptr<decentral::WellKnownCache> well_known;
  {
    std::lock_guard<std::mutex> lock(m_binding_mutex);
    tokens = std::move(m_token_cache);
    well_known = std::move(m_well_known);
  }
}

void MainContext::StartRemoteApps() {
  auto server = std::make_shared<Websockets_Server>(Websockets_Server::ProgramEnvironment(m_input_manager.get()));
  server->AddRequestHandler(
      std::make_unique<Websockets_Request_Handler>(*server, Websockets_Request_Handler::ProgramEnvironment()));
  server->Start();
  SetRemoteAppsServer(std::move(server));
}

void MainContext::PopulateSettings(cef::Settings& settings) {
  std::filesystem::path log_file = GetLogsDirectory(*m_command_line) / kBrowserLogName;
  std::error_code ec;
  auto size = std::filesystem::file_size(log_file, ec);
  if (!ec && size > static_cast<uintmax_t>(kMaxBrowserLogBytes)) std::filesystem::remove(log_file, ec);
  settings.log_file = log_file.string();
  settings.root_cache_path = GetCacheDirectory(*m_command_line).string();
  settings.cache_path = settings.root_cache_path;
}

bool MainContext::InitializeBrowserProcess(const cef::Main_Args& args, const cef::Settings& settings,
                                           cef::Ref_Ptr<cef::App> app, int hotkey_pipe, cef::Init_Result* result) {
  m_hotkey_pipe = hotkey_pipe;
  cef::Init_Result started = cef::initialize(args, settings, app);
  if (result) *result = started;
  if (started != cef::Init_Result::Started) return false;
  Log("Embedded browser started");

  std::filesystem::path config_directory = GetConfigDirectory(*m_command_line);
  m_root_window_manager = std::make_unique<RootWindowManager>(config_directory);
  std::filesystem::path database = config_directory / SettingsDatabase::kFileName;
  if (!m_settings_database.Open(database)) {
    if (m_logger) m_logger->error("The settings database {} cannot be opened (in use by another program, or damaged)", database.string());
    return false;
  }
  std::string log_level = m_settings_database.GetValueOr("General", "log_level", "2");

  // The hotkey helper's records are read on the pipe library's I/O thread; without a helper the manager
  // still serves the client's own input providers.
  ipc::StartIOThread();
  if (m_logger) ipc::SetLogger(m_logger);
  std::shared_ptr<ipc::PipeController> hotkey_controller;
  if (m_hotkey_pipe >= 0) hotkey_controller = ipc::PipeController::Create(ipc::ScopedDescriptor(std::exchange(m_hotkey_pipe, -1)));
  m_input_manager = std::make_unique<InputManager>(std::move(hotkey_controller));
  if (m_hotkey_helper) {
    // A helper that ends is started again, its records coming through its new pipe; meanwhile the pages say
    // that the hotkeys do not work.
    const auto tell = [this](bool connected) {
      if (auto binding = GetApiBinding())
        binding->sendEventToFrame(HotkeyHelper::kChangedEvent, PropertyMap{{"connected", connected}});
    };
    m_hotkey_helper->KeepRunning([tell] { tell(false); }, [this, tell](int local) {
      m_input_manager->ConnectHelper(ipc::PipeController::Create(ipc::ScopedDescriptor(local)));
      tell(true);
    });
  }

  // Before the binding: its construction hands the object-store transfers their return-code registry.
  s3::S3FileTransfer::set_instance(std::make_shared<s3::S3FileTransfer_Impl>(GetIoContext(), m_logger));
  if (m_binding_factory) {
    auto binding = m_binding_factory(GetIoContext(), config_directory);
    std::lock_guard<std::mutex> lock(m_binding_mutex);
    m_binding = std::move(binding);
  }
  if (auto level = parse_log_level(log_level)) SetAppLogLevel(*level);
  StartRemoteApps();
  StartFileTransfers();

  for (const auto& [scheme, domain] : VLClientUISchemeHandlerFactory::kRegistrations) {
    cef::register_scheme_handler_factory(scheme, domain, cef::make_ref<VLClientUISchemeHandlerFactory>());
  }
  if (m_command_line->has_switch(kInitialUrlOverride)) {
    cef::URL_Parts parts;
    if (origin_parts(m_command_line->switch_value(kInitialUrlOverride), parts) && parts.origin != "null") {
      cef::add_cross_origin_whitelist_entry(parts.origin, "vlui", "default", false);
    }
  }
  // Opened now, not at the first image shown: its save expires the images earlier runs no longer used.
  ServerImageFileCache::Instance();
  m_file_cache = std::make_shared<FileCacheDB>(GetCacheDirectory(*m_command_line) / kFileCacheName);
  std::filesystem::path extensions = GetExtensionsDirectory();
  try {
    if (!std::filesystem::exists(extensions)) std::filesystem::create_directories(extensions);
  } catch (const std::exception& e) {
    if (m_logger) m_logger->warn("Failed to create extensions directory {}: {}", extensions.string(), e.what());
  }
  m_running = true;
  Log("Main context initialised");
  return true;
}

void MainContext::BeforeQuit() {
  {
    cef::Ref_Ptr<I_Api_Binding> binding;
    {
      std::lock_guard<std::mutex> lock(m_binding_mutex);
      binding = std::move(m_binding);
    }
  }
  Log("Quit: API binding released");
  if (auto server = GetRemoteAppsServer()) server->Stop();
  Log("Quit: remote-apps server stopped");
  // Before the HTTP client stops: the token cache's waiting callers are answered, and no reply reaches it.
  {
    decentral::setTokenCache(nullptr);
    std::shared_ptr<decentral::TokenCache_Impl> tokens;
    std::lock_guard<std::mutex> lock(m_binding_mutex);
    tokens = std::move(m_token_cache);
  }
  if (m_http_client) m_http_client->cancel_and_wait();
  if (m_image_http_client) m_image_http_client->cancel_and_wait();
  Log("Quit: HTTP requests cancelled");
  // A keyring still waiting for its unlock prompt would hold the I/O worker, and the quit, for ever.
  stopChannelPasswordVault();
}

void MainContext::AdoptHotkeyHelper(std::unique_ptr<HotkeyHelper> helper) { m_hotkey_helper = std::move(helper); }

void MainContext::Shutdown() {
  // The loop has ended: a helper ending from here on is reaped, with its status, by the destructor.
  if (m_hotkey_helper) m_hotkey_helper->StopWatching();
  m_root_window_manager.reset();
  Log("Shutdown: root windows released");
  cef::clear_scheme_handler_factories();
  Log("Shutdown: scheme handler factories cleared");
  SetRemoteAppsServer(nullptr);
  m_shutting_down = true;
  cef::shutdown();
  Log("Shutdown: embedded browser shut down");
  {
    cef::Ref_Ptr<I_Api_Binding> binding;
    {
      std::lock_guard<std::mutex> lock(m_binding_mutex);
      binding = std::move(m_binding);
    }
  }
}

std::string MainContext::GetMainURL() const {
  if (m_command_line->has_switch(kInitialUrlOverride)) return m_command_line->switch_value(kInitialUrlOverride);
  return kDefaultMainUrl;
}

bool MainContext::CheckEventTarget(const std::string& url) const {
  cef::URL_Parts target, main;
  if (!origin_parts(url, target) || !origin_parts(GetMainURL(), main)) return false;
  return target.scheme == main.scheme && target.host == main.host && target.port == main.port;
}

std::filesystem::path MainContext::GetExtensionsDirectory() const {
  return GetConfigDirectory(*m_command_line) / "extensions";
}

std::filesystem::path MainContext::GetDocsDirectory() const { return GetExecutableDirectory() / "docs"; }

std::string MainContext::ReadLanguagePreference(const std::filesystem::path& config_directory) {
  std::filesystem::path file = config_directory / "preferences.json";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  try {
    std::ifstream in(file);
    nlohmann::json document = nlohmann::json::parse(in, nullptr, true, false);
    if (!document.is_object()) return {};
    auto it = document.find("application.language");
    return it != document.end() && it->is_string() ? it->get<std::string>() : std::string();
  } catch (...) {
    return {};
  }
}

std::optional<VariantType> MainContext::GetPref(const std::string& name) const {
  auto binding = GetApiBinding();
  if (!binding) return std::nullopt;
  VariantType value = binding->getPref(name);
  if (value.index() == 0) return std::nullopt;
  return value;
}

void MainContext::PopulateBrowserSettings(cef::Browser_Settings& settings) const {
  settings.background_color = 0xFF1C2537;
  settings.javascript_access_clipboard = cef::Setting_State::Enabled;
  settings.javascript_dom_paste = cef::Setting_State::Enabled;
}

bool MainContext::CloseChecksApply() const {
  return GetApiBinding() && m_running && !m_shutting_down && !m_close_confirmed;
}

bool MainContext::CheckBeforeClose(bool include_pending) {
  auto binding = GetApiBinding();
  return CloseChecksApply() && binding && binding->hasActiveTransfers(include_pending);
}

void MainContext::NotifyActiveTransfersOnClose() {
  if (!CloseChecksApply()) return;
  if (auto binding = GetApiBinding()) binding->broadcastEvent("has_active_transfers_on_close");
}

bool MainContext::AskBeforeEnd() {
  auto binding = GetApiBinding();
  if (CheckBeforeClose(true)) {
    NotifyActiveTransfersOnClose();
    return true;
  }
  if (CloseChecksApply() && binding && binding->hasLiveConnections()) {
    binding->broadcastEvent(kLiveConnectionsOnClose);
    return true;
  }
  return false;
}

bool MainContext::CanCloseBrowser(int browser_id) {
  auto window = m_root_window_manager ? m_root_window_manager->GetWindowForBrowser(browser_id) : nullptr;
  if (!window || !IsMainURL(window->GetStartupUrl())) return true;
  auto binding = GetApiBinding();
  // A window whose page is gone (its web process ended and was not loaded again) has nobody to ask: the close
  // goes ahead, and the program's end says goodbye on every connection.
  if (binding && !binding->hasPageToAsk(browser_id)) return true;
  // Every road that closes the window (its own Close, the window manager's) asks the page first while
  // something would be lost; the page's answer ends the connections with a goodbye before it closes the window
  // again.
  if (!AskBeforeEnd()) return true;
  if (binding) binding->onCloseRefused();
  return false;
}

void MainContext::CloseBrowser(int browser_id) {
  if (!CanCloseBrowser(browser_id)) return;
  auto window = m_root_window_manager ? m_root_window_manager->GetWindowForBrowser(browser_id) : nullptr;
  if (window) window->Close(true);
}

}  // namespace com::velmora::client::ui
