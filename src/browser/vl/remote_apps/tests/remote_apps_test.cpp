// The remote-apps server against python3-websockets apps on loopback: refusals, approval and keys, buttons,
// broadcasts, avatar requests, and the start schedule on a hand clock.
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "api/mock/in_memory_account_side.h"
#include "input/input_manager.h"
#include "remote_app_peer.h"
#include "remote_apps/websockets_request_handler.h"
#include "remote_apps/websockets_server.h"
#include "shell/app_log.h"
#include "tcp_peer.h"
#include "test_tools.h"
#include "waiting_hand_clock.h"

namespace com::velmora::client::ui {
namespace {

using nlohmann::json;
using velmora_test::Remote_App_Peer;

constexpr auto kLimit = std::chrono::seconds(30);

// What the server told the page, what it saved and what it logged.
struct Page {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::string, json>> events;   // name, payload
  std::optional<std::string> saved;

  void Add(const std::string& name, json payload) {
    std::lock_guard<std::mutex> guard(lock);
    events.emplace_back(name, std::move(payload));
    changed.notify_all();
  }
  // Waits for the `count`-th event and gives it.
  std::optional<std::pair<std::string, json>> Event(size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    if (!changed.wait_for(guard, kLimit, [&] { return events.size() >= count; })) return std::nullopt;
    return events[count - 1];
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return events.size();
  }
};

std::string Sha256Sum(const std::string& text) {
  auto result = velmora_test::run_process({"sha256sum"}, text);
  return result.out.substr(0, 64);
}

class Remote_Apps : public ::testing::Test {
 protected:
  void SetUp() override {
    m_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(2000);
    spdlog::drop(kAppLoggerName);
    auto logger = std::make_shared<spdlog::logger>(kAppLoggerName, m_sink);
    logger->set_level(spdlog::level::trace);
    logger->set_pattern("%l: %v");
    spdlog::register_logger(logger);
    InputManager::Options options;
    options.key_activity = [] {};
    m_input = std::make_unique<InputManager>(nullptr, options);
    m_input->AddKeyListener([this](const sync::HotKey& hotkey, bool) {
      std::lock_guard<std::mutex> guard(m_key_lock);
      m_keys.push_back(hotkey.action_uuid);
      m_key_changed.notify_all();
    });
  }
  void TearDown() override {
    m_server.reset();
    m_input.reset();
    spdlog::drop(kAppLoggerName);
  }

  Websockets_Server::Environment Environment(json blob) {
    Websockets_Server::Environment env;
    if (!blob.is_null()) m_blob = blob.dump();
    env.load_settings = [this]() -> std::optional<std::string> { return m_blob; };
    env.save_settings = [this](const std::string& text) {
      std::lock_guard<std::mutex> guard(m_page.lock);
      m_page.saved = text;
    };
    env.send_event = [this](const std::string& name, const PropertyMap& payload) { m_page.Add(name, json(payload)); };
    env.send_value_event = [this](const std::string& name, int32_t value) { m_page.Add(name, value); };
    env.input_manager = [this] { return m_input.get(); };
    env.list_connections = [this](json&) -> uint32_t {
      if (m_while_accepting) m_while_accepting();
      return 0;
    };
    env.limits = m_limits;
    env.error_text = [](uint32_t code) -> std::string {
      static const std::map<uint32_t, std::string> texts{{0, "ok"}, {1, "undefined error"}, {1542, "missing required parameter"}};
      const auto it = texts.find(code);
      return it == texts.end() ? "" : it->second;
    };
    return env;
  }

  // A server on a free port, running.
  void StartServer(json blob = json::object(), Websockets_Request_Handler::Environment avatars = {}) {
    if (m_peer) m_peer.reset();
    m_port = velmora_test::free_port(false);
    blob["port"] = m_port;
    m_server = std::make_unique<Websockets_Server>(Environment(blob));
    m_server->AddRequestHandler(std::make_unique<Websockets_Request_Handler>(*m_server, std::move(avatars)));
    m_server->Start();
    ASSERT_TRUE(WaitFor([&] { return m_server->ListeningPort() == m_port; }));
    m_peer = std::make_unique<Remote_App_Peer>(m_port);
  }

  template <class F>
  static bool WaitFor(F condition) {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  static json Auth(const std::string& identifier, const std::string& key = "", json extra = json::object()) {
    json content{{"name", "App " + identifier}};
    if (!key.empty()) content["apiKey"] = key;
    json payload{{"identifier", identifier}, {"content", content}};
    payload.update(extra);
    return json{{"type", "auth"}, {"payload", payload}};
  }

  // Connects `c` as app `identifier`, approved by the page; its API key.
  std::string Approve(const std::string& c, const std::string& identifier) {
    EXPECT_EQ(m_peer->Open(c)["ok"], true);
    const size_t before = m_page.Count();
    m_peer->Send(c, Auth(identifier));
    EXPECT_TRUE(m_page.Event(before + 1));
    m_server->HandleAuth(identifier, true);
    const json reply = m_peer->Receive(c);
    EXPECT_EQ(reply.value("type", ""), "auth") << reply;
    return reply["payload"].value("apiKey", "");
  }

  // The id of the `n`-th connection the server logged (0 the first): ids run on across servers and tests.
  std::optional<int> ConnectionId(size_t n) {
    static const std::regex line("debug: WebSockets Server: OnClientConnected ([0-9]+)");
    size_t seen = 0;
    for (const auto& text : m_sink->last_formatted()) {
      std::smatch match;
      if (std::regex_search(text, match, line) && seen++ == n) return std::stoi(match[1]);
    }
    return std::nullopt;
  }
  bool Disconnected(size_t n) {
    const auto id = ConnectionId(n);
    return id && LogHas("OnClientDisconnected " + std::to_string(*id));
  }

  bool LogHas(const std::string& part) {
    for (const auto& line : m_sink->last_formatted()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  bool WaitKey(const std::string& key) {
    std::unique_lock<std::mutex> guard(m_key_lock);
    return m_key_changed.wait_for(guard, kLimit, [&] { return std::find(m_keys.begin(), m_keys.end(), key) != m_keys.end(); });
  }

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
  std::unique_ptr<InputManager> m_input;
  std::mutex m_key_lock;
  std::condition_variable m_key_changed;
  std::vector<std::string> m_keys;
  Page m_page;
  std::optional<std::string> m_blob;
  // Deadlines long enough that no other test meets them under load; the deadline tests shorten them.
  RemoteAppsLimits m_limits = [] {
    RemoteAppsLimits limits;
    limits.auth_timeout = std::chrono::seconds(120);
    limits.approval_timeout = std::chrono::seconds(120);
    return limits;
  }();
  std::function<void()> m_while_accepting;   // runs inside the acceptance, before the reply
  uint16_t m_port = 0;
  std::unique_ptr<Websockets_Server> m_server;
  std::unique_ptr<Remote_App_Peer> m_peer;
};

// ---- refusals ----

TEST_F(Remote_Apps, OtherSitesPagesAndPlainHttpAreRefused) {
  StartServer();
  struct Case {
    json open;
    json expected;
  };
  const Case cases[] = {
      {{{"headers", {{"Origin", "https://evil.example"}}}}, {{"ok", false}, {"status", 403}}},
      {{{"host", "evil.example"}}, {{"ok", false}, {"status", 403}}},
      {{{"headers", {{"Origin", "null"}}}}, {{"ok", false}, {"status", 403}}},
      {{{"headers", {{"Origin", "http://127.0.0.1.evil.example"}}}}, {{"ok", false}, {"status", 403}}},
      {{{"headers", {{"Origin", "http://localhost:3000"}}}}, {{"ok", true}}},
      {{{"host", "localhost"}}, {{"ok", true}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(m_peer->Open("c" + std::to_string(n++), c.open), c.expected) << c.open;
  }
  // A refused page reaches nothing: the accepted connections' auth is the only event.
  m_peer->Send("c4", Auth("late"));
  ASSERT_TRUE(m_page.Event(1));
  EXPECT_EQ(m_page.Count(), 1u);
  EXPECT_TRUE(LogHas("refused upgrade"));
  EXPECT_EQ(m_peer->Run({{"op", "http"}, {"request", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}})["response"],
            "HTTP/1.1 426 Upgrade Required");
  EXPECT_TRUE(LogHas("OnHttpRequest"));
}

TEST_F(Remote_Apps, HugeFramesFloodsAndTheThirtyThirdConnectionAreClosed) {
  StartServer();
  ASSERT_EQ(m_peer->Open("big")["ok"], true);
  m_peer->Run({{"op", "send"}, {"c", "big"}, {"size", 16 << 20}});
  EXPECT_EQ(m_peer->Receive("big"), (json{{"closed", 1009}}));

  const std::string key = Approve("fast", "fast.app");
  ASSERT_FALSE(key.empty());
  json press{{"type", "nothing"}, {"payload", json::object()}};
  const json flood = m_peer->Run({{"op", "flood"}, {"c", "fast"}, {"text", press.dump()}, {"count", 10000}});
  EXPECT_EQ(flood["closed"], 1008) << flood;

  // One connection asking for two apps' approval.
  ASSERT_EQ(m_peer->Open("many")["ok"], true);
  const size_t before = m_page.Count();
  m_peer->Send("many", Auth("one"));
  m_peer->Send("many", Auth("two"));
  EXPECT_EQ(m_peer->Receive("many"), (json{{"closed", 1008}}));
  // "auth" for one only, then "authAborted" for it as the connection closes.
  const auto aborted = m_page.Event(before + 2);
  ASSERT_TRUE(aborted);
  EXPECT_EQ(*aborted, (std::pair<std::string, json>{"authAborted", {{"identifier", "one"}}}));
  EXPECT_EQ(m_page.Event(before + 1)->second["identifier"], "one");

  // The three closed connections are gone on the server's side too; then 32 fit. A 33rd takes the place of
  // the oldest that has not authenticated; once all 32 are apps, a newcomer is turned away.
  ASSERT_TRUE(WaitFor([&] { return Disconnected(0) && Disconnected(1) && Disconnected(2); }));
  for (int i = 0; i < 32; ++i) ASSERT_EQ(m_peer->Open("n" + std::to_string(i))["ok"], true) << i;
  EXPECT_EQ(m_peer->Open("over")["ok"], true);
  EXPECT_EQ(m_peer->Receive("n0").count("closed"), 1u);
  EXPECT_EQ(m_peer->Receive("n1", 0.5), (json{{"timeout", true}}));
  for (int i = 1; i < 32; ++i) m_peer->Run({{"op", "close"}, {"c", "n" + std::to_string(i)}});
  m_peer->Run({{"op", "close"}, {"c", "over"}});
  ASSERT_TRUE(WaitFor([&] { return Disconnected(35); }));
  for (int i = 0; i < 32; ++i) ASSERT_FALSE(Approve("app" + std::to_string(i), "app" + std::to_string(i)).empty()) << i;
  EXPECT_EQ(m_peer->Open("refused")["ok"], false);
}

// A WebSocket upgrade written by hand, so that the peer can then ignore everything the server sends.
std::string RawUpgrade() {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

TEST_F(Remote_Apps, HalfHeadsSilentUpgradesAndPeersThatIgnoreTheCloseAreCutOff) {
  // The head's deadline must not cut the upgrades below short on a loaded machine; the others may.
  m_limits.head_timeout = std::chrono::seconds(3);
  m_limits.auth_timeout = std::chrono::milliseconds(500);
  m_limits.close_timeout = std::chrono::milliseconds(500);
  StartServer();
  // Half a request head, and nothing at all: closed unanswered.
  for (const char* data : {"GET / HTTP/1.1\r\nHost: 127.0", ""}) {
    EXPECT_EQ(m_peer->Run({{"op", "raw"}, {"data", data}}), (json{{"closed", true}, {"head", ""}})) << data;
  }
  // Upgraded, but no "auth": a close frame with 1008.
  ASSERT_EQ(m_peer->Open("silent")["ok"], true);
  EXPECT_EQ(m_peer->Receive("silent"), (json{{"closed", 1008}}));
  // Upgraded by hand, silent, and deaf to the close frame: the socket is closed after it.
  EXPECT_EQ(m_peer->Run({{"op", "raw"}, {"data", RawUpgrade()}}),
            (json{{"closed", true}, {"head", "HTTP/1.1 101 Switching Protocols"}}));
  EXPECT_EQ(m_page.Count(), 0u);
}

TEST_F(Remote_Apps, AnApprovalTheUserLeavesUnansweredEndsWithItsConnection) {
  m_limits.approval_timeout = std::chrono::milliseconds(500);
  StartServer();
  ASSERT_EQ(m_peer->Open("a")["ok"], true);
  m_peer->Send("a", Auth("slow.app"));
  ASSERT_TRUE(m_page.Event(1));
  EXPECT_EQ(m_peer->Receive("a"), (json{{"closed", 1008}}));
  const auto aborted = m_page.Event(2);
  ASSERT_TRUE(aborted);
  EXPECT_EQ(*aborted, (std::pair<std::string, json>{"authAborted", {{"identifier", "slow.app"}}}));
  // A late decision records the choice and accepts nobody.
  m_server->HandleAuth("slow.app", true);
  EXPECT_EQ(json::parse(*m_page.saved)["apps"]["slow.app"], (json{{"allowed", true}}));
}

TEST_F(Remote_Apps, AnAppThatLeavesWhileItIsAcceptedStaysOutAndItsIdIsNeverGivenAgain) {
  StartServer();
  ASSERT_EQ(m_peer->Open("a")["ok"], true);
  m_peer->Send("a", Auth("leaving.app"));
  ASSERT_TRUE(m_page.Event(1));
  // The app goes while the acceptance lists the connections.
  m_while_accepting = [&] {
    m_peer->Run({{"op", "close"}, {"c", "a"}});
    EXPECT_TRUE(WaitFor([&] { return Disconnected(0); }));
  };
  m_server->HandleAuth("leaving.app", true);
  m_while_accepting = nullptr;
  EXPECT_TRUE(LogHas("left before it was accepted"));
  // A server made again (a new port) numbers its connections on: the newcomer is nobody's app.
  const uint16_t next = velmora_test::free_port(false);
  m_server->SetPort(next);
  ASSERT_TRUE(WaitFor([&] { return m_server->ListeningPort() == next; }));
  Remote_App_Peer peer(next);
  ASSERT_EQ(peer.Open("b")["ok"], true);
  ASSERT_TRUE(WaitFor([&] { return ConnectionId(1).has_value(); }));
  EXPECT_NE(*ConnectionId(1), *ConnectionId(0));
  peer.Send("b", {{"type", "buttonPress"}, {"returnCode", "r"}, {"payload", {{"button", "mute"}, {"state", true}}}});
  EXPECT_EQ(peer.Receive("b").count("closed"), 1u);
}

TEST_F(Remote_Apps, AskingAgainUnderAnApprovedIdentifierIsShownAsSuch) {
  StartServer();
  ASSERT_FALSE(Approve("a", "known.app").empty());
  ASSERT_EQ(m_peer->Open("b")["ok"], true);
  m_peer->Send("b", Auth("known.app"));
  const auto asked = m_page.Event(2);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->first, "auth");
  EXPECT_EQ(asked->second, (json{{"identifier", "known.app"}, {"content", {{"name", "App known.app"}}},
                                 {"alreadyApproved", true}}));
}

TEST_F(Remote_Apps, AnAppThatNeverReadsIsClosedWhileTheOthersReceive) {
  StartServer();
  Approve("reader", "reader.app");
  EXPECT_EQ(m_peer->Open("stuck", {{"max_queue", 1}})["ok"], true);
  m_peer->Send("stuck", Auth("stuck.app"));
  ASSERT_TRUE(m_page.Event(2));
  m_server->HandleAuth("stuck.app", true);
  const std::string event = json{{"type", "x"}, {"payload", std::string(1 << 20, 'e')}}.dump();
  // 100 MiB go out, each event read by "reader"; "stuck" takes its auth reply and then nothing more.
  for (int i = 0; i < 100; ++i) {
    m_server->Broadcast(event.data(), event.size());
    ASSERT_EQ(m_peer->Receive("reader").value("type", ""), "x") << i;
  }
  EXPECT_TRUE(WaitFor([&] { return Disconnected(1); }));
  EXPECT_FALSE(Disconnected(0));
}

// ---- approval and keys ----

TEST_F(Remote_Apps, AnApprovedAppGetsAKeyAndComesBackWithIt) {
  StartServer();
  ASSERT_EQ(m_peer->Open("a")["ok"], true);
  m_peer->Send("a", Auth("app.one", "", {{"description", "shown to the user"}}));
  const auto asked = m_page.Event(1);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->first, "auth");
  EXPECT_EQ(asked->second, (json{{"identifier", "app.one"}, {"content", {{"name", "App app.one"}}},
                                 {"description", "shown to the user"}}));
  m_server->HandleAuth("app.one", true);
  const json reply = m_peer->Receive("a");
  const std::string key = reply["payload"].value("apiKey", "");
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << key;
  EXPECT_EQ(reply, (json{{"type", "auth"},
                         {"payload", {{"currentConnectionId", 0}, {"apiKey", key}, {"connections", json::array()}}},
                         {"status", {{"code", 0}, {"message", "ok"}}}}));
  // The settings keep the key's digest only, and no log line has the key.
  const json saved = json::parse(*m_page.saved);
  EXPECT_EQ(saved["apps"]["app.one"]["apiKeyDigest"], Sha256Sum(key));
  EXPECT_EQ(m_page.saved->find(key), std::string::npos);
  EXPECT_FALSE(LogHas(key));

  // Again with the key: accepted without the page. A wrong key is closed unanswered.
  ASSERT_EQ(m_peer->Open("b")["ok"], true);
  m_peer->Send("b", Auth("app.one", key));
  EXPECT_EQ(m_peer->Receive("b")["payload"]["apiKey"], key);
  ASSERT_EQ(m_peer->Open("c")["ok"], true);
  m_peer->Send("c", Auth("app.one", "00000000-0000-4000-8000-000000000000"));
  EXPECT_EQ(m_peer->Receive("c").count("closed"), 1u);
  EXPECT_EQ(m_page.Count(), 1u);

  // Denying the app closes its connections; removing it forgets the record.
  m_server->HandleAuth("app.one", false);
  EXPECT_EQ(m_peer->Receive("a").count("closed"), 1u);
  EXPECT_EQ(m_peer->Receive("b").count("closed"), 1u);
  m_server->RemoveApp("app.one");
  EXPECT_FALSE(json::parse(*m_page.saved)["apps"].contains("app.one"));
}

TEST_F(Remote_Apps, DeniedUnknownFirstMessagesAndLeavingWhileWaiting) {
  StartServer();
  ASSERT_EQ(m_peer->Open("press")["ok"], true);
  m_peer->Send("press", {{"type", "buttonPress"}, {"payload", {{"button", "mute"}, {"state", true}}}});
  EXPECT_EQ(m_peer->Receive("press").count("closed"), 1u);

  // No "content": logged, and the connection stays open for a proper request.
  ASSERT_EQ(m_peer->Open("a")["ok"], true);
  m_peer->Send("a", {{"type", "auth"}, {"payload", {{"identifier", "x"}}}});
  m_peer->Send("a", Auth("denied.app"));
  ASSERT_TRUE(m_page.Event(1));
  EXPECT_TRUE(LogHas("Invalid JSON"));
  m_server->HandleAuth("denied.app", false);
  EXPECT_EQ(m_peer->Receive("a").count("closed"), 1u);

  // Two requests under one identifier: the first stays, and its leaving is "authAborted".
  ASSERT_EQ(m_peer->Open("w1")["ok"], true);
  ASSERT_EQ(m_peer->Open("w2")["ok"], true);
  m_peer->Send("w1", Auth("waiting.app"));
  m_peer->Send("w2", Auth("waiting.app"));
  ASSERT_TRUE(m_page.Event(3));
  m_peer->Run({{"op", "close"}, {"c", "w1"}});
  const auto aborted = m_page.Event(4);
  ASSERT_TRUE(aborted);
  EXPECT_EQ(*aborted, (std::pair<std::string, json>{"authAborted", {{"identifier", "waiting.app"}}}));
  // A decision now only records it: w2 is not the request the user saw.
  m_server->HandleAuth("waiting.app", true);
  EXPECT_EQ(m_peer->Receive("w2", 0.5), (json{{"timeout", true}}));
  EXPECT_EQ(json::parse(*m_page.saved)["apps"]["waiting.app"], (json{{"allowed", true}}));
}

TEST_F(Remote_Apps, OldRecordsWithTheClearKeyKeepOnlyItsDigest) {
  const std::string key = "4b1a2c1e-8d22-4c11-9b55-0f3e2d1c0b0a";
  StartServer({{"apps", {{"old.app", {{"allowed", true}, {"auth", {{"identifier", "old.app"}, {"content", {{"apiKey", key}}}}}}}}}});
  const json saved = json::parse(*m_page.saved);
  EXPECT_EQ(saved["apps"]["old.app"]["apiKeyDigest"], Sha256Sum(key));
  EXPECT_EQ(m_page.saved->find(key), std::string::npos);
  ASSERT_EQ(m_peer->Open("a")["ok"], true);
  m_peer->Send("a", Auth("old.app", key));
  EXPECT_EQ(m_peer->Receive("a")["payload"]["apiKey"], key);
}

// ---- buttons and events ----

TEST_F(Remote_Apps, ButtonsAreKeysOfTheInputManager) {
  StartServer();
  for (const char* mode : {"Down", "Up"}) {
    sync::HotKey mute;
    mute.os = 2;
    mute.event_mode = mode;
    mute.keys = {"A:A:mute"};
    mute.action_uuid = mode == std::string("Down") ? "mute down" : "mute up";
    m_input->AddHotkey(mute);
  }
  Approve("a", "A");

  json press{{"type", "buttonPress"}, {"returnCode", "r1"}, {"payload", {{"button", "mute"}, {"state", true}}}};
  m_peer->Send("a", press);
  EXPECT_EQ(m_peer->Receive("a"), (json{{"type", "buttonPress"}, {"returnCode", "r1"}, {"payload", press["payload"]},
                                        {"status", {{"code", 0}, {"message", "ok"}}}}));
  EXPECT_TRUE(WaitKey("mute down"));

  // "extra" comes back unless it is null, {} or []; without "state" nothing is pressed.
  const std::pair<json, bool> extras[] = {{json::object(), false}, {json::array(), false}, {nullptr, false},
                                          {0, true}, {"", true}, {false, true}, {{{"k", 1}}, true}};
  for (const auto& [extra, echoed] : extras) {
    m_peer->Send("a", {{"type", "buttonPress"}, {"extra", extra}, {"payload", {{"button", "other"}}}});
    const json reply = m_peer->Receive("a");
    EXPECT_EQ(reply.contains("extra"), echoed) << extra;
    if (echoed) {
      EXPECT_EQ(reply["extra"], extra);
    }
    EXPECT_EQ(reply["status"]["code"], 1);
  }
  // A request no handler serves gets no reply; the events of the page reach the app.
  m_peer->Send("a", {{"type", "unknownRequest"}});
  const std::string event = R"({"payload":{"id":1},"type":"connectStatusChanged"})";
  m_server->Broadcast(event.data(), event.size());
  EXPECT_EQ(m_peer->Receive("a"), json::parse(event));

  // The app leaving with its button held takes the key with it.
  m_peer->Run({{"op", "close"}, {"c", "a"}});
  EXPECT_TRUE(WaitFor([&] { return Disconnected(0); }));
  EXPECT_TRUE(WaitKey("mute up"));
}

TEST_F(Remote_Apps, AnAppHoldsAFewButtonsOfShortNames) {
  m_limits.max_held_buttons = 3;
  m_limits.max_button_bytes = 8;
  StartServer();
  Approve("a", "A");
  const auto press = [&](const std::string& button, bool state) {
    m_peer->Send("a", {{"type", "buttonPress"}, {"payload", {{"button", button}, {"state", state}}}});
    return m_peer->Receive("a")["status"]["code"].get<int>();
  };
  EXPECT_EQ(press("12345678", true), 0);
  EXPECT_EQ(press("123456789", true), 1);   // a name over the bound
  EXPECT_EQ(press("b", true), 0);
  EXPECT_EQ(press("c", true), 0);
  EXPECT_EQ(press("d", true), 1);           // a fourth held button
  EXPECT_EQ(press("c", true), 0);           // one held already
  EXPECT_EQ(press("b", false), 0);
  EXPECT_EQ(press("d", true), 0);           // room again
}

// ---- avatars ----

TEST_F(Remote_Apps, AvatarRequestsAnswerWithTheCachedImagesOfTheAccountSide) {
  velmora_test::Temp_Dir cache;
  std::filesystem::create_directories(cache.path() / "avatar" / "u1");
  std::ofstream(cache.path() / "avatar" / "u1" / "small") << "PNG1";
  std::ofstream(cache.path() / "avatar" / "u1" / "large") << "PNG22";
  std::ofstream(cache.path() / "secret") << "outside";
  // The voice library's avatar property of each client (client 9 is not on the server).
  const std::map<uint16_t, std::string> properties{{1, "1,u1"}, {2, ""}, {3, "3,up"}, {4, "x,u1"}, {5, "1,nothing"}};
  auto account = std::make_shared<InMemoryAccountSide>();
  std::shared_ptr<IAccountSide> side;   // none until the account side is there
  Websockets_Request_Handler::Environment avatars;
  avatars.cache_directory = [&] { return cache.path(); };
  avatars.read_avatar_property = [&](uint64_t, uint16_t client) -> std::pair<uint32_t, std::string> {
    const auto it = properties.find(client);
    return it == properties.end() ? std::pair<uint32_t, std::string>{512, ""} : std::pair<uint32_t, std::string>{0, it->second};
  };
  avatars.account_side = [&] { return side; };
  StartServer(json::object(), avatars);
  Approve("a", "A");
  auto ask = [&](const json& payload, double timeout = 20) {
    m_peer->Send("a", {{"type", "myvlAvatar"}, {"returnCode", "rc"}, {"payload", payload}});
    json reply = m_peer->Receive("a", timeout);
    if (reply.is_object()) reply.erase("returnCode");
    return reply;
  };
  auto status = [](uint32_t code, const std::string& text) {
    return json{{"type", "myvlAvatar"}, {"status", {{"code", code}, {"message", text}}}};
  };
  // Without an account side, and with one that has no avatars: status 1.
  EXPECT_EQ(ask({{"connectionId", 1}, {"clientId", 1}}), status(1, "undefined error"));
  side = account;
  EXPECT_EQ(ask({{"connectionId", 1}, {"clientId", 1}}), status(1, "undefined error"));

  account->setAvatars({{"1,u1", {PropertyMap{{"url", "vlic://avatar/u1/small"}, {"size", int32_t(32)}},
                                 PropertyMap{{"url", "vlic://avatar/u1/large"}, {"size", int32_t(64)}}}},
                       {"3,up", {PropertyMap{{"url", "vlic://avatar/../secret"}}}},
                       {"x,u1", {PropertyMap{{"url", "vlic://avatar/u1/small"}}}}});
  json missing = status(1542, "missing required parameter");
  json empty = status(0, "ok");
  empty["payload"] = json::array();
  json both = status(0, "ok");
  both["payload"] = {{{"url", "vlic://avatar/u1/small"}, {"size", 32}, {"data", "data:image;base64,UE5HMQ=="}},
                     {{"url", "vlic://avatar/u1/large"}, {"size", 64}, {"data", "data:image;base64,UE5HMjI="}}};
  const std::pair<json, json> cases[] = {
      {{{"clientId", 1}}, missing},
      {{{"connectionId", 0}, {"clientId", 1}}, missing},
      {{{"connectionId", 1}}, missing},
      // Numbers that are no value of their member: never wrapped or rounded onto another client.
      {{{"connectionId", -1}, {"clientId", 1}}, missing},
      {{{"connectionId", json::parse("18446744073709551616")}, {"clientId", 1}}, missing},
      {{{"connectionId", 1e300}, {"clientId", 1}}, missing},
      {{{"connectionId", 1}, {"clientId", 65537}}, missing},
      {{{"connectionId", 1}, {"clientId", 1.5}}, missing},
      {{{"connectionId", 1}, {"clientId", -65535}}, missing},
      {{{"connectionId", 1.0}, {"clientId", 9}}, status(512, "")},
      {{{"connectionId", 1}, {"clientId", 9}}, status(512, "")},
      {{{"connectionId", 1}, {"clientId", 2}}, empty},   // no avatar
      {{{"connectionId", 1}, {"clientId", 4}}, empty},   // a malformed property
      {{{"connectionId", 1}, {"clientId", 5}}, empty},   // nothing cached for it
      {{{"connectionId", 1}, {"clientId", 1}}, both},
  };
  for (const auto& [payload, reply] : cases) EXPECT_EQ(ask(payload), reply) << payload;
  // A path out of the avatar folder leaves the request unanswered.
  EXPECT_EQ(ask({{"connectionId", 1}, {"clientId", 3}}, 0.5), (json{{"timeout", true}}));
  EXPECT_EQ(account->calls(), (std::vector<std::string>{"requestAvatar 1,u1", "requestAvatar x,u1",
                                                         "requestAvatar 1,nothing", "requestAvatar 1,u1", "requestAvatar 3,up"}));
}

// ---- start, retry and stop ----

TEST_F(Remote_Apps, AnOccupiedPortIsRetriedOnTheScheduleThenGivenUp) {
  velmora_test::Loopback_Listener occupant;
  auto clock = std::make_shared<velmora_test::Waiting_Hand_Clock>(0);
  auto env = Environment({{"port", occupant.port()}, {"enabled", true}});
  env.clock = clock;
  m_server = std::make_unique<Websockets_Server>(std::move(env));
  m_server->Start();
  std::vector<uint64_t> attempts;
  size_t pauses = 0;
  unsigned failures = 0;
  for (uint64_t second = 0; second <= 300; ++second) {
    // Settled: either a start task waits again, or the server gave up.
    ASSERT_TRUE(WaitFor([&] { return clock->wait_for_pause(pauses + 1, std::chrono::milliseconds(0)) || m_page.Count() > 0; }));
    pauses = clock->pauses().size();
    // The give-up is read before the count: its failure is counted before it is told, so a give-up seen
    // here has its failure seen below.
    const bool gaveUp = m_page.Count() > 0;
    if (m_server->FailureCount() != failures) {
      failures = m_server->FailureCount();
      attempts.push_back(clock->now_ms() / 1000);
    }
    if (gaveUp) break;
    clock->advance_ms(1000);
  }
  EXPECT_EQ(attempts, (std::vector<uint64_t>{0, 2, 7, 17, 32, 52, 77, 107, 167, 257}));
  // Waiting out a delay, the start task sleeps a whole second at a time (the clock moves by seconds here).
  const auto waits = clock->pauses();
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(*std::min_element(waits.begin(), waits.end()), 1000);
  ASSERT_TRUE(m_page.Event(1));
  EXPECT_EQ(*m_page.Event(1), (std::pair<std::string, json>{"onWebsocketsDisabled", 10}));
  EXPECT_TRUE(LogHas("Remote applications disabled, too many failures"));

  // Enabled again while enabled: gives up at once. Off and on: starts afresh.
  m_server->SetEnabled(true);
  EXPECT_EQ(m_page.Event(2)->first, "onWebsocketsDisabled");
  m_server->SetEnabled(false);
  m_server->SetEnabled(true);
  EXPECT_TRUE(WaitFor([&] { return m_server->FailureCount() == 1; }));
}

TEST_F(Remote_Apps, PortChangesRestartAndNoServerOutlivesADisableOrStop) {
  StartServer();
  // A new port: the running server goes and the next one listens there.
  const uint16_t next = velmora_test::free_port(false);
  m_server->SetPort(next);
  EXPECT_TRUE(WaitFor([&] { return m_server->ListeningPort() == next; }));
  EXPECT_EQ(json::parse(*m_page.saved)["port"], next);

  // Disabled while a start waits out its delay (a hand clock that never moves): none is made.
  velmora_test::Loopback_Listener occupant;
  auto clock = std::make_shared<velmora_test::Waiting_Hand_Clock>(0);
  auto env = Environment({{"port", occupant.port()}});
  env.clock = clock;
  auto waiting = std::make_unique<Websockets_Server>(std::move(env));
  waiting->Start();
  ASSERT_TRUE(WaitFor([&] { return waiting->FailureCount() == 1; }));
  ASSERT_TRUE(clock->wait_for_pause(1));
  waiting->SetEnabled(false);
  clock->advance_ms(100'000);
  EXPECT_FALSE(clock->wait_for_pause(2, std::chrono::milliseconds(200)));
  EXPECT_EQ(waiting->FailureCount(), 0u);   // the change of "enabled" starts the count afresh
  EXPECT_EQ(waiting->ListeningPort(), 0);
  waiting.reset();

  m_server->Stop();
  EXPECT_TRUE(WaitFor([&] { return m_server->ListeningPort() == 0; }));
  m_server->SetEnabled(true);   // after Stop: stored, nothing started
  EXPECT_EQ(m_server->ListeningPort(), 0);
}

}  // namespace
}  // namespace com::velmora::client::ui
