// The chat domain's start-up and shutdown, its log level, the voice server's commands to the chat library
// and the two requests that only post a library call.
#include "api/vlchat/vlchat_domain.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <map>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/null_sink.h>

#include "api/vlchat/vlchat_internal.h"
#include "binding/vl_binding_browser.h"
#include "shell/app_log.h"
#include "shell/directories.h"
#include "voice_bridge/chat_clientlib_commands.h"

namespace com::velmora::client::ui {

using vlchat::VLChat_Library;

namespace vlchat_domain {

std::shared_mutex& activeLock() {
  static std::shared_mutex lock;
  return lock;
}
VLBindingBrowserVLChat*& activeDomain() {
  static VLBindingBrowserVLChat* domain = nullptr;
  return domain;
}

}  // namespace vlchat_domain

namespace {

std::mutex g_testLock;
std::filesystem::path g_libraryPath;

// The library is opened once per file and never closed: the library keeps our tables and may run threads
// of its own until the process ends.
std::shared_ptr<const VLChat_Library> openLibrary(const std::filesystem::path& path) {
  static std::mutex lock;
  static auto* opened = new std::map<std::string, std::shared_ptr<const VLChat_Library>>();
  std::lock_guard<std::mutex> guard(lock);
  auto& library = (*opened)[path.string()];
  if (!library) library = std::make_shared<VLChat_Library>(path.string());
  return library;
}

// The voice bridge's way to the domain's clientlib_command while it lives.
class Chat_Clientlib_Commands_Impl : public clientlib::I_Chat_Clientlib_Commands {
 public:
  explicit Chat_Clientlib_Commands_Impl(std::shared_ptr<vlchat_domain::Guard> guard) : m_guard(std::move(guard)) {}
  void clientlib_command(uint32_t number, const std::string& command, Completion done) override {
    auto reply = std::make_shared<Completion>(std::move(done));
    if (!m_guard->with([&](VLBindingBrowserVLChat& d) { d.clientlib_command(number, command, *reply); })) {
      (*reply)(1, nullptr);
    }
  }

 private:
  std::shared_ptr<vlchat_domain::Guard> m_guard;
};

// A voice server's command handed to the library: answered once, through the library or, should its task
// be dropped, with 1 and no text.
struct Command_Reply {
  std::function<void(uint32_t, const char*)> reply;
  ~Command_Reply() {
    if (reply) reply(1, nullptr);
  }
};

void onCommandReply(void* user, uint32_t code, const char* text) {
  if (!user) return;
  std::unique_ptr<Command_Reply> holder(static_cast<Command_Reply*>(user));
  auto reply = std::move(holder->reply);
  holder->reply = nullptr;
  if (reply) reply(code, text ? text : "");
}

}  // namespace

// ---- start-up ----

VLBindingBrowserVLChat::VLBindingBrowserVLChat(VLBindingBrowser* owner)
    : m_owner(owner), m_guard(std::make_shared<vlchat_domain::Guard>(this)) {
  const auto commandLine = ProcessCommandLine();
  const std::filesystem::path logs = GetLogsDirectory(*commandLine);
  auto logger = vlchat_domain::createChatLogger(logs);
  if (!logger) logger = std::make_shared<spdlog::logger>("vlchat_logger", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->info("VLBindingBrowserVLChat ctor");
  // The application's level, as the browser starts with it.
  if (auto app = AppLogger()) setLogLevel(app->level());
  loadLibrary();
  if (!m_calls) m_calls = std::make_unique<VLChatCalls>(nullptr, logger);
  startTokenTimer();
}

void VLBindingBrowserVLChat::loadLibrary() {
  auto logger = vlchat_domain::chatLogger();
  if (!logger) logger = std::make_shared<spdlog::logger>("vlchat_logger", std::make_shared<spdlog::sinks::null_sink_mt>());
  std::filesystem::path path;
  {
    std::lock_guard<std::mutex> lock(g_testLock);
    path = g_libraryPath;
  }
  auto library = openLibrary(path);
  const auto init = reinterpret_cast<vlchat_initVlChatLib_fn>(library->symbol("vlchat_initVlChatLib"));
  if (!init) {
    logger->error("Failed to lookup dynamic symbols for vlchat, aborting init");
    return;
  }
  const int32_t version = library->version();
  logger->info("VLChat library version: {}", version);
  if (version < 1) {
    logger->error("VLChat minimum library version requirement not met");
    return;
  }
  {
    std::unique_lock<std::shared_mutex> lock(vlchat_domain::activeLock());
    vlchat_domain::activeDomain() = this;
  }
  const std::filesystem::path logs = GetLogsDirectory(*ProcessCommandLine());
  const int32_t result = init(&vlchat_domain::onLibraryLog, vlchat_domain::contactCallbacks(),
                              vlchat_domain::accountCallbacks(), logs.string().c_str());
  if (result != 0) {
    // A library that refused to start is not used.
    logger->error("VLChat library initialisation failed: {}", result);
    std::unique_lock<std::shared_mutex> lock(vlchat_domain::activeLock());
    vlchat_domain::activeDomain() = nullptr;
    return;
  }
  vlchat_domain::rememberUploadFailed(
      reinterpret_cast<vlchat_groupSessionUploadFailed_fn>(library->symbol("vlchat_groupSessionUploadFailed")));
  m_calls = std::make_unique<VLChatCalls>(library, logger);
  m_commands = std::make_shared<Chat_Clientlib_Commands_Impl>(m_guard);
  clientlib::setChatClientlibCommands(m_commands);
}

// ---- shutdown ----

VLBindingBrowserVLChat::~VLBindingBrowserVLChat() { shutdownChat(); }

void VLBindingBrowserVLChat::shutdownChat() {
  if (m_shutDown) return;
  m_shutDown = true;
  log().info("VLBindingBrowserVLChat dtor");
  const bool ready = chatLibraryReady();
  {
    std::unique_lock<std::shared_mutex> lock(vlchat_domain::activeLock());
    if (vlchat_domain::activeDomain() == this) vlchat_domain::activeDomain() = nullptr;
  }
  if (m_commands && clientlib::chatClientlibCommands() == m_commands) clientlib::setChatClientlibCommands(nullptr);
  m_guard->clear();
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    m_stopping = true;
  }
  {
    std::lock_guard<std::mutex> lock(m_creationLock);
    for (auto& [thread, done] : m_creations) thread.join();
    m_creations.clear();
  }
  {
    std::lock_guard<std::mutex> lock(m_timerLock);
    m_timerStop = true;
  }
  m_timerWake.notify_all();
  if (m_timer.joinable()) m_timer.join();

  // The worker first, so that no queued task reaches a record while the connections are ended; its
  // queued tasks die with it below. Later page calls answer 4.
  std::shared_ptr<spdlog::logger> logger = vlchat_domain::chatLogger();
  m_calls->stop();
  m_workerStopped = true;
  m_calls->stopAndJoin();
  auto calls = std::move(m_calls);
  m_calls = std::make_unique<VLChatCalls>(nullptr, logger ? logger : std::make_shared<spdlog::logger>(
                                                      "vlchat_logger", std::make_shared<spdlog::sinks::null_sink_mt>()));
  const auto setPresence = ready ? reinterpret_cast<void (*)(vlchat_result_number_fn, void*, uint32_t, const char*, const char*)>(
                                       calls->lookup("vlchat_setPresence")) : nullptr;
  const auto stop = ready ? reinterpret_cast<vlchat_connection_fn>(calls->lookup("vlchat_stop")) : nullptr;
  const auto destroy = ready ? reinterpret_cast<vlchat_connection_fn>(calls->lookup("vlchat_destroy")) : nullptr;
  std::vector<std::pair<uint32_t, std::pair<std::string, std::string>>> connections;
  {
    std::lock_guard<std::mutex> lock(m_tableLock);
    for (auto& [id, record] : m_connections) connections.push_back({id, {record->presence, record->status}});
    m_pending.clear();
  }
  {
    // A token that comes later asks the account for nothing.
    std::lock_guard<std::mutex> lock(m_waiterLock);
    m_tokenWaiters.clear();
  }
  // Connections the library did not end keep their event tables: it may still call through them.
  std::vector<uint32_t> kept;
  for (auto& [id, state] : connections) {
    auto status = nlohmann::json::parse(state.second.empty() ? "{}" : state.second, nullptr, false);
    if (status.is_object()) {
      status["servers"] = nlohmann::json::array();
    } else {
      status = nlohmann::json::object({{"servers", nlohmann::json::array()}});   // the stored text was no JSON object
    }
    if (setPresence) setPresence(nullptr, nullptr, id, state.first.c_str(), status.dump().c_str());
    if (stop) {
      if (const int32_t err = stop(id)) log().warn("Failed to stop vlchat connection on shutdown, err={}", err);
    }
    if (ready) storeSaveData(id, *calls);
    const int32_t err = destroy ? destroy(id) : 4;
    if (err != 0) {
      if (destroy) log().warn("Failed to destroy vlchat connection on shutdown, err={}", err);
      kept.push_back(id);
    }
  }
  calls.reset();   // joins the worker; queued calls die unrun
  std::lock_guard<std::mutex> lock(m_tableLock);
  for (const uint32_t id : kept) {
    if (auto it = m_connections.find(id); it != m_connections.end() && it->second) {
      [[maybe_unused]] auto* table = it->second->events.release();
#if defined(__SANITIZE_ADDRESS__)
      // Left to the library for good, so never freed here: the leak checker is told it is meant.
      if (table) __lsan_ignore_object(table);
#endif
    }
  }
  m_connections.clear();
}

// ---- log level, account side, tests ----

void VLBindingBrowserVLChat::setLogLevel(spdlog::level::level_enum level) {
  auto logger = vlchat_domain::chatLogger();
  if (!logger) return;
  if (level < spdlog::level::warn) level = spdlog::level::info;
  logger->set_level(level);
  logger->flush_on(level);
}

void VLBindingBrowserVLChat::setAccountServices(myvelmora::VLChat_Account_Services services) {
  std::lock_guard<std::mutex> lock(m_accountLock);
  m_account = std::move(services);
}

myvelmora::VLChat_Account_Services VLBindingBrowserVLChat::accountServices() const {
  std::lock_guard<std::mutex> lock(m_accountLock);
  return m_account;
}

spdlog::logger& VLBindingBrowserVLChat::log() const { return m_calls->log(); }

void VLBindingBrowserVLChat::setLibraryPathForTesting(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(g_testLock);
  g_libraryPath = path;
}

void VLBindingBrowserVLChat::sendChatEvent(const std::string& name, const std::vector<VariantType>& values) const {
  if (m_owner && m_eventsOpen) m_owner->GetEventBroadcaster().broadcastEventWithList(name, values);
}

// ---- the voice server's commands and the plain posts ----

void VLBindingBrowserVLChat::clientlib_command(uint32_t number, const std::string& command,
                                               std::function<void(uint32_t, const char*)> reply) {
  const auto fn = chatLibraryReady() ? reinterpret_cast<vlchat_clientlibCommand_fn>(function("vlchat_clientlibCommand"))
                                     : nullptr;
  if (!fn) {
    log().error("Function pointer is invalid, aborting");
    if (reply) reply(1, nullptr);
    return;
  }
  auto holder = std::make_unique<Command_Reply>();
  holder->reply = std::move(reply);
  m_calls->post([fn, number, command, holder = std::move(holder)]() mutable {
    fn(&onCommandReply, holder.release(), number, command.c_str());
  });
}

void VLBindingBrowserVLChat::vlchat_retrySessionRequest(uint32_t chatId, std::string text) {
  if (!chatLibraryReady()) return;
  postLibraryCall<vlchat_retrySessionRequest_fn>("vlchat_retrySessionRequest",
                                                 [chatId, text](auto fn) { fn(chatId, text.c_str()); });
}

void VLBindingBrowserVLChat::vlchat_encryptRoom(uint32_t chatId, std::string roomId) {
  if (!chatLibraryReady()) return;
  postLibraryCall<vlchat_room_fn>("vlchat_encryptRoom", [chatId, roomId](auto fn) { fn(chatId, roomId.c_str()); });
}

void VLBindingBrowserVLChat::vlchat_resetEncryption(uint32_t chatId) {
  if (!chatLibraryReady()) return;
  postLibraryCall<vlchat_resetLocalEncryption_fn>("vlchat_resetLocalEncryption", [chatId](auto fn) { fn(chatId); });
}

void VLBindingBrowserVLChat::resetSessionCloudExportedFlag() {
  if (!chatLibraryReady()) return;
  postLibraryCall<vlchat_plain_fn>("vlchat_resetSessionMyVLCloudExportedFlag", [](auto fn) { fn(); });
}

}  // namespace com::velmora::client::ui
