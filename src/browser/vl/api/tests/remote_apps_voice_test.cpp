// An approved remote app beside a real connection to the test voice server: the program's remote-apps server
// (on the port of its stored settings) and a python3-websockets app on loopback. The app's "auth" reply holds
// the live connection with its clients and no secret of it; the app then hears the voice events the connection
// raises, as the page gets them; its button presses are keys of the program's input manager.
#include <condition_variable>
#include <mutex>

#include "api/tests/server_api_fixture.h"
#include "input/input_manager.h"
#include "remote_apps/tests/remote_app_peer.h"
#include "remote_apps/websockets_server.h"
#include "shell/settings_database.h"
#include "voice_bridge/tests/scripted_session.h"

namespace binding_test {
namespace {

using velmora_test::Remote_App_Peer;
namespace scripted = com::velmora::client::ui::clientlib::testing::scripted;

constexpr char kApp[] = "app.one";

class Remote_Apps_Voice : public Server_Api_Test {
 protected:
  void SetUp() override {
    port = velmora_test::free_port(false);
    before_start = [this](const Private_Home& h) {
      std::filesystem::create_directories(h.config());
      com::velmora::client::ui::SettingsDatabase database;
      ASSERT_TRUE(database.Open(h.config() / com::velmora::client::ui::SettingsDatabase::kFileName));
      ASSERT_TRUE(database.SetValueTx("json_blobs", "remoteApps", json{{"port", port}}.dump()));
    };
    Server_Api_Test::SetUp();
    remote = context->GetRemoteAppsServer();
    ASSERT_TRUE(remote);
    ASSERT_TRUE(wait([&] { return remote->ListeningPort() == port; }));
    // The app's button, bound both ways as the hotkey API binds keys.
    auto* input = context->GetInputManager();
    ASSERT_TRUE(input);
    for (const char* mode : {"Down", "Up"}) {
      com::velmora::client::ui::sync::HotKey mute;
      mute.os = 2;
      mute.event_mode = mode;
      mute.keys = {std::string(kApp) + ":" + kApp + ":mute"};
      mute.action_uuid = std::string("mute ") + mode;
      input->AddHotkey(mute);
    }
    input->AddKeyListener([this](const com::velmora::client::ui::sync::HotKey& hotkey, bool) {
      std::lock_guard<std::mutex> guard(key_lock);
      keys.push_back(hotkey.action_uuid);
      key_changed.notify_all();
    });
  }
  void TearDown() override {
    peer.reset();
    remote.reset();
    Server_Api_Test::TearDown();
  }

  // The next message of that type the app gets, others passed over; null when none came. The UI loop runs
  // meanwhile: the events of the voice library reach the apps from it.
  json next_of(const std::string& c, const std::string& type) {
    json found;
    fake::Fake_Engine::run_until([&] {
      const json message = peer->Receive(c, 0.05);
      if (message.value("type", "") == type) found = message;
      return !found.is_null() || message.contains("closed");
    }, std::chrono::seconds(30));
    return found;
  }
  // The payload of the page's last event of that name holding the members of `match`, as the API reads the
  // page's values; null before there is one.
  json page_payload(const std::string& name, const json& match = json::object()) {
    json out;
    for (const auto& event : renderer->events(name)) {
      json payload = com::velmora::client::ui::dictionaryToPropertyMap(*event.arguments->get_dictionary(1));
      bool matches = true;
      for (const auto& [key, value] : match.items()) matches = matches && payload.value(key, json()) == value;
      if (matches) out = std::move(payload);
    }
    return out;
  }
  bool pressed(const std::string& action) {
    std::unique_lock<std::mutex> guard(key_lock);
    return key_changed.wait_for(guard, std::chrono::seconds(30),
                                [&] { return std::find(keys.begin(), keys.end(), action) != keys.end(); });
  }

  uint16_t port = 0;
  std::shared_ptr<com::velmora::client::ui::Websockets_Server> remote;
  std::unique_ptr<Remote_App_Peer> peer;
  std::mutex key_lock;
  std::condition_variable key_changed;
  std::vector<std::string> keys;
};

// The own client (2) with Bob (8), who may talk, in the default channel.
json initialView() {
  return json::array({"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
                      "|cid=2 cpid=0 channel_name=Two channel_flag_permanent=1",
                      "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester "
                      "client_unique_identifier=me= client_input_hardware=1",
                      "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob "
                      "client_unique_identifier=bob= client_input_hardware=1 client_talk_power=10",
                      "channellistfinished"});
}

TEST_F(Remote_Apps_Voice, AnApprovedAppHearsTheConnectionsEventsAndItsButtonReachesTheInputManager) {
  velmora_test::Voice_Server_Process server(options({{"after_initserver", initialView()}}));
  // Connected as "tester" with a server password, which no app may learn.
  addIdentity("u-main", "Main", "tester", true);
  const uint64_t id = spawn();
  PropertyMap properties;
  properties.emplace("address", std::string("127.0.0.1"));
  properties.emplace("port", static_cast<int32_t>(server.port()));
  properties.emplace("password", std::string("s3cret-word"));
  start(id, properties);
  ASSERT_TRUE(reached(id, "4/0")) << json(reports(id)).dump();

  // The app asks, the user allows it on the page: the reply holds the connection with its clients.
  peer = std::make_unique<Remote_App_Peer>(port);
  ASSERT_EQ(peer->Open("a")["ok"], true);
  peer->Send("a", {{"type", "auth"}, {"payload", {{"identifier", kApp}, {"content", {{"name", "App one"}}}}}});
  ASSERT_TRUE(wait([&] { return !renderer->events("auth").empty(); }));
  auto allowed = ask(main, "wssSetApp", [](cef::List_Value& l) {
    l.set_string(0, kApp);
    l.set_int(1, 0);
  });
  ASSERT_TRUE(allowed);
  const json reply = next_of("a", "auth");
  ASSERT_FALSE(reply.is_null());
  EXPECT_EQ(reply["status"], (json{{"code", 0}, {"message", "ok"}}));
  const json& connections = reply["payload"]["connections"];
  ASSERT_EQ(connections.size(), 1u) << reply.dump();
  EXPECT_EQ(connections[0]["id"], id);
  EXPECT_EQ(connections[0]["status"], 4);
  EXPECT_EQ(connections[0]["clientId"], 2);
  ASSERT_TRUE(connections[0]["clientInfos"].is_array()) << connections[0].dump();
  EXPECT_EQ(connections[0]["clientInfos"].size(), 2u) << connections[0]["clientInfos"].dump();
  EXPECT_TRUE(connections[0]["channelInfos"].is_object());
  // The server password the connection was started with is nowhere in what the app got.
  EXPECT_EQ(reply.dump().find("s3cret-word"), std::string::npos) << reply.dump();
  for (const auto& info : connections[0]["clientInfos"]) EXPECT_FALSE(info.contains("password")) << info.dump();
  EXPECT_FALSE(connections[0]["properties"].contains("password")) << connections[0]["properties"].dump();

  // A client joins the own channel: the app hears the move the page hears.
  ASSERT_TRUE(server.request({{"cmd", "send"},
                              {"text", "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=9 client_nickname=Eve "
                                       "client_unique_identifier=eve="}}));
  json joined = next_of("a", "clientMoved");
  while (!joined.is_null() && joined["payload"].value("clientId", 0) != 9) joined = next_of("a", "clientMoved");
  ASSERT_FALSE(joined.is_null());
  EXPECT_EQ(joined["payload"]["connectionId"], id);
  EXPECT_EQ(joined["payload"]["newChannelId"], "1");
  EXPECT_EQ(joined["payload"]["oldChannelId"], "0");
  ASSERT_TRUE(wait([&] { return !page_payload("clientMoved", {{"clientId", 9}}).is_null(); }));
  EXPECT_EQ(joined["payload"], page_payload("clientMoved", {{"clientId", 9}}));

  // Bob talks, heard on a playback device: his talk spurt's start reaches the app as the page's event.
  ASSERT_EQ(vl3client_registerCustomDevice("remote", "Remote", 48000, 1, 48000, 2), 0u);
  ASSERT_EQ(vl3client_openPlaybackDevice(id, "custom", "remote"), 0u);
  ASSERT_TRUE(server.request({{"cmd", "send_voice"}, {"client_id", 8}, {"data_hex", scripted::kVoiceFrameHex}}));
  const json talk = next_of("a", "talkStatusChanged");
  vl3client_closePlaybackDevice(id);
  ASSERT_FALSE(talk.is_null());
  EXPECT_EQ(talk["payload"]["clientId"], 8);
  EXPECT_EQ(talk["payload"]["status"], 1);
  EXPECT_EQ(talk["payload"]["connectionId"], id);
  ASSERT_TRUE(wait([&] { return !page_payload("talkStatusChanged", {{"clientId", 8}, {"status", 1}}).is_null(); }));
  EXPECT_EQ(talk["payload"], page_payload("talkStatusChanged", {{"clientId", 8}, {"status", 1}}));

  // A text to the channel from Bob: the app gets the text the page gets.
  ASSERT_TRUE(server.request({{"cmd", "send"},
                              {"text", "notifytextmessage targetmode=2 msg=hello\\sapps invokerid=8 invokername=Bob "
                                       "invokeruid=bob="}}));
  const json text = next_of("a", "textMessage");
  ASSERT_FALSE(text.is_null());
  EXPECT_EQ(text["payload"]["message"], "hello apps");
  EXPECT_EQ(text["payload"]["targetMode"], 2);
  ASSERT_TRUE(wait([&] { return !page_payload("textMessage").is_null(); }));
  EXPECT_EQ(text["payload"], page_payload("textMessage"));

  // The app's button is a key of the input manager, pressed and released.
  for (const auto& [state, action] : {std::pair{true, "mute Down"}, std::pair{false, "mute Up"}}) {
    const json press{{"type", "buttonPress"}, {"returnCode", action}, {"payload", {{"button", "mute"}, {"state", state}}}};
    peer->Send("a", press);
    const json answer = next_of("a", "buttonPress");
    EXPECT_EQ(answer, (json{{"type", "buttonPress"}, {"returnCode", action}, {"payload", press["payload"]},
                            {"status", {{"code", 0}, {"message", "ok"}}}}));
    EXPECT_TRUE(pressed(action)) << action;
  }
}

}  // namespace
}  // namespace binding_test
