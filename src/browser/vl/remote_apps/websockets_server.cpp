/*
 * Runs the local WebSocket server through which remote apps press buttons and receive events. One
 * worker thread makes servers, waits out the delay after failures and releases retired servers,
 * while the server's callbacks admit connections, limit their message rate and lead them through
 * authentication. An app is let in by a stored key digest or by the user's decision, which arrives
 * in HandleAuth; AcceptApp then records the connection and gives it an input provider. Settings,
 * waiting requests and accepted connections share m_connection_lock. Where that lock and
 * m_server_lock are held together, m_server_lock is taken first.
 */
#include "remote_apps/websockets_server.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"
#include "remote_apps/envelope.h"

#include <algorithm>
#include <array>
#include <random>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "binding/vl_binding_browser.h"
#include "remote_apps/remote_apps_input_provider.h"
#include "shell/app_log.h"
#include "shell/main_context.h"
#include "shell/utilities.h"
#include "velmora_common_lib/src/time/customtime.h"
#include "voice_bridge/channel_info.h"
#include "voice_bridge/client_info.h"
#include "voice_bridge/json_property_map.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/server_info.h"

namespace com::velmora::client::ui {
namespace {

using nlohmann::json;

// Seconds to wait before a start, by the number of failures so far.
constexpr std::array<uint64_t, 10> kStartDelays{0, 2, 5, 10, 15, 20, 25, 30, 60, 90};
constexpr uint16_t kPolicyViolation = 1008;
constexpr uint32_t kUndefinedError = 1;

// The digest is 32 bytes, so the text has 64 hex digits. This is the form in which an app's key is
// kept in the settings.
std::string Sha256Hex(const std::string& text) {
  std::unique_ptr<velmcrypto::sha2::Sha2::Impl> digest;
  velmcrypto::sha2::Sha2::create(velmcrypto::sha2::kind_sha256, digest);
  if (!digest || !digest->update(reinterpret_cast<const uint8_t*>(text.data()), text.size())) return {};
  const auto bytes = FinishSha2Digest(*digest);
  return bytes ? HexEncode(*bytes) : std::string();
}

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Every byte is looked at even after a difference, so the time taken does not tell how much of a
  // guessed key was right. Only a difference in length returns early, and the digests compared
  // here have one length.
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string NewApiKey() {
  boost::uuids::random_generator generator;   // draws from the system's random source
  return boost::uuids::to_string(generator());
}

// The payload as the page may see it: without the app's key.
json WithoutKey(json payload) {
  if (payload.is_object() && payload.contains("content") && payload["content"].is_object()) {
    payload["content"].erase("apiKey");
  }
  return payload;
}

// "host" or "host:port" naming this machine's loopback.
bool IsLoopbackHost(std::string host) {
  if (host.empty()) return false;
  // An IPv6 address stands in brackets: "[::1]:80" has its end at 4, leaves ":80" as a valid port
  // and yields "::1". Without brackets "::1" fails below, because what follows its first colon is
  // not all digits.
  if (host.front() == '[') {
    const auto end = host.find(']');
    if (end == std::string::npos) return false;
    const auto rest = host.substr(end + 1);
    if (!rest.empty() && (rest[0] != ':' || rest.find_first_not_of("0123456789", 1) != std::string::npos)) return false;
    return host.substr(1, end - 1) == "::1";
  }
  // "LocalHost:8080" is cut to "LocalHost" and then compared in lower case. The whole name must
  // match, so "localhost.test" is refused.
  if (const auto colon = host.find(':'); colon != std::string::npos) {
    if (host.find_first_not_of("0123456789", colon + 1) != std::string::npos) return false;
    host.resize(colon);
  }
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host == "127.0.0.1" || host == "localhost";
}

// An Origin header of a page served from this machine over http or https.
bool IsLoopbackOrigin(const std::string& origin) {
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix(scheme);
    if (origin.rfind(prefix, 0) == 0) {
      const auto host = origin.substr(prefix.size());
      return host.find('/') == std::string::npos && IsLoopbackHost(host);
    }
  }
  return false;
}

}  // namespace

// ---- the program's environment ----

Websockets_Server::Environment Websockets_Server::ProgramEnvironment(InputManager* input_manager) {
  // Each function looks its object up at the time of the call, because the main context or the
  // binding may not exist then. Without them, loading yields nothing and saves and events are
  // dropped.
  Environment env;
  env.load_settings = []() -> std::optional<std::string> {
    auto* context = MainContext::Get();
    if (!context) return std::nullopt;
    return context->GetSettingsDatabase().TryGetValue("json_blobs", "remoteApps");
  };
  env.save_settings = [](const std::string& text) {
    if (auto* context = MainContext::Get()) context->GetSettingsDatabase().SetValueTx("json_blobs", "remoteApps", text);
  };
  env.send_event = [](const std::string& name, const PropertyMap& payload) {
    if (auto binding = VLBindingBrowser::instance()) binding->sendEventToFrame(name, payload);
  };
  env.send_value_event = [](const std::string& name, int32_t value) {
    if (auto binding = VLBindingBrowser::instance()) {
      binding->GetEventBroadcaster().broadcastEventWithValues(name, value);
    }
  };
  env.input_manager = [input_manager] { return input_manager; };
  // Lists the open connections for a newly accepted app. The returned code is that of the
  // connection list alone; a connection that cannot be described is left out without changing it.
  env.list_connections = [](json& connections) -> uint32_t {
    const auto [error, ids] = clientlib::getServerConnectionHandlerList(false);
    for (const uint64_t id : ids) {
      const int32_t status = clientlib::getConnectionStatus(id);
      if (status == 0) continue;
      json entry{{"id", id}, {"status", status}, {"properties", json(clientlib::buildServerProperties(id))}};
      try {
        const auto [own_error, own_id] = clientlib::getOwnClientId(id);
        // Without an own client id the entry is still listed, only without "clientId" and
        // "clientInfos". A failing channel tree, in contrast, drops the whole entry.
        if (own_error == 0) {
          entry["clientId"] = own_id;
          json infos = json::array();
          for (const auto& client : clientlib::buildClientList(id, 0)) infos.push_back(json(client));
          entry["clientInfos"] = std::move(infos);
        }
        auto [tree_error, tree] = clientlib::buildChannelTree(id);
        if (tree_error != 0) continue;
        entry["channelInfos"] = json(tree);
      } catch (const std::logic_error&) {
        continue;
      }
      connections.push_back(std::move(entry));
    }
    return error;
  };
  return env;
}

// ---- life ----

Websockets_Server::Websockets_Server() : Websockets_Server(Environment{}) {}

Websockets_Server::Websockets_Server(Environment environment) : m_env(std::move(environment)) {
  // The clock and the error text are used without a check elsewhere, so they get defaults here;
  // the other functions may be empty and are tested before each call. The worker starts last, when
  // the environment is complete.
  if (!m_env.clock) m_env.clock = Monotonic_Timer_Clock::shared();
  if (!m_env.error_text) {
    m_env.error_text = [](uint32_t code) {
      auto [error, text] = clientlib::getErrorText(code);
      return error == 0 ? text : std::string();
    };
  }
  m_worker = std::thread([this] {
    com::velmora::set_current_thread_name("vl-rapps-tasks");
    WorkerLoop();
  });
}

Websockets_Server::~Websockets_Server() {
  // Order matters from here on. The worker is joined first so that it can make no further server,
  // then the current server is shut down and its callbacks are awaited, and only then do the
  // providers go, since those callbacks use them.
  m_stop = true;
  {
    std::lock_guard<std::mutex> lock(m_task_lock);
    m_start_stop.request_stop();
    // Set under the task lock, or the worker could test the condition, miss the change and sleep
    // through the wake-up.
    m_worker_stop = true;
  }
  m_task_wake.notify_all();
  m_worker.join();
  cef::Ref_Ptr<cef::Server> server;
  {
    std::lock_guard<std::mutex> lock(m_server_lock);
    // With m_server emptied, on_server_destroyed finds that the server is not the current one and
    // queues no release for it; the release happens below, on this thread.
    server = std::exchange(m_server, {});
  }
  if (server) server->shutdown();
  {
    std::unique_lock<std::mutex> live(m_live_lock);
    // on_server_destroyed lowers the count as its last step, so at zero no server will call back
    // into this object again.
    m_live_changed.wait(live, [&] { return m_live_servers == 0; });
  }
  server.reset();   // joins the server's thread
  {
    std::lock_guard<std::mutex> lock(m_task_lock);
    m_tasks.clear();   // retired servers that the worker did not reach
  }
  InputManager* manager = m_env.input_manager ? m_env.input_manager() : nullptr;
  std::unique_lock<std::shared_mutex> lock(m_provider_lock);
  for (auto& [id, provider] : m_providers) {
    // The manager holds plain pointers, so each provider is taken off it before the map destroys
    // the provider.
    if (manager) manager->RemoveProvider(provider.get());
  }
  m_providers.clear();
}

void Websockets_Server::log(int level, const std::string& line) const {
  if (auto logger = AppLogger()) logger->log(static_cast<spdlog::level::level_enum>(level), line);
}

void Websockets_Server::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_task_lock);
    m_tasks.push_back(std::move(task));
  }
  m_task_wake.notify_all();
}

void Websockets_Server::WorkerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(m_task_lock);
      m_task_wake.wait(lock, [&] { return m_worker_stop || !m_tasks.empty(); });
      // A stop wins over waiting tasks; what is left in the queue is cleared by the destructor.
      if (m_worker_stop) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    // Run without the lock, so a task may post another one, as the release of a retired server
    // does. Tasks run one at a time: a start that waits out its delay holds up those behind it.
    task();
  }
}

// ---- settings ----

void Websockets_Server::LoadSettings() {
  const auto text = m_env.load_settings ? m_env.load_settings() : std::nullopt;
  json document;
  if (text) {
    // The last argument turns exceptions off: text that cannot be parsed gives a discarded value,
    // which is not an object and so counts as no settings.
    document = json::parse(*text, nullptr, false);
    if (!document.is_object()) document = json();
  }
  bool rewritten = false;
  // Records of older versions hold the app's key itself: keep only its digest.
  if (document.is_object() && document.contains("apps") && document["apps"].is_object()) {
    for (auto&& [identifier, record] : document["apps"].items()) {
      // A record that already has a digest is left alone, so a second load changes nothing and
      // writes nothing.
      if (!record.is_object() || record.contains("apiKeyDigest")) continue;
      auto auth = record.find("auth");
      if (auth == record.end() || !auth->is_object()) continue;
      auto content = auth->find("content");
      if (content == auth->end() || !content->is_object()) continue;
      auto key = content->find("apiKey");
      if (key == content->end() || !key->is_string()) continue;
      record["apiKeyDigest"] = Sha256Hex(key->get<std::string>());
      content->erase("apiKey");
      rewritten = true;
    }
  }
  {
    std::unique_lock<std::shared_mutex> lock(m_connection_lock);
    m_settings = std::move(document);
  }
  // Written back at once so that the plain keys also leave the stored text. It must follow the
  // lock's scope, because SaveSettings takes the same lock.
  if (rewritten) SaveSettings();
}

void Websockets_Server::SaveSettings() {
  std::string text;
  {
    std::shared_lock<std::shared_mutex> lock(m_connection_lock);
    // The text is made under the lock and stored after it, so a slow store does not hold up the
    // connections. Settings that were never set are written as "{}".
    text = (m_settings.is_null() ? json::object() : m_settings).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  if (m_env.save_settings) m_env.save_settings(text);
}

std::string Websockets_Server::SettingsText() const {
  std::shared_lock<std::shared_mutex> lock(m_connection_lock);
  return m_settings.dump();
}

bool Websockets_Server::StoredEnabled() const {
  std::shared_lock<std::shared_mutex> lock(m_connection_lock);
  if (!m_settings.is_object()) return true;
  const auto it = m_settings.find("enabled");
  // Only a stored boolean false disables the server. A missing member, or a value of another type
  // such as 0 or "false", leaves it enabled.
  return !(it != m_settings.end() && it->is_boolean() && !it->get<bool>());
}

uint16_t Websockets_Server::StoredPort() const {
  std::shared_lock<std::shared_mutex> lock(m_connection_lock);
  if (m_settings.is_object()) {
    const auto it = m_settings.find("port");
    // A port is taken only if it is a whole number that fits 16 bits: 70000, -1 and "8080" in
    // quotes all give the default port.
    if (it != m_settings.end() && it->is_number_unsigned() && it->get<uint64_t>() <= 0xFFFF) {
      return static_cast<uint16_t>(it->get<uint64_t>());
    }
  }
  return kDefaultPort;
}

uint16_t Websockets_Server::ListeningPort() const {
  // 0 means that there is no server at the moment.
  std::lock_guard<std::mutex> lock(m_server_lock);
  return m_server ? m_server->port() : 0;
}

// ---- start, retry, stop ----

void Websockets_Server::Start() {
  // The settings come first, since both the enabled flag and the port are read from them.
  LoadSettings();
  if (StoredEnabled()) start_server(StoredPort());
}

void Websockets_Server::start_server(uint16_t port) {
  // The end of the retries. The count returns to zero when a server starts or when a stored
  // setting changes, so until then each further start ends here and tells the page so.
  if (m_failures >= kMaxFailures) {
    log(spdlog::level::err, "Remote applications disabled, too many failures");
    if (m_env.send_value_event) m_env.send_value_event("onWebsocketsDisabled", static_cast<int32_t>(m_failures.load()));
    return;
  }
  // The delay is counted from the request, so time spent in the worker's queue is part of it.
  const uint64_t t0 = m_env.clock->now_ms();
  std::stop_token token;
  {
    std::lock_guard<std::mutex> lock(m_task_lock);
    // A start asked for while another waits out its delay replaces it.
    m_start_stop.request_stop();
    m_start_stop = std::stop_source();
    token = m_start_stop.get_token();
  }
  Post([this, port, t0, token] { RunStartTask(port, t0, token); });
}

void Websockets_Server::RunStartTask(uint16_t port, uint64_t t0, std::stop_token stop) {
  for (;;) {
    // After three failures n is 3 and the start is due 10 seconds after t0; from nine failures on,
    // the last entry, 90 seconds, applies.
    const unsigned n = std::min<unsigned>(m_failures.load(), kStartDelays.size() - 1);
    const uint64_t due = t0 + kStartDelays[n] * 1000;
    const uint64_t now = m_env.clock->now_ms();
    if (now >= due) break;
    if (m_stop || stop.stop_requested()) return;
    // A stop or a replacing start ends the pause at once; a changed setting that starts the failure count
    // afresh shortens the delay, which is read again after at most a second. An idle program whose port is
    // taken wakes once a second, not twenty times.
    m_env.clock->pause_ms(static_cast<int32_t>(std::min<uint64_t>(due - now, 1000)), stop);
  }
  cef::Server_Options options;
  options.max_message_size = m_env.limits.max_message_bytes;
  options.max_connections = m_env.limits.max_connections;
  options.max_queued_bytes = m_env.limits.max_queued_bytes;
  options.head_timeout = m_env.limits.head_timeout;
  options.handshake_timeout = m_env.limits.close_timeout;
  options.idle_timeout = m_env.limits.idle_timeout;
  cef::Ref_Ptr<cef::Server> previous;   // released after the lock: its thread may be waiting for it
  std::lock_guard<std::mutex> lock(m_server_lock);
  // Checked under the lock that SetEnabled and Stop shut a server down under: none is made after either.
  if (m_stop || stop.stop_requested() || !StoredEnabled()) return;
  // A start that was asked for twice finds the first server running and leaves it in place.
  if (m_server && m_server->is_running()) return;
  {
    std::lock_guard<std::mutex> live(m_live_lock);
    // Counted before the server exists, because its thread may report the end at any time after;
    // counting later could let the destructor see zero too early.
    ++m_live_servers;
  }
  // A server replaced here is no longer the current one when its end is reported, so
  // on_server_destroyed does not queue its release; "previous" does it on leaving.
  previous = std::exchange(m_server, cef::Server::create_server(m_env.address, port, 8, this, options));
}

void Websockets_Server::ShutdownServer(bool cancel_start) {
  // Only a caller that wants no server at all cancels a waiting start; SetPort does not. The two
  // locks are taken one after the other, never together.
  if (cancel_start) {
    std::lock_guard<std::mutex> lock(m_task_lock);
    m_start_stop.request_stop();
  }
  std::lock_guard<std::mutex> lock(m_server_lock);
  if (m_server) m_server->shutdown();
}

void Websockets_Server::Stop() {
  // Nothing here clears this flag again, so after Stop no start gets through, even if the setting
  // is switched on later. The stored setting itself is not touched.
  m_stop.exchange(true);
  ShutdownServer(true);
}

void Websockets_Server::StoreSetting(const char* key, const json& value) {
  std::unique_lock<std::shared_mutex> lock(m_connection_lock);
  if (!m_settings.is_object()) m_settings = json::object();
  // Only a change starts the failure count afresh; setting the same value again does not.
  const auto it = m_settings.find(key);
  // Storing port 9000 over 9000 keeps the count; 9001 resets it, so the next start has no delay.
  if (it == m_settings.end() || *it != value) m_failures = 0;
  m_settings[key] = value;
}

void Websockets_Server::SetEnabled(bool enabled) {
  // Stored before the server is shut down: the task that follows its end reads the stored value,
  // and would start it again if that still said enabled.
  StoreSetting("enabled", enabled);
  if (enabled && !m_stop) {
    bool running;
    {
      std::lock_guard<std::mutex> lock(m_server_lock);
      running = m_server && m_server->is_running();
    }
    if (!running) start_server(StoredPort());
  } else {
    // Also reached when enabling after Stop: the wish is stored, but the server stays down.
    ShutdownServer(true);
  }
  SaveSettings();
}

void Websockets_Server::SetPort(uint16_t port) {
  StoreSetting("port", port);
  // There is no start here. The end of the old server queues a task that starts one on the stored
  // port, which is why the new port is stored first.
  ShutdownServer(false);
  SaveSettings();
}

void Websockets_Server::on_server_created(cef::Server* server) {
  const bool running = server->is_running();
  {
    std::lock_guard<std::mutex> lock(m_server_lock);
    // Fills an empty place only, so a late callback cannot push out a newer server.
    if (!m_server) m_server = cef::Ref_Ptr<cef::Server>(server);
  }
  log(spdlog::level::debug, std::string("WebSockets Server ") + (running ? "started successfully" : "failed to start"));
  if (running) {
    m_failures = 0;
  } else {
    // The next start picks its delay by this count, and start_server gives up once it reaches
    // kMaxFailures.
    ++m_failures;
  }
}

void Websockets_Server::on_server_destroyed(cef::Server* server) {
  cef::Ref_Ptr<cef::Server> retired;
  {
    std::lock_guard<std::mutex> lock(m_server_lock);
    if (m_server.get() == server) retired = std::exchange(m_server, {});
  }
  if (retired) {
    // The server joins its own thread when released, so the worker releases it; the next start goes there too.
    Post([this, retired = std::move(retired)]() mutable {
      // The old server's thread is joined before a new start is queued, so the two do not overlap.
      // This runs on the worker because a thread cannot join itself.
      retired.reset();
      if (!m_stop && StoredEnabled()) start_server(StoredPort());
    });
  }
  std::lock_guard<std::mutex> live(m_live_lock);
  --m_live_servers;
  // Notified with the lock still held: the destructor cannot leave its wait, and the condition
  // variable cannot go away, before this call is done.
  m_live_changed.notify_all();
}

// ---- connections ----

void Websockets_Server::CloseConnection(int id, uint16_t code) {
  std::lock_guard<std::mutex> lock(m_server_lock);
  if (m_server) m_server->close_connection(id, code);
}

void Websockets_Server::SetDeadline(int id, std::optional<std::chrono::milliseconds> after) {
  std::lock_guard<std::mutex> lock(m_server_lock);
  if (m_server) m_server->set_connection_deadline(id, after);
}

void Websockets_Server::on_client_connected(cef::Server*, int id) {
  {
    std::unique_lock<std::shared_mutex> lock(m_connection_lock);
    m_live.insert(id);
  }
  // The rates have no lock: only the callbacks for connecting, disconnecting and messages touch
  // them. A new connection starts with one second's worth of messages.
  m_rates[id] = Rate{m_env.limits.messages_per_second_before_auth, m_env.clock->now_ms(), false};
  log(spdlog::level::debug, "WebSockets Server: OnClientConnected " + std::to_string(id));
}

void Websockets_Server::on_client_disconnected(cef::Server*, int id) {
  m_rates.erase(id);
  {
    std::unique_lock<std::shared_mutex> lock(m_connection_lock);
    m_live.erase(id);
    m_authenticated.erase(id);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
      // A connection has at most one waiting request, as RequestApproval refuses a second name, so
      // the search can stop at the first match. The page hears "authAborted" and can take its
      // question away.
      if ((*it)["connectionId"] == id) {
        if (m_env.send_event) m_env.send_event("authAborted", PropertyMap{{"identifier", it.key()}});
        m_pending.erase(it);
        break;
      }
    }
  }
  // Outside the connection lock: the input manager's key lock is held while keys reach the voice library, whose
  // events take the connection lock to reach the apps.
  RemoveInputProvider(id);
  log(spdlog::level::debug, "WebSockets Server: OnClientDisconnected " + std::to_string(id));
}

void Websockets_Server::on_http_request(cef::Server* server, int id, const std::string&, cef::Ref_Ptr<cef::Request>) {
  log(spdlog::level::debug, "WebSockets Server: OnHttpRequest " + std::to_string(id));
  // Only WebSocket clients are served; a plain request learns so instead of waiting for ever.
  server->send_http_response(id, 426, "text/plain", "Upgrade Required\n");
}

void Websockets_Server::on_web_socket_request(cef::Server* server, int id, const std::string& address,
                                              cef::Ref_Ptr<cef::Request> request,
                                              cef::Ref_Ptr<cef::Server_Request_Callback> callback) {
  // A web page of any site could otherwise open a connection here and ask the user for approval.
  const std::string host = request->header_by_name("Host");
  const auto headers = request->header_map();
  const bool has_origin = headers.find("Origin") != headers.end();
  const std::string origin = request->header_by_name("Origin");
  if (!IsLoopbackHost(host) || (has_origin && !IsLoopbackOrigin(origin))) {
    log(spdlog::level::warn, "WebSockets Server: refused upgrade " + std::to_string(id) + " from " + address +
                                 " (Host \"" + host + "\", Origin \"" + origin + "\")");
    callback->cancel();
    return;
  }
  log(spdlog::level::debug, "WebSockets Server: Auth granted for " + std::to_string(id) + " " + address);
  callback->continue_request();
  for (auto& handler : m_handlers) {
    if (handler->OnWebSocketRequest(server, id, address, request, callback)) break;
  }
}

void Websockets_Server::on_web_socket_connected(cef::Server* server, int id) {
  // Silent upgraded connections must not hold a place in the table for long.
  server->set_connection_deadline(id, m_env.limits.auth_timeout);
  for (auto& handler : m_handlers) {
    if (handler->OnWebSocketConnected(server, id)) break;
  }
}

bool Websockets_Server::AllowMessage(int id) {
  auto it = m_rates.find(id);
  if (it == m_rates.end()) return true;
  Rate& rate = it->second;
  const auto& limits = m_env.limits;
  const double per_second = rate.authenticated ? limits.messages_per_second : limits.messages_per_second_before_auth;
  const double burst = rate.authenticated ? limits.message_burst : limits.messages_per_second_before_auth;
  const uint64_t now = m_env.clock->now_ms();
  // Tokens grow with the time passed, up to the burst: at 10 messages a second, 250 ms add 2.5.
  // Each message costs one, and with less than one left it is refused.
  rate.tokens = std::min(burst, rate.tokens + static_cast<double>(now - rate.last_ms) * per_second / 1000.0);
  rate.last_ms = now;
  if (rate.tokens < 1) return false;
  rate.tokens -= 1;
  return true;
}

void Websockets_Server::on_web_socket_message(cef::Server* server, int id, const void* data, size_t size) {
  bool authenticated;
  {
    std::shared_lock<std::shared_mutex> lock(m_connection_lock);
    authenticated = m_authenticated.count(id) != 0;
  }
  // The first message after acceptance fills the bucket to the larger burst. AcceptApp may run on
  // another thread and cannot do it, because the rates have no lock.
  if (auto rate = m_rates.find(id); rate != m_rates.end() && authenticated && !rate->second.authenticated) {
    rate->second = Rate{m_env.limits.message_burst, m_env.clock->now_ms(), true};
  }
  if (!AllowMessage(id)) {
    log(spdlog::level::warn, "WebSockets Server: connection " + std::to_string(id) + " sends too fast, closed");
    CloseConnection(id, kPolicyViolation);
    return;
  }
  const std::string_view text(static_cast<const char*>(data), size);
  try {
    if (!authenticated) {
      const json message = json::parse(text);
      const auto type = remote_apps::MemberOr<std::string>(message, "type", "");
      const json payload = remote_apps::MemberOr<json>(message, "payload", json::object());
      if (type == "auth") {
        HandleAuthMessage(id, type, payload);
      } else {
        // Before acceptance "auth" is the one permitted type, and another type closes the
        // connection. Text that is not JSON is only logged; the rate limit and the deadline still
        // apply to it.
        CloseConnection(id);
      }
      return;
    }
    for (auto& handler : m_handlers) {
      // The first handler that returns true ends the round. Button presses are handled after it by
      // the server itself, whatever the handlers returned.
      if (handler->HandleMessage(server, id, data, size)) break;
    }
    const json message = json::parse(text);
    if (remote_apps::MemberOr<std::string>(message, "type", "") == "buttonPress") HandleButton(server, id, message);
  } catch (const json::parse_error& error) {
    log(spdlog::level::warn, std::string("Failed to parse JSON: ") + error.what());
  } catch (const json::exception& error) {
    log(spdlog::level::warn, std::string("Invalid JSON: ") + error.what());
  }
}

void Websockets_Server::Broadcast(const char* text, size_t length) {
  std::lock_guard<std::mutex> server_lock(m_server_lock);
  if (!m_server) return;
  std::shared_lock<std::shared_mutex> lock(m_connection_lock);
  // Only accepted connections get events; one that still waits for the user gets nothing.
  for (const auto& [id, identifier] : m_authenticated) m_server->send_web_socket_message(id, text, length);
}

void Websockets_Server::AddRequestHandler(std::unique_ptr<WsRequestHandler> handler) {
  m_handlers.push_back(std::move(handler));
}

json Websockets_Server::StatusObject(uint32_t code) const {
  return json{{"code", code}, {"message", m_env.error_text(code)}};
}

void Websockets_Server::SendReply(cef::Server* server, int id, json reply, uint32_t code) {
  reply["status"] = StatusObject(code);
  const std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
  server->send_web_socket_message(id, text.data(), text.size());
}

// ---- authentication ----

void Websockets_Server::HandleAuthMessage(int id, const std::string& type, const json& payload) {
  // A missing "content" throws here, and the caller logs it as invalid JSON. The three outcomes
  // are: no key or an unknown app asks the user, a matching key of an allowed app is accepted, and
  // the rest is closed.
  const json& content = payload.at("content");
  if (!content.is_object()) throw json::type_error::create(302, "\"content\" must be an object", nullptr);
  const auto key = remote_apps::MemberOr<std::string>(content, "apiKey", "");
  if (key.empty()) {
    RequestApproval(id, type, payload);
    return;
  }
  if (!payload.contains("identifier")) return;
  const auto identifier = payload.at("identifier").get<std::string>();
  bool known = false;
  bool accepted = false;
  bool migrated = false;
  {
    // An exclusive lock, although this looks like a read: KeyMatches may replace a plain key in
    // the record by its digest.
    std::unique_lock<std::shared_mutex> lock(m_connection_lock);
    if (m_settings.is_object() && m_settings.contains("apps") && m_settings["apps"].is_object() &&
        m_settings["apps"].contains(identifier)) {
      known = true;
      json& record = m_settings["apps"][identifier];
      const bool had_digest = record.is_object() && record.contains("apiKeyDigest");
      // "allowed" must be a real boolean; 1 or "true" does not count as permission.
      accepted = record.is_object() && record.value("allowed", json()) == json(true) && KeyMatches(record, key);
      migrated = accepted && !had_digest;
    }
  }
  if (!known) {
    RequestApproval(id, type, payload);
    return;
  }
  if (migrated) SaveSettings();
  if (accepted) {
    AcceptApp(id, identifier, key, content);
  } else {
    // A known app that was denied, or that shows a wrong key, is turned away without asking the
    // user again.
    CloseConnection(id);
  }
}

bool Websockets_Server::KeyMatches(json& record, const std::string& key) {
  if (const auto digest = record.find("apiKeyDigest"); digest != record.end()) {
    // Once a digest exists it alone decides. The plain key below matters only for a record without
    // one, and is swapped for a digest on its first match.
    return digest->is_string() && ConstantTimeEqual(Sha256Hex(key), digest->get<std::string>());
  }
  auto auth = record.find("auth");
  if (auth == record.end() || !auth->is_object()) return false;
  auto content = auth->find("content");
  if (content == auth->end() || !content->is_object()) return false;
  auto stored = content->find("apiKey");
  if (stored == content->end() || !stored->is_string() || !ConstantTimeEqual(stored->get<std::string>(), key)) {
    return false;
  }
  record["apiKeyDigest"] = Sha256Hex(key);
  content->erase("apiKey");
  return true;
}

void Websockets_Server::RequestApproval(int id, const std::string& type, const json& payload) {
  const auto identifier = payload.find("identifier");
  if (identifier == payload.end() || !identifier->is_string()) return;
  const std::string name = identifier->get<std::string>();
  bool refuse = false;
  bool waiting = false;
  bool approved = false;
  {
    std::unique_lock<std::shared_mutex> lock(m_connection_lock);
    // One waiting request per connection, and a few in all: the page shows each one to the user.
    for (auto&& [other, entry] : m_pending.items()) {
      if (entry["connectionId"] == id && other != name) refuse = true;
    }
    // A name that is already waiting keeps its first connection and payload; repeating the request
    // only sends the event again. With a limit of 3, a fourth name is refused.
    if (!refuse && !m_pending.contains(name)) {
      if (m_pending.size() >= m_env.limits.max_pending_approvals) {
        refuse = true;
      } else {
        m_pending[name] = json{{"connectionId", id}, {"auth", payload}};
        waiting = true;
      }
    }
    if (m_settings.is_object() && m_settings.contains("apps") && m_settings["apps"].is_object()) {
      const auto record = m_settings["apps"].find(name);
      approved = record != m_settings["apps"].end() && record->is_object() &&
                 record->value("allowed", json()) == json(true);
    }
  }
  // Closing and setting a deadline take m_server_lock, so both wait until the connection lock is
  // released; Broadcast nests the two in the opposite order.
  if (refuse) {
    log(spdlog::level::warn, "WebSockets Server: too many approval requests, connection " + std::to_string(id) + " closed");
    CloseConnection(id, kPolicyViolation);
    return;
  }
  // The user decides in a while, not for ever: the connection and its request go when the time is up.
  if (waiting) SetDeadline(id, m_env.limits.approval_timeout);
  json shown = WithoutKey(payload);
  // Whoever names an approved app without its key asks for a new key: allowing it replaces the app's key,
  // so the page must be able to tell the user so.
  if (approved && shown.is_object()) shown["alreadyApproved"] = true;
  if (m_env.send_event) m_env.send_event(type, clientlib::jsonObjectToPropertyMap(shown));
}

void Websockets_Server::HandleAuth(const std::string& identifier, bool allowed) {
  if (identifier.empty()) return;
  std::optional<int> waiting;
  std::string key;
  json content = json::object();
  {
    std::unique_lock<std::shared_mutex> lock(m_connection_lock);
    if (!m_settings.is_object()) m_settings = json::object();
    if (!m_settings.contains("apps") || !m_settings["apps"].is_object()) m_settings["apps"] = json::object();
    json& record = m_settings["apps"][identifier];
    if (!record.is_object()) record = json::object();
    record["allowed"] = allowed;
    // A decision may also come with no request waiting. Then only the flag changes and the stored
    // digest stays as it is.
    if (const auto it = m_pending.find(identifier); it != m_pending.end()) {
      // Copied before the erase, which ends the life of the entry.
      json pending = *it;
      m_pending.erase(it);
      waiting = pending["connectionId"].get<int>();
      json& auth = pending["auth"];
      if (auth.contains("content") && auth["content"].is_object()) {
        content = auth["content"];
        const auto stored = content.find("apiKey");
        if (stored != content.end() && stored->is_string()) key = stored->get<std::string>();
      }
      record["auth"] = WithoutKey(auth);
      // An app that sent no key gets a new one. Its digest replaces the stored one, so a key the
      // app had earlier no longer matches.
      if (allowed && key.empty()) key = NewApiKey();
      if (key.empty()) {
        record.erase("apiKeyDigest");
      } else {
        record["apiKeyDigest"] = Sha256Hex(key);
      }
    }
  }
  // AcceptApp and CloseConnection take locks of their own, the first the same m_connection_lock,
  // so the outcome is carried out of the scope above and acted on here.
  if (waiting) {
    if (allowed) {
      AcceptApp(*waiting, identifier, key, content);
    } else {
      CloseConnection(*waiting);
    }
  } else if (!allowed) {
    CloseAppConnections(identifier);
  }
  SaveSettings();
}

void Websockets_Server::RemoveApp(const std::string& identifier) {
  if (identifier.empty()) return;
  {
    std::unique_lock<std::shared_mutex> lock(m_connection_lock);
    if (m_settings.is_object() && m_settings.contains("apps") && m_settings["apps"].is_object()) {
      // Erased before the connections are closed, so an app that reconnects at once is unknown and
      // the user is asked again.
      m_settings["apps"].erase(identifier);
    }
  }
  CloseAppConnections(identifier);
  SaveSettings();
}

void Websockets_Server::CloseAppConnections(const std::string& identifier) {
  // The ids are gathered first because CloseConnection takes m_server_lock, which must not be
  // requested while the connection lock is held.
  std::vector<int> ids;
  {
    std::shared_lock<std::shared_mutex> lock(m_connection_lock);
    for (const auto& [id, app] : m_authenticated) {
      if (app == identifier) ids.push_back(id);
    }
  }
  for (const int id : ids) CloseConnection(id);
}

void Websockets_Server::AcceptApp(int id, const std::string& identifier, const std::string& key, const json& content) {
  // The listing and the text are made before a lock is taken, as both can take a while.
  json connections = json::array();
  const uint32_t code = m_env.list_connections ? m_env.list_connections(connections) : 0;
  // The key goes back to the app in plain form. For a newly made key this is the app's one chance
  // to learn it, since only the digest is stored.
  json reply{{"type", "auth"},
             {"payload", {{"currentConnectionId", 0}, {"apiKey", key}, {"connections", std::move(connections)}}}};
  reply["status"] = StatusObject(code);
  const std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string name;
  if (const auto it = content.find("name"); it != content.end() && it->is_string()) name = it->get<std::string>();
  {
    // A connection that closed meanwhile (the user took a while, or the listing did) is not the app's: its
    // disconnection has run, and nothing would take the record away again.
    std::unique_lock<std::shared_mutex> lock(m_connection_lock);
    if (m_live.count(id) == 0) {
      log(spdlog::level::debug, "WebSockets Server: connection " + std::to_string(id) + " left before it was accepted");
      return;
    }
    m_authenticated.emplace(id, identifier);
    AddInputProvider(identifier, id, name);
  }
  std::lock_guard<std::mutex> lock(m_server_lock);
  if (!m_server) return;
  // An accepted connection may stay silent for as long as it likes, so the deadline for
  // authentication or approval is removed.
  m_server->set_connection_deadline(id, std::nullopt);
  m_server->send_web_socket_message(id, text.data(), text.size());
}

// ---- buttons ----

void Websockets_Server::HandleButton(cef::Server* server, int id, const json& message) {
  const json payload = remote_apps::MemberOr<json>(message, "payload", json::object());
  const auto button = remote_apps::MemberOr<std::string>(payload, "button", "");
  uint32_t code = kUndefinedError;
  if (!button.empty() && button.size() <= m_env.limits.max_button_bytes && payload.contains("state")) {
    // A "state" that is not a boolean throws; the message is then logged by the caller and gets no
    // reply.
    const bool state = payload.at("state").get<bool>();
    // A shared lock is enough to keep the provider alive during the call, since removal needs the
    // exclusive one.
    std::shared_lock<std::shared_mutex> lock(m_provider_lock);
    if (const auto it = m_providers.find(id); it != m_providers.end() &&
        it->second->SetKeyState(it->second->name() + ":" + button, !state, m_env.limits.max_held_buttons)) {
      code = 0;
    }
  }
  json reply{{"type", "buttonPress"}, {"returnCode", remote_apps::MemberOr<std::string>(message, "returnCode", "")}};
  remote_apps::EchoExtra(message, reply);
  reply["payload"] = payload;
  SendReply(server, id, std::move(reply), code);
}

void Websockets_Server::AddInputProvider(const std::string& identifier, int id, const std::string& name) {
  InputManager* manager = m_env.input_manager ? m_env.input_manager() : nullptr;
  if (!manager) return;
  std::unique_lock<std::shared_mutex> lock(m_provider_lock);
  // One provider per connection; a second call for the same id changes nothing.
  if (m_providers.count(id)) return;
  auto provider = std::make_unique<RemoteAppsInputProvider>(manager, identifier, false, name);
  manager->AddProvider(provider.get());
  // The map owns the provider and the manager keeps the plain pointer. Moving the unique_ptr does
  // not move the provider, so that pointer stays valid.
  m_providers.emplace(id, std::move(provider));
}

void Websockets_Server::RemoveInputProvider(int id) {
  std::unique_lock<std::shared_mutex> lock(m_provider_lock);
  const auto it = m_providers.find(id);
  if (it == m_providers.end()) return;
  if (InputManager* manager = m_env.input_manager ? m_env.input_manager() : nullptr) {
    // Must come before the erase, which destroys the provider the manager still points to.
    manager->RemoveProvider(it->second.get());
  }
  m_providers.erase(it);
}

}  // namespace com::velmora::client::ui
