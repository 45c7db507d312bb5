// The page's three methods of the remote-apps server through the general domain on the fake engine: the main
// context's server on loopback with python3-websockets apps, its settings read back by the sqlite3 program.
#include <functional>
#include <regex>
#include <tuple>

#include "binding/property_map_values.h"
#include "binding/tests/binding_test_support.h"
#include "remote_apps/tests/remote_app_peer.h"
#include "remote_apps/websockets_server.h"
#include "shell/settings_database.h"
#include "voice_bridge/json_property_map.h"

namespace binding_test {
namespace {

using nlohmann::json;
using velmora_test::Remote_App_Peer;

class Remote_Apps_Methods : public Binding_Test {
 protected:
  void SetUp() override {
    port = velmora_test::free_port(false);
    // The server starts with the main context, on the port of its stored settings.
    before_start = [this](const Private_Home& h) {
      std::filesystem::create_directories(h.config());
      SettingsDatabase database;
      ASSERT_TRUE(database.Open(h.config() / SettingsDatabase::kFileName));
      ASSERT_TRUE(database.SetValueTx("json_blobs", "remoteApps", json{{"port", port}}.dump()));
    };
    Binding_Test::SetUp();
    main = open_main_window();
    server = context->GetRemoteAppsServer();
    ASSERT_TRUE(server);
    ASSERT_TRUE(listening_on(port));
  }
  void TearDown() override {
    peer.reset();
    server.reset();
    Binding_Test::TearDown();
  }

  bool listening_on(uint16_t expected) {
    return wait([&] { return server->ListeningPort() == expected; });
  }
  // The method's answer: its one value, true; "no answer" otherwise.
  std::string answer(const std::string& method, std::function<void(cef::List_Value&)> arguments) {
    auto values = ask(main, method, std::move(arguments));
    if (!values) return "no answer";
    return values->size() == 3 && values->get_bool(2) ? "true" : "other";
  }
  json settings() {
    return json::parse(sqlite(home.config() / "settings.db", "SELECT value FROM json_blobs WHERE key = 'remoteApps';"),
                       nullptr, false);
  }
  // The events of that name the page got, as JSON.
  std::vector<json> page_events(const std::string& name) {
    std::vector<json> out;
    for (auto& e : renderer->events(name)) out.push_back(json(dictionaryToPropertyMap(*e.arguments->get_dictionary(1))));
    return out;
  }

  // What reaches an approved app next besides the voice library's log lines, which every approved app hears
  // whenever the library writes one: a message, or why there is none ({"closed": code}, {"timeout": true}).
  json next_besides_log(const std::string& c, double timeout = 20) {
    for (int lines = 0; lines < 1000; ++lines) {
      json message = peer->Receive(c, timeout);
      if (message.value("type", "") != "log") return message;
    }
    return "only log lines";
  }

  static json auth(const std::string& identifier) {
    return {{"type", "auth"}, {"payload", {{"identifier", identifier}, {"content", {{"name", "App " + identifier}}}}}};
  }

  uint16_t port = 0;
  cef::Ref_Ptr<RootWindow> main;
  std::shared_ptr<Websockets_Server> server;
  std::unique_ptr<Remote_App_Peer> peer;
};

TEST_F(Remote_Apps_Methods, ThePagesPortAndSwitchRestartAndStopTheServer) {
  // A new port: the running server goes and comes back there; the settings keep it.
  const uint16_t next = velmora_test::free_port(false);
  EXPECT_EQ(answer("wssSetPort", [&](cef::List_Value& l) { l.set_int(0, next); }), "true");
  EXPECT_TRUE(listening_on(next));
  EXPECT_EQ(settings()["port"], next);

  // Switched off: no server, and an app finds the port closed.
  EXPECT_EQ(answer("wssSetEnabled", [](cef::List_Value& l) { l.set_bool(0, false); }), "true");
  EXPECT_TRUE(listening_on(0));
  EXPECT_EQ(settings()["enabled"], false);
  peer = std::make_unique<Remote_App_Peer>(next);
  EXPECT_EQ(peer->Open("off")["ok"], false);
  // On again: it listens on the stored port and takes apps.
  EXPECT_EQ(answer("wssSetEnabled", [](cef::List_Value& l) { l.set_bool(0, true); }), "true");
  EXPECT_TRUE(listening_on(next));
  EXPECT_EQ(settings()["enabled"], true);
  EXPECT_EQ(peer->Open("on")["ok"], true);
}

// A number that is no whole 16-bit one is stored as the page's unsigned short conversion reads it: the fraction
// dropped, the low 16 bits of a larger integer (the renderer lets a text go no further). Switched off first, so no
// fixed port is ever opened.
TEST_F(Remote_Apps_Methods, APortOfAnotherKindIsStoredAsTheBindingReadsIt) {
  ASSERT_EQ(answer("wssSetEnabled", [](cef::List_Value& l) { l.set_bool(0, false); }), "true");
  ASSERT_TRUE(listening_on(0));
  const std::vector<std::tuple<std::string, std::function<void(cef::List_Value&)>, int>> cases{
      {"double 8080.5", [](cef::List_Value& l) { l.set_double(0, 8080.5); }, 8080},
      {"int 70000", [](cef::List_Value& l) { l.set_int(0, 70000); }, 4464},
  };
  for (const auto& [what, port, stored] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(answer("wssSetPort", port), "true");
    EXPECT_EQ(settings()["port"], stored);
  }
  EXPECT_EQ(server->ListeningPort(), 0);
}

TEST_F(Remote_Apps_Methods, TheUsersDecisionAnswersTheWaitingApp) {
  peer = std::make_unique<Remote_App_Peer>(port);
  ASSERT_EQ(peer->Open("a")["ok"], true);
  peer->Send("a", auth("app.one"));
  ASSERT_TRUE(wait([&] { return page_events("auth").size() == 1; }));
  EXPECT_EQ(page_events("auth")[0], (json{{"identifier", "app.one"}, {"content", {{"name", "App app.one"}}}}));

  // Allowed: the app gets a new version-4 key and the client's connections (none).
  EXPECT_EQ(answer("wssSetApp", [](cef::List_Value& l) {
              l.set_string(0, "app.one");
              l.set_int(1, 0);
            }),
            "true");
  const json reply = next_besides_log("a");
  ASSERT_TRUE(reply.contains("payload")) << reply;
  const std::string key = reply["payload"].value("apiKey", "");
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << key;
  EXPECT_EQ(reply, (json{{"type", "auth"},
                         {"payload", {{"currentConnectionId", 0}, {"apiKey", key}, {"connections", json::array()}}},
                         {"status", {{"code", 0}, {"message", "ok"}}}}));
  // The stored record holds the key's digest only.
  const auto digest = velmora_test::run_process({"sha256sum"}, key).out.substr(0, 64);
  const json stored = settings();
  EXPECT_EQ(stored["apps"]["app.one"]["allowed"], true);
  EXPECT_EQ(stored["apps"]["app.one"]["apiKeyDigest"], digest);
  EXPECT_EQ(stored.dump().find(key), std::string::npos);

  // Denied: the waiting app is closed unanswered. A mode the page does not have changes nothing.
  ASSERT_EQ(peer->Open("b")["ok"], true);
  peer->Send("b", auth("app.two"));
  ASSERT_TRUE(wait([&] { return page_events("auth").size() == 2; }));
  EXPECT_EQ(answer("wssSetApp", [](cef::List_Value& l) {
              l.set_string(0, "app.two");
              l.set_int(1, 1);
            }),
            "true");
  EXPECT_EQ(peer->Receive("b").count("closed"), 1u);
  EXPECT_EQ(settings()["apps"]["app.two"]["allowed"], false);
  EXPECT_EQ(answer("wssSetApp", [](cef::List_Value& l) {
              l.set_string(0, "app.one");
              l.set_int(1, 7);
            }),
            "true");
  EXPECT_EQ(next_besides_log("a", 0.5), (json{{"timeout", true}}));

  // Forgotten: the record goes and the app's connection closes.
  EXPECT_EQ(answer("wssSetApp", [](cef::List_Value& l) {
              l.set_string(0, "app.one");
              l.set_int(1, 2);
            }),
            "true");
  EXPECT_EQ(next_besides_log("a").count("closed"), 1u);
  EXPECT_FALSE(settings()["apps"].contains("app.one"));
}

}  // namespace
}  // namespace binding_test
