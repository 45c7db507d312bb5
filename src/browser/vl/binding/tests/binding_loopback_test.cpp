// The binding with the real voice library, connected over loopback to the test voice server: the events the
// page and the remote apps get while a connection starts, runs and stops, text messages, the replay after a
// reload, the permission catalogue in "settings.db", and the microphone muted while the session is locked. The
// bridge's scripted session, run through the program's own sink, gives the page and the remote apps the bridge's
// golden events.
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "binding/property_map_values.h"
#include "binding/tests/binding_test_support.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/tests/scripted_session.h"
#include "voice_server_process.h"

namespace binding_test {
namespace {

using nlohmann::json;
namespace client_test = com::velmora::client_test;
namespace scripted = com::velmora::client::ui::clientlib::testing::scripted;

constexpr uint64_t kBigChannel = 9007199254740993ull;   // 2^53 + 1: no double holds it

velmora_test::Voice_Server_Process::Options serverOptions() {
  return client_test::accepting_server_options(
      {{"after_initserver",
        json::array({"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
                     "|cid=9007199254740993 cpid=1 channel_name=Deep channel_flag_permanent=1",
                     "notifycliententerview cfid=0 ctid=9007199254740993 reasonid=0 clid=2 client_nickname=tester "
                     "client_unique_identifier=me=",
                     "notifycliententerview cfid=0 ctid=9007199254740993 reasonid=0 clid=8 client_nickname=Bob "
                     "client_unique_identifier=bob=",
                     "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=9 client_nickname=Eve "
                     "client_unique_identifier=eve=",
                     "channellistfinished"})},
       {"replies",
        {{"clientdisconnect", json::array({"notifyclientleftview cfid=9007199254740993 ctid=0 reasonid=8 reasonmsg=bye clid=2"})}}}});
}

class Binding_Loopback : public Binding_Test {
 protected:
  void SetUp() override {
    client_test::trust_test_root();
    Binding_Test::SetUp();
    apps = std::make_shared<Recording_Remote_Apps>();
    context->SetRemoteAppsServer(apps);
    main = open_main_window();
  }

  // A connection to the server as "tester"; waits (running the UI loop) until it is established and its
  // record exists.
  uint64_t connect(velmora_test::Voice_Server_Process& server) {
    uint64_t id = 0;
    EXPECT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    char* identity = nullptr;
    EXPECT_EQ(vl3client_createIdentity(&identity), 0u);
    EXPECT_EQ(vl3client_startConnection(id, identity, "127.0.0.1", server.port(), "tester", nullptr, 0, "", "", "hw"), 0u);
    freeMemory(identity);
    EXPECT_TRUE(wait([&] { return statuses(id).size() >= 4 && statuses(id).back() == 4; })) << json(statuses(id)).dump();
    return id;
  }
  // The statuses the page heard for the connection, in order (replays left out).
  std::vector<int> statuses(uint64_t id, bool replayed = false) {
    std::vector<int> out;
    for (auto& e : renderer->events("connectStatusChanged")) {
      auto d = e.arguments->get_dictionary(1);
      if (d->get_double("connectionId") == static_cast<double>(id) && d->get_bool("hotReload") == replayed) {
        out.push_back(d->get_int("status"));
      }
    }
    return out;
  }
  std::vector<cef::Ref_Ptr<cef::Dictionary_Value>> payloads(const std::string& name, bool replayed) {
    std::vector<cef::Ref_Ptr<cef::Dictionary_Value>> out;
    for (auto& e : renderer->events(name)) {
      auto d = e.arguments->get_dictionary(1);
      if (!d->has_key("hotReload") || d->get_bool("hotReload") == replayed) out.push_back(d);
    }
    return out;
  }
  static std::string received(velmora_test::Voice_Server_Process& server, const std::string& word) {
    auto e = server.wait_for("command", std::chrono::seconds(20), [&](const json& j) {
      return j["text"].get<std::string>().rfind(word + " ", 0) == 0 || j["text"] == word;
    });
    return e ? (*e)["text"].get<std::string>() : "<none>";
  }
  // The remote apps' texts of one event type.
  std::vector<json> remote(const std::string& type) {
    std::vector<json> out;
    for (const auto& text : apps->texts()) {
      auto j = json::parse(text);
      if (j["type"] == type) out.push_back(j);
    }
    return out;
  }
  // The remote apps' texts from index `from` on, parsed; talk spurts' ends are left out (they follow the
  // decoder's silence timeout, not the script).
  std::vector<json> remoteSince(size_t from) {
    std::vector<json> out;
    const auto texts = apps->texts();
    for (size_t i = from; i < texts.size(); ++i) {
      json j = json::parse(texts[i]);
      if (j["type"] == "talkStatusChanged" && j["payload"]["status"] == 0) continue;
      // The library's log lines come whenever its threads write them (the sound backend retrying a sound
      // server that this test has none of, say), not as a step of the scripted session.
      if (j["type"] == "log") continue;
      out.push_back(std::move(j));
    }
    return out;
  }
  // The payloads of one event the page got, as the API reads a page's values, from the `skip`-th on.
  std::vector<json> pageSince(const std::string& name, size_t skip) {
    std::vector<json> out;
    const auto events = renderer->events(name);
    for (size_t i = skip; i < events.size(); ++i) {
      const auto payload = com::velmora::client::ui::dictionaryToPropertyMap(*events[i].arguments->get_dictionary(1));
      json j = payload;
      if (name == "talkStatusChanged" && j["status"] == 0) continue;
      out.push_back(std::move(j));
    }
    return out;
  }
  static int32_t inputMuted(uint64_t id) {
    int32_t value = -1;
    return vl3client_getClientSelfVariableAsInt(id, 5, &value) == 0 ? value : -1;
  }

  std::shared_ptr<Recording_Remote_Apps> apps;
  cef::Ref_Ptr<RootWindow> main;
};

// The bridge's golden event lines as the program's sink delivers them: an event as it is (under this
// connection's id); a client move, which the bridge hands to the sink as an operation, as the "clientMoved"
// event the binding makes of it; the other operations (the text filter, the tray's callbacks) reach no page.
std::vector<json> goldenProgramEvents(uint64_t id) {
  std::vector<json> out;
  for (const auto& line : scripted::goldenLines("scripted_events.jsonl")) {
    json record = json::parse(line);
    if (record.contains("type")) {
      record["payload"]["connectionId"] = id;
      out.push_back(record);
    } else if (record["sink"] == "onClientMoveCommon") {
      const json& a = record["args"];
      json payload = {{"connectionId", id},
                      {"clientId", a[1]},
                      {"type", a[2]},
                      {"oldChannelId", std::to_string(a[3].get<uint64_t>())},
                      {"newChannelId", std::to_string(a[4].get<uint64_t>())},
                      {"visibility", a[5]},
                      {"hotReload", false}};
      if (a[6] != "") payload["message"] = a[6];
      if (a[7].is_object()) payload["invoker"] = a[7];
      if (a[2] == 6) payload["time"] = a[8];
      out.push_back({{"type", "clientMoved"}, {"payload", payload}});
    }
  }
  return out;
}

TEST_F(Binding_Loopback, AConnectionsLifeReachesThePageAndTheRemoteApps) {
  velmora_test::Voice_Server_Process server(serverOptions());
  const uint64_t id = connect(server);
  EXPECT_EQ(statuses(id), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(received(server, "channelsubscribeall"), "channelsubscribeall");
  ASSERT_TRUE(wait([&] { return !payloads("serverPropertiesUpdated", false).empty(); }));
  pump();

  // Status 2 names the server; 3 and 4 only the own client.
  auto changes = payloads("connectStatusChanged", false);
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[1]->get_dictionary("info")->keys(), (std::vector<std::string>{"clientId", "serverName", "serverUid"}));
  EXPECT_EQ(changes[1]->get_dictionary("info")->get_int("clientId"), 2);
  EXPECT_EQ(changes[3]->get_dictionary("info")->keys(), (std::vector<std::string>{"clientId"}));
  auto channels = payloads("channels", false);
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_FALSE(channels[0]->get_dictionary("info")->empty());
  // The clients of the own channel, each with its properties; the channel id exact as text.
  std::vector<int> moved;
  for (auto& m : payloads("clientMoved", false)) {
    if (m->get_int("type") != 0) continue;
    moved.push_back(m->get_int("clientId"));
    EXPECT_EQ(m->get_string("newChannelId"), std::to_string(kBigChannel));
    EXPECT_EQ(m->get_string("oldChannelId"), "0");
    EXPECT_EQ(m->kind("properties"), cef::Value_Kind::Dictionary);
  }
  EXPECT_EQ(moved, (std::vector<int>{2, 8}));
  EXPECT_TRUE(domains->has("applyStoredClientAudioSettings " + std::to_string(id) + " 2 8"));
  EXPECT_TRUE(domains->has("loadPermissionCaches 1700000000 " + std::to_string(id)));
  EXPECT_TRUE(wait([&] { return domains->has("refreshIntegrations " + std::to_string(id)); }));
  // The remote apps heard the same events as text, the big channel id exact.
  EXPECT_EQ(remote("connectStatusChanged").size(), 4u);
  EXPECT_EQ(remote("channels").size(), 1u);
  EXPECT_GE(remote("serverPropertiesUpdated").size(), 1u);
  bool exact = false;
  for (const auto& m : remote("clientMoved")) exact = exact || m["payload"]["newChannelId"] == std::to_string(kBigChannel);
  EXPECT_TRUE(exact);

  // A text to the own channel (its id above 2^53) reaches the server and its answer the page; a poke is shown as
  // sent.
  call(main, "VLClient.requestSendChannelTextMsg", [&](cef::List_Value& l) {
    l.set_double(0, static_cast<double>(id));
    l.set_string(1, "hello deep");
    l.set_string(2, std::to_string(kBigChannel));
    l.set_int(3, 51);
  });
  const std::string text = received(server, "sendtextmessage");
  EXPECT_EQ(text.rfind("sendtextmessage targetmode=2 msg=hello\\sdeep return_code=", 0), 0u) << text;
  ASSERT_TRUE(answered(51));
  EXPECT_EQ(answers(51)[0]->get_int(2), 0);
  call(main, "VLClient.requestSendPrivateTextMsg", [&](cef::List_Value& l) {
    l.set_double(0, static_cast<double>(id));
    l.set_string(1, "wake up");
    l.set_int(2, 8);
    l.set_bool(3, true);
    l.set_int(4, 52);
  });
  EXPECT_EQ(received(server, "clientpoke").rfind("clientpoke clid=8 msg=wake\\sup", 0), 0u);
  ASSERT_TRUE(answered(52));
  auto pokes = payloads("textMessage", false);
  ASSERT_EQ(pokes.size(), 1u);
  EXPECT_EQ(pokes[0]->get_int("targetMode"), 4);
  EXPECT_EQ(pokes[0]->get_string("message"), "wake up");

  // The catalogue of permissions goes to "settings.db" under the server's build number and identity.
  binding()->GetEvents().storeGroupPermissionLists(id, "1:b_serverinstance_help_view:Help:X", {10, 20, 35});
  const auto database = home.config() / SettingsDatabase::kFileName;
  const std::string key = com::velmora::client::ui::clientlib::permissionCatalogueKey(id);
  EXPECT_EQ(key.rfind("1700000000 ", 0), 0u) << key;
  EXPECT_GT(key.size(), std::string("1700000000 ").size());
  EXPECT_EQ(sqlite(database, "SELECT value FROM permissionLists WHERE key='" + key + "'"), "1:b_serverinstance_help_view:Help:");
  EXPECT_EQ(sqlite(database, "SELECT value FROM groupEndIDs WHERE key='" + key + "'"), "10:20:35");

  // The stop request is answered before the page hears status 0.
  std::vector<std::string> stop;
  binding()->getReturnCodeManager().add(
      [&](uint32_t error, std::string, PropertyMap) {
        stop.push_back(std::to_string(error) + " with " + std::to_string(statuses(id).size()) + " statuses");
      },
      "stopConnection" + std::to_string(id), id);
  ASSERT_EQ(vl3client_stopConnection(id, "bye"), 0u);
  ASSERT_TRUE(wait([&] { return statuses(id).size() == 5; }));
  EXPECT_EQ(statuses(id).back(), 0);
  EXPECT_EQ(stop, (std::vector<std::string>{"0 with 4 statuses"}));
  EXPECT_EQ(binding()->GetConnectionStore().size(), 0u);
}

TEST_F(Binding_Loopback, AReloadReplaysTheStateWithoutASecondRecordOrSubscription) {
  velmora_test::Voice_Server_Process server(serverOptions());
  const uint64_t id = connect(server);
  EXPECT_EQ(received(server, "channelsubscribeall"), "channelsubscribeall");
  ASSERT_TRUE(wait([&] { return !payloads("serverPropertiesUpdated", false).empty(); }));
  Connection* record = nullptr;
  binding()->GetConnectionStore().with(id, [&](Connection& r) { record = &r; });
  ASSERT_NE(record, nullptr);

  call(main, "VLClient.hotReload", [](cef::List_Value& l) {
    l.set_bool(0, true);
    l.set_int(1, 61);
  });
  ASSERT_TRUE(answered(61));
  EXPECT_EQ(answers(61)[0]->get_int(2), 0);
  ASSERT_TRUE(wait([&] { return statuses(id, true).size() == 4; }));
  EXPECT_EQ(statuses(id, true), (std::vector<int>{1, 2, 3, 4}));
  Connection* after = nullptr;
  binding()->GetConnectionStore().with(id, [&](Connection& r) { after = &r; });
  EXPECT_EQ(after, record);
  EXPECT_EQ(binding()->GetConnectionStore().size(), 1u);
  // Every client of the server, each in its own channel.
  std::map<int, std::string> replayed;
  for (auto& m : payloads("clientMoved", true)) replayed[m->get_int("clientId")] = m->get_string("newChannelId");
  EXPECT_EQ(replayed, (std::map<int, std::string>{{2, std::to_string(kBigChannel)}, {8, std::to_string(kBigChannel)}, {9, "1"}}));
  EXPECT_EQ(payloads("channels", true).size(), 1u);
  EXPECT_TRUE(domains->has("loadPermissionCaches 1700000000 " + std::to_string(id) + " replay"));
  // The group lists and the permission catalogue are asked for again.
  EXPECT_EQ(received(server, "servergrouplist"), "servergrouplist");
  EXPECT_EQ(received(server, "channelgrouplist"), "channelgrouplist");
  EXPECT_EQ(received(server, "permissionlist"), "permissionlist");
  // No second subscription: the next command the server gets is the stop.
  vl3client_stopConnection(id, "bye");
  const auto next = server.wait_for("command", std::chrono::seconds(20), [](const json& j) {
    return j["word"] == "channelsubscribeall" || j["word"] == "clientdisconnect";
  });
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["word"], "clientdisconnect");
  ASSERT_TRUE(wait([&] { return statuses(id).size() == 5; }));
}

TEST_F(Binding_Loopback, TheMicrophoneIsMutedWhileTheSessionIsLocked) {
  velmora_test::Voice_Server_Process first(serverOptions()), second(serverOptions());
  const uint64_t open = connect(first);
  const uint64_t muted = connect(second);
  ASSERT_EQ(vl3client_setClientSelfVariableAsInt(muted, 5, 1), 0u);
  ASSERT_EQ(inputMuted(open), 0);
  ASSERT_EQ(inputMuted(muted), 1);
  // A record the library knows nothing of: its read fails.
  const uint64_t unknown = 424242;
  binding()->GetConnectionStore().insert(unknown, std::make_unique<Connection>(unknown));
  auto marks = [&] {
    std::vector<bool> out;
    for (uint64_t id : {open, muted, unknown}) {
      bool mark = false;
      binding()->GetConnectionStore().with(id, [&](Connection& r) { mark = r.isMutedOnLock(); });
      out.push_back(mark);
    }
    return out;
  };
  auto& power = binding()->GetSystemMonitors().PowerMonitor();

  // Off: a lock changes nothing.
  binding()->GetPrefRegistry().Set("application.mute_mic_on_lock", false);
  power.lock();
  EXPECT_EQ(inputMuted(open), 0);
  EXPECT_EQ(marks(), (std::vector<bool>{false, false, false}));
  power.unlock();

  binding()->GetPrefRegistry().Set("application.mute_mic_on_lock", true);
  binding()->GetConnectionStore().with(unknown, [](Connection& r) { r.setMutedOnLock(true); });
  power.lock();
  EXPECT_EQ(inputMuted(open), 1);
  EXPECT_EQ(inputMuted(muted), 1);
  // Only what the lock muted is marked; an unreadable state is never taken for unmuted.
  EXPECT_EQ(marks(), (std::vector<bool>{true, false, false}));
  power.unlock();
  EXPECT_EQ(inputMuted(open), 0);
  EXPECT_EQ(inputMuted(muted), 1);
  vl3client_stopConnection(open, "");
  vl3client_stopConnection(muted, "");
  ASSERT_TRUE(wait([&] { return statuses(open).size() == 5 && statuses(muted).size() == 5; }));
}

TEST_F(Binding_Loopback, TheBridgesScriptedSessionReachesThePageAndTheRemoteAppsAsItsGoldenFiles) {
  velmora_test::Voice_Server_Process server(client_test::accepting_server_options({{"after_initserver", scripted::kInitialView}}));
  const uint64_t id = connect(server);
  ASSERT_EQ(received(server, "channelsubscribeall"), "channelsubscribeall");
  ASSERT_TRUE(wait([&] { return !payloads("serverPropertiesUpdated", false).empty(); }));

  // The initial view: the channel tree and the clients of the own channel, each with its properties.
  std::ifstream initial(scripted::goldenPath("initial_view.json"));
  json tree, clients;
  initial >> tree >> clients;
  ASSERT_TRUE(clients.is_array()) << scripted::goldenPath("initial_view.json");
  ASSERT_EQ(remote("channels").size(), 1u);
  EXPECT_EQ(remote("channels")[0]["payload"]["info"], tree);
  // The clients that come into view while connecting are announced again once the tree is out.
  json entered = json::array(), expectedEntered = json::array();
  bool treeOut = false;
  for (const auto& text : apps->texts()) {
    const json m = json::parse(text);
    treeOut = treeOut || m["type"] == "channels";
    if (treeOut && m["type"] == "clientMoved") {
      entered.push_back({m["payload"]["clientId"], m["payload"]["newChannelId"], m["payload"]["properties"]});
    }
  }
  for (const auto& c : clients) {
    if (c["channelId"] == "1") expectedEntered.push_back({c["id"], c["channelId"], c["properties"]});
  }
  EXPECT_EQ(entered, expectedEntered);
  ASSERT_TRUE(wait([&] { return pageSince("channels", 0).size() == 1; }));
  EXPECT_EQ(pageSince("channels", 0)[0]["info"], tree);

  // The script, each group once the previous one has arrived.
  const size_t start = apps->texts().size();
  std::map<std::string, size_t> pageBefore;
  for (const auto& text : apps->texts()) pageBefore[json::parse(text)["type"]]++;
  const auto send = [&](const std::vector<std::string>& texts, size_t events) {
    for (const auto& text : texts) ASSERT_TRUE(server.request({{"cmd", "send"}, {"text", text}})) << text;
    ASSERT_TRUE(wait([&] { return remoteSince(start).size() >= events; }))
        << "after " << texts.back() << ": " << json(remoteSince(start)).dump(1);
  };
  send({scripted::kOwnChannelCreated}, 1);
  EXPECT_NE(received(server, "channelsubscribe").find("cid=20"), std::string::npos);
  send({scripted::kOtherChannelCreated}, 2);
  send(scripted::kChannelChanges, 5);
  send(scripted::kClientChanges, 11);
  send(scripted::kServerAndMessages, 14);
  ASSERT_EQ(vl3client_registerCustomDevice("binding", "Binding", 48000, 1, 48000, 2), 0u);
  ASSERT_EQ(vl3client_openPlaybackDevice(id, "custom", "binding"), 0u);
  ASSERT_EQ(vl3client_addToWhisperWhitelist(id, 0), 0u);
  const size_t beforeVoice = remoteSince(start).size();
  ASSERT_TRUE(server.request({{"cmd", "send_voice"}, {"client_id", 8}, {"data_hex", scripted::kVoiceFrameHex}}));
  ASSERT_TRUE(wait([&] { return remoteSince(start).size() >= beforeVoice + 1; }));
  ASSERT_TRUE(server.request(
      {{"cmd", "send_voice"}, {"client_id", 4242}, {"whisper", true}, {"data_hex", scripted::kVoiceFrameHex}}));
  ASSERT_TRUE(wait([&] { return remoteSince(start).size() >= beforeVoice + 2; }));
  vl3client_closePlaybackDevice(id);
  const size_t beforeOwn = remoteSince(start).size();
  ASSERT_EQ(vl3client_setClientSelfVariableAsInt(id, 7, 1), 0u);
  ASSERT_EQ(vl3client_flushClientSelfUpdates(id, nullptr), 0u);
  ASSERT_TRUE(server.wait_for("command", std::chrono::seconds(20), [](const json& e) {
    return e["word"] == "clientupdate" && e["text"].get<std::string>().find("client_outputonly_muted=1") != std::string::npos;
  }));
  send({scripted::kOwnOutputMutedEcho}, beforeOwn + 2);

  // The remote apps got the golden events in order; the page got each event with the same values.
  const auto expected = goldenProgramEvents(id);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(json(remoteSince(start)).dump(1), json(expected).dump(1));
  std::map<std::string, std::vector<json>> expectedByName;
  for (const auto& e : expected) expectedByName[e["type"]].push_back(e["payload"]);
  for (const auto& [name, values] : expectedByName) {
    EXPECT_TRUE(wait([&, name = name, count = values.size()] { return pageSince(name, pageBefore[name]).size() >= count; }))
        << name;
    EXPECT_EQ(json(pageSince(name, pageBefore[name])), json(values)) << name;
  }
}

}  // namespace
}  // namespace binding_test
