// The local WebSocket server of the remote apps: it listens on loopback, lets the user approve each app once,
// authenticates it by its API key afterwards, turns its button presses into keys of the input manager and
// sends it every voice event the web UI gets.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cef/server.h"
#include "shell/variant_type.h"

namespace com::velmora {
class I_Timer_Clock;
}

namespace com::velmora::client::ui {

class InputManager;
class RemoteAppsInputProvider;

// How many of what one app, and all of them, may hold.
struct RemoteAppsLimits {
  size_t max_message_bytes = 1 << 20;
  size_t max_connections = 32;
  size_t max_queued_bytes = 8 << 20;
  double messages_per_second_before_auth = 10;
  double messages_per_second = 200;
  double message_burst = 400;
  size_t max_pending_approvals = 8;
  size_t max_avatar_requests = 4;
  // Buttons one app connection may hold down at once, and the bytes of a button's name.
  size_t max_held_buttons = 32;
  size_t max_button_bytes = 256;
  // Deadlines of a connection that is not authenticated: its request head, its "auth" after the upgrade, and
  // the user's decision on an approval it waits for; the connection is closed when one passes.
  std::chrono::milliseconds head_timeout{5000};
  std::chrono::milliseconds auth_timeout{10000};
  std::chrono::milliseconds approval_timeout{120000};
  // The WebSocket close handshake, and the silence after which a peer counts as dead (pinged at half).
  std::chrono::milliseconds close_timeout{5000};
  std::chrono::milliseconds idle_timeout{30000};
};

class Websockets_Server : public cef::Server_Handler {
 public:
  static constexpr uint16_t kDefaultPort = 5899;
  static constexpr unsigned kMaxFailures = 10;

  // Consulted in registration order; the first that answers true has handled the event.
  class WsRequestHandler {
   public:
    virtual ~WsRequestHandler() = default;
    virtual bool OnWebSocketRequest(cef::Server* server, int id, const std::string& address,
                                    cef::Ref_Ptr<cef::Request> request,
                                    cef::Ref_Ptr<cef::Server_Request_Callback> callback) = 0;
    virtual bool OnWebSocketConnected(cef::Server* server, int id) = 0;
    virtual bool HandleMessage(cef::Server* server, int id, const void* data, size_t size) = 0;
  };

  // What the server needs of the program; the program's own (ProgramEnvironment) reads the main context and
  // gives the buttons to `input_manager`, which must outlive the server.
  struct Environment {
    std::shared_ptr<I_Timer_Clock> clock;                               // monotonic when empty
    std::function<std::optional<std::string>()> load_settings;          // the "remoteApps" blob
    std::function<void(const std::string&)> save_settings;
    std::function<void(const std::string&, const PropertyMap&)> send_event;   // to the web UI
    std::function<void(const std::string&, int32_t)> send_value_event;
    std::function<InputManager*()> input_manager;
    // The server connections for an accepted app: fills the array, answers the listing's error code.
    std::function<uint32_t(nlohmann::json&)> list_connections;
    std::function<std::string(uint32_t)> error_text;                    // "" when unknown
    std::string address = "127.0.0.1";
    RemoteAppsLimits limits;
  };
  static Environment ProgramEnvironment(InputManager* input_manager);

  Websockets_Server();
  explicit Websockets_Server(Environment environment);
  ~Websockets_Server() override;
  Websockets_Server(const Websockets_Server&) = delete;
  Websockets_Server& operator=(const Websockets_Server&) = delete;

  // Loads the settings and, unless disabled, starts the server (after no delay). UI thread.
  void Start();
  // For good: no server is made afterwards; a running one is shut down.
  void Stop();
  // "wssSetEnabled" and "wssSetPort": stored and saved at once.
  void SetEnabled(bool enabled);
  void SetPort(uint16_t port);
  // "wssSetApp": mode 0 allows, 1 denies (HandleAuth), 2 forgets the app (RemoveApp).
  void HandleAuth(const std::string& identifier, bool allowed);
  void RemoveApp(const std::string& identifier);
  // One text message to every authenticated app; any thread.
  virtual void Broadcast(const char* text, size_t length);

  void AddRequestHandler(std::unique_ptr<WsRequestHandler> handler);

  // Sends a reply envelope's compact text; "status" is filled from `code`. Any thread.
  void SendReply(cef::Server* server, int id, nlohmann::json reply, uint32_t code);
  nlohmann::json StatusObject(uint32_t code) const;

  // ---- for tests and the program ----
  unsigned FailureCount() const { return m_failures.load(); }
  // The port listened on; 0 while no server runs.
  uint16_t ListeningPort() const;
  // The settings document's text (under the lock).
  std::string SettingsText() const;
  const RemoteAppsLimits& Limits() const { return m_env.limits; }

  // ---- cef::Server_Handler (server thread) ----
  void on_server_created(cef::Server* server) override;
  void on_server_destroyed(cef::Server* server) override;
  void on_client_connected(cef::Server* server, int id) override;
  void on_client_disconnected(cef::Server* server, int id) override;
  void on_http_request(cef::Server* server, int id, const std::string& address,
                       cef::Ref_Ptr<cef::Request> request) override;
  void on_web_socket_request(cef::Server* server, int id, const std::string& address,
                             cef::Ref_Ptr<cef::Request> request,
                             cef::Ref_Ptr<cef::Server_Request_Callback> callback) override;
  void on_web_socket_connected(cef::Server* server, int id) override;
  void on_web_socket_message(cef::Server* server, int id, const void* data, size_t size) override;

 private:
  struct Rate {
    double tokens = 0;
    uint64_t last_ms = 0;
    bool authenticated = false;
  };

  void LoadSettings();
  void SaveSettings();
  bool StoredEnabled() const;
  uint16_t StoredPort() const;
  void start_server(uint16_t port);
  void RunStartTask(uint16_t port, uint64_t t0, std::stop_token stop);
  void Post(std::function<void()> task);
  void WorkerLoop();
  // Shuts the running server down; with `cancel_start`, a start task waiting out its delay ends too.
  void ShutdownServer(bool cancel_start);
  void StoreSetting(const char* key, const nlohmann::json& value);
  void CloseConnection(int id, uint16_t code = 1000);
  bool AllowMessage(int id);

  void HandleAuthMessage(int id, const std::string& type, const nlohmann::json& payload);
  void RequestApproval(int id, const std::string& type, const nlohmann::json& payload);
  // Sends the reply and makes the connection the app's, only while it is still open.
  void AcceptApp(int id, const std::string& identifier, const std::string& key, const nlohmann::json& content);
  void SetDeadline(int id, std::optional<std::chrono::milliseconds> after);
  void CloseAppConnections(const std::string& identifier);
  bool KeyMatches(nlohmann::json& record, const std::string& key);
  void HandleButton(cef::Server* server, int id, const nlohmann::json& message);
  // Under the connection lock, for a live connection only (RemoveInputProvider runs at its end).
  void AddInputProvider(const std::string& identifier, int id, const std::string& name);
  void RemoveInputProvider(int id);
  void log(int level, const std::string& line) const;

  Environment m_env;

  mutable std::mutex m_server_lock;
  cef::Ref_Ptr<cef::Server> m_server;
  // Servers made that have not yet told on_server_destroyed: the destructor waits for none to be left, as
  // each calls back into this object until then.
  std::mutex m_live_lock;
  std::condition_variable m_live_changed;
  int m_live_servers = 0;

  mutable std::shared_mutex m_connection_lock;
  nlohmann::json m_settings;                   // null until loaded
  std::set<int> m_live;                        // connections between connect and disconnect
  std::map<int, std::string> m_authenticated;  // connection id -> app identifier
  nlohmann::json m_pending = nlohmann::json::object();

  std::map<int, Rate> m_rates;                 // server thread only

  std::atomic<unsigned> m_failures{0};
  std::atomic<bool> m_stop{false};

  // One owned thread runs the start tasks (each waiting out its delay) and releases retired servers.
  std::mutex m_task_lock;
  std::condition_variable m_task_wake;
  std::deque<std::function<void()>> m_tasks;
  std::stop_source m_start_stop;               // the current start task's
  bool m_worker_stop = false;
  std::thread m_worker;

  std::vector<std::unique_ptr<WsRequestHandler>> m_handlers;

  mutable std::shared_mutex m_provider_lock;
  std::map<int, std::unique_ptr<RemoteAppsInputProvider>> m_providers;
};

}  // namespace com::velmora::client::ui
